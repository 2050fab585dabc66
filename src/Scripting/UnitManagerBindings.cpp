// The unit manager's scripted side: units made through the class "Unit", cloning of units and
// object trees, and the script methods of the class "UnitManager".
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "Object.h"
#include "RegularNet.h"
#include "Scene.h"
#include "SceneBindings.h"
#include "WalkableSurface.h"
#include "UnitBindings.h"

namespace {

CLog* ManagerLog() { return GetMainLog(); }

// Being local to the function, the map is built on the first call, whatever the order in which
// other static objects are initialised.
std::map<std::string, int>& UnitNameCounter() {
  static std::map<std::string, int> counter;
  return counter;
}

// The stack-balance check of a manager method.
class ManagerStackCheck {
 public:
  // The height is read here, so the check has to be constructed before the method pops its first
  // argument.
  ManagerStackCheck(lua_State* L, const char* name) : m_L(L), m_nEntry(lua_gettop(L)), m_Name(name) {}
  void operator()(int taken, int pushed) const {
    // A method entered at height 4 that takes three arguments and pushes one result should end at
    // 4 - 3 + 1 = 2. A mismatch is logged and the stack is left as it is.
    const int expected = m_nEntry - taken + pushed;
    if (lua_gettop(m_L) != expected) LogLuaStackSizeError(m_Name, expected, lua_gettop(m_L));
  }

 private:
  lua_State* m_L;
  int m_nEntry;
  const char* m_Name;
};

template <class Set>
int TakeManagerBoolean(lua_State* L, const char* text, const char* check, Set set) {
  // A null check means that the caller wants no balance test. The empty name merely gives the
  // object a valid pointer, since the test below is skipped.
  const ManagerStackCheck stack(L, check ? check : "");
  bool value = false;
  if (!PopLuaBoolean(L, &value)) {
    // The text goes through "%s" so that a percent sign in it would not be read as a format. The
    // setter is not called on this path.
    LogPrintf(ManagerLog(), "%s", text);
    return 0;
  }
  if (check) stack(1, 0);
  set(value);
  return 0;
}

Object* FindSceneObject(Scene* pScene, const std::string& name) {
  if (!pScene) return nullptr;
  auto it = pScene->GetObjects().find(name);
  return it == pScene->GetObjects().end() ? nullptr : it->second;
}

}  // namespace

void UnitManager::ResetUnitNameCounter() { UnitNameCounter().clear(); }

// ---- creation and cloning ----

CUnit* UnitManager::CreateUnit(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                               const std::string& aiFunctionName, lua_State* L) {
  Object* pDummy = nullptr;
  GeomObject* pMesh = nullptr;
  // The names are checked before Lua is touched, so a refused unit leaves neither a userdata nor a
  // global behind.
  if (!FindUnitParts(dummyName, meshName, unitName, &pDummy, &pMesh)) return nullptr;
  const int top = lua_gettop(L);
  lua_pushliteral(L, "Unit");
  // Calls whatever the global "Unit" holds at this moment, which a script may have replaced. That
  // is why the call is protected and its result is checked below.
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!CallLuaProtected(L, 0, 1)) {
    lua_settop(L, top);
    return nullptr;
  }
  // Only a fresh unit of the class will do: never one that a manager holds already.
  LuaBindingDetail::Instance* pInstance = TestLuaInstance(L, -1, CUnit::kLuaClassName);
  CUnit* pUnit = pInstance ? static_cast<CUnit*>(pInstance->object) : nullptr;
  // A manager or a root object marks a unit that is already in use. Setting it up again would put
  // one unit under two names or into two lists.
  if (!pUnit || pUnit->GetUnitManager() || pUnit->GetRootObject()) {
    LogPrintf(ManagerLog(), "Error while adding unit. The class \"Unit\" gave no new unit for \"%s\".\n",
              unitName.c_str());
    lua_settop(L, top);
    return nullptr;
  }
  // Pushing the userdata a second time lets lua_rawset consume the copy for the global, while
  // luaL_ref takes the original. The registry reference keeps the userdata alive even when a
  // script overwrites the global, and PushLuaValue reads the unit through it.
  lua_pushstring(L, unitName.c_str());
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
  pUnit->SetLuaReference(luaL_ref(L, LUA_REGISTRYINDEX));
  lua_settop(L, top);
  // The set-up has to come before the coroutine, whose global is named after the unit: a unit
  // "guard" gets "guard_coroutine". The reference taken above is needed as well, because the
  // function is looked up through the unit's userdata first and among the globals second.
  SetUpUnit(pUnit, pDummy, pMesh, unitName);
  pUnit->CreateCoroutine(L, aiFunctionName);
  // When a unit's coroutine makes this call during Update, the new unit is queued, but it is
  // returned and can be found by name right away.
  InsertUnit(pUnit);
  return pUnit;
}

