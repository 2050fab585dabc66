/*
 * Implements a scene object made of meshes: loading, copying, keyframe animation, bounds, ray
 * tests and drawing. The object holds references on its meshes and frame snapshots. StartAnimation
 * sets the track going; UpdateAnimation then samples it, fires the timed events passed since the
 * last tick and blends two neighbouring snapshots into the meshes. Drawing runs one mesh at a time
 * through RenderMesh, which sets the world transform, culls, applies the object's states, switches
 * unwanted lights off and undoes states and lights afterwards. A mesh's index also picks its
 * snapshots and its render part, so the order of the meshes matters.
 */
#include "GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "GeomObjectPart.h"
#include "Geometry.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "Octree.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "SoftwareMesh.h"

namespace {

const float kSmallestNormal = 1.1754944e-38f;

// The object RenderMesh last prepared to draw; it stays set afterwards, until another takes its
// place or its destructor clears it.
GeomObject* g_pRenderingObject = nullptr;
float g_fDebugAxisLength = 30.0f;
// The render-time records the objects made; nothing reads them.
std::vector<std::shared_ptr<CQueryRenderTimeEntity>>* g_pRenderTimeQueries = nullptr;

// The eight corners of a box, numbered as the screen bounds and the debug box use them.
void BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3 out[8]) {
  // Corners 0 to 3 run round the low z face and 4 to 7 repeat them at high z, so i and i + 4
  // differ in z alone; the edge tables rely on this.
  const D3DXVECTOR3 corners[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                                  {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  std::copy(corners, corners + 8, out);
}

// The snapshots of one archive mesh frame; null (with a log line) when the frame has fewer meshes
// than the object or a snapshot fewer vertices than its mesh, since blending reads both in full.
bool BuildSnapshots(const ScenePack::MeshFrame& frame, int index, const std::vector<Mesh*>& meshes,
                    const std::string& name, std::vector<SoftwareMesh*>* pOut) {
  if (static_cast<size_t>(frame.mesh_size()) < meshes.size()) {
    LogPrintf(GetMainLog(), "ERROR: object %s, mesh frame %d has %d meshes instead of %u; the frame is left out\n",
              name.c_str(), index, frame.mesh_size(), static_cast<unsigned>(meshes.size()));
    return false;
  }
  // Each snapshot gets one reference here. It passes to the caller on success and is given back on
  // failure, with pOut left untouched.
  std::vector<SoftwareMesh*> snapshots;
  for (int i = 0; i < frame.mesh_size(); ++i) {
    SoftwareMesh* pSnapshot = new SoftwareMesh(frame.mesh(i));
    pSnapshot->AddRef();
    snapshots.push_back(pSnapshot);
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (snapshots[i]->GetVertexCount() < meshes[i]->GetVertexCount()) {
      LogPrintf(GetMainLog(),
                "ERROR: object %s, mesh frame %d, mesh %u has %u vertices instead of %u; the frame is left out\n",
                name.c_str(), index, static_cast<unsigned>(i), static_cast<unsigned>(snapshots[i]->GetVertexCount()),
                static_cast<unsigned>(meshes[i]->GetVertexCount()));
      for (SoftwareMesh* pSnapshot : snapshots) pSnapshot->Release();
      return false;
    }
  }
  *pOut = std::move(snapshots);
  return true;
}

}  // namespace

GeomObject::MeshFrameTrack::MeshFrameTrack() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

// Nothing starts with fewer than two keys or a zero length, which Sample divides by. The offset
// becomes the timer's time, so playing begins that far past start.
void GeomObject::MeshFrameTrack::Start(float start, float end, float offset, float speed, int loops, bool rewind) {
  if (m_KeyTimes.size() <= 1 || end == start) return;
  m_nLoops = loops;
  m_fStart = start;
  m_fLength = end - start;
  m_Timer.SetSpeed(speed);
  m_bRewind = rewind;
  m_bPlaying = true;
  m_Timer.SetTime(offset);
}

// Turns the timer into a key index and the share of the way to the next key. While stopped, only
// key is written, so callers preset the rest. Reading has an effect: the call that finds the loops
// used up stops the track, yet still gives the closing pose.
void GeomObject::MeshFrameTrack::Sample(int* key, float* blend, float* playTime) {
  *key = 0;
  if (!m_bPlaying) return;
  const float t = static_cast<float>(m_Timer.GetTime());
  // Start 1, length 2 and timer 5 give u = 1 and m = 2. With a limit of 2 loops, floor(5 / 2) = 2
  // ends the track, and m becomes 1 when rewinding or 3 when holding the end.
  float u = std::fmod(t, m_fLength);
  if (m_nLoops != -1 && std::floor(t / m_fLength) >= static_cast<float>(m_nLoops)) {
    m_bPlaying = false;
    u = m_bRewind ? 0.0f : m_fLength;
  }
  const float m = u + m_fStart;
  if (playTime) *playTime = m;

  int k = 0;
  float f = 0.0f;
  const int n = static_cast<int>(m_KeyTimes.size());
  const std::vector<float>& T = m_KeyTimes;
  // The index evenly spaced frames would give, then a walk to the interval holding m.
  const float estimate = n >= 2 ? (m - T[0]) * static_cast<float>(n - 1) / (T[n - 1] - T[0]) : -1.0f;
  // Equal first and last keys make the estimate infinite or NaN, and casting that would be
  // undefined; such values and those out of range give -1, which leaves key 0 and blend 0.
  const int i = std::isfinite(estimate) && estimate > -1.0f && estimate < static_cast<float>(n)
                    ? static_cast<int>(estimate)
                    : -1;
  // At the last key there is no next one, so the last interval is used at its far end; key + 1
  // stays a valid index.
  if (i == n - 1) {
    k = n - 2;
    f = 1.0f;
  } else if (i >= 0) {
    const int step = m >= T[i] ? 1 : -1;
    // Keys 0, 0.1, 0.2, 3 and m = 1.5 give the estimate 1.5, so i = 1. The walk goes up past the
    // interval 0.1 to 0.2 and stops at j = 2 with f = 1.3 / 2.8, about 0.46. Going down it starts
    // at i - 1, the interval that ends at key i.
    for (int j = step > 0 ? i : i - 1; j >= 0 && j < n - 1; j += step) {
      if (T[j] <= m && m <= T[j + 1]) {
        k = j;
        f = (m - T[j]) / (T[j + 1] - T[j]);
        break;
      }
    }
  }
  *key = k;
  if (blend) *blend = f;
}

GeomObject::GeomObject(const std::string& name) : Object(name) {}

GeomObject::GeomObject(const ScenePack::GeomObject& message, Scene* pScene)
    : Object(message.has_object() ? message.object() : ScenePack::ObjectProperties::default_instance()) {
  const int n = message.meshframe_size();
  for (int b = 0; b < n; ++b) {
    const ScenePack::MeshFrame& frame = message.meshframe(b);
    const float t = static_cast<float>(frame.time()) * 0.001f;
    // Frame 0 supplies the meshes themselves and must come first, because BuildSnapshots measures
    // the frames, frame 0 included, against them.
    if (b == 0) {
      // Animated meshes keep the archive's vertex order, which all their frames share.
      for (int i = 0; i < frame.mesh_size(); ++i)
        AddMesh(new Mesh(frame.mesh(i), pScene, this, static_cast<unsigned>(i), n == 1));
    }
    if (n < 2) continue;
    std::vector<SoftwareMesh*> snapshots;
    if (!BuildSnapshots(frame, b, m_Meshes, m_Name, &snapshots)) continue;
    // Key time and frame are added as a pair, so a key index also picks its frame even when a
    // frame was left out.
    m_MeshFrameTrack.AddKeyTime(t);
    m_MeshFrames.push_back({t, std::move(snapshots)});
  }
  GetLocalBoundsMin(&m_vLocalMin);
  GetLocalBoundsMax(&m_vLocalMax);
}

GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool ownVertexBuffers)
    : Object(source, name), CObjectInformation(source) {
  Object::CopyFrom(source);
  m_ExcludedLights = source.m_ExcludedLights;
  m_bHasExcludedLights = source.m_bHasExcludedLights;
  m_MeshFrameTrack = source.m_MeshFrameTrack;
  m_MeshFrames = source.m_MeshFrames;
  // The frame list was copied as pointers, so both objects share the snapshots and each needs its
  // own reference for ReleaseFrames.
  for (MeshFrame& frame : m_MeshFrames)
    for (SoftwareMesh* pSnapshot : frame.meshes) pSnapshot->AddRef();
  m_bVisible = source.m_bVisible;
  m_dwAmbient = source.m_dwAmbient;
  m_bAmbient = source.m_bAmbient;
  m_dwZWrite = source.m_dwZWrite;
  m_fDepthBias = source.m_fDepthBias;
  m_bDepthBias = source.m_bDepthBias;
  m_dwCullMode = source.m_dwCullMode;
  m_bSrcBlend = source.m_bSrcBlend;
  m_dwSrcBlend = source.m_dwSrcBlend;
  m_bDestBlend = source.m_bDestBlend;
  m_dwDestBlend = source.m_dwDestBlend;
  m_bFogColor = source.m_bFogColor;
  m_dwFogColor = source.m_dwFogColor;
  m_bAlphaTest = source.m_bAlphaTest;
  m_dwAlphaTest = source.m_dwAlphaTest;
  m_bAlphaBlend = source.m_bAlphaBlend;
  m_bAlphaBlendValue = source.m_bAlphaBlendValue;
  m_bFogEnable = source.m_bFogEnable;
  m_bFogEnableValue = source.m_bFogEnableValue;
  m_fLastPlayTime = source.m_fLastPlayTime;
  m_TimedEvents = source.m_TimedEvents;
  m_dwDebugFlags = source.m_dwDebugFlags;
  m_bOcclusionTest = source.m_bOcclusionTest;
  m_pOctree = source.m_pOctree;
  m_bOctreeCulling = source.m_bOctreeCulling;
  m_bOctreeCulled = source.m_bOctreeCulled;
  m_vLocalMin = source.m_vLocalMin;
  m_vLocalMax = source.m_vLocalMax;
  m_bLightRangeCulling = source.m_bLightRangeCulling;
  m_bFogDensity = source.m_bFogDensity;
  m_fFogDensity = source.m_fFogDensity;
  m_RenderStates = source.m_RenderStates;

  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  m_Name = name;
  for (size_t i = 0; i < source.m_Meshes.size(); ++i) {
    Mesh* pSource = source.m_Meshes[i];
    // Even without own vertex buffers each mesh is a new object, because SetOwner ties it to one
    // object and index.
    Mesh* pMesh = ownVertexBuffers ? pSource->CloneForObject() : new Mesh(*pSource);
    pMesh->SetOwner(this, static_cast<unsigned>(i));
    AddMesh(pMesh);
  }
}

