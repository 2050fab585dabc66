// GeomObject: the drawable node of a scene, an object that owns a list of meshes and draws them with
// their materials. Objects read with several mesh frames keep a CPU snapshot of each mesh per frame
// and blend two neighbouring frames into the vertex buffers while their frame track plays.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FarObject.h"
#include "Object.h"
#include "ObjectInfoOverlay.h"
#include "RenderQueueObject.h"
#include "Timer.h"

class CDeviceStateManager;
class COctreeManager;
class GeomObjectPart;
class Light;
class Material;
class Mesh;
class Scene;
class SoftwareMesh;
namespace ScenePack {
class GeomObject;
}

// A draw-time record an object may carry for profiling; nothing fills its counters.
struct CQueryRenderTimeEntity {
  unsigned m_nFrames = 0;
  unsigned m_nDraws = 0;
  double m_fTotalTime = 0.0;
  std::vector<float> m_RecentTimes;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject, public FarObject::CMeshSource {
 public:
  // The mesh-frame clock: a timer over the global one, a window [start, start + length] of the key
  // times and a loop count.
  struct MeshFrameTrack {
    MeshFrameTrack();
    // Times in seconds. Needs at least two key times and end != start.
    void Start(float start, float end, float offset, float speed, int loops, bool rewind);
    // The key below the play head and the blend toward the next one; key 0 and nothing else for a
    // stopped track. The sample that uses up the loops stops the track.
    void Sample(int* key, float* blend, float* playTime);
    void Stop() { m_bPlaying = false; }
    bool IsPlaying() const { return m_bPlaying; }
    float GetStart() const { return m_fStart; }
    float GetLength() const { return m_fLength; }
    void SetSpeed(float speed) { m_Timer.SetSpeed(speed); }
    void AddKeyTime(float seconds) { m_KeyTimes.push_back(seconds); }
    unsigned GetKeyCount() const { return static_cast<unsigned>(m_KeyTimes.size()); }
    float GetKeyTime(unsigned index) const { return m_KeyTimes[index]; }

    float m_fLength = 0.0f;
    float m_fStart = 0.0f;
    int32_t m_nLoops = 0;  // -1 plays for ever
    bool m_bPlaying = false;
    bool m_bRewind = false;
    CLocalTimer m_Timer;
    std::vector<float> m_KeyTimes;
  };
  // One mesh frame: its time and one snapshot per mesh, one reference each.
  struct MeshFrame {
    float time;  // seconds
    std::vector<SoftwareMesh*> meshes;
  };
  struct TimedEvent {
    float time;  // animation time, seconds
    std::function<void(int, GeomObject*, float)> callback;
    int argument;
  };

  explicit GeomObject(const std::string& name);
  // From the archive record: the meshes of the first mesh frame, and with two frames or more the
  // snapshots and key times of every frame that fits the meshes.
  GeomObject(const ScenePack::GeomObject& message, Scene* pScene);
  // A copy under a new name beside the source; without its own vertex buffers the copy's meshes
  // share the source's.
  GeomObject(const GeomObject& source, const std::string& name, bool ownVertexBuffers);
  GeomObject(const GeomObject&) = delete;
  GeomObject& operator=(const GeomObject&) = delete;
  // Drops the mesh and snapshot references; a selected object leaves the overlay's selection.
  ~GeomObject() override;

  // A copy named with the suffix whose meshes use the scene's materials named with the suffix
  // (copied from the source's on first use); attached under parent (or the source's parent) and
  // added to the scene when asked. Recursive copies take the geometry children along.
  GeomObject* Clone(const std::string& suffix, Scene* pScene, Object* pParent, bool ownVertexBuffers, bool attach,
                    bool recursive);

  // Object.
  int GetType() override { return kGeomObject; }
  bool IsGeometry() override { return true; }
  bool IsTransparent() override;
  void UpdateAnimation() override;
  bool IsVisible() override { return m_bVisible; }
  void MakeDynamic() override;
  using Object::GetName;

  // CObjectInformation.
  const std::string& GetName() override { return m_Name; }
  unsigned GetVertexCount() override;
  unsigned GetTriangleCount() override;
  const float* GetPosition() override { return &m_mWorld._41; }
  bool HitTest(int x, int y, float* pDistance) override;

  // RenderQueueObject: one part per mesh, made on first request.
  unsigned GetPartCount() override { return static_cast<unsigned>(m_Meshes.size()); }
  RenderQueueObjectPart* GetPart(unsigned index) override;

  // Meshes. AddMesh takes one reference.
  void AddMesh(Mesh* pMesh);
  // Erases the first entry equal to the pointer and drops its reference; the parts stay.
  void RemoveMesh(Mesh* pMesh);
  unsigned GetMeshCount() const override { return static_cast<unsigned>(m_Meshes.size()); }
  Mesh* GetMesh(unsigned index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  const std::vector<Mesh*>& GetMeshes() const { return m_Meshes; }

  // Mesh-frame animation; times in milliseconds.
  using Object::StartAnimation;
  void StartAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loops, bool rewind);
  void SetAnimationSpeed(float speed) { m_MeshFrameTrack.SetSpeed(speed); }
  unsigned GetAnimationStartMs() const;
  unsigned GetAnimationLengthMs() const;
  bool IsAnimationPlaying() const { return m_MeshFrameTrack.IsPlaying(); }
  // Seconds, truncated; 0 without key times.
  int GetCurrentKeyTime();
  // The play head over the length, in [0, 1]; 0 for a stopped track.
  float GetAnimationProgress();
  // Takes one reference per snapshot; the key times stay as they are.
  void AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes);
  unsigned GetMeshFrameCount() const { return static_cast<unsigned>(m_MeshFrames.size()); }
  const MeshFrame* GetMeshFrame(unsigned index) const { return index < m_MeshFrames.size() ? &m_MeshFrames[index] : nullptr; }
  MeshFrameTrack& GetMeshFrameTrack() { return m_MeshFrameTrack; }
  void AddTimedEvent(float time, const std::function<void(int, GeomObject*, float)>& callback, int argument);

