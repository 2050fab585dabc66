// The unit manager's pairwise collision handling: every pair of units whose paths meet within the
// next 1.5 s is recorded and settled by slowing one down, stepping one aside, or waiting.
#include <algorithm>
#include <cmath>
#include <limits>

#include "DebugInfo.h"
#include "Path.h"
#include "RegularNet.h"
#include "Unit.h"
#include "UnitManager.h"
#include "WalkableSurface.h"

namespace {

// One sample per thirtieth of a second, so the look-ahead takes about 45 samples per pair.
constexpr float kSampleStep = 0.033333335f;
constexpr float kLookAhead = 1.5f;

// Seconds to reach the point at the speed; a unit that does not move never arrives.
float ArrivalTime(const CUnit* pUnit, const D3DXVECTOR3& point) {
  const D3DXVECTOR3 d = point - pUnit->GetPosition();
  const float speed = pUnit->GetSpeed();
  const float t = speed > 0.0f ? D3DXVec3Length(&d) / speed : std::numeric_limits<float>::infinity();
  // A NaN from undefined positions counts as never arriving, which keeps the comparisons and the
  // duration below meaningful.
  return std::isnan(t) ? std::numeric_limits<float>::infinity() : t;
}

void RestoreBoth(const SimpleCollision& record) {
  record.unitA->RestoreSpeed();
  record.unitB->RestoreSpeed();
}

}  // namespace

D3DXVECTOR3 UnitManager::GetGroundDirection(const D3DXVECTOR3& direction) {
  D3DXVECTOR3 g(direction.x, direction.y, 0.0f);
  D3DXVec3Normalize(&g, &g);
  return g;
}

// Walks both units along their own paths at constant speed and compares positions taken at the
// same moment. The first sample is the present position, so units that already overlap are
// reported at once. With useBaseSpeed the prediction ignores the current speeds, and pOut may be
// null.
bool UnitManager::PredictCollision(CUnit* a, CUnit* b, D3DXVECTOR3* pOut, bool useBaseSpeed) {
  const float r = a->GetRadius() + b->GetRadius();
  const D3DXVECTOR3 apart = a->GetPosition() - b->GetPosition();
  // A cheap cut before the sampling: with radii of 0.5 each, pairs more than 20 units apart are
  // not examined.
  if (D3DXVec3Length(&apart) > 20.0f * r) return false;
  const float va = useBaseSpeed ? a->GetBaseSpeed() : a->GetSpeed();
  const float vb = useBaseSpeed ? b->GetBaseSpeed() : b->GetSpeed();
  float da = a->GetPathDistance(), db = b->GetPathDistance();
  float t = 0.0f;
  for (;;) {
    D3DXVECTOR3 pa, pb;
    // The query may wrap the length it is given on a looped path, so it gets copies, while da and
    // db keep growing.
    float la = da, lb = db;
    // When either path has no position at that length, the prediction ends without a collision.
    if (!a->GetPath().GetPositionAtLength(la, &pa) || !b->GetPath().GetPositionAtLength(lb, &pb)) return false;
    const D3DXVECTOR3 d = pa - pb;
    if (D3DXVec3LengthSq(&d) < r * r) {
      // The reported point lies midway between the two centres.
      if (pOut) *pOut = (pa + pb) * 0.5f;
      return true;
    }
    da += va * kSampleStep;
    db += vb * kSampleStep;
    t += kSampleStep;
    if (!(t < kLookAhead)) return false;
  }
}

bool UnitManager::HasPairCollision(const CUnit* a, const CUnit* b) const {
  for (const std::shared_ptr<SimpleCollision>& record : m_Collisions)
    if (record->Involves(a) && record->Involves(b)) return true;
  return false;
}

void UnitManager::DetectPairCollisions() {
  if (m_Units.size() < 2) return;
  // Writing i + 1 < size avoids an unsigned subtraction. Units 0, 1 and 2 are paired as (0,1),
  // (0,2) and (1,2), so no pair is visited twice.
  for (size_t i = 0; i + 1 < m_Units.size(); ++i) {
    for (size_t j = i + 1; j < m_Units.size(); ++j) {
      D3DXVECTOR3 point;
      // The search for an existing record comes first: it keeps a pair from being recorded twice
      // and spares the path sampling.
      if (!HasPairCollision(m_Units[i], m_Units[j]) && PredictCollision(m_Units[i], m_Units[j], &point, false))
        m_Collisions.push_back(std::make_shared<SimpleCollision>(m_Units[i], m_Units[j], point));
    }
  }
}

