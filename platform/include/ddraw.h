// DirectDraw 7, as far as the system names it. "ddraw.dll" is a system module of the layer: its
// objects answer from the virtual display configuration (testing/display.h: the adapter's video
// memory, the monitors, the current mode) and offer no overlays. A test can register a double in
// its place (testing/process.h) offering DirectDrawCreateEx and DirectDrawEnumerateExA. Structures holding pointers are larger than the platform's on 64 bits;
// their dwSize carries the platform's number as a tag (DDSURFACEDESC2 124, DDBLTFX 100,
// DDOVERLAYFX 56).
#pragma once
#include "win/base.h"
#include "win/com.h"
#include "win/gdi.h"

// Sets out the binary contract between callers and DirectDraw: interface identifiers, flag bits,
// result codes, structures and abstract interfaces. A caller fetches the two entry points by name,
// enumerates the adapters if it needs a particular one, and creates an IDirectDraw7 with the
// identifier below. That object is given a cooperative level first and then creates surfaces from
// a DDSURFACEDESC2, which are locked, filled, copied or flipped. The larger structures open with a
// dwSize that is set before the call.
DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  // Both names share one DWORD, so the structure stays at 16 bytes and writing one changes the
  // other.
  union {
    DWORD dwCaps4;
    DWORD dwVolumeDepth;
  };
} DDSCAPS2, *LPDDSCAPS2;

// Bits for dwCaps, combined with OR. On the platform a flip chain asks for PRIMARYSURFACE | FLIP |
// COMPLEX (0x218) with a back buffer count, and its back buffer is then found through
// GetAttachedSurface with BACKBUFFER.
#define DDSCAPS_BACKBUFFER 0x00000004l
#define DDSCAPS_COMPLEX 0x00000008l
#define DDSCAPS_FLIP 0x00000010l
#define DDSCAPS_OVERLAY 0x00000080l
#define DDSCAPS_PRIMARYSURFACE 0x00000200l
#define DDSCAPS_VIDEOMEMORY 0x00004000l

#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001l
// An enumeration callback returns one of these: zero ends the enumeration, nonzero goes on to the
// next adapter.
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

// ---- overlay renderer ----

DEFINE_GUID(IID_IDirectDrawColorControl, 0x4B9F0EE0, 0x0D7E, 0x11D0, 0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3,
            0xB8);

#ifndef MAKEFOURCC
// The first character lands in the lowest byte: ('Y','U','Y','2') gives 0x32595559. The BYTE cast
// stops a negative char from spreading sign bits over its neighbours, and the DWORD cast keeps the
// shift by 24 out of a signed int's sign bit.
#define MAKEFOURCC(a, b, c, d)                                                                 \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif

// The surface's memory is gone; on the platform Restore gets memory back but not the pixels, which
// must be drawn again.
#define DDERR_SURFACELOST ((HRESULT)0x887601C2)
#define DDERR_NOOVERLAYHW ((HRESULT)0x8876014A)
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091)
#define DD_OK S_OK
#define DDERR_INVALIDCAPS ((HRESULT)0x88760064)
// This and DDERR_UNSUPPORTED are aliases of general COM codes, so a comparison cannot tell them
// from E_INVALIDARG and E_NOTIMPL.
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_NOTAOVERLAYSURFACE ((HRESULT)0x88760244)

#define DDSCL_NORMAL 0x00000008l

// Bits for DDSURFACEDESC2.dwFlags, naming the fields that hold valid data. A plain surface of
// given size sets CAPS | HEIGHT | WIDTH, which is 7; a chosen pixel format adds 0x1000.
#define DDSD_CAPS 0x00000001l
#define DDSD_HEIGHT 0x00000002l
#define DDSD_WIDTH 0x00000004l
#define DDSD_PITCH 0x00000008l
#define DDSD_BACKBUFFERCOUNT 0x00000020l
#define DDSD_PIXELFORMAT 0x00001000l
#define DDSD_MIPMAPCOUNT 0x00020000l

// These share dwCaps with the DDSCAPS bits further up, so a new value must clash with neither
// group.
#define DDSCAPS_OFFSCREENPLAIN 0x00000040l
#define DDSCAPS_SYSTEMMEMORY 0x00000800l
#define DDSCAPS_TEXTURE 0x00001000l
#define DDSCAPS_3DDEVICE 0x00002000l
#define DDSCAPS_MIPMAP 0x00400000l

// Bits for DDPIXELFORMAT.dwFlags: with FOURCC the code in dwFourCC describes the pixels, with RGB
// the bit count and masks do.
#define DDPF_ALPHAPIXELS 0x00000001l
#define DDPF_FOURCC 0x00000004l
#define DDPF_PALETTEINDEXED8 0x00000020l
#define DDPF_RGB 0x00000040l

// The prefix tells which DDCAPS word to test: dwCaps, dwCaps2 or dwCKeyCaps. Values repeat between
// words: 0x10 is ALIGNSIZESRC in one and DESTOVERLAY in another.
#define DDCAPS_ALIGNBOUNDARYDEST 0x00000002l
#define DDCAPS_ALIGNSIZEDEST 0x00000004l
#define DDCAPS_ALIGNBOUNDARYSRC 0x00000008l
#define DDCAPS_ALIGNSIZESRC 0x00000010l
#define DDCAPS_OVERLAY 0x00000800l
#define DDCAPS_OVERLAYSTRETCH 0x00004000l
#define DDCAPS2_COLORCONTROLOVERLAY 0x00000040l
#define DDCAPS2_COPYFOURCC 0x00008000l
#define DDCKEYCAPS_DESTOVERLAY 0x00000010l
#define DDCKEYCAPS_SRCOVERLAY 0x00002000l

