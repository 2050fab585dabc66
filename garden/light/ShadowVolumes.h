// Shadow volumes: invisible boxes of the scene become vertical prisms; every registered moving object
// gets its own copies of its materials, whose colours fade down while the object's reference point is
// inside a prism and back up when it leaves.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Timer.h"
#include "TuningControl.h"

class GeomObject;
class Scene;

// One box: the planes of its side triangles, in world space.
class ShadowVolume {
 public:
  struct Triangle {
    D3DXVECTOR3 corners[3];
    D3DXVECTOR3 normal;
  };

  explicit ShadowVolume(GeomObject* pBox) : m_pBox(pBox) {}

  // Takes the side triangles of every mesh under the box's world matrix as it is now; top and
  // bottom (|n.z| above 0.8) and triangles on a plane already taken are dropped.
  void Build();
  // True when the point is on the inner side of every plane; a box without planes holds every point.
  bool Contains(const D3DXVECTOR3& point) const;
  float GetMinFactor() const { return m_fMinFactor; }
  void SetMinFactor(float value) { m_fMinFactor = value; }
  GeomObject* GetBox() const { return m_pBox; }
  const std::vector<Triangle>& GetTriangles() const { return m_Triangles; }
  const std::vector<D3DXPLANE>& GetPlanes() const { return m_Planes; }
  // Queues the chosen triangle (-1: all) on the debug overlay: a white box at its centre, a white
  // arrow along its normal and red, green and blue boxes at its corners.
  void DrawDebug(int triangleIndex) const;

 private:
  std::vector<Triangle> m_Triangles;
  std::vector<D3DXPLANE> m_Planes;
  float m_fMinFactor = 0.0f;
  GeomObject* m_pBox;
};

// One registered object and the colours written into its material copies.
class ShadowedObject {
 public:
  ShadowedObject(GeomObject* pObject, GeomObject* pPositionObject);

  GeomObject* GetObject() const { return m_pObject; }
  GeomObject* GetPositionObject() const { return m_pPositionObject; }
  const std::string& GetName() const;
  float GetAmbientFactor() const { return m_fAmbientFactor; }
  float GetDirectFactor() const { return m_fDirectFactor; }
  float GetFadeTime() const { return m_fFadeTime; }
  float GetLimit() const { return m_fLimit; }
  void SetFadeTime(float seconds) { m_fFadeTime = seconds; }
  void SetLimit(float value) { m_fLimit = value; }
  const D3DMATERIAL9& GetBaseColors() const { return m_Base; }
  const D3DMATERIAL9& GetCurrentColors() const { return m_Current; }

  // One frame's step of both factors toward the target (inside a box) or toward 1 (outside); the
  // colours go into every mesh's material unless both factors already rest.
  void Fade(float dt, float target, bool inside);

 private:
  D3DMATERIAL9 m_Base{};
  D3DMATERIAL9 m_Current{};
  GeomObject* m_pObject;
  GeomObject* m_pPositionObject;
  float m_fFadeTime = 1.0f;
  float m_fAmbientFactor = 1.0f;
  float m_fDirectFactor = 1.0f;
  float m_fLimit = 1.0f;
};

class ShadowVolumesControl {
 public:
  explicit ShadowVolumesControl(Scene* pScene);
  // The boxes and the shadowed objects go; the material copies stay with the scene.
  ~ShadowVolumesControl();
  ShadowVolumesControl(const ShadowVolumesControl&) = delete;
  ShadowVolumesControl& operator=(const ShadowVolumesControl&) = delete;

  // Hides the box and appends it to group 0; false (logged) when the scene has no such geometry.
  bool AddVolume(const std::string& name);
  // Gives each mesh of the object a white copy of its material, owned by the scene, and registers it.
  void AddShadowedObject(GeomObject* pObject, GeomObject* pPositionObject);
  // The same by names; a missing one is logged and nothing is registered.
  void AddShadowedObject(const std::string& objectName, const std::string& positionObjectName);
  // Forgets every registration whose object or position object this is, before it goes; its
  // material copies stay with the scene. The number forgotten.
  size_t RemoveShadowedObject(const GeomObject* pObject);

  void SetMinFactor(int group, float value);
  void SetFadeTime(int group, float seconds);
  void SetShadowedLimit(const std::string& objectName, float value);
  // Registers "ShadowVolumes.MinFactor_NN" and "ShadowVolumes.FadeTime_NN" of every group; the
  // handlers go with the controller.
  void BindTuning(TuningControl* pTuning);

  // Once per frame: each object fades toward the factor of the first box that holds its position.
  void Update();

  ShadowVolume* FindVolume(const std::string& name) const;
  ShadowedObject* FindShadowedObject(const std::string& name) const;
  // The box of that running index over all groups (-1: every box).
  void DrawDebug(int volumeIndex, int triangleIndex) const;

  unsigned GetVolumeCount() const;
  const std::vector<std::vector<std::unique_ptr<ShadowVolume>>>& GetGroups() const { return m_Groups; }
  const std::vector<float>& GetFadeTimes() const { return m_FadeTimes; }
  const std::vector<std::unique_ptr<ShadowedObject>>& GetShadowedObjects() const { return m_ShadowedObjects; }

  // Tests: the numbering of material copies starts again at 1.
  static void ResetCopyCounter();

 private:
  std::vector<std::vector<std::unique_ptr<ShadowVolume>>> m_Groups;
  std::vector<float> m_FadeTimes;
  std::vector<std::unique_ptr<ShadowedObject>> m_ShadowedObjects;
  Scene* m_pScene;
  CLocalTimer m_Timer;
  TuningControl::CHandlerOwner m_TuningHandlers;
};
