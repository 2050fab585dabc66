/*
 * Connects the engine to a script's Proxy object. CreateLuaProxy makes the binding, stores it as
 * the global Proxy and keeps registry references to it and to coroutine.create and
 * coroutine.resume. It has to come first, because Init, Render and CameraChanged go through
 * RunScriptCall, which uses those references to run the named method in a fresh coroutine. Scene
 * bindings are made when a script first asks for them and are held by registry reference until the
 * proxy releases them. Tuning values are copied into Lua globals at registration and again by
 * UpdateCtrlValues.
 */
#include "ScriptProxy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Log.h"
#include "LuaSandbox.h"
#include "Storage.h"
#include "UnitBindings.h"
#include "TuningControl.h"

namespace {

CLog* ProxyLog() { return GetMainLog(); }

// lua_tostring gives null for an error value such as a table or nil, and a null must not reach %s.
// The text belongs to the stack value, so callers log it before they lower the stack.
const char* ErrorText(lua_State* L, int index) {
  const char* text = lua_tostring(L, index);
  return text ? text : "(error object is not a string)";
}

}  // namespace

template <>
lua_Proxy* CreateLuaObject<lua_Proxy>(lua_State* L) {
  return new lua_Proxy(L);
}

const char* const lua_Proxy::kLuaClassName = "lua_Proxy";
const LuaMethod<lua_Proxy> lua_Proxy::kLuaMethods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {"ValueChanged", &lua_Proxy::ValueChanged},
    {"GetSceneByName", &lua_Proxy::GetSceneByName},
    {"SendMessage", &lua_Proxy::SendMessage},
    {nullptr, nullptr}};

lua_Proxy::lua_Proxy(lua_State* L) : m_pState(L), m_Clock(1.0f, 0.0f, GetGlobalTimer()) { m_Clock.SetTime(0.0f); }

// A named scene no script asked for still has a null binding and LUA_NOREF; ReleaseScene then
// skips the deletion, and luaL_unref ignores that reference.
lua_Proxy::~lua_Proxy() {
  DeleteScene();
  for (SceneEntry& entry : m_Scenes) ReleaseScene(entry.binding, entry.instance, &entry.ref);
  m_CtrlValues.clear();
  LogPrintf(ProxyLog(), "Lua proxy deleted.\n");
}

// Only records the scene; GetSceneByName binds it at the first request. If two entries share a
// name, the lookup finds the earlier one.
void lua_Proxy::AddScene(Scene* pScene, const std::string& name) {
  m_Scenes.push_back({pScene, nullptr, nullptr, LUA_NOREF, name});
}

void lua_Proxy::RemoveMessageListener(CMessageListener* pListener) {
  auto it = std::find(m_Listeners.begin(), m_Listeners.end(), pListener);
  if (it != m_Listeners.end()) m_Listeners.erase(it);
}

void lua_Proxy::SendMessageToListeners(const std::string& text) {
  // A listener may remove itself while called.
  const std::vector<CMessageListener*> listeners = m_Listeners;
  for (CMessageListener* pListener : listeners) pListener->OnMessage(text);
}

// Names past kMaxChangedValues are dropped, so ValueChanged answers false for them. A name added
// twice takes two places.
void lua_Proxy::AddChangedValue(const std::string& name) {
  if (m_ChangedValues.size() < kMaxChangedValues) m_ChangedValues.push_back(name);
}

bool lua_Proxy::IsValueChanged(const std::string& name) const {
  return std::find(m_ChangedValues.begin(), m_ChangedValues.end(), name) != m_ChangedValues.end();
}

// ---- scene bindings ----

