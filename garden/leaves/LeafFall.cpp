// LeafFall: the pool of falling leaves, the preset blend and the tuning bindings.
#include "LeafFall.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "RegularExpression.h"
#include "Scene.h"
#include "MathUtils.h"

namespace {

// Drops pooled leaf clones from marker areas of a scene. CreateLeafFalls groups markers and
// templates by the word in their names, then binds the tuning values, and the maximum count among
// them fills the pool. Each Update advances the clock, redraws the blended preset when it has
// expired, moves the active leaves and starts at most one idle leaf. Leaves read scale, fall
// direction and lowest height from their owner on every step, while their speed is drawn once per
// start. Areas, templates and the scene must be in place before the pool can grow, and leaves must
// go before the scene that holds their clones.
float UnitRandom() { return static_cast<float>(rand()) / 32767.0f; }

// Every falling leaf is a clone of its own; more would only stall the set-up.
const int kMaxFallingLeaves = 1000;

}  // namespace

// The cosine turns t into a weight that changes slowly near 0 and 1. With a = 50, b = 35 and t =
// 0.25 the weight is about 0.146, so the result is about 47.8 where a straight line would give
// 46.25.
float CosineInterpolate(float a, float b, float t) {
  const float f = (1.0f - std::cos(t * D3DX_PI)) * 0.5f;
  return a + (b - a) * f;
}

float LinearInterpolate(float a, float b, float t) { return (1.0f - t) * a + t * b; }

float LeafFallWhole(float value) {
  if (!std::isfinite(value)) return 0.0f;
  // Every float of 2^63 or more is a multiple of 2^32, so it wraps to 0.
  if (std::fabs(value) >= 9223372036854775808.0f) return 0.0f;
  // The signed 64-bit step keeps the conversion defined for negative input; casting a negative
  // float straight to unsigned is not. 2.9 gives 2, -0.5 gives 0, and -1 wraps to 4294967295,
  // which rounds to 4294967296 as a float.
  const int64_t whole = static_cast<int64_t>(value);
  return static_cast<float>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

// Leaf.

Leaf::Leaf(LeafFall* pOwner, GeomObject* pObject) : m_pObject(pObject), m_pOwner(pOwner) {
  CNoiseCoord* noises[] = {&m_FallNoise, &m_Rotation, &m_Translation};
  // Leaves share the same tuned strengths and frequencies, so each noise gets its own random
  // offset, -100 to 100 per axis; with equal offsets the leaves would sway in step.
  for (CNoiseCoord* pNoise : noises) {
    const float x = UnitRandom() * 200.0f - 100.0f;
    const float y = UnitRandom() * 200.0f - 100.0f;
    const float z = UnitRandom() * 200.0f - 100.0f;
    pNoise->SetOffset(x, y, z);
  }
  m_pObject->AddModifier(&m_Rotation);
  m_pObject->AddModifier(&m_Translation);
  m_pObject->SetVisible(m_bActive, false);
  UpdateMatrix(D3DXVECTOR3(m_pObject->GetWorldPosition()));
}

// The clone stays in the scene after the leaf, so it must give up its pointers to these two
// members here. The clone must still be alive at this point.
Leaf::~Leaf() {
  m_pObject->RemoveModifier(&m_Rotation);
  m_pObject->RemoveModifier(&m_Translation);
}

void Leaf::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  if (!pTuning) return;
  // The handlers capture raw pointers to this leaf's noise members, so they are collected under
  // the leaf's own owner, even when the pool grows inside a handler of the leaf fall. That owner
  // is the last member declared and is therefore destroyed before the noises.
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  const std::pair<const char*, CNoiseCoord*> groups[] = {
      {"BaseFallDirection.", &m_FallNoise}, {"Rotation.", &m_Rotation}, {"Translation.", &m_Translation}};
  for (const auto& group : groups) {
    CNoiseCoord* pNoise = group.second;
    const std::string key = prefix + group.first;
    pTuning->AddChangeHandler3(key + "Strength.x", key + "Strength.y", key + "Strength.z",
                               [pNoise](float x, float y, float z) { pNoise->SetStrength(x, y, z); });
    pTuning->AddChangeHandler3(key + "Frequency.x", key + "Frequency.y", key + "Frequency.z",
                               [pNoise](float x, float y, float z) { pNoise->SetFrequency(x, y, z); });
  }
}

void Leaf::UpdateMatrix(const D3DXVECTOR3& position) {
  m_vPosition = position;
  // The scale is read anew on each call, so a tuned change reaches a falling leaf with its next
  // Move and an idle one when it starts.
  const float s = m_pOwner->GetScale();
  D3DXMATRIX scaling, translation, m;
  D3DXMatrixScaling(&scaling, s, s, s);
  D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
  D3DXMatrixMultiply(&m, &scaling, &translation);
  m_pObject->SetTransform(m);
}

