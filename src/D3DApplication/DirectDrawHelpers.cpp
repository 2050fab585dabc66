/*
 * Supports drawing into a DirectDraw overlay: it packs 32-bit frames into 4:2:2 words, creates and
 * locks surfaces, reads driver capabilities and pixel formats, steps the overlay's colour
 * controls, and saves a bitmap to disk. The functions keep no state between calls. An overlay user
 * creates the surface, locks it, and hands the returned pointer and pitch to the packer together
 * with the format that was chosen. Descriptors passed to DirectDraw are zeroed and given their
 * size first, because DirectDraw checks that size before using them.
 */
#include "DirectDrawHelpers.h"

#include <cstring>
#include <vector>

#include "Log.h"

namespace {

// Each product is truncated separately, so the sum stays in a byte without clamping: black gives
// 16, and white gives 63 + 25 + 129 + 16 = 233.
inline int Y601(int r, int g, int b) { return (r >> 2) + ((13 * b) >> 7) + ((65 * g) >> 7) + 16; }

// One 4:2:2 word from two pixels (bytes blue, green, red, unused). An odd last pixel pairs with
// itself and writes only its half.
template <bool kShaderMode, bool kYuy2>
inline void PackPair(const BYTE* p0, const BYTE* p1, BYTE* d, bool bHalf) {
  // The values are widened to int because the products and the differences below do not fit a
  // byte.
  const int b0 = p0[0], g0 = p0[1], r0 = p0[2], b1 = p1[0], g1 = p1[1], r1 = p1[2];
  int u, v, y0, y1;
  if (kShaderMode) {
    // The pixels share one chroma sample, the rounded-down mean of both; each keeps its own luma.
    u = (b0 + b1) >> 1, v = (g0 + g1) >> 1, y0 = r0, y1 = r1;
  } else {
    // Adding 256 before the halving puts a bias of 128 on the mean and keeps the sum positive. Two
    // blue pixels give (111 + 111 + 256) >> 1 = 239 and two yellow ones (256 - 74 - 146) >> 1 =
    // 18, so the result needs no clamp.
    u = (((56 * b0) >> 7) + ((56 * b1) >> 7) - ((19 * r0) >> 7) - ((19 * r1) >> 7) - ((37 * g0) >> 7) -
         ((37 * g1) >> 7) + 256) >>
        1;
    // Same scheme as U with red as the positive term; the range is again 18 to 239.
    v = (((56 * r0) >> 7) + ((56 * r1) >> 7) - ((47 * g0) >> 7) - ((47 * g1) >> 7) - ((9 * b0) >> 7) -
         ((9 * b1) >> 7) + 256) >>
        1;
    y0 = Y601(r0, g0, b0), y1 = Y601(r1, g1, b1);
  }
  const BYTE word[4] = {static_cast<BYTE>(kYuy2 ? y0 : u), static_cast<BYTE>(kYuy2 ? u : y0),
                        static_cast<BYTE>(kYuy2 ? y1 : v), static_cast<BYTE>(kYuy2 ? v : y1)};
  // The first two bytes are Y0 and U in either order, so a half word carries no V and the row ends
  // exactly at width * 2 bytes.
  std::memcpy(d, word, bHalf ? 2 : 4);
}

// Both modes are template parameters, so their tests are settled at compile time instead of once
// per pixel pair.
template <bool kShaderMode, bool kYuy2>
void PackRows(const BYTE* pSrc, INT srcPitch, BYTE* pDst, INT dstPitch, INT width, INT height) {
  const INT pairs = width / 2;
  for (INT row = 0; row < height; ++row) {
    // Rows are located by pitch, not by width, since either buffer may have padding after its
    // pixels.
    const BYTE* s = pSrc + static_cast<ptrdiff_t>(row) * srcPitch;
    BYTE* d = pDst + static_cast<ptrdiff_t>(row) * dstPitch;
    for (INT i = 0; i < pairs; ++i, s += 8, d += 4) PackPair<kShaderMode, kYuy2>(s, s + 4, d, false);
    // The loop has left both pointers at the odd pixel. With a width of 5, two pairs consume 16
    // source bytes and fill 8, and this call writes bytes 8 and 9.
    if (width & 1) PackPair<kShaderMode, kYuy2>(s, s, d, true);
  }
}

}  // namespace