lua_Scene* lua_Proxy::BindScene(lua_State* L, Scene* pScene, const std::string& globalName, int* pRef,
                                LuaBindingDetail::Instance** ppInstance) {
  // One value is left on the stack for the calling method to return: the new userdata, or nil when
  // the constructor call fails. On that failure the out-parameters stay untouched.
  lua_getglobal(L, lua_Scene::kLuaClassName);
  if (!CallLuaProtected(L, 0, 1)) {
    lua_pushnil(L);
    return nullptr;
  }
  lua_Scene* pBinding = CheckLuaInstance<lua_Scene>(L, -1);
  *ppInstance = static_cast<LuaBindingDetail::Instance*>(lua_touserdata(L, -1));
  pBinding->SetScene(pScene);
  // luaL_ref and lua_setglobal each pop what they store, so each gets its own copy and the
  // userdata stays on top as the result. The registry reference keeps the binding from being
  // collected even after a script overwrites the global.
  lua_pushvalue(L, -1);
  *pRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, -1);
  lua_setglobal(L, globalName.c_str());
  return pBinding;
}

void lua_Proxy::ReleaseScene(lua_Scene* pBinding, LuaBindingDetail::Instance* pInstance, int* pRef) {
  lua_State* L = m_pState;
  // While the state closes the binding's userdata may have been collected before the proxy.
  if (pInstance && pInstance->object == pBinding && pBinding) {
    // The object bindings go first, while the scene binding whose list names them still exists.
    pBinding->DeleteLuaObjects(L);
    // Cleared before the delete, so a userdata that a script still holds does not point at the
    // freed binding.
    pInstance->object = nullptr;
    luaL_unref(L, LUA_REGISTRYINDEX, pInstance->fieldsRef);
    pInstance->fieldsRef = LUA_NOREF;
    delete pBinding;
    // Fetched through the reference, so this has to come before the luaL_unref below. Without its
    // metatable the userdata has no methods, and a script that kept it gets a Lua error when it
    // calls one.
    lua_rawgeti(L, LUA_REGISTRYINDEX, *pRef);
    if (lua_isuserdata(L, -1)) {
      lua_pushnil(L);
      lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
  }
  luaL_unref(L, LUA_REGISTRYINDEX, *pRef);
  *pRef = LUA_NOREF;
}

void lua_Proxy::DeleteScene() {
  if (!m_pMainScene) return;
  const int height = lua_gettop(m_pState);
  ReleaseScene(m_pMainScene, m_pMainSceneInstance, &m_nMainSceneRef);
  if (lua_gettop(m_pState) != height) LogLuaStackSizeError("lua_Proxy::DeleteScene", height, lua_gettop(m_pState));
  // With these three reset, a later GetScene makes a new binding instead of pushing the released
  // one.
  m_pMainScene = nullptr;
  m_pMainSceneInstance = nullptr;
  m_bMainSceneBound = false;
}

// Binds on the first call and then pushes the same userdata from the registry, whatever has
// happened to the global. After a failed bind the flag stays false: the script gets nil and the
// next call tries again.
int lua_Proxy::GetScene(lua_State* L) {
  if (m_bMainSceneBound) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nMainSceneRef);
    return 1;
  }
  m_pMainScene = BindScene(L, m_pScene, m_MainSceneName, &m_nMainSceneRef, &m_pMainSceneInstance);
  m_bMainSceneBound = m_pMainScene != nullptr;
  return 1;
}

int lua_Proxy::GetSceneByName(lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  const bool bTaken = PopLuaString(L, -1, &name);
  if (!bTaken) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
    lua_pushnil(L);
  } else {
    // An unknown name gives nil without a log line. If binding a known scene fails, its entry
    // keeps a null binding and the next request tries again.
    auto it = std::find_if(m_Scenes.begin(), m_Scenes.end(), [&](const SceneEntry& e) { return e.name == name; });
    if (it == m_Scenes.end())
      lua_pushnil(L);
    else if (it->binding)
      lua_rawgeti(L, LUA_REGISTRYINDEX, it->ref);
    else
      it->binding = BindScene(L, it->scene, it->name, &it->ref, &it->instance);
  }
  // A refused argument stays on the stack. From a height of 2, a good call ends at 2 - 1 + 1 = 2
  // and one with a bad argument at 2 - 0 + 1 = 3.
  CheckLuaStackBalance(L, "lua_Proxy::GetSceneByName", height, bTaken, 1);
  return 1;
}

