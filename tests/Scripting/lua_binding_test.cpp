// Bound classes, their instances, the stack helpers and the scripting state's sandbox.
#include "LuaBinding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.h"

namespace {

size_t BindingLogCount(const std::string& text) {
  const std::string log = GetMainLog()->GetText();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A bound class that counts its live objects.
struct BindingCounter {
  static const char* const kLuaClassName;
  static const LuaMethod<BindingCounter> kLuaMethods[];
  static int s_nLive;

  BindingCounter() { ++s_nLive; }
  ~BindingCounter() { --s_nLive; }

  // Add(n): adds n and returns the total; a non-number logs and returns nil.
  int Add(lua_State* L) {
    float n = 0.0f;
    if (!PopLuaNumber(L, &n)) {
      LogPrintf(GetMainLog(), "Error at function BindingCounter::Add bad parameter 1 expected number.\n");
      lua_pushnil(L);
      return 1;
    }
    total += n;
    lua_pushnumber(L, total);
    return 1;
  }
  int Fail(lua_State*) { throw std::runtime_error("counter out of order"); }
  // Take(other): the other counter's total, through PopLuaInstance.
  int Take(lua_State* L) {
    BindingCounter* pOther = nullptr;
    if (!PopLuaInstance(L, &pOther)) {
      lua_pushboolean(L, 0);
      return 1;
    }
    lua_pushnumber(L, pOther->total);
    return 1;
  }

  float total = 0.0f;
};
int BindingCounter::s_nLive = 0;
const char* const BindingCounter::kLuaClassName = "BindingCounter";
const LuaMethod<BindingCounter> BindingCounter::kLuaMethods[] = {
    {"Add", &BindingCounter::Add}, {"Fail", &BindingCounter::Fail}, {"Take", &BindingCounter::Take}, {nullptr, nullptr}};

struct BindingOther {
  static const char* const kLuaClassName;
  static const LuaMethod<BindingOther> kLuaMethods[];
};
const char* const BindingOther::kLuaClassName = "BindingOther";
const LuaMethod<BindingOther> BindingOther::kLuaMethods[] = {{nullptr, nullptr}};

// The chunk's first result as text, or "error: <message>".
std::string BindingEval(lua_State* L, const std::string& code) {
  lua_settop(L, 0);
  if (luaL_loadstring(L, code.c_str()) != 0) return "load: " + std::string(lua_tostring(L, -1));
  if (lua_pcall(L, 0, 1, 0) != 0) return "error: " + std::string(lua_tostring(L, -1));
  lua_getglobal(L, "tostring");
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  std::string text = lua_tostring(L, -1);
  lua_settop(L, 0);
  return text;
}

class LuaBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    RegisterLuaClass<BindingCounter>(L);
    RegisterLuaClass<BindingOther>(L);
  }
  void TearDown() override { CloseLuaState(L); }
  lua_State* L = nullptr;
};

TEST_F(LuaBindingTest, ScriptsCreateCallAndExtendInstances) {
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      // Every form of construction gives an instance of the class, with no argument left over.
      {"return getmetatable(BindingCounter()) == BindingCounter", "true"},
      {"return getmetatable(BindingCounter:new()) == BindingCounter", "true"},
      {"return getmetatable(BindingCounter.new()) == BindingCounter", "true"},
      {"return select('#', BindingCounter.new())", "1"},
      // Colon and dot calls with the instance; the dot call without it is an argument error.
      {"local c = BindingCounter() c:Add(2) return c.Add(c, 3)", "5"},
      {"local c = BindingCounter() return select(2, pcall(c.Add, 2))",
       "bad argument #1 to '?' (BindingCounter expected, got number)"},
      // A wrong argument kind is logged with a fallback; the untaken arguments go with the call.
      {"local c = BindingCounter() return select('#', c:Add({}, 'x'))", "1"},
      {"local c = BindingCounter() local r = c:Add('x') return r", "nil"},
      // Fields live on the instance; methods come first; the class table stays as it was.
      {"local c = BindingCounter() c.size = 5 return c.size", "5"},
      {"local c = BindingCounter() c.Add = 1 return c:Add(4)", "4"},
      {"local c = BindingCounter() c.size = 5 return BindingCounter.size", "nil"},
      {"local a, b = BindingCounter(), BindingCounter() a.size = 5 return b.size", "nil"},
      // Functions added to the class table answer for every instance.
      {"function BindingCounter.Twice(self) return self:Add(1) * 2 end return BindingCounter():Twice()", "2"},
      // Other instances as arguments: the right class, a plain value, another class.
      {"local a, b = BindingCounter(), BindingCounter() b:Add(7) return a:Take(b)", "7"},
      {"return BindingCounter():Take(12)", "false"},
      {"return select(2, pcall(function() return BindingCounter():Take(BindingOther()) end))",
       "bad argument #1 to '?' (BindingCounter expected, got userdata)"},
      // A C++ exception becomes a Lua error.
      {"return select(2, pcall(function() BindingCounter():Fail() end))",
       "BindingCounter.Fail: counter out of order"},
  };
  for (const Case& c : cases) EXPECT_EQ(BindingEval(L, c.code), c.expected) << c.code;
  EXPECT_GE(BindingLogCount("Error at function BindingCounter::Add bad parameter 1 expected number.\n"), 2u);
}

