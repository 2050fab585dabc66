/*
 * Gives Lua scripts their hold on scene objects: a lua_Scene hands out lua_Object and
 * lua_GeomObject bindings, and each binding wraps one engine object and turns script calls into
 * changes of its matrices, links, animations and materials. A lookup first searches the scene
 * binding's own list and only then asks the Scene, after which Bind builds the Lua instance,
 * attaches the object and stores it in a global of that name. A weak registry table leads from an
 * instance's address back to its userdata, so a binding already made can be pushed again. Handlers
 * take their arguments from the top of the stack, last one first, and mostly report bad input to
 * the log instead of raising an error. Cloning goes through a shared check of how many objects and
 * name bytes the scene may hold.
 */
#include "SceneBindings.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>

#include "AnimationController.h"
#include "Camera.h"
#include "DebugInfo.h"
#include "DebugTextSpot.h"
#include "DeviceStateManager.h"
#include "EulerAngles.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "RegularExpression.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitMath.h"

namespace {

// Registry field of the weak table from each binding's userdata address to the userdata.
const char kBindingUserdata[] = "SceneBindings.userdata";

CLog* BindingLog() { return GetMainLog(); }

}  // namespace

// Files the userdata under its own address, so that C++ code holding only the instance pointer can
// find the Lua value later. Leaves the stack as it found it, with the instance on the top.
void RememberBindingUserdata(lua_State* L) {
  // The new instance is on the top.
  lua_getfield(L, LUA_REGISTRYINDEX, kBindingUserdata);
  // The first binding in a Lua state creates the table. Its values are weak ("v"), so being listed
  // here does not keep an instance from being collected; strong values would hold each one until
  // the state closes.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // The table is duplicated because lua_setfield pops the copy it stores, and the code below
    // still needs one on the stack.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kBindingUserdata);
  }
  // The stack is userdata, table at this point, so -2 is the userdata. Once the address is pushed
  // the userdata has moved to -3, which is what the next line copies as the value.
  lua_pushlightuserdata(L, lua_touserdata(L, -2));
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

// Pushes one table {x, y, z} with indices 1 to 3. It gets the global "Vector" as its metatable
// when that is a table; otherwise the global is dropped and a plain table is left, so the result
// is one value either way.
void PushLuaVector(lua_State* L, float x, float y, float z) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z);
  lua_rawseti(L, -2, 3);
  lua_getglobal(L, "Vector");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

namespace {

// Climbs from pObject through its parents looking for pRoot. An object counts as part of its own
// subtree, and a null pObject gives false.
bool IsInSubtree(Object* pRoot, Object* pObject) {
  for (Object* p = pObject; p; p = p->GetParent())
    if (p == pRoot) return true;
  return false;
}

// The world matrix of the parent, or identity for an object without one, so that local *
// ParentWorld gives the object's world matrix in both cases.
D3DXMATRIX ParentWorld(Object* pObject) {
  D3DXMATRIX m;
  if (pObject->GetParent())
    m = pObject->GetParent()->m_mWorld;
  else
    D3DXMatrixIdentity(&m);
  return m;
}

// Registers the object; one whose name the scene already holds stays where it is linked and is
// handed to the scene to delete.
void AddOrAdopt(Scene* pScene, Object* pObject) {
  pScene->AddObject(pObject);
  // Looking the name up again shows whether the registration took: if another object answers to
  // the name, this one was not entered and the scene must be told to free it.
  if (pScene->GetObject(pObject->GetName(), Object::kObject) != pObject) pScene->AdoptObject(pObject);
}

// Depth-first, a parent before its children, with one dash for each level: a grandchild of the
// starting object is printed as --"name".
void PrintSubtree(Object* pObject, int depth) {
  LogPrintf(BindingLog(), "%s\"%s\"\n", std::string(depth, '-').c_str(), pObject->GetName().c_str());
  for (unsigned i = 0; i < pObject->GetChildCount(); ++i) PrintSubtree(pObject->GetChild(i), depth + 1);
}

}  // namespace

// Tells whether copies of pSource, or of its whole tree, fit the scene's bounds, and logs the
// reason when they don't. Callers ask before they create anything, so a refusal leaves the scene
// unchanged. Without a scene there is nothing to bound and the answer is true.
bool SceneHasRoomForClones(const Scene* pScene, const char* function, const Object* pSource,
                           const std::string& suffix, bool tree) {
  if (!pScene) return true;
  const size_t held = pScene->GetHeldObjectCount();
  if (held >= kMaxScriptSceneObjects) {
    LogPrintf(BindingLog(), "Error at function %s the scene holds %u objects already, nothing is cloned.\n",
              function, static_cast<unsigned>(held));
    return false;
  }
  // The copies' names: each source name with the suffix (a tree stops counting once past the bound).
  size_t bytes = 0;
  // The list doubles as the queue of a breadth-first walk: children are appended while it is being
  // read. The loop therefore goes by index, as push_back may move the elements and invalidate an
  // iterator.
  std::vector<const Object*> sources{pSource};
  for (size_t i = 0; i < sources.size() && bytes <= kMaxScriptSceneNameBytes; ++i) {
    if (!sources[i]) continue;
    // A source named "Crate" copied with the suffix "_2" counts 7 bytes.
    bytes += sources[i]->GetName().size() + suffix.size();
    if (tree)
      for (unsigned c = 0; c < sources[i]->GetChildCount(); ++c) sources.push_back(sources[i]->GetChild(c));
  }
  const size_t heldBytes = pScene->GetHeldNameBytes();
  // The first test guards the subtraction in the second: with bytes no greater than the bound, the
  // unsigned difference cannot wrap round to a huge value. Adding the two sums and comparing would
  // lose that protection.
  if (bytes <= kMaxScriptSceneNameBytes && heldBytes <= kMaxScriptSceneNameBytes - bytes) return true;
  LogPrintf(BindingLog(),
            "Error at function %s the scene's object names hold %u bytes already and the copies' %s%u more, "
            "nothing is cloned.\n",
            function, static_cast<unsigned>(heldBytes), bytes > kMaxScriptSceneNameBytes ? "over " : "",
            static_cast<unsigned>(std::min(bytes, kMaxScriptSceneNameBytes + 1)));
  return false;
}

// Pushes exactly one value: the userdata filed by RememberBindingUserdata, or nil when no table
// exists yet or the entry is gone because the userdata was collected.
void PushBindingUserdata(lua_State* L, const void* pInstance) {
  lua_getfield(L, LUA_REGISTRYINDEX, kBindingUserdata);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  lua_pushlightuserdata(L, const_cast<void*>(pInstance));
  lua_rawget(L, -2);
  // Removes the table from under the result, leaving only the userdata or nil.
  lua_remove(L, -2);
}

