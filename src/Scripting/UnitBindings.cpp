// The script methods of the class "Unit" and the life of unit userdata.
#include "UnitBindings.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "GeomObject.h"
#include "Log.h"
#include "Object.h"
#include "SceneBindings.h"
#include "UnitMath.h"

namespace {

// Registry field holding the main thread of the state the classes were registered in.
const char kMainStateKey[] = "Units.mainState";

CLog* UnitLog() { return GetMainLog(); }

// A bad argument's line, then the unit's name.
void LogUnitArgument(const CUnit& unit, const char* text) {
  // The text goes through "%s", so a percent sign inside it is not taken for a format.
  LogPrintf(UnitLog(), "%s", text);
  LogPrintf(UnitLog(), "\tUnit name: \"%s\"\n", unit.GetName().c_str());
}

// The stack-balance check of a method: a name with "::" gives the form with the expected height,
// one with a single colon ("Unit:TurnTo") the form with the heights before and after.
class UnitStackCheck {
 public:
  // The height is taken at construction, so the object must be made before the first argument is
  // popped, or the expected height would be wrong.
  UnitStackCheck(lua_State* L, const char* name) : m_L(L), m_nEntry(lua_gettop(L)), m_Name(name) {}
  void operator()(int taken, int pushed) const {
    // With height 3 at entry, three values taken and one pushed, the expected height is 3 - 3 + 1
    // = 1. A mismatch is only logged; the stack is not repaired.
    const int now = lua_gettop(m_L), expected = m_nEntry - taken + pushed;
    if (now == expected) return;
    if (std::strstr(m_Name, "::"))
      LogLuaStackSizeError(m_Name, expected, now);
    else
      LogLuaFunctionStackError(m_Name, m_nEntry, now);
  }

 private:
  lua_State* m_L;
  int m_nEntry;
  // The pointer is kept, not the text, so the name must outlive the check. The methods here pass
  // string literals.
  const char* m_Name;
};

// x, y and z (z on the top).
bool PopLuaPoint(lua_State* L, D3DXVECTOR3* out) {
  // Pops run from the top down, so z comes first. The chain stops at the first failure and may
  // leave the point partly filled; callers use it only when the result is true.
  return PopLuaNumber(L, &out->z) && PopLuaNumber(L, &out->y) && PopLuaNumber(L, &out->x);
}

// Numbers from the last to the first, each failure with its own text (the format takes the
// parameter's number).
bool PopLuaNumbers(lua_State* L, float* values, int count, const CUnit& unit, const char* format, bool withName) {
  // The last argument lies on the top, so the index runs down while values keep the script's
  // order. The logged number is i + 1, counted from 1 as a script author would count.
  for (int i = count - 1; i >= 0; --i) {
    if (PopLuaNumber(L, &values[i])) continue;
    LogPrintf(UnitLog(), format, i + 1);
    if (withName) LogPrintf(UnitLog(), "\tUnit name: \"%s\"\n", unit.GetName().c_str());
    return false;
  }
  return true;
}

D3DXVECTOR3 WorldPositionOf(Object* pObject) {
  const float* p = pObject->GetWorldPosition();
  // Copies the three floats out, so that the caller's point does not depend on the object's own
  // storage. The object must not be null; the methods check that first.
  return D3DXVECTOR3(p[0], p[1], p[2]);
}

void PushPoint(lua_State* L, const D3DXVECTOR3& p) { PushLuaVector(L, p.x, p.y, p.z); }

// The scene object of a lua_Object argument on the top: false when the top is no userdata;
// another class raises the argument error; pBinding null or without object gives a null object.
bool PopBoundObject(lua_State* L, lua_Object** ppBinding, Object** ppObject) {
  lua_Object* pBinding = nullptr;
  // On false the two outputs are not written, so callers set them to null beforehand.
  if (!PopLuaInstance<lua_Object>(L, &pBinding)) return false;
  *ppBinding = pBinding;
  *ppObject = pBinding ? pBinding->GetObject() : nullptr;
  // True says only that a userdata was popped. The object may still be null, and a caller that
  // needs one must test it separately.
  return true;
}

// One number, boolean or string argument for a setter; its failure text with the unit's name.
template <class Set>
int TakeNumber(CUnit* pUnit, lua_State* L, const char* text, const char* check, Set set) {
  // A null name means no check: the empty string put in its place is not read, because the check
  // below is then not called.
  const UnitStackCheck stack(L, check ? check : "");
  float value = 0.0f;
  if (!PopLuaNumber(L, &value)) {
    // A bad argument ends here, before the setter, so the unit keeps its earlier value. The script
    // gets no result and no Lua error from this function, only the log lines.
    LogUnitArgument(*pUnit, text);
    return 0;
  }
  if (check) stack(1, 0);
  set(value);
  return 0;
}

// The boolean twin of TakeNumber, with the same contract: the setter runs only after a good
// argument, and the script receives no result.
template <class Set>
int TakeBoolean(CUnit* pUnit, lua_State* L, const char* text, const char* check, Set set) {
  const UnitStackCheck stack(L, check ? check : "");
  bool value = false;
  if (!PopLuaBoolean(L, &value)) {
    LogUnitArgument(*pUnit, text);
    return 0;
  }
  if (check) stack(1, 0);
  set(value);
  return 0;
}

int PushNumberChecked(lua_State* L, float value, const char* check) {
  // The caller has already worked out the value when this check is made, so the check covers the
  // push alone.
  const UnitStackCheck stack(L, check);
  lua_pushnumber(L, value);
  stack(0, 1);
  return 1;
}

int PushBooleanChecked(lua_State* L, bool value, const char* check) {
  const UnitStackCheck stack(L, check);
  lua_pushboolean(L, value);
  stack(0, 1);
  return 1;
}

// A unit a script made itself has no objects or manager: the method logs and gives its fallback.
bool HasParts(const CUnit& unit, const char* method, bool bManager) {
  // With bManager only the manager is tested; without it both the root and the geometry object
  // must be there. The conditional covers the whole expression, so the two tests do not mix.
  if (bManager ? unit.GetUnitManager() != nullptr : unit.GetRootObject() && unit.GetGeomObject()) return true;
  LogPrintf(UnitLog(), "Error at function CUnit::%s: the unit has no %s.\n", method,
            bManager ? "unit manager" : "objects");
  return false;
}

}  // namespace

LuaBindingDetail::Instance* TestLuaInstance(lua_State* L, int index, const char* className) {
  // A relative index becomes absolute: -1 with three values on the stack becomes 3. Indexes at or
  // below LUA_REGISTRYINDEX are pseudo-indexes, not stack places, and stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  void* p = lua_touserdata(L, index);
  // When the value has no metatable, lua_getmetatable pushes nothing, so returning here leaves the
  // stack balanced.
  if (!p || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, className);
  // The class is told by the identity of its metatable. A raw comparison runs no metamethod, and a
  // class name that was not registered yields nil, which does not match.
  const bool same = lua_rawequal(L, -1, -2) != 0;
  // Removes both metatables, on a match as well as on a mismatch, so the function leaves the stack
  // as it found it.
  lua_pop(L, 2);
  return same ? static_cast<LuaBindingDetail::Instance*>(p) : nullptr;
}

