// A DirectDraw double: enumerates one device per monitor of the display configuration (driver name
// = the monitor's display device name) and creates an object that reports a fixed video memory and
// the overlay capabilities of World(). Surfaces hold real memory; the overlay is a flip chain whose
// front buffer is what the screen would show; UpdateOverlay calls are recorded.
#pragma once

#include <ddraw.h>
#include <platform_testing.h>

#include <cstring>
#include <utility>
#include <vector>

namespace ddraw_double {

// Declared ahead because World points at surfaces while Surface's own methods reach World through
// Dd().
class Surface;

// One UpdateOverlay call, copied by value so that it can be read after the caller's rectangles and
// effects are gone. Null pointers leave zeros: a source of all zeros means either no rectangle or
// an empty one.
struct OverlayUpdate {
  RECT source;
  // Compared with World's primary at the moment of the call, so a null destination also counts as
  // the primary while none exists.
  bool destIsPrimary;
  bool destRectGiven;
  DWORD flags;
  DWORD fxSize;
  DWORD keyLow, keyHigh;
};

// The state that the double's objects share: a test sets the capabilities before the code under
// test asks for them, and reads the records afterwards.
struct World {
  DWORD totalVideoMemory = 0;
  DWORD caps = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH;
  DWORD caps2 = DDCAPS2_COLORCONTROLOVERLAY;
  DWORD ckeyCaps = DDCKEYCAPS_DESTOVERLAY;
  std::vector<DWORD> fourCCs = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};
  // Read when a surface is made, so a later change leaves existing surfaces as they are. A
  // 640-pixel FOURCC row takes 640 * 2 + 12 = 1292 bytes, which shows up code that takes the width
  // for the pitch.
  LONG pitchPadding = 12;  // bytes after each row
  DWORD cooperativeFlags = 0;
  std::vector<OverlayUpdate> updates;
  int flips = 0;
  Surface* primary = nullptr;  // the last ones made; no reference held
  Surface* overlay = nullptr;
  DDCOLORCONTROL colorControls{sizeof(DDCOLORCONTROL), 0x3F, 5000, 10000, 0, 10000, 5, 100, 1, 0};
  std::vector<DDCOLORCONTROL> colorControlWrites;
  // Counts back buffers and color controls too, and returns to 0 once every reference is released.
  // Release everything before Install, which restarts the count at 0.
  int liveObjects = 0;
};

// A static inside an inline function is one object for the whole program, so every source file
// that includes this header sees the same world.
inline World& Dd() {
  static World world;
  return world;
}
inline DWORD& TotalVideoMemory() { return Dd().totalVideoMemory; }

// The count starts at 1, the creator's reference, so new objects are handed out without an AddRef.
// It is a plain integer: references must not be taken or dropped on two threads at once.
template <class Base>
class Counted : public Base {
 public:
  Counted() { ++Dd().liveObjects; }
  virtual ~Counted() { --Dd().liveObjects; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because m_refs is gone after the delete.
    const ULONG left = --m_refs;
    if (!left) delete this;
    return left;
  }

 private:
  ULONG m_refs = 1;
};

class ColorControl : public Counted<IDirectDrawColorControl> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetColorControls(LPDDCOLORCONTROL p) override {
    *p = Dd().colorControls;
    return S_OK;
  }
  // Only records the write: GetColorControls goes on giving World's colorControls, whatever was
  // set here.
  HRESULT STDMETHODCALLTYPE SetColorControls(LPDDCOLORCONTROL p) override {
    Dd().colorControlWrites.push_back(*p);
    return S_OK;
  }
};