// A binding that knows the new instance's userdata, which is on the top.
template <class T>
T* lua_Scene::MakeBinding(lua_State* L) {
  T* pBinding = new T();
  // The pointer back to the instance is what Delete and the lookups use to reach the userdata from
  // the binding.
  pBinding->m_pInstance = static_cast<LuaBindingDetail::Instance*>(lua_touserdata(L, -1));
  RememberBindingUserdata(L);
  return pBinding;
}

// Specialised so that an instance created from Lua also goes through MakeBinding; otherwise Bind
// could not push the userdata again after storing it in the global.
template <>
lua_Object* CreateLuaObject<lua_Object>(lua_State* L) {
  return lua_Scene::MakeBinding<lua_Object>(L);
}

template <>
lua_GeomObject* CreateLuaObject<lua_GeomObject>(lua_State* L) {
  return lua_Scene::MakeBinding<lua_GeomObject>(L);
}

// ---- lua_Object ----

const char* const lua_Object::kLuaClassName = "lua_Object";
// The names scripts call, closed by a null pair. StartUnblockedAnimation leads to the same handler
// as StartAnimation, so the two behave alike.
const LuaMethod<lua_Object> lua_Object::kLuaMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_Object::Clone},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartAnimation},
    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetDistanceToCamera", &lua_Object::GetDistanceToCamera},
    {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
    {"PrintHierarchyToLog", &lua_Object::PrintHierarchyToLog},
    {"SetMatrixFromObject", &lua_Object::SetMatrixFromObject},
    {"SetMatrixFromObjectAbs", &lua_Object::SetMatrixFromObjectAbs},
    {"RotateX", &lua_Object::RotateX},
    {"RotateY", &lua_Object::RotateY},
    {"RotateZ", &lua_Object::RotateZ},
    {"RotateParentZ", &lua_Object::RotateParentZ},
    {"SetScale", &lua_Object::SetScale},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr}};

// A new controller for each binding, so a lua_Object and a lua_GeomObject over the same scene
// object keep their animations apart.
lua_Object::lua_Object() : m_pAnimations(new AnimationController) {}

// With debug output on, the object's name is read here, so the scene object must outlive the
// binding in that case. For a geometry binding this line follows the derived destructor's own,
// hence the deeper indent.
lua_Object::~lua_Object() {
  if (m_bOutputDebugInfo && m_pObject)
    LogPrintf(BindingLog(), m_nKind == 1 ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
              m_pObject->GetName().c_str());
  // Leaves the scene binding's list, which holds raw pointers and would otherwise keep one to
  // freed memory.
  if (m_pLister) m_pLister->ForgetBinding(this);
}

// The guard at the head of most handlers. When it fails the handler usually returns 0, which a
// script sees as no result.
bool lua_Object::Attached(const char* method) const {
  if (m_pObject) return true;
  LogPrintf(BindingLog(), "Error at function %s::%s: no object is attached.\n",
            m_nKind == 1 ? "lua_Object" : "lua_GeomObject", method);
  return false;
}

// Reads the object without a check, so call it only after Attached has succeeded.
void lua_Object::LogObjectName() const {
  LogPrintf(BindingLog(), "\tObject name: \"%s\"\n", m_pObject->GetName().c_str());
}

// Draws the object's name and a wire cube round its world position. Does nothing unless the script
// asked for it and the device and the debug drawer exist.
void lua_Object::DrawDebugInfo() {
  if (!m_bOutputDebugInfo || !m_pObject) return;
  CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance();
  CDebugInfo* pDebugInfo = GetDebugInfo();
  if (!pManager || !pManager->GetDevice() || !pDebugInfo) return;
  const float* w = m_pObject->GetWorldPosition();
  const D3DXVECTOR3 p(w[0], w[1], w[2]);
  const float white[4] = {255.0f, 255.0f, 255.0f, 255.0f};
  float x = 0.0f, y = 0.0f;
  // The spot may lie left of or above the screen. It is clamped to 0 while still signed, because a
  // negative number cast to unsigned would become a huge coordinate: x = -3.5 becomes -3 and then
  // 0.
  if (GetDebugTextSpot(p, &x, &y))
    pDebugInfo->PrintAt(static_cast<unsigned>(std::max(static_cast<int>(x), 0)),
                        static_cast<unsigned>(std::max(static_cast<int>(y), 0)), m_pObject->GetName(), white, false);
  // The stored size is the full edge: size 2 puts the corners 1 unit either side of the centre.
  // The cube is aligned to the world axes and does not turn or scale with the object.
  const float h = m_fBoundingBoxSize * 0.5f;
  // Corners 0 to 3 go round the face at -h in z and 4 to 7 round the one at +h in the same order,
  // so corner i + 4 lies straight across from corner i.
  const D3DXVECTOR3 c[8] = {p + D3DXVECTOR3(-h, -h, -h), p + D3DXVECTOR3(h, -h, -h), p + D3DXVECTOR3(h, h, -h),
                            p + D3DXVECTOR3(-h, h, -h),  p + D3DXVECTOR3(-h, -h, h), p + D3DXVECTOR3(h, -h, h),
                            p + D3DXVECTOR3(h, h, h),    p + D3DXVECTOR3(-h, h, h)};
  // Four edges round the first face, four round the second, then the four joining each corner i to
  // i + 4.
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) pDebugInfo->AddLine(c[e[0]], c[e[1]], white);
}

// Of its callers, SetPosition alone follows this with a world matrix update of its own.
void lua_Object::StoreLocal(const D3DXMATRIX& m) { m_pObject->SetTransform(m); }

// Answers in world space, whereas SetPosition takes coordinates in the parent's space.
int lua_Object::GetPosition(lua_State* L) {
  if (!Attached("GetPosition")) return 0;
  lua_settop(L, 0);
  const float* p = m_pObject->GetWorldPosition();
  PushLuaVector(L, p[0], p[1], p[2]);
  return 1;
}

// Replaces the whole local matrix with a translation, so any turn or scale the object had is lost.
// The coordinates are relative to the parent: under an unturned, unscaled parent at (10, 0, 0),
// SetPosition(1, 0, 0) puts the object at (11, 0, 0) in the world.
int lua_Object::SetPosition(lua_State* L) {
  if (!Attached("SetPosition")) return 0;
  float x, y, z;
  // z was passed last and so lies on the top; the order of the pops must mirror the order of the
  // arguments.
  if (!PopLuaNumber(L, &z) || !PopLuaNumber(L, &y) || !PopLuaNumber(L, &x)) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function Object::SetPosition\n");
    LogObjectName();
    return 0;
  }
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  StoreLocal(m);
  const D3DXMATRIX parent = ParentWorld(m_pObject);
  // Brings the world matrix up to date at once, so that a GetPosition or Link later in the same
  // script works from the new place.
  m_pObject->UpdateWorldMatrix(&parent);
  return 0;
}