namespace {

// The checks of CloneUnit; the source unit, or null after the logged error.
CUnit* FindCloneSource(const UnitManager& manager, const std::string& unitName, const std::string& postfix,
                       const std::string* pAiFunctionName) {
  CUnit* pSource = manager.FindUnit(unitName);
  if (!pSource) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::Clone no unit with name %s.\n", unitName.c_str());
    return nullptr;
  }
  if (postfix.empty()) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
    return nullptr;
  }
  // The pointer is null for the form without scripting, which has no function name to check.
  if (pAiFunctionName && pAiFunctionName->empty()) {
    LogPrintf(ManagerLog(),
              "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
    return nullptr;
  }
  // Checking the new name here stops the clone before any object is copied; CreateUnit would
  // notice the clash only after the copies had entered the scene.
  if (manager.FindUnit(unitName + postfix)) {
    LogPrintf(ManagerLog(),
              "Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
              (unitName + postfix).c_str());
    return nullptr;
  }
  return pSource;
}

}  // namespace

CUnit* UnitManager::CloneUnit(const std::string& unitName, const std::string& postfix,
                              const std::string& aiFunctionName, lua_State* L) {
  CUnit* pSource = FindCloneSource(*this, unitName, postfix, &aiFunctionName);
  if (!pSource) return nullptr;
  // The copies must be in the scene first, because CreateUnit finds its parts by name. Cloning
  // unit "guard" on dummy "body" and mesh "skin" with the postfix "_b" looks up "body_b" and
  // "skin_b" and creates "guard_b".
  CloneUnitHierarchy(unitName, postfix);
  CUnit* pUnit = CreateUnit(pSource->GetRootObject()->GetName() + postfix, pSource->GetGeomObject()->GetName() + postfix,
                            unitName + postfix, aiFunctionName, L);
  // CreateUnit returns null after logging, for example when the mesh copy is not found, and there
  // is nothing to copy settings to.
  if (pUnit) pUnit->CopySettings(*pSource);
  return pUnit;
}

CUnit* UnitManager::CloneUnit(const std::string& unitName, const std::string& postfix) {
  CUnit* pSource = FindCloneSource(*this, unitName, postfix, nullptr);
  if (!pSource) return nullptr;
  CloneUnitHierarchy(unitName, postfix);
  CUnit* pUnit = CreateUnit(pSource->GetRootObject()->GetName() + postfix, pSource->GetGeomObject()->GetName() + postfix,
                            unitName + postfix);
  if (pUnit) pUnit->CopySettings(*pSource);
  return pUnit;
}

// Repeats the checks of FindCloneSource because it can also be called on its own. The first
// failing check logs its line and nothing is copied.
void UnitManager::CloneUnitHierarchy(const std::string& unitName, const std::string& postfix) {
  CUnit* pUnit = FindUnit(unitName);
  if (!pUnit) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::CloneUnitHierarchy no unit with name %s.\n",
              unitName.c_str());
  } else if (postfix.empty()) {
    LogPrintf(ManagerLog(),
              "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty string).\n");
  } else if (FindUnit(unitName + postfix)) {
    LogPrintf(ManagerLog(),
              "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name %s already "
              "exist).\n",
              (unitName + postfix).c_str());
  } else {
    CloneObjectHierarchy(pUnit->GetRootObject(), postfix);
  }
}

