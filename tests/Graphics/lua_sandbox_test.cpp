// The sandbox that runs Lua from documents and scripts: text chunks only, an instruction budget,
// a memory cap.
#include "LuaSandbox.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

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
  // A state with a smaller cap, so that running out takes little time.
  void Reopen(size_t memoryLimit) {
    LuaSandbox::Close(L);
    L = LuaSandbox::Open(memoryLimit);
  }
  void TearDown() override { LuaSandbox::Close(L); }

  // The chunk's status and its first result or error message.
  std::pair<int, std::string> Run(const std::string& code) {
    lua_settop(L, 0);
    const int status = LuaSandbox::Run(L, code.data(), code.size(), "test", 1);
    const char* text = lua_tostring(L, -1);
    return {status, text ? text : "(" + std::string(luaL_typename(L, -1)) + ")"};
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
      "local done = false return select(2, load(function() if done then return nil end done = true return "
      "bytes end))",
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
    const auto result = Run(code);
    EXPECT_EQ(result.first, LUA_ERRRUN) << code;
    EXPECT_NE(result.second.find("ran over 10000000 instructions"), std::string::npos) << result.second;
  }
  // Each chunk gets the whole budget: a long but finite one still runs.
  EXPECT_EQ(Run("local n = 0 for i = 1, 1000000 do n = n + i end return n"),
            std::make_pair(0, std::string("500000500000")));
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

TEST_F(LuaSandboxTest, OnlySafeLibrariesAreOpen) {
  EXPECT_EQ(Run("return table.concat({type(io), type(package), type(debug), type(jit), type(require), "
                "type(dofile), type(loadfile), type(os.execute), type(os.getenv), type(os.clock)}, ' ')"),
            std::make_pair(0, std::string("nil nil nil nil nil nil nil nil nil function")));
}

}  // namespace