lua_State* GetMainLuaState(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kMainStateKey);
  // Gives null when the field is not a thread, as before registration; the caller's own state then
  // stands in for the main one.
  lua_State* pMain = lua_tothread(L, -1);
  lua_pop(L, 1);
  return pMain ? pMain : L;
}

void RegisterUnitClasses(lua_State* L) {
  // lua_pushthread returns nonzero only for the main thread. Then lua_setfield pops the thread it
  // pushed.
  if (lua_pushthread(L)) {
    lua_setfield(L, LUA_REGISTRYINDEX, kMainStateKey);
  } else {
    // Registering from a coroutine stores nothing. A coroutine can be collected while units still
    // live, so it must not be recorded as the main state.
    lua_pop(L, 1);
  }
  RegisterLuaClass<CUnit>(L);
  RegisterLuaClass<UnitManager>(L);
}

void DetachLuaInstance(lua_State* L, LuaBindingDetail::Instance* pInstance) {
  // The userdata may outlive the object, as scripts can still hold it. The null pointer marks it
  // as deleted.
  pInstance->object = nullptr;
  // Frees the registry slot so that the fields table can be collected. With LUA_NOREF stored
  // afterwards, a second call releases nothing, since luaL_unref ignores negative references.
  luaL_unref(L, LUA_REGISTRYINDEX, pInstance->fieldsRef);
  pInstance->fieldsRef = LUA_NOREF;
}

int PushLuaMethodFallback(lua_State* L, const char* className, const char* method, char fallback) {
  LogPrintf(UnitLog(), "Error at function %s::%s: the object was deleted.\n", className, method);
  // Returns the number of values pushed, as Lua expects of a C function. An unlisted letter pushes
  // nothing and returns 0.
  switch (fallback) {
    case 'n': lua_pushnil(L); return 1;
    case 'f': lua_pushboolean(L, 0); return 1;
    case '0': lua_pushnumber(L, 0); return 1;
    default: return 0;
  }
}

template <>
CUnit* CreateLuaObject<CUnit>(lua_State* L) {
  // The caller must leave the new userdata on the top of the stack, because the instance is read
  // from there. The unit is tied to the main state and not to L, which may be a coroutine that
  // ends before the unit does.
  CUnit* pUnit = new CUnit();
  // The new instance is on the top.
  pUnit->AttachLuaInstance(GetMainLuaState(L), static_cast<LuaBindingDetail::Instance*>(lua_touserdata(L, -1)));
  RememberBindingUserdata(L);
  return pUnit;
}

template <>
void DestroyLuaObject<CUnit>(CUnit* pUnit) {
  // A unit of a manager outlives its userdata (which it holds until the state closes).
  const bool bOwned = pUnit->GetUnitManager() != nullptr;
  // The link to the userdata is cut in both cases, since the userdata is going away. Only a unit
  // without a manager is deleted here; one with a manager lives on without its script object.
  pUnit->ForgetLuaInstance();
  if (!bOwned) delete pUnit;
}

// ---- the methods, in table order ----

int CUnit::LuaSetPosition(lua_State* L) {
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::SetPosition\n");
    return 0;
  }
  SetPosition(p);
  return 0;
}

int CUnit::LuaForceSetPosition(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::ForceSetPosition");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::ForceSetPosition\n");
    return 0;
  }
  // Unlike SetPosition above, this entry also checks the stack, and it does so after the move, so
  // the check covers ForceSetPosition too.
  ForceSetPosition(p);
  stack(3, 0);
  return 0;
}

int CUnit::LuaSetRandomPosition(lua_State* L) {
  const UnitStackCheck stack(L, "Unit::SetRandomPosition");
  float v[4];
  // Four numbers are expected: x, y, z and a fourth value handed on beside the point. A failure
  // answers false, so the script gets a boolean on either path.
  if (!PopLuaNumbers(L, v, 4, *this, "Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n",
                     true)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, SetRandomPosition(D3DXVECTOR3(v[0], v[1], v[2]), v[3]));
  stack(4, 1);
  return 1;
}

int CUnit::LuaGetPosition(lua_State* L) {
  PushPoint(L, m_Position);
  return 1;
}

int CUnit::LuaGetDirection(lua_State* L) {
  D3DXVECTOR3 d;
  // Normalizes into a copy. The script gets a unit vector while m_Direction keeps its length.
  D3DXVec3Normalize(&d, &m_Direction);
  PushPoint(L, d);
  return 1;
}

int CUnit::LuaGetName(lua_State* L) {
  lua_pushstring(L, m_Name.c_str());
  return 1;
}

int CUnit::LuaBuildPath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::BuildPath");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::BuildPath\n");
    return 0;
  }
  // The path is built before the push, so the boolean the script receives is the outcome of this
  // very call.
  lua_pushboolean(L, BuildPath(p));
  stack(3, 1);
  return 1;
}

int CUnit::LuaFollowPath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::FollowPath");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
    return 0;
  }
  // The stack is checked before the movement starts, so the check covers the argument handling and
  // not what GoToPath does.
  stack(3, 0);
  GoToPath(p);
  return 0;
}

int CUnit::LuaFollowRoundPath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::FollowRoundPath");
  lua_Object* pBinding = nullptr;
  Object *pEnd = nullptr, *pPivot = nullptr;
  // The second argument lies on the top, so the end object is popped before the pivot. A userdata
  // without a scene object is refused like a missing argument.
  if (!PopBoundObject(L, &pBinding, &pEnd) || !pEnd) {
    LogPrintf(UnitLog(), "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
    return 0;
  }
  if (!PopBoundObject(L, &pBinding, &pPivot) || !pPivot) {
    LogPrintf(UnitLog(), "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
    return 0;
  }
  stack(2, 0);
  // Both world positions are read now and passed as points. The pivot goes first, which matches
  // the script's order of arguments.
  GoRound(WorldPositionOf(pPivot), WorldPositionOf(pEnd));
  return 0;
}

int CUnit::LuaFollowRoundPathPos(lua_State* L) {
  float v[6];
  if (!PopLuaNumbers(L, v, 6, *this, "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n",
                     true))
    return 0;
  // The first three numbers are the pivot and the last three the end point, the same order as in
  // FollowRoundPath.
  GoRound(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
  return 0;
}

int CUnit::LuaMoveTo(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::MoveTo");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
    return 0;
  }
  stack(3, 0);
  GoTo(p);
  return 0;
}

int CUnit::LuaMove(lua_State*) {
  Move();
  return 0;
}

int CUnit::LuaOnPosition(lua_State* L) {
  lua_pushboolean(L, m_bOnPosition);
  return 1;
}

int CUnit::LuaTurnToObject(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:TurnTo");
  lua_Object* pBinding = nullptr;
  Object* pObject = nullptr;
  // Short-circuiting matters here: pObject is written only when the pop succeeds, and it starts as
  // null for the other case.
  if (!PopBoundObject(L, &pBinding, &pObject) || !pObject) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, TurnTo(WorldPositionOf(pObject)));
  stack(1, 1);
  return 1;
}

int CUnit::LuaTurnToUnit(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:TurnToUnit");
  CUnit* pOther = nullptr;
  // The root object is required because the turn aims at its world position. A unit that has none
  // is refused with the same text as a wrong argument.
  if (!PopLuaInstance<CUnit>(L, &pOther) || !pOther || !pOther->GetRootObject()) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, TurnTo(WorldPositionOf(pOther->GetRootObject())));
  stack(1, 1);
  return 1;
}

