// The sandbox that runs Lua from documents and scripts: text chunks only, an instruction budget,
// a memory cap.
#include "LuaSandbox.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <string>

#include "support/bounded_child.h"

namespace {

// Bytecode of a small function, made in an ordinary state.
std::string Bytecode() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  EXPECT_EQ(luaL_dostring(L, "return string.dump(function() return 'ran' end)"), 0);
  size_t size = 0;
  const char* bytes = lua_tolstring(L, -1, &size);
  std::string code(bytes, size);
  lua_close(L);
  return code;
}

class LuaSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { L = LuaSandbox::Open(); }
  // A state with smaller limits, so that running out takes little time.
  void Reopen(size_t memoryLimit, uint64_t instructionLimit = LuaSandbox::kInstructionLimit) {
    LuaSandbox::Close(L);
    L = LuaSandbox::Open(memoryLimit, instructionLimit);
  }
  void TearDown() override { LuaSandbox::Close(L); }

  // The chunk's status and its first result or error message.
  std::pair<int, std::string> Run(const std::string& code) {
    lua_settop(L, 0);
    const int status = LuaSandbox::Run(L, code.data(), code.size(), "test", 1);
    const char* text = lua_tostring(L, -1);
    return {status, text ? text : "(" + std::string(luaL_typename(L, -1)) + ")"};
  }
  // The same in a child process with a bound of its own: where the budget stops nothing, the
  // chunk fails its test when the bound passes instead of hanging the whole program. The status
  // is -1 when the child did not report.
  std::pair<int, std::string> RunBounded(const std::string& code) {
    const BoundedChildResult child = RunInBoundedChild(
        [&](int fd) {
          const auto result = Run(code);
          WriteAll(fd, std::to_string(result.first) + "\n" + result.second);
        },
        std::chrono::seconds(30));
    const size_t split = child.output.find('\n');
    if (!child.ended || split == std::string::npos) return {-1, child.Describe()};
    return {std::stoi(child.output.substr(0, split)), child.output.substr(split + 1)};
  }

  lua_State* L = nullptr;
};

TEST_F(LuaSandboxTest, BinaryChunksAreRefusedEverywhere) {
  ASSERT_NE(L, nullptr);
  const std::string bytecode = Bytecode();
  lua_pushlstring(L, bytecode.data(), bytecode.size());
  lua_setglobal(L, "bytes");
  const char* const refused[] = {
      "return select(2, loadstring(bytes))",
      "return select(2, load(bytes))",
      "return select(2, load(bytes, 'x', 'b'))",
      ("local done = false return select(2, load(function() if done then return nil end done = true "
       "return bytes end))"),
  };
  for (const char* code : refused)
    EXPECT_EQ(Run(code), std::make_pair(0, std::string("attempt to load chunk with wrong mode"))) << code;
  EXPECT_EQ(Run("return type(string.dump)"), std::make_pair(0, std::string("nil")));
  EXPECT_EQ(Run("return loadstring('return 1 + 1')()"), std::make_pair(0, std::string("2")));
  EXPECT_EQ(Run("return load('return ...', 'x')(5)"), std::make_pair(0, std::string("5")));
  EXPECT_EQ(Run(bytecode).first, LUA_ERRSYNTAX);  // the host's own loads too
}

// Hot loops would run as compiled traces, which the count hook never sees: these end only with
// the JIT compiler off.
TEST_F(LuaSandboxTest, EndlessChunkEndsWithLuaErrorAndNextChunkRunsAgain) {
  const char* const endless[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",  // catching the error does not help
      "local function f() return f() end return f()",
      "local n = 0 repeat n = n + 1 until n < 0",
  };
  for (const char* code : endless) {
    const auto result = RunBounded(code);
    EXPECT_EQ(result.first, LUA_ERRRUN) << code;
    EXPECT_NE(result.second.find("ran over 10000000 instructions"), std::string::npos) << result.second;
  }
  // Each chunk gets the whole budget: a long but finite one still runs.
  EXPECT_EQ(Run("local n = 0 for i = 1, 1000000 do n = n + i end return n"),
            std::make_pair(0, std::string("500000500000")));
}