GeomObject::~GeomObject() {
  ObjectInfoOverlay::ForgetSelected(this);
  // GetRenderingObject would otherwise go on handing out a deleted object.
  if (g_pRenderingObject == this) g_pRenderingObject = nullptr;
  for (Mesh* pMesh : m_Meshes) pMesh->Release();
  m_Meshes.clear();
  ReleaseFrames();
}

void GeomObject::ReleaseFrames() {
  for (MeshFrame& frame : m_MeshFrames)
    for (SoftwareMesh* pSnapshot : frame.meshes) pSnapshot->Release();
  m_MeshFrames.clear();
}

GeomObject* GeomObject::Clone(const std::string& suffix, Scene* pScene, Object* pParent, bool ownVertexBuffers,
                              bool attach, bool recursive) {
  GeomObject* pClone = new GeomObject(*this, m_Name + suffix, ownVertexBuffers);
  // Without a scene there is no material map: the clone keeps the source's materials.
  if (pScene) {
    for (Mesh* pMesh : pClone->m_Meshes) {
      Material* pSource = pMesh->GetMaterial();
      if (!pSource) continue;
      // Meshes that shared a material share its copy too: with suffix "_2" the first one files
      // "wood_2" in the scene and the next one finds it there. A later clone with the same suffix
      // gets that same material.
      const std::string key = pSource->GetName() + suffix;
      Material* pMaterial = pScene->GetMaterial(key);
      if (!pMaterial) {
        pMaterial = new Material(*pSource, key);
        pScene->SetMaterial(key, pMaterial);
      }
      pMesh->SetMaterial(pMaterial);
    }
  }
  if (attach) {
    Object* pTarget = pParent ? pParent : m_pParent;
    if (pTarget) pTarget->AddChild(pClone);
  }
  if (recursive) {
    // The children's copies attach beside them until moved, so the list is taken first.
    const std::vector<Object*> children = m_Children;
    for (Object* pChild : children) {
      // Children of other kinds are not copied, nor is geometry beneath them.
      if (pChild->GetType() != kGeomObject) continue;
      static_cast<GeomObject*>(pChild)->Clone(suffix, pScene, pClone, ownVertexBuffers, attach, true);
    }
  }
  if (attach && pScene) pScene->AddObject(pClone);
  return pClone;
}

