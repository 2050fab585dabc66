// Unit movement along paths, the speed model, placements, collisions, resolving and avoidance.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "DebugInfo.h"
#include "Log.h"
#include "MathUtils.h"
#include "Unit.h"
#include "UnitManager.h"
#include "UnitMath.h"
#include "WalkableSurface.h"

namespace {

// Serves both as the tolerance when two goals are compared and as the test for a running
// low-factor timer. From a magnitude of 2 upwards neighbouring floats lie further apart than this,
// so there the goal comparison is in effect exact.
constexpr float kEpsilon = 1.1920929e-7f;
// Marks a goal as absent. A target with ordinary coordinates differs from it, so the next mover
// call takes its rebuild branch.
const D3DXVECTOR3 kUnsetPoint(FLT_MAX, FLT_MAX, FLT_MAX);

float Length(const D3DXVECTOR3& v) { return D3DXVec3Length(&v); }


// The angle between two vectors, 0 to π; 0 when either has no length.
float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  // Taking atan2 of the cross length and the dot product needs no normalised input. The length is
  // never negative, so the result doesn't tell on which side b lies.
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

void LogUnitName(const std::string& name) { LogPrintf(GetMainLog(), "\tUnit name: \"%s\"\n", name.c_str()); }

}  // namespace

// Puts back the place on the path but not the path itself, the state or the goal, so it only
// undoes a step while m_Path is still the one the distance was measured on, or when the distance
// is about to be set anew.
void CUnit::Restore(const Saved& s) {
  m_Position = s.position;
  m_Direction = s.direction;
  m_fPathDistance = s.distance;
}

// Without a manager every position counts as free.
bool CUnit::IsOccupied(const D3DXVECTOR3& p) { return m_pManager && m_pManager->IsPositionOccupied(p, this); }

// ---- speed ----

void CUnit::SetAccelerationDist(float d) { m_fAccelerationDist = std::isfinite(d) ? std::max(0.1f, d) : 0.1f; }
// UpdateSpeed divides by both ramp distances, so neither setter lets through zero, a negative
// value, NaN or infinity; these all become 0.1.
void CUnit::SetDecelerationDist(float d) { m_fDecelerationDist = std::isfinite(d) ? std::max(0.1f, d) : 0.1f; }

void CUnit::SetUseAcceleration(bool b) {
  // Only the change from on to off sets the full speed. Switching off again leaves a speed that
  // was set in the meantime alone.
  if (m_bUseAcceleration && !b) m_fSpeed = m_fMaxSpeed;
  m_bUseAcceleration = b;
}

bool CUnit::SetAccelerationType(const std::string& name) {
  if (name == "Automatic") m_nAccelerationType = UnitAccelerationAutomatic;
  else if (name == "Manual") m_nAccelerationType = UnitAccelerationManual;
  else return false;
  return true;
}

// The automatic type derives the speed from the place on the path, the manual type moves it
// towards m_fDestSpeed with time. The collision flag is cleared before anything else, so it only
// tells about the current step.
void CUnit::UpdateSpeed() {
  m_bCollisionDetected = false;
  if (!m_bUseAcceleration) return;
  const float A = m_fAccelerationDist, D = m_fDecelerationDist;
  if (m_nAccelerationType == UnitAccelerationAutomatic) {
    const float L = m_Path.GetLength(), s = m_fPathDistance;
    float accelEnd = A, decelLength = D;
    // On a path too short for both ramps they share its length in proportion. With A = 4, D = 2
    // and L = 3 the first ramp ends at 2 and the last takes 1; there the ramps have reached 2/4
    // and 1/2, the same fraction.
    if (L <= A + D) {
      accelEnd = A * L / (A + D);
      decelLength = L - accelEnd;
    }
    float speed = m_fMaxSpeed;
    if (s < accelEnd) speed = UnitRamp(m_fMinSpeed, m_fMaxSpeed, s / A);
    if (L - s < decelLength) speed = UnitRamp(m_fMinSpeed, m_fMaxSpeed, (L - s) / D);
    // A speed that isn't finite is dropped and the previous one stays.
    if (std::isfinite(speed)) m_fSpeed = speed;
    return;
  }
  if (m_fSpeed == m_fDestSpeed) return;
  // The rate range² / (2A) is the one that gains the whole range over the distance A from a
  // standstill. With a range of 4 and A = 2 it is 4, so a frame of 0.05 adds 0.2. The min and max
  // below stop the speed exactly at m_fDestSpeed.
  const float range = m_fMaxSpeed - m_fMinSpeed, frame = FrameTime();
  if (m_fSpeed < m_fDestSpeed) {
    m_fSpeed = std::min(m_fDestSpeed, m_fSpeed + frame * range * range * 0.5f / A);
  } else {
    m_fSpeed = std::max(m_fDestSpeed, m_fSpeed - frame * range * range * 0.5f / D);
  }
}

// ---- movers ----

bool CUnit::IsPaused() {
  // Zero means no pause; a pause that has run out is set back to zero here.
  if (m_fPauseUntil == 0.0f) return false;
  if (m_fPauseUntil > Now()) return true;
  m_fPauseUntil = 0.0f;
  return false;
}

// Builds from the current position to the stored goal, so it must run before UnsetGoal. The path
// distance still counts along the old path, and the caller has to reset it.
bool CUnit::Rebuild(Mover mover) {
  switch (mover) {
    case MoverPath: return m_Path.BuildPath(m_Position, m_Target);
    case MoverLine: return m_Path.BuildLine(m_Position, m_Target);
    case MoverRound: return m_Path.BuildRoundPath(m_Position, m_Pivot, m_PivotEnd);
  }
  return false;
}

// GoToPath and GoTo share m_Target, while GoRound has its own pair of points.
void CUnit::UnsetGoal(Mover mover) {
  if (mover == MoverRound) {
    m_Pivot = m_PivotEnd = kUnsetPoint;
  } else {
    m_Target = kUnsetPoint;
  }
}

// Settles the step just taken. Only the first colliding unit is dealt with: if it can be pushed
// aside, this unit keeps its new position; otherwise the step is undone first, so that the arc
// round the other unit starts from where this one stood before.
void CUnit::CollisionStep(const Saved& saved, float step) {
  if (UnitManager::s_bSimpleCollisions) return;
  if (!DetectCollisions()) return;
  if (PushLowerPriorityUnit(m_CollidingUnits.front())) return;
  Restore(saved);
  StartResolve(step);
}

void CUnit::StepMoving(Mover mover) {
  // Taken before the distance advances, so that CollisionStep can undo the whole step.
  const Saved saved = Save();
  const float step = FrameTime() * m_fSpeed;
  m_fPathDistance += step;
  if (m_Path.GetPositionAtLength(m_fPathDistance, &m_Position)) {
    m_Direction = m_Path.GetDirection();
  } else {
    m_Direction = m_Path.GetDirection();
    const D3DXVECTOR3& end = mover == MoverRound ? m_PivotEnd : m_Target;
    m_Position = end;
    m_bOnPosition = true;
    m_fPathDistance = 0.0f;
  }
  CollisionStep(saved, step);
  // Only GoToPath knows avoidance. The state is checked because CollisionStep may just have
  // started a resolve, which avoidance would overwrite.
  if (mover != MoverPath || UnitManager::s_bSimpleCollisions || m_nState != UnitStateMoving) return;
  if (CUnit* pOther = FindOncomingUnit()) {
    m_nState = UnitStateAvoid;
    // GetSideOf also stores the side in this unit, so the unit with the higher priority decides
    // for both. The same side turns both the same way round, and since they face each other they
    // part.
    if (m_nPriority > pOther->m_nPriority) pOther->m_nAvoidSide = GetSideOf(pOther);
    m_fAvoidUntil = Now() + 3.0f;
  }
}

