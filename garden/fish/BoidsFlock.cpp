/*
 * Simulates one flock and can also draw it. Update turns the frame time into one or more calls of
 * Step, and Step computes the centre before the boids move. A new boid or a new maximum step
 * requests a fresh timing of a step, which the next Update does first. Create fills the flock from
 * clones of a template, and each clone goes through AddBoid, so the area is read before that.
 * Render works on a separate list of objects that AddRenderBoids has taken out of the scene's own
 * drawing.
 */
#include "BoidsFlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "Scene.h"
#include "TuningControl.h"

BoidsFlock::BoidsFlock(Scene* pScene)
    : m_pScene(pScene),
      m_pObstacleFactory(new ObstacleFactory(pScene)),
      m_FrameClock(1.0f, 0.0f, GetGlobalTimer()) {
  m_FrameClock.SetTime(0.0f);
}

BoidsFlock::BoidsFlock(Scene* pScene, TuningControl* pTuning, int qualityIndex, const std::string& templateName,
                       const std::string& keyPrefix)
    : BoidsFlock(pScene) {
  m_pTuning = pTuning;
  m_nQualityIndex = qualityIndex;
  m_strTemplateName = templateName;
  // The dot is added here so that Create can simply join the parts: prefix "A" gives
  // Boids.AreaPosition.A.z, an empty one gives Boids.AreaPosition.z.
  m_strKeyPrefix = keyPrefix.empty() ? keyPrefix : keyPrefix + ".";
  Create();
}

BoidsFlock::~BoidsFlock() = default;

Boid* BoidsFlock::AddBoid(const std::string& animatedObjectName, const std::string& objectName) {
  GeomObject* pAnimated = m_pScene->GetGeomObject(animatedObjectName);
  Object* pObject = m_pScene->GetObject(objectName, Object::kObject);
  if (!pAnimated || !pObject) return nullptr;
  m_Boids.push_back(std::make_unique<Boid>(pAnimated, pObject, this));
  Boid* pBoid = m_Boids.back().get();
  pBoid->SetPosition(RandomPointInArea());
  m_bMeasurePending = true;
  return pBoid;
}

void BoidsFlock::Step(float dt) {
  // Done once before the loop, so all boids of this step are given the same centre while their
  // positions change.
  ComputeCenter();
  for (const auto& pBoid : m_Boids) pBoid->Update(dt);
}

void BoidsFlock::MeasureStepCost() {
  const float before = static_cast<float>(m_StepClock.GetTime());
  Step(0.0f);
  const float after = static_cast<float>(m_StepClock.GetTime());
  m_fStepCost = after - before;
  // Keeps each full step covering at least twice the time it takes to compute; otherwise splitting
  // a long frame could take longer than the frame itself. A cost of 0.08 s lifts a maximum of 0.1
  // s to 0.16 s. The value only grows here; SetMaxUpdateDelta is the way to lower it.
  if (2.0f * m_fStepCost > m_fMaxUpdateDelta) m_fMaxUpdateDelta = 2.0f * m_fStepCost;
  m_bMeasurePending = false;
}

void BoidsFlock::Update() {
  if (m_bMeasurePending) MeasureStepCost();
  const float dt = static_cast<float>(m_FrameClock.GetFrameTime());
  // A maximum step of 0 cannot split a frame: it runs as one step.
  if (!m_bSmoothedUpdate || dt <= m_fMaxUpdateDelta || !(m_fMaxUpdateDelta > 0.0f)) {
    Step(dt);
    return;
  }
  // Compared before the conversion: a tiny maximum step gives more steps than an int holds.
  const float ratio = dt / m_fMaxUpdateDelta;
  // With the defaults of 0.1 s and ten steps, a frame of 2 s has ratio 20 and becomes ten steps of
  // 0.2 s: the steps exceed the maximum, but the whole frame time is still simulated and the work
  // stays bounded.
  if (std::floor(ratio) > static_cast<float>(m_nMaxUpdates)) {
    for (int i = 0; i < m_nMaxUpdates; ++i) Step(dt / static_cast<float>(m_nMaxUpdates));
    return;
  }
  const int steps = static_cast<int>(ratio);
  for (int i = 0; i < steps; ++i) Step(m_fMaxUpdateDelta);
  // The remainder completes the frame: 0.35 s at a maximum of 0.1 s runs three steps of 0.1 s and
  // one of 0.05 s. When dt is an exact multiple, this step still runs with about 0 s.
  Step(dt - static_cast<float>(steps) * m_fMaxUpdateDelta);
}

#define BOIDS_SET_ALL(Name, Type)                         \
  void BoidsFlock::SetAll##Name(Type value) {             \
    for (const auto& pBoid : m_Boids) pBoid->Set##Name(value);  \
  }
