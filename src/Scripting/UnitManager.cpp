/*
 * Keeps the manager's units sorted by priority and walks them in each Update. Creation checks the
 * names against the scene, sets the unit up and inserts it; deletion relies on the unit taking
 * itself out of the list. While the walk runs, m_bUpdating turns insertions and deletions into
 * entries of m_Changes, which Update applies in call order afterwards. Lookup by name consults
 * both lists, so a script sees its own changes at once.
 */
#include "UnitManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "GeomObject.h"
#include "DebugInfo.h"
#include "Log.h"
#include "Path.h"
#include "RegularNet.h"
#include "Scene.h"
#include "Unit.h"
#include "WalkableSurface.h"

#include <lua.hpp>

bool UnitManager::s_bSimpleCollisions = false;

namespace {

float GroundDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

UnitManager::UnitManager(lua_State* L) : m_pState(L), m_Clock(1.0f, 0.0f, GetGlobalTimer()) {
  if (L) HoldResume(L);
}

// Whichever branch runs, two values are on the stack before lua_remove, which leaves just the
// candidate function. luaL_ref pops it on success. If it is no function, m_nResumeRef stays -1 and
// CUnit::UpdateCoroutines returns without resuming anything.
void UnitManager::HoldResume(lua_State* L) {
  // Raw reads: a script's metatables cannot raise here.
  lua_pushliteral(L, "coroutine");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "resume");
    lua_rawget(L, -2);
  } else {
    lua_pushnil(L);
  }
  lua_remove(L, -2);
  if (lua_isfunction(L, -1))
    m_nResumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
  else
    lua_pop(L, 1);
}

UnitManager::~UnitManager() {
  // Each unit takes itself out of the list (or the pending changes) as it goes.
  for (const Change& change : m_Changes)
    if (change.add) m_Units.push_back(change.unit);
  // Units pending deletion are still in m_Units, and the pending additions have just joined them,
  // so the loop below reaches each unit once.
  m_Changes.clear();
  while (!m_Units.empty()) delete m_Units.back();
  DeleteCustomPaths();
  // m_pState is null once the Lua state has closed under a host's manager (see ForgetLuaInstance),
  // and the registry must not be touched then.
  if (m_pState && m_nResumeRef != -1) luaL_unref(m_pState, LUA_REGISTRYINDEX, m_nResumeRef);
  DetachLua();
  LogPrintf(GetMainLog(), "Unit manager deleted. \n");
}

bool UnitManager::FindUnitParts(const std::string& dummyName, const std::string& meshName,
                                const std::string& unitName, Object** ppDummy, GeomObject** ppMesh) const {
  // Every pending change counts towards the limit, deletions included. With 2040 listed units and
  // 8 queued changes the sum is 2048, so the next unit is refused until the queue is applied.
  if (m_Units.size() + m_Changes.size() >= static_cast<size_t>(kMaxUnits)) {
    LogPrintf(GetMainLog(), "Error while adding unit. There are %d units already, \"%s\" is not added.\n", kMaxUnits,
              unitName.c_str());
    return false;
  }
  Object* pDummy = nullptr;
  if (m_pScene) {
    auto it = m_pScene->GetObjects().find(dummyName);
    if (it != m_pScene->GetObjects().end()) pDummy = it->second;
  }
  if (!pDummy) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
    return false;
  }
  GeomObject* pMesh = m_pScene->GetGeomObject(meshName);
  if (!pMesh) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
    return false;
  }
  // FindUnit skips units that wait for deletion, so a script can delete a unit and reuse its name
  // within the same frame.
  if (FindUnit(unitName)) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
    return false;
  }
  *ppDummy = pDummy;
  *ppMesh = pMesh;
  return true;
}