int CUnit::LuaTurnToPosition(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:TurnToPosition");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::TurnToPosition (TurnTo)\n");
    return 0;
  }
  lua_pushboolean(L, TurnTo(p));
  stack(3, 1);
  return 1;
}

int CUnit::LuaTurnToPositionAtOnce(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::TurnToPositionAtOnce");
  static const char* const kTexts[3] = {
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n",
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n",
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n"};
  float v[3];
  // Pops z, y and x in turn, and each has its own message. The unit's name is not logged here,
  // unlike in the neighbouring methods.
  for (int i = 2; i >= 0; --i) {
    if (PopLuaNumber(L, &v[i])) continue;
    LogPrintf(UnitLog(), "%s", kTexts[i]);
    return 0;
  }
  TurnToPositionAtOnce(D3DXVECTOR3(v[0], v[1], v[2]));
  stack(3, 0);
  return 0;
}

int CUnit::LuaTurnToPathDirection(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::TurnToPathDirection");
  D3DXVECTOR3 p;
  if (!PopLuaPoint(L, &p)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::TurnToPathDirection (TurnAlongPath)\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  // The check expects nothing pushed, so it must stand before the boolean below goes on the stack.
  stack(3, 0);
  lua_pushboolean(L, TurnAlongPath(p));
  return 1;
}

int CUnit::LuaGetDistanceToUnit(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:GetDistanceToUnit");
  CUnit* pOther = nullptr;
  if (!PopLuaInstance<CUnit>(L, &pOther) || !pOther) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  // Both ends are the units' own positions, so no root object is needed, unlike in TurnToUnit. A
  // difference of (3, 4, 0) gives 5.
  const D3DXVECTOR3 d = pOther->m_Position - m_Position;
  lua_pushnumber(L, D3DXVec3Length(&d));
  stack(1, 1);
  return 1;
}

int CUnit::LuaGetDistanceToObject(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetDistanceToObject");
  lua_Object* pBinding = nullptr;
  Object* pObject = nullptr;
  if (!PopBoundObject(L, &pBinding, &pObject) || !pObject) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  // Measures from the unit's stored position to the object's position in the world, in all three
  // axes. A bad argument answers false, not a number.
  const D3DXVECTOR3 d = WorldPositionOf(pObject) - m_Position;
  lua_pushnumber(L, D3DXVec3Length(&d));
  stack(1, 1);
  return 1;
}

namespace {

// Link and Unlink: the object of the argument, or null after the method's own line.
Object* PopObjectToLink(lua_State* L, const CUnit& unit, const char* badText, const char* wrongText,
                        const char* noObjectText) {
  lua_Object* pBinding = nullptr;
  Object* pObject = nullptr;
  const char* failure = nullptr;
  // The three failures are told apart in order: no userdata, a userdata without binding, a binding
  // without object. In each of them pObject stays null, so the caller needs to test only the
  // result.
  if (!PopBoundObject(L, &pBinding, &pObject))
    failure = badText;
  else if (!pBinding)
    failure = wrongText;
  else if (!pObject)
    failure = noObjectText;
  if (failure) LogUnitArgument(unit, failure);
  return pObject;
}

}  // namespace

int CUnit::LuaLink(lua_State* L) {
  Object* pObject =
      PopObjectToLink(L, *this, "Units Error: bad parameters at function Unit::Link\n",
                      "CUnit::Link wrong argument passed\n", "CUnit::Link lua_Object does not have attached Object\n");
  // The argument is tested first, so a bad one is logged before the unit's own objects are looked
  // at. HasParts writes its own line when they are missing.
  if (pObject && HasParts(*this, "Link", false)) Link(pObject);
  return 0;
}

int CUnit::LuaUnlink(lua_State* L) {
  Object* pObject = PopObjectToLink(L, *this, "Units Error: bad parameters at function Unit::UnLink\n",
                                    "CUnit::Unlink wrong argument passed\n",
                                    "CUnit::Unlink lua_Object does not have attached Object\n");
  if (pObject && HasParts(*this, "Unlink", false)) Unlink(pObject);
  return 0;
}

int CUnit::LuaSetSpeed(lua_State* L) {
  // Written straight to the field. While an animation set is in use, UpdateAnimationSet replaces
  // this speed from the set's parameters.
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetSpeed \n", nullptr,
                    [this](float v) { m_fSpeed = v; });
}

int CUnit::LuaGetSpeed(lua_State* L) {
  lua_pushnumber(L, m_fSpeed);
  return 1;
}

int CUnit::LuaSetUseSmoothRotation(lua_State* L) {
  return TakeBoolean(this, L, "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
                     "CUnit::SetUseSmoothRotation", [this](bool b) { m_bSmoothRotation = b; });
}

int CUnit::LuaSetRotationSpeed(lua_State* L) {
  // Scripts work in degrees and the unit in radians: 180 is stored as about 3.14.
  // LuaGetRotationSpeed converts back, so a script reads the figure it wrote, apart from rounding.
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetRotationSpeed \n", nullptr,
                    [this](float v) { m_fRotationSpeed = v * kDegreesToRadians; });
}

int CUnit::LuaGetRotationSpeed(lua_State* L) {
  lua_pushnumber(L, m_fRotationSpeed * kRadiansToDegrees);
  return 1;
}

int CUnit::LuaSetZPosChangeSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n",
                    nullptr, [this](float v) {
                      // A negative speed is logged and the earlier one kept; zero is accepted. The
                      // argument has already been popped by then.
                      if (v < 0.0f)
                        LogPrintf(UnitLog(), "Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
                      else
                        m_fHeightChangeSpeed = v;
                    });
}

int CUnit::LuaGetZPosChangeSpeed(lua_State* L) {
  lua_pushnumber(L, m_fHeightChangeSpeed);
  return 1;
}

int CUnit::LuaGetRadius(lua_State* L) {
  lua_pushnumber(L, m_fRadius);
  return 1;
}

int CUnit::LuaSetRadius(lua_State* L) {
  // Goes through the unit's setter, while the getter above reads the field directly.
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetRadius \n", nullptr,
                    [this](float v) { SetRadius(v); });
}

int CUnit::LuaSetGetPositionFromSurface(lua_State* L) {
  return TakeBoolean(this, L, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n", nullptr,
                     [this](bool b) { SetGetPositionFromSurface(b); });
}

int CUnit::LuaSetAllowPriorityWhileResolving(lua_State* L) {
  return TakeBoolean(this, L, "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
                     nullptr, [this](bool b) { m_bPriorityWhileResolving = b; });
}

int CUnit::LuaOutputDebugInfo(lua_State* L) {
  return TakeBoolean(this, L, "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n",
                     nullptr, [this](bool b) { m_bOutputDebugInfo = b; });
}

int CUnit::LuaAddDebugString(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::AddDebugString");
  std::string text;
  if (!PopLuaString(L, -1, &text)) {
    LogUnitArgument(*this, "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n");
    return 0;
  }
  // Adds to the list and replaces nothing, so each call leaves one more string.
  m_DebugStrings.push_back(text);
  stack(1, 0);
  return 0;
}

int CUnit::LuaAllowAvoidingCollisions(lua_State* L) {
  return TakeBoolean(this, L,
                     "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n",
                     nullptr, [this](bool b) { m_bAvoidCollisions = b; });
}