// Works in passes: list the tree, copy each node, link the copies and add them to the scene, then
// adjust the bone names. Linking waits until all copies exist, so that each can find the copy of
// its parent. Nothing happens without a root, a scene or the room for the copies.
void UnitManager::CloneObjectHierarchy(Object* pRoot, const std::string& suffix) {
  if (!pRoot || !m_pScene || !SceneHasRoomForClones(m_pScene, "UnitManager::Clone", pRoot, suffix, true))
    return;
  std::vector<Object*> order{pRoot};
  // The list grows while it is walked, hence the index instead of an iterator. A root A with
  // children B and C, where B has a child D, gives A, B, C, D, so parents come before their
  // children.
  for (size_t i = 0; i < order.size(); ++i)
    for (unsigned c = 0; c < order[i]->GetChildCount(); ++c) order.push_back(order[i]->GetChild(c));
  std::map<Object*, Object*> copyOf;
  std::vector<std::pair<Object*, Object*>> copies;
  for (Object* pSource : order) {
    Object* pCopy = nullptr;
    if (pSource->GetType() == Object::kGeomObject) {
      GeomObject* pGeom = static_cast<GeomObject*>(pSource);
      pCopy = new GeomObject(*pGeom, pGeom->GetName() + suffix, m_bCloneUnitMeshes);
    } else if (pSource->GetType() == Object::kObject) {
      pCopy = new Object(*pSource, pSource->GetName() + suffix);
    }
    // Objects of other types get no copy, but their children were listed all the same and may
    // still be copied.
    if (!pCopy) continue;
    copyOf[pSource] = pCopy;
    copies.emplace_back(pSource, pCopy);
  }
  for (const auto& entry : copies) {
    Object* pSourceParent = entry.first->GetParent();
    auto found = copyOf.find(pSourceParent);
    // A copy goes under the copy of its source's parent. If that parent was not copied, it goes
    // under the original parent, so the copied root becomes a sibling of the source root. A source
    // without a parent gives a copy without one.
    Object* pParent = found != copyOf.end() ? found->second : pSourceParent;
    Object* pCopy = entry.second;
    // The copy may already have a parent from its construction; leaving it there would keep it
    // listed under two parents.
    if (pCopy->GetParent()) pCopy->GetParent()->RemoveChild(pCopy);
    if (pParent) pParent->AddChild(pCopy);
    // The name has to be looked up before AddObject, since afterwards the copy itself could be
    // what is found.
    const bool bTaken = FindSceneObject(m_pScene, pCopy->GetName()) != nullptr;
    if (bTaken)
      LogPrintf(ManagerLog(), "[Clone] ERROR: Scene already contains object with name %s\n", pCopy->GetName().c_str());
    m_pScene->AddObject(pCopy);
    // Refused under the taken name: it stays linked and the scene deletes it.
    if (bTaken) m_pScene->AdoptObject(pCopy);
  }
  for (const auto& entry : copies) {
    // The type test makes the cast below valid; plain objects have no meshes to adjust.
    if (entry.second->GetType() != Object::kGeomObject) continue;
    GeomObject* pCopy = static_cast<GeomObject*>(entry.second);
    for (unsigned m = 0; m < pCopy->GetMeshCount(); ++m) pCopy->GetMesh(m)->AddBoneNameSuffix(suffix);
  }
}

// ---- the userdata ----

void UnitManager::AttachLuaInstance(LuaBindingDetail::Instance* pInstance, bool bOwnedByLua) {
  // Overwrites the old pointer without detaching its userdata, so a caller that replaces one has
  // to call DetachLua first, as Expose does.
  m_pLuaInstance = pInstance;
  m_bOwnedByLua = bOwnedByLua;
}

// A manager owned by Lua passes false and is deleted right after; it keeps the state because its
// destructor still has to release the resume reference. A host's manager passes true, since the
// registry holds its userdata until the state closes. Clearing the state and both references then
// keeps its destructor from calling into a closed state.
void UnitManager::ForgetLuaInstance(bool bStateClosing) {
  m_pLuaInstance = nullptr;
  if (!bStateClosing) return;
  m_pState = nullptr;
  m_nResumeRef = -1;
  m_nSelfRef = -1;
}

// Leaves m_nResumeRef alone, because Expose calls this on a manager that goes on working. The
// destructor releases that reference itself, before it comes here.
void UnitManager::DetachLua() {
  if (!m_pState) return;
  if (m_pLuaInstance) DetachLuaInstance(m_pState, m_pLuaInstance);
  m_pLuaInstance = nullptr;
  if (m_nSelfRef != -1) luaL_unref(m_pState, LUA_REGISTRYINDEX, m_nSelfRef);
  m_nSelfRef = -1;
}