// Follows the detour in m_Path until it ends or m_fResolveTime runs out, then plans the way to the
// goal again.
void CUnit::StepResolve(Mover mover) {
  const Saved saved = Save();
  const float step = FrameTime() * m_fSpeed;
  m_fPathDistance += step;
  const bool inside = m_Path.GetPositionAtLength(m_fPathDistance, &m_Position);
  m_Direction = m_Path.GetDirection();
  if (!inside) {
    // A failed rebuild leaves no goal, so that the next call builds again.
    if (!Rebuild(mover)) {
      m_nState = UnitStateMoving;
      m_bOnPosition = false;
      UnsetGoal(mover);
    }
    m_fPathDistance = 0.0f;
    // With no time left, the check below ends the resolve in this same call, unless CollisionStep
    // starts a new arc with its own time.
    m_fResolveTime = 0.0f;
  }
  if (UnitManager::s_bSimpleCollisions) return;
  CollisionStep(saved, step);
  if (m_nState != UnitStateResolve) return;
  m_fResolveTime -= FrameTime();
  if (m_fResolveTime > 0.0f) return;
  const bool built = Rebuild(mover);
  m_nState = UnitStateMoving;
  m_fPathDistance = 0.0f;
  m_fResolveTime = 0.0f;
  // Dropping the goal makes the next GoToPath or GoTo plan afresh from where the unit then stands.
  // GoRound keeps its points, and so the path just built, unless that build failed.
  if (mover != MoverRound || !built) UnsetGoal(mover);
}

// Walks straight along the facing instead of the path, turning for as long as an oncoming unit is
// found. The path distance still advances, to give the point q where the unit would have been.
void CUnit::StepAvoid() {
  if (FindOncomingUnit()) RotateDirection((m_nAvoidSide == 1 ? 1.0f : -1.0f) * FrameTime() * m_fRotationSpeed);
  // Saved after the turn, so a step undone by a collision keeps the new facing.
  const Saved saved = Save();
  const float step = FrameTime() * m_fSpeed;
  m_fPathDistance += step;
  D3DXVECTOR3 q = m_Position;
  m_Path.GetPositionAtLength(m_fPathDistance, &q);
  m_Position += Normalised(m_Direction) * step;
  // More than three radii off the path, 1.5 for a radius of 0.5, ends the avoidance. Without a
  // goal the next GoToPath builds a new path instead of returning to the old one.
  if (Length(m_Position - q) > 3.0f * m_fRadius) {
    m_Target = kUnsetPoint;
    m_nState = UnitStateMoving;
    m_fPathDistance = 0.0f;
    m_fAvoidUntil = 0.0f;
  }
  CollisionStep(saved, step);
  if (Now() > m_fAvoidUntil) {
    m_Target = kUnsetPoint;
    m_fAvoidUntil = 0.0f;
    m_fPathDistance = 0.0f;
    m_nState = UnitStateMoving;
  }
}

// Moves by one frame per call, so it is to be called again with the same target until
// m_bOnPosition is set. A new target only builds the path; walking starts with the next call.
void CUnit::GoToPath(const D3DXVECTOR3& target) {
  UpdateSpeed();
  const float z0 = m_Position.z;
  if (IsPaused()) return;
  // Must come before the two lines below: it reads the neighbours that the previous step found,
  // which are then cleared for DetectCollisions to collect again.
  UpdateCollisionFactor();
  m_bNearAnotherUnit = false;
  m_NearUnits.clear();
  // Heights are left out, so a target that differs only in z keeps the current path.
  if (std::fabs(target.x - m_Target.x) > kEpsilon || std::fabs(target.y - m_Target.y) > kEpsilon) {
    m_Target = target;
    m_bOnPosition = false;
    if (m_Path.BuildPath(m_Position, target)) {
      m_fPathDistance = 0.0f;
      m_nState = UnitStateMoving;
      ApplyTransform(z0);
      return;
    }
    if (m_bOutputDebugInfo) {
      m_DebugStrings.push_back("___Debug_Error: Failed to build path");
      CDebugInfo* pDebug = GetDebugInfo();
      const float red[4] = {1, 0, 0, 1};
      DrawPathMarker(pDebug, m_Position, 10.0f);
      DrawPathMarker(pDebug, target, 10.0f);
      pDebug->AddLine(m_Position, target, red);
    }
    m_Target = kUnsetPoint;
    // A failed build also reports the unit as on position, so the flag alone doesn't prove that
    // the target was reached. With the goal unset, the next call tries again.
    m_bOnPosition = true;
    return;
  }
  switch (m_nState) {
    case UnitStateResolve: StepResolve(MoverPath); break;
    case UnitStateAvoid: StepAvoid(); break;
    default: StepMoving(MoverPath); break;
  }
  ApplyTransform(z0);
}