// Judged by the first mesh alone; the alpha maps of other meshes have no influence.
bool GeomObject::IsTransparent() {
  if (m_Meshes.empty()) return false;
  Material* pMaterial = m_Meshes[0]->GetMaterial();
  return pMaterial && pMaterial->HasAlphaMap();
}

// Also passes down to each child, whatever its type. StartAnimation calls it because
// UpdateAnimation skips static objects.
void GeomObject::MakeDynamic() {
  // The octree pointer stays: the object may be collected again.
  if (m_pOctree) m_pOctree->RemoveStaticObject(this);
  m_bStatic = false;
  for (Object* pChild : m_Children) pChild->MakeDynamic();
}

unsigned GeomObject::GetVertexCount() {
  unsigned n = 0;
  for (Mesh* pMesh : m_Meshes) n += pMesh->GetVertexCount();
  return n;
}

unsigned GeomObject::GetTriangleCount() {
  unsigned n = 0;
  for (Mesh* pMesh : m_Meshes) n += pMesh->GetTriangleCount();
  return n;
}

void GeomObject::AddMesh(Mesh* pMesh) {
  if (!pMesh) return;
  pMesh->AddRef();
  m_Meshes.push_back(pMesh);
}

// Removes the first match only and gives back AddMesh's reference, which may delete the mesh.
// Later meshes move down one index.
void GeomObject::RemoveMesh(Mesh* pMesh) {
  auto it = std::find(m_Meshes.begin(), m_Meshes.end(), pMesh);
  if (it == m_Meshes.end()) return;
  m_Meshes.erase(it);
  pMesh->Release();
}