// String patterns backtrack inside one library call, where the count hook never looks: a search
// that would run for ever ends the chunk as an endless loop does; ordinary searches give the
// library's results.
TEST_F(LuaSandboxTest, EndlessPatternSearchEndsWithLuaErrorAndOthersGiveTheirResults) {
  Reopen(LuaSandbox::kMemoryLimit, 200000);
  ASSERT_EQ(Run("s = string.rep('a', 3000) p = string.rep('.-', 12) .. 'b'").first, 0);
  const char* const endless[] = {
      "return string.find(s, p)",
      "for m in s:gmatch(p) do end",
      "return (s:gsub(p, 'x'))",
      "return string.find(s, string.rep('a*', 20) .. 'b', 1)",
      "return s:match('^' .. string.rep('(a-)', 12) .. '%1b')",
      "while true do pcall(string.find, s, p) end",  // catching the error does not help
  };
  for (const char* code : endless) {
    const auto result = RunBounded(code);
    EXPECT_EQ(result.first, LUA_ERRRUN) << code;
    EXPECT_NE(result.second.find("ran over 200000 instructions"), std::string::npos)
        << code << ": " << result.second;
  }
  EXPECT_NE(RunBounded(endless[0]).second.find("a string pattern ran over"), std::string::npos);
  const std::pair<const char*, std::string> searches[] = {
      {"return table.concat({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, ' ')", "1 11 key value"},
      {"return ('f(a(b)c)d'):match('%b()')", "(a(b)c)"},
      {"return (('THE (quick) fox'):gsub('%f[%a]%a+', string.lower))", "the (quick) fox"},
      {"return ('abcabc'):match('^(abc)%1$')", "abc"},
      {"return select('#', ('x'):find('^y'))", "1"},
      {"local n = 0 for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do n = n + v end return n", "3"},
      {"return (('a.b.c'):gsub('%.', '/', 1))", "a/b.c"},
      {"return ('[x]'):find('[', 1, true)", "1"},
      {"return (string.rep('ab', 20000):gsub('b', ''))", std::string(20000, 'a')},
  };
  for (const auto& search : searches) EXPECT_EQ(Run(search.first), std::make_pair(0, search.second)) << search.first;
  const auto malformed = Run("return ('abc'):find('(%')");
  EXPECT_EQ(malformed.first, LUA_ERRRUN);
  EXPECT_NE(malformed.second.find("malformed pattern"), std::string::npos) << malformed.second;
}

TEST_F(LuaSandboxTest, MemoryIsCappedAndFreedAfterRunningOut) {
  Reopen(4u << 20);
  const char* const hungry[] = {
      "return #string.rep('x', 2^30)",
      "local t = {} for i = 1, 1e6 do t[i] = string.rep('x', 100) .. i end return #t",
  };
  for (const char* code : hungry) {
    const auto result = Run(code);
    EXPECT_EQ(result.first, LUA_ERRMEM) << code;
    EXPECT_EQ(result.second, "not enough memory") << code;
  }
  EXPECT_EQ(Run("return #string.rep('x', 2^20)"), std::make_pair(0, std::string("1048576")));
}

