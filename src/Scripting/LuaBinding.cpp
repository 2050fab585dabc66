/*
 * Moves values between C++ and the Lua stack, runs script code with failures logged, and holds the
 * part of class binding that does not depend on the bound type. RegisterClassTables builds a
 * methods table and a metatable per class, and the templates in the header then add one closure
 * per method. An instance is userdata carrying an object pointer and a registry reference to its
 * own field table. Reads try the shared methods first and the fields second, while writes go to
 * the fields. Stack heights are part of each function's contract, so a change in pushes or pops
 * must be matched in the callers.
 */
#include "LuaBinding.h"

#include <cmath>
#include <cstring>

#include "Log.h"
#include "LuaSandbox.h"
#include "MathUtils.h"

bool PopLuaString(lua_State* L, int index, std::string* out) {
  // The height is tested first because an index such as -1 addresses nothing on an empty stack.
  if (lua_gettop(L) == 0 || !lua_isstring(L, index)) return false;
  size_t size = 0;
  // A number is converted to a string in place here. The text belongs to Lua and is sure to last
  // only while the value is on the stack, so it is copied before the removal; passing the size
  // keeps embedded zero bytes.
  const char* text = lua_tolstring(L, index, &size);
  out->assign(text, size);
  lua_remove(L, index);
  return true;
}

bool PopLuaNumber(lua_State* L, float* out) {
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1)) return false;
  *out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}

bool PopLuaBoolean(lua_State* L, bool* out) {
  // The exact type is tested because lua_toboolean accepts any value, taking nil as false and 0 as
  // true.
  if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TBOOLEAN) return false;
  *out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}

bool GetLuaGlobalString(lua_State* L, const char* name, std::string* out) {
  lua_getglobal(L, name);
  return PopLuaString(L, -1, out);
}

bool GetLuaGlobalNumber(lua_State* L, const char* name, double* out) {
  lua_getglobal(L, name);
  if (!lua_isnumber(L, -1)) return false;
  *out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return true;
}

bool GetLuaGlobalBoolean(lua_State* L, const char* name, bool* out) {
  lua_getglobal(L, name);
  return PopLuaBoolean(L, out);
}

void GetLuaGlobalRaw(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
}

void SetLuaGlobalRaw(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  // lua_rawset expects the key below the value, so the name is moved under the value the caller
  // left on the top.
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

bool LuaNumberToInt(double value, int low, int high, int* out) {
  // Converting NaN or an infinity to int is undefined, so both are refused before the cast.
  if (!std::isfinite(value)) return false;
  // Truncation comes before the range test: with a range of 0 to 3, both 3.9 and -0.5 are
  // accepted, as 3 and 0.
  const double whole = std::trunc(value);
  if (whole < low || whole > high) return false;
  *out = static_cast<int>(whole);
  return true;
}

void LogLuaStackSizeError(const char* function, int expected, int actual) {
  LogPrintf(GetMainLog(), "Error: Stack size error at function \"%s\".\n", function);
  LogPrintf(GetMainLog(), "       Correct stack size: %d, current size: %d.\n", expected, actual);
}

void LogLuaFunctionStackError(const char* function, int before, int after) {
  LogPrintf(GetMainLog(), "ERROR: Function %s stack size error. \n", function);
  LogPrintf(GetMainLog(), "       Stack size before %d after %d\n", before, after);
}

void CheckLuaStackBalance(lua_State* L, const char* function, int entry, int taken, int pushed) {
  // Entered at height 3, a method that takes 2 arguments and pushes 1 result must end at height 2.
  const int expected = entry - taken + pushed;
  if (lua_gettop(L) != expected) LogLuaStackSizeError(function, expected, lua_gettop(L));
}

lua_State* InitLuaState() {
  lua_State* L = LuaSandbox::Open();
  if (!L) return nullptr;
  const int height = lua_gettop(L);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "randomseed");
  // Drops the math table from beneath the function, so that only randomseed and its argument are
  // there for the call.
  lua_remove(L, -2);
  lua_pushnumber(L, static_cast<float>(RandomRange(-1.1754944e-38f, 3.4028235e38f)));
  // A failed call leaves its error message on the stack, and popping it restores the starting
  // height. The state is still returned, just without the new seed.
  if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
  if (lua_gettop(L) != height) LogLuaStackSizeError("InitLuaState", height, lua_gettop(L));
  return L;
}

void CloseLuaState(lua_State* L) { LuaSandbox::Close(L); }

namespace {

// Expects one error value on the top whenever status is not 0. The message is logged before the
// pop because its text belongs to that stack value.
bool LogLuaFailure(lua_State* L, int status) {
  if (status == 0) return true;
  const char* message = lua_tostring(L, -1);
  LogPrintf(GetMainLog(), "LUA: %s\n", message ? message : "(error object is not a string)");
  lua_pop(L, 1);
  return false;
}

}  // namespace