void CUnit::GoTo(const D3DXVECTOR3& target) {
  // Leaves before UpdateSpeed, so the speed and the collision flag stay as they were.
  if (target.x == m_Position.x && target.y == m_Position.y) {
    m_bOnPosition = true;
    return;
  }
  UpdateSpeed();
  const float z0 = m_Position.z;
  // The straight mover has no avoidance step, so a unit left in that state by GoToPath goes on as
  // moving.
  if (m_nState == UnitStateAvoid) m_nState = UnitStateMoving;
  if (IsPaused()) return;
  if (std::fabs(target.x - m_Target.x) > kEpsilon || std::fabs(target.y - m_Target.y) > kEpsilon) {
    m_Target = target;
    m_bOnPosition = false;
    if (!m_Path.BuildLine(m_Position, target)) {
      m_Target = kUnsetPoint;
      return;
    }
    m_fPathDistance = 0.0f;
    m_nState = UnitStateMoving;
    ApplyTransform(z0);
    return;
  }
  if (m_nState == UnitStateResolve) StepResolve(MoverLine);
  else StepMoving(MoverLine);
  ApplyTransform(z0);
}

void CUnit::GoRound(const D3DXVECTOR3& pivot, const D3DXVECTOR3& end) {
  UpdateSpeed();
  const float z0 = m_Position.z;
  if (m_nState == UnitStateAvoid) m_nState = UnitStateMoving;
  if (IsPaused()) return;
  // Compares exactly and with the heights, unlike GoToPath and GoTo, so any change in either point
  // builds a new path.
  if (pivot != m_Pivot || end != m_PivotEnd) {
    m_Pivot = pivot;
    m_PivotEnd = end;
    m_bOnPosition = false;
    if (!m_Path.BuildRoundPath(m_Position, pivot, end)) {
      UnsetGoal(MoverRound);
      return;
    }
    m_nState = UnitStateMoving;
    m_fPathDistance = 0.0f;
    ApplyTransform(z0);
    return;
  }
  if (m_nState == UnitStateResolve) StepResolve(MoverRound);
  else StepMoving(MoverRound);
  ApplyTransform(z0);
}

// Follows whatever path is set, without a goal, a pause check or collisions, and ends a resolve or
// avoidance that was under way. At the end of the path the unit keeps its last position.
void CUnit::Move() {
  UpdateSpeed();
  const float z0 = m_Position.z;
  m_nState = UnitStateMoving;
  float d = m_fPathDistance + FrameTime() * m_fSpeed;
  if (m_Path.GetPositionAtLength(d, &m_Position)) {
    m_Direction = m_Path.GetDirection();
    m_bOnPosition = false;
  } else {
    m_bOnPosition = true;
  }
  m_fPathDistance = d;
  ApplyTransform(z0);
}

// ---- path operations ----

bool CUnit::BuildPath(const D3DXVECTOR3& target) {
  // For an unchanged goal this reports success and leaves the path and the progress along it
  // alone.
  if (std::fabs(target.x - m_Target.x) <= kEpsilon && std::fabs(target.y - m_Target.y) <= kEpsilon) return true;
  m_Target = target;
  m_bOnPosition = false;
  if (!m_Path.BuildPath(m_Position, target)) {
    m_Target = kUnsetPoint;
    return false;
  }
  m_nState = UnitStateMoving;
  m_fPathDistance = 0.0f;
  return true;
}

void CUnit::SetCustomPath(const std::string& name) {
  CPath* pPath = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!pPath || pPath->GetKind() == PathKindNone) {
    LogPrintf(GetMainLog(), "Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
    return;
  }
  m_Path = *pPath;
  // The path takes this unit's surface. The distance and the state are not reset, so the unit goes
  // on at its old distance along the new path unless JumpToPathPosition places it.
  m_Path.SetSurface(m_pSurface);
  m_bOnPosition = false;
}

