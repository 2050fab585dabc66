// Sun rays: the rays' lives, their opacity and the set that activates them.
#include "light/SunRays.h"

#include <d3dx9math.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Camera.h"
#include "GeomObject.h"
#include "Material.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "RenderQueue.h"
#include "Scene.h"

namespace {

// A value in [a, b] from the runtime's generator, both ends included.
float RandomIn(float a, float b) { return a + static_cast<float>(rand()) / 32767.0f * (b - a); }

// The alpha truncated to an integer and reduced to its low 8 bits, as a byte; a non-number gives 0.
uint8_t LowByte(float alpha) {
  if (!std::isfinite(alpha)) return 0;
  // Goes through fmod because casting an out-of-range float to an integer is undefined. 300.7
  // becomes 300 and then 44; -1.5 becomes -1 and then 255.
  double byte = std::fmod(std::trunc(static_cast<double>(alpha)), 256.0);
  if (byte < 0) byte += 256.0;
  return static_cast<uint8_t>(byte);
}

}  // namespace

SunRay::SunRay(GeomObject* pObject) : m_Timer(1.0f, 0.0f, GetGlobalTimer()), m_pObject(pObject) {}

void SunRay::Activate(float showTime, float hideTime, float lifeTime) {
  m_fShowTime = showTime;
  m_fHideTime = hideTime;
  m_fLifeTime = lifeTime;
  m_bActive = true;
  // Update measures the ray's age with this timer, so the life starts here. The object becomes
  // visible in the next Update.
  m_Timer.SetTime(0.0f);
}

void SunRay::SetHideCameraDistance(float a, float b) {
  m_fHideDistanceMin = std::min(a, b);
  m_fHideDistanceMax = std::max(a, b);
}

void SunRay::Update(Camera* pCamera) {
  float fade = 1.0f;
  const float t = static_cast<float>(m_Timer.GetTime());
  // With show 4, hide 4 and life 14, the fade is 0.5 at 2 s, 1 at 5 s, 0.5 at 12 s, and the ray
  // ends at 14 s. Neither division meets a zero: each branch is taken only when its time is above
  // 0, given an age of 0 or more. If the two ranges overlap, hiding wins.
  if (m_fShowTime > t) fade = t / m_fShowTime;
  if (t > m_fLifeTime - m_fHideTime) {
    if (t < m_fLifeTime)
      fade = (m_fLifeTime - t) / m_fHideTime;
    else
      m_bActive = false;
  }
  m_fFade = fade;
  if (!m_bActive) {
    m_pObject->SetVisible(false, true);
    return;
  }

  float alpha = fade * 255.0f * m_fMaxOpacity;
  if (pCamera) {
    const D3DXVECTOR3 d = D3DXVECTOR3(pCamera->GetWorldPosition()) - D3DXVECTOR3(m_pObject->GetWorldPosition());
    // The third row of the world matrix is the billboard's local Z axis in world space;
    // normalizing removes its scale.
    const D3DXVECTOR3 row(m_pObject->m_mWorld._31, m_pObject->m_mWorld._32, m_pObject->m_mWorld._33);
    D3DXVECTOR3 axis;
    D3DXVec3Normalize(&axis, &row);
    const float length = D3DXVec3Length(&d);
    // A camera at the billboard's own position is on its axis; rounding must not take the sine's
    // square below 0 either.
    float e = 0.0f;
    if (length > 0) {
      // c is the cosine between the axis and the line to the camera, so e is the camera's distance
      // from the axis, not from the billboard. At length 5 with 4 along the axis, c = 0.8, the
      // sine is 0.6 and e = 3.
      const float c = D3DXVec3Dot(&d, &axis) / length;
      e = std::fabs(std::sqrt(std::max(0.0f, 1 - c * c)) * length);
    }
    float u;
    // Equal ends would divide by zero, so they make a hard switch. Otherwise the ray dims as the
    // camera nears its axis: between 1000 and 4000, a distance of 2500 gives 0.5.
    if (m_fHideDistanceMax == m_fHideDistanceMin)
      u = e >= m_fHideDistanceMin ? 1.0f : 0.0f;
    else
      u = std::max(0.0f, std::min(1.0f, (e - m_fHideDistanceMin) / (m_fHideDistanceMax - m_fHideDistanceMin)));
    alpha *= u;
  }
  m_pObject->SetVisible(true, true);
  Mesh* pMesh = m_pObject->GetMesh(0);
  if (pMesh && pMesh->GetMaterial()) pMesh->GetMaterial()->GetDiffuseAlphaMap().SetOpacity(LowByte(alpha));
}