void Leaf::Start(const D3DXVECTOR3& position) {
  UpdateMatrix(position);
  SetActive(true);
  m_fSpeed = m_pOwner->GetMinSpeed() + UnitRandom() * (m_pOwner->GetMaxSpeed() - m_pOwner->GetMinSpeed());
}

// Noise is added to the base direction without normalising the sum, so it changes the pace as well
// as the path. With no noise, a base of (0, 0, -1), speed 350 and dt 0.02, the leaf drops 7 units.
void Leaf::Move(float dt) {
  const D3DXVECTOR3 n = m_FallNoise.GetNoise();
  const D3DXVECTOR3& base = *m_pOwner->GetBaseFallDirection();
  const float step = dt * m_fSpeed;
  D3DXVECTOR3 position = m_vPosition;
  position.x += (n.x + base.x) * step;
  position.y += (n.y + base.y) * step;
  position.z += (n.z + base.z) * step;
  if (position.z < m_pOwner->GetDestHeight()) SetActive(false);
  UpdateMatrix(position);
}

void Leaf::SetActive(bool bActive) {
  m_bActive = bActive;
  m_pObject->SetVisible(bActive, false);
}

// LeafFall.

LeafFall::LeafFall() = default;

LeafFall::~LeafFall() {
  // The handlers go first: a leaf's handler must not outlive it, nor the pool's growth the pool.
  m_TuningHandlers.Release();
  m_Leaves.clear();
}

void LeafFall::AddLeafMesh(GeomObject* pMesh) {
  if (pMesh) m_LeafMeshes.push_back(pMesh);
}

// Pointer and prefix are stored before the null check because AddLeafObject hands both to every
// leaf, including those added when the maximum grows later. Without tuning the presets keep their
// member defaults and this call builds no pool.
void LeafFall::RegisterPresetTuning(TuningControl* pTuning, const std::string& prefix) {
  m_pTuning = pTuning;
  m_Prefix = prefix;
  if (!pTuning) return;
  struct Default {
    const char* key;
    float value;
  };
  static const Default kDefaults[] = {
      {"Max.NumLeaves", 50},   {"Max.MinInterval", 1}, {"Max.MaxInterval", 10}, {"Max.LeavesTime", 5},
      {"Min.NumLeaves", 20},   {"Min.MinInterval", 1}, {"Min.MaxInterval", 10}, {"Min.LeavesTime", 5},
      {"Med.NumLeaves", 35},   {"Med.MinInterval", 1}, {"Med.MaxInterval", 10}, {"Med.LeavesTime", 5},
      {"AreaRadius", 400},     {"BaseFallDirection.z", -1}, {"MinSpeed", 300},  {"MaxSpeed", 400}};
  for (const Default& d : kDefaults) pTuning->GetValueWithDefault(prefix + d.key, d.value);

  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  const auto key = [&prefix](const char* name) { return prefix + name; };
  // The handler holds its own copy of the key name, since it can run after this call has ended and
  // prefix, which the key helper refers to, is gone. It is bound before the other counts because
  // they are checked against the maximum.
  pTuning->AddChangeHandler(key("Max.NumLeaves"), [this, name = key("Max.NumLeaves")](float v) {
    SetMaxNumLeaves(TunedCount(name, v, kMaxFallingLeaves));
  });
  const std::pair<const char*, Preset*> presets[] = {{"Max.", &m_Max}, {"Min.", &m_Min}, {"Med.", &m_Med}};
  // Min precedes Med because SetMedNumLeaves compares with the stored minimum. The defaults pass
  // in this order: 20 is within 50, then 35 lies between 20 and 50.
  for (const auto& preset : presets) {
    Preset* p = preset.second;
    const std::string group = prefix + preset.first;
    if (p == &m_Min)
      pTuning->AddChangeHandler(group + "NumLeaves", [this](float v) { SetMinNumLeaves(SaturatingInt(v)); });
    else if (p == &m_Med)
      pTuning->AddChangeHandler(group + "NumLeaves", [this](float v) { SetMedNumLeaves(SaturatingInt(v)); });
    pTuning->AddChangeHandler(group + "MinInterval", [p](float v) { p->MinInterval = LeafFallWhole(v); });
    pTuning->AddChangeHandler(group + "MaxInterval", [p](float v) { p->MaxInterval = LeafFallWhole(v); });
    pTuning->AddChangeHandler(group + "LeavesTime", [p](float v) { p->LeavesTime = LeafFallWhole(v); });
  }
  pTuning->AddChangeHandler(key("AreaRadius"), [this](float v) { m_fAreaRadius = v; });
  pTuning->AddChangeHandler3(key("BaseFallDirection.x"), key("BaseFallDirection.y"), key("BaseFallDirection.z"),
                             [this](float x, float y, float z) { m_vBaseFallDirection = D3DXVECTOR3(x, y, z); });
  pTuning->AddChangeHandler2(key("MinSpeed"), key("MaxSpeed"), [this](float lo, float hi) {
    m_fMinSpeed = lo;
    m_fMaxSpeed = hi;
  });
  pTuning->AddChangeHandler(key("Scale"), [this](float v) { m_fScale = v; });
  pTuning->AddChangeHandler(key("DestHeight"), [this](float v) { m_fDestHeight = v; });
}