// Both checks work on copies, so a refused jump leaves the unit as it was.
bool CUnit::JumpToPathPosition(float distance) {
  float d = distance;
  D3DXVECTOR3 p = m_Position;
  if (!m_Path.GetPositionAtLength(d, &p)) {
    LogPrintf(GetMainLog(), "Warning unable to set new path position, failed to get position from path.\n");
    LogUnitName(m_Name);
    return false;
  }
  if (IsOccupied(p)) {
    LogPrintf(GetMainLog(), "Warning unable to set new path position, collisions detected.\n");
    LogUnitName(m_Name);
    return false;
  }
  m_fPathDistance = d;
  m_Position = p;
  m_Direction = m_Path.GetDirection();
  // An exact comparison: the unit counts as arrived only when the caller passes the very value of
  // GetLength.
  m_bOnPosition = distance == m_Path.GetLength();
  if (m_bHeightFromSurface && m_pSurface) m_pSurface->IsNearSurface(m_Position.x, m_Position.y, &m_Position);
  ApplyTransform(m_Position.z);
  return true;
}

bool CUnit::BuildIntermediatePath(const std::string& name, float blend, float* pOutLength) {
  CPath* pPath = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!pPath || pPath->GetKind() == PathKindNone) {
    LogPrintf(GetMainLog(), "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
    LogUnitName(m_Name);
    return false;
  }
  float length = blend;
  if (!m_Path.BuildIntermediatePath(pPath, &length, blend, m_fPathDistance)) {
    LogPrintf(GetMainLog(), "Error at function CUnit::BuildIntermediatePath failed to build path.\n");
    LogUnitName(m_Name);
    return false;
  }
  // The return value only tells that the path was built. The jump to its start can still be
  // refused, for instance when that spot is occupied, and the unit then keeps its position and
  // distance.
  JumpToPathPosition(0.0f);
  if (pOutLength) *pOutLength = length;
  return true;
}

// ---- placements ----

bool CUnit::SetPosition(const D3DXVECTOR3& point) {
  D3DXVECTOR3 p = point;
  if (IsOccupied(p)) {
    LogPrintf(GetMainLog(),
              "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
    LogUnitName(m_Name);
    return false;
  }
  if (m_bHeightFromSurface && m_pSurface && !m_pSurface->IsNearSurface(p.x, p.y, &p)) {
    LogPrintf(GetMainLog(),
              "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
    LogUnitName(m_Name);
    return false;
  }
  m_Position = p;
  ApplyTransform(p.z);
  return true;
}

// Places the unit even on an occupied point or off the surface; the surface only gets the chance
// to correct the position.
void CUnit::ForceSetPosition(const D3DXVECTOR3& p) {
  m_Position = p;
  if (m_bHeightFromSurface && m_pSurface) m_pSurface->IsNearSurface(p.x, p.y, &m_Position);
  ApplyTransform(m_Position.z);
}

bool CUnit::SetRandomPosition(const D3DXVECTOR3& c, float r) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The points lie on the circle of radius r, not inside it: with c = (1, 1), r = 3 and a
    // quarter turn the unit is tried at (1, 4).
    const float a = RandomRange(0.0f, 2.0f * kPi);
    D3DXVECTOR3 p(c.x + r * std::cos(a), c.y + r * std::sin(a), c.z);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || IsOccupied(p)) continue;
    if (m_bHeightFromSurface && m_pSurface && !m_pSurface->IsNearSurface(p.x, p.y, &p)) continue;
    m_Position = p;
    ApplyTransform(p.z);
    return true;
  }
  return false;
}

// Writes pOut only on success. Without an initialised surface all five attempts pass by and the
// result is false.
bool CUnit::FindFreeSurfacePosition(D3DXVECTOR3* pOut) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!m_pSurface || !m_pSurface->IsInitialised()) continue;
    NetNode* pNode = m_pSurface->GetRandomNode();
    if (!pNode) continue;
    D3DXVECTOR3 p = pNode->GetPosition();
    if (IsOccupied(p)) continue;
    if (m_bHeightFromSurface && !m_pSurface->IsNearSurface(p.x, p.y, &p)) continue;
    *pOut = p;
    return true;
  }
  return false;
}

// The origin stands for failure, so a caller can't tell it from a real position there.
D3DXVECTOR3 CUnit::GetRandomSurfacePosition() {
  D3DXVECTOR3 p(0, 0, 0);
  return FindFreeSurfacePosition(&p) ? p : D3DXVECTOR3(0, 0, 0);
}

// A node from the ring is returned without an occupancy check. When there is none, the fallback
// searches the whole surface, so the result may lie outside the ring.
D3DXVECTOR3 CUnit::GetRandomSurfacePositionEx(const D3DXVECTOR3& c, float inner, float outer) {
  if (m_pSurface && m_pSurface->IsInitialised())
    if (NetNode* pNode = m_pSurface->GetRandomNodeAround(c, inner, outer)) return pNode->GetPosition();
  return GetRandomSurfacePosition();
}