void UnitManager::Expose(lua_State* L, const std::string& globalName) {
  // A manager constructed without a state adopts this one. It needs the resume reference too, or
  // the coroutines of its units would not be resumed.
  if (!m_pState) {
    m_pState = L;
    HoldResume(L);
  }
  // Exposing the manager again cuts off the former userdata, so only one userdata at a time
  // reaches this object.
  DetachLua();
  LuaBindingDetail::Instance* pInstance = LuaBindingDetail::PushInstance(L, kLuaClassName);
  pInstance->object = this;
  AttachLuaInstance(pInstance, false);
  // One copy of the userdata becomes the global and the other goes into the registry. A script
  // that clears the global therefore cannot get the userdata collected while the manager uses it.
  lua_pushstring(L, globalName.c_str());
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
  m_nSelfRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Stores the main thread rather than L, which may be a coroutine that is collected long before the
// manager. The new userdata is expected on top of the stack, and true makes the manager belong to
// it.
template <>
UnitManager* CreateLuaObject<UnitManager>(lua_State* L) {
  UnitManager* pManager = new UnitManager(GetMainLuaState(L));
  pManager->AttachLuaInstance(static_cast<LuaBindingDetail::Instance*>(lua_touserdata(L, -1)), true);
  return pManager;
}

template <>
void DestroyLuaObject<UnitManager>(UnitManager* pManager) {
  // The host's manager outlives its userdata, which it holds until the state closes.
  const bool bOwned = pManager->IsOwnedByLua();
  // The ownership was read into bOwned first, because it decides both what is forgotten and
  // whether the object is deleted.
  pManager->ForgetLuaInstance(!bOwned);
  if (bOwned) delete pManager;
}

// ---- the methods, in table order ----

const char* const UnitManager::kLuaClassName = "UnitManager";

int UnitManager::LuaAddUnit(lua_State* L) {
  std::string aiFunctionName, unitName, meshName, dummyName;
  // The last argument is on top of the stack, so the four are taken in reverse. The script passes
  // dummy, mesh, unit name and function name.
  if (!PopLuaString(L, -1, &aiFunctionName) || !PopLuaString(L, -1, &unitName) || !PopLuaString(L, -1, &meshName) ||
      !PopLuaString(L, -1, &dummyName)) {
    LogPrintf(ManagerLog(), "Units Error: bad parameters at function UnitManager::AddUnit\n");
    return 0;
  }
  // The first call with a name reads 0 and uses the names as given; later calls work on copies.
  // The count goes up even when the unit is then refused.
  const int uses = UnitNameCounter()[unitName]++;
  if (uses >= 1) {
    char suffix[16];
    // The second call with a name gives "_01". With dummy "body" and mesh "skin" the unit is made
    // on "body_01" and "skin_01" and is called "_skin_01", so the requested name serves only for
    // counting. The longest positive int needs 12 characters with the terminator, which fits.
    std::snprintf(suffix, sizeof suffix, "_%02i", uses);
    Object* pDummy = FindSceneObject(m_pScene, dummyName);
    // Without the dummy there is no tree to copy.
    if (!pDummy) {
      LogPrintf(ManagerLog(), "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
      lua_pushnil(L);
      return 1;
    }
    CloneObjectHierarchy(pDummy, suffix);
    // A mesh outside the dummy's tree was not copied above and is cloned separately. If the source
    // mesh does not exist either, the null root makes the call do nothing, and CreateUnit logs the
    // missing mesh.
    if (!m_pScene->GetGeomObject(meshName + suffix)) CloneObjectHierarchy(m_pScene->GetGeomObject(meshName), suffix);
    dummyName += suffix;
    meshName += suffix;
    unitName = "_" + meshName;
  }
  if (CUnit* pUnit = CreateUnit(dummyName, meshName, unitName, aiFunctionName, L))
    pUnit->PushLuaValue(L);
  else
    lua_pushnil(L);
  // Both branches above push exactly one value, so the script gets the unit or nil.
  return 1;
}

int UnitManager::LuaSetUsageFrustumCulling(lua_State* L) {
  return TakeManagerBoolean(L, "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n",
                            "UnitManager::SetUsageFrustumCulling", [this](bool b) { SetUsageFrustumCulling(b); });
}

int UnitManager::LuaSetBoundingBoxScale(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::SetBoundingBoxScale");
  float scale = 1.0f;
  if (!PopLuaNumber(L, &scale)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
    return 0;
  }
  // Tested before the setter runs, so this covers just the taking of the argument.
  stack(1, 0);
  SetBoundingBoxScale(scale);
  return 0;
}

int UnitManager::LuaOutputDebugInfo(lua_State* L) {
  return TakeManagerBoolean(L, "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n",
                            "UnitManager::OutputDebugInfo", [this](bool b) { SetOutputDebugInfo(b); });
}

int UnitManager::LuaClone(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::Clone");
  std::string names[3];
  // Runs from the last parameter to the first, and i + 1 is the number as the script counts it.
  // The first bad one ends the call with false.
  for (int i = 2; i >= 0; --i) {
    if (PopLuaString(L, -1, &names[i])) continue;
    LogPrintf(ManagerLog(), "Error at function UnitManager::Clone() bad parameter %d string expected.\n", i + 1);
    lua_pushboolean(L, 0);
    return 1;
  }
  // CreateUnit restores the stack height on its own paths, so only the three arguments and this
  // result count in the check below.
  lua_pushboolean(L, CloneUnit(names[0], names[1], names[2], L) != nullptr);
  stack(3, 1);
  return 1;
}

int UnitManager::LuaGetUnit(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::GetUnit");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  // This also finds a unit that was added earlier in the same Update and is not listed yet. One
  // that waits for deletion gives nil.
  CUnit* pUnit = FindUnit(name);
  if (!pUnit) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
    lua_pushnil(L);
  } else {
    pUnit->PushLuaValue(L);
  }
  stack(1, 1);
  return 1;
}

namespace {

// name and kind of a build; false after the row's line for the failing argument.
bool PopPathBuild(lua_State* L, const char* method, std::string* name, std::string* kind) {
  // The kind is the second argument and lies on top, so it is taken first. Values left on the
  // stack after a failure are discarded by Lua, as the callers return no results.
  if (!PopLuaString(L, -1, kind)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::%s bad parameter 2, string expected. \n", method);
    return false;
  }
  if (!PopLuaString(L, -1, name)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::%s bad parameter 1, string expected. \n", method);
    return false;
  }
  return true;
}

}  // namespace

int UnitManager::LuaAddCustomPathPoint(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::AddCustomPathPoint");
  float v[3];
  for (int i = 2; i >= 0; --i) {
    if (PopLuaNumber(L, &v[i])) continue;
    LogPrintf(ManagerLog(), "Error at function UnitManager::AddCustomPathPoint bad parameter %d expected number.\n",
              i + 1);
    return 0;
  }
  // The loop filled v from z back to x, so the point is in the script's order. It joins the points
  // collected for the next build.
  AddCustomPathPoint(D3DXVECTOR3(v[0], v[1], v[2]));
  stack(3, 0);
  return 0;
}

int UnitManager::LuaBuildCustomPath(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::BuildCustomPath");
  std::string name, kind;
  if (!PopPathBuild(L, "BuildCustomPath", &name, &kind)) return 0;
  stack(2, 0);
  // The outcome is not handed to the script; a failed build shows up only in the log.
  BuildCustomPath(name, kind);
  return 0;
}

int UnitManager::LuaRebuildCustomPath(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::RebuildCustomPath");
  std::string name, kind;
  if (!PopPathBuild(L, "RebuildCustomPath", &name, &kind)) return 0;
  stack(2, 0);
  RebuildCustomPath(name, kind);
  return 0;
}

int UnitManager::LuaSetPathLoop(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::SetPathLoop");
  bool loop = false;
  std::string name;
  if (!PopLuaBoolean(L, &loop)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
    return 0;
  }
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
    return 0;
  }
  SetPathLoop(name, loop);
  stack(2, 0);
  return 0;
}

