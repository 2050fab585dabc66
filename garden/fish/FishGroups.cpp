/*
 * Fills the water with groups of fish, each a BoidsFlock over clones of the "Fish.*" objects of
 * one loaded scene. InitFish loads the scene and ties the number of groups to a tuning value,
 * whose change handler creates the groups still wanting and then hands the tuned parameters to
 * every flock. Afterwards UpdateFish and RenderFish walk the groups. InitFish has to run first,
 * since the scene and the templates come from it. Clones are also registered with the water and
 * the shadow volumes when these are present, and the destructor takes them out again.
 */
#include "FishGroups.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "BoidsFlock.h"
#include "GeomObject.h"
#include "Log.h"
#include "MathUtils.h"
#include "Node.h"
#include "Scene.h"
#include "ShallowWater.h"
#include "light/ShadowVolumes.h"

namespace {

// Numbers the clones of every group of the program: _boid_02_01, _boid_03_02, ...
int g_nBoidCounter = 1;

// Group names have two digits.
const int kMaxGroups = 99;
// More fish than this would only stall the set-up.
const int kMaxFishPerGroup = 1000;

// A tuned count as a whole number: truncated, 0 for a negative or non-number, at most the limit.
int TruncatedCount(float value, int limit) {
  if (!(value > 0.0f)) return 0;
  // Compared as floats first, because converting a float beyond the range of int is undefined.
  return value >= static_cast<float>(limit) ? limit : static_cast<int>(value);
}

}  // namespace

// The counter is what keeps clone names apart between groups, so restarting it while a scene still
// gains groups could repeat a name, and AddBoid finds clones by name.
void CFishGroups::ResetBoidCounter() { g_nBoidCounter = 1; }

CFishGroups::CFishGroups(IDirect3DDevice9* pDevice, TuningControl* pTuning, Node* pSettings, ShallowWater* pWater)
    : m_pDevice(pDevice), m_pTuning(pTuning), m_pSettings(pSettings), m_pWater(pWater) {}

CFishGroups::~CFishGroups() {
  // The handler captures this, so it goes before anything it uses is torn down.
  m_TuningHandlers.Release();
  for (GeomObject* pClone : m_fishClones) {
    if (m_pWater) m_pWater->RemoveUnderwaterObject(pClone);
    if (m_pShadowVolumes) m_pShadowVolumes->RemoveShadowedObject(pClone);
  }
}

void CFishGroups::InitFish(const std::string& archive) {
  m_pFishScene = std::make_shared<Scene>(m_pDevice);
  m_pFishScene->Load(archive, nullptr);
  m_pFishScene->ForEachObjectMatching("Fish.*", [this](Object* pObject) {
    if (pObject->GetType() != Object::kGeomObject) return;
    GeomObject* pFish = static_cast<GeomObject*>(pObject);
    m_fishMeshes.push_back(pFish);
    // Drawn with the ambient colour of the pass that draws them, not the archive's.
    pFish->ClearAmbient();
  });
  m_pTuning->GetValueWithDefault("Boids.NumGroups", 5.0f);
  {
    // Handlers added inside this scope belong to m_TuningHandlers, which the destructor releases.
    TuningControl::COwnerScope scope(m_pTuning, &m_TuningHandlers);
    m_pTuning->AddChangeHandler("Boids.NumGroups", [this](float value) { OnNumGroupsChanged(value); });
  }
  ApplyFlockTuning();
  UpdateFish();
}

void CFishGroups::OnNumGroupsChanged(float value) {
  if (value > static_cast<float>(kMaxGroups)) {
    LogPrintf(GetMainLog(), "Error: Boids.NumGroups %g is more than %d fish groups.\n", value, kMaxGroups);
    value = static_cast<float>(kMaxGroups);
  }
  // Groups only grow.
  while (value > static_cast<float>(m_fishGroups.size())) {
    // Names continue from the present size: two groups and a value of 4 add FishGroup03 and
    // FishGroup04. A fraction counts as one more group, so 2.5 gives three.
    char name[32];
    std::snprintf(name, sizeof(name), "FishGroup%02i", static_cast<int>(m_fishGroups.size()) + 1);
    CreateFishFlock(name);
  }
  // Also reaches the groups that existed before, which draws their size anew.
  ApplyFlockTuning();
}

