// Small DirectDraw helpers that come with the overlay renderer, the 4:2:2 packing of a frame, and
// the .bmp writer.
#pragma once

#include <ddraw.h>
#include <windows.h>

// The driver's overlay capabilities.
struct OverlayCaps {
  bool bOverlay;
  bool bStretch;
  bool bSrcColorKey;
  bool bDestColorKey;
  bool bColorControls;
  bool bCopyFourCC;
  float fMinStretch;
  float fMaxStretch;
  bool bAlignBoundarySrc;
  bool bAlignSizeSrc;
  bool bAlignBoundaryDest;
  bool bAlignSizeDest;
  DWORD dwAlignSizeDest;
};

// A surface's pixel format with the shift, maximum and loss of each mask (red, green, blue, alpha).
struct SurfacePixelFormat {
  DDPIXELFORMAT format;
  BYTE shifts[4];
  BYTE maxima[4];
  BYTE losses[4];
  DWORD dwBytesPerPixel;
};

// The overlay formats tried, in order.
const DWORD kFourCCUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kFourCCYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Packs width x height 32-bit pixels (rows srcPitch bytes apart, top first) into 4:2:2 words (rows
// dstPitch bytes apart): U Y0 V Y1 for UYVY, Y0 U Y1 V for YUY2. In shader mode the pixels already
// hold Y in red, V in green and U in blue; otherwise they are converted with integer BT.601
// arithmetic. An odd last pixel writes only its half word.
void PackYuv422(const BYTE* pSrc, INT srcPitch, BYTE* pDst, INT dstPitch, INT width, INT height, bool bShaderMode,
                bool bYuy2);

// Point comparison: true when x, y or z differ.
bool PointsDiffer(const INT a[3], const INT b[3]);
// True when every bit of the mask is set in the value.
inline bool HasAllFlags(DWORD value, DWORD mask) { return (value & mask) == mask; }
// Index of the lowest set bit, 0 for 0.
BYTE LowestSetBit(DWORD value);
BYTE CountBits(DWORD value);
INT ClampRange(INT value, INT maximum);

HRESULT GetDriverCaps(IDirectDraw7* pDirectDraw, DDCAPS* pCaps);
void FillOverlayCaps(const DDCAPS& caps, OverlayCaps* pOverlayCaps);
HRESULT GetOverlayCaps(IDirectDraw7* pDirectDraw, OverlayCaps* pOverlayCaps);
HRESULT ClearSurface(IDirectDrawSurface7* pSurface);

// Option bits of CreateSurfaceByOptions.
enum SurfaceOptions : DWORD {
  kSurfaceTexture = 0x1,
  kSurface3DDevice = 0x2,
  kSurfacePalettised = 0x4,
  kSurfaceSystemMemory = 0x8,
  kSurfacePrimary = 0x10,
  kSurfaceOverlay = 0x20,
  kSurfaceFlipChain = 0x40,
  kSurfaceClear = 0x80,
  kSurfaceMipChain = 0x200,
};
HRESULT CreateSurfaceByOptions(IDirectDraw7* pDirectDraw, DWORD options, DWORD width, DWORD height,
                               DWORD backBuffers, const DDPIXELFORMAT* pFormat, IDirectDrawSurface7** ppSurface);
// Levels of a full mip chain: 1 plus the halvings of the smaller side while it is above 2.
DWORD MipChainLevels(DWORD width, DWORD height);

// A UYVY overlay flip chain with one back buffer, else YUY2: 0 for UYVY, 1 for YUY2, -1 (logged)
// when neither can be made. The chosen format is copied to pFormat when given.
int CreateOverlaySurface(IDirectDraw7* pDirectDraw, DWORD width, DWORD height, IDirectDrawSurface7** ppSurface,
                         DDPIXELFORMAT* pFormat);

// Changes one colour control of the overlay by a step; returns the control flags the driver
// reported (0 when it has none).
DWORD StepColorControl(IDirectDrawSurface7* pOverlay, DWORD dwFlag, INT step);

// Locks the whole surface for writing and leaves it locked; null on failure.
BYTE* LockForWriting(IDirectDrawSurface7* pSurface, LONG* pPitch);

HRESULT DecodeSurfacePixelFormat(IDirectDrawSurface7* pSurface, SurfacePixelFormat* pRecord);

// A BI_RGB header of width x height (negative height: top row first) at 24 or 32 bits a pixel.
BITMAPINFO RgbBitmapInfo(INT width, INT height, WORD bitsPerPixel);

// Writes the bitmap as a 24-bit bottom-up .bmp file; false when it cannot be read or written.
bool WriteBitmapFile(HDC hdc, const char* path, HBITMAP hBitmap, INT width, INT height);
