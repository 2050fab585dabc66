// Pixel work shared by the D3DX texture functions: reading any format into floats, writing floats
// into any format (DXT blocks included), scaling with the D3DX filters and colour keys.
#pragma once

#include <d3d9.h>

#include <vector>

namespace layer {
namespace d3dx {

// A rectangle of pixels in memory. For DXT formats `bits` is the first 4x4 block and `pitch`
// the bytes of one row of blocks.
struct PixelRect {
  BYTE* bits = nullptr;
  UINT pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0, height = 0;
};

// RGBA floats, four per pixel, row after row.
bool ReadPixels(const PixelRect& src, std::vector<float>* rgba);
bool WritePixels(const PixelRect& dst, const std::vector<float>& rgba);

// Scales sw x sh pixels to dw x dh with a D3DX_FILTER_* value (type and mirror flags).
std::vector<float> Resample(const std::vector<float>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter);

// Converts and scales src into dst: D3D_OK, or D3DERR_INVALIDCALL for a format the layer cannot
// convert. Identical formats and sizes without a colour key are copied byte for byte.
HRESULT CopyPixels(const PixelRect& dst, const PixelRect& src, DWORD filter, D3DCOLOR colorKey);

// One 4x4 block of a DXT format from 16 RGBA pixels.
void EncodeBlock(D3DFORMAT format, const float rgba[16][4], BYTE* block);

}  // namespace d3dx
}  // namespace layer
