// CLeavesFlow: emission, the travelling slots and the leaf clones.
#include "LeavesFlow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "GeomObject.h"
#include "GradientNoise.h"
#include "Log.h"
#include "Scene.h"
#include "light/ShadowVolumes.h"

namespace {

// Keeps a stream of leaves going with a pool of reusable slots. Each update turns the time passed
// into a number of due leaves; an emission picks a random path and starts a free slot on it, and
// the slot then moves itself until the path is used up and it turns free again. Slots hold a plain
// pointer back to the flow for its scale, noise values and clones, so they must not outlive it.
// Shadow volumes have to be set before the first emission, because a clone is registered just
// once, when it is made.
float FlowUnitRandom() { return static_cast<float>(rand()) / 32767.0f; }

// Each slot holds a leaf clone of its own: the rate and the slots have a ceiling, so that a huge
// rate cannot clone leaves without end. The shipped rate is about one leaf in two seconds.
const float kMaxLeavesPerSecond = 100.0f;
const size_t kMaxFlowLeaves = 1000;

float BoundedRate(const std::string& name, float value) {
  // Written as a negation so that a non-number passes through unchanged; DueLeaves later turns it
  // into no leaves.
  if (!(value > kMaxLeavesPerSecond)) return value;
  LogPrintf(GetMainLog(), "Error: %s %g is more than the most allowed, %g; %g used.\n", name.c_str(), value,
            kMaxLeavesPerSecond, kMaxLeavesPerSecond);
  return kMaxLeavesPerSecond;
}

// The number of leaves due, truncated; a non-number or a negative gap gives none.
int DueLeaves(float value) {
  if (!(value > 0.0f)) return 0;
  // Casting a float outside int's range is undefined. The constant rounds up to 2^31 as a float,
  // so the test catches the first value that does not fit.
  if (value >= 2147483647.0f) return 2147483647;
  return static_cast<int>(value);
}

}  // namespace

// FlowLeaf.

void FlowLeaf::Start(float speed, const D3DXVECTOR3& start, const D3DXVECTOR3& direction, float length) {
  // The clone stays with the slot for later leaves. If none could be made, the slot still travels
  // without an object and the next start tries again.
  if (!m_pObject) {
    m_pObject = m_pFlow->CreateLeafObject();
    if (m_pObject) m_pObject->SetVisible(false, true);
  }
  m_vPosition = start;
  m_vDirection = direction;
  m_fSpeed = speed;
  m_fTravelled = 0.0f;
  m_fLength = length;
  SetActive(true);

  const float r = FlowUnitRandom() * 6.2831855f - 3.1415927f;
  D3DXMATRIX rotationX, rotationZ, scaling, m;
  D3DXMatrixRotationX(&rotationX, -1.5707964f);
  D3DXMatrixRotationZ(&rotationZ, r);
  const float s = m_pFlow->GetScale();
  D3DXMatrixScaling(&scaling, s, s, s);
  // D3DX multiplies row vectors, so the leaf is first tipped by -90 degrees about X, then turned
  // by the random angle about Z, then scaled. The matrix has no translation; SetPosition in Update
  // supplies the place.
  D3DXMatrixMultiply(&m, &rotationX, &rotationZ);
  D3DXMatrixMultiply(&m, &m, &scaling);
  if (m_pObject) m_pObject->SetTransform(m);

  // Horizontal and at right angles to the path: direction (0, 1, 0) gives side (1, 0, 0).
  const D3DXVECTOR3 side(direction.y, -direction.x, 0.0f);
  D3DXVec3Normalize(&m_vSide, &side);
  // The offset picks a different line through the noise for each start, so leaves do not sway in
  // step. Strength and frequency are copied here, so a tuning change reaches a slot at its next
  // start.
  m_fNoiseOffset = FlowUnitRandom() * 2000.0f - 1000.0f;
  m_fNoiseStrength = m_pFlow->GetPositionNoiseStrength();
  m_fNoiseFrequency = m_pFlow->GetPositionNoiseScale();
}

void FlowLeaf::SetActive(bool bActive) {
  m_bActive = bActive;
  if (m_pObject) m_pObject->SetVisible(bActive, true);
}

