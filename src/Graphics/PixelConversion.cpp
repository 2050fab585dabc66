/*
 * Converts pixels between packed bits and float colours, and builds surface and texture copies and
 * fills on that. A read takes the format's layout, then LoadPixel, then ReadField for each
 * channel; a write loads the old pixel, replaces single fields and stores it again, so bits
 * outside those fields survive. The surface and texture functions lock, walk the pixels row by row
 * and unlock, and nothing is kept between calls. A format without a convertible row in the format
 * table has no layout, and its pixels are neither read nor written.
 */
#include "PixelConversion.h"

#include <cmath>
#include <cstdint>

#include "ComRef.h"
#include "Log.h"
#include "MathUtils.h"
#include "PixelFormats.h"

namespace {

typedef TPixelField TField;

// Convertible rows of the format table hold 16, 24 or 32 bits, so m_nBytes is 2 to 4 and a pixel
// fits in one DWORD.
struct TLayout {
  UINT m_nBytes;
  TField m_Red, m_Green, m_Blue, m_Alpha;
};

// The formats the conversions know, with their fields from the engine's format table.
bool GetLayout(D3DFORMAT format, TLayout* pLayout) {
  const TPixelFormat* pRow = FindPixelFormat(format);
  // Having channel fields is not enough: D3DFMT_A8 has an alpha field but is not marked
  // convertible, so it is refused here.
  if (!pRow || !pRow->m_bConvertible) return false;
  *pLayout = {pRow->m_nBitsPerPixel / 8, pRow->m_Red, pRow->m_Green, pRow->m_Blue, pRow->m_Alpha};
  return true;
}

// Builds the value with the lowest byte first, so bytes 11 22 33 (hex) become 0x332211. Going byte
// by byte keeps a 3-byte pixel from touching its neighbour and needs no alignment. More than 4
// bytes would shift past the DWORD.
DWORD LoadPixel(const BYTE* p, UINT bytes) {
  DWORD value = 0;
  for (UINT i = 0; i < bytes; ++i) value |= static_cast<DWORD>(p[i]) << (8 * i);
  return value;
}

// The inverse of LoadPixel: it writes just the pixel's own bytes, so the last 24-bit pixel of a
// row does not spill past it.
void StorePixel(BYTE* p, UINT bytes, DWORD value) {
  for (UINT i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// A 5-bit field gives 31, a 1-bit field 1. The shift needs m_nBits below 32.
DWORD FieldMax(const TField& field) { return (1u << field.m_nBits) - 1u; }

float ReadField(DWORD pixel, const TField& field) {
  // An absent channel has a maximum of 0, so going on would divide zero by zero.
  if (!field.m_nBits) return 0.0f;
  const DWORD max = FieldMax(field);
  // For a 5-bit field holding 16 this is 16 / 31, about 0.516; a full field gives exactly 1.
  return static_cast<float>((pixel >> field.m_nShift) & max) / static_cast<float>(max);
}

// Replaces one field by an integer already on the field's scale and leaves the other bits alone.
DWORD StoreField(DWORD pixel, const TField& field, int32_t value) {
  if (!field.m_nBits) return pixel;
  const DWORD max = FieldMax(field);
  // The old field is cleared first, since OR alone could not turn bits off. The mask keeps a value
  // that is too large out of the neighbouring fields by dropping its high bits: in a 5-bit field
  // 33 is stored as 1, and -1 as 31.
  return (pixel & ~(max << field.m_nShift)) | ((static_cast<DWORD>(value) & max) << field.m_nShift);
}

DWORD WriteField(DWORD pixel, const TField& field, float value) {
  if (!field.m_nBits) return pixel;
  // In an 8-bit field 0.5 becomes 127.5 and is stored as 127. Values above 1 wrap through
  // StoreField's mask: 1.5 gives 382, which is stored as 126.
  return StoreField(pixel, field, SaturatingInt(value * static_cast<float>(FieldMax(field))));
}

// (r + g + b) / 3 on the alpha field's scale, truncated.
int32_t AlphaFromIntensity(const TField& alpha, float r, float g, float b) {
  // With 1-bit alpha the scale is 1, so white gives 1 while a mid grey of 0.5 truncates to 0.
  return SaturatingInt((r + g + b) * 0.33333334f * static_cast<float>(FieldMax(alpha)));
}

// Writes red, green and blue, then alpha as given (the fills write alpha themselves).
void WritePixelWithAlpha(BYTE* pRow, D3DFORMAT format, UINT index, const D3DXCOLOR& color,
                         bool bAlphaFromColor) {
  TLayout layout;
  if (!GetLayout(format, &layout)) return;
  WritePixelColor(pRow, format, index, color);
  if (!layout.m_Alpha.m_nBits) return;
  BYTE* p = pRow + index * layout.m_nBytes;
  // The pixel is loaded after WritePixelColor has stored its colour; a value loaded earlier would
  // put the old red, green and blue back.
  DWORD pixel = LoadPixel(p, layout.m_nBytes);
  pixel = bAlphaFromColor ? WriteField(pixel, layout.m_Alpha, color.a)
                          : StoreField(pixel, layout.m_Alpha,
                                       AlphaFromIntensity(layout.m_Alpha, color.r, color.g, color.b));
  StorePixel(p, layout.m_nBytes, pixel);
}

// Calls pixel(row, x, y) for every pixel of a locked area.
template <class PixelFn>
void ForEachPixel(const D3DLOCKED_RECT& locked, UINT width, UINT height, PixelFn pixel) {
  for (UINT y = 0; y < height; ++y) {
    // Pitch is a signed byte distance and can exceed the width of the pixels, so rows are found
    // from it and not from the pixel size. The cast keeps the product signed, which a
    // multiplication by the unsigned y would not.
    BYTE* pRow = static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
    for (UINT x = 0; x < width; ++x) pixel(pRow, x, y);
  }
}

// Whether the columns hold every pixel of a width x height area.
bool ColumnsCover(const ColorColumns& columns, UINT width, UINT height) {
  // The outer vector is indexed by x, so its size is compared with the width and each inner size
  // with the height. Larger columns are accepted and their surplus is ignored.
  if (columns.size() < width) return false;
  for (UINT x = 0; x < width; ++x)
    if (columns[x].size() < height) return false;
  return true;
}

void LogColumnsTooSmall(UINT width, UINT height) {
  LogPrintf(GetMainLog(), "Error: colour columns do not cover %ux%u pixels\n", width, height);
}

// Fills one locked level or surface from the columns.
void FillFromColumns(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, const ColorColumns& columns) {
  ForEachPixel(locked, desc.Width, desc.Height, [&](BYTE* pRow, UINT x, UINT y) {
    // Not bounds-checked: callers must have passed ColumnsCover for this width and height first.
    const D3DXVECTOR3& rgb = columns[x][y];
    // The zero alpha is a filler; with false as the last argument, alpha is computed from the
    // three colours.
    WritePixelWithAlpha(pRow, desc.Format, x, D3DXCOLOR(rgb.x, rgb.y, rgb.z, 0.0f), false);
  });
}

void SetAlphaFromIntensity(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc) {
  TLayout layout;
  // Leaving before the loop spares formats without alpha a pointless rewrite of every pixel.
  if (!GetLayout(desc.Format, &layout) || !layout.m_Alpha.m_nBits) return;
  ForEachPixel(locked, desc.Width, desc.Height, [&](BYTE* pRow, UINT x, UINT) {
    BYTE* p = pRow + x * layout.m_nBytes;
    DWORD pixel = LoadPixel(p, layout.m_nBytes);
    const int32_t alpha =
        AlphaFromIntensity(layout.m_Alpha, ReadField(pixel, layout.m_Red), ReadField(pixel, layout.m_Green),
                           ReadField(pixel, layout.m_Blue));
    StorePixel(p, layout.m_nBytes, StoreField(pixel, layout.m_Alpha, alpha));
  });
}

// Runs fill(locked, desc, level) on every level that can be locked; the others are skipped.
template <class LevelFn>
void ForEachLockedLevel(IDirect3DTexture9* pTexture, LevelFn fill) {
  // A null texture is accepted and does nothing, which the texture fills rely on as they do not
  // check for it themselves.
  if (!pTexture) return;
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    // The description is fetched before the lock, so a failure of either call leaves nothing to
    // unlock when the level is skipped.
    if (FAILED(pTexture->GetLevelDesc(level, &desc)) ||
        FAILED(pTexture->LockRect(level, &locked, nullptr, 0)))
      continue;
    fill(locked, desc, level);
    pTexture->UnlockRect(level);
  }
}

bool IsDxtFormat(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

}  // namespace

bool IsConvertibleFormat(D3DFORMAT format) {
  TLayout layout;
  return GetLayout(format, &layout);
}

UINT GetConvertibleFormatSize(D3DFORMAT format) {
  TLayout layout;
  return GetLayout(format, &layout) ? layout.m_nBytes : 0;
}

void ReadPixelColor(const BYTE* pRow, D3DFORMAT format, UINT index, D3DXCOLOR* pColor) {
  TLayout layout;
  if (!pRow || !pColor || !GetLayout(format, &layout)) return;
  // The index counts pixels, not bytes, and is not checked against the row's length.
  const DWORD pixel = LoadPixel(pRow + index * layout.m_nBytes, layout.m_nBytes);
  pColor->r = ReadField(pixel, layout.m_Red);
  pColor->g = ReadField(pixel, layout.m_Green);
  pColor->b = ReadField(pixel, layout.m_Blue);
  pColor->a = ReadField(pixel, layout.m_Alpha);
}

void WritePixelColor(BYTE* pRow, D3DFORMAT format, UINT index, const D3DXCOLOR& color) {
  TLayout layout;
  if (!pRow || !GetLayout(format, &layout)) return;
  BYTE* p = pRow + index * layout.m_nBytes;
  // The old pixel is loaded so that alpha and unused bits go back unchanged.
  DWORD pixel = LoadPixel(p, layout.m_nBytes);
  pixel = WriteField(pixel, layout.m_Red, color.r);
  pixel = WriteField(pixel, layout.m_Green, color.g);
  pixel = WriteField(pixel, layout.m_Blue, color.b);
  StorePixel(p, layout.m_nBytes, pixel);
}

// Converts through float colours, so the two formats may differ: a full 5-bit red of 31 reads as
// 1.0 and becomes 255 in an 8-bit field. The destination's alpha is not copied, because
// WritePixelColor leaves it alone.
bool CopySurface(IDirect3DSurface9* pDest, IDirect3DSurface9* pSource) {
  if (!pDest || !pSource) return false;
  D3DSURFACE_DESC destDesc, sourceDesc;
  if (FAILED(pDest->GetDesc(&destDesc)) || FAILED(pSource->GetDesc(&sourceDesc))) return false;
  const UINT rows = destDesc.Height < sourceDesc.Height ? destDesc.Height : sourceDesc.Height;
  const UINT columns = destDesc.Width < sourceDesc.Width ? destDesc.Width : sourceDesc.Width;

  D3DLOCKED_RECT dest, source;
  if (FAILED(pDest->LockRect(&dest, nullptr, 0))) {
    LogPrintf(GetMainLog(), "FAILED to lock destination texture!\n");
    return false;
  }
  if (FAILED(pSource->LockRect(&source, nullptr, D3DLOCK_READONLY))) {
    LogPrintf(GetMainLog(), "FAILED to lock source texture!\n");
    // The destination is already locked at this point and must be released before leaving.
    pDest->UnlockRect();
    return false;
  }
  for (UINT y = 0; y < rows; ++y) {
    const BYTE* pSourceRow =
        static_cast<const BYTE*>(source.pBits) + static_cast<ptrdiff_t>(y) * source.Pitch;
    BYTE* pDestRow = static_cast<BYTE*>(dest.pBits) + static_cast<ptrdiff_t>(y) * dest.Pitch;
    for (UINT x = 0; x < columns; ++x) {
      // ReadPixelColor leaves the colour untouched for a format it does not know; starting from
      // zero keeps the value defined.
      D3DXCOLOR color(0.0f, 0.0f, 0.0f, 0.0f);
      ReadPixelColor(pSourceRow, sourceDesc.Format, x, &color);
      WritePixelColor(pDestRow, destDesc.Format, x, color);
    }
  }
  pSource->UnlockRect();
  pDest->UnlockRect();
  // Copying a 64 x 64 surface to a 32 x 32 one fills the smaller one from the top-left corner, yet
  // returns false.
  return destDesc.Width == sourceDesc.Width && destDesc.Height == sourceDesc.Height;
}

bool CopyTextureLevels(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource) {
  if (!pDest || !pSource) return false;
  D3DSURFACE_DESC sourceDesc;
  if (FAILED(pSource->GetLevelDesc(0, &sourceDesc))) return false;
  // Level 0 speaks for the whole texture, as all levels share one format.
  if (IsDxtFormat(sourceDesc.Format)) {
    LogPrintf(GetMainLog(), "FAILED to read info from DXT texture!\n");
    return false;
  }
  const DWORD destLevels = pDest->GetLevelCount();
  const DWORD sourceLevels = pSource->GetLevelCount();
  bool bResult = destLevels == sourceLevels;
  const DWORD levels = destLevels < sourceLevels ? destLevels : sourceLevels;
  for (DWORD level = 0; level < levels; ++level) {
    ComRef<IDirect3DSurface9> pDestSurface;
    ComRef<IDirect3DSurface9> pSourceSurface;
    if (SUCCEEDED(pDest->GetSurfaceLevel(level, pDestSurface.Out())) &&
        SUCCEEDED(pSource->GetSurfaceLevel(level, pSourceSurface.Out()))) {
      // A failed level only marks the result; the remaining levels are still copied.
      if (!CopySurface(pDestSurface.Get(), pSourceSurface.Get())) bResult = false;
    } else {
      bResult = false;
    }
  }
  return bResult;
}

void FillTextureFromColors(IDirect3DTexture9* pTexture, const ColorColumns& columns) {
  ForEachLockedLevel(pTexture, [&](const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, DWORD) {
    // This return leaves just the lambda, so ForEachLockedLevel still unlocks the level and goes
    // on to the next, where a smaller size may be covered. Smaller levels take the top-left
    // entries of the columns, not a scaled-down image.
    if (!ColumnsCover(columns, desc.Width, desc.Height)) return LogColumnsTooSmall(desc.Width, desc.Height);
    FillFromColumns(locked, desc, columns);
  });
}

void FillTextureFromFunction(IDirect3DTexture9* pTexture, const PixelColorFunction& function) {
  // Calling an empty std::function would throw, and that would happen while a level is locked.
  if (!function) return;
  ForEachLockedLevel(pTexture, [&](const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, DWORD level) {
    ForEachPixel(locked, desc.Width, desc.Height, [&](BYTE* pRow, UINT x, UINT y) {
      // The function runs once per pixel, row by row; the alpha it returns is ignored in favour of
      // the average of its colours.
      WritePixelWithAlpha(pRow, desc.Format, x, function(level, x, y), false);
    });
  });
}

HRESULT FillSurfaceFromColors(IDirect3DSurface9* pSurface, const ColorColumns& columns) {
  if (!pSurface) return E_INVALIDARG;
  D3DSURFACE_DESC desc;
  HRESULT hr = pSurface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  // Checked before locking, so this error path has nothing to undo.
  if (!ColumnsCover(columns, desc.Width, desc.Height)) {
    LogColumnsTooSmall(desc.Width, desc.Height);
    return E_INVALIDARG;
  }
  D3DLOCKED_RECT locked;
  hr = pSurface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  FillFromColumns(locked, desc, columns);
  pSurface->UnlockRect();
  return hr;
}

HRESULT FillSurfaceWithColor(IDirect3DSurface9* pSurface, const D3DXCOLOR& color) {
  if (!pSurface) return E_INVALIDARG;
  D3DSURFACE_DESC desc;
  HRESULT hr = pSurface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT locked;
  hr = pSurface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  ForEachPixel(locked, desc.Width, desc.Height,
               [&](BYTE* pRow, UINT x, UINT) { WritePixelWithAlpha(pRow, desc.Format, x, color, true); });
  pSurface->UnlockRect();
  return hr;
}

void SetSurfaceAlphaFromIntensity(IDirect3DSurface9* pSurface) {
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT locked;
  if (!pSurface || FAILED(pSurface->GetDesc(&desc)) || FAILED(pSurface->LockRect(&locked, nullptr, 0)))
    return;
  // Formats without alpha are locked and unlocked unchanged, since the helper returns early for
  // them.
  SetAlphaFromIntensity(locked, desc);
  pSurface->UnlockRect();
}

void SetTextureAlphaFromIntensity(IDirect3DTexture9* pTexture) {
  ForEachLockedLevel(pTexture, [](const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc, DWORD) {
    SetAlphaFromIntensity(locked, desc);
  });
}