void GeomObject::UpdateAnimation() {
  if (m_bStatic || !m_MeshFrameTrack.IsPlaying()) return;
  int key = 0;
  float blend = 0.0f, m = 0.0f;
  m_MeshFrameTrack.Sample(&key, &blend, &m);

  const float start = m_MeshFrameTrack.GetStart(), end = start + m_MeshFrameTrack.GetLength();
  const float prev = m_fLastPlayTime;
  // A callback must not add events to this object, since growing the list would invalidate the
  // loop.
  for (const TimedEvent& event : m_TimedEvents) {
    const float e = event.time;
    if (e < start || e > end) continue;
    // An event fires when play time has passed it since the last tick. A smaller m means a wrap:
    // from 1.8 to 0.3 the events at 1.9 and 0.2 fire and the one at 1.0 does not. An event exactly
    // at m fires too.
    if ((m > prev && e > prev && m >= e) || (prev > m && (e > prev || m >= e)) || m == e)
      event.callback(event.argument, this, m);
  }
  m_fLastPlayTime = m;

  if (key < 0 || static_cast<size_t>(key) + 1 >= m_MeshFrames.size()) return;
  const MeshFrame& a = m_MeshFrames[key];
  const MeshFrame& b = m_MeshFrames[key + 1];
  const size_t count = std::min({a.meshes.size(), b.meshes.size(), m_Meshes.size()});
  for (size_t i = 0; i < count; ++i) {
    Mesh* pMesh = m_Meshes[i];
    // Frames added after construction are not checked there: a short snapshot is skipped here.
    if (a.meshes[i]->GetVertexCount() < pMesh->GetVertexCount() ||
        b.meshes[i]->GetVertexCount() < pMesh->GetVertexCount())
      continue;
    pMesh->BlendFrames(blend, *a.meshes[i], *b.meshes[i]);
  }
}

void GeomObject::StartAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loops,
                                bool rewind) {
  // Checked here too, so that a refused call changes neither the static flag nor the buffers; a
  // running animation goes on.
  if (m_MeshFrameTrack.GetKeyCount() <= 1 || startMs >= endMs) return;
  m_MeshFrameTrack.Start(static_cast<float>(startMs) * 0.001f, static_cast<float>(endMs) * 0.001f,
                         static_cast<float>(offsetMs) * 0.001f, speed, loops, rewind);
  if (m_bStatic) MakeDynamic();
  // Blending rewrites these vertices every frame.
  for (Mesh* pMesh : m_Meshes) pMesh->SetVertexBufferUsage(pMesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

unsigned GeomObject::GetAnimationStartMs() const {
  if (m_MeshFrames.empty()) return 0;
  return static_cast<unsigned>(m_MeshFrames.front().time * 1000.0f);
}

unsigned GeomObject::GetAnimationLengthMs() const {
  if (m_MeshFrames.empty()) return 0;
  return static_cast<unsigned>(m_MeshFrames.back().time * 1000.0f);
}

int GeomObject::GetCurrentKeyTime() {
  int key = 0;
  m_MeshFrameTrack.Sample(&key, nullptr, nullptr);
  if (static_cast<unsigned>(key) >= m_MeshFrameTrack.GetKeyCount()) return 0;
  return static_cast<int>(m_MeshFrameTrack.GetKeyTime(static_cast<unsigned>(key)));
}

float GeomObject::GetAnimationProgress() {
  if (!m_MeshFrameTrack.IsPlaying()) return 0.0f;
  int key = 0;
  float m = 0.0f;
  m_MeshFrameTrack.Sample(&key, nullptr, &m);
  return std::min(std::max(m / m_MeshFrameTrack.GetLength(), 0.0f), 1.0f);
}

void GeomObject::AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes) {
  for (SoftwareMesh* pSnapshot : meshes) pSnapshot->AddRef();
  m_MeshFrames.push_back({static_cast<float>(timeMs) * 0.001f, meshes});
}

void GeomObject::AddTimedEvent(float time, const std::function<void(int, GeomObject*, float)>& callback,
                               int argument) {
  // Calling an empty function would throw, so it is not stored.
  if (!callback) return;
  m_TimedEvents.push_back({time, callback, argument});
}

// The recursion follows geometry children only, so geometry below a child of another type keeps
// its state.
void GeomObject::SetVisible(bool bVisible, bool bRecursive) {
  m_bVisible = bVisible;
  if (!bRecursive) return;
  for (Object* pChild : m_Children)
    if (pChild->GetType() == kGeomObject) static_cast<GeomObject*>(pChild)->SetVisible(bVisible, true);
}

D3DXVECTOR3 GeomObject::Bounds(const D3DXMATRIX& m, bool bMax, bool bWithChildren) {
  // Starting from the opposite extremes lets the first box replace them. An object without meshes
  // returns them unchanged, which does not disturb a parent's result.
  D3DXVECTOR3 out = bMax ? D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX) : D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* pMesh : m_Meshes) {
    const D3DXVECTOR3 v = bMax ? pMesh->GetBoundsMax(m) : pMesh->GetBoundsMin(m);
    bMax ? D3DXVec3Maximize(&out, &out, &v) : D3DXVec3Minimize(&out, &out, &v);
  }
  if (!bWithChildren) return out;
  for (Object* pChild : m_Children) {
    if (pChild->GetType() != kGeomObject) continue;
    GeomObject* pGeom = static_cast<GeomObject*>(pChild);
    // A child is measured with its own world matrix whatever m is, so bWithChildren fits only
    // calls where m is a world matrix.
    const D3DXVECTOR3 v = pGeom->Bounds(pGeom->m_mWorld, bMax, true);
    bMax ? D3DXVec3Maximize(&out, &out, &v) : D3DXVec3Minimize(&out, &out, &v);
  }
  return out;
}

D3DXVECTOR3* GeomObject::GetWorldBoundsMin(D3DXVECTOR3* pOut, bool bWithChildren) {
  *pOut = Bounds(m_mWorld, false, bWithChildren);
  return pOut;
}

D3DXVECTOR3* GeomObject::GetWorldBoundsMax(D3DXVECTOR3* pOut, bool bWithChildren) {
  *pOut = Bounds(m_mWorld, true, bWithChildren);
  return pOut;
}

D3DXVECTOR3* GeomObject::GetLocalBoundsMin(D3DXVECTOR3* pOut) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  *pOut = Bounds(identity, false, false);
  return pOut;
}

D3DXVECTOR3* GeomObject::GetLocalBoundsMax(D3DXVECTOR3* pOut) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  *pOut = Bounds(identity, true, false);
  return pOut;
}

D3DXVECTOR3* GeomObject::GetLocalSize(D3DXVECTOR3* pOut) {
  D3DXVECTOR3 lo, hi;
  *pOut = *GetLocalBoundsMax(&hi) - *GetLocalBoundsMin(&lo);
  return pOut;
}

void GeomObject::AddExcludedLight(Light* pLight) {
  m_bHasExcludedLights = true;
  // The pointer is kept without taking a reference: the light must outlive its use by
  // SwitchLightsOff.
  m_ExcludedLights.push_back(pLight);
}

bool GeomObject::IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3* pOrigin, const D3DXVECTOR3* pDirection) {
  bool bFound = false;
  float best = 0.0f;
  D3DXVECTOR3 nearest;
  for (Mesh* pMesh : m_Meshes) {
    D3DXVECTOR3 hit;
    unsigned triangle = 0;
    if (!pMesh->IntersectRay(&hit, &triangle, *pOrigin, *pDirection, m_mWorld)) continue;
    const D3DXVECTOR3 d = hit - *pOrigin;
    const float distance = D3DXVec3Length(&d);
    if (!bFound || distance < best) {
      bFound = true;
      best = distance;
      nearest = hit;
    }
  }
  if (bFound) *pHit = nearest;
  return bFound;
}

bool GeomObject::IsInFrustum() {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  // The mesh tests take no matrix, so the world transform is set beforehand, on the device and in
  // the manager's record.
  if (IDirect3DDevice9* pDevice = pStates->GetDevice()) pDevice->SetTransform(D3DTS_WORLD, &m_mWorld);
  *pStates->GetTransform(D3DTS_WORLD) = m_mWorld;
  bool bIn = false;
  // The call stands before bIn so that short-circuiting does not skip a mesh.
  for (Mesh* pMesh : m_Meshes) bIn = pMesh->IsInFrustum(true) || bIn;
  return bIn;
}

