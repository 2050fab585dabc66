/*
 * Holds the image layout arithmetic, the table that ties channel masks to packed formats, and the
 * entry point that picks a decoder. DecodeImage looks at the leading bytes and hands the data to
 * one codec. The codecs call CheckDimensions before they allocate pixels, and the BMP and DDS ones
 * turn masks into a format through FormatFromMasks. Offsets are recomputed from width, height,
 * format and mipLevels on each call, so those fields must be set before Allocate or Level is used.
 */
#include "d3dx/image.h"

#include <cstring>

#include "d3d9/formats.h"

namespace layer {
namespace d3dx {

UINT Image::Pitch(UINT level) const { return d3d::RowPitch(format, LevelWidth(level)); }

size_t Image::LevelBytes(UINT level) const {
  return d3d::SurfaceBytes(format, LevelWidth(level), LevelHeight(level));
}

size_t Image::FaceBytes() const {
  size_t total = 0;
  for (UINT l = 0; l < mipLevels; ++l) total += LevelBytes(l);
  return total;
}

// Skips whole faces, then the larger levels of the wanted face. With levels of 64, 16 and 4 bytes
// a face takes 84, so face 2, level 1 starts at 2 * 84 + 64 = 232.
size_t Image::Offset(UINT face, UINT level) const {
  size_t offset = FaceBytes() * face;
  for (UINT l = 0; l < level; ++l) offset += LevelBytes(l);
  return offset;
}

namespace {

// Both lookups return the first match, so a new row needs a format and a mask set that no other
// row has. A zero alpha mask is what separates the X formats from their A twins.
const MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, kDdpfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, kDdpfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, kDdpfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, kDdpfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_R8G8B8, kDdpfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, kDdpfRgb, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, kDdpfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, kDdpfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, kDdpfRgb, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, kDdpfRgb, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_R3G3B2, kDdpfRgb, 8, 0xE0, 0x1C, 0x3, 0},
    {D3DFMT_A8R3G3B2, kDdpfRgb, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3DFMT_G16R16, kDdpfRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_A2B10G10R10, kDdpfRgb, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {D3DFMT_A2R10G10B10, kDdpfRgb, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT_L8, kDdpfLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kDdpfLuminance, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_A4L4, kDdpfLuminance, 8, 0xF, 0, 0, 0xF0},
    {D3DFMT_L16, kDdpfLuminance, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_A8, kDdpfAlpha, 8, 0, 0, 0, 0xFF},
    {D3DFMT_V8U8, kDdpfBumpDuDv, 16, 0xFF, 0xFF00, 0, 0},
    {D3DFMT_Q8W8V8U8, kDdpfBumpDuDv, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_V16U16, kDdpfBumpDuDv, 32, 0xFFFF, 0xFFFF0000, 0, 0},
};

}  // namespace

D3DFORMAT FormatFromMasks(DWORD kind, UINT bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  for (const MaskFormat& f : kMaskFormats)
    if (f.kind == kind && f.bits == bits && f.r == r && f.g == g && f.b == b && f.a == a) return f.format;
  return D3DFMT_UNKNOWN;
}

// The pointer leads into the static table, so callers never free it; null means the format is not
// described by masks.
const MaskFormat* MasksOfFormat(D3DFORMAT format) {
  for (const MaskFormat& f : kMaskFormats)
    if (f.format == format) return &f;
  return nullptr;
}

bool CheckDimensions(UINT width, UINT height, size_t fileSize, size_t maxPixelsPerByte, std::string* error) {
  if (width == 0 || height == 0) return Fail(error, "the image has no pixels");
  if (width > kMaxImageEdge || height > kMaxImageEdge) return Fail(error, "the image is too large");
  // The 4096 spare pixels let tiny files through: 100 bytes at 64 pixels each allow 10496, so 102
  // x 102 passes and 103 x 103 fails.
  if (static_cast<size_t>(width) * height > fileSize * maxPixelsPerByte + 4096)
    return Fail(error, "the file is too short for the image size it gives");
  return true;
}

bool DecodeImage(const void* data, size_t size, Image* image, std::string* error, bool headerOnly) {
  const BYTE* p = static_cast<const BYTE*>(data);
  if (!p || size == 0) return Fail(error, "no image data");
  *image = Image();
  if (size >= 4 && std::memcmp(p, "DDS ", 4) == 0) return DecodeDds(p, size, image, error, headerOnly);
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0)
    return DecodePng(p, size, image, error, headerOnly);
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
    return DecodeJpeg(p, size, image, error, headerOnly);
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') return DecodeBmp(p, size, image, error, headerOnly);
  // TGA has no signature: its header is checked field by field.
  if (DecodeTga(p, size, image, error, headerOnly)) return true;
  // Replaces whatever reason the TGA decoder gave, since the data may not have been meant as TGA.
  return Fail(error, "unknown image file format");
}

}  // namespace d3dx
}  // namespace layer
