// The unit's animations: explicit starts, the collision animation, the animation set that drives
// the unit's speed, and animations that play at the unit's speed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>

#include "AnimationController.h"
#include "DebugInfo.h"
#include "Log.h"
#include "Unit.h"

namespace {

// Screen columns of the units that printed their animation set, shared by all units.
struct DebugColumns {
  // The pointer serves only as a key and is not followed here. An entry stays until
  // ReleaseDebugColumn erases it; without that call a new unit placed at a freed address would
  // inherit the old column.
  std::map<const CUnit*, unsigned> columns;
  // Only rises, by 330 for each new unit: the first column is 10 + 300 = 310, the next 640, then
  // 970. A released column is not handed out again.
  unsigned counter = 10;
};

DebugColumns& GetDebugColumns() {
  static DebugColumns s_Columns;
  return s_Columns;
}

const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

AnimationStartParams MakeStartParams(const std::string& name, int cycles, float blendTime, bool startChildAnimation,
                                     bool resetOnEnd) {
  AnimationStartParams params;
  params.name = name;
  params.cycles = cycles;
  params.blendTime = blendTime;
  params.offset = 0.0f;
  params.startChildAnimation = startChildAnimation;
  params.resetOnEnd = resetOnEnd;
  return params;
}

}  // namespace

unsigned CUnit::GetDebugColumn(const CUnit* pUnit) {
  DebugColumns& d = GetDebugColumns();
  auto it = d.columns.find(pUnit);
  // A unit that already has a column keeps it, so its text stays in the same place from one print
  // to the next.
  if (it != d.columns.end()) return it->second;
  const unsigned x = d.counter + 300;
  d.counter += 330;
  d.columns[pUnit] = x;
  return x;
}

// Looks without allotting, unlike GetDebugColumn, which gives a column to a unit that asks for the
// first time.
bool CUnit::HasDebugColumn(const CUnit* pUnit) { return GetDebugColumns().columns.count(pUnit) != 0; }

void CUnit::ReleaseDebugColumn(const CUnit* pUnit) { GetDebugColumns().columns.erase(pUnit); }

void CUnit::AddSkeletalAnimation(const std::string& name, const std::string& rootObjectName,
                                 const std::string& skinnedObjectName, int startFrame, int endFrame) {
  if (!m_pScene) {
    LogPrintf(GetMainLog(), "Error at CUnit::AddSkeletalAnimation, unit \"%s\" has no scene.\n", m_Name.c_str());
    return;
  }
  m_pAnimationController->AddSkeletalAnimation(name, startFrame, endFrame, m_pScene, rootObjectName,
                                               skinnedObjectName);
}

void CUnit::AddMeshAnimation(const std::string& name, int startFrame, int endFrame) {
  if (!m_pGeom) {
    LogPrintf(GetMainLog(), "Error at CUnit::AddMeshAnimation, unit \"%s\" has no geometry object.\n", m_Name.c_str());
    return;
  }
  m_pAnimationController->AddMeshAnimation(name, m_pGeom, startFrame, endFrame);
}

void CUnit::AddMatrixAnimation(const std::string& name, int startFrame, int endFrame) {
  if (!m_pRoot) {
    LogPrintf(GetMainLog(), "Error at CUnit::AddMatrixAnimation, unit \"%s\" has no root object.\n", m_Name.c_str());
    return;
  }
  m_pAnimationController->AddMatrixAnimation(name, m_pRoot, startFrame, endFrame);
}

bool CUnit::StartUnblockedAnimation(const std::string& name, int cycles, bool startChildAnimation, bool resetOnEnd) {
  return StartUnblockedAnimationBlending(name, cycles, 0.0f, startChildAnimation, resetOnEnd);
}

bool CUnit::StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime,
                                            bool startChildAnimation, bool resetOnEnd) {
  // A blend time of exactly zero takes the plain start. Other values, negative ones included, go
  // to the blended start with an offset of 0.
  const bool started =
      blendTime == 0.0f
          ? m_pAnimationController->Start(0.0f, name, cycles, startChildAnimation, resetOnEnd)
          : m_pAnimationController->StartBlended(blendTime, name, cycles, 0.0f, startChildAnimation, resetOnEnd);
  if (!started) {
    LogPrintf(GetMainLog(), "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
    return false;
  }
  // Recorded only after a successful start, because UpdateCollisionAnimation replays this record
  // when a block ends. A failed start leaves the earlier record in place.
  m_LastStartedAnimation = MakeStartParams(name, cycles, blendTime, startChildAnimation, resetOnEnd);
  return true;
}

void CUnit::StopAnimation(const std::string& name) { m_pAnimationController->Stop(name); }

void CUnit::SetAnimationSpeed(const std::string& name, float speed) {
  m_pAnimationController->SetAnimationSpeed(name, speed);
}

float CUnit::GetAnimationSpeed(const std::string& name) {
  const AnimationController::Animation* pAnimation = m_pAnimationController->FindAnimation(name);
  // An unknown name gives 0, the same answer as an animation whose speed is 0.
  return pAnimation ? pAnimation->speed : 0.0f;
}

float CUnit::GetAnimationLength(const std::string& name) { return m_pAnimationController->GetAnimationLength(name); }

bool CUnit::IsAnimationStarted(const std::string& name) { return m_pAnimationController->IsAnimationStarted(name); }

bool CUnit::IsAnimationStarted() {
  return m_pAnimationController->GetCurrent() && m_pAnimationController->IsAnyAnimationStarted();
}

// ---- collision animation ----

void CUnit::SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime,
                                          bool startChildAnimation, bool resetOnEnd) {
  m_CollisionAnimation = MakeStartParams(name, cycles, blendTime, startChildAnimation, resetOnEnd);
  // This only stores the parameters and arms them; the start itself comes from
  // UpdateCollisionAnimation once the unit is blocked.
  m_bCollisionAnimationEnabled = true;
}

