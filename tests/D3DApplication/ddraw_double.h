// A DirectDraw double: enumerates one device per monitor of the display configuration (driver name
// = the monitor's display device name) and creates an object that reports a fixed video memory.
#pragma once

#include <ddraw.h>
#include <platform_testing.h>

namespace ddraw_double {

// The total lives in a function-local static of an inline function, so the whole test program
// shares one value, zero until Install sets it.
inline DWORD& TotalVideoMemory() {
  static DWORD total = 0;
  return total;
}

class DirectDraw : public IDirectDraw7 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // The count starts at 1 for the caller of Create, and the last Release deletes the object. The
  // result is kept in a local because the member is gone after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (!left) delete this;
    return left;
  }
  // Answers only when the caps ask for video memory; otherwise the outputs stay unwritten. Half
  // the total is reported as available, so 64 MB gives 32 MB free.
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD available) override {
    if (!caps || !(caps->dwCaps & DDSCAPS_VIDEOMEMORY)) return E_INVALIDARG;
    *total = TotalVideoMemory();
    *available = TotalVideoMemory() / 2;
    return S_OK;
  }

 private:
  ULONG m_refs = 1;
};

inline HRESULT WINAPI Create(GUID*, LPVOID* out, REFIID iid, IUnknown*) {
  if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
  *out = static_cast<IDirectDraw7*>(new DirectDraw());
  return S_OK;
}

inline HRESULT WINAPI Enumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD) {
  const platform_testing::DisplayConfiguration config = platform_testing::GetDisplayConfiguration();
  size_t index = 0;
  for (const auto& adapter : config.adapters) {
    for (const auto& monitor : adapter.monitors) {
      // The index runs on across adapters, so each monitor gets its own GUID: the second one
      // starts with 0xDD000001.
      GUID guid = {static_cast<DWORD>(0xDD000000u + index), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
      std::string description = adapter.description, driver = monitor.deviceName;
      HMONITOR handle = reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(index++));
      // The strings and the GUID are locals, valid only during the callback. A callback returning
      // zero ends the enumeration, which still counts as success.
      if (!callback(&guid, &description[0], &driver[0], context, handle)) return S_OK;
    }
  }
  return S_OK;
}

inline void Install(DWORD totalVideoMemory) {
  TotalVideoMemory() = totalVideoMemory;
  platform_testing::RegisterLibraryDouble(
      "ddraw.dll", {{"DirectDrawCreateEx", &Create}, {"DirectDrawEnumerateExA", &Enumerate}});
}

}  // namespace ddraw_double