void FlowLeaf::Update(float dt) {
  const float d = dt * m_fSpeed;
  m_vPosition += m_vDirection * d;
  m_fTravelled += d;
  if (m_fTravelled >= m_fLength) SetActive(false);
  // The sway is added only when the object is placed and never enters m_vPosition, so it cannot
  // build up. At a frequency of 0.01 the noise coordinate advances by 1 per 100 units travelled.
  const float w = GradientNoise3(m_fNoiseFrequency * m_fTravelled, m_fNoiseOffset, 0.0f) * m_fNoiseStrength;
  if (m_pObject) m_pObject->SetPosition(m_vPosition + m_vSide * w);
}

// CLeavesFlow.

void CLeavesFlow::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  const std::string rate = prefix + ".LeavesPerSecond";
  const std::string speed = prefix + ".MoveSpeed";
  const std::string scale = prefix + ".Scale";
  const std::string strength = prefix + ".PositionNoise.Strength";
  const std::string noiseScale = prefix + ".PositionNoise.Scale";
  m_fLeavesPerSecond = BoundedRate(rate, *pTuning->GetValueWithDefault(rate, 1.0f));
  m_fMoveSpeed = *pTuning->GetValueWithDefault(speed, 50.0f);
  m_fScale = *pTuning->GetValueWithDefault(scale, 1.0f);
  m_fPositionNoiseStrength = *pTuning->GetValueWithDefault(strength, 20.0f);
  m_fPositionNoiseScale = *pTuning->GetValueWithDefault(noiseScale, 0.01f);

  // The handlers capture this, so they are registered under an owner that is a member of the flow.
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  pTuning->AddChangeHandler(rate, [this, rate](float v) { m_fLeavesPerSecond = BoundedRate(rate, v); });
  pTuning->AddChangeHandler(speed, [this](float v) { m_fMoveSpeed = v; });
  pTuning->AddChangeHandler(scale, [this](float v) { m_fScale = v; });
  pTuning->AddChangeHandler2(strength, noiseScale, [this](float s, float f) {
    m_fPositionNoiseStrength = s;
    m_fPositionNoiseScale = f;
  });
}

void CLeavesFlow::SetStreamStart(const D3DXVECTOR3& start1, const D3DXVECTOR3& start2) {
  m_vStreamStart1 = start1;
  m_vStreamStart2 = start2;
  m_bStreamStartSet = true;
}

void CLeavesFlow::SetStreamEnd(const D3DXVECTOR3& end) {
  m_vStreamEnd = end;
  m_bStreamEndSet = true;
}

void CLeavesFlow::AddLeafTemplate(GeomObject* pTemplate) {
  if (pTemplate) m_Templates.push_back(pTemplate);
}

void CLeavesFlow::Update(float dt) {
  m_fElapsedTime += dt;
  // The gap is the time not yet paid for with leaves. At 0.5 leaves per second and a gap of 2.1 s
  // this gives 1.05, so one leaf; m_fEmittedTime then moves on by 2 s and the remaining 0.1 s
  // counts towards the next leaf.
  const int n = DueLeaves((m_fElapsedTime - m_fEmittedTime) * m_fLeavesPerSecond);
  if (n > 0) {
    m_fEmittedTime += static_cast<float>(n) / m_fLeavesPerSecond;
    // Without a stream or a template the due leaves are dropped, not saved up.
    // Leaves beyond the slots would find every slot busy.
    if (CanEmit())
      for (int i = 0; i < std::min<int>(n, kMaxFlowLeaves); ++i) EmitLeaf();
  }
  for (FlowLeaf& leaf : m_Leaves)
    if (leaf.IsActive()) leaf.Update(dt);
}