int UnitManager::LuaGetCustomPathLength(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::GetCustomPathLength");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(ManagerLog(), "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
    return 0;
  }
  // Tested before the result is pushed, hence no pushed value in the count. An unknown path name
  // still returns a number, 0, while a bad argument returns nothing.
  stack(1, 0);
  lua_pushnumber(L, GetCustomPathLength(name));
  return 1;
}

int UnitManager::LuaAddNodesToCollectionByPosition(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::AddNodesToCollectionByPosition");
  float v[4];
  std::string set;
  // Takes the four numbers from the top down, then the set name beneath them. A wrong type ends
  // the call without a log line.
  for (int i = 3; i >= 0; --i)
    if (!PopLuaNumber(L, &v[i])) return 0;
  if (!PopLuaString(L, -1, &set)) return 0;
  if (!m_pSurface) {
    LogPrintf(ManagerLog(), "Error at UnitManager::AddNodesToCollectionByPosition, no walkable surface.\n");
    return 0;
  }
  m_pSurface->GetNet().GetCollection().AddNodesByPosition(set, D3DXVECTOR3(v[0], v[1], v[2]), v[3]);
  stack(5, 0);
  return 0;
}

int UnitManager::LuaAddNodesToCollectionByBoundingBox(lua_State* L) {
  const ManagerStackCheck stack(L, "UnitManager::AddNodesToCollectionByBoundingBox");
  std::string set, objectName;
  if (!PopLuaString(L, -1, &objectName) || !PopLuaString(L, -1, &set)) return 0;
  // The object is looked up before the surface is tested, so when both are missing the log names
  // the object. A manager without a scene is reported in the same way.
  GeomObject* pArea = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
  if (!pArea) {
    LogPrintf(ManagerLog(), "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
              objectName.c_str());
    return 0;
  }
  if (!m_pSurface) {
    LogPrintf(ManagerLog(), "Error at UnitManager::AddNodesToCollectionByBoundingBox, no walkable surface.\n");
    return 0;
  }
  m_pSurface->GetNet().GetCollection().AddNodes(set, pArea);
  stack(2, 0);
  return 0;
}