bool CUnit::IsValidSurfacePosition(float x, float y) {
  D3DXVECTOR3 p(x, y, 0.0f);
  return m_pSurface && m_pSurface->GetHeightAt(x, y, &p);
}

// ---- collisions ----

bool CUnit::DetectCollisions() {
  m_CollidingUnits.clear();
  bool found = false;
  if (m_pManager) {
    for (int i = 0; i < m_pManager->GetUnitCount(); ++i) {
      CUnit* pOther = m_pManager->GetUnitAt(i);
      if (!pOther || pOther == this) continue;
      const float d = PlanarDistance(m_Position, pOther->m_Position);
      if (d < 2.0f * (m_fRadius + pOther->m_fRadius)) {
        m_bNearAnotherUnit = true;
        m_NearUnits.insert(pOther);
      }
      if (d < GetEffectiveRadius() + pOther->GetEffectiveRadius()) {
        found = true;
        m_CollidingUnits.push_back(pOther);
      }
    }
  }
  if (found) {
    m_bCollisionDetected = true;
    return true;
  }
  // The first check without a collision ends a block and notes that it ended.
  if (m_bBlocked) {
    m_bBlocked = false;
    m_bBlockEnded = true;
  }
  m_bCollisionDetected = false;
  return false;
}

// Moves the other unit sideways out of the way and keeps its distance a along the facing. With
// radii of 0.5 and the other 0.6 straight ahead, R is 1.01 and h = √(1.0201 − 0.36) ≈ 0.81, which
// puts it exactly R away. A unit of equal priority is pushed too.
bool CUnit::PushLowerPriorityUnit(CUnit* pOther) {
  if (!m_bPushLowerPriority || !pOther || m_nPriority < pOther->m_nPriority) return false;
  D3DXVECTOR3 v = pOther->m_Position - m_Position;
  v.z = 0.0f;
  const float l = D3DXVec3Length(&v);
  const D3DXVECTOR3 vn = Normalised(v), d = Normalised(D3DXVECTOR3(m_Direction.x, m_Direction.y, 0.0f));
  const float phi = AngleBetween(d, vn);
  D3DXVECTOR3 n(d.y, -d.x, 0.0f);
  // Turns the sideways vector to the side on which the other unit already stands.
  if (AngleBetween(n, vn) > kPi * 0.5f) n = -n;
  const float a = std::cos(phi) * l;
  const float R = (pOther->m_fRadius + m_fRadius) * 1.01f;
  // The max keeps the root real when a is larger than R.
  const float h = std::sqrt(std::max(0.0f, R * R - a * a));
  return pOther->TryMoveTo(m_Position + d * a + n * h);
}

// Runs on the unit being pushed. An occupied point changes nothing; otherwise the unit waits for
// 0.5 and loses its goal, because its old path doesn't start from the new place.
bool CUnit::TryMoveTo(const D3DXVECTOR3& point) {
  D3DXVECTOR3 p = point;
  if (m_bHeightFromSurface && m_pSurface) m_pSurface->IsNearSurface(p.x, p.y, &p);
  if (IsOccupied(p)) return false;
  m_Position = p;
  m_fPauseUntil = Now() + 0.5f;
  m_nState = UnitStateMoving;
  m_Target = kUnsetPoint;
  m_fPathDistance = 0.0f;
  m_fResolveTime = 0.0f;
  ApplyTransform(p.z);
  return true;
}

int CUnit::GetSideOf(CUnit* pOther) {
  // The facing turned a quarter clockwise: for (0, 1) it is (1, 0), so a unit towards positive x
  // gives side 1 and one towards negative x side 2. The result is also stored, replacing the
  // earlier side.
  const D3DXVECTOR3 s(m_Direction.y, -m_Direction.x, 0.0f);
  const D3DXVECTOR3 v = pOther->m_Position - m_Position;
  m_nAvoidSide = AngleBetween(s, v) > 1.5707964f ? 2 : 1;
  return m_nAvoidSide;
}

