// Occluders: quads taken from the scene's occluder objects, turned each frame into volumes of the
// space they hide from the current camera. Meshes test their boxes against the volumes.
#pragma once

#include <d3dx9.h>

#include <vector>

class Camera;
class GeomObject;
class Object;

// Four corners (object space in the source list, world space in the volume list), the object the
// quad came from, then the quad plane facing the eye and four side planes through the eye. The space
// hidden behind the quad lies on the non-positive side of all five planes.
struct OccluderVolume {
  D3DXVECTOR3 corners[4];
  Object* pObject;
  D3DXPLANE planes[5];
};

class OccluderList {
 public:
  OccluderList() = default;
  OccluderList(const OccluderList&) = delete;
  OccluderList& operator=(const OccluderList&) = delete;

  // Takes the quad of the object's first mesh (a flat quad in its XY plane) as a source and enables
  // the list. An object without meshes is passed over.
  void AddOccluder(GeomObject* pObject);
  // Drops the object's source and volume.
  void RemoveOccluder(Object* pObject);
  // Rebuilds the volumes for the camera from the sources placed by their objects' world matrices,
  // with the culling planes the last camera applied published. Sources wholly outside one of those
  // planes give no volume. Nothing happens while the list is disabled.
  void BuildVolumes(Camera* pCamera);

  void Enable() { m_bEnabled = true; }
  void Disable() { m_bEnabled = false; }
  bool IsEnabled() const { return m_bEnabled; }
  // Enabled and built for a camera.
  bool IsActive() const { return m_bEnabled && m_pCamera; }
  Camera* GetCamera() const { return m_pCamera; }
  const D3DXPLANE* GetPlanes() const { return m_pPlanes; }
  const D3DXVECTOR3& GetEye() const { return m_vEye; }

  const std::vector<OccluderVolume>& GetSources() const { return m_Sources; }
  // The volumes of the last build, in source order.
  const std::vector<OccluderVolume>& GetVolumes() const { return m_Volumes; }
  std::vector<OccluderVolume>& GetVolumes() { return m_Volumes; }

 private:
  std::vector<OccluderVolume> m_Sources;
  std::vector<OccluderVolume> m_Volumes;
  bool m_bEnabled = false;
  const D3DXPLANE* m_pPlanes = nullptr;
  D3DXVECTOR3 m_vEye{0, 0, 0};
  Camera* m_pCamera = nullptr;
};