BOIDS_SET_ALL(CenterOfMassFactor, float)
BOIDS_SET_ALL(FlockSpeedFactor, float)
BOIDS_SET_ALL(CollisionFactor, float)
BOIDS_SET_ALL(CollisionCheckRadius, float)
BOIDS_SET_ALL(AreaDimensionsFactor, float)
BOIDS_SET_ALL(FlockDirectionFactor, float)
BOIDS_SET_ALL(FlockDirectionCheckRadius, float)
BOIDS_SET_ALL(ZAxisMovementFactor, float)
BOIDS_SET_ALL(ObstacleCorrectionFactor, float)
BOIDS_SET_ALL(ObstacleCheckDistance, float)
BOIDS_SET_ALL(Speed, float)
BOIDS_SET_ALL(Scale, float)
BOIDS_SET_ALL(NoiseScale, const D3DXVECTOR3&)
BOIDS_SET_ALL(NoiseFrequency, const D3DXVECTOR3&)
#undef BOIDS_SET_ALL

void BoidsFlock::SetAllSpeedNoise(float frequency, float strength) {
  for (const auto& pBoid : m_Boids) pBoid->SetSpeedNoise(frequency, strength);
}

void BoidsFlock::SetAnimationSpeed(float value) {
  m_fAnimationSpeed = value;
  for (const auto& pBoid : m_Boids) pBoid->SetAnimationSpeedFactor(value);
}

void BoidsFlock::SetMaxUpdateDelta(float seconds) {
  m_fMaxUpdateDelta = seconds;
  // The given value may be below twice the step cost; the new timing lets the next Update raise it
  // again.
  m_bMeasurePending = true;
}

Boid* BoidsFlock::GetBoid(int index) const {
  return index >= 0 && index < GetBoidCount() ? m_Boids[index].get() : nullptr;
}

IObstacle* BoidsFlock::GetObstacle(int index) const {
  return index >= 0 && index < GetObstacleCount() ? m_Obstacles[index].get() : nullptr;
}

// The dimension is the full extent around the centre: position 0 and dimension 300 span -150 to
// 150. A point on a face counts as outside, and a dimension of 0 on one axis leaves nothing
// inside.
bool BoidsFlock::IsInsideArea(const D3DXVECTOR3& p) const {
  const D3DXVECTOR3 lo = m_vAreaPosition - m_vAreaDimension / 2.0f;
  const D3DXVECTOR3 hi = m_vAreaPosition + m_vAreaDimension / 2.0f;
  return lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z;
}

D3DXVECTOR3 BoidsFlock::RandomPointInArea() const {
  const D3DXVECTOR3 half = m_vAreaDimension / 2.0f;
  D3DXVECTOR3 p;
  p.x = RandomRange(m_vAreaPosition.x - half.x, m_vAreaPosition.x + half.x);
  p.y = RandomRange(m_vAreaPosition.y - half.y, m_vAreaPosition.y + half.y);
  p.z = RandomRange(m_vAreaPosition.z - half.z, m_vAreaPosition.z + half.z);
  return p;
}

void BoidsFlock::ComputeCenter() {
  if (m_Boids.empty()) return;
  D3DXVECTOR3 sum(0, 0, 0);
  for (const auto& pBoid : m_Boids) sum += pBoid->GetPosition();
  m_vCenter = sum * (1.0f / static_cast<float>(m_Boids.size()));
}

void BoidsFlock::AddCylinderObstacle(const std::string& objectName) {
  AddObstacle(m_pObstacleFactory->CreateCylinderObstacle(objectName));
}

void BoidsFlock::AddObstacle(std::unique_ptr<IObstacle> pObstacle) {
  if (pObstacle) m_Obstacles.push_back(std::move(pObstacle));
}

void BoidsFlock::DrawArea() {
  static const float kWhite[4] = {255, 255, 255, 255};
  const D3DXVECTOR3 lo = m_vAreaPosition - m_vAreaDimension / 2.0f;
  const D3DXVECTOR3 hi = m_vAreaPosition + m_vAreaDimension / 2.0f;
  // Corner i takes hi on the axes of its set bits (x 1, y 2, z 4); each edge flips one bit.
  auto corner = [&](int i) { return D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  CDebugInfo* pDebug = GetDebugInfo();
  // Eight corners with three bits each give 24 pairs; taking only the clear bits leaves each edge
  // once. Corner 1 (x at hi) links to corners 3 and 5.
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) pDebug->AddLine(corner(i), corner(i | bit), kWhite);
}

void BoidsFlock::DrawObstacles() {
  for (const auto& pObstacle : m_Obstacles) pObstacle->DebugDraw();
}

