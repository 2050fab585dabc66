// DirectInput 8: the system mouse and keyboard. Headless: their state comes from injected input
// (testing/input.h). A mouse reports the relative motion since its previous read.
#pragma once
#include "win/base.h"
#include "win/com.h"
#include "win/input.h"

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

DEFINE_GUID(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
DEFINE_GUID(IID_IDirectInputDevice8A, 0x54D41080, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81,
            0x79);
DEFINE_GUID(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_DEVICENOTREG REGDB_E_CLASSNOTREG
#define DIERR_OTHERAPPHASPRIO E_ACCESSDENIED
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAL)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047EL)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481L)

#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

typedef struct _DIOBJECTDATAFORMAT {
  const GUID* pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

typedef struct _DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;

typedef struct _DIMOUSESTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[8];
} DIMOUSESTATE2, *LPDIMOUSESTATE2;

// The predefined formats: the mouse (16 bytes), the mouse with eight buttons (20), the keyboard (256
// bytes indexed by DIK_ scan code, 0x80 when down).
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIMouse2;
extern const DIDATAFORMAT c_dfDIKeyboard;

#define DIK_ESCAPE 0x01
#define DIK_RETURN 0x1C
#define DIK_SPACE 0x39
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_UP 0xC8
#define DIK_DOWN 0xD0

struct IDirectInputDevice8A : public IUnknown {
  // DIERR_INVALIDPARAM until a data format is set; DI_NOEFFECT when already acquired.
  STDMETHOD(Acquire)() PURE;
  STDMETHOD(Unacquire)() PURE;
  // DIERR_NOTACQUIRED unless acquired; DIERR_INVALIDPARAM when cbData is not the format's size.
  STDMETHOD(GetDeviceState)(DWORD cbData, LPVOID lpvData) PURE;
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT lpdf) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwFlags) PURE;
  STDMETHOD(Poll)() PURE;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;
typedef IDirectInputDevice8A IDirectInputDevice8;
typedef LPDIRECTINPUTDEVICE8A LPDIRECTINPUTDEVICE8;

struct IDirectInput8A : public IUnknown {
  // GUID_SysMouse and GUID_SysKeyboard; DIERR_DEVICENOTREG for any other device.
  STDMETHOD(CreateDevice)
  (REFGUID rguid, LPDIRECTINPUTDEVICE8A* lplpDirectInputDevice, LPUNKNOWN pUnkOuter) PURE;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;
typedef IDirectInput8A IDirectInput8;
typedef LPDIRECTINPUT8A LPDIRECTINPUT8;
#define IID_IDirectInput8 IID_IDirectInput8A

extern "C" {
// Fault name "DirectInput8Create".
HRESULT WINAPI DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut,
                                  LPUNKNOWN punkOuter);
}