void CUnit::StartResolve(float step) {
  if (m_CollidingUnits.empty()) return;
  CUnit* pOther = m_CollidingUnits.front();
  // If the other unit is already resolving or avoiding, its side is taken over, so that both
  // circle in the same sense.
  const int side = pOther->m_nState == UnitStateMoving ? GetSideOf(pOther) : pOther->m_nAvoidSide;
  bool ok;
  if (m_bPriorityWhileResolving && pOther->m_nPriority > m_nPriority) {
    // The unit with the lower priority gets its arc but stays at the start of it, with step 0, and
    // pauses to let the other go first.
    ok = BuildResolvePath(0.0f, pOther, side);
    m_fPauseUntil = Now() + 0.3f;
  } else {
    ok = BuildResolvePath(step, pOther, side);
  }
  m_nState = UnitStateResolve;
  if (m_bBlocked && ok) m_bBlockEnded = true;
  m_bBlocked = !ok;
}

// Replaces the path by an arc round the other unit and tries the first step on it. On failure the
// unit goes back to the start of the arc, but the arc and its time stay set.
bool CUnit::BuildResolvePath(float step, CUnit* pOther, int side) {
  m_fPathDistance = 0.0f;
  const D3DXVECTOR3 v = pOther->m_Position - m_Position;
  const float alpha = AngleBetween(m_Direction, v);
  // The nearer the other is to straight ahead, the longer the arc: π for an angle of 0, π/2 for
  // π/4, and never less than 0.5 before the random factor of 0.8 to 1.2.
  const float span =
      (static_cast<float>(rand()) / 32767.0f * 0.40000004f + 0.8f) * std::max(0.5f, kPi - 2.0f * alpha);
  m_Path.BuildCircle(m_Position, pOther->m_Position, static_cast<uint32_t>(side), span);
  // Only half the time the arc would take is allowed: a distance of 1, a span of π and a speed of
  // 1 give about 1.59.
  const float radius = D3DXVec3Length(&v) * 1.01f;
  // A unit that stands still would never finish its arc: time it as if it walked slowly.
  m_fResolveTime = radius * span / std::max(std::fabs(m_fSpeed), 0.1f) * 0.5f;
  // The overlap check takes the unit itself, so the unit is really moved for the test and put back
  // if it fails.
  const Saved saved = Save();
  m_fPathDistance = step;
  if (m_Path.GetPositionAtLength(m_fPathDistance, &m_Position)) {
    m_Direction = m_Path.GetDirection();
    if (!m_pManager || !m_pManager->IsUnitOverlapping(this)) return true;
  }
  Restore(saved);
  return false;
}

// The other must face within 0.349 rad (20°) of the opposite direction, stand within 0.175 rad
// (10°) of straight ahead and be no further than ten of this unit's radii. With different radii
// one unit can therefore see the other as oncoming before it is seen itself.
bool CUnit::IsOncoming(CUnit* pOther) const {
  if (std::fabs(AngleBetween(m_Direction, pOther->m_Direction) - kPi) > 0.34906587f) return false;
  if (AngleBetween(m_Direction, Normalised(pOther->m_Position - m_Position)) > 0.17453294f) return false;
  return Length(pOther->m_Position - m_Position) <= 10.0f * m_fRadius;
}

// Both units must have avoidance switched on; the nearest oncoming one wins.
CUnit* CUnit::FindOncomingUnit() {
  if (!m_bAvoidCollisions || !m_pManager) return nullptr;
  CUnit* pBest = nullptr;
  float best = FLT_MAX;
  for (int i = 0; i < m_pManager->GetUnitCount(); ++i) {
    CUnit* pOther = m_pManager->GetUnitAt(i);
    if (!pOther || pOther == this || !pOther->m_bAvoidCollisions || !IsOncoming(pOther)) continue;
    const float d = Length(pOther->m_Position - m_Position);
    if (d < best) {
      best = d;
      pBest = pOther;
    }
  }
  return pBest;
}

