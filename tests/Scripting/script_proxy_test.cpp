// The scene script's proxy: a script from the main storage run as Init, Render and CameraChanged
// over a loaded scene on the manual clock, its tuning mirrors, messages and scenes, and scripts
// that break the protocol's globals.
#include "ScriptProxy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "TuningControl.h"
#include "skinned_scene_fixture.h"

namespace {

size_t g_ProxyLogMark = 0;

void MarkProxyLog() { g_ProxyLogMark = GetMainLog()->GetText().size(); }
size_t ProxyLogCount(const std::string& text) {
  const std::string log = GetMainLog()->GetText().substr(g_ProxyLogMark);
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

struct ProxyMessages : lua_Proxy::CMessageListener {
  void OnMessage(const std::string& message) override { received.push_back(message); }
  std::vector<std::string> received;
};

class ScriptProxyTest : public SkinnedSceneFixture {
 protected:
  void SetUp() override {
    SkinnedSceneFixture::SetUp();
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "M");
    scenepack::AddTriangleObject(&archive, "Box", "M");
    scenepack::AddTriangleObject(&archive, "Other", "M");
    Save("proxy.sss", archive);
    scene->Load("proxy.sss", nullptr);
    UpdateScene();
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    proxy = CreateLuaProxy(L);
    ASSERT_NE(proxy, nullptr);
    proxy->SetScene(scene.get());
    proxy->SetTuningControl(&tuning);
    proxy->AddMessageListener(&messages);
  }
  void TearDown() override {
    if (L) {
      proxy->DeleteScene();
      CloseLuaState(L);
    }
    SkinnedSceneFixture::TearDown();
  }
  void WriteScript(const std::string& name, const std::string& text) {
    std::ofstream(m_strRoot + "/" + name, std::ios::binary) << text;
  }
  bool Run(const std::string& code) { return RunLuaText(L, code.c_str(), "test"); }

  lua_State* L = nullptr;
  lua_Proxy* proxy = nullptr;
  TuningControl tuning;
  ProxyMessages messages;
};

TEST_F(ScriptProxyTest, ScriptFromStorageMovesObjectsMirrorsTuningAndSendsMessages) {
  WriteScript("scene.lua",
              "function Proxy:Init()\n"
              "  box = self:GetScene():GetObject('Box')\n"
              "  self:RegisterInCtrl('speed', 'Speed', true, 'OnSpeed')\n"
              "end\n"
              "function OnSpeed(value) Proxy:SendMessage('speed ' .. value) end\n"
              "function Proxy:Render()\n"
              "  box:SetPosition(self:GetTime() * speed, 0, 0)\n"
              "  box:RotateZ(90)\n"
              "  if self:ValueChanged('LuaVariables.Speed') then self:SendMessage('changed') end\n"
              "end\n"
              "function Proxy:CameraChanged() self:SendMessage(42) end\n");
  *tuning.GetValue("LuaVariables.Speed") = 2.0f;
  ASSERT_TRUE(RunLuaScriptFile(L, "scene.lua"));
  ASSERT_TRUE(proxy->RunInit(L));
  EXPECT_EQ(messages.received, std::vector<std::string>{"speed 2"});

  At(1.5f);
  proxy->Render(L);
  UpdateScene();
  GeomObject* pBox = scene->GetGeomObject("Box");
  EXPECT_FLOAT_EQ(pBox->m_mWorld._41, 3.0f);
  EXPECT_NEAR(pBox->m_mWorld._12, 1.0f, 1e-6f);  // turned a quarter about z

  // A tuning change reaches the mirror, its function and ValueChanged for one frame only.
  *tuning.GetValue("LuaVariables.Speed") = 4.0f;
  proxy->AddChangedValue("LuaVariables.Speed");
  proxy->UpdateCtrlValues(L);
  proxy->Render(L);
  UpdateScene();
  EXPECT_FLOAT_EQ(pBox->m_mWorld._41, 6.0f);
  proxy->Render(L);
  proxy->OnCameraChanged(L);
  EXPECT_EQ(messages.received, (std::vector<std::string>{"speed 2", "speed 4", "changed", "42"}));
  EXPECT_EQ(lua_gettop(L), 0);

  MarkProxyLog();
  EXPECT_FALSE(RunLuaScriptFile(L, "missing.lua"));
  EXPECT_EQ(ProxyLogCount("LUA: "), 1u);
}

TEST_F(ScriptProxyTest, ProxyMethodsAnswerAsTheHostSetThem) {
  proxy->AddScene(scene.get(), "Sky");
  ASSERT_TRUE(Run("a = Proxy:GetScene() b = Proxy:GetScene() s1 = Proxy:GetSceneByName('Sky')"
                  " s2 = Proxy:GetSceneByName('Sky') none = Proxy:GetSceneByName('Nowhere')"
                  " same = rawequal(a, b) and rawequal(s1, s2) and rawequal(a, MainScene) and rawequal(s1, Sky)"));
  lua_getglobal(L, "same");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_getglobal(L, "none");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);

