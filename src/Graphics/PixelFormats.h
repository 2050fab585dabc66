// What the engine knows of each Direct3D pixel format, in one table: its name for the log, its
// size, and the bit fields of its channels where the pixel code reads or writes them.
#pragma once

#include <d3d9.h>

struct TPixelField {
  BYTE m_nShift;  // bit 0 is the pixel's lowest bit
  BYTE m_nBits;   // 0: the format lacks the channel
};

struct TPixelFormat {
  D3DFORMAT m_Format;
  const char* m_szName;  // the log's name for it; null where the log calls it "UNKNOWN FORMAT"
  UINT m_nBitsPerPixel;  // for block-compressed formats, the bits of a 4 x 4 block over its 16 pixels
  UINT m_nBlockBytes;    // bytes of one 4 x 4 block; 0 for formats stored pixel by pixel
  bool m_bConvertible;   // the float-colour pixel conversions read and write it
  bool m_bBump;          // signed U, V (and L) data in the red, green and blue fields, not colour
  TPixelField m_Red, m_Green, m_Blue, m_Alpha;  // "X" bits of a format count as its alpha field
};

// The table's row of a format; null for a format the engine does not know.
const TPixelFormat* FindPixelFormat(D3DFORMAT format);

// Bytes of one width x height level as the device stores it (whole 4 x 4 blocks for DXT formats);
// 0 for an unknown format.
UINT GetLevelBytes(UINT width, UINT height, D3DFORMAT format);