TEST_F(LuaBindingTest, TextFormNamesClassAndObjectAddress) {
  BindingEval(L, "counter = BindingCounter()");
  lua_getglobal(L, "counter");
  BindingCounter* pCounter = CheckLuaInstance<BindingCounter>(L, -1);
  // The object's address as "%p" writes it here: 0x and lower-case hexadecimal digits.
  std::ostringstream address;
  address << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(pCounter);
  EXPECT_EQ(BindingEval(L, "return tostring(counter)"), "BindingCounter (" + address.str() + ")");
}

TEST_F(LuaBindingTest, CollectingAnInstanceFreesItsObject) {
  const int live = BindingCounter::s_nLive;
  BindingEval(L, "kept = BindingCounter() local dropped = BindingCounter()");
  EXPECT_EQ(BindingCounter::s_nLive, live + 2);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(BindingCounter::s_nLive, live + 1);
  CloseLuaState(L);
  L = nullptr;
  EXPECT_EQ(BindingCounter::s_nLive, live);
}

// Registering a class in a second state must leave the first state's instances working.
TEST_F(LuaBindingTest, SecondStateLeavesFirstWorking) {
  BindingEval(L, "first = BindingCounter() first:Add(1) first.tag = 'a'");
  lua_State* second = InitLuaState();
  ASSERT_NE(second, nullptr);
  RegisterLuaClass<BindingCounter>(second);
  EXPECT_EQ(BindingEval(second, "local c = BindingCounter() c.tag = 'b' c:Add(10) return c.tag .. c:Add(0)"), "b10");
  EXPECT_EQ(BindingEval(L, "return first.tag .. first:Add(2)"), "a3");
  CloseLuaState(second);
  EXPECT_EQ(BindingEval(L, "return first:Add(0)"), "3");
}

TEST_F(LuaBindingTest, PopFunctionsTakeOnlyTheirKinds) {
  enum Kind { kString, kNumber, kBoolean };
  struct Case {
    const char* value;  // a Lua expression, "" for an empty stack
    Kind kind;
    bool taken;
    std::string text;
  };
  const Case cases[] = {
      {"12", kString, true, "12"},     {"'ab'", kString, true, "ab"},   {"{}", kString, false, ""},
      {"nil", kString, false, ""},     {"", kString, false, ""},        {"'3.5'", kNumber, true, "3.5"},
      {"2", kNumber, true, "2"},       {"'x'", kNumber, false, ""},     {"true", kNumber, false, ""},
      {"", kNumber, false, ""},        {"true", kBoolean, true, "1"},   {"false", kBoolean, true, "0"},
      {"nil", kBoolean, false, ""},    {"0", kBoolean, false, ""},      {"", kBoolean, false, ""},
  };
  for (const Case& c : cases) {
    lua_settop(L, 0);
    if (*c.value) {
      ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.value).c_str()), 0) << c.value;
    }
    const int height = lua_gettop(L);
    std::string text;
    bool taken = false;
    if (c.kind == kString) {
      taken = PopLuaString(L, -1, &text);
    } else if (c.kind == kNumber) {
      float n = 0.0f;
      taken = PopLuaNumber(L, &n);
      if (taken) text = n == 2.0f ? "2" : std::to_string(n).substr(0, 3);
    } else {
      bool b = false;
      taken = PopLuaBoolean(L, &b);
      if (taken) text = b ? "1" : "0";
    }
    EXPECT_EQ(taken, c.taken) << c.value << " kind " << c.kind;
    EXPECT_EQ(lua_gettop(L), taken ? height - 1 : height) << c.value;
    if (taken) {
      EXPECT_EQ(text, c.text) << c.value;
    }
  }

  // Globals: a wrong kind stays pushed for the caller.
  lua_settop(L, 0);
  BindingEval(L, "name, size, flag = 'n', 4, true");
  std::string name;
  double size = 0;
  bool flag = false;
  EXPECT_TRUE(GetLuaGlobalString(L, "name", &name));
  EXPECT_TRUE(GetLuaGlobalNumber(L, "size", &size));
  EXPECT_TRUE(GetLuaGlobalBoolean(L, "flag", &flag));
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(name + std::to_string(size).substr(0, 1), "n4");
  EXPECT_FALSE(GetLuaGlobalBoolean(L, "size", &flag));
  EXPECT_FALSE(GetLuaGlobalNumber(L, "missing", &size));
  EXPECT_EQ(lua_gettop(L), 2);
}

