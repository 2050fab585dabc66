// Windows bitmaps: 1, 4 and 8 bits with a palette, 16, 24 and 32 bits, plain or with bit fields,
// bottom-up or top-down. Written as 24 bits (opaque) or 32 bits with an alpha mask.
#include <cstring>

#include "d3dx/image.h"

namespace layer {
namespace d3dx {
namespace {

constexpr DWORD kBiRgb = 0, kBiBitFields = 3;
constexpr size_t kFileHeaderBytes = 14;

// The 8-bit value of the field `mask` selects in v.
BYTE Channel(DWORD v, DWORD mask) {
  // Without a set bit the shift loop below would never end.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // 64 bits, because a wide mask times 255 overflows 32.
  uint64_t max = mask >> shift, value = (v & mask) >> shift;
  // Scales to 0..255, rounded to nearest: 16 in a 5-bit field gives (16 * 255 + 15) / 31 = 132,
  // and 31 gives 255. The value's bits are a subset of max's, so the result never exceeds 255.
  return static_cast<BYTE>((value * 255 + max / 2) / max);
}

}  // namespace

bool DecodeBmp(const BYTE* p, size_t size, Image* image, std::string* error, bool headerOnly) {
  // These 54 bytes cover each fixed header field read below, and keep the subtraction in the next
  // size check from wrapping.
  if (size < kFileHeaderBytes + 40 || p[0] != 'B' || p[1] != 'M')
    return Fail(error, "BMP: the header is incomplete");
  DWORD dataOffset = Read32(p + 10), infoSize = Read32(p + 14);
  if (infoSize < 40 || infoSize > size - kFileHeaderBytes) return Fail(error, "BMP: bad header size");
  int32_t width = static_cast<int32_t>(Read32(p + 18)), height = static_cast<int32_t>(Read32(p + 22));
  WORD bits = Read16(p + 28);
  DWORD compression = Read32(p + 30), colorsUsed = Read32(p + 46);
  bool topDown = height < 0;
  // INT32_MIN has no positive counterpart, so negating it for a top-down image would overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return Fail(error, "BMP: bad image size");
  UINT w = static_cast<UINT>(width), h = static_cast<UINT>(topDown ? -height : height);
  if (!CheckDimensions(w, h, size, 64, error)) return false;  // 1-bit rows hold 8 pixels a byte

  // Bit fields follow a 40-byte header and are part of the longer ones; alpha only in the longer.
  DWORD r = 0, g = 0, b = 0, a = 0;
  bool palettised = bits == 1 || bits == 4 || bits == 8;
  if (compression == kBiBitFields && (bits == 16 || bits == 32)) {
    // A 40-byte header guarantees only 54 bytes, while the three masks end at 66.
    if (kFileHeaderBytes + 40 + 12 > size) return Fail(error, "BMP: the file is truncated");
    r = Read32(p + 54);
    g = Read32(p + 58);
    b = Read32(p + 62);
    // 56 is 40 plus four masks, so the alpha mask lies inside a header already known to fit in the
    // file.
    if (infoSize >= 56) a = Read32(p + 66);
  } else if (compression == kBiRgb && bits == 16) {
    r = 0x7C00, g = 0x3E0, b = 0x1F;
  } else if (compression == kBiRgb && bits == 32) {
    r = 0xFF0000, g = 0xFF00, b = 0xFF;
  } else if (compression != kBiRgb || !(palettised || bits == 24)) {
    return Fail(error, "BMP: unsupported compression or pixel depth");
  }

  // File rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes for 9 used.
  size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  // The offset is compared first so that size - dataOffset cannot wrap. After this, each row read
  // below stays inside the data.
  if (dataOffset > size || stride * h > size - dataOffset) return Fail(error, "BMP: the file is truncated");

  // Palette entries are B, G, R, reserved.
  size_t paletteOffset = kFileHeaderBytes + infoSize, paletteEntries = 0;
  if (palettised) {
    // A count of 0 stands for the full table, 16 entries at 4 bits; a larger count than the depth
    // can index is cut to that.
    paletteEntries = colorsUsed ? colorsUsed : (1u << bits);
    if (paletteEntries > (1u << bits)) paletteEntries = 1u << bits;
    // dataOffset is already known to lie within the file, so a palette that ends before it can be
    // read without further checks.
    if (paletteOffset + paletteEntries * 4 > dataOffset) return Fail(error, "BMP: the palette is truncated");
  }

  Image img;
  img.width = w;
  img.height = h;
  img.fileFormat = kFileBmp;
  // A known layout is copied row by row as it stands. Palettised images have all masks zero, match
  // no table row and are expanded to 32 bits, as are unusual bit fields.
  D3DFORMAT direct = bits == 24 ? D3DFMT_R8G8B8 : FormatFromMasks(kDdpfRgb, bits, r, g, b, a);
  img.format = direct != D3DFMT_UNKNOWN ? direct : (a ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8);
  if (headerOnly) {
    *image = std::move(img);
    return true;
  }
  img.Allocate();
  size_t pitch = img.Pitch(0);
  for (UINT y = 0; y < h; ++y) {
    // Image rows run from the top, so in a bottom-up file row 0 comes from file row h - 1.
    const BYTE* src = p + dataOffset + stride * (topDown ? y : h - 1 - y);
    BYTE* dst = img.bytes.data() + pitch * y;
    if (direct != D3DFMT_UNKNOWN) {
      std::memcpy(dst, src, pitch);
      continue;
    }
    for (UINT x = 0; x < w; ++x, dst += 4) {
      if (palettised) {
        UINT bitPos = x * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 has bitPos 8 and takes the
        // high half of byte 1 (shift 4); x = 3 has bitPos 12 and takes the low half (shift 0).
        UINT index = (src[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
        // Needed when the file declares a short palette. The caller's image is not touched, as the
        // work is done in a local one.
        if (index >= paletteEntries) return Fail(error, "BMP: a pixel uses a colour the palette lacks");
        const BYTE* entry = p + paletteOffset + 4 * index;
        dst[0] = entry[0], dst[1] = entry[1], dst[2] = entry[2], dst[3] = 0xFF;
      } else {
        DWORD v = bits == 16 ? Read16(src + 2 * x) : Read32(src + 4 * x);
        dst[0] = Channel(v, b), dst[1] = Channel(v, g), dst[2] = Channel(v, r);
        dst[3] = a ? Channel(v, a) : 0xFF;
      }
    }
  }
  *image = std::move(img);
  return true;
}

bool EncodeBmp(const Image& image, std::vector<BYTE>* out, std::string* error) {
  bool alpha = image.format == D3DFMT_A8R8G8B8;
  if (!alpha && image.format != D3DFMT_X8R8G8B8) return Fail(error, "BMP: the format cannot be written");
  // 32 bits with a version 4 header to carry the alpha mask; 24 bits otherwise.
  DWORD infoSize = alpha ? 108 : 40, bits = alpha ? 32 : 24;
  size_t stride = ((static_cast<size_t>(image.width) * bits + 31) / 32) * 4;
  size_t dataOffset = kFileHeaderBytes + infoSize, fileSize = dataOffset + stride * image.height;
  // The header stores sizes in 32 bits; this is checked before out is cleared, so a refusal leaves
  // it as it was.
  if (fileSize > 0x7FFFFFFF) return Fail(error, "BMP: the image is too large");
  out->clear();
  out->reserve(fileSize);
  Put16(out, 0x4D42);  // "BM"
  Put32(out, static_cast<DWORD>(fileSize));
  Put32(out, 0);
  Put32(out, static_cast<DWORD>(dataOffset));
  Put32(out, infoSize);
  Put32(out, image.width);
  Put32(out, image.height);  // bottom-up
  Put16(out, 1);
  Put16(out, static_cast<WORD>(bits));
  Put32(out, alpha ? kBiBitFields : kBiRgb);
  Put32(out, static_cast<DWORD>(stride * image.height));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  if (alpha) {
    for (DWORD m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(out, m);
    Put32(out, 0x73524742);               // LCS_sRGB
    // Completes the 108 bytes announced above: 40 + 16 for the masks + 4 for the colour space +
    // 48.
    out->insert(out->end(), 36 + 12, 0);  // endpoints and gamma
  }
  // The height was written as positive, so the last image row must go first.
  for (UINT y = image.height; y-- > 0;) {
    const BYTE* row = image.Level(0, 0) + static_cast<size_t>(y) * image.Pitch(0);
    size_t start = out->size();
    for (UINT x = 0; x < image.width; ++x) out->insert(out->end(), row + 4 * x, row + 4 * x + bits / 8);
    // Pads the row with zeros up to the stride; start marks where the row began.
    out->resize(start + stride, 0);
  }
  return true;
}

}  // namespace d3dx
}  // namespace layer