class Surface : public Counted<IDirectDrawSurface7> {
 public:
  Surface(DWORD width, DWORD height, const DDPIXELFORMAT& format, bool primary)
      : width(width), height(height), format(format), primary(primary) {
    // FOURCC formats count as 2 bytes a pixel, others by their bit count: the 1920-pixel primary
    // at 32 bits gets 1920 * 4 + 12 = 7692 bytes a row.
    pitch = static_cast<LONG>(width * (format.dwFlags & DDPF_FOURCC ? 2 : format.dwRGBBitCount / 8)) +
            Dd().pitchPadding;
    // A nonzero fill, so that memory nobody wrote differs from memory cleared to zero.
    bits.assign(static_cast<size_t>(pitch) * height, 0xCD);
  }
  ~Surface() override {
    if (back) back->Release();
    // Cleared only if World still points here: when a second primary was made before this one
    // went, the pointer is the second's and must stay.
    if (Dd().primary == this) Dd().primary = nullptr;
    if (Dd().overlay == this) Dd().overlay = nullptr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    *ppv = nullptr;
    if (iid != IID_IDirectDrawColorControl) return E_NOINTERFACE;
    *ppv = static_cast<IDirectDrawColorControl*>(new ColorControl());
    return S_OK;
  }
  // Only color fills work, and they ignore the rectangles: the low byte of the color goes into
  // every byte of the surface, row padding included. A fill color of 0x80108010 gives 0x10
  // throughout.
  HRESULT STDMETHODCALLTYPE Blt(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD flags, LPDDBLTFX fx) override {
    if (!(flags & DDBLT_COLORFILL) || !fx) return E_INVALIDARG;
    std::memset(bits.data(), static_cast<int>(fx->dwFillColor & 0xFF), bits.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7, DWORD) override {
    if (!back) return E_FAIL;
    // The contents change places, not the surface objects, so the caller's front and back pointers
    // keep their roles. An address from an earlier Lock follows the memory and belongs to the
    // other surface after the flip.
    std::swap(bits, back->bits);
    ++Dd().flips;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) override {
    *out = nullptr;
    if (!back || !caps || !(caps->dwCaps & DDSCAPS_BACKBUFFER)) return E_FAIL;
    // The caller gets a reference of its own to release; the one in `back` is dropped by the
    // front's destructor.
    back->AddRef();
    *out = back;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT p) override {
    if (!p || p->dwSize != 32) return E_INVALIDARG;
    *p = format;
    return S_OK;
  }
  // A test sets `lost` directly. Until Restore clears it, Lock fails too, while Blt, Flip and
  // UpdateOverlay still succeed. Restore leaves the bits as they were.
  HRESULT STDMETHODCALLTYPE IsLost() override { return lost ? DDERR_SURFACELOST : S_OK; }
  HRESULT STDMETHODCALLTYPE Lock(LPRECT, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE) override {
    if (!desc || desc->dwSize != 124 || lost) return E_FAIL;
    lockFlags = flags;
    desc->lpSurface = bits.data();
    desc->lPitch = pitch;
    desc->dwWidth = width;
    desc->dwHeight = height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Restore() override {
    lost = false;
    ++restores;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT src, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect, DWORD flags,
                                          LPDDOVERLAYFX fx) override {
    OverlayUpdate u{src ? *src : RECT{}, dest == Dd().primary, destRect != nullptr, flags, fx ? fx->dwSize : 0,
                    fx ? fx->dckDestColorkey.dwColorSpaceLowValue : 0,
                    fx ? fx->dckDestColorkey.dwColorSpaceHighValue : 0};
    Dd().updates.push_back(u);
    return S_OK;
  }

  // Pixel x of row y of a 4:2:2 surface: the bytes of its word.
  const BYTE* Word(DWORD x, DWORD y) const { return &bits[static_cast<size_t>(y) * pitch + (x / 2) * 4]; }

  DWORD width, height;
  DDPIXELFORMAT format;
  bool primary;
  LONG pitch = 0;
  std::vector<BYTE> bits;
  Surface* back = nullptr;  // an overlay's back buffer (one reference)
  bool lost = false;
  int restores = 0;
  DWORD lockFlags = 0;
};

class DirectDraw : public Counted<IDirectDraw7> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out, IUnknown*) override {
    *out = nullptr;
    if (!desc || desc->dwSize != 124 || !(desc->dwFlags & DDSD_CAPS)) return E_INVALIDARG;
    if (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) {
      // The description's size and format are ignored for a primary.
      DDPIXELFORMAT rgb{32, DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
      Surface* s = new Surface(1920, 1080, rgb, true);
      Dd().primary = s;
      *out = s;
      return S_OK;
    }
    if (!(desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY)) return E_INVALIDARG;
    if (!(Dd().caps & DDCAPS_OVERLAY)) return DDERR_NOOVERLAYHW;
    // The code must be among World's fourCCs and the format flagged as FOURCC. This comes after
    // the overlay capability check, so without overlay hardware the caller sees DDERR_NOOVERLAYHW
    // whatever the format.
    bool offered = false;
    for (DWORD code : Dd().fourCCs) offered = offered || code == desc->ddpfPixelFormat.dwFourCC;
    if (!offered || !(desc->ddpfPixelFormat.dwFlags & DDPF_FOURCC)) return DDERR_INVALIDPIXELFORMAT;
    Surface* front = new Surface(desc->dwWidth, desc->dwHeight, desc->ddpfPixelFormat, false);
    // Any nonzero count makes one back buffer, owned by the front. Without one, Flip and
    // GetAttachedSurface fail.
    if ((desc->dwFlags & DDSD_BACKBUFFERCOUNT) && desc->dwBackBufferCount)
      front->back = new Surface(desc->dwWidth, desc->dwHeight, desc->ddpfPixelFormat, false);
    Dd().overlay = front;
    *out = front;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
    // The caller must set dwSize beforehand and pass no second structure; only the fields below
    // are written.
    if (!driver || driver->dwSize != 380 || hel) return E_INVALIDARG;
    driver->dwCaps = Dd().caps;
    driver->dwCaps2 = Dd().caps2;
    driver->dwCKeyCaps = Dd().ckeyCaps;
    driver->dwMinOverlayStretch = 1000;
    driver->dwMaxOverlayStretch = 20000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    Dd().cooperativeFlags = flags;
    return S_OK;
  }
  // Half of the total is reported as free: for 256 MB in all, 128 MB.
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD available) override {
    if (!caps || !(caps->dwCaps & DDSCAPS_VIDEOMEMORY)) return E_INVALIDARG;
    *total = TotalVideoMemory();
    *available = TotalVideoMemory() / 2;
    return S_OK;
  }
};

