// "ddraw.dll", the system module: DirectDraw objects over the virtual display configuration. One
// object per adapter (the primary monitor's for a null GUID, else the head the enumeration named);
// its video memory is the adapter's, its primary surface has the current mode's size and format,
// and it has no overlay hardware.
#include <ddraw.h>
#include <platform_testing.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "window/com_object.h"

namespace {

// The GUIDs the enumeration hands out: one per monitor, in the configuration's order.
constexpr DWORD kGuidBase = 0x56444400u;  // "VDD" and the monitor's index

struct HeadChoice {
  platform_testing::VirtualAdapter adapter;
  platform_testing::VirtualMonitor monitor;
};

// The head a GUID names (null: the primary monitor's); false when it names none.
bool ChooseHead(const GUID* guid, HeadChoice* out) {
  const platform_testing::DisplayConfiguration config = platform_testing::GetDisplayConfiguration();
  size_t index = 0;
  bool found = false;
  for (const auto& adapter : config.adapters) {
    for (const auto& monitor : adapter.monitors) {
      const bool wanted = guid ? guid->Data1 == kGuidBase + index && guid->Data2 == 0 && guid->Data3 == 0
                               : monitor.primary;
      if (wanted && !found) *out = {adapter, monitor}, found = true;
      ++index;
    }
  }
  // Without a monitor marked primary, the first head stands for the display.
  if (!found && !guid && !config.adapters.empty() && !config.adapters[0].monitors.empty())
    *out = {config.adapters[0], config.adapters[0].monitors[0]}, found = true;
  return found;
}

DWORD ClampedBytes(uint64_t bytes) { return static_cast<DWORD>(std::min<uint64_t>(bytes, 0xFFFFFFFFull)); }

DDPIXELFORMAT ModeFormat(uint32_t bitsPerPixel) {
  DDPIXELFORMAT format{};
  format.dwSize = sizeof(DDPIXELFORMAT);
  format.dwFlags = DDPF_RGB;
  format.dwRGBBitCount = bitsPerPixel;
  if (bitsPerPixel == 16) {
    format.dwRBitMask = 0xF800, format.dwGBitMask = 0x07E0, format.dwBBitMask = 0x001F;
  } else {
    format.dwRBitMask = 0xFF0000, format.dwGBitMask = 0x00FF00, format.dwBBitMask = 0x0000FF;
  }
  return format;
}

// The primary surface: the screen as the display shows it. Only its description is offered; it
// cannot be locked, flipped or used as an overlay.
class PrimarySurface : public winlayer::ComObject<IDirectDrawSurface7> {
 public:
  explicit PrimarySurface(const DDPIXELFORMAT& format) : format_(format) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { return Answer(riid, out, {}); }
  HRESULT STDMETHODCALLTYPE Blt(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD, LPDDBLTFX) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2, LPDIRECTDRAWSURFACE7* out) override {
    if (out) *out = nullptr;
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT format) override {
    if (!format || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    *format = format_;
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE IsLost() override { return DD_OK; }
  HRESULT STDMETHODCALLTYPE Lock(LPRECT, LPDDSURFACEDESC2, DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE Restore() override { return DD_OK; }
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD, LPDDOVERLAYFX) override {
    return DDERR_NOTAOVERLAYSURFACE;
  }

 private:
  DDPIXELFORMAT format_;
};

class DirectDrawObject : public winlayer::ComObject<IDirectDraw7> {
 public:
  explicit DirectDrawObject(const HeadChoice& head) : head_(head) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {&IID_IDirectDraw7});
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out, IUnknown* outer) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!desc || desc->dwSize != 124 || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
    if (desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) return DDERR_NOOVERLAYHW;
    if (!(desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE)) return DDERR_INVALIDCAPS;
    *out = new PrimarySurface(ModeFormat(head_.monitor.current.bitsPerPixel));
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
    if (!driver && !hel) return DDERR_INVALIDPARAMS;
    for (LPDDCAPS caps : {driver, hel}) {
      if (!caps) continue;
      if (caps->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
      std::memset(caps, 0, sizeof(DDCAPS));
      caps->dwSize = sizeof(DDCAPS);
    }
    if (driver) {
      driver->dwVidMemTotal = driver->dwVidMemFree = ClampedBytes(head_.adapter.videoMemoryBytes);
      driver->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
    }
    return DD_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    return flags ? DD_OK : DDERR_INVALIDPARAMS;
  }
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD available) override {
    if (!caps || (!total && !available)) return DDERR_INVALIDPARAMS;
    const DWORD bytes = ClampedBytes(head_.adapter.videoMemoryBytes);
    if (total) *total = bytes;
    if (available) *available = bytes;
    return DD_OK;
  }

 private:
  HeadChoice head_;
};

}  // namespace

HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  HeadChoice head;
  if (!ChooseHead(lpGuid, &head)) return DDERR_INVALIDPARAMS;
  *lplpDD = static_cast<IDirectDraw7*>(new DirectDrawObject(head));
  return DD_OK;
}

HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  // First the display as a whole, then (when asked) each monitor's own device.
  std::string description = "Primary Display Driver", driver = "display";
  if (!lpCallback(nullptr, &description[0], &driver[0], lpContext, nullptr)) return DD_OK;
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  const platform_testing::DisplayConfiguration config = platform_testing::GetDisplayConfiguration();
  size_t index = 0;
  for (const auto& adapter : config.adapters) {
    for (const auto& monitor : adapter.monitors) {
      GUID guid{static_cast<DWORD>(kGuidBase + index), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
      description = adapter.description, driver = monitor.deviceName;
      HMONITOR handle = reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(index++));
      if (!lpCallback(&guid, &description[0], &driver[0], lpContext, handle)) return DD_OK;
    }
  }
  return DD_OK;
}