void PackYuv422(const BYTE* pSrc, INT srcPitch, BYTE* pDst, INT dstPitch, INT width, INT height, bool bShaderMode,
                bool bYuy2) {
  if (bShaderMode)
    bYuy2 ? PackRows<true, true>(pSrc, srcPitch, pDst, dstPitch, width, height)
          : PackRows<true, false>(pSrc, srcPitch, pDst, dstPitch, width, height);
  else
    bYuy2 ? PackRows<false, true>(pSrc, srcPitch, pDst, dstPitch, width, height)
          : PackRows<false, false>(pSrc, srcPitch, pDst, dstPitch, width, height);
}

bool PointsDiffer(const INT a[3], const INT b[3]) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

BYTE LowestSetBit(DWORD value) {
  // Without this return the loop below would never end for 0, which is what an absent channel mask
  // holds.
  if (!value) return 0;
  // The shifts count the zeros below the lowest one: 0xF800 gives 11.
  BYTE index = 0;
  while (!(value & 1)) value >>= 1, ++index;
  return index;
}

BYTE CountBits(DWORD value) {
  BYTE count = 0;
  // value & (value - 1) drops the lowest set bit, so the loop runs once per set bit: 0x07E0 takes
  // 6 rounds.
  for (; value; value &= value - 1) ++count;
  return count;
}

INT ClampRange(INT value, INT maximum) { return value < 0 ? 0 : value > maximum ? maximum : value; }

HRESULT GetDriverCaps(IDirectDraw7* pDirectDraw, DDCAPS* pCaps) {
  std::memset(pCaps, 0, sizeof(*pCaps));
  // Set after the clear, since the memset would wipe it; DirectDraw uses it to tell which version
  // of the structure the caller has.
  pCaps->dwSize = 380;
  // The null second argument leaves out the capabilities of the software emulation layer.
  return pDirectDraw->GetCaps(pCaps, nullptr);
}

void FillOverlayCaps(const DDCAPS& caps, OverlayCaps* p) {
  p->bOverlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  p->bStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
  p->bSrcColorKey = (caps.dwCKeyCaps & DDCKEYCAPS_SRCOVERLAY) != 0;
  p->bDestColorKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
  p->bColorControls = (caps.dwCaps2 & DDCAPS2_COLORCONTROLOVERLAY) != 0;
  p->bCopyFourCC = (caps.dwCaps2 & DDCAPS2_COPYFOURCC) != 0;
  // The driver reports stretch factors multiplied by 1000, so 1000 becomes 1.0.
  p->fMinStretch = static_cast<float>(caps.dwMinOverlayStretch) * 0.001f;
  p->fMaxStretch = static_cast<float>(caps.dwMaxOverlayStretch) * 0.001f;
  p->bAlignBoundarySrc = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) != 0;
  p->bAlignSizeSrc = (caps.dwCaps & DDCAPS_ALIGNSIZESRC) != 0;
  p->bAlignBoundaryDest = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) != 0;
  p->bAlignSizeDest = (caps.dwCaps & DDCAPS_ALIGNSIZEDEST) != 0;
  p->dwAlignSizeDest = caps.dwAlignSizeDest;
}

HRESULT GetOverlayCaps(IDirectDraw7* pDirectDraw, OverlayCaps* pOverlayCaps) {
  DDCAPS caps;
  HRESULT hr = GetDriverCaps(pDirectDraw, &caps);
  // On failure the caller's record is left as it was, so the result must be checked before reading
  // it.
  if (SUCCEEDED(hr)) FillOverlayCaps(caps, pOverlayCaps);
  return hr;
}

HRESULT ClearSurface(IDirectDrawSurface7* pSurface) {
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof(fx));
  fx.dwSize = 100;
  fx.dwFillColor = 0;
  // Null rectangles cover the whole surface. The fill value is a raw pixel value in the surface's
  // own format, not an RGB colour.
  return pSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

DWORD MipChainLevels(DWORD width, DWORD height) {
  // The smaller side decides: 256 x 64 goes 64, 32, 16, 8, 4, 2, which is five halvings and 6
  // levels.
  DWORD side = width < height ? width : height, levels = 1;
  while (side > 2) side >>= 1, ++levels;
  return levels;
}