bool CallLuaProtected(lua_State* L, int arguments, int results) {
  return LogLuaFailure(L, LuaSandbox::Call(L, arguments, results));
}

bool RunLuaText(lua_State* L, const char* code, const char* chunkName) {
  return LogLuaFailure(L, LuaSandbox::Run(L, code, std::strlen(code), chunkName, 0));
}

namespace LuaBindingDetail {

int RaiseError(lua_State* L, const char* text) {
  // Lua copies the text, so callers may pass a local buffer. lua_error does not return, and the
  // return statement merely satisfies the signature.
  lua_pushstring(L, text);
  return lua_error(L);
}

// A relative index becomes absolute, so -1 at height 3 becomes 3. Pseudo-indices lie at or below
// LUA_REGISTRYINDEX and are left as they are.
Instance* CheckInstance(lua_State* L, int index, const char* className) {
  // Argument errors name the argument by its position.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  return static_cast<Instance*>(luaL_checkudata(L, index, className));
}

void PushFields(lua_State* L, const Instance* pInstance) { lua_rawgeti(L, LUA_REGISTRYINDEX, pInstance->fieldsRef); }

int IndexInstance(lua_State* L, const char* className) {
  Instance* pInstance = CheckInstance(L, 1, className);
  lua_pushvalue(L, 2);
  // Upvalue 1 is the methods table. As it is asked first, a field assigned under a method's name
  // is stored but reading it still gives the method.
  lua_gettable(L, lua_upvalueindex(1));
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  PushFields(L, pInstance);
  if (!lua_istable(L, -1)) return 0;
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

int NewIndexInstance(lua_State* L, const char* className) {
  Instance* pInstance = CheckInstance(L, 1, className);
  // Assignments go to the instance's own table, never to the methods table, so one instance cannot
  // change another's methods this way.
  PushFields(L, pInstance);
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, -3);
  }
  lua_settop(L, 0);
  return 0;
}

int InstanceToString(lua_State* L, const char* className) {
  Instance* pInstance = CheckInstance(L, 1, className);
  char address[32];
  std::snprintf(address, sizeof address, "%p", pInstance->object);
  lua_pushfstring(L, "%s (%s)", className, address);
  return 1;
}

void DropClassTable(lua_State* L) {
  // A call through the class table or "new" with the colon passes the class table first; the
  // dot form of "new" passes none.
  if (lua_gettop(L) >= 1 && lua_rawequal(L, 1, lua_upvalueindex(1))) lua_remove(L, 1);
}

Instance* PushInstance(lua_State* L, const char* className) {
  Instance* pInstance = static_cast<Instance*>(lua_newuserdata(L, sizeof(Instance)));
  // Both members are set before the metatable is attached. The allocations below can start a
  // collection or raise a memory error, and Collect must then find a null object and LUA_NOREF
  // rather than raw memory.
  pInstance->object = nullptr;
  pInstance->fieldsRef = LUA_NOREF;
  luaL_getmetatable(L, className);
  lua_setmetatable(L, -2);
  lua_newtable(L);
  // luaL_ref pops the new table, which leaves the userdata on the top for the caller.
  pInstance->fieldsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return pInstance;
}

void RegisterClassTables(lua_State* L, const char* className, lua_CFunction construct, lua_CFunction index,
                         lua_CFunction newIndex, lua_CFunction toString, lua_CFunction collect) {
  lua_newtable(L);  // the methods table M
  const int methods = lua_gettop(L);
  luaL_newmetatable(L, className);
  const int meta = lua_gettop(L);
  lua_pushvalue(L, methods);
  SetLuaGlobalRaw(L, className);

  // With __metatable set, a script's getmetatable receives the methods table instead of the real
  // metatable, and setmetatable refuses to replace it.
  lua_pushvalue(L, methods);
  lua_setfield(L, meta, "__metatable");
  lua_pushvalue(L, methods);
  lua_pushcclosure(L, index, 1);
  lua_setfield(L, meta, "__index");
  // This closure needs no upvalue, because assignments do not look at the methods table.
  lua_pushcfunction(L, newIndex);
  lua_setfield(L, meta, "__newindex");
  lua_pushcfunction(L, toString);
  lua_setfield(L, meta, "__tostring");
  lua_pushcfunction(L, collect);
  lua_setfield(L, meta, "__gc");

  lua_newtable(L);  // the methods table's own metatable
  lua_pushvalue(L, methods);
  lua_pushcclosure(L, construct, 1);
  // One closure serves as both "new" and "__call". It is duplicated because each lua_setfield pops
  // the value it stores.
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "new");
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, methods);

  // Discards the metatable but keeps the methods table on the top, where RegisterLuaClass adds the
  // method closures.
  lua_settop(L, methods);
}

}  // namespace LuaBindingDetail
