// COM start-up, object creation through test-registered classes, GUID helpers, task memory.
#include <platform_testing.h>
#include <dshow.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "base/layer.h"
#include "base/state.h"
#include "com/builtin_classes.h"
#include "dshow/graph.h"

namespace {

// Orders by the raw 16 bytes, not by printed value; the map needs only a consistent order, and a
// GUID has no padding to upset it.
struct ClsidLess {
  bool operator()(const CLSID& a, const CLSID& b) const { return std::memcmp(&a, &b, sizeof(CLSID)) < 0; }
};

// Guards both class maps and g_securityCalls; g_balance is atomic because CoInitializeEx and
// CoUninitialize change it unlocked.
std::mutex g_mutex;
std::map<CLSID, std::function<IUnknown*()>, ClsidLess> g_classes;
std::atomic<int> g_balance{0};
std::vector<platform_testing::ComSecurityCall> g_securityCalls;

// Made on first use, since other files may register during static initialisation before this
// file's maps are constructed; never destroyed.
std::map<CLSID, std::function<IUnknown*()>, ClsidLess>& BuiltInClasses() {
  static auto* classes = new std::map<CLSID, std::function<IUnknown*()>, ClsidLess>;
  return *classes;
}

// Per thread: how deep the initialisation nests and which model the first call chose.
thread_local int t_depth = 0;
thread_local DWORD t_model = 0;

void ResetCom() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_classes.clear();
  g_balance = 0;
  g_securityCalls.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetCom); }
} g_registrar;

}  // namespace

namespace layer {

void RegisterBuiltInComClass(const CLSID& clsid, std::function<IUnknown*()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  BuiltInClasses()[clsid] = std::move(factory);
}

}  // namespace layer

namespace platform_testing {

void RegisterComClass(const CLSID& clsid, std::function<IUnknown*()> factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_classes[clsid] = std::move(factory);
}

int ComInitializeBalance() { return g_balance; }

std::vector<ComSecurityCall> ComSecurityCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_securityCalls;
}

}  // namespace platform_testing

// Only the apartment bit decides the model. On a fresh thread two apartment-threaded calls return
// S_OK, then S_FALSE; a multithreaded one then gets RPC_E_CHANGED_MODE and leaves the depth at 2,
// so it needs no CoUninitialize.
extern "C" HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_depth > 0 && model != t_model) return RPC_E_CHANGED_MODE;
  if (t_depth == 0) t_model = model;
  ++g_balance;
  return t_depth++ == 0 ? S_OK : S_FALSE;
}

// Refused calls are recorded too; checking and appending under one lock lets a single caller get
// S_OK until a reset.
extern "C" HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                                               SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void*, DWORD dwAuthnLevel,
                                               DWORD dwImpLevel, void* pAuthList, DWORD dwCapabilities, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  platform_testing::ComSecurityCall call;
  call.securityDescriptor = pSecDesc;
  call.authServiceCount = cAuthSvc;
  call.authServices = asAuthSvc;
  call.authenticationLevel = dwAuthnLevel;
  call.impersonationLevel = dwImpLevel;
  call.authList = pAuthList;
  call.capabilities = dwCapabilities;
  // The process's security is set once.
  call.result = g_securityCalls.empty() ? S_OK : RPC_E_TOO_LATE;
  g_securityCalls.push_back(call);
  return call.result;
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// A call without a matching initialisation on this thread is ignored, so neither count drops. Back
// at depth 0 the thread may choose another model.
extern "C" void WINAPI CoUninitialize() {
  if (t_depth <= 0) return;
  --t_depth;
  --g_balance;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid,
                                           LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  int64_t fault = 0;
  // Comes before the apartment check, so an injected failure is reported even on a thread that
  // never initialised COM.
  if (layer::TakeFault("CoCreateInstance", &fault)) return static_cast<HRESULT>(fault);
  if (t_depth <= 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // Copied under the lock but called after it: a factory may then register classes or create
  // objects itself without deadlock, and a reset cannot destroy it while it runs.
  std::function<IUnknown*()> factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_classes.find(rclsid);
    if (it != g_classes.end()) {
      factory = it->second;
    } else {
      auto builtIn = BuiltInClasses().find(rclsid);
      if (builtIn != BuiltInClasses().end())
        factory = builtIn->second;
      else if (rclsid == CLSID_FilterGraph)
        factory = &layer::NewFilterGraph;
      else
        return REGDB_E_CLASSNOTREG;
    }
  }
  IUnknown* object = factory();
  if (!object) return E_OUTOFMEMORY;
  // On success QueryInterface gives the caller its own reference; Release then gives up the
  // factory's, on failure too, so a refused object does not leak.
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

extern "C" HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t a = engine(), b = engine();
  std::memcpy(pguid, &a, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(pguid) + 8, &b, 8);
  // Sets version 4 and the RFC variant: 0xABCD becomes 0x4BCD, and a first Data4 byte of 0xFF
  // becomes 0xBF.
  pguid->Data3 = static_cast<WORD>((pguid->Data3 & 0x0FFF) | 0x4000);
  pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

extern "C" int WINAPI StringFromGUID2(REFGUID g, LPWSTR lpsz, int cchMax) {
  char text[40];
  int n = std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                        static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                        g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // The text has 38 characters, so cchMax must be at least 39; a smaller buffer is left unwritten
  // and gives 0. The loop copies the terminator too.
  if (!lpsz || cchMax < n + 1) return 0;
  for (int i = 0; i <= n; ++i) lpsz[i] = static_cast<WCHAR>(text[i]);
  return n + 1;
}

// malloc(0) may return null, which a caller would take for lack of memory.
extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

extern "C" void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }
