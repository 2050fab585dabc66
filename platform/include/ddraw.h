// DirectDraw 7, as far as the system names it. The library is absent: LoadLibraryA("ddraw.dll")
// returns NULL unless a test registers a double (testing/process.h) offering DirectDrawCreateEx and
// DirectDrawEnumerateExA.
#pragma once
#include "win/base.h"
#include "win/com.h"

DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  union {
    DWORD dwCaps4;
    DWORD dwVolumeDepth;
  };
} DDSCAPS2, *LPDDSCAPS2;

#define DDSCAPS_BACKBUFFER 0x00000004l
#define DDSCAPS_COMPLEX 0x00000008l
#define DDSCAPS_FLIP 0x00000010l
#define DDSCAPS_OVERLAY 0x00000080l
#define DDSCAPS_PRIMARYSURFACE 0x00000200l
#define DDSCAPS_VIDEOMEMORY 0x00004000l

#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001l
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

struct IDirectDraw7 : public IUnknown {
  // Total and free memory of the kind the caps name, in bytes.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// The library's exports, fetched with GetProcAddress.
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                          LPVOID lpContext, HMONITOR hm);
typedef HRESULT(WINAPI* LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext,
                                                  DWORD dwFlags);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
