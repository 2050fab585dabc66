// DirectInput 8 over the injected input state.
#include <dinput.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/state.h"
#include "input/input_state.h"
#include "window/com_object.h"

// Serves DirectInput 8 mice and keyboards from the shared input state instead of from hardware.
// DirectInput8Create hands out a DirectInput object, whose CreateDevice makes a Device for the
// system mouse or keyboard. A device needs SetDataFormat and then Acquire before GetDeviceState
// will fill a buffer. Keys and buttons are looked up in the shared state at that moment, while
// mouse motion is pushed in through OnMouseMotion and summed until the next read.
const DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, sizeof(DIMOUSESTATE), 0, nullptr};
const DIDATAFORMAT c_dfDIMouse2 = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, sizeof(DIMOUSESTATE2), 0, nullptr};
// GetDeviceState writes one byte per scan code, so the size has to be the 256 that SetDataFormat
// demands of a keyboard.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, 256, 0, nullptr};

namespace {

class Device final : public winlayer::ComObject<IDirectInputDevice8A>, public inputlayer::MouseListener {
 public:
  explicit Device(bool mouse) : mouse_(mouse) {}
  // A device may be released while still acquired; without this call the listener set would keep a
  // dangling pointer.
  ~Device() override { inputlayer::RemoveMouseListener(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {&IID_IDirectInputDevice8A});
  }

  HRESULT STDMETHODCALLTYPE Acquire() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // GetDeviceState dereferences format_ without a null check and relies on this test.
    if (!format_) return DIERR_INVALIDPARAM;
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    dx_ = dy_ = dz_ = 0;  // motion before the device was acquired is not reported
    if (mouse_) inputlayer::AddMouseListener(this);
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    inputlayer::RemoveMouseListener(this);
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (!data || size != format_->dwDataSize) return DIERR_INVALIDPARAM;
    auto keys = inputlayer::KeyStates();
    // Clearing first makes released keys, and the buttons past the third in a DIMOUSESTATE2, read
    // as zero.
    std::memset(data, 0, size);
    if (mouse_) {
      LONG motion[3] = {dx_, dy_, dz_};
      std::memcpy(data, motion, sizeof(motion));
      BYTE* buttons = static_cast<BYTE*>(data) + sizeof(motion);
      const UINT vks[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
      for (DWORD i = 0; i < 3 && sizeof(motion) + i < size; ++i) buttons[i] = keys[vks[i]] & 0x80;
      // Motion is relative, so a read consumes it: moves of 3 and 4 give 7, and a read straight
      // after gives 0.
      dx_ = dy_ = dz_ = 0;
    } else {
      BYTE* out = static_cast<BYTE*>(data);
      for (UINT vk = 1; vk < 256; ++vk) {
        if (!(keys[vk] & 0x80)) continue;
        UINT scan = inputlayer::ScanCodeOf(vk);
        // An extended key goes to the upper half: right Ctrl, 0x11D, lands at 0x1D | 0x80 = 0x9D.
        // Keys with no scan code, such as the mouse buttons, are skipped.
        if (scan) out[(scan & 0x7F) | ((scan & 0x100) ? 0x80 : 0)] = 0x80;
      }
    }
    return DI_OK;
  }
  // Keeps the caller's pointer and not a copy, so the format must outlive its use by the device.
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (acquired_) return DIERR_ACQUIRED;
    if (!format || format->dwSize != sizeof(DIDATAFORMAT) || format->dwDataSize == 0 ||
        format->dwDataSize > 256)
      return DIERR_INVALIDPARAM;
    if (mouse_ && format->dwDataSize < sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    if (!mouse_ && format->dwDataSize != 256) return DIERR_INVALIDPARAM;
    format_ = format;
    return DI_OK;
  }
  // Checks the arguments and stores nothing: exactly one flag of each pair is needed, and only
  // background mode may go without a window.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
    bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
    if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
    if (hwnd && !IsWindow(hwnd)) return E_HANDLE;
    if (foreground && !hwnd) return DIERR_INVALIDPARAM;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Poll() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquired_ ? DI_NOEFFECT : DIERR_NOTACQUIRED;
  }

  void OnMouseMotion(int dx, int dy, int dz) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dx_ += dx, dy_ += dy, dz_ += dz;
  }

 private:
  const bool mouse_;
  std::mutex mutex_;
  const DIDATAFORMAT* format_ = nullptr;
  bool acquired_ = false;
  LONG dx_ = 0, dy_ = 0, dz_ = 0;
};

class DirectInput final : public winlayer::ComObject<IDirectInput8A> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {&IID_IDirectInput8A});
  }
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (guid == GUID_SysMouse)
      *out = new Device(true);
    else if (guid == GUID_SysKeyboard)
      *out = new Device(false);
    else
      return DIERR_DEVICENOTREG;
    return DI_OK;
  }
};

}  // namespace

extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out,
                                             LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  int64_t fault = 0;
  // A fault set under this name wins over the argument checks below, but not over the null test of
  // out.
  if (layer::TakeFault("DirectInput8Create", &fault)) return static_cast<HRESULT>(fault);
  if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (riid != IID_IDirectInput8A && riid != IID_IUnknown) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new DirectInput);
  return DI_OK;
}
