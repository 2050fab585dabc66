// The unit's place in the Lua state: its userdata, its coroutines and their frame step.
#include <lua.hpp>

#include "LuaSandbox.h"
#include "Log.h"
#include "SceneBindings.h"
#include "Unit.h"
#include "UnitBindings.h"
#include "UnitManager.h"

namespace {

// The error message on the top, as text.
const char* LuaMessage(lua_State* L, int index) {
  const char* message = lua_tostring(L, index);
  return message ? message : "(error object is not a string)";
}

}  // namespace

void CUnit::AttachLuaInstance(lua_State* L, LuaBindingDetail::Instance* pInstance) {
  m_pLuaState = L;
  m_pLuaInstance = pInstance;
}

void CUnit::ForgetLuaInstance() {
  // The userdata is being collected: the state closes or nobody holds the unit. What the unit
  // referenced in the state goes with it.
  m_pLuaInstance = nullptr;
  m_pLuaState = nullptr;
  m_nLuaReference = -1;
  m_Coroutines.clear();
}

void CUnit::DetachLua() {
  lua_State* L = m_pLuaState;
  if (!L) return;
  for (const Coroutine& coroutine : m_Coroutines) luaL_unref(L, LUA_REGISTRYINDEX, coroutine.ref);
  m_Coroutines.clear();
  if (m_pLuaInstance) DetachLuaInstance(L, m_pLuaInstance);
  m_pLuaInstance = nullptr;
  if (m_nLuaReference != -1) luaL_unref(L, LUA_REGISTRYINDEX, m_nLuaReference);
  m_nLuaReference = -1;
  m_pLuaState = nullptr;
}

void CUnit::PushLuaValue(lua_State* L) const {
  if (m_nLuaReference != -1)
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nLuaReference);
  else if (m_pLuaInstance)
    PushBindingUserdata(L, m_pLuaInstance);
  else
    lua_pushnil(L);
}

void CUnit::MakeCoroutine(lua_State* L, const std::string& functionName, const std::string& globalName,
                          const char* failureFormat) {
  const int top = lua_gettop(L);
  // Raw reads and writes: a script's metatables on the globals cannot raise in host code.
  lua_pushliteral(L, "coroutine");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "create");
    lua_rawget(L, -2);
    lua_remove(L, -2);
  }
  PushLuaValue(L);
  if (TestLuaInstance(L, -1, kLuaClassName)) {
    lua_getfield(L, -1, functionName.c_str());  // through the class's index
    lua_remove(L, -2);
  }
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushstring(L, functionName.c_str());
    lua_rawget(L, LUA_GLOBALSINDEX);
  }
  if (LuaSandbox::Call(L, 1, 1) != 0) {
    LogPrintf(GetMainLog(), failureFormat, m_Name.c_str(), functionName.c_str());
    LogPrintf(GetMainLog(), "LUA: %s\n", LuaMessage(L, -1));
  }
  lua_pushstring(L, globalName.c_str());
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
  m_Coroutines.push_back({globalName, luaL_ref(L, LUA_REGISTRYINDEX)});
  lua_settop(L, top);
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& functionName) {
  MakeCoroutine(L, functionName, m_Name + "_coroutine", "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
}

void CUnit::AddCoroutine(lua_State* L, const std::string& functionName) {
  MakeCoroutine(L, functionName, m_Name + "_coroutine" + std::to_string(m_Coroutines.size() + 1),
                "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
}

void CUnit::UpdateCoroutines(lua_State* L) {
  const int resume = m_pManager ? m_pManager->GetResumeReference() : -1;
  if (resume == -1) return;
  // By index: a coroutine may add another to the list.
  for (size_t i = 0; i < m_Coroutines.size(); ++i) {
    const int top = lua_gettop(L);
    const Coroutine coroutine = m_Coroutines[i];
    lua_rawgeti(L, LUA_REGISTRYINDEX, resume);
    lua_rawgeti(L, LUA_REGISTRYINDEX, coroutine.ref);
    PushLuaValue(L);
    if (LuaSandbox::Call(L, 2, LUA_MULTRET) != 0) {
      LogPrintf(GetMainLog(), "Error while updating units (coroutine %s).\n", coroutine.name.c_str());
      LogPrintf(GetMainLog(), "LUA: %s\n", LuaMessage(L, -1));
    } else if (lua_gettop(L) - top == 2 && lua_isboolean(L, top + 1) && !lua_toboolean(L, top + 1)) {
      LogPrintf(GetMainLog(), "Error while updating units (coroutine %s).\n", coroutine.name.c_str());
      LogPrintf(GetMainLog(), "LUA: %s\n", LuaMessage(L, top + 2));
    }
    lua_settop(L, top);
  }
}