int CUnit::LuaSetVisible(lua_State* L) {
  return TakeBoolean(this, L, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n", nullptr,
                     [this](bool b) { SetVisible(b); });
}

int CUnit::LuaSetMaxSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
                    "CUnit::SetMaxSpeed", [this](float v) { m_fMaxSpeed = v; });
}

int CUnit::LuaSetMinSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
                    "CUnit::SetMinSpeed", [this](float v) { m_fMinSpeed = v; });
}

int CUnit::LuaSetAccelerationDist(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
                    "CUnit::SetAccelerationDist", [this](float v) { SetAccelerationDist(v); });
}

int CUnit::LuaSetDecelerationDist(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
                    "CUnit::SetDecelerationDist", [this](float v) { SetDecelerationDist(v); });
}

int CUnit::LuaSetUseAcceleration(lua_State* L) {
  return TakeBoolean(this, L, "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
                     "CUnit::SetUseAcceleration", [this](bool b) { SetUseAcceleration(b); });
}

int CUnit::LuaSetAccelerationType(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetAccelerationType");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
    return 0;
  }
  // Runs before the name is judged, so an unknown type name still gets its stack check.
  // SetAccelerationType reports such a name by returning false.
  stack(1, 0);
  if (!SetAccelerationType(name))
    LogPrintf(UnitLog(),
              "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
              "Manual).\n");
  return 0;
}

int CUnit::LuaSetDestSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
                    "CUnit::SetDestSpeed", [this](float v) { m_fDestSpeed = v; });
}

int CUnit::LuaSetMaxRotSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
                    "CUnit::SetMaxRotSpeed", [this](float v) { m_fMaxRotationSpeed = v; });
}

int CUnit::LuaSetMinRotSpeed(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
                    "CUnit::SetMinRotSpeed", [this](float v) { m_fMinRotationSpeed = v; });
}

int CUnit::LuaSetRotAccelerationDist(lua_State* L) {
  return TakeNumber(this, L,
                    "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
                    "CUnit::SetRotAccelerationDist", [this](float v) { m_fRotAccelerationAngle = v; });
}

int CUnit::LuaSetRotDecelerationDist(lua_State* L) {
  return TakeNumber(this, L,
                    "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
                    "CUnit::SetRotDecelerationDist", [this](float v) { m_fRotDecelerationAngle = v; });
}

int CUnit::LuaSetUseRotAcceleration(lua_State* L) {
  return TakeBoolean(this, L,
                     "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
                     "CUnit::SetUseRotAcceleration", [this](bool b) { SetUseRotAcceleration(b); });
}

int CUnit::LuaIsValidSurfacePosition(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::IsValidSurfacePosition");
  float v[3];
  // All three coordinates must be numbers, so a script can pass a whole position, but only x and y
  // go on to the surface test.
  if (!PopLuaNumbers(L, v, 3, *this, "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", true)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, IsValidSurfacePosition(v[0], v[1]));
  stack(3, 1);
  return 1;
}

int CUnit::LuaPushLowerPriorityFromPath(lua_State* L) {
  return TakeBoolean(this, L,
                     "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
                     "CUnit::PushLowerPriorityFromPath", [this](bool b) { m_bPushLowerPriority = b; });
}

int CUnit::LuaSetUsageFrustumCulling(lua_State* L) {
  return TakeBoolean(this, L,
                     "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
                     "CUnit::SetUsageFrustumCulling", [this](bool b) { SetUsageFrustumCulling(b); });
}

int CUnit::LuaLyingInFrustum(lua_State* L) { return PushBooleanChecked(L, IsInFrustum(), "CUnit::LyingInFrustum"); }

int CUnit::LuaSetBoundingBoxScale(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
                    "CUnit::SetBoundingBoxScale", [this](float v) { SetBoundingBoxScale(v); });
}

int CUnit::LuaGetRandomSurfacePosition(lua_State* L) {
  // The argument is optional: none or nil will do. lua_isnumber also accepts a string that
  // converts to a number.
  if (lua_gettop(L) == 1 && !lua_isnil(L, 1) && !lua_isnumber(L, 1)) {
    LogUnitArgument(*this, "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n");
    return 0;
  }
  D3DXVECTOR3 p(0, 0, 0);
  // When no free place is found the script gets nil, which it can tell apart from a real position
  // at the origin.
  if (FindFreeSurfacePosition(&p))
    PushPoint(L, p);
  else
    lua_pushnil(L);
  return 1;
}

int CUnit::LuaGetRandomSurfacePositionEx(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetRandomSurfacePositionEx");
  float v[5];
  if (!PopLuaNumbers(L, v, 5, *this,
                     "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
                     true))
    return 0;
  // The first three numbers form a point, and the last two follow it in the script's order.
  PushPoint(L, GetRandomSurfacePositionEx(D3DXVECTOR3(v[0], v[1], v[2]), v[3], v[4]));
  stack(5, 1);
  return 1;
}

int CUnit::LuaGetPathLength(lua_State* L) { return PushNumberChecked(L, GetPathLength(), "CUnit::GetPathLength"); }

int CUnit::LuaGetPositionOnPath(lua_State* L) {
  return PushNumberChecked(L, m_fPathDistance, "CUnit::GetPositionOnPath");
}

int CUnit::LuaSetPositionOnPath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetPositionOnPath");
  float distance = 0.0f;
  if (!PopLuaNumber(L, &distance)) {
    LogUnitArgument(*this, "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
    return 0;
  }
  // The distance is in the same measure that GetPositionOnPath reports. The script learns from the
  // boolean whether the jump was made.
  lua_pushboolean(L, JumpToPathPosition(distance));
  stack(1, 1);
  return 1;
}

int CUnit::LuaSetCustomPath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetCustomPath");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
    return 0;
  }
  SetCustomPath(name);
  stack(1, 0);
  return 0;
}

int CUnit::LuaSetPathLoop(lua_State* L) {
  return TakeBoolean(this, L, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
                     "CUnit::SetPathLoop", [this](bool b) { SetPathLoop(b); });
}

int CUnit::LuaBuildIntermediatePath(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::BuildIntermediatePath");
  float blend = 0.0f;
  std::string name;
  // The number is the second argument and so lies on the top; the path's name is popped after it.
  if (!PopLuaNumber(L, &blend)) {
    LogUnitArgument(*this, "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
    return 0;
  }
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
    return 0;
  }
  float length = 0.0f;
  // Success answers with the length the build wrote out, failure with nil. A length of 0 is
  // therefore still a success for the script.
  if (BuildIntermediatePath(name, blend, &length))
    lua_pushnumber(L, length);
  else
    lua_pushnil(L);
  stack(2, 1);
  return 1;
}

int CUnit::LuaGetNearestUnit(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetNearestUnit");
  // The manager is asked only when there is one. A unit without a manager and a manager that finds
  // no unit both end in nil, but the first is also logged.
  CUnit* pNearest = HasParts(*this, "GetNearestUnit", true) ? m_pManager->GetNearestUnit(this) : nullptr;
  if (pNearest)
    pNearest->PushLuaValue(L);
  else
    lua_pushnil(L);
  stack(0, 1);
  return 1;
}

