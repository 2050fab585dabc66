// Units driven by scripts: the unit scene (ground 16 x 16, dummies D0..D2 at (4, 4), (12, 4) and
// (4, 12) with meshes M0..M2) with a sandboxed Lua state in which "Unit", "UnitManager" and the
// scene classes are registered, the scene as the global "MainScene" and the host's manager as
// "Units". Teardown: the manager, then the Lua state, then the scene.
#pragma once

#include <string>

#include "Log.h"
#include "LuaBinding.h"
#include "SceneBindings.h"
#include "UnitBindings.h"
#include "unit_scene_fixture.h"

class UnitScriptFixture : public UnitSceneFixture {
 protected:
  void SetUp() override {
    UnitSceneFixture::SetUp();
    LoadScene(16, {{4, 4}, {12, 4}, {4, 12}});
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    RegisterUnitClasses(L);
    RegisterLuaClass<lua_Scene>(L);
    RegisterLuaClass<lua_Object>(L);
    RegisterLuaClass<lua_GeomObject>(L);
    // Idle: a unit's coroutine that waits; Describe: a call's results as text, their count and
    // then each (tostring).
    ASSERT_TRUE(RunLuaText(L, R"(
      MainScene = lua_Scene()
      function Idle(u) while true do coroutine.yield() end end
      function Describe(...)
        local parts = {tostring(select('#', ...))}
        for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
        return table.concat(parts, " ")
      end)", "fixture"));
    lua_getglobal(L, "MainScene");
    CheckLuaInstance<lua_Scene>(L, -1)->SetScene(scene.get());
    lua_pop(L, 1);
    manager.reset(new UnitManager(L));
    manager->SetScene(scene.get());
    manager->SetSurface(surface.get());
    manager->Expose(L, "Units");
    UnitManager::ResetUnitNameCounter();
    MarkLog();
  }
  void TearDown() override {
    manager.reset();
    if (L) CloseLuaState(L);
    L = nullptr;
    UnitSceneFixture::TearDown();
  }

  bool Run(const std::string& code) { return RunLuaText(L, code.c_str(), "test"); }
  // The value of the expression as text (tostring), "nil" included.
  std::string Text(const std::string& expression) {
    if (!Run("result = tostring(" + expression + ")")) return "<failed>";
    lua_getglobal(L, "result");
    const std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
  }
  double Number(const std::string& expression) {
    if (!Run("result = " + expression)) return -12345.0;
    lua_getglobal(L, "result");
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  // One frame: the clock steps and the manager updates its units (their coroutines run).
  void Frame() {
    GetGlobalTimer()->Update();
    manager->Update(L);
  }

  void MarkLog() { m_LogMark = GetMainLog()->GetText().size(); }
  std::string LogSinceMark() const { return GetMainLog()->GetText().substr(m_LogMark); }
  size_t LogCount(const std::string& text) const {
    const std::string log = LogSinceMark();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool Logged(const std::string& text) const { return LogCount(text) > 0; }

  lua_State* L = nullptr;

 private:
  size_t m_LogMark = 0;
};