int UnitManager::LuaReversePathPoints(lua_State*) {
  ReversePathPoints();
  return 0;
}

// Passes no check name, so the stack balance is not tested. The setting affects later cloning
// only, where it is handed to the constructor of each geometry copy.
int UnitManager::LuaSetCloneUnitMeshes(lua_State* L) {
  return TakeManagerBoolean(L, "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n",
                            nullptr, [this](bool b) { SetCloneUnitMeshes(b); });
}

int UnitManager::LuaDeleteUnit(lua_State* L) {
  std::string name;
  // An argument that is not a string is ignored without a log line, while an unknown name is
  // logged by DeleteUnitByName. Called from a unit's coroutine, the deletion waits until the walk
  // is over.
  if (PopLuaString(L, 1, &name)) DeleteUnitByName(name);
  return 0;
}

// The null pair ends the table. CallLuaMethodWithoutObject compares some of these names as text,
// so renaming a method that returns a value means changing it there too.
const LuaMethod<UnitManager> UnitManager::kLuaMethods[] = {
    {"AddUnit", &UnitManager::LuaAddUnit},
    {"SetUsageFrustumCulling", &UnitManager::LuaSetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::LuaSetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::LuaOutputDebugInfo},
    {"Clone", &UnitManager::LuaClone},
    {"GetUnit", &UnitManager::LuaGetUnit},
    {"AddCustomPathPoint", &UnitManager::LuaAddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::LuaBuildCustomPath},
    {"RebuildCustomPath", &UnitManager::LuaRebuildCustomPath},
    {"SetPathLoop", &UnitManager::LuaSetPathLoop},
    {"GetCustomPathLength", &UnitManager::LuaGetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::LuaAddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::LuaAddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::LuaReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::LuaSetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::LuaDeleteUnit},
    {nullptr, nullptr}};

// Picks a fallback of the kind the method returns on failure, so a script sees the same result
// from a deleted manager: nil for "AddUnit" and "GetUnit", false for "Clone", 0 for
// "GetCustomPathLength". The other methods return nothing and keep '-'.
template <>
int CallLuaMethodWithoutObject<UnitManager>(lua_State* L, const LuaMethod<UnitManager>* pMethod) {
  char fallback = '-';
  if (std::strcmp(pMethod->name, "AddUnit") == 0 || std::strcmp(pMethod->name, "GetUnit") == 0) fallback = 'n';
  if (std::strcmp(pMethod->name, "Clone") == 0) fallback = 'f';
  if (std::strcmp(pMethod->name, "GetCustomPathLength") == 0) fallback = '0';
  return PushLuaMethodFallback(L, UnitManager::kLuaClassName, pMethod->name, fallback);
}