  // The mirror reads the prefixed name, GetCtrlValue the name as given.
  *tuning.GetValue("LuaVariables.K") = 7.0f;
  *tuning.GetValue("K") = 9.0f;
  ASSERT_TRUE(Run("Proxy:RegisterInCtrl('k', 'K', false, '') direct = Proxy:GetCtrlValue('K')"));
  double k = 0, direct = 0;
  ASSERT_TRUE(GetLuaGlobalNumber(L, "k", &k));
  ASSERT_TRUE(GetLuaGlobalNumber(L, "direct", &direct));
  EXPECT_EQ(k, 7.0);
  EXPECT_EQ(direct, 9.0);

  for (int i = 0; i < 101; ++i) proxy->AddChangedValue(i < 100 ? "x" : "late");
  EXPECT_TRUE(proxy->IsValueChanged("x"));
  EXPECT_FALSE(proxy->IsValueChanged("late"));
  proxy->Render(L);
  EXPECT_FALSE(proxy->IsValueChanged("x"));

  // Without tuning: logged, nil.
  proxy->SetTuningControl(nullptr);
  MarkProxyLog();
  ASSERT_TRUE(Run("v = Proxy:GetCtrlValue('K') c = Proxy:ValueChanged('K') Proxy:RegisterInCtrl('q', 'Q', false, '')"));
  EXPECT_EQ(ProxyLogCount("Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n"), 1u);
  EXPECT_EQ(ProxyLogCount("Error at function lua_Proxy::ValueChanged TunningControl is not set.\n"), 1u);
  EXPECT_EQ(ProxyLogCount("Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n"), 1u);
}

