#include "LuaSandbox.h"

#include <lua.hpp>
#include <luajit.h>

#include <cstdlib>
#include <initializer_list>

namespace LuaSandbox {

namespace {

// Instructions between two looks at the budget.
const int kHookInterval = 1000;
const char* const kRegistryKey = "LuaSandbox";

struct CState {
  size_t memoryLimit;
  size_t memoryUsed = 0;
  uint64_t executed = 0;
  int depth = 0;  // of nested Run calls
};

// Lua memory from the C heap: a state is made and closed at every update, and the C heap keeps
// freed memory for the next one where the library's own allocator returns it to the system.
// Growth past the cap is refused, which Lua raises as "not enough memory".
void* HeapAllocate(void* user, void* block, size_t oldSize, size_t size) {
  CState& state = *static_cast<CState*>(user);
  if (!block) oldSize = 0;
  if (size == 0) {
    std::free(block);
    state.memoryUsed -= oldSize;
    return nullptr;
  }
  if (size > oldSize && size - oldSize > state.memoryLimit - state.memoryUsed) return nullptr;
  void* moved = std::realloc(block, size);
  if (moved || size <= oldSize) state.memoryUsed = state.memoryUsed - oldSize + (moved ? size : oldSize);
  return moved;
}

CState* StateOf(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
  CState* state = static_cast<CState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return state;
}

void CountInstructions(lua_State* L, lua_Debug*) {
  CState* state = StateOf(L);
  if (!state) return;
  state->executed += kHookInterval;
  if (state->executed < kInstructionLimit) return;
  // From here every instruction fails, so a chunk that catches the error cannot go on.
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, 1);
  luaL_error(L, "the chunk ran over %d instructions", (int)kInstructionLimit);
}

// load and loadstring: the library's load, always in text mode.
int LoadText(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_pushliteral(L, "t");
  lua_call(L, 3, LUA_MULTRET);
  return lua_gettop(L);
}

void OpenLibraries(lua_State* L) {
  const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string};
  for (lua_CFunction open : libraries) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  for (const char* name : {"dofile", "loadfile"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  for (const char* name : {"load", "loadstring"}) {
    lua_getglobal(L, "load");
    lua_pushcclosure(L, LoadText, 1);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  lua_pushcfunction(L, luaopen_os);
  lua_call(L, 0, 0);
  lua_getglobal(L, "os");
  lua_newtable(L);
  for (const char* name : {"clock", "date", "time", "difftime"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
}

}  // namespace

lua_State* Open(size_t memoryLimit) {
  CState* state = new CState{memoryLimit};
  lua_State* L = lua_newstate(HeapAllocate, state);
  // Builds whose state needs the library's own allocator refuse a foreign one: no memory cap there.
  if (!L) L = luaL_newstate();
  if (!L) {
    delete state;
    return nullptr;
  }
  lua_pushlightuserdata(L, state);
  lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
  // Compiled traces run without the count hook.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookInterval);
  OpenLibraries(L);
  return L;
}

void Close(lua_State* L) {
  if (!L) return;
  CState* state = StateOf(L);
  lua_close(L);
  delete state;
}

int Run(lua_State* L, const char* code, size_t size, const char* name, int results) {
  int status = luaL_loadbufferx(L, code, size, name, "t");
  if (status != 0) return status;
  return Call(L, 0, results);
}

int Call(lua_State* L, int arguments, int results) {
  CState* state = StateOf(L);
  if (state && state->depth == 0) {
    state->executed = 0;
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookInterval);
  }
  if (state) ++state->depth;
  int status = lua_pcall(L, arguments, results, 0);
  if (state) --state->depth;
  // The library gives up on a refused allocation without collecting first: what the failed chunk
  // left is freed for the next one.
  if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
  return status;
}

}  // namespace LuaSandbox