bool GeomObject::HitTest(int x, int y, float* pDistance) {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  IDirect3DDevice9* pDevice = pStates->GetDevice();
  if (!pDevice) return false;
  D3DVIEWPORT9 vp{};
  pDevice->GetViewport(&vp);
  if (vp.Width == 0 || vp.Height == 0) return false;
  const D3DXMATRIX& view = *pStates->GetTransform(D3DTS_VIEW);
  D3DXMATRIX viewProjection, inverse, inverseView;
  // Pixels go back through the inverse of view times projection: in an 800 by 600 viewport, pixel
  // (400, 150) maps to x = 0, y = 0.5.
  D3DXMatrixMultiply(&viewProjection, &view, pStates->GetTransform(D3DTS_PROJECTION));
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
    return false;
  // A point at normalised depth 2 lies behind the eye: the ray runs from it through the eye.
  const D3DXVECTOR3 screen(static_cast<float>(x) / vp.Width * 2.0f - 1.0f,
                           1.0f - static_cast<float>(y) / vp.Height * 2.0f, 2.0f);
  const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
  D3DXVECTOR3 f, e;
  D3DXVec3TransformCoord(&f, &screen, &inverse);
  D3DXVec3TransformCoord(&e, &origin, &inverseView);
  const D3DXVECTOR3 d = e - f;

  // The first mesh hit in list order decides, whereas IntersectRay compares them all.
  for (Mesh* pMesh : m_Meshes) {
    if (pMesh->GetFrustumCulling() && !pMesh->IsInFrustum(false)) continue;
    D3DXVECTOR3 hit;
    unsigned triangle = 0;
    if (!pMesh->IntersectRay(&hit, &triangle, e, d, m_mWorld)) continue;
    if (pDistance) {
      const D3DXVECTOR3 toHit = hit - e, toFar = f - e;
      *pDistance = D3DXVec3Length(&toHit);
      // f lies behind the eye, so a hit on its side of the eye gets a negative distance.
      if (D3DXVec3Dot(&toHit, &toFar) >= 0.0f) *pDistance = -*pDistance;
    }
    return true;
  }
  return false;
}

// Works on the world box of the object's own meshes, without children. If no point is taken, the
// minima stay at FLT_MAX, above the maxima, which tells an empty result apart.
void GeomObject::GetScreenBounds(const Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY) {
  *pMinX = *pMinY = FLT_MAX;
  *pMaxX = *pMaxY = kSmallestNormal;
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  D3DVIEWPORT9 vp{};
  if (pDevice) pDevice->GetViewport(&vp);
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &pCamera->GetView(), &pCamera->GetProjection());
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, m);

  D3DXVECTOR3 lo, hi, corners[8];
  BoxCorners(*GetWorldBoundsMin(&lo, false), *GetWorldBoundsMax(&hi, false), corners);
  static const int kEdges[12][2] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                                    {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};
  auto take = [&](const D3DXVECTOR3& point, bool bClamp) {
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, &point, &m);
    // Dividing by w gives -1 to 1; y is flipped because screens count downwards. In a viewport 800
    // wide, p.x / p.w = 0.5 lands at 600.
    float sx = (p.x / p.w * 0.5f + 0.5f) * vp.Width;
    float sy = (0.5f - p.y / p.w * 0.5f) * vp.Height;
    if (bClamp) {
      // Crossings lie on a side plane, where rounding may push them just past the edge.
      sx = std::min(std::max(sx, static_cast<float>(vp.X)), static_cast<float>(vp.X + vp.Width));
      sy = std::min(std::max(sy, static_cast<float>(vp.Y)), static_cast<float>(vp.Y + vp.Height));
    }
    if (sx < *pMinX) *pMinX = sx;
    if (sx > *pMaxX) *pMaxX = sx;
    if (sy < *pMinY) *pMinY = sy;
    if (sy > *pMaxY) *pMaxY = sy;
  };
  bool inside[8];
  bool bAnyOutside = false;
  for (int i = 0; i < 8; ++i) {
    inside[i] = PointInsideFrustum(planes, corners[i]);
    if (inside[i])
      take(corners[i], false);
    else
      bAnyOutside = true;
  }
  if (!bAnyOutside) return;
  // Edges that leave the view: where they cross a side plane in front of the near plane.
  for (const auto& edge : kEdges) {
    if (inside[edge[0]] && inside[edge[1]]) continue;
    for (int p = 0; p < 4; ++p) {
      D3DXVECTOR3 h;
      if (!SegmentPlaneIntersection(&corners[edge[0]], &corners[edge[1]], &planes[p], &h)) continue;
      // A side plane reaches behind the eye as well; the near plane test drops crossings there,
      // whose projection would be mirrored.
      if (PlaneDotCoord(planes[4], h) > 0.0f) take(h, true);
    }
  }
}

// Creates the parts on demand and keeps them, so a part stays at its address however the list
// grows. The index check also bounds that growth.
RenderQueueObjectPart* GeomObject::GetPart(unsigned index) {
  if (index >= m_Meshes.size()) return nullptr;
  // Parts sit at their mesh index whatever order they are asked for in.
  while (m_Parts.size() <= index)
    m_Parts.push_back(std::make_shared<GeomObjectPart>(this, static_cast<unsigned>(m_Parts.size())));
  return m_Parts[index].get();
}

GeomObject* GeomObject::GetRenderingObject() { return g_pRenderingObject; }

void GeomObject::SetDebugAxisLength(float length) { g_fDebugAxisLength = length; }