// The arguments are checked from the last to the first; only the first bad one found is logged.
TEST_F(ScriptProxyTest, RegisterInCtrlNamesItsLastBadArgument) {
  const struct {
    const char* arguments;
    const char* logged;
  } cases[] = {
      {"{}, {}, 'x', nil", "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"{}, {}, 1, 'f'", "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
      {"{}, {}, false, 'f'", "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"{}, 'K', false, 'f'", "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n"},
  };
  for (const auto& c : cases) {
    MarkProxyLog();
    ASSERT_TRUE(Run(std::string("Proxy:RegisterInCtrl(") + c.arguments + ")")) << c.arguments;
    EXPECT_EQ(ProxyLogCount(c.logged), 1u) << c.arguments;
    EXPECT_EQ(ProxyLogCount("Bad parameter("), 1u) << c.arguments;
  }
}

TEST_F(ScriptProxyTest, ScriptCallsFailLoggedAndTheFrameGoesOn) {
  const struct {
    const char* script;
    bool init;
    size_t logs;  // lines with "LUA: " or the render failure
  } cases[] = {
      {"", false, 1},                                             // no Init
      {"function Proxy:Init() error('broken') end", false, 1},    // raises
      {"function Proxy:Init() coroutine.yield() end", true, 0},   // a yield ends the run
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(std::string("Proxy.Init = nil ") + c.script));
    MarkProxyLog();
    EXPECT_EQ(proxy->RunInit(L), c.init) << c.script;
    EXPECT_EQ(ProxyLogCount("LUA: "), c.logs) << c.script;
  }
  // A missing Render logs twice a frame; one that fails logs its own text.
  MarkProxyLog();
  proxy->Render(L);
  EXPECT_EQ(ProxyLogCount("LUA: "), 2u);
  ASSERT_TRUE(Run("function Proxy:Render() error('bad frame') end"));
  proxy->Render(L);
  EXPECT_EQ(ProxyLogCount("Proxy:Render() failed : "), 1u);
  proxy->OnCameraChanged(L);  // none defined: silent
  EXPECT_EQ(ProxyLogCount("LUA: "), 2u);

  // A yielding Render starts again from its beginning each frame.
  ASSERT_TRUE(Run("n = 0 function Proxy:Render() n = n + 1 coroutine.yield() n = n + 100 end"));
  proxy->Render(L);
  proxy->Render(L);
  double n = 0;
  ASSERT_TRUE(GetLuaGlobalNumber(L, "n", &n));
  EXPECT_EQ(n, 2.0);

  // A host that leaves a value on the stack between frames is told, on a line of its own.
  MarkProxyLog();
  lua_pushnil(L);
  proxy->Render(L);
  lua_pop(L, 1);
  EXPECT_EQ(ProxyLogCount("ERROR stack size is changing.\n"), 1u);

  // The protocol's globals overwritten: logged errors at worst, never an abort; the host still
  // holds the proxy and the coroutine functions.
  ASSERT_TRUE(Run("function Proxy:Render() frames = (frames or 0) + 1 end"));
  ASSERT_TRUE(Run("coroutine = nil"));
  proxy->Render(L);
  ASSERT_TRUE(Run("Proxy = 5"));
  proxy->Render(L);
  ASSERT_TRUE(Run("Proxy = nil collectgarbage() collectgarbage()"));
  proxy->Render(L);
  proxy->OnCameraChanged(L);
  double frames = 0;
  ASSERT_TRUE(GetLuaGlobalNumber(L, "frames", &frames));
  EXPECT_EQ(frames, 3.0);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptProxyTest, DeletedAndCollectedBindingsAreNeitherFreedTwiceNorDrawn) {
  ASSERT_TRUE(Run("s = Proxy:GetScene() keep = s:GetObject('Box') s:GetGeomObject('Box') s:GetObject('Other')"
                  " keep:OutputDebugInfo(true) Other = nil Box = 'text' MainScene = nil collectgarbage()"));
  ASSERT_NE(proxy->GetMainSceneBinding(), nullptr);
  EXPECT_EQ(proxy->GetMainSceneBinding()->GetBindings().size(), 1u);  // only the one still held
  proxy->Render(L);
  proxy->DeleteScene();
  EXPECT_EQ(proxy->GetMainSceneBinding(), nullptr);
  ASSERT_TRUE(Run("collectgarbage() ok = pcall(function() return keep:GetName() end)"));
  bool ok = true;
  ASSERT_TRUE(GetLuaGlobalBoolean(L, "ok", &ok));
  EXPECT_FALSE(ok);
  // The scene can be bound again after deletion.
  ASSERT_TRUE(Run("again = Proxy:GetScene():GetObject('Box'):GetName()"));
  std::string again;
  ASSERT_TRUE(GetLuaGlobalString(L, "again", &again));
  EXPECT_EQ(again, "Box");
  lua_settop(L, 0);
  MarkProxyLog();
  CloseLuaState(L);
  L = nullptr;
  EXPECT_EQ(ProxyLogCount("Lua proxy deleted.\n"), 1u);
}

TEST_F(ScriptProxyTest, RenderDrawsTheNamesAndBoxesOfObjectsThatAskForIt) {
  DestroyDebugInfo();
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 4.0f / 3.0f, 1.0f, 100.0f);
  pManager->SetTransform(D3DTS_VIEW, &view);
  pManager->SetTransform(D3DTS_PROJECTION, &projection);
  D3DVIEWPORT9 viewport;
  pManager->GetDevice()->GetViewport(&viewport);
  // Box in front of the camera, Other behind it: both get their cube, only Box its name.
  ASSERT_TRUE(Run("s = Proxy:GetScene() b = s:GetObject('Box') o = s:GetObject('Other') s:GetObject('Quiet')"
                  " b:SetPosition(2.5, 0, 10) b:OutputDebugInfo(true) b:SetBoundingBoxSize(2)"
                  " o:SetPosition(0, 0, -10) o:OutputDebugInfo(true)"));
  proxy->Render(L);
  CDebugInfo* pDebugInfo = GetDebugInfo();
  const auto& queue = pDebugInfo->GetQueuedText().GetQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].m_strText, "Box");
  const float nx = 2.5f * 0.75f / 10.0f;  // cot(45) / aspect * x / z
  // The overlay queues text at pixel centres.
  EXPECT_EQ(queue[0].m_fX, float(int((viewport.Width * 0.5f + viewport.X) * (nx + 1.0f))) + 0.5f);
  EXPECT_EQ(queue[0].m_fY, float(int(viewport.Height - (viewport.Height * 0.5f + viewport.Y))) + 0.5f);
  const auto& lines = pDebugInfo->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 2u * 24u);
  // The first edge of Box's cube runs from (-h, -h, -h) to (+h, -h, -h) around its place.
  EXPECT_FLOAT_EQ(lines[0].x, 1.5f);
  EXPECT_FLOAT_EQ(lines[0].z, 9.0f);
  EXPECT_FLOAT_EQ(lines[1].x, 3.5f);
  EXPECT_FLOAT_EQ(lines[1].y, -1.0f);
  EXPECT_FLOAT_EQ(lines[24].x, -25.0f);  // Other's cube of the default size 50
  DestroyDebugInfo();
}