void LeafFall::SetMaxNumLeaves(int count) {
  m_Max.NumLeaves = static_cast<uint32_t>(std::max(count, 0));
  AddLeafObject();
}

// A count that is not positive or exceeds the maximum becomes 0 rather than being clamped: with a
// maximum of 50, asking for 60 stores 0.
void LeafFall::SetMinNumLeaves(int count) {
  const bool bValid = count > 0 && static_cast<uint32_t>(count) <= m_Max.NumLeaves;
  m_Min.NumLeaves = bValid ? static_cast<uint32_t>(count) : 0;
}

// A count outside the range from minimum to maximum falls back to the minimum: with 20 and 50,
// both 10 and 60 store 20.
void LeafFall::SetMedNumLeaves(int count) {
  const bool bValid = count > 0 && static_cast<uint32_t>(count) <= m_Max.NumLeaves &&
                      static_cast<uint32_t>(count) >= m_Min.NumLeaves;
  m_Med.NumLeaves = bValid ? static_cast<uint32_t>(count) : m_Min.NumLeaves;
}

// A zero vector is kept as it is, which leaves only the noise to move the leaves.
void LeafFall::SetBaseFallDirection(float x, float y, float z) {
  m_vBaseFallDirection = D3DXVECTOR3(x, y, z);
  if (D3DXVec3Length(&m_vBaseFallDirection) != 0.0f) D3DXVec3Normalize(&m_vBaseFallDirection, &m_vBaseFallDirection);
}

void LeafFall::AddLeafObject() {
  // Without areas no leaf could start; without a scene no clone would have an owner.
  if (m_Areas.empty() || m_LeafMeshes.empty() || !m_pScene) return;
  // The pool only grows; a lower maximum leaves the existing clones in place. The index picks the
  // template in turn, so with three templates leaf 7 uses template 1, and it also serves as the
  // clone's name suffix.
  while (m_Leaves.size() < m_Max.NumLeaves) {
    const size_t i = m_Leaves.size();
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%d", static_cast<int>(i));
    GeomObject* pTemplate = m_LeafMeshes[i % m_LeafMeshes.size()];
    GeomObject* pClone = pTemplate->Clone(suffix, m_pScene, nullptr, false, true, true);
    m_Leaves.push_back(std::make_shared<Leaf>(this, pClone));
    m_Leaves.back()->BindTuning(m_pTuning, m_Prefix);
  }
}

void LeafFall::Update(float dt) {
  if (m_Areas.empty() || m_LeafMeshes.empty()) return;
  m_fClock += dt;
  // The blend time starts at -1, so the first update draws a preset before the current leaf count,
  // initially 0, is used.
  if (m_fNextBlendTime < m_fClock) ChoosePreset();

  int nCounter = 0;
  for (const std::shared_ptr<Leaf>& pLeaf : m_Leaves) {
    if (!pLeaf->IsActive()) continue;
    // A leaf that lands in this step is still counted below, so it keeps its place until the next
    // update.
    pLeaf->Move(dt);
    ++nCounter;
  }

  // Shuffling makes the first idle leaf found below a random one; otherwise the leaves at the
  // front of the pool would be reused again and again.
  for (size_t i = 1; i < m_Leaves.size(); ++i) std::swap(m_Leaves[i], m_Leaves[size_t(rand()) % (i + 1)]);

  if (static_cast<uint32_t>(nCounter) < m_Current.NumLeaves && m_fClock > m_fNextStartTime) {
    auto it = std::find_if(m_Leaves.begin(), m_Leaves.end(),
                           [](const std::shared_ptr<Leaf>& pLeaf) { return !pLeaf->IsActive(); });
    if (it != m_Leaves.end()) (*it)->Start(GetRandomAreaPoint());
    // The wait is drawn even if no idle leaf was found. With intervals 1 and 10, a draw of 0.5
    // waits 5.5 seconds.
    m_fNextStartTime =
        m_fClock + m_Current.MinInterval + UnitRandom() * (m_Current.MaxInterval - m_Current.MinInterval);
  }
}