void CLeavesFlow::EmitLeaf() {
  if (!CanEmit()) return;
  // With every slot travelling the leaf is dropped.
  if (m_Leaves.size() >= kMaxFlowLeaves &&
      std::all_of(m_Leaves.begin(), m_Leaves.end(), [](const FlowLeaf& leaf) { return leaf.IsActive(); }))
    return;
  // AcquireLeaf loops until a slot is free and cannot grow past the ceiling, so the check for all
  // slots busy has to come before this call.
  FlowLeaf& slot = AcquireLeaf();
  const float u = FlowUnitRandom();
  const D3DXVECTOR3 start = m_vStreamStart1 * (1.0f - u) + m_vStreamStart2 * u;
  const float v = FlowUnitRandom() - 0.5f;
  // The end point slides by up to half the start line's length to either side. With a start line
  // from x = 0 to 10, u = 0.3 starts at x = 3 and v = 0.2 shifts the end by 2 along x.
  const D3DXVECTOR3 end = m_vStreamEnd + (m_vStreamStart2 - m_vStreamStart1) * v;
  const D3DXVECTOR3 path = end - start;
  D3DXVECTOR3 direction;
  D3DXVec3Normalize(&direction, &path);
  slot.Start(m_fMoveSpeed, start, direction, D3DXVec3Length(&path));
}

FlowLeaf& CLeavesFlow::AcquireLeaf() {
  for (;;) {
    for (FlowLeaf& leaf : m_Leaves)
      if (!leaf.IsActive()) return leaf;
    // Sizes run 100, 200, 400, 800, 1000. Growing may move the slots, so a reference returned
    // earlier does not survive it.
    m_Leaves.resize(m_Leaves.empty() ? 100 : std::min(m_Leaves.size() * 2, kMaxFlowLeaves), FlowLeaf(this));
  }
}

GeomObject* CLeavesFlow::CreateLeafObject() {
  if (m_Templates.empty() || !m_pScene) return nullptr;
  ++m_nCloneCounter;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "_flow_%d", m_nCloneCounter);
  GeomObject* pTemplate = m_Templates[size_t(rand()) % m_Templates.size()];
  GeomObject* pClone = pTemplate->Clone(suffix, m_pScene, nullptr, false, true, true);
  pClone->SetZWrite(FALSE);
  pClone->ClearAmbient();
  // The clone is its own position object. Registration looks it up by name, which is why the
  // counter gives each clone a different suffix.
  if (m_pShadowVolumes) m_pShadowVolumes->AddShadowedObject(pClone->GetName(), pClone->GetName());
  return pClone;
}

int CLeavesFlow::GetActiveCount() const {
  return static_cast<int>(
      std::count_if(m_Leaves.begin(), m_Leaves.end(), [](const FlowLeaf& leaf) { return leaf.IsActive(); }));
}

std::shared_ptr<CLeavesFlow> CreateGardenLeavesFlow(Scene* pScene, TuningControl* pTuning,
                                                    ShadowVolumesControl* pShadowVolumes) {
  auto pFlow = std::make_shared<CLeavesFlow>(pScene);
  pFlow->BindTuning(pTuning, "LeavesFlow");
  for (Scene::GeomObjectIterator it(pScene->GetObjects("Leaf_Vellin\\d\\d")), end; it != end; ++it)
    pFlow->AddLeafTemplate(*it);
  Object* pStart1 = pScene->GetObject("Leafstream_start01", Object::kObject);
  Object* pStart2 = pScene->GetObject("Leafstream_start02", Object::kObject);
  Object* pEnd = pScene->GetObject("Leafstream_end01", Object::kObject);
  // With a marker missing the stream stays unset and CanEmit is false, so the steps below emit
  // nothing.
  if (pStart1 && pStart2 && pEnd) {
    const D3DXVECTOR3 up(0, 0, 1);
    pFlow->SetStreamStart(D3DXVECTOR3(pStart1->GetWorldPosition()) + up, D3DXVECTOR3(pStart2->GetWorldPosition()) + up);
    pFlow->SetStreamEnd(D3DXVECTOR3(pEnd->GetWorldPosition()) + up);
  }
  pFlow->SetShadowVolumes(pShadowVolumes);
  // This covers 150 s: at the default rate about 150 leaves fall due, and at the default speed a
  // leaf can go 7500 units.
  for (int i = 0; i < 1000; ++i) pFlow->Update(0.15f);
  return pFlow;
}