SunRays::SunRays() : m_IntervalTimer(1.0f, 0.0f, GetGlobalTimer()) {}

void SunRays::Clear() {
  // Released first, since the handlers work on the rays cleared below.
  m_TuningHandlers.Release();
  m_Rays.clear();
  m_nActiveCount = 0;
}

void SunRays::Build(Scene* pScene, std::vector<RenderQueueObjectPart*>* pParts) {
  // A scene loaded again brings its own billboards.
  m_Rays.clear();
  // Must agree with the number of active rays in m_Rays, because ActivateRandomRay derives the
  // number of idle ones from it.
  m_nActiveCount = 0;
  for (Scene::GeomObjectIterator it(pScene->GetObjects("bb_Ray.*")); !it.AtEnd(); ++it) {
    GeomObject* pObject = *it;
    // Source alpha with a destination factor of one adds the ray to the picture, so it can
    // brighten what is behind it but not darken it.
    pObject->SetAlphaBlendEnable(true);
    pObject->DisableAlphaTest();
    pObject->SetSourceBlendAlpha();
    pObject->SetDestBlendOne();
    if (Mesh* pMesh = pObject->GetMesh(0)) {
      // Each ray's opacity is its own.
      std::unique_ptr<Material> pBlank;
      const Material* pSource = pMesh->GetMaterial();
      if (!pSource) pSource = (pBlank = std::make_unique<Material>()).get();
      Material* pCopy = new Material(*pSource, pSource->GetName() + "_" + pObject->Object::GetName());
      pMesh->SetMaterial(pCopy);
      pScene->AdoptMaterial(pCopy);
    }
    // The parts move from the scene's queue to the caller's list, so that RenderParts draws them
    // instead. The list is only appended to; the caller empties it before building again.
    for (unsigned i = 0; i < pObject->GetPartCount(); ++i) pParts->push_back(pObject->GetPart(i));
    pScene->GetRenderQueue().Remove(pObject);
  }
  // A narrower pattern than above: names with a number directly after the prefix become rays with
  // a life of their own, while other matches only get the blending, the material and the place in
  // the list.
  pScene->ForEachObjectMatching("bb_Ray\\d+", [this](Object* pObject) {
    if (!pObject->IsGeometry()) return;
    GeomObject* pRay = static_cast<GeomObject*>(pObject);
    pRay->SetZWrite(FALSE);
    pRay->SetVisible(false, true);
    AddRay(pRay);
  });
}

