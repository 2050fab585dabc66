// Lua states for code that outside content supplies (the blocks and libraries of effect
// documents, scene scripts). Chunks load as text only (LuaJIT does not verify bytecode), the JIT
// compiler is off, a chunk ends with a Lua error after instructionLimit instructions, and the
// state's memory is capped while script code runs. The budget also pays for what the library does
// inside one C call: every allocation, and the items that table functions move, sort, join or
// visit, string searches and copies and full collections. Script-written finalizers (newproxy) are
// not offered; error handlers pass the message unchanged once the budget is spent; protected calls
// keep room on the Lua stack and calls back into scripts a bound on the C stack; a wall-clock limit
// ends a chunk whose single instructions are slow. An error outside a protected call is logged.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace LuaSandbox {

const uint64_t kInstructionLimit = 10000000;
const size_t kMemoryLimit = 64u << 20;
// Wall time of one outermost Run or Call; instructions whose time grows with their operands meet
// it before the budget.
const int kTimeLimitMs = 1000;

// A state with the base library (without dofile and loadfile; load and loadstring take text
// only), table, math, string (without dump), and of os only clock, date, time and difftime.
// Null when no state can be made. Close it with Close.
lua_State* Open(size_t memoryLimit = kMemoryLimit, uint64_t instructionLimit = kInstructionLimit);
void Close(lua_State* L);

// Loads the code as a text chunk and calls it with results results (LUA_MULTRET for all); 0, or
// the Lua status with the error message on top of the stack. The outermost Run starts a fresh
// instruction budget; chunks run from inside it (a library a chunk asks for) share it.
int Run(lua_State* L, const char* code, size_t size, const char* name, int results = -1);
// lua_pcall of the function below the arguments, with the budget as for Run.
int Call(lua_State* L, int arguments, int results);

}  // namespace LuaSandbox