bool CUnit::IsInFOV(const CUnit& other) const {
  // A unit does not see itself. Without this test the zero offset would give an angle of 0 and
  // count as inside the view.
  if (&other == this) return false;
  const D3DXVECTOR3 to = other.m_Position - m_Position;
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &m_Direction, &to);
  // The length of the cross product over the dot product gives the unsigned angle, 0 to pi,
  // without normalizing either vector. Direction (1, 0, 0) and offset (1, 1, 0) give atan2(1, 1),
  // about 0.785.
  const float angle = std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&m_Direction, &to));
  // The field of view is the full opening, so half of it lies on each side: 1.6 accepts angles up
  // to 0.8. Distance plays no part.
  return angle <= m_fFieldOfView * 0.5f;
}

int CUnit::LuaIsInFOV(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::IsInfront");
  CUnit* pOther = nullptr;
  if (!PopLuaInstance<CUnit>(L, &pOther) || !pOther) {
    // The log names this method IsInfront, while scripts call it as IsInFOV; search for both when
    // tracing a message.
    LogUnitArgument(*this, "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, IsInFOV(*pOther));
  stack(1, 1);
  return 1;
}

int CUnit::LuaSetFOV(lua_State* L) {
  return TakeNumber(this, L, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", "CUnit::SetFOV",
                    [this](float v) { m_fFieldOfView = v; });
}

int CUnit::LuaGetGeomObjectName(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetGeomObjectName");
  // Both the root and the geometry object are asked for, although only the geometry object's name
  // is read. Without them the script gets nil.
  if (!HasParts(*this, "GetGeomObjectName", false)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushstring(L, m_pGeom->GetName().c_str());
  stack(0, 1);
  return 1;
}

int CUnit::LuaGetRootDummyName(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetRootDummyName");
  if (!HasParts(*this, "GetRootDummyName", false)) {
    lua_pushnil(L);
    return 1;
  }
  // lua_pushstring makes its own copy, so the script's string does not depend on the object's name
  // afterwards.
  lua_pushstring(L, m_pRoot->GetName().c_str());
  stack(0, 1);
  return 1;
}

int CUnit::LuaSetVariable(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetVariable");
  std::string name, value;
  // The value is the second argument and is popped first. If either pop fails, no variable is
  // changed.
  if (!PopLuaString(L, -1, &value)) {
    LogUnitArgument(*this, "Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
    return 0;
  }
  SetVariable(name, value);
  stack(2, 0);
  return 0;
}

int CUnit::LuaGetVariable(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetVariable");
  std::string name, value;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  // An unknown variable gives nil, while one that holds an empty string gives that string, so a
  // script can tell the two apart.
  if (GetVariable(name, &value))
    lua_pushstring(L, value.c_str());
  else
    lua_pushnil(L);
  stack(1, 1);
  return 1;
}

int CUnit::LuaGetRandomSurfacePositionCollection(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetRandomSurfacePositionCollection");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n");
    return 0;
  }
  // Without a manager the answer is the origin, after a log line. A script gets a vector on this
  // path, not nil.
  const D3DXVECTOR3 p = HasParts(*this, "GetRandomSurfacePositionCollection", true)
                            ? m_pManager->GetRandomPositionInCollection(name)
                            : D3DXVECTOR3(0, 0, 0);
  PushPoint(L, p);
  stack(1, 1);
  return 1;
}

int CUnit::LuaSetUseSmoothPath(lua_State* L) {
  return TakeBoolean(this, L, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n",
                     "CUnit::SetUseSmoothPath", [this](bool b) { SetUseSmoothPath(b); });
}

int CUnit::LuaSetScale(lua_State* L) {
  return TakeNumber(this, L, "Error at function CUnit::SetScale bad parameter 1, expected float.\n", "CUnit::SetScale",
                    [this](float v) { SetScale(v); });
}

int CUnit::LuaGetScale(lua_State* L) {
  // This scale also divides the speed of the speed-dependent animations in
  // UpdateSpeedDependentAnimations.
  lua_pushnumber(L, m_fScale);
  return 1;
}

int CUnit::LuaAddCoroutine(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::AddCoroutine");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
    return 0;
  }
  // The calling state itself is passed on, not the main one. The check below then also covers what
  // AddCoroutine does to this stack.
  AddCoroutine(L, name);
  stack(1, 0);
  return 0;
}

int CUnit::LuaGetUnitState(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetUnitState");
  lua_pushstring(L, GetUnitStateName(m_nState));
  stack(0, 1);
  return 1;
}

int CUnit::LuaWasCollisionDetected(lua_State* L) {
  return PushBooleanChecked(L, m_bCollisionDetected, "CUnit::WasCollisiontDetected");
}

int CUnit::LuaSetUserAngles(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetUserAngles");
  D3DXVECTOR3 a;
  if (!PopLuaPoint(L, &a)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::SetUserAngles\n");
    return 0;
  }
  // Scripts give degrees: 90 becomes about 1.57. The three single-axis setters below convert the
  // same way and each write one component, leaving the other two alone.
  SetUserAngles(a.x * kDegreesToRadians, a.y * kDegreesToRadians, a.z * kDegreesToRadians);
  stack(3, 0);
  return 0;
}

int CUnit::LuaSetUserAngleX(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetUserAngleX \n", "CUnit::SetUserAngleX",
                    [this](float v) { m_UserAngles[0] = v * kDegreesToRadians; });
}

int CUnit::LuaSetUserAngleY(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetUserAngleY \n", "CUnit::SetUserAngleY",
                    [this](float v) { m_UserAngles[1] = v * kDegreesToRadians; });
}

int CUnit::LuaSetUserAngleZ(lua_State* L) {
  return TakeNumber(this, L, "Units Error: bad parameters at function Unit::SetUserAngleZ \n", "CUnit::SetUserAngleZ",
                    [this](float v) { m_UserAngles[2] = v * kDegreesToRadians; });
}

int CUnit::LuaGetCurrentMoveSpeed(lua_State* L) {
  // Reads the same field as GetSpeed, so the two script methods give the same number.
  lua_pushnumber(L, m_fSpeed);
  return 1;
}

int CUnit::LuaTurnByAngle(lua_State* L) {
  return TakeNumber(this, L, "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n",
                    "CUnit::TurnByAngle", [this](float v) { TurnByAngle(v); });
}

int CUnit::LuaSetPositionFromObject(lua_State* L) {
  const UnitStackCheck stack(L, "lua_Object::SetPositionFromObject");
  // The argument is taken from the top of the stack. With an empty stack index 1 is used instead,
  // because 0 is not a valid index.
  lua_Object* pBinding = CheckLuaInstance<lua_Object>(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1);
  lua_pop(L, 1);
  // A binding without a scene object is passed over silently and the unit stays where it is.
  if (pBinding && pBinding->GetObject()) SetPositionFromObject(pBinding->GetObject());
  stack(1, 0);
  return 0;
}

// ---- animations ----