// ---- tuning ----

LuaCtrlValue::LuaCtrlValue(lua_Proxy* pProxy, const std::string& variableName, const std::string& ctrlKey,
                           const std::string& functionName, bool runFunction, TuningControl* pTuning)
    : m_pProxy(pProxy),
      m_VariableName(variableName),
      m_Key("LuaVariables." + ctrlKey),
      m_FunctionName(functionName),
      m_bRunFunction(runFunction),
      m_pTuning(pTuning) {}

// Sets the Lua global to the current value and, if asked to, runs the named global function with
// that value in a new coroutine. On an error the stack returns to its entry height, but the global
// keeps the new value.
void LuaCtrlValue::Update(lua_State* L) {
  const int height = lua_gettop(L);
  if (!m_pTuning) {
    LogPrintf(ProxyLog(), "Error at function LuaCtrlValue::Update TunningControl is not set.\n");
    return;
  }
  const float value = *m_pTuning->GetValue(m_Key);
  lua_pushnumber(L, value);
  lua_setglobal(L, m_VariableName.c_str());
  if (m_bRunFunction) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_pProxy->m_nCreateRef);
    lua_getglobal(L, m_FunctionName.c_str());
    if (LuaSandbox::Call(L, 1, 1) != 0) {
      LogPrintf(ProxyLog(), "LUA: %s\n", ErrorText(L, -1));
      lua_settop(L, height);
      return;
    }
    // The coroutine for a function Fire becomes the global Fire_coroutine, so a script can resume
    // it after a yield. The next update replaces it.
    const std::string coroutineName = m_FunctionName + "_coroutine";
    lua_pushvalue(L, -1);
    lua_setglobal(L, coroutineName.c_str());
    // The height below the coroutine, where the results of resume will begin. From an entry height
    // of 3 the coroutine is at 4 and h2 is 3; the call consumes resume and its two arguments, so
    // the first result lands at 4, which is h2 + 1.
    const int h2 = lua_gettop(L) - 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_pProxy->m_nResumeRef);
    lua_insert(L, -2);
    lua_pushnumber(L, value);
    if (LuaSandbox::Call(L, 2, LUA_MULTRET) != 0) {
      LogPrintf(ProxyLog(), "LUA: %s\n", ErrorText(L, -1));
      lua_settop(L, height);
      return;
    }
    // coroutine.resume reports a failed function as false and a message, without raising. Two
    // values alone prove nothing, since true with one result also makes two, hence the test for
    // false.
    if (lua_gettop(L) - h2 == 2 && lua_isboolean(L, h2 + 1) && !lua_toboolean(L, h2 + 1)) {
      LogPrintf(ProxyLog(), "Error while updating ctrl values (coroutine %s).\n", coroutineName.c_str());
      LogPrintf(ProxyLog(), "LUA: %s\n", ErrorText(L, h2 + 2));
    }
    lua_settop(L, h2);
  }
  if (lua_gettop(L) != height) LogLuaStackSizeError("LuaCtrlValue::Update", height, lua_gettop(L));
}