inline HRESULT WINAPI Create(GUID*, LPVOID* out, REFIID iid, IUnknown*) {
  if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
  *out = static_cast<IDirectDraw7*>(new DirectDraw());
  return S_OK;
}

inline HRESULT WINAPI Enumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD) {
  const platform_testing::DisplayConfiguration config = platform_testing::GetDisplayConfiguration();
  // Runs on across adapters, so no two monitors share a GUID: the first gets 0xDD000000, the
  // second 0xDD000001, even on another adapter.
  size_t index = 0;
  for (const auto& adapter : config.adapters) {
    for (const auto& monitor : adapter.monitors) {
      GUID guid = {static_cast<DWORD>(0xDD000000u + index), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
      // Local copies, because the callback takes writable strings. They live only for this round,
      // so a callback that needs them later must copy them.
      std::string description = adapter.description, driver = monitor.deviceName;
      // The index moves on only here, after the GUID took it, so GUID and monitor handle carry the
      // same number.
      HMONITOR handle = reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(index++));
      // A callback that returns zero ends the enumeration early, which still counts as success.
      if (!callback(&guid, &description[0], &driver[0], context, handle)) return S_OK;
    }
  }
  return S_OK;
}

// Registers the double with a fresh world.
inline void Install(DWORD totalVideoMemory = 0) {
  // The reset comes first, as it would wipe a total set before it. Settings a test makes in Dd()
  // likewise belong after Install.
  Dd() = World{};
  TotalVideoMemory() = totalVideoMemory;
  platform_testing::RegisterLibraryDouble(
      "ddraw.dll", {{"DirectDrawCreateEx", &Create}, {"DirectDrawEnumerateExA", &Enumerate}});
}

}  // namespace ddraw_double