bool CFishGroups::CreateFishFlock(const std::string& groupName) {
  const int quality = m_pSettings && m_pSettings->HasNode("GraphicsQuality", NodeValue::Int)
                          ? m_pSettings->GetNode("GraphicsQuality").GetInt()
                          : 0;
  m_fishGroups.push_back(std::make_unique<FishGroup>());
  m_fishGroups.back()->flock = std::make_unique<BoidsFlock>(m_pFishScene.get());
  m_fishGroups.back()->name = groupName;
  BoidsFlock* pFlock = m_fishGroups.back()->flock.get();

  const std::string prefix = "Boids." + groupName;
  const auto value = [&](const std::string& key, float fallback) {
    return *m_pTuning->GetValueWithDefault(prefix + key, fallback);
  };
  D3DXVECTOR3 position, dimension;
  // These lookups supply the fallbacks. ApplyFlockTuning later reads the same keys through
  // GetValue, which is given none.
  position.z = value(".AreaPosition.z", -100.0f);
  position.y = value(".AreaPosition.y", 800.0f);
  position.x = value(".AreaPosition.x", 0.0f);
  dimension.z = value(".AreaDimension.z", 20.0f);
  dimension.y = value(".AreaDimension.y", 300.0f);
  dimension.x = value(".AreaDimension.x", 600.0f);
  // The area has to be set before the loop below, because AddBoid picks each fish's start inside
  // it.
  pFlock->SetAreaPosition(position);
  pFlock->SetAreaDimension(dimension);

  // All five exist afterwards, whichever the quality picks.
  for (int i = 1; i <= 5; ++i) value(".NumBoids_" + std::to_string(i), 10.0f);
  // Quality 0 to 4 selects key 1 to 5; anything else means no fish.
  const float tunedCount =
      quality >= 0 && quality <= 4 ? value(".NumBoids_" + std::to_string(quality + 1), 10.0f) : 0.0f;
  int count = TruncatedCount(tunedCount, kMaxFishPerGroup);
  if (tunedCount >= static_cast<float>(kMaxFishPerGroup))
    LogPrintf(GetMainLog(), "Error: %s asks for %g fish; %d are made.\n", prefix.c_str(), tunedCount, count);
  if (count > 0 && m_fishMeshes.empty()) {
    LogPrintf(GetMainLog(), "Error: no \"Fish.*\" objects to clone; %s has no fish.\n", groupName.c_str());
    // The loop takes rand() modulo the number of templates, which must not be zero.
    count = 0;
  }

  Object* pRoot = m_pFishScene->GetRoot();
  for (int i = 0; i < count; ++i) {
    char suffix[48];
    // The first number restarts at 2 in each group, the second runs on: a first group of ten ends
    // with _boid_11_10 and the next starts with _boid_02_11.
    std::snprintf(suffix, sizeof(suffix), "_boid_%02i_%02i", i + 2, g_nBoidCounter++);
    GeomObject* pTemplate = m_fishMeshes[rand() % m_fishMeshes.size()];
    GeomObject* pClone = pTemplate->Clone(suffix, m_pFishScene.get(), pRoot, true, true, true);
    pClone->SetVisible(true, true);
    // Remembered for the destructor before AddBoid can fail, so a clone without a boid is
    // unregistered too.
    m_fishClones.push_back(pClone);
    if (m_pWater) m_pWater->AddUnderwaterObject(pClone);
    // Shaded by where the fish itself is.
    if (m_pShadowVolumes) m_pShadowVolumes->AddShadowedObject(pClone, pClone);
    Boid* pBoid = pFlock->AddBoid(pClone->GetName(), pClone->GetName());
    if (!pBoid) continue;
    pClone->StartAnimation(0, pClone->GetAnimationLengthMs(), 0, 1.0f, -1, false);
    const float u = RandomRange(-1.0f, 1.0f);
    const float v = RandomRange(-1.0f, 1.0f);
    // The small fixed z keeps the vector from being zero whatever u and v are, so SetDirection has
    // something to normalise.
    pBoid->SetDirection(D3DXVECTOR3(u, v, 0.1f));
  }
  return true;
}