// State 0 is a fresh record, 1 an avoidance running on a timer, and 2 a wait for units busy with
// something else. Returning true tells ResolvePairCollisions to erase the record, and the paths
// that do so restore both speeds first.
bool UnitManager::ResolvePairCollision(SimpleCollision& record) {
  CUnit* a = record.unitA;
  CUnit* b = record.unitB;
  const bool aResolving = a->GetState() == UnitStateResolve, bResolving = b->GetState() == UnitStateResolve;
  if (record.state == 0) {
    // A unit already in the resolve state is left alone. The other one is halted, and the record
    // waits in state 2 until neither is resolving.
    if (aResolving || bResolving) {
      record.state = 2;
      if (!aResolving) a->Halt();
      if (!bResolving) b->Halt();
      return false;
    }
    const D3DXVECTOR3 gA = GetGroundDirection(a->GetDirection()), gB = GetGroundDirection(b->GetDirection());
    // Rounding can push the dot product of unit vectors just beyond 1, where acos would give NaN,
    // so it is clamped.
    const float angle = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&gA, &gB))));
    const float tA = ArrivalTime(a, record.point), tB = ArrivalTime(b, record.point);
    // Headings between 20 and 150 degrees apart count as crossing. The unit that would reach the
    // point later is slowed, and a on a tie.
    if (angle >= 0.34906587f && angle <= 2.6179938f) {
      (tB > tA ? b : a)->SlowDown(0.5f);
    } else {
      const RegularNet* pNet = m_pSurface ? &m_pSurface->GetNet() : nullptr;
      auto complete = [pNet](const D3DXVECTOR3& p) { return pNet && pNet->IsCellComplete(p); };
      // Turns the heading a quarter to its right in the ground plane: (0, 1) becomes (1, 0).
      auto side = [](const CUnit* pUnit) { return GetGroundDirection(D3DXVECTOR3(pUnit->GetDirection().y, -pUnit->GetDirection().x, 0.0f)); };
      // For nearly parallel or opposed headings the faster unit steps aside, and a when the speeds
      // are equal. If the cells on both sides of a are incomplete, the task passes to b.
      CUnit* pStepping = b->GetSpeed() > a->GetSpeed() ? b : a;
      if (pStepping == a) {
        const D3DXVECTOR3 s = side(a);
        if (complete(a->GetPosition() + s)) {
          a->SideStep(s);
        } else if (complete(a->GetPosition() - s)) {
          a->SideStep(-s);
        } else {
          pStepping = b;
        }
      }
      // This is a separate test and not an else, because the block above may just have handed the
      // step to b.
      if (pStepping == b) {
        const D3DXVECTOR3 s = side(b);
        b->SideStep(complete(b->GetPosition() + s) ? s : -s);
      }
    }
    record.state = 1;
    record.startTime = static_cast<float>(m_Clock.GetTime());
    // A standing unit never arrives: the avoidance lasts at most the look-ahead.
    const float longer = std::max(tA, tB);
    record.duration = std::isfinite(longer) ? longer : kLookAhead;
    return false;
  }
  if (record.state == 2) {
    // Waiting goes on while either unit is still resolving.
    if (aResolving || bResolving) return false;
    if (WillCollide(a, b)) {
      // The danger remains, so the record starts again as fresh and the next pass chooses an
      // avoidance from the new positions.
      record.state = 0;
      return false;
    }
    RestoreBoth(record);
    return true;
  }
  const float elapsed = static_cast<float>(m_Clock.GetTime()) - record.startTime;
  // With a duration of 2.4 s, an elapsed time of 0.8 changes nothing, 1.2 ends the avoidance if
  // WillCollide is false, and 2.5 ends it regardless. A duration below 1 s ends here before the
  // early check applies.
  if (elapsed > record.duration) {
    RestoreBoth(record);
    return true;
  }
  if (elapsed <= 1.0f || WillCollide(a, b)) return false;
  RestoreBoth(record);
  return true;
}

void UnitManager::ResolvePairCollisions() {
  for (size_t i = 0; i < m_Collisions.size();) {
    // The list holds the record while it is settled.
    const std::shared_ptr<SimpleCollision> record = m_Collisions[i];
    // After an erase the next record slides into position i, so the index advances only when the
    // record stays.
    if (ResolvePairCollision(*record)) {
      m_Collisions.erase(m_Collisions.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void UnitManager::DropPairCollisionsOf(CUnit* pUnit) {
  for (size_t i = 0; i < m_Collisions.size();) {
    // The reference is valid only until the erase below, so the other unit's speed is restored
    // first. pUnit itself is not touched.
    SimpleCollision& record = *m_Collisions[i];
    if (!record.Involves(pUnit)) {
      ++i;
      continue;
    }
    (record.unitA == pUnit ? record.unitB : record.unitA)->RestoreSpeed();
    m_Collisions.erase(m_Collisions.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void UnitManager::DrawPairCollisions() {
  CDebugInfo* pDebug = GetDebugInfo();
  const D3DXVECTOR3 h(0.0f, 0.0f, 0.5f);
  const float red[4] = {1, 0, 0, 1}, yellow[4] = {1, 1, 0, 1}, white[4] = {1, 1, 1, 1};
  for (const std::shared_ptr<SimpleCollision>& record : m_Collisions) {
    // Red marks a running avoidance, yellow a fresh or waiting record.
    pDebug->AddCone(record->point, record->state == 1 ? red : yellow);
    pDebug->AddLine(record->point + h, record->unitA->GetPosition() + h, white);
    pDebug->AddLine(record->point + h, record->unitB->GetPosition() + h, white);
  }
}