void BoidsFlock::Create() {
  auto value = [this](const std::string& key, float fallback) {
    return m_pTuning ? *m_pTuning->GetValueWithDefault(key, fallback) : fallback;
  };
  const char* axes[3] = {"z", "y", "x"};
  float* position = m_vAreaPosition;
  float* dimension = m_vAreaDimension;
  for (int i = 0; i < 3; ++i) position[2 - i] = value("Boids.AreaPosition." + m_strKeyPrefix + axes[i], 0.0f);
  for (int i = 0; i < 3; ++i) dimension[2 - i] = value("Boids.AreaDimension." + m_strKeyPrefix + axes[i], 0.0f);

  // Every count key exists afterwards, whichever the quality picks.
  float counts[5];
  // The fallbacks are 3, 6, 9, 12 and 15. Quality index 2 uses Boids.NumBoids_3; an index outside
  // 0 to 4 makes no boids.
  for (int i = 0; i < 5; ++i) counts[i] = value("Boids.NumBoids_" + std::to_string(i + 1), 3.0f * (i + 1));
  // Every boid is a clone of its own; more than this would only stall the set-up.
  const int count = m_nQualityIndex >= 0 && m_nQualityIndex < 5
                        ? TunedCount("Boids.NumBoids_" + std::to_string(m_nQualityIndex + 1), counts[m_nQualityIndex],
                                     1000)
                        : 0;

  GeomObject* pTemplate = m_pScene->GetGeomObject(m_strTemplateName);
  float minSpeed = value("Boids.WingWaveSpeed.Min", 4.0f);
  float maxSpeed = value("Boids.WingWaveSpeed.Max", 5.0f);
  // Forces an ordered range for the draw below: a negative minimum becomes 0, and a minimum of 6
  // with a maximum of 5 becomes 6 to 6.01.
  minSpeed = std::max(0.0f, minSpeed);
  if (minSpeed > maxSpeed) maxSpeed = minSpeed + 0.01f;
  if (!pTemplate) {
    LogPrintf(GetMainLog(), "Error while generating boids. no bat instance with name '%s'.\n",
              m_strTemplateName.c_str());
    return;
  }

  // Thirty of the template's keyframe intervals, to the nearest millisecond.
  const unsigned lengthMs = static_cast<unsigned>(30.0f * pTemplate->GetFrameDuration() + 0.5f);
  int counter = 1;
  for (int i = 0; i < count; ++i) {
    char suffix[32];
    // The counter moves on with every try, so names taken by an earlier flock of the same template
    // are passed over: with _clone01 and _clone02 present, the first clone becomes _clone03.
    // Unique names matter because AddBoid finds the clone by name.
    do {
      std::snprintf(suffix, sizeof(suffix), "_clone%02i", counter++);
    } while (m_pScene->GetObject(m_strTemplateName + suffix, Object::kObject));
    GeomObject* pClone = pTemplate->Clone(suffix, m_pScene, m_pScene->GetRoot(), true, true, true);
    pClone->SetVisible(true, true);
    Boid* pBoid = AddBoid(pClone->GetName(), pClone->GetName());
    if (!pBoid) continue;
    pClone->StartAnimation(0, lengthMs, 0, RandomRange(minSpeed, maxSpeed), -1, false);
    const float u = RandomRange(-1.0f, 1.0f);
    const float v = RandomRange(-1.0f, 1.0f);
    pBoid->SetDirection(D3DXVECTOR3(u, v, 0.1f));
  }
  pTemplate->SetVisible(false, true);
}

void BoidsFlock::AddRenderBoids(BoidsFlock* pFlock) {
  for (int i = 0; i < pFlock->GetBoidCount(); ++i) {
    GeomObject* pObject = pFlock->GetBoid(i)->GetAnimatedObject();
    m_RenderObjects.push_back(pObject);
    // The scene stops drawing it but still places it, and still deletes it when it goes.
    Scene* pScene = pFlock->m_pScene;
    // Several objects can share a name, so the pointer itself is searched among the entries. An
    // object that an earlier call took out is not removed again.
    const auto range = pScene->GetObjects().equal_range(pObject->GetName());
    const bool bRegistered =
        std::any_of(range.first, range.second, [pObject](const auto& entry) { return entry.second == pObject; });
    if (bRegistered) {
      pScene->RemoveObject(pObject);
      pScene->AdoptObject(pObject);
    }
    // The first boid's first mesh supplies the shared material, unless an earlier call already set
    // one. Without it Render applies none.
    if (i == 0 && !m_pDrawMaterial && pObject->GetMesh(0)) m_pDrawMaterial = pObject->GetMesh(0)->GetMaterial();
    // Render applies the shared material once, so the meshes must not set their own over it.
    for (Mesh* pMesh : pObject->GetMeshes()) pMesh->SetUseMaterial(false);
  }
}

void BoidsFlock::Render() {
  // The first draw fills the list with the flock's own boids, unless AddRenderBoids has filled it
  // before; boids added later do not join it by themselves.
  if (m_RenderObjects.empty()) AddRenderBoids(this);
  IDirect3DDevice9* pDevice = m_pScene->GetDevice();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  if (m_pDrawMaterial) m_pDrawMaterial->Apply(pDevice, 0);
  for (GeomObject* pObject : m_RenderObjects)
    for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) pObject->RenderMesh(pDevice, i);
  pStates->PopStates();
}