HRESULT CreateSurfaceByOptions(IDirectDraw7* pDirectDraw, DWORD options, DWORD width, DWORD height,
                               DWORD backBuffers, const DDPIXELFORMAT* pFormat, IDirectDrawSurface7** ppSurface) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = 124;
  desc.dwFlags = DDSD_CAPS;
  // Options have a precedence. A primary surface takes its size and format from the display mode,
  // so width, height, pFormat and the overlay, palette and texture bits are ignored for it.
  if (options & kSurfacePrimary) {
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // A flip chain needs at least one back buffer; with a count of 0 a plain primary surface is
    // requested.
    if ((options & kSurfaceFlipChain) && backBuffers) {
      desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
      desc.dwBackBufferCount = backBuffers;
      desc.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    }
  } else {
    desc.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    if (options & kSurfaceOverlay) {
      desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
      desc.dwBackBufferCount = backBuffers;
      desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    } else {
      desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    }
    // An explicit format wins over the palettised option. With neither, no format is given and
    // DirectDraw uses that of the display mode.
    if (pFormat) {
      desc.dwFlags |= DDSD_PIXELFORMAT;
      desc.ddpfPixelFormat = *pFormat;
      // Overwrites the copied size, so the caller's format need not have it filled in.
      desc.ddpfPixelFormat.dwSize = 32;
    } else if (options & kSurfacePalettised) {
      desc.dwFlags |= DDSD_PIXELFORMAT;
      desc.ddpfPixelFormat.dwSize = 32;
      desc.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
      desc.ddpfPixelFormat.dwRGBBitCount = 8;
    }
    if (options & kSurfaceTexture) {
      desc.ddsCaps.dwCaps |= DDSCAPS_TEXTURE;
      // The mip chain bit has an effect only together with the texture bit.
      if (options & kSurfaceMipChain) {
        desc.dwFlags |= DDSD_MIPMAPCOUNT;
        desc.dwMipMapCount = MipChainLevels(width, height);
        desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
      }
    }
  }
  // These two bits are added last so that they apply to primary and other surfaces alike; the
  // assignments to dwCaps above would erase them.
  if (options & kSurface3DDevice) desc.ddsCaps.dwCaps |= DDSCAPS_3DDEVICE;
  if (options & kSurfaceSystemMemory) desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
  *ppSurface = nullptr;
  HRESULT hr = pDirectDraw->CreateSurface(&desc, ppSurface, nullptr);
  // The result is that of the creation; a failed clear is not reported. The caller owns the
  // returned surface.
  if (SUCCEEDED(hr) && *ppSurface && (options & kSurfaceClear)) ClearSurface(*ppSurface);
  return hr;
}

int CreateOverlaySurface(IDirectDraw7* pDirectDraw, DWORD width, DWORD height, IDirectDrawSurface7** ppSurface,
                         DDPIXELFORMAT* pFormat) {
  // The index into this array is the return value, so its order is part of the function's
  // contract.
  const DWORD formats[2] = {kFourCCUYVY, kFourCCYUY2};
  *ppSurface = nullptr;
  for (int i = 0; i < 2; ++i) {
    DDSURFACEDESC2 desc;
    // The descriptor is rebuilt for each attempt, so nothing from a failed one carries over.
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = 124;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.dwHeight = height;
    desc.dwWidth = width;
    desc.dwBackBufferCount = 1;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    desc.ddpfPixelFormat.dwSize = 32;
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = formats[i];
    IDirectDrawSurface7* pSurface = nullptr;
    if (FAILED(pDirectDraw->CreateSurface(&desc, &pSurface, nullptr)) || !pSurface) continue;
    ClearSurface(pSurface);
    // This is the format that was requested, not one read back from the surface.
    if (pFormat) *pFormat = desc.ddpfPixelFormat;
    *ppSurface = pSurface;
    return i;
  }
  LogPrintf(GetMainLog(), "Error while creating overlay no overlay formats support.\n");
  return -1;
}

DWORD StepColorControl(IDirectDrawSurface7* pOverlay, DWORD dwFlag, INT step) {
  void* pInterface = nullptr;
  if (!pOverlay || FAILED(pOverlay->QueryInterface(IID_IDirectDrawColorControl, &pInterface)) || !pInterface)
    return 0;
  IDirectDrawColorControl* pControl = static_cast<IDirectDrawColorControl*>(pInterface);
  DDCOLORCONTROL controls;
  std::memset(&controls, 0, sizeof(controls));
  controls.dwSize = sizeof(controls);
  if (FAILED(pControl->GetColorControls(&controls))) {
    pControl->Release();
    return 0;
  }
  // Saved now because dwFlags is overwritten below to select the control to change.
  const DWORD reported = controls.dwFlags;
  // A zero flag or step makes the call a pure query of the supported controls.
  if (dwFlag && step) {
    switch (dwFlag) {
      case DDCOLOR_BRIGHTNESS:
        // A step is one percent of the range, so 5 adds 500 of 10000; contrast, saturation and
        // gamma scale likewise.
        controls.lBrightness = ClampRange(controls.lBrightness + step * 100, 10000);
        break;
      case DDCOLOR_CONTRAST:
        controls.lContrast = ClampRange(controls.lContrast + step * 200, 20000);
        break;
      case DDCOLOR_HUE:
        // 100 steps move the hue by 180; unlike the other controls it is not clamped here.
        controls.lHue += static_cast<LONG>(static_cast<float>(step) * 1.8f);
        break;
      case DDCOLOR_SATURATION:
        controls.lSaturation = ClampRange(controls.lSaturation + step * 200, 20000);
        break;
      case DDCOLOR_SHARPNESS:
        // The range has just 10 units, and the integer division means steps smaller than 10 leave
        // the value unchanged.
        controls.lSharpness = ClampRange(controls.lSharpness + step / 10, 10);
        break;
      case DDCOLOR_GAMMA:
        controls.lGamma = ClampRange(controls.lGamma + step * 5, 500);
        break;
      default:
        break;
    }
    // Names the single field to apply, so the other values in the structure are not set again.
    controls.dwFlags = dwFlag;
    pControl->SetColorControls(&controls);
  }
  pControl->Release();
  return reported;
}

