// DDS files with the DX9 header: packed and DXT1-5 formats (kept compressed), float formats by
// their format number, mip chains and cube maps.
#include <cstring>

#include "d3d9/formats.h"
#include "d3dx/image.h"

namespace layer {
namespace d3dx {
namespace {

constexpr size_t kHeaderBytes = 128;  // magic + DDS_HEADER
constexpr DWORD kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                kFlagPixelFormat = 0x1000, kFlagMipMapCount = 0x20000, kFlagLinearSize = 0x80000;
constexpr DWORD kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
constexpr DWORD kCaps2CubeMap = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// Formats a DDS file names by their number in the FourCC field.
const D3DFORMAT kNumberedFormats[] = {D3DFMT_A16B16G16R16, D3DFMT_Q16W16V16U16,  D3DFMT_R16F,
                                      D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F, D3DFMT_R32F,
                                      D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F, D3DFMT_CxV8U8};
const D3DFORMAT kFourCCFormats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};

// Compared as numbers: a file's value need not be a D3DFORMAT at all.
bool IsFourCCFormat(DWORD f) {
  // Both lists are searched because the two kinds of format share the FourCC field and are written
  // back the same way by EncodeDds.
  for (D3DFORMAT k : kFourCCFormats)
    if (static_cast<DWORD>(k) == f) return true;
  for (D3DFORMAT k : kNumberedFormats)
    if (static_cast<DWORD>(k) == f) return true;
  return false;
}

// pf points at the 32-byte pixel format block, 76 bytes into the file. A FourCC flag settles the
// matter and the masks are then ignored.
D3DFORMAT FormatOfPixelFormat(const BYTE* pf) {
  DWORD flags = Read32(pf + 4), fourCC = Read32(pf + 8), bits = Read32(pf + 12);
  if (flags & kDdpfFourCC) {
    return IsFourCCFormat(fourCC) ? static_cast<D3DFORMAT>(fourCC) : D3DFMT_UNKNOWN;
  }
  // The alpha mask counts only if a flag announces it. An RGB format with 0xFF000000 in that field
  // but no alpha flag is thus X8R8G8B8, not A8R8G8B8.
  DWORD a = (flags & (kDdpfAlphaPixels | kDdpfAlpha)) ? Read32(pf + 28) : 0;
  for (DWORD kind : {kDdpfRgb, kDdpfLuminance, kDdpfAlpha, kDdpfBumpDuDv}) {
    // More than one kind may be flagged, so a kind without a matching format passes on to the
    // next.
    if (!(flags & kind)) continue;
    D3DFORMAT f = FormatFromMasks(kind, bits, Read32(pf + 16), Read32(pf + 20), Read32(pf + 24), a);
    if (f != D3DFMT_UNKNOWN) return f;
  }
  return D3DFMT_UNKNOWN;
}

}  // namespace

bool DecodeDds(const BYTE* p, size_t size, Image* image, std::string* error, bool headerOnly) {
  if (size < kHeaderBytes || std::memcmp(p, "DDS ", 4) != 0)
    return Fail(error, "DDS: the header is incomplete");
  if (Read32(p + 4) != 124 || Read32(p + 76) != 32) return Fail(error, "DDS: bad header size");
  DWORD flags = Read32(p + 8), height = Read32(p + 12), width = Read32(p + 16), depth = Read32(p + 24);
  DWORD mips = Read32(p + 28), caps = Read32(p + 108), caps2 = Read32(p + 112);
  // Tested before the format lookup, which would otherwise report only an unsupported pixel
  // format.
  if ((Read32(p + 80) & kDdpfFourCC) && Read32(p + 84) == MAKEFOURCC('D', 'X', '1', '0'))
    return Fail(error, "DDS: DX10 headers are not supported");
  D3DFORMAT format = FormatOfPixelFormat(p + 76);
  if (format == D3DFMT_UNKNOWN) return Fail(error, "DDS: unsupported pixel format");
  // A volume flag with a depth of 0 or 1 is accepted and read as a flat texture.
  if ((caps2 & kCaps2Volume) && depth > 1) return Fail(error, "DDS: volume textures are not supported");
  if (!CheckDimensions(width, height, size, 1u << 20, error)) return false;

  UINT faces = 1;
  if (caps2 & kCaps2CubeMap) {
    if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return Fail(error, "DDS: cube map without all six faces");
    if (width != height) return Fail(error, "DDS: cube map faces are not square");
    faces = 6;
  }
  UINT levels = 1;
  // Either the flag or the caps bit makes the count valid; a count of 0 still means one level.
  if (((flags & kFlagMipMapCount) || (caps & kCapsMipMap)) && mips > 0) levels = mips;
  // Counts the halvings of the longer edge down to 1: 256 x 64 gives 9 levels. The limit also
  // keeps the shifts in LevelWidth and LevelHeight below 32.
  UINT maxLevels = 1;
  while ((std::max(width, height) >> maxLevels) > 0) ++maxLevels;
  if (levels > maxLevels) return Fail(error, "DDS: more mip levels than the size allows");

  Image img;
  img.width = width;
  img.height = height;
  img.format = format;
  img.mipLevels = levels;
  img.faces = faces;
  img.fileFormat = kFileDds;
  // FaceBytes works from the fields just set, so they have to be filled in before this line.
  size_t needed = img.FaceBytes() * faces;
  if (needed > size - kHeaderBytes) return Fail(error, "DDS: the file is truncated");
  // The file stores faces and levels in the order Image uses, so one copy takes them all. Bytes
  // after the last level are ignored.
  if (!headerOnly) img.bytes.assign(p + kHeaderBytes, p + kHeaderBytes + needed);
  *image = std::move(img);
  return true;
}

bool EncodeDds(const Image& image, std::vector<BYTE>* out, std::string* error) {
  // Null here selects the FourCC branch below, which covers the compressed and the numbered
  // formats.
  const MaskFormat* masks = MasksOfFormat(image.format);
  if (!masks && !IsFourCCFormat(static_cast<DWORD>(image.format)))
    return Fail(error, "DDS: the format cannot be written");
  bool block = d3d::IsBlockFormat(image.format);
  out->clear();
  Put32(out, MAKEFOURCC('D', 'D', 'S', ' '));
  Put32(out, 124);
  DWORD flags =
      kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | (block ? kFlagLinearSize : kFlagPitch);
  if (image.mipLevels > 1) flags |= kFlagMipMapCount;
  Put32(out, flags);
  Put32(out, image.height);
  Put32(out, image.width);
  // One header field with two meanings, told apart by the flag chosen above: the size of level 0
  // for block formats, the row pitch for the others.
  Put32(out, block ? static_cast<DWORD>(image.LevelBytes(0)) : image.Pitch(0));
  Put32(out, 0);  // depth
  Put32(out, image.mipLevels);
  // Eleven reserved words bring the header from 32 to 76 bytes, where the pixel format must start.
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  // Pixel format.
  Put32(out, 32);
  if (masks) {
    // Alpha-only formats already carry their own kind flag. The rest need the extra flag, or
    // FormatOfPixelFormat would drop the alpha mask on reading.
    DWORD pfFlags = masks->kind | (masks->a && masks->kind != kDdpfAlpha ? kDdpfAlphaPixels : 0);
    Put32(out, pfFlags);
    Put32(out, 0);
    Put32(out, masks->bits);
    for (DWORD m : {masks->r, masks->g, masks->b, masks->a}) Put32(out, m);
  } else {
    Put32(out, kDdpfFourCC);
    Put32(out, static_cast<DWORD>(image.format));
    // Zeros for the bit count and four masks keep the block at 32 bytes.
    for (int i = 0; i < 5; ++i) Put32(out, 0);
  }
  DWORD caps = kCapsTexture;
  if (image.mipLevels > 1) caps |= kCapsComplex | kCapsMipMap;
  if (image.faces == 6) caps |= kCapsComplex;
  Put32(out, caps);
  Put32(out, image.faces == 6 ? kCaps2CubeMap | kCaps2AllFaces : 0);
  // These three words end the header at 128 bytes, the place from which DecodeDds takes pixels.
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  // Written as it stands, so bytes must already hold all faces and levels that the header
  // announces.
  out->insert(out->end(), image.bytes.begin(), image.bytes.end());
  return true;
}

}  // namespace d3dx
}  // namespace layer