void CUnit::UpdateCollisionAnimation() {
  if (!(m_bBlocked || m_bBlockEnded) || !m_bCollisionAnimationEnabled) return;
  // The end of a block is handled first, even if the unit is blocked again, and the flag is
  // cleared so that the last explicit start is replayed once.
  if (m_bBlockEnded) {
    m_pAnimationController->StartWithParameters(m_LastStartedAnimation);
    m_bBlockEnded = false;
  } else if (!m_pAnimationController->IsAnimationStarted(m_CollisionAnimation.name)) {
    // Started only when it is not running, so a long block does not restart it at each update.
    // When its cycles are over and the block lasts, it is started again.
    m_pAnimationController->StartWithParameters(m_CollisionAnimation);
  }
}

// ---- speed-dependent animations ----

void CUnit::AddSpeedDependentAnimation(float referenceSpeed, const std::string& name) {
  // Written as a negation so that a NaN, which fails every comparison, is refused along with zero
  // and negative speeds.
  if (!(referenceSpeed > 0.0f)) {
    LogPrintf(GetMainLog(), "Failed to add speed dependent animation, unit speed must be > 0.\n");
    return;
  }
  // The floor keeps the quotient in UpdateSpeedDependentAnimations bounded: a reference of 0.0001
  // is stored as 0.001.
  const float r = std::max(referenceSpeed, 0.001f);
  AnimationController::Animation* pAnimation = m_pAnimationController->FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(), "Failed to add speed dependent animation, no animation with name %s at unit %s.\n",
              name.c_str(), m_Name.c_str());
    return;
  }
  // An animation has one entry at most, so adding it again only replaces its reference speed.
  // Entries hold the controller's pointer, which must stay valid as long as the entry does.
  for (SpeedDependentAnimation& entry : m_SpeedDependent) {
    if (entry.animation == pAnimation) {
      entry.referenceSpeed = r;
      return;
    }
  }
  m_SpeedDependent.push_back({pAnimation, r});
}

void CUnit::UpdateSpeedDependentAnimations() {
  for (SpeedDependentAnimation& entry : m_SpeedDependent) {
    // With unit speed 6, reference speed 3 and scale 2 the animation gets 6 / 3 / 2 = 1. The
    // reference cannot be zero, as AddSpeedDependentAnimation refuses it.
    float s = m_fSpeed / entry.referenceSpeed;
    if (m_fScale > 0.0f) s /= m_fScale;
    m_pAnimationController->SetAnimationSpeed(entry.animation, s);
  }
}

// ---- animation set ----

void CUnit::SetUseAnimationSet(bool bOn) {
  m_bUseAnimationSet = bOn;
  // The set and the collision animation would both start animations on the same controller.
  // Switching the set off does not arm the collision animation again;
  // SetCollisionExternalAnimation does.
  if (bOn) m_bCollisionAnimationEnabled = false;
}