void LeafFall::ChoosePreset() {
  // Draws up to 1 blend from Max to Med, larger ones from Med to Min, and both meet at Med. With
  // the default counts, 1.5 lies halfway between 35 and 20: 27.5, truncated to 27. A smaller count
  // does not stop leaves already falling; it only holds back new ones.
  const float t = 2.0f * UnitRandom();
  const Preset& from = t > 1.0f ? m_Med : m_Max;
  const Preset& to = t > 1.0f ? m_Min : m_Med;
  const float s = t > 1.0f ? t - 1.0f : t;
  const float count = CosineInterpolate(static_cast<float>(from.NumLeaves), static_cast<float>(to.NumLeaves), s);
  m_Current.NumLeaves = static_cast<uint32_t>(std::max(count, 0.0f));
  m_Current.MinInterval = CosineInterpolate(from.MinInterval, to.MinInterval, s);
  m_Current.MaxInterval = CosineInterpolate(from.MaxInterval, to.MaxInterval, s);
  m_Current.LeavesTime = CosineInterpolate(from.LeavesTime, to.LeavesTime, s);
  m_fNextBlendTime = m_fClock + m_Current.LeavesTime;
}

D3DXVECTOR3 LeafFall::GetRandomAreaPoint() {
  GeomObject* pArea = m_Areas[size_t(rand()) % m_Areas.size()];
  const D3DXVECTOR3 centre(pArea->GetWorldPosition());
  const float angle = 2.0f * D3DX_PI * UnitRandom();
  // The square root spreads points evenly over the disc, since the area grows with the square of
  // the radius: a draw of 0.25 gives half the radius, which encloses a quarter of the area.
  const float r = FastSqrt(UnitRandom()) * m_fAreaRadius;
  return D3DXVECTOR3(centre.x + std::cos(angle) * r, centre.y + std::sin(angle) * r, centre.z);
}

int LeafFall::GetActiveCount() const {
  return static_cast<int>(std::count_if(m_Leaves.begin(), m_Leaves.end(),
                                        [](const std::shared_ptr<Leaf>& pLeaf) { return pLeaf->IsActive(); }));
}

void LeafFall::PrintStats() {
  CDebugInfo* pDebug = GetDebugInfo();
  pDebug->Printf("Num leaves: %d", GetActiveCount());
  pDebug->Printf("Cur max leaves: %d", static_cast<int>(m_Current.NumLeaves));
  pDebug->Printf("Cur Min Interval: %f", static_cast<double>(m_Current.MinInterval));
  pDebug->Printf("Cur Max Interval: %f", static_cast<double>(m_Current.MaxInterval));
  pDebug->Printf("Cur Max Time: %f", static_cast<double>(m_Current.LeavesTime));
  static const float kWhite[4] = {1, 1, 1, 1};
  // The circles use the same centres and radius as GetRandomAreaPoint, so they outline where
  // leaves can start.
  for (GeomObject* pArea : m_Areas)
    pDebug->AddCircle(m_fAreaRadius, D3DXVECTOR3(pArea->GetWorldPosition()), D3DXVECTOR3(0, 0, 1), kWhite);
}

void CreateLeafFalls(Scene* pScene, TuningControl* pTuning, LeafFallMap* pLeafFalls) {
  const CRegularExpression marker("Leaffall_(\\D+)(\\d+)");
  const CRegularExpression leaf("Leaf_(\\D+)(\\d+)");
  std::vector<std::string> groups;
  for (Scene::GeomObjectIterator it(pScene->GetObjects("Leaffall_.*")), end; it != end; ++it) {
    if (!marker.Match((*it)->GetName(), groups)) continue;
    // The word alone is the key, so "Leaffall_Oak1" and "Leaffall_Oak2" become two areas of one
    // leaf fall, "Oak".
    std::shared_ptr<LeafFall>& pFall = (*pLeafFalls)[groups[1]];
    if (!pFall) {
      pFall = std::make_shared<LeafFall>();
      pFall->SetScene(pScene);
    }
    pFall->AddArea(*it);
  }
  for (Scene::GeomObjectIterator it(pScene->GetObjects("Leaf_.*")), end; it != end; ++it) {
    if (!leaf.Match((*it)->GetName(), groups)) continue;
    auto found = pLeafFalls->find(groups[1]);
    if (found != pLeafFalls->end())
      found->second->AddLeafMesh(*it);
    else
      LogPrintf(GetMainLog(), "Failed to find leaffall area for leaf %s\n", groups[1].c_str());
  }
  // Registration comes last because it fills the pool, which needs areas and templates, and
  // because it adds clones to the scene whose objects the loops above walk through.
  for (auto& entry : *pLeafFalls) entry.second->RegisterPresetTuning(pTuning, "Leaffalls." + entry.first + ".");
}