void UnitManager::SetUpUnit(CUnit* pUnit, Object* pDummy, GeomObject* pMesh, const std::string& unitName) {
  pUnit->SetRootObject(pDummy);
  pUnit->SetGeomObject(pMesh);
  pUnit->SetName(unitName);
  pUnit->SetScene(m_pScene);
  if (m_pSurface) pUnit->SetSurface(m_pSurface);
  // Priorities count up from 1, so a new unit sorts behind the earlier ones unless a priority is
  // changed later.
  pUnit->SetPriority(m_nNextPriority++);
  pUnit->SetUnitManager(this);
}

void UnitManager::InsertUnit(CUnit* pUnit) {
  // Growing or sorting m_Units during the walk could update a unit twice or skip one, so the unit
  // waits in m_Changes.
  if (m_bUpdating) {
    m_Changes.push_back({pUnit, true});
    return;
  }
  m_Units.push_back(pUnit);
  std::stable_sort(m_Units.begin(), m_Units.end(),
                   [](const CUnit* a, const CUnit* b) { return a->GetPriority() < b->GetPriority(); });
}

CUnit* UnitManager::CreateUnit(const std::string& dummyName, const std::string& meshName,
                               const std::string& unitName) {
  Object* pDummy = nullptr;
  GeomObject* pMesh = nullptr;
  if (!FindUnitParts(dummyName, meshName, unitName, &pDummy, &pMesh)) return nullptr;
  CUnit* pUnit = new CUnit();
  SetUpUnit(pUnit, pDummy, pMesh, unitName);
  InsertUnit(pUnit);
  return pUnit;
}

bool UnitManager::IsPending(const CUnit* pUnit, bool bAdd) const {
  for (const Change& change : m_Changes)
    if (change.unit == pUnit && change.add == bAdd) return true;
  return false;
}

CUnit* UnitManager::FindUnit(const std::string& name) const {
  // Units that wait for deletion are gone already; those that wait to be listed are there.
  for (CUnit* pUnit : m_Units)
    if (pUnit->GetName() == name && !IsPending(pUnit, false)) return pUnit;
  for (const Change& change : m_Changes)
    if (change.add && change.unit->GetName() == name && !IsPending(change.unit, false)) return change.unit;
  return nullptr;
}

CUnit* UnitManager::GetUnitAt(int index) const {
  return index >= 0 && index < GetUnitCount() ? m_Units[static_cast<size_t>(index)] : nullptr;
}

void UnitManager::RemoveUnit(CUnit* pUnit) {
  m_Units.erase(std::remove(m_Units.begin(), m_Units.end(), pUnit), m_Units.end());
  // Dropping the unit's queued changes keeps Update from inserting or deleting it again after it
  // is gone.
  m_Changes.erase(std::remove_if(m_Changes.begin(), m_Changes.end(),
                                 [pUnit](const Change& change) { return change.unit == pUnit; }),
                  m_Changes.end());
  // No unit or pair record may keep pointing at one that leaves.
  for (CUnit* pOther : m_Units) pOther->ForgetUnit(pUnit);
  for (const Change& change : m_Changes)
    if (change.add) change.unit->ForgetUnit(pUnit);
  DropPairCollisionsOf(pUnit);
}

void UnitManager::DeleteUnitByName(const std::string& name) {
  CUnit* pUnit = FindUnit(name);
  if (!pUnit) {
    LogPrintf(GetMainLog(), "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
    return;
  }
  DeleteUnit(pUnit);
}

// A coroutine may delete the very unit that is running it, so during the walk the deletion is only
// queued.
void UnitManager::DeleteUnit(CUnit* pUnit) {
  if (m_bUpdating) {
    m_Changes.push_back({pUnit, false});
    return;
  }
  delete pUnit;
}

// Compares circles on the ground and ignores height. Touching is not overlapping: radii 1 and 2 at
// (0, 0, 0) and (3, 0, 9) give a distance of 3, and 3 < 3 is false. pUnit supplies the radius and
// must not be null. Units still waiting to be listed are not considered.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, CUnit* pUnit) const {
  for (CUnit* pOther : m_Units) {
    if (pOther == pUnit) continue;
    if (GroundDistance(position, pOther->GetPosition()) < pUnit->GetRadius() + pOther->GetRadius()) return true;
  }
  return false;
}

