/*
 * Chooses how OpenGL stores a Direct3D 9 pixel format and how its pixels are transferred. Formats
 * with a direct GL counterpart return from the switch. Depth formats and those that only the
 * device's pixel conversion can read are handled after it, with converted set. A format that none
 * of these steps accepts comes back as a default GlFormat, whose internal is 0.
 */
#include "render/formats.h"

#include "d3d9/formats.h"

namespace layer {
namespace render {

GlFormat FormatFor(D3DFORMAT format) {
  GlFormat f;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      // Direct3D names channels from the high bits down, so on a little-endian machine the bytes
      // lie as B, G, R, A, which is GL_BGRA.
      f.internal = GL_RGBA8, f.format = GL_BGRA, f.type = GL_UNSIGNED_BYTE;
      return f;
    case D3DFMT_X8R8G8B8:
      // RGB storage: the missing alpha reads as one when sampled and blended against.
      f.internal = GL_RGB8, f.format = GL_BGRA, f.type = GL_UNSIGNED_BYTE;
      return f;
    case D3DFMT_A8B8G8R8:
      f.internal = GL_RGBA8, f.format = GL_RGBA, f.type = GL_UNSIGNED_BYTE;
      return f;
    case D3DFMT_X8B8G8R8:
      f.internal = GL_RGB8, f.format = GL_RGBA, f.type = GL_UNSIGNED_BYTE;
      return f;
    case D3DFMT_R5G6B5:
      f.internal = GL_RGB565, f.format = GL_RGB, f.type = GL_UNSIGNED_SHORT_5_6_5;
      return f;
    case D3DFMT_A1R5G5B5:
      // The _REV type puts the first component in the lowest bits: blue in bits 0 to 4, alpha in
      // bit 15.
      f.internal = GL_RGB5_A1, f.format = GL_BGRA, f.type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
      return f;
    case D3DFMT_A4R4G4B4:
      f.internal = GL_RGBA4, f.format = GL_BGRA, f.type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
      return f;
    case D3DFMT_DXT1:
      // format and type stay 0, since compressed uploads are described by the internal format
      // alone.
      f.internal = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, f.compressed = true, f.renderable = false;
      return f;
    // DXT2 differs from DXT3 only in having premultiplied colour; the block layout is the same.
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
      f.internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, f.compressed = true, f.renderable = false;
      return f;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, f.compressed = true, f.renderable = false;
      return f;
    // Float formats as GL holds them, bytes as the device keeps them.
    case D3DFMT_R16F:
      f.internal = GL_R16F, f.format = GL_RED, f.type = GL_HALF_FLOAT, f.oneGreen = f.oneBlue = f.floats = true;
      return f;
    case D3DFMT_G16R16F:
      f.internal = GL_RG16F, f.format = GL_RG, f.type = GL_HALF_FLOAT, f.oneBlue = f.floats = true;
      return f;
    case D3DFMT_A16B16G16R16F:
      f.internal = GL_RGBA16F, f.format = GL_RGBA, f.type = GL_HALF_FLOAT, f.floats = true;
      return f;
    case D3DFMT_R32F:
      f.internal = GL_R32F, f.format = GL_RED, f.type = GL_FLOAT, f.oneGreen = f.oneBlue = f.floats = true;
      return f;
    case D3DFMT_G32R32F:
      f.internal = GL_RG32F, f.format = GL_RG, f.type = GL_FLOAT, f.oneBlue = f.floats = true;
      return f;
    case D3DFMT_A32B32G32R32F:
      f.internal = GL_RGBA32F, f.format = GL_RGBA, f.type = GL_FLOAT, f.floats = true;
      return f;
    default:
      break;
  }
  if (d3d::IsDepthFormat(format)) {
    f.internal = GL_DEPTH24_STENCIL8, f.format = GL_DEPTH_STENCIL, f.type = GL_UNSIGNED_INT_24_8;
    f.depth = f.converted = true;
    return f;
  }
  const d3d::FormatInfo* info = d3d::GetFormatInfo(format);
  // Needs the null test first, as GetFormatInfo may have no entry for the format.
  if (!info || !info->canConvert) return GlFormat{};
  f.internal = GL_RGBA32F, f.format = GL_RGBA, f.type = GL_FLOAT, f.converted = true;
  return f;
}

}  // namespace render
}  // namespace layer
