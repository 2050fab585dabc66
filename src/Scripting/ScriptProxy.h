// The scene script's link to the host: the proxy (global "Proxy") through which a script reaches
// the main scene and named scenes, tuning values, a clock and the host's message listeners, and
// whose functions "Init", "Render" and "CameraChanged" the host runs as coroutines. The host holds
// the proxy and the coroutine functions by registry reference and runs each entry point in one
// protected call, so nothing a script does to its globals ends the program.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "LuaBinding.h"
#include "SceneBindings.h"
#include "Timer.h"

class TuningControl;
class lua_Proxy;

// A tuning value mirrored into a Lua global, optionally followed by a script function run as a
// coroutine with the value.
class LuaCtrlValue {
 public:
  LuaCtrlValue(lua_Proxy* pProxy, const std::string& variableName, const std::string& ctrlKey,
               const std::string& functionName, bool runFunction, TuningControl* pTuning);
  // Inside a protected call.
  void Update(lua_State* L);
  const std::string& GetKey() const { return m_Key; }

 private:
  lua_Proxy* m_pProxy;
  std::string m_VariableName;
  std::string m_Key;
  std::string m_FunctionName;
  bool m_bRunFunction;
  TuningControl* m_pTuning;
};

class lua_Proxy {
 public:
  static const char* const kLuaClassName;
  static const LuaMethod<lua_Proxy> kLuaMethods[];
  static const size_t kMaxChangedValues = 100;

  class CMessageListener {
   public:
    virtual void OnMessage(const std::string& message) = 0;

   protected:
    ~CMessageListener() = default;
  };

  explicit lua_Proxy(lua_State* L);
  ~lua_Proxy();
  lua_Proxy(const lua_Proxy&) = delete;
  lua_Proxy& operator=(const lua_Proxy&) = delete;

  void SetScene(Scene* pScene) { m_pScene = pScene; }
  void SetTuningControl(TuningControl* pTuning) { m_pTuning = pTuning; }
  void AddScene(Scene* pScene, const std::string& name);
  void AddMessageListener(CMessageListener* pListener) { m_Listeners.push_back(pListener); }
  void RemoveMessageListener(CMessageListener* pListener);
  void SendMessageToListeners(const std::string& text);
  void AddChangedValue(const std::string& name);
  void ClearChangedValues() { m_ChangedValues.clear(); }
  bool IsValueChanged(const std::string& name) const;
  void UpdateCtrlValues(lua_State* L);
  bool RunInit(lua_State* L);
  void Render(lua_State* L);
  void OnCameraChanged(lua_State* L);
  void DeleteScene();
  lua_Scene* GetMainSceneBinding() const { return m_pMainScene; }

  int GetScene(lua_State* L);
  int RegisterInCtrl(lua_State* L);
  int GetTime(lua_State* L);
  int GetElapsedTime(lua_State* L);
  int GetCtrlValue(lua_State* L);
  int ValueChanged(lua_State* L);
  int GetSceneByName(lua_State* L);
  int SendMessage(lua_State* L);

 private:
  friend lua_Proxy* CreateLuaProxy(lua_State* L);
  friend class LuaCtrlValue;
  struct SceneEntry {
    Scene* scene;
    lua_Scene* binding;
    LuaBindingDetail::Instance* instance;
    int ref;
    std::string name;
  };
  enum CallResult { kCreateFailed, kResumeFailed, kScriptFailed, kDone };
  // Runs field F of the proxy as a new coroutine with the proxy as its argument.
  static int ScriptCallSteps(lua_State* L);
  static int UpdateCtrlValuesSteps(lua_State* L);
  CallResult RunScriptCall(lua_State* L, const char* function, const char* failureFormat, bool bSkipMissing);
  // Makes a scene binding through the class global and holds it; pushes it.
  lua_Scene* BindScene(lua_State* L, Scene* pScene, const std::string& globalName, int* pRef,
                       LuaBindingDetail::Instance** ppInstance);
  void ReleaseScene(lua_Scene* pBinding, LuaBindingDetail::Instance* pInstance, int* pRef);

  Scene* m_pScene = nullptr;
  std::string m_MainSceneName = "MainScene";
  bool m_bMainSceneBound = false;
  std::vector<std::unique_ptr<LuaCtrlValue>> m_CtrlValues;
  TuningControl* m_pTuning = nullptr;
  lua_Scene* m_pMainScene = nullptr;
  LuaBindingDetail::Instance* m_pMainSceneInstance = nullptr;
  int m_nMainSceneRef = LUA_NOREF;
  lua_State* m_pState;
  CLocalTimer m_Clock;
  int m_nLastRenderHeight = 2147483647;
  std::vector<std::string> m_ChangedValues;
  std::vector<SceneEntry> m_Scenes;
  std::vector<CMessageListener*> m_Listeners;
  // Held by the host: the proxy's own userdata and the library's coroutine functions.
  int m_nSelfRef = LUA_NOREF;
  int m_nCreateRef = LUA_NOREF;
  int m_nResumeRef = LUA_NOREF;
};

template <>
lua_Proxy* CreateLuaObject<lua_Proxy>(lua_State* L);

// Registers the scene interface classes, makes the proxy (global "Proxy") and holds it; null when
// it cannot be made (logged).
lua_Proxy* CreateLuaProxy(lua_State* L);

// Runs a script text from the main storage in the state; a missing file or a script error is
// logged ("LUA: %s\n") and gives false.
bool RunLuaScriptFile(lua_State* L, const std::string& name);