// The arguments are left on the stack for the controller to read; its return value is the number
// of results handed to Lua. StartAnimation and StopAnimation pass the call on in the same way.
int lua_Object::AddAnimation(lua_State* L) {
  if (!Attached("AddAnimation")) return 0;
  return m_pAnimations->AddAnimation(L, m_pObject);
}

int lua_Object::StartAnimation(lua_State* L) {
  if (!Attached("StartAnimation")) return 0;
  return m_pAnimations->Start(L);
}

int lua_Object::StopAnimation(lua_State* L) {
  if (!Attached("StopAnimation")) return 0;
  return m_pAnimations->Stop(L);
}

// Hangs the argument's object under this one while keeping it where it stands in the world. All
// checks come before the first change, so a refused link leaves both objects as they were.
int lua_Object::Link(lua_State* L) {
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
    LogPrintf(BindingLog(), "lua_Object::Link wrong argument passed\n");
    return 0;
  }
  lua_Object* pChild = CheckLuaInstance<lua_Object>(L, -1);
  if (!m_pObject || !pChild->m_pObject) {
    LogPrintf(BindingLog(), "lua_Object::Link lua_Object does not have attached Object\n");
    return 0;
  }
  Object* pC = pChild->m_pObject;
  // The other scene may go first: its objects never hang under this one's.
  if (pChild->m_pScene != m_pScene) {
    LogPrintf(BindingLog(), "lua_Object::Link \"%s\" belongs to another scene\n", pC->GetName().c_str());
    return 0;
  }
  // Refuses to link an object to itself or to one of its descendants. That would close a ring of
  // parents, and walks such as IsInSubtree would never reach an end.
  if (IsInSubtree(pC, m_pObject)) {
    LogPrintf(BindingLog(), "lua_Object::Link cannot put \"%s\" under itself or its descendant \"%s\"\n",
              pC->GetName().c_str(), m_pObject->GetName().c_str());
    return 0;
  }
  D3DXMATRIX inverseWorld;
  // A world matrix with a zero scale, for example, has no inverse, and then no local matrix could
  // keep the child in place.
  if (!D3DXMatrixInverse(&inverseWorld, nullptr, &m_pObject->m_mWorld)) {
    LogPrintf(BindingLog(), "lua_Object::Link the world matrix of \"%s\" cannot be inverted\n",
              m_pObject->GetName().c_str());
    return 0;
  }
  // Must be read while the child still hangs under its old parent.
  const D3DXMATRIX parent = ParentWorld(pC);
  // The new local matrix times this object's world matrix must equal the child's present world
  // matrix, local * parent; multiplying by the inverse solves for it. With translations only, a
  // child at (5, 0, 0) in the world linked under an object at (3, 0, 0) gets the local position
  // (2, 0, 0).
  D3DXMATRIX local = pC->m_mLocal * parent * inverseWorld;
  pC->SetTransform(local);
  // The old parent lets go first, so that the child is not listed under two parents.
  if (pC->GetParent()) pC->GetParent()->RemoveChild(pC);
  m_pObject->AddChild(pC);
  return 0;
}

// Moves the argument's object up to the scene root, keeping its place in the world by the same
// calculation as Link. It also needs a scene, since the root comes from there.
int lua_Object::Unlink(lua_State* L) {
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
    LogPrintf(BindingLog(), "lua_Object::Unlink wrong argument passed\n");
    return 0;
  }
  lua_Object* pChild = CheckLuaInstance<lua_Object>(L, -1);
  if (!m_pObject || !pChild->m_pObject || !m_pScene) {
    LogPrintf(BindingLog(), "lua_Object::Unlink lua_Object does not have attached Object\n");
    return 0;
  }
  Object* pC = pChild->m_pObject;
  if (pChild->m_pScene != m_pScene) {
    LogPrintf(BindingLog(), "lua_Object::Unlink \"%s\" belongs to another scene\n", pC->GetName().c_str());
    return 0;
  }
  Object* pRoot = m_pScene->GetRoot();
  D3DXMATRIX inverseRoot;
  // The root cannot be put under itself. Its local matrix stands for its world matrix here, as
  // nothing is above it to add to it.
  if (!pRoot || pC == pRoot || !D3DXMatrixInverse(&inverseRoot, nullptr, &pRoot->m_mLocal)) {
    LogPrintf(BindingLog(), "lua_Object::Unlink the scene root cannot take \"%s\"\n", pC->GetName().c_str());
    return 0;
  }
  const D3DXMATRIX parent = ParentWorld(pC);
  D3DXMATRIX local = pC->m_mLocal * parent * inverseRoot;
  pC->SetTransform(local);
  m_pObject->RemoveChild(pC);
  // The child need not hang directly under this object: if it still has a parent after the first
  // removal, that one drops it too.
  if (pC->GetParent()) pC->GetParent()->RemoveChild(pC);
  pRoot->AddChild(pC);
  return 0;
}

// Copies this one object under its own name plus the suffix, so "Lamp" with "_2" gives "Lamp_2".
// The script gets no result and looks the copy up by name. The room check counts a single name, as
// its last argument is false.
int lua_Object::Clone(lua_State* L) {
  if (!Attached("Clone")) return 0;
  std::string suffix;
  if (!PopLuaString(L, -1, &suffix) || !m_pScene) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function lua_Object::Clone\n");
    LogObjectName();
    return 0;
  }
  if (!SceneHasRoomForClones(m_pScene, "lua_Object::Clone", m_pObject, suffix, false)) return 0;
  // The scene takes charge of the copy whether or not the name was free.
  AddOrAdopt(m_pScene, new Object(*m_pObject, m_pObject->GetName() + suffix));
  return 0;
}

int lua_Object::GetName(lua_State* L) {
  if (!Attached("GetName")) return 0;
  lua_pushstring(L, m_pObject->GetName().c_str());
  return 1;
}

// A bad argument still answers false after the log entry, so the script receives a boolean in
// either case.
int lua_Object::IsAnimationStarted(lua_State* L) {
  if (!Attached("IsAnimationStarted")) return 0;
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(BindingLog(),
              "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
    LogObjectName();
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pAnimations->IsAnimationStarted(name));
  return 1;
}