void CFishGroups::ApplyFlockTuning() {
  for (const auto& pGroup : m_fishGroups) {
    BoidsFlock* pFlock = pGroup->flock.get();
    if (!pFlock) continue;
    const std::string prefix = "Boids." + pGroup->name;
    const auto value = [&](const std::string& key) { return *m_pTuning->GetValue(prefix + key); };
    const auto valueOr = [&](const std::string& key, float fallback) {
      return *m_pTuning->GetValueWithDefault(prefix + key, fallback);
    };

    pFlock->SetUsageSmoothedUpdate(value(".SetUsageSmoothedUpdate") > 0.0f);
    // This asks for a new step timing, so the next Update may raise the value to twice the cost of
    // a step.
    pFlock->SetMaxUpdateDelta(value(".MaxUpdateDelta"));
    // A zero, negative or non-number value becomes 0 here, and SetMaxUpdates turns that into 1.
    pFlock->SetMaxUpdates(TruncatedCount(value(".MaxUpdates"), 1 << 30));

    pFlock->SetAllCenterOfMassFactor(valueOr(".SetToAll.CenterOfMassFactor", 0.6f));
    pFlock->SetAllFlockSpeedFactor(valueOr(".SetToAll.FlockSpeedFactor", 0.8f));
    pFlock->SetAllCollisionFactor(valueOr(".SetToAll.CollisionFactor", 0.7f));
    pFlock->SetAllCollisionCheckRadius(valueOr(".SetToAll.CollisionCheckRadius", 40.0f));
    pFlock->SetAllAreaDimensionsFactor(valueOr(".SetToAll.AreaDimensionsFactor", 1.0f));
    pFlock->SetAllFlockDirectionFactor(valueOr(".SetToAll.FlockDirectionFactor", 0.1f));
    pFlock->SetAllFlockDirectionCheckRadius(valueOr(".SetToAll.FlockDirectionCheckRadius", 50.0f));
    pFlock->SetAllZAxisMovementFactor(valueOr(".SetToAll.ZAxizMovementFactor", 0.3f));
    pFlock->SetAllObstacleCheckDistance(valueOr(".SetToAll.ObstacleCheckDistance", 1.0f));
    pFlock->SetAllObstacleCorrectionFactor(valueOr(".SetToAll.ObstacleCorrectionFactor", 30.0f));
    pFlock->SetAllSpeed(valueOr(".SetToAll.Speed", 20.0f));

    // Read into a local because the evaluation order of arguments is unspecified; this keeps the
    // frequency lookup first.
    const float noiseFrequency = valueOr(".SpeedNoise.Frequency", 0.2f);
    pFlock->SetAllSpeedNoise(noiseFrequency, valueOr(".SpeedNoise.Strength", 20.0f));
    pFlock->SetAnimationSpeed(valueOr(".AnimationSpeed", 5.0f));

    // One size for the whole group, drawn anew at every application.
    const float scaleMin = valueOr(".SetToAll.ScaleMin", 0.1f);
    pFlock->SetAllScale(RandomRange(scaleMin, valueOr(".SetToAll.ScaleMax", 0.12f)));

    D3DXVECTOR3 position, dimension, noiseScale, noiseFrequencies;
    position.z = value(".AreaPosition.z");
    position.y = value(".AreaPosition.y");
    position.x = value(".AreaPosition.x");
    // Moves only the box; the fish keep their positions.
    pFlock->SetAreaPosition(position);
    dimension.x = value(".AreaDimension.x");
    dimension.y = value(".AreaDimension.y");
    dimension.z = value(".AreaDimension.z");
    pFlock->SetAreaDimension(dimension);

    noiseScale.z = value(".Noise.Scale.z");
    noiseScale.y = value(".Noise.Scale.y");
    noiseScale.x = value(".Noise.Scale.x");
    noiseFrequencies.z = value(".Noise.Frequency.z");
    noiseFrequencies.y = value(".Noise.Frequency.y");
    noiseFrequencies.x = value(".Noise.Frequency.x");
    pFlock->SetAllNoiseScale(noiseScale);
    pFlock->SetAllNoiseFrequency(noiseFrequencies);
    for (int i = 0; i < pFlock->GetBoidCount(); ++i) pFlock->GetBoid(i)->EnablePositionNoise();
  }
}

void CFishGroups::UpdateFish() {
  for (const auto& pGroup : m_fishGroups)
    if (pGroup->flock) pGroup->flock->Update();
}

void CFishGroups::RenderFish() {
  for (const auto& pGroup : m_fishGroups) {
    if (!pGroup->flock) continue;
    // Goes by boids, not by m_fishClones, so a clone that got no boid is not drawn here.
    for (int i = 0; i < pGroup->flock->GetBoidCount(); ++i) {
      GeomObject* pFish = pGroup->flock->GetBoid(i)->GetAnimatedObject();
      for (unsigned m = 0; m < pFish->GetMeshCount(); ++m) pFish->RenderMesh(m_pDevice, m);
    }
  }
}