// Bad arguments log exactly the method's own lines, with no stack-size error after them (the stack
// check counts only the arguments the method took); good ones log nothing.
TEST_F(ScriptProxyTest, BadArgumentsLogOnlyTheMethodsOwnLines) {
  ASSERT_TRUE(Run("box = Proxy:GetScene():GetObject('Box') geom = Proxy:GetScene():GetGeomObject('Box')"));
  // The lines a call logs, without their time stamps; the script itself must not fail.
  auto loggedBy = [&](const std::string& call) {
    const size_t mark = GetMainLog()->GetText().size();
    EXPECT_TRUE(Run(call)) << call;
    std::istringstream text(GetMainLog()->GetText().substr(mark));
    std::vector<std::string> lines;
    const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
    for (std::string line; std::getline(text, line);) lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
  };
  const std::string box = "\tObject name: \"Box\"";
  const std::string geom = "\tlua_GeomObject name: \"Box\"";
  const struct {
    const char* call;
    std::vector<std::string> lines;
  } cases[] = {
      {"Proxy:GetCtrlValue()", {"Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string."}},
      {"Proxy:ValueChanged(nil)", {"Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string."}},
      {"Proxy:SendMessage({})", {"Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string."}},
      {"Proxy:GetSceneByName()", {"Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string."}},
      {"Proxy:RegisterInCtrl('v', 'Key', 'x', 'OnV')",
       {"Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean"}},
      {"box:RotateX('a')", {"Object Error: bad parameter (1) at function lua_Object::RotateX expected number", box}},
      {"box:SetScale()", {"Object Error: bad parameter (1) at function lua_Object::SetScale expected number", box}},
      {"box:SetBoundingBoxSize()", {"Object Error: bad parameters at function lua_Object::SetBoundingBoxSize", box}},
      {"box:OutputDebugInfo(1)", {"Object Error: bad parameters at function lua_Object::OutputDebugInfo", box}},
      {"box:SetStartAnimationFromParent(1, true)",
       {"Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.", box}},
      {"geom:SetMaterial('M', 'x')",
       {"lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.", geom}},
      {"geom:SetMaterial({}, 0)",
       {"lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.", geom}},
      {"geom:SetMaterial('N', 0)", {"Error at function lua_GeomObject::SetMaterial, no material with name N.", geom}},
      // Frames are checked as the animation controller checks them.
      {"geom:AddMeshAnimation('a', 0, 1/0)",
       {"lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation", geom}},
      {"geom:AddMeshAnimation('a', 0/0, 10)",
       {"lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation", geom}},
      {"geom:AddSkeletalAnimation('a', 'Box', 0, 3e9)",
       {"lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation", geom}},
      // Good arguments log nothing.
      {"box:RotateX(10) box:SetBoundingBoxSize(2) geom:SetMaterial('M', 0) Proxy:SendMessage('hi')", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(loggedBy(c.call), c.lines) << c.call;
}

}  // namespace