namespace {

// A number of cycles (-1 plays for ever).
bool ToCycles(float value, int* out) { return LuaNumberToInt(value, -1, INT_MAX, out); }

// name, start frame, end frame (the end on the top).
bool PopNamedFrames(lua_State* L, std::string* name, int* start, int* end) {
  float s = 0.0f, e = 0.0f;
  // All three values are popped before the frames are converted. A frame that ScriptFrame refuses
  // therefore fails the call just as a wrong type does.
  return PopLuaNumber(L, &e) && PopLuaNumber(L, &s) && PopLuaString(L, -1, name) &&
         AnimationController::ScriptFrame(s, start) && AnimationController::ScriptFrame(e, end);
}

// name, cycles, blend time, start child animation, reset on end; each failure with its number.
bool PopBlendedStart(lua_State* L, const CUnit& unit, const char* format, AnimationStartParams* out) {
  int failed = 0;
  float cycles = 0.0f;
  bool child = false, reset = false;
  // The chain stops at the first bad argument from the top, so the number logged is that of the
  // last bad one in the script's order. A cycle count outside the accepted range fails as
  // parameter 2.
  if (!PopLuaBoolean(L, &reset))
    failed = 5;
  else if (!PopLuaBoolean(L, &child))
    failed = 4;
  else if (!PopLuaNumber(L, &out->blendTime))
    failed = 3;
  else if (!PopLuaNumber(L, &cycles) || !ToCycles(cycles, &out->cycles))
    failed = 2;
  else if (!PopLuaString(L, -1, &out->name))
    failed = 1;
  if (failed) {
    LogPrintf(UnitLog(), format, failed);
    LogPrintf(UnitLog(), "\tUnit name: \"%s\"\n", unit.GetName().c_str());
    return false;
  }
  // The two flags are copied only on success, while the blend time, cycles and name may already be
  // written after a failure. Callers drop the structure when the result is false.
  out->startChildAnimation = child;
  out->resetOnEnd = reset;
  return true;
}

}  // namespace

int CUnit::LuaAddSkeletalAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:InitAnimation");
  std::string name, root, skinned;
  float s = 0.0f, e = 0.0f;
  int start = 0, end = 0;
  // The script's order is name, root object, skinned object, start frame, end frame, so the pops
  // run the other way. Swapping two of the string pops would exchange names without an error.
  if (!PopLuaNumber(L, &e) || !PopLuaNumber(L, &s) || !PopLuaString(L, -1, &skinned) || !PopLuaString(L, -1, &root) ||
      !PopLuaString(L, -1, &name) || !AnimationController::ScriptFrame(s, &start) ||
      !AnimationController::ScriptFrame(e, &end)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
    return 0;
  }
  AddSkeletalAnimation(name, root, skinned, start, end);
  stack(5, 0);
  return 0;
}

int CUnit::LuaAddMeshAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:AddMeshAnimation");
  std::string name;
  int start = 0, end = 0;
  if (!PopNamedFrames(L, &name, &start, &end)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::AddMeshAnimation\n");
    return 0;
  }
  // Called only with converted frames. If the unit has no geometry object, the call logs that and
  // adds nothing.
  AddMeshAnimation(name, start, end);
  stack(3, 0);
  return 0;
}

int CUnit::LuaAddMatrixAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:AddMatrixAnimation");
  std::string name;
  int start = 0, end = 0;
  if (!PopNamedFrames(L, &name, &start, &end)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
    return 0;
  }
  AddMatrixAnimation(name, start, end);
  stack(3, 0);
  return 0;
}

int CUnit::LuaStartUnblockedAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:StartUnblockedAnimation");
  bool child = false, reset = false;
  float cycles = 0.0f;
  int plays = 0;
  std::string name;
  const char* failure = nullptr;
  // Each step names its own argument, counted from the script's side, and stops the chain. The
  // later pops are then not tried, because the values below would be read from the wrong place.
  if (!PopLuaBoolean(L, &reset))
    failure = "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n";
  else if (!PopLuaBoolean(L, &child))
    failure = "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n";
  else if (!PopLuaNumber(L, &cycles) || !ToCycles(cycles, &plays))
    failure = "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n";
  else if (!PopLuaString(L, -1, &name))
    failure = "Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n";
  if (failure) {
    LogUnitArgument(*this, failure);
    return 0;
  }
  // Whether the animation really started is not passed to the script; a failed start shows only in
  // the log.
  StartUnblockedAnimation(name, plays, child, reset);
  stack(4, 0);
  return 0;
}

int CUnit::LuaStartUnblockedAnimationBlending(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::StartUnblockedAnimationBlending");
  AnimationStartParams start;
  if (!PopBlendedStart(L, *this, "Units Error: bad parameter %d at function Unit::StartUnblockedAnimationBlending\n",
                       &start))
    return 0;
  // Checked before the start, so the check covers the five arguments alone.
  stack(5, 0);
  StartUnblockedAnimationBlending(start.name, start.cycles, start.blendTime, start.startChildAnimation,
                                  start.resetOnEnd);
  return 0;
}

int CUnit::LuaGetAnimationLength(lua_State* L) {
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogPrintf(UnitLog(), "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    // Pushes 0 on a bad name, so the script gets a number on either path.
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, GetAnimationLength(name));
  return 1;
}

int CUnit::LuaStopAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "Unit:StopAnimation");
  bool flag = false;
  std::string name;
  // The boolean lies above the name and must be popped to reach it. Only the name goes on to
  // StopAnimation.
  if (!PopLuaBoolean(L, &flag) || !PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Units Error: bad parameters at function Unit::StopAnimation\n");
    return 0;
  }
  StopAnimation(name);
  stack(2, 0);
  return 0;
}

int CUnit::LuaIsAnimationStarted(lua_State* L) {
  std::string name;
  // A top value that is no string is left and asks about any animation.
  const bool named = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER;
  // Numbers count as names too, since Lua converts them to strings. The two forms of the question
  // differ only in the overload called below.
  if (named) PopLuaString(L, -1, &name);
  lua_pushboolean(L, named ? IsAnimationStarted(name) : IsAnimationStarted());
  return 1;
}

int CUnit::LuaSetAnimationSpeed(lua_State* L) {
  float speed = 0.0f;
  std::string name;
  if (!PopLuaNumber(L, &speed)) {
    LogUnitArgument(*this, "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
    return 0;
  }
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
    return 0;
  }
  // For an animation registered with AddSpeedDependentAnimation this value lasts only until the
  // next UpdateSpeedDependentAnimations, which sets the speed again.
  SetAnimationSpeed(name, speed);
  return 0;
}

int CUnit::LuaAddSpeedDependentAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::AddSpeedDependentAnimation");
  float speed = 0.0f;
  std::string name;
  if (!PopLuaNumber(L, &speed)) {
    LogUnitArgument(*this, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected number.\n");
    return 0;
  }
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected string.\n");
    return 0;
  }
  // The speed is the second argument and the name the first, but the unit's method takes them the
  // other way round.
  AddSpeedDependentAnimation(speed, name);
  stack(2, 0);
  return 0;
}

int CUnit::LuaSetCollisionExternalAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::SetCollisionExternalAnimation");
  AnimationStartParams start;
  if (!PopBlendedStart(L, *this, "Units Error: bad parameter %d at function Unit::SetCollisionExternalAnimation\n",
                       &start))
    return 0;
  // Also arms the collision animation, so a script needs no separate enabling call after this one.
  SetCollisionExternalAnimation(start.name, start.cycles, start.blendTime, start.startChildAnimation,
                                start.resetOnEnd);
  stack(5, 0);
  return 0;
}