void GeomObject::RenderMesh(IDirect3DDevice9* pDevice, unsigned meshIndex) {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  if (m_Meshes.empty() || !m_bVisible || (m_bOctreeCulling && m_bOctreeCulled)) {
    // An object that is not drawn can still show its debug overlay, under its own pushed states.
    if (m_dwDebugFlags == 0) return;
    pStates->PushStates();
    pStates->SetTransform(D3DTS_WORLD, &m_mWorld);
    DrawDebugOverlay(meshIndex);
    pStates->PopStates();
    return;
  }
  if (meshIndex >= m_Meshes.size()) return;
  g_pRenderingObject = this;
  pStates->SetTransform(D3DTS_WORLD, &m_mWorld);
  Mesh* pMesh = m_Meshes[meshIndex];
  if (pMesh->GetFrustumCulling()) {
    if (!pMesh->IsInFrustum(true)) return;
    if (pMesh->IsOccluded(pDevice)) return;
  }
  pStates->PushStates();
  ApplyRenderStates(pStates);
  // Only lights that SwitchLightsOff found enabled are listed, so turning them back on restores
  // them.
  std::vector<Light*> off;
  SwitchLightsOff(pStates, &off);
  pMesh->RenderPasses(pDevice);
  if (m_dwDebugFlags != 0) DrawDebugOverlay(meshIndex);
  for (Light* pLight : off) pLight->SetDeviceLightEnabled(true);
  pStates->PopStates();
}

void GeomObject::SwitchLightsOff(CDeviceStateManager* pStates, std::vector<Light*>* pOff) {
  auto switchOff = [pOff](Light* pLight) {
    pLight->SetDeviceLightEnabled(false);
    // An excluded light can also be out of range; it is listed once.
    if (std::find(pOff->begin(), pOff->end(), pLight) == pOff->end()) pOff->push_back(pLight);
  };
  if (m_bHasExcludedLights)
    for (Light* pLight : m_ExcludedLights)
      if (pLight->IsEnabled()) switchOff(pLight);
  if (!m_bLightRangeCulling) return;
  for (Mesh* pMesh : m_Meshes) {
    Material* pMaterial = pMesh->GetMaterial();
    // One material that is not in per-light mode turns range culling off for the whole object,
    // whichever mesh is being drawn.
    if (pMaterial && !pMaterial->IsPerLightMode()) return;
  }
  LightList* pList = pStates->GetLightList();
  if (!pList) return;
  for (unsigned i = 0; i < pList->GetLightCount(); ++i) {
    Light* pLight = pList->GetLight(i);
    if (!pLight->IsEnabled()) continue;
    const D3DXVECTOR3 centre(pLight->GetWorldPosition());
    if (!SphereIntersectsLocalBox(m_vLocalMin, m_vLocalMax, pLight->GetShaderRange(), m_mWorld, centre))
      switchOff(pLight);
  }
}

void GeomObject::ApplyRenderStates(CDeviceStateManager* pStates) {
  // Z write is set on every draw; the states below only when their flag says the object has a
  // value, else what is in force stays.
  pStates->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWrite);
  if (m_bAmbient) pStates->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);
  if (m_bSrcBlend) pStates->SetRenderState(D3DRS_SRCBLEND, m_dwSrcBlend);
  if (m_bDestBlend) pStates->SetRenderState(D3DRS_DESTBLEND, m_dwDestBlend);
  if (m_bFogColor) pStates->SetRenderState(D3DRS_FOGCOLOR, m_dwFogColor);
  if (m_bAlphaTest) pStates->SetRenderState(D3DRS_ALPHATESTENABLE, m_dwAlphaTest);
  if (m_bFogEnable) pStates->SetRenderState(D3DRS_FOGENABLE, m_bFogEnableValue);
  // Render states are DWORDs, so a float travels as its bit pattern: 1.0f as 0x3F800000.
  if (m_bDepthBias) pStates->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_fDepthBias));
  if (m_bAlphaBlend) pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlendValue ? 1 : 0);
  if (m_bFogDensity) pStates->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fFogDensity));
  // The free-form overrides come last and so win over the settings above.
  ApplyRenderStateOverrides(pStates);
}

void GeomObject::ApplyRenderStateOverrides(CDeviceStateManager* pStates) {
  for (const auto& entry : m_RenderStates) pStates->SetRenderState(entry.first, entry.second);
}