void SunRays::BindTuning(TuningControl* pTuning) {
  struct Range {
    const char* minimum;
    const char* maximum;
    float defaultMinimum, defaultMaximum;
  };
  const Range life = {"SunRays.LifeTime.Min", "SunRays.LifeTime.Max", 14, 20};
  const Range show = {"SunRays.ShowTime.Min", "SunRays.ShowTime.Max", 4, 7};
  const Range hide = {"SunRays.HideTime.Min", "SunRays.HideTime.Max", 4, 7};
  const Range counts = {"SunRays.NumSimulateousRays.Min", "SunRays.NumSimulateousRays.Max", 5, 9};
  const Range distance = {"SunRays.HideCameraDistance.Min", "SunRays.HideCameraDistance.Max", 1000, 4000};
  // Both ends of a range get their defaults before a handler for the pair is added.
  for (const Range& r : {life, show, hide, counts, distance}) {
    pTuning->GetValueWithDefault(r.minimum, r.defaultMinimum);
    pTuning->GetValueWithDefault(r.maximum, r.defaultMaximum);
  }
  pTuning->GetValueWithDefault("SunRays.MaxOpacity", 1);

  // Drops the handlers of an earlier binding, so that binding again after a rebuild does not run
  // them twice.
  m_TuningHandlers.Release();
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  pTuning->AddChangeHandler2(life.minimum, life.maximum, [this](float a, float b) { SetLifeTime(a, b); });
  pTuning->AddChangeHandler2(show.minimum, show.maximum, [this](float a, float b) { SetShowTime(a, b); });
  pTuning->AddChangeHandler2(hide.minimum, hide.maximum, [this](float a, float b) { SetHideTime(a, b); });
  pTuning->AddChangeHandler2(counts.minimum, counts.maximum,
                             [this](float a, float b) { SetCounts(SaturatingInt(a), SaturatingInt(b)); });
  pTuning->AddChangeHandler("SunRays.MaxOpacity", [this](float value) { SetMaxOpacity(value); });
  pTuning->AddChangeHandler2(distance.minimum, distance.maximum,
                             [this](float a, float b) { SetHideCameraDistance(a, b); });
}

void SunRays::RenderParts(std::vector<RenderQueueObjectPart*>& parts) {
  // The keys are refreshed first because the sort depends on them. The caller's list itself is
  // reordered.
  for (RenderQueueObjectPart* pPart : parts) pPart->UpdateSortKey();
  std::sort(parts.begin(), parts.end(), RenderQueue::ComparePartsLess);
  for (RenderQueueObjectPart* pPart : parts) pPart->Render();
}

void SunRays::SetMaxOpacity(float value) {
  // Reaches only the rays that exist now, so Build has to run before BindTuning.
  for (SunRay& ray : m_Rays) ray.SetMaxOpacity(value);
}

void SunRays::SetHideCameraDistance(float a, float b) {
  for (SunRay& ray : m_Rays) ray.SetHideCameraDistance(a, b);
}

void SunRays::ActivateRandomRay() {
  // At least one ray must be idle, or this divides by zero; both calls in Update check for that. k
  // counts idle rays only: with rays 0 and 2 of five active, k = 1 skips ray 1 and starts ray 3.
  int k = rand() % (static_cast<int>(m_Rays.size()) - m_nActiveCount);
  for (SunRay& ray : m_Rays) {
    if (ray.IsActive()) continue;
    if (k-- > 0) continue;
    // With the default ranges, showing and hiding take at most 7 + 7 = 14 s, the shortest life, so
    // they do not overlap.
    const float life = RandomIn(m_fLifeTimeMin, m_fLifeTimeMax);
    const float hide = RandomIn(m_fHideTimeMin, m_fHideTimeMax);
    const float show = RandomIn(m_fShowTimeMin, m_fShowTimeMax);
    ray.Activate(show, hide, life);
    ++m_nActiveCount;
    return;
  }
}

void SunRays::Update(Camera* pCamera) {
  const int rayCount = static_cast<int>(m_Rays.size());
  // Starts a whole group whenever no ray is active, not just the first time, limited by the number
  // of rays.
  if (rayCount > 0 && m_nActiveCount == 0 && m_nInitialCount > 0) {
    for (int i = 0; i < m_nInitialCount && m_nActiveCount < rayCount; ++i) ActivateRandomRay();
  }
  if (m_IntervalTimer.GetTime() >= m_fNextInterval) {
    m_IntervalTimer.SetTime(0.0f);
    // The next wait is 1 to 3 s. It restarts even when the limit on active rays stops a new one.
    m_fNextInterval = 1.0f + 2.0f * static_cast<float>(rand()) / 32767.0f;
    if (m_nActiveCount < m_nMaxCount && m_nActiveCount < rayCount) ActivateRandomRay();
  }
  for (SunRay& ray : m_Rays) {
    const bool wasActive = ray.IsActive();
    ray.Update(pCamera);
    // The count drops only on the change from active to idle, which balances the increment in
    // ActivateRandomRay.
    if (wasActive && !ray.IsActive()) --m_nActiveCount;
  }
}