int CUnit::LuaEnableCollisionExtarnalAnimation(lua_State* L) {
  return TakeBoolean(this, L,
                     "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
                     "CUnit::EnableCollisionExtarnalAnimation", [this](bool b) { EnableCollisionExtarnalAnimation(b); });
}

int CUnit::LuaSetUseAnimationSet(lua_State* L) {
  return TakeBoolean(this, L, "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
                     "CUnit::SetUseAnimationSet", [this](bool b) { SetUseAnimationSet(b); });
}

int CUnit::LuaAddAnimationToSet(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::AddAnimationToSet");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
    return 0;
  }
  // An unknown animation is refused inside and logged; the script gets no result that tells it so.
  AddAnimationToSet(name);
  stack(1, 0);
  return 0;
}

int CUnit::LuaClearAnimationSet(lua_State*) {
  ClearAnimationSet();
  return 0;
}

int CUnit::LuaAddSetAnimationParameters(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::AddSetAnimationParameters");
  float speeds[2];
  std::string name;
  // Each speed is popped alone so that it can have its own text. These texts hold no placeholder,
  // and printf ignores the surplus number it is given.
  if (!PopLuaNumbers(L, speeds + 0, 1, *this,
                     "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n", true) ||
      !PopLuaNumbers(L, speeds + 1, 1, *this,
                     "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n", true))
    return 0;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
    return 0;
  }
  // speeds[0] was popped first and is the end speed, speeds[1] the start speed. The call therefore
  // passes them in reverse, back to the script's order: name, start, end.
  AddSetAnimationParameters(name, speeds[1], speeds[0]);
  stack(3, 0);
  return 0;
}

int CUnit::LuaGetAnimationSpeed(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetAnimationSpeed");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
    return 0;
  }
  // A known string that names no animation answers 0, as does an animation at speed 0.
  lua_pushnumber(L, GetAnimationSpeed(name));
  stack(1, 1);
  return 1;
}

int CUnit::LuaSetAnimationSetLoop(lua_State* L) {
  return TakeBoolean(this, L, "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
                     "CUnit::SetAnimationSetLoop", [this](bool b) { SetAnimationSetLoop(b); });
}

int CUnit::LuaGetNumAnimationsInSet(lua_State* L) {
  return PushNumberChecked(L, static_cast<float>(GetNumAnimationsInSet()), "CUnit::GetNumAnimationsInSet");
}