BYTE* LockForWriting(IDirectDrawSurface7* pSurface, LONG* pPitch) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = 124;
  if (FAILED(pSurface->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr)) || !desc.lpSurface) return nullptr;
  // The pitch is the driver's and can exceed the row's pixel bytes. The caller must step rows by
  // it and unlock the surface when done.
  if (pPitch) *pPitch = desc.lPitch;
  return static_cast<BYTE*>(desc.lpSurface);
}

HRESULT DecodeSurfacePixelFormat(IDirectDrawSurface7* pSurface, SurfacePixelFormat* pRecord) {
  std::memset(pRecord, 0, sizeof(*pRecord));
  pRecord->format.dwSize = 32;
  HRESULT hr = pSurface->GetPixelFormat(&pRecord->format);
  if (FAILED(hr)) return hr;
  // The order red, green, blue, alpha fixes the indices of the three arrays.
  const DWORD masks[4] = {pRecord->format.dwRBitMask, pRecord->format.dwGBitMask, pRecord->format.dwBBitMask,
                          pRecord->format.dwRGBAlphaBitMask};
  for (int i = 0; i < 4; ++i) {
    const BYTE bits = CountBits(masks[i]);
    pRecord->shifts[i] = LowestSetBit(masks[i]);
    // Together these pack an 8-bit channel as (c >> loss) << shift. A red mask of 0xF800 has 5
    // bits: shift 11, maximum 31, loss 3. An absent mask gives 0, 0 and 8. Masks are expected to
    // have at most 8 bits.
    pRecord->maxima[i] = static_cast<BYTE>((1u << bits) - 1);
    pRecord->losses[i] = static_cast<BYTE>(8 - bits);
  }
  pRecord->dwBytesPerPixel = pRecord->format.dwRGBBitCount / 8;
  return hr;
}

BITMAPINFO RgbBitmapInfo(INT width, INT height, WORD bitsPerPixel) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof(info));
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitsPerPixel;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

bool WriteBitmapFile(HDC hdc, const char* path, HBITMAP hBitmap, INT width, INT height) {
  // The sizes below are computed unsigned, and a negative height would ask for top-down rows.
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info = RgbBitmapInfo(width, height, 24);
  // Rows in a .bmp are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD pixelBytes = rowBytes * static_cast<DWORD>(height);
  info.bmiHeader.biSizeImage = pixelBytes;
  std::vector<BYTE> pixels(pixelBytes);
  // GDI requires that the bitmap is not selected into a device context during this call. Reading
  // comes before the file is created, so a failed read leaves an existing file intact.
  if (GetDIBits(hdc, hBitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) <= 0)
    return false;

  BITMAPFILEHEADER file;
  std::memset(&file, 0, sizeof(file));
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow the 14-byte file header and the 40-byte info header directly, as 24-bit
  // images need no palette.
  file.bfOffBits = 54;
  file.bfSize = 54 + pixelBytes;
  HANDLE hFile = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure, and the writes after it are skipped; the handle is closed
  // either way, and an incomplete file stays on disk.
  bool ok = WriteFile(hFile, &file, 14, &written, nullptr) && written == 14;
  ok = ok && WriteFile(hFile, &info.bmiHeader, 40, &written, nullptr) && written == 40;
  ok = ok && WriteFile(hFile, pixels.data(), pixelBytes, &written, nullptr) && written == pixelBytes;
  CloseHandle(hFile);
  return ok;
}