// The library calls that are counted against the budget (or replaced, as the plain find is) give
// the library's own results, and coroutines still yield across protected calls.
TEST_F(LuaSandboxTest, CountedLibraryCallsGiveTheLibrarysResults) {
  const std::pair<const char*, std::string> calls[] = {
      {"return ('xxabcabc'):find('abc', 4, true)", "6"},
      {"return select(2, ('xxabcabc'):find('abc', -3, true))", "8"},
      {"return select('#', ('abc'):find('z', 1, true))", "1"},
      {"return ('abc'):find('', 10, true)", "4"},
      {"return ('a.b'):find('.', 1, true)", "2"},
      {"return tostring(('abc'):find('abc', 2, true))", "nil"},
      {"local t = {1, 2} table.insert(t, 1, 0) table.insert(t, 9) return table.concat(t, ',')", "0,1,2,9"},
      {"local t = {1, 2, 3} return table.remove(t, 1) .. table.remove(t) .. table.concat(t)", "132"},
      {"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return table.concat(t)", "321"},
      {"return table.concat({'a', 'b', 'c', 'd'}, '', 2, 3)", "bc"},
      {"return table.maxn({1, 2, [10] = 3})", "10"},
      {"local n = 0 table.foreach({a = 1, b = 2}, function(k, v) n = n + v end) return n", "3"},
      {"return string.rep('ab', 3, '-')", "ab-ab-ab"},
      {"return select(2, xpcall(error, function(m) return 'handled ' .. m end, 'x'))", "handled x"},
      {"return select(2, pcall(error, 'x', 0))", "x"},
      {"local co = coroutine.wrap(function() pcall(coroutine.yield, 5) return 7 end) return co() + co()", "12"},
      {"local co = coroutine.create(function(a) return a + 1 end) return select(2, coroutine.resume(co, 1))", "2"},
      {"return type(collectgarbage('count'))", "number"},
      {"return type(newproxy)", "nil"},
  };
  for (const auto& call : calls) EXPECT_EQ(Run(call.first), std::make_pair(0, call.second)) << call.first;
}

// A chunk that spends its budget while a C call or its own error handler catches the error still
// fails; one that allocates is charged for it.
TEST_F(LuaSandboxTest, ChunkThatCatchesItsOverrunStillFails) {
  Reopen(LuaSandbox::kMemoryLimit, 200000);
  const char* const caught[] = {
      "return (xpcall(function() while true do end end, function(m) while true do end end))",
      "return (pcall(table.sort, {3, 2, 1}, function() while true do end end))",
      "local t = {} for i = 1, 100 do t[i] = string.rep('x', 2^14) .. i end return 'done'",
  };
  for (const char* code : caught) {
    const auto result = RunBounded(code);
    EXPECT_EQ(result.first, LUA_ERRRUN) << code << ": " << result.second;
    EXPECT_NE(result.second.find("ran over 200000 instructions"), std::string::npos) << code << ": " << result.second;
  }
  // Directly, without a handler that never ends: once the budget is spent the handler is not run
  // at all (it would run unmetered), and the message passes unchanged.
  const auto spent = Run("xpcall(function() while true do end end, function(m) handled = true return 'handled' end)");
  EXPECT_EQ(spent.first, LUA_ERRRUN);
  EXPECT_NE(spent.second.find("ran over 200000 instructions"), std::string::npos) << spent.second;
  EXPECT_EQ(Run("return tostring(handled)"), std::make_pair(0, std::string("nil")));
}

// A repeat count past any budget (endless, or beyond what the budget's integer holds) of an empty
// text spends the whole budget, as a large finite one does, instead of passing for free.
TEST_F(LuaSandboxTest, RepeatCountPastAnyBudgetRunsOver) {
  Reopen(LuaSandbox::kMemoryLimit, 200000);
  const char* const endless[] = {
      "return string.rep('', math.huge)",
      "return string.rep('', 2^70, '')",
      "return string.rep('', 1e9)",
  };
  for (const char* code : endless) {
    const auto result = Run(code);
    EXPECT_EQ(result.first, LUA_ERRRUN) << code;
    EXPECT_NE(result.second.find("ran over 200000 instructions"), std::string::npos)
        << code << ": " << result.second;
  }
  EXPECT_EQ(Run("return #string.rep('', 1000) .. #string.rep('ab', 3, '')"),
            std::make_pair(0, std::string("06")));
}

TEST_F(LuaSandboxTest, OnlySafeLibrariesAreOpen) {
  EXPECT_EQ(Run("return table.concat({type(io), type(package), type(debug), type(jit), type(require), "
                "type(dofile), type(loadfile), type(os.execute), type(os.getenv), type(os.clock)}, ' ')"),
            std::make_pair(0, std::string("nil nil nil nil nil nil nil nil nil function")));
}

}  // namespace