// Shows the pattern of the setters: note the height, pop, log or store, then check the stack
// against the count taken. bTaken serves as that count, true being 1 and false 0; a failed pop
// leaves the old setting in force.
int lua_Object::OutputDebugInfo(lua_State* L) {
  if (!Attached("OutputDebugInfo")) return 0;
  const int height = lua_gettop(L);
  bool flag = false;
  const bool bTaken = PopLuaBoolean(L, &flag);
  if (!bTaken) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
    LogObjectName();
  } else {
    m_bOutputDebugInfo = flag;
  }
  CheckLuaStackBalance(L, "lua_Object::OutputDebugInfo", height, bTaken, 0);
  return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* L) {
  if (!Attached("SetBoundingBoxSize")) return 0;
  const int height = lua_gettop(L);
  float size = 0.0f;
  const bool bTaken = PopLuaNumber(L, &size);
  if (!bTaken) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
    LogObjectName();
  } else {
    m_fBoundingBoxSize = size;
  }
  CheckLuaStackBalance(L, "lua_Object::SetBoundingBoxSize", height, bTaken, 0);
  return 0;
}

// Takes (flag, recursive). The second parameter is popped first, which is why its error message
// comes before that of parameter 1.
int lua_Object::SetStartAnimationFromParent(lua_State* L) {
  if (!Attached("SetStartAnimationFromParent")) return 0;
  const int height = lua_gettop(L);
  bool recursive = false, flag = false;
  int taken = 0;  // the arguments popped before the failed check
  if (!PopLuaBoolean(L, &recursive)) {
    LogPrintf(BindingLog(),
              "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
    LogObjectName();
  } else if (++taken, !PopLuaBoolean(L, &flag)) {
    LogPrintf(BindingLog(),
              "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
    LogObjectName();
  } else {
    ++taken;
    m_pObject->SetAnimationEnabled(flag, recursive);
  }
  CheckLuaStackBalance(L, "lua_Object::SetStartAnimationFromParent", height, taken, 0);
  return 0;
}

// Answers the distance from the object to the unit's position. A bad or deleted unit is logged and
// answered with 0.
int lua_Object::GetDistanceToUnit(lua_State* L) {
  if (!Attached("GetDistanceToUnit")) return 0;
  const int height = lua_gettop(L);
  CUnit* pUnit = nullptr;
  // A unit the manager has deleted leaves its userdata without one.
  if (!PopLuaInstance(L, &pUnit) || !pUnit) {
    LogPrintf(BindingLog(), "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    LogObjectName();
    lua_pushnumber(L, 0);
    return 1;
  }
  const D3DXVECTOR3& p = pUnit->GetPosition();
  lua_pushnumber(L, m_pObject->DistanceToWorldPosition(p.x, p.y, p.z));
  // One argument went and one result came, so the height should be what it was at the start.
  if (lua_gettop(L) != height) LogLuaStackSizeError("lua_Object::GetDistanceToUnit", height, lua_gettop(L));
  return 1;
}

// Without a scene or a camera the answer is 0, and nothing is logged.
int lua_Object::GetDistanceToCamera(lua_State* L) {
  if (!Attached("GetDistanceToCamera")) return 0;
  Camera* pCamera = m_pScene ? m_pScene->GetCamera() : nullptr;
  if (!pCamera) {
    lua_pushnumber(L, 0);
    return 1;
  }
  const float* c = pCamera->GetWorldPosition();
  lua_pushnumber(L, m_pObject->DistanceToWorldPosition(c[0], c[1], c[2]));
  return 1;
}

// Takes (name, speed), so the number is on the top and the string is popped second.
int lua_Object::SetAnimationSpeed(lua_State* L) {
  if (!Attached("SetAnimationSpeed")) return 0;
  float speed = 0.0f;
  std::string name;
  if (!PopLuaNumber(L, &speed)) {
    LogPrintf(BindingLog(), "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
    LogObjectName();
  } else if (!PopLuaString(L, -1, &name)) {
    LogPrintf(BindingLog(), "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
    LogObjectName();
  } else {
    m_pAnimations->SetAnimationSpeed(name, speed);
  }
  return 0;
}

int lua_Object::PrintHierarchyToLog(lua_State*) {
  if (!Attached("PrintHierarchyToLog")) return 0;
  LogPrintf(BindingLog(), "Hierarchy.\n");
  PrintSubtree(m_pObject, 0);
  return 0;
}

// Copies the other object's local matrix, so this object takes the same place relative to its own
// parent, not the same place in the world. The argument is popped even if either side has no
// object, which keeps the stack balanced.
int lua_Object::SetMatrixFromObject(lua_State* L) {
  if (lua_gettop(L) == 0) return 0;
  lua_Object* pOther = CheckLuaInstance<lua_Object>(L, -1);
  const int height = lua_gettop(L);
  lua_pop(L, 1);
  if (Attached("SetMatrixFromObject") && pOther->m_pObject) StoreLocal(pOther->m_pObject->m_mLocal);
  if (lua_gettop(L) != height - 1)
    LogLuaStackSizeError("lua_Object::SetMatrixFromObject", height - 1, lua_gettop(L));
  return 0;
}

// Stores the other's world matrix as this one's local matrix. The two coincide in the world when
// this object has no parent or its parent's world matrix is identity; otherwise the parent's
// transform comes on top.
int lua_Object::SetMatrixFromObjectAbs(lua_State* L) {
  if (lua_gettop(L) == 0) return 0;
  lua_Object* pOther = CheckLuaInstance<lua_Object>(L, -1);
  const int height = lua_gettop(L);
  lua_pop(L, 1);
  if (Attached("SetMatrixFromObjectAbs") && pOther->m_pObject) StoreLocal(pOther->m_pObject->m_mWorld);
  if (lua_gettop(L) != height - 1)
    LogLuaStackSizeError("lua_Object::SetMatrixFromObjectAbs", height - 1, lua_gettop(L));
  return 0;
}

// The failure path logs the object's name, so ChangeLocal calls this only after Attached.
bool lua_Object::PopFactor(lua_State* L, const char* method, float* out) {
  if (PopLuaNumber(L, out)) return true;
  LogPrintf(BindingLog(), "Object Error: bad parameter (1) at function lua_Object::%s expected number\n", method);
  LogObjectName();
  return false;
}

namespace {

// The turns and the scale: L := R · L, or L · R for the turn about the parent's z.
enum class LocalChange { kRotateX, kRotateY, kRotateZ, kRotateParentZ, kScale };

struct LocalChangeInfo {
  const char* method;
  const char* stackName;
};

// One row for each LocalChange value in the same order, since ChangeLocal uses one number as both
// the enum value and the index here. A new kind of change needs its row at the matching place.
const LocalChangeInfo kLocalChanges[] = {
    {"RotateX", "lua_Object::RotateX"},
    {"RotateY", "lua_Object::RotateY"},
    {"RotateZ", "lua_Object::RotateZ"},
    {"RotateParentZ", "lua_Object::RotateParentZ"},
    {"SetScale", "lua_Object::SetScale"},
};

}  // namespace

// These five differ only in the value passed on. It travels as an int because LocalChange is local
// to this file and the class declaration cannot name it.
int lua_Object::RotateX(lua_State* L) { return ChangeLocal(L, static_cast<int>(LocalChange::kRotateX)); }
int lua_Object::RotateY(lua_State* L) { return ChangeLocal(L, static_cast<int>(LocalChange::kRotateY)); }
int lua_Object::RotateZ(lua_State* L) { return ChangeLocal(L, static_cast<int>(LocalChange::kRotateZ)); }
int lua_Object::RotateParentZ(lua_State* L) { return ChangeLocal(L, static_cast<int>(LocalChange::kRotateParentZ)); }
int lua_Object::SetScale(lua_State* L) { return ChangeLocal(L, static_cast<int>(LocalChange::kScale)); }

int lua_Object::GetEulerAngles(lua_State* L) {
  if (!Attached("GetEulerAngles")) return 0;
  lua_settop(L, 0);
  // The :: selects the free function; without it the name would resolve to this very method. The
  // angles come from the world matrix, so the turns of the parents are included.
  const D3DXVECTOR3 angles = ::GetEulerAngles(m_pObject->m_mWorld);
  PushLuaVector(L, angles.x, angles.y, angles.z);
  return 1;
}

int lua_Object::GetParentName(lua_State* L) {
  if (!Attached("GetParentName")) return 0;
  lua_pushstring(L, m_pObject->GetParentName().c_str());
  return 1;
}

// change: the index in kLocalChanges.
int lua_Object::ChangeLocal(lua_State* L, int changeIndex) {
  const LocalChange change = static_cast<LocalChange>(changeIndex);
  const LocalChangeInfo& info = kLocalChanges[changeIndex];
  if (!Attached(info.method)) return 0;
  const int height = lua_gettop(L);
  float value = 0.0f;
  const bool bTaken = PopFactor(L, info.method, &value);
  // A failed pop skips the change altogether and the matrix keeps its value.
  if (bTaken) {
    D3DXMATRIX r;
    // Scripts give degrees: 90 becomes about 1.5708. The scale case ignores this and uses the
    // value as it is.
    const float angle = value * kDegreesToRadians;
    switch (change) {
      case LocalChange::kRotateX: D3DXMatrixRotationX(&r, angle); break;
      case LocalChange::kRotateY: D3DXMatrixRotationY(&r, angle); break;
      case LocalChange::kRotateZ:
      case LocalChange::kRotateParentZ: D3DXMatrixRotationZ(&r, angle); break;
      // The scale multiplies what the matrix already holds: 2 applied twice makes the object four
      // times its first size.
      case LocalChange::kScale: D3DXMatrixScaling(&r, value, value, value); break;
    }
    const D3DXMATRIX& local = m_pObject->m_mLocal;
    // D3DX matrices act on row vectors, so the left factor is applied first. r * local turns about
    // the object's own origin, while local * r turns about the parent's origin and moves the
    // object too: one at (1, 0, 0) goes to (0, 1, 0) under RotateParentZ(90) but stays put under
    // RotateZ(90).
    StoreLocal(change == LocalChange::kRotateParentZ ? local * r : r * local);
  }
  CheckLuaStackBalance(L, info.stackName, height, bTaken, 0);
  return 0;
}

// ---- lua_GeomObject ----

const char* const lua_GeomObject::kLuaClassName = "lua_GeomObject";


// Inherited handlers are listed again beside those for geometry. The turns, the scale and the
// matrix copies of lua_Object are not in this table, and Clone is the version below that copies a
// tree.
const LuaMethod<lua_GeomObject> lua_GeomObject::kLuaMethods[] = {
    {"GetPosition", &lua_GeomObject::GetPosition},
    {"SetPosition", &lua_GeomObject::SetPosition},
    {"AddAnimation", &lua_GeomObject::AddAnimation},
    {"StartAnimation", &lua_GeomObject::StartAnimation},
    {"StopAnimation", &lua_GeomObject::StopAnimation},
    {"Link", &lua_GeomObject::Link},
    {"Unlink", &lua_GeomObject::Unlink},
    {"Clone", &lua_GeomObject::Clone},
    {"IsVisible", &lua_GeomObject::IsVisible},
    {"SetVisible", &lua_GeomObject::SetVisible},
    {"AddMeshAnimation", &lua_GeomObject::AddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::AddSkeletalAnimation},
    {"GetName", &lua_GeomObject::GetName},
    {"IsAnimationStarted", &lua_GeomObject::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_GeomObject::StartAnimation},
    {"SetStartAnimationFromParent", &lua_GeomObject::SetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::SetMaterial},
    {"GetMaterialName", &lua_GeomObject::GetMaterialName},
    {"GetDistanceToUnit", &lua_GeomObject::GetDistanceToUnit},
    {"GetEulerAngles", &lua_GeomObject::GetEulerAngles},
    {"GetParentName", &lua_GeomObject::GetParentName},
    {nullptr, nullptr}};

// Kind 2 marks a geometry binding. GetGeomObject searches the list by it, and the log messages use
// it to choose the class name.
lua_GeomObject::lua_GeomObject() { m_nKind = 2; }

lua_GeomObject::~lua_GeomObject() {
  if (m_bOutputDebugInfo && m_pObject)
    LogPrintf(BindingLog(), "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}

void lua_GeomObject::LogGeomName() const {
  LogPrintf(BindingLog(), "\tlua_GeomObject name: \"%s\"\n", m_pObject->GetName().c_str());
}

// Takes (suffix, parent name) and copies the object with its descendants, so the room check counts
// the whole tree.
int lua_GeomObject::Clone(lua_State* L) {
  if (!Attached("Clone")) return 0;
  std::string suffix, parentName;
  if (!PopLuaString(L, -1, &parentName) || !PopLuaString(L, -1, &suffix) || !m_pScene) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function lua_GeomObject::Clone\n");
    LogObjectName();
    return 0;
  }
  if (!SceneHasRoomForClones(m_pScene, "lua_GeomObject::Clone", m_pObject, suffix, true)) return 0;
  Object* pParent = m_pScene->GetObject(parentName, Object::kObject);
  // A parent name the scene does not know is no error: the copy then goes beside the original.
  if (!pParent) pParent = m_pObject->GetParent();
  // The cast relies on the attached object being geometry, which GetGeomObject checks before it
  // binds.
  GeomObject* pClone = static_cast<GeomObject*>(m_pObject)->Clone(suffix, m_pScene, pParent, true, true, true);
  // Copies refused under taken names stay linked; the scene frees them.
  std::vector<Object*> copies{pClone};
  // Gathers the whole copied tree, since any of its members may have met a taken name, not just
  // the top one. A copy that a lookup of its own name does not return was not registered.
  pClone->ForEachDescendant([&](Object* p) { copies.push_back(p); });
  for (Object* pCopy : copies)
    if (m_pScene->GetObject(pCopy->GetName(), Object::kObject) != pCopy) m_pScene->AdoptObject(pCopy);
  return 0;
}

int lua_GeomObject::IsVisible(lua_State* L) {
  if (!Attached("IsVisible")) return 0;
  lua_pushboolean(L, m_pObject->IsVisible());
  return 1;
}

int lua_GeomObject::SetVisible(lua_State* L) {
  if (!Attached("SetVisible")) return 0;
  bool flag = false;
  if (!PopLuaBoolean(L, &flag)) {
    LogPrintf(BindingLog(), "Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
    LogObjectName();
    return 0;
  }
  static_cast<GeomObject*>(m_pObject)->SetVisible(flag, true);
  return 0;
}

// Takes (name, start, end). The conditions run left to right, so the frames are converted only
// once all three pops have succeeded; a number ScriptFrame turns down is reported like a wrong
// type.
int lua_GeomObject::AddMeshAnimation(lua_State* L) {
  if (!Attached("AddMeshAnimation")) return 0;
  const int height = lua_gettop(L);
  float start = 0.0f, end = 0.0f;
  std::string name;
  int startFrame = 0, endFrame = 0;
  if (!PopLuaNumber(L, &end) || !PopLuaNumber(L, &start) || !PopLuaString(L, -1, &name) ||
      !AnimationController::ScriptFrame(start, &startFrame) ||
      !AnimationController::ScriptFrame(end, &endFrame)) {
    LogPrintf(BindingLog(), "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
    LogGeomName();
    return 0;
  }
  m_pAnimations->AddMeshAnimation(name, static_cast<GeomObject*>(m_pObject), startFrame, endFrame);
  if (lua_gettop(L) != height - 3)
    LogLuaStackSizeError("lua_GeomObject::AddMeshAnimation", height - 3, lua_gettop(L));
  return 0;
}

// Takes (name, root name, start, end). The two strings come off in reverse, the root name first;
// swapping those pops would compile and quietly exchange them.
int lua_GeomObject::AddSkeletalAnimation(lua_State* L) {
  if (!Attached("AddSkeletalAnimation")) return 0;
  const int height = lua_gettop(L);
  float start = 0.0f, end = 0.0f;
  std::string name, rootName;
  int startFrame = 0, endFrame = 0;
  if (!PopLuaNumber(L, &end) || !PopLuaNumber(L, &start) || !PopLuaString(L, -1, &rootName) ||
      !PopLuaString(L, -1, &name) || !AnimationController::ScriptFrame(start, &startFrame) ||
      !AnimationController::ScriptFrame(end, &endFrame)) {
    LogPrintf(BindingLog(),
              "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
    LogGeomName();
    return 0;
  }
  m_pAnimations->AddSkeletalAnimation(name, startFrame, endFrame, m_pScene, rootName, m_pObject->GetName());
  if (lua_gettop(L) != height - 4)
    LogLuaStackSizeError("lua_GeomObject::AddSkeletalAnimation", height - 4, lua_gettop(L));
  return 0;
}

int lua_GeomObject::SetMaterial(lua_State* L) {
  if (!Attached("SetMaterial")) return 0;
  const int height = lua_gettop(L);
  GeomObject* pGeom = static_cast<GeomObject*>(m_pObject);
  float index = 0.0f;
  std::string materialName;
  // The count is made signed before 1 is taken off, so an object without meshes gives -1 and an
  // empty range [0, -1] instead of the largest unsigned number. Three meshes give the range [0,
  // 2].
  const int last = static_cast<int>(pGeom->GetMeshCount()) - 1;
  // Reaches 1 after the index and 2 after the name. An unknown material or a mesh out of range
  // comes later, so both arguments count as taken then.
  int taken = 0;  // the arguments popped before the failed check
  if (!PopLuaNumber(L, &index)) {
    LogPrintf(BindingLog(), "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
    LogGeomName();
  } else if (++taken, !PopLuaString(L, -1, &materialName)) {
    LogPrintf(BindingLog(), "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
    LogGeomName();
  } else {
    ++taken;
    Material* pMaterial = m_pScene ? m_pScene->GetMaterial(materialName) : nullptr;
    int mesh = 0;
    if (!pMaterial) {
      LogPrintf(BindingLog(), "Error at function lua_GeomObject::SetMaterial, no material with name %s.\n",
                materialName.c_str());
      LogGeomName();
    } else if (!LuaNumberToInt(index, 0, last, &mesh)) {
      LogPrintf(BindingLog(), "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n",
                0, last);
      LogGeomName();
    } else {
      pGeom->GetMesh(static_cast<unsigned>(mesh))->SetMaterial(pMaterial);
    }
  }
  CheckLuaStackBalance(L, "lua_GeomObject::SetMaterial", height, taken, 0);
  return 0;
}

// An argument that is not a number gives no result at all, while a mesh number out of range or a
// mesh without a material gives an empty string.
int lua_GeomObject::GetMaterialName(lua_State* L) {
  if (!Attached("GetMaterialName")) return 0;
  GeomObject* pGeom = static_cast<GeomObject*>(m_pObject);
  float index = 0.0f;
  if (!PopLuaNumber(L, &index)) {
    LogPrintf(BindingLog(),
              "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n");
    LogGeomName();
    return 0;
  }
  const int last = static_cast<int>(pGeom->GetMeshCount()) - 1;
  int mesh = 0;
  if (!LuaNumberToInt(index, 0, last, &mesh)) {
    LogPrintf(BindingLog(),
              "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n", 0, last);
    LogGeomName();
    lua_pushstring(L, "");
    return 1;
  }
  Material* pMaterial = pGeom->GetMesh(static_cast<unsigned>(mesh))->GetMaterial();
  lua_pushstring(L, pMaterial ? pMaterial->GetName().c_str() : "");
  return 1;
}

// ---- lua_Scene ----

const char* const lua_Scene::kLuaClassName = "lua_Scene";
const LuaMethod<lua_Scene> lua_Scene::kLuaMethods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::CloneUnitObject},
    {"HasObject", &lua_Scene::HasObject},
    {nullptr, nullptr}};

// The bindings may outlive this one. Clearing their pointers keeps their destructors from calling
// ForgetBinding on a list that no longer exists.
lua_Scene::~lua_Scene() {
  for (lua_Object* pBinding : m_Bindings) pBinding->m_pLister = nullptr;
}

// Puts the binding at the end of the list, which GetObject relies on to find the newest one. A
// binding already here is refused, and one listed by another scene binding leaves that list first,
// so it stands in one list at most.
bool lua_Scene::AddBinding(lua_Object* pBinding) {
  for (lua_Object* p : m_Bindings)
    if (p == pBinding) return false;
  if (pBinding->m_pLister && pBinding->m_pLister != this) pBinding->m_pLister->ForgetBinding(pBinding);
  pBinding->m_pLister = this;
  m_Bindings.push_back(pBinding);
  return true;
}

void lua_Scene::ForgetBinding(lua_Object* pBinding) {
  for (auto it = m_Bindings.begin(); it != m_Bindings.end(); ++it)
    if (*it == pBinding) {
      m_Bindings.erase(it);
      // One match is enough, as AddBinding lets no duplicate in. The erase also invalidates
      // iterators, so do not delete bindings while looping over the list.
      break;
    }
  pBinding->m_pLister = nullptr;
}

bool lua_Scene::HasBindingNamed(const std::string& name) const {
  for (lua_Object* p : m_Bindings)
    if (p->m_pObject && p->m_pObject->GetName() == name) return true;
  return false;
}

// Compares pointers, so unlike the search by name it tells two objects of the same name apart. A
// null argument matches a binding with nothing attached.
bool lua_Scene::HasBindingFor(const Object* pObject) const {
  for (lua_Object* p : m_Bindings)
    if (p->m_pObject == pObject) return true;
  return false;
}

// Frees the C++ binding at once and leaves its userdata as an empty shell, since scripts may still
// hold references to it.
void lua_Scene::Delete(lua_State* L, lua_Object* pBinding, const char* stackName) {
  const int height = lua_gettop(L);
  // Must be read before the delete, because the pointer is kept in the binding itself.
  LuaBindingDetail::Instance* pInstance = pBinding->m_pInstance;
  delete pBinding;  // leaves the list on the way
  if (!pInstance) return;
  // The userdata no longer answers methods and collecting it does nothing.
  pInstance->object = nullptr;
  luaL_unref(L, LUA_REGISTRYINDEX, pInstance->fieldsRef);
  // LUA_NOREF makes a second luaL_unref of this field harmless; a stale number might release a
  // reference that has since been given to something else.
  pInstance->fieldsRef = LUA_NOREF;
  // Gives nil if the userdata was already collected, in which case there is no metatable to
  // remove. One value is popped below either way.
  PushBindingUserdata(L, pInstance);
  if (lua_isuserdata(L, -1)) {
    lua_pushnil(L);
    lua_setmetatable(L, -2);
  }
  lua_pop(L, 1);
  if (lua_gettop(L) != height) LogLuaStackSizeError(stackName, height, lua_gettop(L));
}

void lua_Scene::DeleteLuaObject(lua_State* L, lua_Object* pBinding) {
  Delete(L, pBinding, "lua_Scene::DeleteLuaObject");
}

void lua_Scene::DeleteLuaGeomObject(lua_State* L, lua_GeomObject* pBinding) {
  Delete(L, pBinding, "lua_Scene::DeleteLuaGeomObject");
}

// Each deletion takes the binding off the list through its destructor, which is what ends the
// loop. Taking the last one also means the erase has no elements to shift.
void lua_Scene::DeleteLuaObjects(lua_State* L) {
  while (!m_Bindings.empty()) DeleteLuaObject(L, m_Bindings.back());
}

// Creates a binding by calling the Lua class of that name, as a script would, then attaches the
// object and scene, lists it and stores it in a global named after the object. Any earlier value
// of that global is replaced. Pushes the new instance, or nil if the call fails.
template <class T>
int lua_Scene::Bind(lua_State* L, Object* pObject, const std::string& name) {
  lua_getglobal(L, T::kLuaClassName);
  if (!CallLuaProtected(L, 0, 1)) {
    lua_pushnil(L);
    return 1;
  }
  T* pBinding = CheckLuaInstance<T>(L, -1);
  pBinding->SetObject(pObject);
  pBinding->SetScene(m_pScene);
  AddBinding(pBinding);
  lua_setglobal(L, name.c_str());
  // lua_setglobal popped the userdata, so it is fetched again for the caller. The global just set
  // keeps it alive, which matters because the weak table alone would not.
  PushBindingUserdata(L, pBinding->m_pInstance);
  return 1;
}

// The listed binding of the name, preferring the geometry kind when asked.
static lua_Object* FindListed(const std::vector<lua_Object*>& bindings, const std::string& name, int kind) {
  lua_Object* pFound = nullptr;
  for (lua_Object* p : bindings) {
    if (!p->GetObject() || p->GetObject()->GetName() != name) continue;
    if (kind == 0 || p->GetKind() == kind) return p;
    if (!pFound) pFound = p;
  }
  return kind == 0 ? pFound : nullptr;
}

// Returns the binding already listed for the name, of either kind, or makes a new lua_Object.
// Asking twice for "Door" thus gives the same instance for as long as the first stays listed.
int lua_Scene::GetObject(lua_State* L) {
  std::string name;
  if (!PopLuaString(L, -1, &name) || !m_pScene) {
    LogPrintf(BindingLog(), "Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  // The newest listed binding of the name: the one its global was last given.
  for (auto it = m_Bindings.rbegin(); it != m_Bindings.rend(); ++it)
    if ((*it)->m_pObject && (*it)->m_pObject->GetName() == name) {
      PushBindingUserdata(L, (*it)->m_pInstance);
      return 1;
    }
  Object* pObject = m_pScene->GetObject(name, Object::kObject);
  if (!pObject) {
    LogPrintf(BindingLog(), "Error in function Scene:GetObject() no object with name \"%s\"\n", name.c_str());
    lua_pushnil(L);
    return 1;
  }
  return Bind<lua_Object>(L, pObject, name);
}

int lua_Scene::GetGeomObject(lua_State* L) {
  std::string name;
  if (!PopLuaString(L, -1, &name) || !m_pScene) {
    LogPrintf(BindingLog(), "Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  // Only geometry bindings count here. A plain lua_Object of the same name is passed over, which
  // leads to the warning below and to a second binding for the name.
  if (lua_Object* pListed = FindListed(m_Bindings, name, 2)) {
    PushBindingUserdata(L, pListed->m_pInstance);
    return 1;
  }
  if (HasBindingNamed(name))
    LogPrintf(BindingLog(), "Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  Object* pObject = m_pScene->GetObject(name, Object::kObject);
  // The lookup can return objects of other types. This test is what the casts to GeomObject in
  // lua_GeomObject's methods depend on.
  if (!pObject || pObject->GetType() != Object::kGeomObject) {
    LogPrintf(BindingLog(), "Error in function Scene:GetGeomObject() no object with name \"%s\"\n", name.c_str());
    lua_pushnil(L);
    return 1;
  }
  return Bind<lua_GeomObject>(L, pObject, name);
}

// Takes (table, pattern), writes the matching names into the caller's table and returns their
// number.
int lua_Scene::FillTableWithNames(lua_State* L, bool bGeometryOnly, const char* method, const char* stackName) {
  const int height = lua_gettop(L);
  std::string pattern;
  if (!PopLuaString(L, -1, &pattern)) {
    LogPrintf(BindingLog(), "Error at function %s bad parameter 1, expected string.\n", method);
    return 0;
  }
  // With the pattern popped, the table must be the only value left; the code below addresses it by
  // the fixed index 1.
  if (lua_gettop(L) != 1 || !lua_istable(L, 1) || !m_pScene) {
    lua_settop(L, 0);
    LogPrintf(BindingLog(), "Error at function %s invalid parameter count.\n", method);
    return 0;
  }
  const CRegularExpression expression(pattern);
  int count = 0;
  for (const auto& entry : m_pScene->GetObjects()) {
    Object* pObject = entry.second;
    // The pattern is tested against the name the scene files the object under. That is also the
    // text written out, except in the geometry form, which writes the object's own name.
    if (!pObject || !expression.Match(entry.first)) continue;
    if (bGeometryOnly && pObject->GetType() != Object::kGeomObject) continue;
    // The counter rises only for a match, so the keys run from 1 without gaps: three matches fill
    // 1 to 3. Entries the table already had beyond that stay, so scripts should go by the returned
    // count.
    lua_pushnumber(L, ++count);
    lua_pushstring(L, bGeometryOnly ? pObject->GetName().c_str() : entry.first.c_str());
    lua_settable(L, 1);
  }
  lua_settop(L, 0);
  lua_pushnumber(L, count);
  if (lua_gettop(L) != height - 1) LogLuaStackSizeError(stackName, height - 1, lua_gettop(L));
  return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_State* L) {
  return FillTableWithNames(L, false, "CUnit::FillTableWithObjects", "Scene::FillTableWithObjects");
}

int lua_Scene::FillTableWithGeomObjectNames(lua_State* L) {
  return FillTableWithNames(L, true, "Scene::FillTableWithGeomObjectNames", "Scene::FillTableWithGeomObjectNames");
}

// Takes (object name, postfix, clone meshes) and returns the object name with the postfix added.
int lua_Scene::CloneUnitObject(lua_State* L) {
  bool cloneMeshes = true;
  // The third argument is optional. If the top is not a boolean, nothing is popped, the default
  // true stands, and the strings are read from the same place.
  PopLuaBoolean(L, &cloneMeshes);
  std::string postfix, objectName;
  if (!PopLuaString(L, -1, &postfix)) {
    LogPrintf(BindingLog(), "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopLuaString(L, -1, &objectName)) {
    LogPrintf(BindingLog(), "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
    return 0;
  }
  GeomObject* pObject = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
  if (!pObject || !pObject->GetParent()) {
    LogPrintf(BindingLog(), "Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n",
              objectName.c_str());
    return 0;
  }
  // The copying starts at the parent, so the named object's siblings and their descendants are
  // copied along with it.
  CloneUnitObjectHierarchy(pObject->GetParent(), postfix, m_pScene, cloneMeshes);
  lua_pushstring(L, (objectName + postfix).c_str());
  return 1;
}

// Unlike GetObject, a missing object is not logged here, so scripts can use this to test for a
// name first. Without a scene the answer is false.
int lua_Scene::HasObject(lua_State* L) {
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(BindingLog(), "Error in function Scene:GetObject bad parameters\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pScene && m_pScene->GetObject(name, Object::kObject) != nullptr);
  return 1;
}

void CloneUnitObjectHierarchy(Object* pRoot, const std::string& postfix, Scene* pScene, bool cloneMeshes) {
  if (!pRoot || !pScene || !SceneHasRoomForClones(pScene, "Scene::CloneUnitObject", pRoot, postfix, true))
    return;
  // Lists the tree breadth-first before the first copy is made. Copies may be hung under original
  // parents, and a walk still in progress would meet them as new sources. The order also puts a
  // parent before its children, so its copy is known when theirs need it.
  std::vector<Object*> order{pRoot};
  for (size_t i = 0; i < order.size(); ++i)
    for (unsigned c = 0; c < order[i]->GetChildCount(); ++c) order.push_back(order[i]->GetChild(c));
  const CRegularExpression unitPart("(.+)(_Dummy01|_Bip01)");
  std::map<Object*, Object*> clones;
  std::vector<GeomObject*> copies;
  for (Object* pSource : order) {
    // Only geometry is copied. A child of a skipped object finds no copy of its parent in the map,
    // so its own copy hangs under the original parent.
    if (pSource->GetType() != Object::kGeomObject) continue;
    Object* pParent = pSource->GetParent();
    auto found = clones.find(pParent);
    Object* pNewParent = found != clones.end() ? found->second : pParent;
    GeomObject* pCopy = static_cast<GeomObject*>(pSource)->Clone(postfix, pScene, nullptr, cloneMeshes, false, false);
    if (!pCopy) continue;
    if (pCopy->GetParent()) pCopy->GetParent()->RemoveChild(pCopy);
    if (pNewParent) pNewParent->AddChild(pCopy);
    std::vector<std::string> groups;
    // Group 0 is the whole match, hence 3 for two groups. The postfix goes before the ending, so
    // that the ending stays last: "Tank_Dummy01" with "_2" becomes "Tank_2_Dummy01".
    if (unitPart.Match(pSource->GetName(), groups) && groups.size() == 3)
      pCopy->SetName(groups[1] + postfix + groups[2]);
    clones[pSource] = pCopy;
    copies.push_back(pCopy);
    // Comes after the renaming, because the registration and the check that follows it both go by
    // the copy's name.
    AddOrAdopt(pScene, pCopy);
  }
  // The copies carry the postfix in their object names, so the bone names their meshes hold are
  // given it too.
  for (GeomObject* pCopy : copies)
    for (unsigned m = 0; m < pCopy->GetMeshCount(); ++m) pCopy->GetMesh(m)->AddBoneNameSuffix(postfix);
}