// The factor falls by 0.25 per unit of time near others or while resolving, and rises at the same
// rate otherwise. From 1 it takes 3.6 to reach 0.1; if it then stays below that for another 1.0,
// the unit is slowed for at least 3.0.
void CUnit::UpdateCollisionFactor() {
  if (UnitManager::s_bSimpleCollisions) {
    m_fCollisionFactor = 1.0f;
    return;
  }
  const float now = Now(), dq = FrameTime() * 0.25f;
  m_fCollisionFactor += m_bNearAnotherUnit || m_nState == UnitStateResolve ? -dq : dq;
  if (m_fCollisionFactor < 0.1f) {
    // Set only once, as a new deadline in each call would never pass.
    if (m_fLowFactorTime <= kEpsilon) m_fLowFactorTime = now + 1.0f;
  } else {
    m_fLowFactorTime = 0.0f;
  }
  m_fCollisionFactor = std::max(0.0f, std::min(1.0f, m_fCollisionFactor));
  if (m_fSlowedUntil == 0.0f && m_fLowFactorTime > kEpsilon && now > m_fLowFactorTime) {
    m_fLowFactorTime = 0.0f;
    bool nearOverridden = false;
    // If a neighbour's speed is already overridden, this unit isn't slowed as well.
    for (CUnit* pNear : m_NearUnits) nearOverridden = nearOverridden || pNear->m_bSpeedOverridden;
    if (!nearOverridden) {
      SlowDown(static_cast<float>(rand()) / 32767.0f * 0.25f + 0.5f);
      m_fSlowedUntil = now + 3.0f;
    }
  }
  // The speed comes back only when the time is over and no neighbour is left.
  if (m_fSlowedUntil != 0.0f && now > m_fSlowedUntil && !m_bNearAnotherUnit) {
    m_fSlowedUntil = 0.0f;
    m_fCollisionFactor = 1.0f;
    RestoreSpeed();
  }
}

// ---- speed and detour overrides ----

void CUnit::SlowDown(float factor) {
  // A second slowdown is refused, since it would save the reduced speed as the one to return to.
  if (m_bSpeedOverridden || m_bSideStepPathActive) return;
  m_fSavedSpeed = m_fSpeed;
  m_fSpeed *= factor;
  m_bSpeedOverridden = true;
}

void CUnit::Halt() {
  if (m_bSideStepPathActive) return;
  // Halting a slowed unit keeps the speed saved first: 4 slowed by 0.5 is 2, then 0, and
  // RestoreSpeed returns to 4.
  if (!m_bSpeedOverridden) m_fSavedSpeed = m_fSpeed;
  m_bSpeedOverridden = true;
  m_fSpeed = 0.0f;
}

// Ends both overrides together, the changed speed and the detour.
void CUnit::RestoreSpeed() {
  if (m_bSpeedOverridden) m_fSpeed = m_fSavedSpeed;
  if (m_bSideStepPathActive) {
    // Without a goal the detour's path goes and the unit stands; a way back that cannot be built
    // leaves no goal, so that the next call builds again.
    if (!HasTarget()) {
      m_Path.Reset();
    } else if (!m_Path.BuildPath(m_Position, m_Target)) {
      m_Target = kUnsetPoint;
    }
    m_nState = UnitStateMoving;
    m_fPathDistance = 0.0f;
  }
  m_bSpeedOverridden = false;
  m_bSideStepPathActive = false;
}

void CUnit::SideStep(const D3DXVECTOR3& offset) {
  const D3DXVECTOR3 start = m_Position + offset;
  // With an offset of (1, 0, 0) and a facing of (0, 1, 0) the points lie at (1, 0), (1, 1) and (1,
  // 2) from the unit: one step aside, then ahead alongside the old line.
  StartSideStepPath({start, start + m_Direction, start + 2.0f * m_Direction});
}

// A detour under way isn't replaced. The resolve state makes the movers walk it through
// StepResolve, which returns to the goal when the path ends or after 10.0 at the latest, unless a
// collision starts an arc of its own.
void CUnit::StartSideStepPath(const std::vector<D3DXVECTOR3>& points) {
  if (m_bSideStepPathActive) return;
  m_Path.BuildCustomPath(points);
  m_bSideStepPathActive = true;
  m_nState = UnitStateResolve;
  m_fPathDistance = 0.0f;
  m_fResolveTime = 10.0f;
}

CUnit* CUnit::GetResolveUnit() const {
  // DetectCollisions refills the list at each check, so this can be null while the unit is still
  // resolving.
  return m_nState == UnitStateResolve && !m_CollidingUnits.empty() ? m_CollidingUnits.front() : nullptr;
}