void GeomObject::DrawDebugOverlay(unsigned meshIndex) {
  CDebugInfo* pDebug = GetDebugInfo();
  if ((m_dwDebugFlags & 0x20) && meshIndex < m_Meshes.size()) m_Meshes[meshIndex]->RenderNormals();
  const D3DXVECTOR3 p(GetWorldPosition());
  if (m_dwDebugFlags & 0x01) {
    static const float kColors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    D3DXMATRIX turn = m_mWorld;
    // Without the translation the matrix only turns and scales, and normalising removes the scale,
    // so each axis is drawn g_fDebugAxisLength long.
    turn._41 = turn._42 = turn._43 = 0.0f;
    for (int a = 0; a < 3; ++a) {
      D3DXVECTOR3 axis(a == 0, a == 1, a == 2), image;
      D3DXVec3TransformCoord(&image, &axis, &turn);
      D3DXVec3Normalize(&image, &image);
      pDebug->AddLine(p, p + g_fDebugAxisLength * image, kColors[a]);
    }
  }
  // The name belongs to the object, so it is printed with mesh 0 only.
  if ((m_dwDebugFlags & 0x18) && meshIndex == 0) {
    D3DXVECTOR3 q;
    ProjectToScreen(&q, &p);
    D3DVIEWPORT9 vp{};
    if (IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice()) pDevice->GetViewport(&vp);
    const int w = static_cast<int>(vp.Width), h = static_cast<int>(vp.Height);
    const int x = static_cast<int>(q.x), y = static_cast<int>(q.y);
    if (x >= 0 && x < w && y >= 0 && y < h && q.z > 0.0f) {
      static const float kWhite[4] = {1, 1, 1, 1};
      if (m_dwDebugFlags & 0x08) pDebug->PrintAt(x, y, m_Name, kWhite, false);
    } else if ((m_dwDebugFlags & 0x10) && q.z > 0.0f) {
      static const float kPinned[4] = {1, 0.7f, 0.7f, 1};
      // Off the screen the name is pinned to the nearest edge. In a width of 800, text 60 wide at
      // px = 780 would end at 840, so ax becomes 1.
      const int px = std::min(std::max(x, 0), w), py = std::min(std::max(y, 0), h);
      const float ax = px + pDebug->GetTextWidth(m_Name) > w ? 1.0f : 0.0f;
      const float ay = py + static_cast<int>(pDebug->GetLineHeight()) > h ? 1.0f : 0.0f;
      pDebug->PrintAligned(px, py, ax, ay, m_Name, kPinned, false);
    }
  }
  if (m_dwDebugFlags & 0x02) {
    static const float kWhite[4] = {1, 1, 1, 1};
    static const int kLines[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                      {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    D3DXVECTOR3 corners[8];
    BoxCorners(m_vLocalMin, m_vLocalMax, corners);
    for (D3DXVECTOR3& corner : corners) D3DXVec3TransformCoord(&corner, &corner, &m_mWorld);
    for (const auto& line : kLines) pDebug->AddLine(corners[line[0]], corners[line[1]], kWhite);
  }
}

// Reaches only the present meshes; one added later keeps its own mode.
void GeomObject::SetCullMode(DWORD mode) {
  m_dwCullMode = mode;
  for (Mesh* pMesh : m_Meshes) pMesh->SetCullMode(mode);
}

// A null pOld matches the meshes without a material and gives them pNew.
void GeomObject::ReplaceMaterial(Material* pNew, Material* pOld) {
  for (Mesh* pMesh : m_Meshes)
    if (pMesh->GetMaterial() == pOld) pMesh->SetMaterial(pNew);
}

void GeomObject::SetMapAnimationSpeed(unsigned framesPerSecond, unsigned slot) {
  if (slot >= MapCount) return;
  for (Mesh* pMesh : m_Meshes)
    if (Material* pMaterial = pMesh->GetMaterial())
      pMaterial->SetMapAnimationSpeed(framesPerSecond, static_cast<MapId>(slot));
}

// Changes the materials themselves, so other meshes using them are affected as well.
void GeomObject::SetAlphaRef(DWORD alphaRef) {
  for (Mesh* pMesh : m_Meshes)
    if (Material* pMaterial = pMesh->GetMaterial()) pMaterial->SetAlphaRef(alphaRef);
}

void GeomObject::SetDumpRenderInfo(bool bOn) {
  for (Mesh* pMesh : m_Meshes) pMesh->SetDumpRenderInfo(bOn);
}

void GeomObject::SetSkinned(bool bOn) {
  for (Mesh* pMesh : m_Meshes) pMesh->SetSkinned(bOn);
}

bool GeomObject::IsSkinned() const {
  // all_of is true for an empty list, so an object without meshes counts as skinned.
  return std::all_of(m_Meshes.begin(), m_Meshes.end(), [](const Mesh* pMesh) { return pMesh->IsSkinned(); });
}

void GeomObject::BuildTriangleTrees() {
  for (Mesh* pMesh : m_Meshes) pMesh->BuildTriangleTree();
}

void GeomObject::SortTriangles(const D3DXVECTOR3* pEye, bool farToNear) {
  for (Mesh* pMesh : m_Meshes) pMesh->SortTrianglesByDepth(*pEye, m_mWorld, farToNear);
}

void GeomObject::CreateRenderTimeQuery() {
  if (m_pRenderTimeQuery) return;
  if (!g_pRenderTimeQueries) g_pRenderTimeQueries = new std::vector<std::shared_ptr<CQueryRenderTimeEntity>>();
  g_pRenderTimeQueries->push_back(std::make_shared<CQueryRenderTimeEntity>());
  // The plain pointer stays good while the list holds the record: growing the list moves the
  // shared pointers, not the records.
  m_pRenderTimeQuery = g_pRenderTimeQueries->back().get();
}