// Arguments are popped from the last to the first, and taken rises just before the next check. If
// parameter 2 is bad, parameters 4 and 3 are gone, taken is 2 and the other two are still on the
// stack.
int lua_Proxy::RegisterInCtrl(lua_State* L) {
  const int height = lua_gettop(L);
  std::string functionName, ctrlKey, variableName;
  bool runFunction = false;
  int taken = 0;  // the arguments popped before the failed check
  if (!PopLuaString(L, -1, &functionName)) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
  } else if (++taken, !PopLuaBoolean(L, &runFunction)) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
  } else if (++taken, !PopLuaString(L, -1, &ctrlKey)) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
  } else if (++taken, !PopLuaString(L, -1, &variableName)) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
  } else if (++taken, !m_pTuning) {
    LogPrintf(ProxyLog(), "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
  } else {
    // The list holds pointers, so this entry stays where it is if the function run by Update
    // registers more values and the vector grows.
    m_CtrlValues.emplace_back(new LuaCtrlValue(this, variableName, ctrlKey, functionName, runFunction, m_pTuning));
    m_CtrlValues.back()->Update(L);
  }
  CheckLuaStackBalance(L, "lua_Proxy::RegisterInCtrl", height, taken, 0);
  return 0;
}

// Runs as a C function so that a Lua error, for instance from lua_setglobal, ends in the protected
// call of UpdateCtrlValues. The loop goes by index and reads the size each time, because a
// function run by Update may register values and move the vector's storage, which would invalidate
// an iterator.
int lua_Proxy::UpdateCtrlValuesSteps(lua_State* L) {
  lua_Proxy* pProxy = static_cast<lua_Proxy*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  // Values registered meanwhile are updated by their registration.
  for (size_t i = 0; i < pProxy->m_CtrlValues.size(); ++i) pProxy->m_CtrlValues[i]->Update(L);
  return 0;
}

void lua_Proxy::UpdateCtrlValues(lua_State* L) {
  const int height = lua_gettop(L);
  lua_pushcfunction(L, UpdateCtrlValuesSteps);
  lua_pushlightuserdata(L, this);
  CallLuaProtected(L, 1, 0);
  lua_settop(L, height);
}

int lua_Proxy::GetTime(lua_State* L) {
  lua_pushnumber(L, static_cast<float>(m_Clock.GetTime()));
  return 1;
}

int lua_Proxy::GetElapsedTime(lua_State* L) {
  lua_pushnumber(L, static_cast<float>(m_Clock.GetFrameTime()));
  return 1;
}

int lua_Proxy::GetCtrlValue(lua_State* L) {
  const int height = lua_gettop(L);
  std::string key;
  const bool bTaken = PopLuaString(L, -1, &key);
  if (!bTaken) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n");
    lua_pushnil(L);
  } else if (!m_pTuning) {
    LogPrintf(ProxyLog(), "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
    lua_pushnil(L);
  } else {
    // The key is used as given, while RegisterInCtrl puts a prefix before it: a value registered
    // under Speed is read here as LuaVariables.Speed.
    lua_pushnumber(L, *m_pTuning->GetValue(key));
  }
  CheckLuaStackBalance(L, "lua_Proxy::GetCtrlValue", height, bTaken, 1);
  return 1;
}

