// Pixel formats of the headless device: sizes, and one pixel to and from four floats. Shared by
// the device's memory work and the D3DX image functions.
#pragma once

#include <d3d9.h>

#include <cstdint>

namespace layer {
namespace d3d {

struct FormatInfo {
  D3DFORMAT format;
  const char* name;   // "D3DFMT_A8R8G8B8"
  UINT bitsPerPixel;  // DXT1: 4, DXT2-5: 8
  UINT blockBytes;    // bytes of a 4x4 block for DXT1-5, 0 for the others
  bool hasAlpha;
  bool isDepth;  // D16, D24S8, D24X8, D32, ...
  bool hasStencil;
  bool isFloat;     // R16F .. A32B32G32R32F, D32F_LOCKABLE
  bool isSigned;    // V8U8, Q8W8V8U8, ...
  bool canConvert;  // UnpackPixel/PackPixel handle it
};

// Null for a format the layer does not know.
const FormatInfo* GetFormatInfo(D3DFORMAT format);
// "D3DFMT_X8R8G8B8"; the number in decimal for an unknown format.
const char* FormatName(D3DFORMAT format);

bool IsBlockFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// 0 for block and unknown formats.
UINT BytesPerPixel(D3DFORMAT format);
// Bytes of one vertex of a flexible vertex format.
UINT FvfSize(DWORD fvf);
// Bytes of one row of pixels, or of one row of 4x4 blocks for DXT formats.
UINT RowPitch(D3DFORMAT format, UINT width);
// Rows of pixels, or rows of blocks for DXT formats.
UINT RowCount(D3DFORMAT format, UINT height);
// Bytes of a whole surface with rows packed at RowPitch.
size_t SurfaceBytes(D3DFORMAT format, UINT width, UINT height);

// One pixel to RGBA floats. Unsigned normalised channels in 0..1; signed formats in -1..1 with
// U, V, W, Q in r, g, b, a; float formats unclamped. Channels a format lacks read as the platform's
// samplers read them: colour 0 and alpha 1 for A8, alpha 1 for X and opaque formats, luminance
// copied into r, g and b, and 1 for the missing channels of R16F, G16R16F, R32F, G32R32F, V8U8.
// Depth formats give the depth (0..1) in r and the stencil value (0..255, not scaled) in g.
// False for block and unknown formats.
bool UnpackPixel(D3DFORMAT format, const void* src, float rgba[4]);
// RGBA floats to one pixel: clamped and rounded to nearest for normalised formats; luminance
// formats take 0.2125 r + 0.7154 g + 0.0721 b. Depth formats take r as depth and g as stencil.
bool PackPixel(D3DFORMAT format, const float rgba[4], void* dst);
// The same over `count` consecutive pixels; rgba holds 4 floats per pixel.
bool UnpackRow(D3DFORMAT format, const void* src, UINT count, float* rgba);
bool PackRow(D3DFORMAT format, const float* rgba, UINT count, void* dst);

// A 4x4 DXT1-5 block to 16 RGBA pixels (row by row).
bool DecodeBlock(D3DFORMAT format, const void* block, float rgba[16][4]);

// D3DCOLOR (A8R8G8B8) to and from floats in 0..1.
void ColorToFloats(D3DCOLOR color, float rgba[4]);
D3DCOLOR FloatsToColor(const float rgba[4]);

// IEEE half precision.
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);

}  // namespace d3d
}  // namespace layer