bool UnitManager::IsUnitOverlapping(CUnit* pUnit) const { return IsPositionOccupied(pUnit->GetPosition(), pUnit); }

// Unlike the overlap test this measures in three dimensions. On a tie the unit earlier in the list
// wins, and the result is null when no other unit is listed.
CUnit* UnitManager::GetNearestUnit(CUnit* pUnit) const {
  CUnit* pNearest = nullptr;
  float best = FLT_MAX;
  for (CUnit* pOther : m_Units) {
    if (pOther == pUnit) continue;
    const D3DXVECTOR3 d = pOther->GetPosition() - pUnit->GetPosition();
    const float distance = D3DXVec3Length(&d);
    if (distance < best) {
      best = distance;
      pNearest = pOther;
    }
  }
  return pNearest;
}

void UnitManager::SetUsageFrustumCulling(bool bOn) {
  for (CUnit* pUnit : m_Units) pUnit->SetUsageFrustumCulling(bOn);
}

void UnitManager::SetBoundingBoxScale(float scale) {
  for (CUnit* pUnit : m_Units) pUnit->SetBoundingBoxScale(scale);
}

void UnitManager::SetOutputDebugInfo(bool bOn) {
  m_bOutputDebugInfo = bOn;
  for (CUnit* pUnit : m_Units) pUnit->SetOutputDebugInfo(bOn);
}

void UnitManager::Update(lua_State* L) {
  const int height = L ? lua_gettop(L) : 0;
  if (s_bSimpleCollisions) {
    DetectPairCollisions();
    ResolvePairCollisions();
  }
  m_bUpdating = true;
  // The units' additions and deletions are deferred, so a unit created during this walk gets its
  // first update in the next frame.
  for (size_t i = 0; i < m_Units.size(); ++i) m_Units[i]->Update(L);
  m_bUpdating = false;
  // Deleting a unit takes its other changes out of the list.
  while (!m_Changes.empty()) {
    // The entry is copied and erased before it is applied, because deleting the unit edits
    // m_Changes itself. m_bUpdating is already false here; otherwise InsertUnit would queue the
    // unit again and the loop would not end.
    const Change change = m_Changes.front();
    m_Changes.erase(m_Changes.begin());
    if (change.add)
      InsertUnit(change.unit);
    else
      delete change.unit;
  }
  if (L && lua_gettop(L) != height) {
    LogPrintf(GetMainLog(), "ERROR: Function UnitManager:Update stack size error. \n");
    LogPrintf(GetMainLog(), "       Stack size before %d after %d\n", height, lua_gettop(L));
  }
  DrawCustomPaths(true);
}

void UnitManager::AddCustomPath(const std::string& name, CPath* pPath) {
  // A new name starts as a null slot, whose deletion does nothing. The comparison protects a path
  // that is stored again under its own name from being deleted.
  CPath*& slot = m_CustomPaths[name];
  if (slot != pPath) delete slot;
  slot = pPath;
}

CPath* UnitManager::FindCustomPath(const std::string& name) const {
  auto it = m_CustomPaths.find(name);
  return it == m_CustomPaths.end() ? nullptr : it->second;
}

D3DXVECTOR3 UnitManager::GetRandomPositionInCollection(const std::string& name) const {
  if (!m_pSurface) return D3DXVECTOR3(0, 0, 0);
  const NodeSet* pSet = m_pSurface->GetNet().GetCollection().FindSet(name);
  const NetNode* pNode = pSet ? pSet->GetRandomNode() : nullptr;
  return pNode ? pNode->GetPosition() : D3DXVECTOR3(0, 0, 0);
}
