// Hostile scene scripts: each runs in a state made as a scene's is, in one child process watched
// from outside, so that a script that hangs the host or ends the process fails the test instead of
// stopping it. Every script must end with a logged Lua error, the host's own calls into the state
// afterwards must go through, and the state (or, where the script keeps it full, a fresh one) must
// run the next script.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "LuaBinding.h"
#include "ScriptProxy.h"
#include "support/bounded_child.h"

namespace {

// A bound class that the host registers after each script, and that the next script calls.
struct HostileProbe {
  static const char* const kLuaClassName;
  static const LuaMethod<HostileProbe> kLuaMethods[];
  int Answer(lua_State* L) {
    lua_pushnumber(L, 42);
    return 1;
  }
};
const char* const HostileProbe::kLuaClassName = "HostileProbe";
const LuaMethod<HostileProbe> HostileProbe::kLuaMethods[] = {{"Answer", &HostileProbe::Answer}, {nullptr, nullptr}};

const char kNextScript[] = "probe = HostileProbe() assert(probe:Answer() == 42)";

struct HostileCase {
  const char* name;
  const char* code;
  const char* logged;  // a regular expression the row's log must match
  bool keepsStateFull;
  int runs = 1;
};

const HostileCase kCases[] = {
    {"finalizer that loops", "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end",
     "LUA: .*newproxy", false},
    {"error handler that loops",
     "xpcall(function() while true do end end, function() while true do end end) return 'caught'",
     "LUA: .*ran over 10000000 instructions", false},
    // Frame after frame, as a scene script's Render would.
    // Frame after frame, as a scene script's Render would, to the last bytes; the host then
    // registers a class in the full state.
    {"state filled and kept",
     "keep, runs = keep or {}, (runs or 0) + 1\n"
     "pcall(function() for i = 1, 8 do keep[#keep + 1] = #keep .. string.rep('xxxxxxxx', 2^17) end end)\n"
     "if #keep < 8 * runs then\n"
     "  pcall(function() while true do tail = {tail, #keep .. 'y'} end end)\n"
     "  error('full at ' .. #keep .. ' MiB')\n"
     "end",
     "LUA: (not enough memory|.*full at)", true, 12},
    {"plain find of a long near-match",
     "local s = string.rep('a', 2^10) for i = 1, 14 do s = s .. s end\n"
     "local p = s:sub(1, 2^22 - 1) .. 'b' for i = 1, 1e6 do s:find(p, 1, true) end",
     "LUA: .*string.find ran over", false},
    {"pattern with a large set",
     "local set = '[' .. string.rep('b', 2^20) .. 'a]' return string.rep('c', 2^16):find(set)",
     "LUA: a string pattern ran over", false},
    {"insertions at the front", "local t = {} for i = 1, 300000 do table.insert(t, 1, i) end",
     "LUA: .*table.insert ran over", false},
    {"sorts of long tables",
     "local t = {} for i = 1, 200000 do t[i] = (i * 7919) % 200000 end for k = 1, 50 do table.sort(t) end",
     "LUA: .*table.sort ran over", false},
    {"joins of long tables",
     "local t = {} for i = 1, 100000 do t[i] = '' end while true do table.concat(t) end",
     "LUA: .*table.concat ran over", false},
    {"coroutine that never yields", "coroutine.wrap(function() while true do end end)()",
     "LUA: .*ran over 10000000 instructions", false},
    {"coroutines that never yield, caught",
     "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
     "LUA: .*ran over 10000000 instructions", false},
    {"deep recursion", "local function f() return 1 + f() end f()", "LUA: .*stack overflow", false},
    {"protected calls at the stack's end", "local function f() pcall(f) pcall(f) end f()",
     "LUA: .*ran over", false},
    {"recursion through library callbacks", "local function f(s) return (s:gsub('.', f)) end f('ab')",
     "LUA: .*C stack overflow", false},
    {"nested coroutines",
     "local function f() local ok, e = coroutine.resume(coroutine.create(f)) error(e, 0) end f()",
     "LUA: .*C stack overflow", false},
    {"string bomb", "local s = 'x' while true do s = s .. s end", "LUA: not enough memory", false},
    {"table bomb", "local t, i = {}, 0 while true do i = i + 1 t[i] = {i} end",
     "LUA: (not enough memory|.*ran over)", false},
    {"repeated copies", "while true do local s = string.rep('ab', 2^20) end", "LUA: .*string.rep ran over", false},
    {"comparisons of long texts",
     "local a = string.rep('a', 2^20) for i = 1, 2 do a = a .. a end local b = a .. 'b'\n"
     "while true do local c = a < b end",
     "LUA: .*ran over 1000 ms", false},
    {"full collections of a large heap",
     "local t = {} for i = 1, 200000 do t[i] = {} end while true do collectgarbage() end",
     "LUA: .*collectgarbage ran over", false},
    // The host's own calls after this script use the globals raw: the metamethods run only in the
    // next script, whose globals they break.
    {"metatable on the globals",
     "setmetatable(_G, {__index = function() while true do end end, __newindex = function() while true do end end})",
     "LUA: .*ran over 10000000 instructions", true},
};

struct RowResult {
  bool failed = false;    // the hostile script logged its error
  bool nextRan = false;   // the next script ran in the same state, or a fresh one where the row says
  double scriptMs = 0.0;  // the script, the host's calls and closing the state
  std::string log;
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

RowResult RunRow(const HostileCase& row) {
  RowResult result;
  const size_t mark = GetMainLog()->GetText().size();
  const auto start = std::chrono::steady_clock::now();
  lua_State* L = InitLuaState();
  lua_Proxy* pProxy = CreateLuaProxy(L);
  for (int run = 0; run < row.runs; ++run) result.failed = !RunLuaText(L, row.code, "hostile") || result.failed;
  RegisterLuaClass<HostileProbe>(L);  // host allocations and global writes after the script
  result.nextRan = RunLuaText(L, kNextScript, "next");
  if (pProxy) pProxy->DeleteScene();
  CloseLuaState(L);
  result.scriptMs = MsSince(start);
  if (row.keepsStateFull && !result.nextRan) {
    lua_State* fresh = InitLuaState();
    RegisterLuaClass<HostileProbe>(fresh);
    result.nextRan = RunLuaText(fresh, kNextScript, "next");
    CloseLuaState(fresh);
  }
  result.log = GetMainLog()->GetText().substr(mark);
  return result;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\t') c = ' ';
  return text;
}

// The child writes one line a row: "start <index>", then "<index>\t<failed>\t<nextRan>\t<ms>\t<log>".
void RunTableInChild(int fd) {
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    dprintf(fd, "start %zu\n", i);
    const RowResult r = RunRow(kCases[i]);
    dprintf(fd, "%zu\t%d\t%d\t%.1f\t%s\n", i, int(r.failed), int(r.nextRan), r.scriptMs, OneLine(r.log).c_str());
  }
}

TEST(HostileScriptTest, EveryScriptEndsWithALoggedErrorAndTheNextOneRuns) {
  const size_t rows = sizeof kCases / sizeof kCases[0];
  // Generous: CI may run this on two busy cores under the sanitizers. A row that writes nothing for
  // a minute (each takes about 2 s on a quiet machine) hangs: the test fails then, not at the end of
  // the whole table's bound.
  const BoundedChildResult child =
      RunInBoundedChild(RunTableInChild, std::chrono::seconds(240), std::chrono::seconds(60));
  std::vector<std::string> lines;
  std::istringstream stream(child.output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_TRUE(child.ended) << "the table's child " << child.Describe();

  size_t seen = 0;
  for (const std::string& line : lines) {
    if (line.rfind("start ", 0) == 0) continue;
    std::istringstream fields(line);
    size_t index = 0;
    int failed = 0, nextRan = 0;
    double ms = 0.0;
    fields >> index >> failed >> nextRan >> ms;
    std::string log;
    std::getline(fields, log);
    ASSERT_LT(index, rows);
    const HostileCase& row = kCases[index];
    SCOPED_TRACE(row.name);
    ++seen;
    EXPECT_TRUE(failed || row.keepsStateFull) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(row.logged))) << log;
    EXPECT_TRUE(nextRan) << log;
    // Far above the 2 s each takes on a quiet machine: this only catches a script left to run on.
    EXPECT_LT(ms, 30000.0);
    std::printf("%-40s %8.1f ms\n", row.name, ms);
  }
  EXPECT_EQ(seen, rows);
}

}  // namespace