// Each prefix belongs to one method and the bits are not interchangeable: waiting is 0x01000000
// for Blt but 1 for Lock and Flip.
#define DDBLT_COLORFILL 0x00000400l
#define DDBLT_WAIT 0x01000000l
#define DDLOCK_WAIT 0x00000001l
#define DDLOCK_READONLY 0x00000010l
#define DDLOCK_WRITEONLY 0x00000020l
#define DDFLIP_WAIT 0x00000001l
#define DDOVER_HIDE 0x00000200l
#define DDOVER_KEYDESTOVERRIDE 0x00000800l
#define DDOVER_SHOW 0x00004000l

#define DDCOLOR_BRIGHTNESS 0x00000001l
#define DDCOLOR_CONTRAST 0x00000002l
#define DDCOLOR_HUE 0x00000004l
#define DDCOLOR_SATURATION 0x00000008l
#define DDCOLOR_SHARPNESS 0x00000010l
#define DDCOLOR_GAMMA 0x00000020l

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

// An inclusive range of colours; a single colour is given by setting both ends to the same value.
typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

typedef struct _DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Bytes from one row to the next, which can exceed width times pixel size. Row y starts at
  // lpSurface + y * lPitch, so walk a locked surface by pitch, not by width.
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // With 8-byte pointers this field and its alignment grow the structure to 136 bytes, so sizeof
  // does not give the 124 that dwSize must carry.
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// The DirectX 7 capabilities: 380 bytes of DWORDs.
typedef struct _DDCAPS_DX7 {
  // There are no pointers here, so sizeof yields the platform's size: 95 DWORDs, 380 bytes.
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  // Byte counts in 32 bits, so 4 GiB or more cannot be expressed.
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  // One bit for each of 256 raster operations: code 0xCC (204) is bit 12 of word 6.
  DWORD dwRops[8];
  DDSCAPS ddsOldCaps;
  // On the platform stretch factors are scaled by 1000, so 1000 means original size.
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
} DDCAPS_DX7, DDCAPS, *LPDDCAPS;

// Declared ahead because the effect structures point to surfaces while the surface's methods take
// those structures.
struct IDirectDrawSurface7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;

typedef struct _DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
  };
  // DDBLT_COLORFILL reads dwFillColor, a raw value in the destination's pixel format. On 64 bits
  // the DWORD covers only half of the union, so clear the structure before filling it in.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    LPDIRECTDRAWSURFACE7 lpDDSPattern;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

typedef struct _DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE7 lpDDSAlphaSrc;
  };
  // On the platform this key replaces the destination surface's own one when
  // DDOVER_KEYDESTOVERRIDE is passed.
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

typedef struct _DDCOLORCONTROL {
  DWORD dwSize;
  // Takes DDCOLOR_ bits naming which of the values below are valid.
  DWORD dwFlags;
  LONG lBrightness;
  LONG lContrast;
  LONG lHue;
  LONG lSaturation;
  LONG lSharpness;
  LONG lGamma;
  LONG lColorEnable;
  DWORD dwReserved1;
} DDCOLORCONTROL, *LPDDCOLORCONTROL;

// The methods the system calls, in the platform's relative order.
struct IDirectDrawSurface7 : public IUnknown {
  // Callers reach methods by their position, so inserting or reordering one requires rebuilding
  // every implementation and caller together.
  STDMETHOD(Blt)(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpSrc, LPRECT lpSrcRect, DWORD dwFlags,
                 LPDDBLTFX lpDDBltFx) PURE;
  STDMETHOD(Flip)(LPDIRECTDRAWSURFACE7 lpTargetOverride, DWORD dwFlags) PURE;
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpAttached) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpDDPixelFormat) PURE;
  // Returns an HRESULT, not a BOOL: DD_OK, which is zero, means the surface is usable.
  STDMETHOD(IsLost)() PURE;
  // Fills in the description's lpSurface and lPitch; the pointer may be used only until the
  // matching Unlock.
  STDMETHOD(Lock)(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) PURE;
  STDMETHOD(Restore)() PURE;
  STDMETHOD(Unlock)(LPRECT lpRect) PURE;
  STDMETHOD(UpdateOverlay)(LPRECT lpSrcRect, LPDIRECTDRAWSURFACE7 lpDest, LPRECT lpDestRect, DWORD dwFlags,
                           LPDDOVERLAYFX lpDDOverlayFx) PURE;
};

struct IDirectDrawColorControl : public IUnknown {
  STDMETHOD(GetColorControls)(LPDDCOLORCONTROL lpColorControl) PURE;
  STDMETHOD(SetColorControls)(LPDDCOLORCONTROL lpColorControl) PURE;
};
typedef IDirectDrawColorControl* LPDIRECTDRAWCOLORCONTROL;

struct IDirectDraw7 : public IUnknown {
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 lpDDSurfaceDesc, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                           IUnknown* pUnkOuter) PURE;
  // The first structure receives the hardware's abilities, the second those of software emulation;
  // set dwSize in both beforehand.
  STDMETHOD(GetCaps)(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hWnd, DWORD dwFlags) PURE;
  // Total and free memory of the kind the caps name, in bytes.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// The library's exports, fetched with GetProcAddress.
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                          LPVOID lpContext, HMONITOR hm);
// The types must match the exports exactly, since GetProcAddress results are cast to them
// unchecked.
typedef HRESULT(WINAPI* LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext,
                                                  DWORD dwFlags);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);

// The system module's exports (what GetProcAddress on "ddraw.dll" answers when no double is there).
HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter);
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