  // Visibility and bounds. A recursive SetVisible walks geometry children only.
  void SetVisible(bool bVisible, bool bRecursive);
  D3DXVECTOR3* GetWorldBoundsMin(D3DXVECTOR3* pOut, bool bWithChildren);
  D3DXVECTOR3* GetWorldBoundsMax(D3DXVECTOR3* pOut, bool bWithChildren);
  D3DXVECTOR3* GetLocalBoundsMin(D3DXVECTOR3* pOut);
  D3DXVECTOR3* GetLocalBoundsMax(D3DXVECTOR3* pOut);
  D3DXVECTOR3* GetLocalSize(D3DXVECTOR3* pOut);
  const D3DXVECTOR3& GetLocalMin() const { return m_vLocalMin; }
  const D3DXVECTOR3& GetLocalMax() const { return m_vLocalMax; }

  // Queries. The ray hit nearest the origin over all meshes; *pHit unchanged without one.
  bool IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3* pOrigin, const D3DXVECTOR3* pDirection);
  // Sets the world transform to this object's and asks every mesh.
  bool IsInFrustum();
  // The screen rectangle of the world box in the device's viewport; the start values (FLT_MAX and
  // the smallest normal float) when no part of the box is in view.
  void GetScreenBounds(const Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY);

  // Drawing one mesh: the world transform, the frustum and occluder tests, the overrides in a
  // push/pop frame, the lights it must not have switched off around the passes. A hidden or culled
  // object draws only its debug overlay.
  void RenderMesh(IDirect3DDevice9* pDevice, unsigned meshIndex) override;
  void ApplyRenderStates(CDeviceStateManager* pStates);
  void ApplyRenderStateOverrides(CDeviceStateManager* pStates);
  void DrawDebugOverlay(unsigned meshIndex);
  // The object whose mesh is being drawn (the last RenderMesh that drew).
  static GeomObject* GetRenderingObject();
  static void SetDebugAxisLength(float length);

  // Render-state overrides; each setter switches its override on.
  void SetAmbient(D3DCOLOR color) { m_dwAmbient = color, m_bAmbient = true; }
  D3DCOLOR GetAmbient() const { return m_dwAmbient; }
  bool HasAmbient() const { return m_bAmbient; }
  void ClearAmbient() { m_bAmbient = false; }
  void SetZWrite(DWORD value) { m_dwZWrite = value; }
  void SetSourceBlendAlpha() { m_bSrcBlend = true, m_dwSrcBlend = D3DBLEND_SRCALPHA; }
  void SetDestBlendOne() { m_bDestBlend = true, m_dwDestBlend = D3DBLEND_ONE; }
  void SetFogColor(D3DCOLOR color) { m_bFogColor = true, m_dwFogColor = color; }
  D3DCOLOR GetFogColor() const { return m_dwFogColor; }
  void DisableAlphaTest() { m_bAlphaTest = true, m_dwAlphaTest = 0; }
  void SetAlphaBlendEnable(bool bOn) { m_bAlphaBlend = true, m_bAlphaBlendValue = bOn; }
  void SetFogEnable(bool bOn) { m_bFogEnable = true, m_bFogEnableValue = bOn; }
  void SetFogDensity(float density) { m_bFogDensity = true, m_fFogDensity = density; }
  void SetDepthBias(float bias) { m_bDepthBias = true, m_fDepthBias = bias; }
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_RenderStates[state] = value; }
  void RemoveRenderState(D3DRENDERSTATETYPE state) { m_RenderStates.erase(state); }
  // Also on every mesh.
  void SetCullMode(DWORD mode);
  DWORD GetCullMode() const { return m_dwCullMode; }

  // Settings passed on to every mesh or its material. The material ones need a material on every mesh.
  void ReplaceMaterial(Material* pNew, Material* pOld);
  void SetMapAnimationSpeed(unsigned framesPerSecond, unsigned slot);
  void SetAlphaRef(DWORD alphaRef);
  void SetDumpRenderInfo(bool bOn);
  void SetSkinned(bool bOn);
  // True when every mesh is skinned (and without meshes).
  bool IsSkinned() const;
  void BuildTriangleTrees();
  // Sorts every mesh's triangles by depth from the eye under the world matrix.
  void SortTriangles(const D3DXVECTOR3* pEye, bool farToNear);
  void CreateRenderTimeQuery();
  void ResetRenderTimeQuery() { m_pRenderTimeQuery = nullptr; }
  CQueryRenderTimeEntity* GetRenderTimeQuery() const { return m_pRenderTimeQuery; }

  // Debug overlay bits: 0x01 axes, 0x02 box, 0x08 label, 0x10 label pinned to the screen edge,
  // 0x20 normals.
  void SetDebugFlags(DWORD bits) { m_dwDebugFlags |= bits; }
  void ClearDebugFlags(DWORD bits) { m_dwDebugFlags &= ~bits; }
  DWORD GetDebugFlags() const { return m_dwDebugFlags; }

  void AddExcludedLight(Light* pLight);
  const std::vector<Light*>& GetExcludedLights() const { return m_ExcludedLights; }
  void SetLightRangeCulling(bool bOn) { m_bLightRangeCulling = bOn; }
  void EnableOcclusionTest() { m_bOcclusionTest = true; }
  void DisableOcclusionTest() { m_bOcclusionTest = false; }
  bool IsOcclusionTested() const { return m_bOcclusionTest; }
  bool GetOcclusionTest() const { return m_bOcclusionTest; }
  void SetOcclusionTest(bool bOn) { m_bOcclusionTest = bOn; }
  void SetOctree(COctreeManager* pOctree) { m_pOctree = pOctree; }
  COctreeManager* GetOctree() const { return m_pOctree; }
  void SetOctreeCulling(bool bOn) { m_bOctreeCulling = bOn; }
  void SetOctreeCulled(bool bCulled) { m_bOctreeCulled = bCulled; }
  bool IsOctreeCulled() const { return m_bOctreeCulled; }

 protected:
  std::vector<Mesh*> m_Meshes;
  std::vector<Light*> m_ExcludedLights;
  bool m_bHasExcludedLights = false;
  MeshFrameTrack m_MeshFrameTrack;
  std::vector<MeshFrame> m_MeshFrames;
  bool m_bVisible = true;
  D3DCOLOR m_dwAmbient = 0;
  bool m_bAmbient = false;
  DWORD m_dwZWrite = 1;
  float m_fDepthBias = 0.0f;
  bool m_bDepthBias = false;
  DWORD m_dwCullMode = 1;
  bool m_bSrcBlend = false;
  DWORD m_dwSrcBlend = 0;
  bool m_bDestBlend = false;
  DWORD m_dwDestBlend = 0;
  bool m_bFogColor = false;
  D3DCOLOR m_dwFogColor = 0;
  bool m_bAlphaTest = false;
  DWORD m_dwAlphaTest = 0;
  bool m_bAlphaBlend = false;
  bool m_bAlphaBlendValue = false;
  bool m_bFogEnable = false;
  bool m_bFogEnableValue = true;
  float m_fLastPlayTime = 0.0f;
  std::vector<TimedEvent> m_TimedEvents;
  DWORD m_dwDebugFlags = 0;
  bool m_bOcclusionTest = true;
  COctreeManager* m_pOctree = nullptr;
  bool m_bOctreeCulling = true;
  bool m_bOctreeCulled = false;
  D3DXVECTOR3 m_vLocalMin = {0, 0, 0};
  D3DXVECTOR3 m_vLocalMax = {0, 0, 0};
  bool m_bLightRangeCulling = true;
  bool m_bFogDensity = false;
  float m_fFogDensity = 0.0f;
  std::map<D3DRENDERSTATETYPE, DWORD> m_RenderStates;
  std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;
  CQueryRenderTimeEntity* m_pRenderTimeQuery = nullptr;

 private:
  // Switches off the excluded lights and, for per-light materials, those out of reach; returns them.
  void SwitchLightsOff(CDeviceStateManager* pStates, std::vector<Light*>* pOff);
  // The bounds of every mesh under m (with geometry children's world bounds when asked); bMax
  // picks maxima.
  D3DXVECTOR3 Bounds(const D3DXMATRIX& m, bool bMax, bool bWithChildren);
  void ReleaseFrames();
};
