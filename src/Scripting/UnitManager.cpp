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
  if (!L) return;
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "resume");
  lua_remove(L, -2);
  m_nResumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

UnitManager::~UnitManager() {
  // Each unit takes itself out of the list as it goes.
  while (!m_Units.empty()) delete m_Units.back();
  DeleteCustomPaths();
  if (m_pState && m_nResumeRef != -1) luaL_unref(m_pState, LUA_REGISTRYINDEX, m_nResumeRef);
  LogPrintf(GetMainLog(), "Unit manager deleted. \n");
}

CUnit* UnitManager::CreateUnit(const std::string& dummyName, const std::string& meshName,
                               const std::string& unitName) {
  Object* pDummy = nullptr;
  if (m_pScene) {
    auto it = m_pScene->GetObjects().find(dummyName);
    if (it != m_pScene->GetObjects().end()) pDummy = it->second;
  }
  if (!pDummy) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
    return nullptr;
  }
  GeomObject* pMesh = m_pScene->GetGeomObject(meshName);
  if (!pMesh) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
    return nullptr;
  }
  if (FindUnit(unitName)) {
    LogPrintf(GetMainLog(), "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
    return nullptr;
  }
  CUnit* pUnit = new CUnit();
  pUnit->SetRootObject(pDummy);
  pUnit->SetGeomObject(pMesh);
  pUnit->SetName(unitName);
  pUnit->SetScene(m_pScene);
  if (m_pSurface) pUnit->SetSurface(m_pSurface);
  pUnit->SetPriority(m_nNextPriority++);
  pUnit->SetUnitManager(this);
  m_Units.push_back(pUnit);
  std::stable_sort(m_Units.begin(), m_Units.end(),
                   [](const CUnit* a, const CUnit* b) { return a->GetPriority() < b->GetPriority(); });
  return pUnit;
}

CUnit* UnitManager::FindUnit(const std::string& name) const {
  for (CUnit* pUnit : m_Units)
    if (pUnit->GetName() == name) return pUnit;
  return nullptr;
}

CUnit* UnitManager::GetUnitAt(int index) const {
  return index >= 0 && index < GetUnitCount() ? m_Units[static_cast<size_t>(index)] : nullptr;
}

void UnitManager::RemoveUnit(CUnit* pUnit) {
  m_Units.erase(std::remove(m_Units.begin(), m_Units.end(), pUnit), m_Units.end());
  // No unit may keep pointing at one that leaves.
  for (CUnit* pOther : m_Units) pOther->ForgetUnit(pUnit);
}

void UnitManager::DeleteUnitByName(const std::string& name) {
  CUnit* pUnit = FindUnit(name);
  if (!pUnit) {
    LogPrintf(GetMainLog(), "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
    return;
  }
  delete pUnit;
}

bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, CUnit* pUnit) const {
  for (CUnit* pOther : m_Units) {
    if (pOther == pUnit) continue;
    if (GroundDistance(position, pOther->GetPosition()) < pUnit->GetRadius() + pOther->GetRadius()) return true;
  }
  return false;
}

bool UnitManager::IsUnitOverlapping(CUnit* pUnit) const { return IsPositionOccupied(pUnit->GetPosition(), pUnit); }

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
  for (size_t i = 0; i < m_Units.size(); ++i) m_Units[i]->Update(L);
  if (L && lua_gettop(L) != height) {
    LogPrintf(GetMainLog(), "ERROR: Function UnitManager:Update stack size error. \n");
    LogPrintf(GetMainLog(), "       Stack size before %d after %d\n", height, lua_gettop(L));
  }
  DrawCustomPaths(true);
}

void UnitManager::AddCustomPath(const std::string& name, CPath* pPath) {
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