int CUnit::LuaGetNumAnimationsInSetName(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetNumAnimationsInSetName");
  std::string name;
  if (!PopLuaString(L, -1, &name)) {
    LogUnitArgument(*this, "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
    return 0;
  }
  // Counts the repeats from the current entry onwards, so the number falls as a set of equal names
  // is played through.
  lua_pushnumber(L, GetNumAnimationsInSetName(name));
  stack(1, 1);
  return 1;
}

int CUnit::LuaGetCurrentSetAnimation(lua_State* L) {
  const UnitStackCheck stack(L, "CUnit::GetCurrentSetAnimation");
  // An empty string stands for no current entry, for instance once a set that does not loop has
  // been used up.
  lua_pushstring(L, GetCurrentSetAnimation().c_str());
  stack(0, 1);
  return 1;
}

// The methods in the order of the class's table.
const LuaMethod<CUnit> CUnit::kLuaMethods[] = {
    {"SetPosition", &CUnit::LuaSetPosition},
    {"ForceSetPosition", &CUnit::LuaForceSetPosition},
    {"SetRandomPosition", &CUnit::LuaSetRandomPosition},
    {"GetPosition", &CUnit::LuaGetPosition},
    {"GetDirection", &CUnit::LuaGetDirection},
    {"GetName", &CUnit::LuaGetName},
    {"AddSkeletalAnimation", &CUnit::LuaAddSkeletalAnimation},
    {"AddMeshAnimation", &CUnit::LuaAddMeshAnimation},
    {"AddMatrixAnimation", &CUnit::LuaAddMatrixAnimation},
    {"StartUnblockedAnimation", &CUnit::LuaStartUnblockedAnimation},
    {"StartUnblockedAnimationBlending", &CUnit::LuaStartUnblockedAnimationBlending},
    {"GetAnimationLength", &CUnit::LuaGetAnimationLength},
    {"StopAnimation", &CUnit::LuaStopAnimation},
    {"IsAnimationStarted", &CUnit::LuaIsAnimationStarted},
    {"BuildPath", &CUnit::LuaBuildPath},
    {"FollowPath", &CUnit::LuaFollowPath},
    {"FollowRoundPath", &CUnit::LuaFollowRoundPath},
    {"FollowRoundPathPos", &CUnit::LuaFollowRoundPathPos},
    {"MoveTo", &CUnit::LuaMoveTo},
    {"Move", &CUnit::LuaMove},
    {"OnPosition", &CUnit::LuaOnPosition},
    {"TurnToObject", &CUnit::LuaTurnToObject},
    {"c_TurnToUnit", &CUnit::LuaTurnToUnit},
    {"TurnToPosition", &CUnit::LuaTurnToPosition},
    {"TurnToPositionAtOnce", &CUnit::LuaTurnToPositionAtOnce},
    {"TurnToPathDirection", &CUnit::LuaTurnToPathDirection},
    {"GetDistanceToUnit", &CUnit::LuaGetDistanceToUnit},
    {"GetDistanceToObject", &CUnit::LuaGetDistanceToObject},
    {"Link", &CUnit::LuaLink},
    {"Unlink", &CUnit::LuaUnlink},
    {"SetSpeed", &CUnit::LuaSetSpeed},
    {"GetSpeed", &CUnit::LuaGetSpeed},
    {"SetUseSmoothRotation", &CUnit::LuaSetUseSmoothRotation},
    {"SetRotationSpeed", &CUnit::LuaSetRotationSpeed},
    {"GetRotationSpeed", &CUnit::LuaGetRotationSpeed},
    {"SetZPosChangeSpeed", &CUnit::LuaSetZPosChangeSpeed},
    {"GetZPosChangeSpeed", &CUnit::LuaGetZPosChangeSpeed},
    {"GetRadius", &CUnit::LuaGetRadius},
    {"SetRadius", &CUnit::LuaSetRadius},
    {"SetGetPositionFromSurface", &CUnit::LuaSetGetPositionFromSurface},
    {"SetAllowPriorityWhileResolving", &CUnit::LuaSetAllowPriorityWhileResolving},
    {"SetAnimationSpeed", &CUnit::LuaSetAnimationSpeed},
    {"OutputDebugInfo", &CUnit::LuaOutputDebugInfo},
    {"AddDebugString", &CUnit::LuaAddDebugString},
    {"AllowAvoidingCollisions", &CUnit::LuaAllowAvoidingCollisions},
    {"SetVisible", &CUnit::LuaSetVisible},
    {"SetMaxSpeed", &CUnit::LuaSetMaxSpeed},
    {"SetMinSpeed", &CUnit::LuaSetMinSpeed},
    {"SetAccelerationDist", &CUnit::LuaSetAccelerationDist},
    {"SetDecelerationDist", &CUnit::LuaSetDecelerationDist},
    {"SetUseAcceleration", &CUnit::LuaSetUseAcceleration},
    {"SetAccelerationType", &CUnit::LuaSetAccelerationType},
    {"SetDestSpeed", &CUnit::LuaSetDestSpeed},
    {"SetMaxRotSpeed", &CUnit::LuaSetMaxRotSpeed},
    {"SetMinRotSpeed", &CUnit::LuaSetMinRotSpeed},
    {"SetRotAccelerationDist", &CUnit::LuaSetRotAccelerationDist},
    {"SetRotDecelerationDist", &CUnit::LuaSetRotDecelerationDist},
    {"SetUseRotAcceleration", &CUnit::LuaSetUseRotAcceleration},
    {"IsValidSurfacePosition", &CUnit::LuaIsValidSurfacePosition},
    {"PushLowerPriorityFromPath", &CUnit::LuaPushLowerPriorityFromPath},
    {"SetUsageFrustumCulling", &CUnit::LuaSetUsageFrustumCulling},
    {"LyingInFrustum", &CUnit::LuaLyingInFrustum},
    {"SetBoundingBoxScale", &CUnit::LuaSetBoundingBoxScale},
    {"GetRandomSurfacePosition", &CUnit::LuaGetRandomSurfacePosition},
    {"GetRandomSurfacePositionEx", &CUnit::LuaGetRandomSurfacePositionEx},
    {"GetPathLength", &CUnit::LuaGetPathLength},
    {"GetPositionOnPath", &CUnit::LuaGetPositionOnPath},
    {"SetPositionOnPath", &CUnit::LuaSetPositionOnPath},
    {"SetCustomPath", &CUnit::LuaSetCustomPath},
    {"SetPathLoop", &CUnit::LuaSetPathLoop},
    {"BuildIntermediatePath", &CUnit::LuaBuildIntermediatePath},
    {"AddSpeedDependentAnimation", &CUnit::LuaAddSpeedDependentAnimation},
    {"GetNearestUnit", &CUnit::LuaGetNearestUnit},
    {"IsInFOV", &CUnit::LuaIsInFOV},
    {"SetFOV", &CUnit::LuaSetFOV},
    {"GetGeomObjectName", &CUnit::LuaGetGeomObjectName},
    {"GetRootDummyName", &CUnit::LuaGetRootDummyName},
    {"SetVariable", &CUnit::LuaSetVariable},
    {"GetVariable", &CUnit::LuaGetVariable},
    {"SetCollisionExternalAnimation", &CUnit::LuaSetCollisionExternalAnimation},
    {"EnableCollisionExtarnalAnimation", &CUnit::LuaEnableCollisionExtarnalAnimation},
    {"GetRandomSurfacePositionCollection", &CUnit::LuaGetRandomSurfacePositionCollection},
    {"SetUseSmoothPath", &CUnit::LuaSetUseSmoothPath},
    {"SetScale", &CUnit::LuaSetScale},
    {"GetScale", &CUnit::LuaGetScale},
    {"SetUseAnimationSet", &CUnit::LuaSetUseAnimationSet},
    {"AddAnimationToSet", &CUnit::LuaAddAnimationToSet},
    {"ClearAnimationSet", &CUnit::LuaClearAnimationSet},
    {"AddSetAnimationParameters", &CUnit::LuaAddSetAnimationParameters},
    {"GetAnimationSpeed", &CUnit::LuaGetAnimationSpeed},
    {"SetAnimationSetLoop", &CUnit::LuaSetAnimationSetLoop},
    {"GetNumAnimationsInSet", &CUnit::LuaGetNumAnimationsInSet},
    {"GetNumAnimationsInSetName", &CUnit::LuaGetNumAnimationsInSetName},
    {"GetCurrentSetAnimation", &CUnit::LuaGetCurrentSetAnimation},
    {"AddCoroutine", &CUnit::LuaAddCoroutine},
    {"GetUnitState", &CUnit::LuaGetUnitState},
    {"WasCollisionDetected", &CUnit::LuaWasCollisionDetected},
    {"SetUserAngles", &CUnit::LuaSetUserAngles},
    {"SetUserAngleX", &CUnit::LuaSetUserAngleX},
    {"SetUserAngleY", &CUnit::LuaSetUserAngleY},
    {"SetUserAngleZ", &CUnit::LuaSetUserAngleZ},
    {"GetCurrentMoveSpeed", &CUnit::LuaGetCurrentMoveSpeed},
    {"TurnByAngle", &CUnit::LuaTurnByAngle},
    {"SetPositionFromObject", &CUnit::LuaSetPositionFromObject},
    {nullptr, nullptr}};

namespace {

// What a method of a deleted unit answers, by its kind of result; the rest answer nothing.
const struct {
  // Must equal the name in kLuaMethods to the letter, as c_TurnToUnit shows with its prefix. A new
  // method that returns something needs a row here, or it answers nothing once the unit is
  // deleted.
  const char* method;
  // 'n' answers nil, 'f' false and '0' the number 0; PushLuaMethodFallback turns the letter into
  // the value.
  char fallback;
} kUnitFallbacks[] = {
    {"SetRandomPosition", 'f'}, {"GetPosition", 'n'}, {"GetDirection", 'n'}, {"GetName", 'n'}, {"BuildPath", 'f'},
    {"OnPosition", 'f'}, {"TurnToObject", 'f'}, {"c_TurnToUnit", 'f'}, {"TurnToPosition", 'f'},
    {"TurnToPathDirection", 'f'}, {"GetDistanceToUnit", 'f'}, {"GetDistanceToObject", 'f'}, {"GetSpeed", '0'},
    {"GetRotationSpeed", '0'}, {"GetZPosChangeSpeed", '0'}, {"GetRadius", '0'}, {"IsValidSurfacePosition", 'f'},
    {"LyingInFrustum", 'f'}, {"GetRandomSurfacePosition", 'n'}, {"GetRandomSurfacePositionEx", 'n'},
    {"GetPathLength", '0'}, {"GetPositionOnPath", '0'}, {"SetPositionOnPath", 'f'}, {"BuildIntermediatePath", 'n'},
    {"GetNearestUnit", 'n'}, {"IsInFOV", 'f'}, {"GetGeomObjectName", 'n'}, {"GetRootDummyName", 'n'},
    {"GetVariable", 'n'}, {"GetRandomSurfacePositionCollection", 'n'}, {"GetScale", '0'}, {"GetUnitState", 'n'},
    {"WasCollisionDetected", 'f'}, {"GetCurrentMoveSpeed", '0'}, {"GetAnimationLength", '0'},
    {"IsAnimationStarted", 'f'}, {"GetAnimationSpeed", '0'}, {"GetNumAnimationsInSet", '0'},
    {"GetNumAnimationsInSetName", '0'}, {"GetCurrentSetAnimation", 'n'}};

}  // namespace

template <>
int CallLuaMethodWithoutObject<CUnit>(lua_State* L, const LuaMethod<CUnit>* pMethod) {
  // A letter that PushLuaMethodFallback does not know, so a method without a row returns no value.
  // For example, GetScale answers 0 through its row, while Move only leaves the log line.
  char fallback = '-';
  // A plain walk over the table with a string comparison for each row. It runs only for calls on a
  // deleted unit, so its cost does not touch ordinary calls.
  for (const auto& entry : kUnitFallbacks)
    if (std::strcmp(entry.method, pMethod->name) == 0) fallback = entry.fallback;
  return PushLuaMethodFallback(L, CUnit::kLuaClassName, pMethod->name, fallback);
}