int lua_Proxy::ValueChanged(lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  const bool bTaken = PopLuaString(L, -1, &name);
  if (!bTaken) {
    LogPrintf(ProxyLog(), "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
    lua_pushnil(L);
  } else if (!m_pTuning) {
    LogPrintf(ProxyLog(), "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
    lua_pushnil(L);
  } else {
    lua_pushboolean(L, IsValueChanged(name));
  }
  CheckLuaStackBalance(L, "lua_Proxy::ValueChanged", height, bTaken, 1);
  return 1;
}

int lua_Proxy::SendMessage(lua_State* L) {
  const int height = lua_gettop(L);
  std::string text;
  const bool bTaken = PopLuaString(L, -1, &text);
  if (!bTaken)
    LogPrintf(ProxyLog(), "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
  // Checked before the listeners run, so what they do to the stack does not enter the count.
  CheckLuaStackBalance(L, "lua_Proxy::SendMessage", height, bTaken, 0);
  if (bTaken) SendMessageToListeners(text);
  return 0;
}

// ---- script calls ----

// Arguments: the proxy, the function name, the failure text of a failed coroutine and whether a
// missing function is passed over. One result: the CallResult.
int lua_Proxy::ScriptCallSteps(lua_State* L) {
  lua_Proxy* pProxy = static_cast<lua_Proxy*>(lua_touserdata(L, 1));
  // Copied before the stack is cleared, as Lua may collect a string once it has left the stack.
  const std::string function = lua_tostring(L, 2);
  const std::string failureFormat = lua_tostring(L, 3);
  const bool bSkipMissing = lua_toboolean(L, 4) != 0;
  lua_settop(L, 0);
  lua_rawgeti(L, LUA_REGISTRYINDEX, pProxy->m_nCreateRef);  // 1
  lua_rawgeti(L, LUA_REGISTRYINDEX, pProxy->m_nSelfRef);    // 2
  lua_getfield(L, 2, function.c_str());                      // 3
  // A missing optional function counts as done, and no coroutine is made.
  if (bSkipMissing && lua_isnil(L, 3)) {
    lua_pushinteger(L, kDone);
    return 1;
  }
  // Taking the proxy out leaves the function right above coroutine.create, as a call with one
  // argument needs.
  lua_remove(L, 2);
  bool bCreated = true;
  if (LuaSandbox::Call(L, 1, 1) != 0) {
    LogPrintf(ProxyLog(), "LUA: %s\n", ErrorText(L, -1));
    bCreated = false;
  }
  // 1: the coroutine, or the error message.
  lua_pushvalue(L, 1);
  lua_setglobal(L, "Proxy_Coroutine");
  // A failed create ends the call here for Init alone. For the other functions coroutine.resume is
  // still called, with the error message where the coroutine would be.
  if (!bCreated && function == "Init") {
    lua_settop(L, 0);
    lua_pushinteger(L, kCreateFailed);
    return 1;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, pProxy->m_nResumeRef);
  lua_pushvalue(L, 1);
  // The proxy is the first argument, so the function runs as a method, like Proxy:Render() in a
  // script.
  lua_rawgeti(L, LUA_REGISTRYINDEX, pProxy->m_nSelfRef);
  CallResult result = bCreated ? kDone : kCreateFailed;
  if (LuaSandbox::Call(L, 2, LUA_MULTRET) != 0) {
    LogPrintf(ProxyLog(), "LUA: %s\n", ErrorText(L, -1));
    result = kResumeFailed;
  } else if (lua_gettop(L) - 1 == 2 && lua_isboolean(L, 2) && !lua_toboolean(L, 2)) {
    LogPrintf(ProxyLog(), failureFormat.c_str(), ErrorText(L, 3));
    if (result == kDone) result = kScriptFailed;
  }
  lua_settop(L, 0);
  lua_pushinteger(L, result);
  return 1;
}

// The failure text is used as a printf format and must take exactly one string, as "LUA: %s\n"
// does.
lua_Proxy::CallResult lua_Proxy::RunScriptCall(lua_State* L, const char* function, const char* failureFormat,
                                               bool bSkipMissing) {
  const int height = lua_gettop(L);
  lua_pushcfunction(L, ScriptCallSteps);
  lua_pushlightuserdata(L, this);
  lua_pushstring(L, function);
  lua_pushstring(L, failureFormat);
  lua_pushboolean(L, bSkipMissing);
  // Kept when the steps themselves raise an error, so such a failure is not reported as kDone.
  CallResult result = kResumeFailed;
  if (CallLuaProtected(L, 4, 1)) result = static_cast<CallResult>(lua_tointeger(L, -1));
  lua_settop(L, height);
  return result;
}

// Init is required: without one coroutine.create rejects the nil, the call gives kCreateFailed and
// this returns false.
bool lua_Proxy::RunInit(lua_State* L) { return RunScriptCall(L, "Init", "LUA: %s\n", false) == kDone; }

void lua_Proxy::Render(lua_State* L) {
  if (m_pMainScene && m_pMainSceneInstance && m_pMainSceneInstance->object == m_pMainScene) {
    // A binding may not outlive its drawing; the list is copied first.
    const std::vector<lua_Object*> bindings = m_pMainScene->GetBindings();
    for (lua_Object* pBinding : bindings) pBinding->DrawDebugInfo();
  }
  const int height = lua_gettop(L);
  // A value left behind on every frame would slowly fill the Lua stack; comparing with the height
  // of the last frame shows it early.
  if (m_nLastRenderHeight != 2147483647 && m_nLastRenderHeight != height)
    LogPrintf(ProxyLog(), "ERROR stack size is changing.\n");
  m_nLastRenderHeight = height;
  RunScriptCall(L, "Render", "Proxy:Render() failed : %s\n", false);
  // Cleared after the script's Render, so that call can still ask ValueChanged about names added
  // since the previous frame.
  m_ChangedValues.clear();
}

void lua_Proxy::OnCameraChanged(lua_State* L) {
  const int height = lua_gettop(L);
  RunScriptCall(L, "CameraChanged", "LUA: %s\n", true);
  if (lua_gettop(L) != height) LogLuaStackSizeError("lua_Proxy::OnCameraChanged", height, lua_gettop(L));
}

lua_Proxy* CreateLuaProxy(lua_State* L) {
  const int height = lua_gettop(L);
  RegisterLuaClass<lua_Proxy>(L);
  GetLuaGlobalRaw(L, lua_Proxy::kLuaClassName);
  if (!CallLuaProtected(L, 0, 1)) return nullptr;
  LuaBindingDetail::Instance* pInstance = TestLuaInstance(L, -1, lua_Proxy::kLuaClassName);
  lua_Proxy* pProxy = pInstance ? static_cast<lua_Proxy*>(pInstance->object) : nullptr;
  if (!pProxy) {
    LogPrintf(ProxyLog(), "LUA: %s\n", "the class lua_Proxy gave no proxy");
    lua_settop(L, height);
    return nullptr;
  }
  // luaL_ref pops this copy and the global takes the original. The reference keeps the userdata,
  // and with it the returned proxy, alive if a script overwrites Proxy.
  lua_pushvalue(L, -1);
  pProxy->m_nSelfRef = luaL_ref(L, LUA_REGISTRYINDEX);
  SetLuaGlobalRaw(L, "Proxy");
  RegisterLuaClass<lua_Scene>(L);
  RegisterLuaClass<lua_Object>(L);
  RegisterLuaClass<lua_GeomObject>(L);
  // Taken by reference now, so a script that later replaces coroutine.create or coroutine.resume
  // does not change how the engine's calls run.
  GetLuaGlobalRaw(L, "coroutine");
  if (lua_istable(L, -1)) {
    // lua_rawget runs no metamethod of the table. A missing field gives nil, which luaL_ref stores
    // as LUA_REFNIL.
    lua_pushliteral(L, "create");
    lua_rawget(L, -2);
    pProxy->m_nCreateRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "resume");
    lua_rawget(L, -2);
    pProxy->m_nResumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
  } else {
    LogPrintf(ProxyLog(), "LUA: %s\n", "the state has no coroutine library");
  }
  lua_settop(L, height);
  return pProxy;
}

bool RunLuaScriptFile(lua_State* L, const std::string& name) {
  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(name.c_str());
  if (!pFile) {
    LogPrintf(ProxyLog(), "LUA: %s\n", ("cannot open script " + name).c_str());
    return false;
  }
  std::string text(pFile->GetSize(), '\0');
  // An empty file skips the read and runs as empty text.
  const uint32_t read = text.empty() ? 0 : pFile->Read(&text[0], static_cast<uint32_t>(text.size()));
  // Closed before the script runs, so nothing the script does can leave the file open.
  pStorage->CloseFile(pFile);
  // Cuts off the zero bytes left by a short read: with a size of 100 and 80 bytes read, the text
  // is 80 long.
  text.resize(read);
  return RunLuaText(L, text.c_str(), name.c_str());
}