void CUnit::AddAnimationToSet(const std::string& name) {
  if (!m_pAnimationController->FindAnimation(name)) {
    LogPrintf(GetMainLog(), "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
    LogPrintf(GetMainLog(), " animation with given name was not added to controller\n");
    return;
  }
  // The same name may be added several times and is then played that many times. Each addition
  // also moves the position back to the first entry.
  m_AnimationSet.push_back(name);
  m_nSetPosition = 0;
}

void CUnit::SetAnimationSetLoop(bool bOn) {
  m_bAnimationSetLoop = bOn;
  m_nSetPosition = 0;
}

int CUnit::GetNumAnimationsInSetName(const std::string& name) const {
  int n = 0;
  // Counts the unbroken run that begins at the current position, not all entries. For walk, walk,
  // run at position 0, "walk" gives 2 and "run" gives 0.
  for (size_t i = m_nSetPosition; i < m_AnimationSet.size() && m_AnimationSet[i] == name; ++i) ++n;
  return n;
}

std::string CUnit::GetCurrentSetAnimation() const {
  return m_nSetPosition < m_AnimationSet.size() ? m_AnimationSet[m_nSetPosition] : std::string();
}

void CUnit::AddSetAnimationParameters(const std::string& name, float startSpeed, float endSpeed) {
  m_SetAnimationParameters[name] = {startSpeed, endSpeed};
}

CUnit::SetAnimationParameters CUnit::GetSetAnimationParameters(const std::string& name) {
  // The map's index operator inserts a default entry for an unknown name, which is why this getter
  // cannot be const.
  return m_SetAnimationParameters[name];
}

std::string CUnit::NextSetAnimation() {
  // A looping set keeps its entries and moves the position: with three entries it goes 0, 1, 2, 0.
  // Otherwise the finished first entry is erased, so the set shrinks until the result is an empty
  // string, which tells the caller to stop.
  if (m_bAnimationSetLoop) {
    m_nSetPosition = m_nSetPosition >= m_AnimationSet.size() ? 0 : m_nSetPosition + 1;
    if (m_nSetPosition >= m_AnimationSet.size()) m_nSetPosition = 0;
  } else if (!m_AnimationSet.empty()) {
    m_AnimationSet.erase(m_AnimationSet.begin());
    m_nSetPosition = 0;
  }
  return GetCurrentSetAnimation();
}

void CUnit::StartSetAnimation(const std::string& name, float offset) {
  // One cycle, so that the end of the animation is the signal to move on to the next entry.
  m_SetAnimation = MakeStartParams(name, 1, 0.0f, true, false);
  m_SetAnimation.offset = offset;
  // The parameters are kept in a member because UpdateAnimationSet reads their start time later.
  m_pAnimationController->StartWithParameters(m_SetAnimation);
  m_bSetAnimationStarted = true;
}

void CUnit::UpdateAnimationSet() {
  if (!m_bUseAnimationSet || m_AnimationSet.empty()) return;
  AnimationController* c = m_pAnimationController;
  std::string current = GetCurrentSetAnimation();
  const AnimationController::Animation* pRecord = c->FindAnimation(current);
  if (!pRecord) return;
  const float frame = FrameTime();
  // Three cases follow: the current animation is running, it was started and has run out, or it
  // was not started yet. The flag m_bSetAnimationStarted separates the last two.
  if (c->GetCurrent() && c->IsAnimationStarted(pRecord)) {
    const float length = c->GetAnimationLength(pRecord);
    const float remaining = length - c->GetAnimationProgress(pRecord) * length;
    // The switch is made when this frame would pass the end. With length 2 and progress 0.75, 0.5
    // remains; a frame of 0.6 carries 0.1 into the next animation, which at speed 2 starts at 0.2.
    if (frame > remaining) {
      const float carry = frame - remaining;
      m_bSetAnimationStarted = false;
      current = NextSetAnimation();
      if (current.empty()) return;
      const AnimationController::Animation* pNext = c->FindAnimation(current);
      StartSetAnimation(current, pNext ? carry * pNext->speed : carry);
    }
  } else if (m_bSetAnimationStarted) {
    // The animation ran out between two updates: the next one starts where it would have been.
    const float speed = pRecord->speed;
    // Time 10.5, start 8, length 2, speed 2 and frame 0.1 give (10.5 - 8 - 2) * 2 + 0.1 * 2 = 1.2.
    const float offset =
        (c->GetTime() - m_SetAnimation.startTime - c->GetAnimationLength(pRecord)) * speed + frame * speed;
    m_bSetAnimationStarted = false;
    current = NextSetAnimation();
    if (current.empty()) return;
    StartSetAnimation(current, offset);
  } else {
    StartSetAnimation(current, 0.0f);
  }
  const float p = c->GetAnimationProgress(current);
  const SetAnimationParameters params = GetSetAnimationParameters(current);
  // Blends the two speeds by progress: from 2 to 6 at progress 0.25 gives 0.75 * 2 + 0.25 * 6 = 3.
  // This overwrites the unit's speed at each update that gets here, whatever a script set before.
  m_fSpeed = std::max(0.0f, (1.0f - p) * params.startSpeed + p * params.endSpeed);
  if (m_bOutputDebugInfo) PrintAnimationSet(p);
}

void CUnit::PrintAnimationSet(float progress) {
  CDebugInfo* pDebug = GetDebugInfo();
  const unsigned x = GetDebugColumn(this);
  pDebug->PrintAt(x, 90, m_Name, kWhite, false);
  char line[512];
  std::snprintf(line, sizeof(line), "Num animations in set: %zd", static_cast<std::ptrdiff_t>(m_AnimationSet.size()));
  pDebug->PrintAt(x, 100, line, kWhite, false);
  std::string bar = "[[[";
  const int filled = static_cast<int>(std::floor(progress * 100.0f));
  for (int i = 0; i < 100; ++i) bar += i <= filled ? '|' : ' ';
  bar += "]]]";
  pDebug->PrintAt(x, 110, GetCurrentSetAnimation() + ", progress: " + bar, kWhite, false);
  for (size_t k = 0; k < m_AnimationSet.size(); ++k) {
    const AnimationController::Animation* pAnimation = m_pAnimationController->FindAnimation(m_AnimationSet[k]);
    std::snprintf(line, sizeof(line), "%s (%f)", m_AnimationSet[k].c_str(), pAnimation ? pAnimation->speed : 0.0f);
    // One row for each entry, ten apart: 130, 140, 150 and so on, below the three fixed rows.
    pDebug->PrintAt(x, static_cast<unsigned>(130 + 10 * k), line, kWhite, false);
  }
}