TEST_F(LuaBindingTest, PopLuaInstanceLeavesOtherValues) {
  BindingCounter* pCounter = nullptr;
  lua_settop(L, 0);
  EXPECT_FALSE(PopLuaInstance(L, &pCounter));
  lua_pushnumber(L, 3);
  EXPECT_FALSE(PopLuaInstance(L, &pCounter));
  EXPECT_EQ(lua_gettop(L), 1);
  BindingEval(L, "counter = BindingCounter()");
  lua_pushnumber(L, 3);
  lua_getglobal(L, "counter");
  ASSERT_TRUE(PopLuaInstance(L, &pCounter));
  EXPECT_NE(pCounter, nullptr);
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST(LuaBindingNumbers, IntegersMustBeFiniteAndInRange) {
  struct Case {
    double value;
    bool ok;
    int result;
  };
  const Case cases[] = {{2.9, true, 2},         {-1.0, true, -1},        {-1.5, true, -1},
                        {-2.0, false, 0},       {1e12, false, 0},        {0.0 / 0.0, false, 0},
                        {1.0 / 0.0, false, 0},  {100.0, true, 100},      {100.5, true, 100}};
  for (const Case& c : cases) {
    int out = 77;
    EXPECT_EQ(LuaNumberToInt(c.value, -1, 100, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.result : 77) << c.value;
  }
}

// The scripting state is a sandbox: no files, processes, native code or debugger, no bytecode, a
// bounded run per host call and bounded memory.
TEST_F(LuaBindingTest, StateIsASandbox) {
  const char* const absent[] = {"io", "os.execute", "os.remove", "require", "package", "debug", "ffi",
                                "jit", "dofile", "loadfile", "string.dump"};
  for (const char* name : absent) EXPECT_EQ(BindingEval(L, std::string("return ") + name), "nil") << name;
  EXPECT_EQ(BindingEval(L, "return type(coroutine.create) .. type(coroutine.resume)"), "functionfunction");
  EXPECT_EQ(BindingEval(L, "local co = coroutine.create(function(a) return a * 2 end) "
                           "return select(2, coroutine.resume(co, 21))"),
            "42");

  // Bytecode made by an ordinary state.
  lua_State* plain = luaL_newstate();
  luaL_openlibs(plain);
  ASSERT_EQ(luaL_dostring(plain, "return string.dump(function() return 'ran' end)"), 0);
  size_t size = 0;
  const char* bytes = lua_tolstring(plain, -1, &size);
  const std::string bytecode(bytes, size);
  lua_close(plain);
  lua_pushlstring(L, bytecode.data(), bytecode.size());
  lua_setglobal(L, "bytes");
  EXPECT_EQ(BindingEval(L, "return select(2, loadstring(bytes))"), "attempt to load chunk with wrong mode");
  EXPECT_EQ(BindingEval(L, "return select(2, load(bytes))"), "attempt to load chunk with wrong mode");
  EXPECT_FALSE(RunLuaText(L, bytecode.substr(0, 3).c_str(), "bytes"));

  // A runaway script ends in a logged error; the next call runs.
  const size_t runaways = BindingLogCount("LUA: ");
  EXPECT_FALSE(RunLuaText(L, "while true do end", "runaway"));
  EXPECT_EQ(BindingLogCount("LUA: "), runaways + 1);
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_TRUE(RunLuaText(L, "after = 1", "after"));
  // Scripts run as coroutines: the budget reaches into them.
  EXPECT_FALSE(RunLuaText(L, "assert(coroutine.resume(coroutine.create(function() while true do end end)))", "co"));
  EXPECT_EQ(BindingLogCount("LUA: "), runaways + 2);
  lua_getglobal(L, "spin");
  EXPECT_TRUE(RunLuaText(L, "function spin() while true do end end", "define"));
  lua_settop(L, 0);
  lua_getglobal(L, "spin");
  EXPECT_FALSE(CallLuaProtected(L, 0, 0));
  lua_getglobal(L, "tostring");
  lua_pushnumber(L, 5);
  EXPECT_TRUE(CallLuaProtected(L, 1, 1));
  EXPECT_STREQ(lua_tostring(L, -1), "5");
  lua_settop(L, 0);

  // Growth past the cap is a memory error.
  const size_t memoryErrors = BindingLogCount("not enough memory");
  EXPECT_FALSE(RunLuaText(L, "big = string.rep('x', 100 * 1024 * 1024)", "big"));
  EXPECT_EQ(BindingLogCount("not enough memory"), memoryErrors + 1);
  EXPECT_EQ(BindingEval(L, "return #string.rep('x', 1024)"), "1024");
}

}  // namespace
