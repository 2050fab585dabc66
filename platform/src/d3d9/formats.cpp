/*
 * Describes the Direct3D 9 pixel formats and converts their pixels to and from four floats, which
 * serve as the common form between any two convertible formats. Size questions are answered from
 * one constant table, while pixel conversion tries a table of packed bit layouts first and then a
 * switch for the remaining formats. Rows are converted pixel by pixel, and DXT blocks have their
 * own decoder that yields sixteen texels at a time. Colour floats are ordered red, green, blue,
 * alpha; depth formats reuse the first two for depth and stencil. Half float conversion and the
 * vertex size of a flexible vertex format complete the set. Nothing here keeps state between calls
 * except a text buffer per thread for unknown format names.
 */
#include "d3d9/formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace layer {
namespace d3d {
namespace {

// Columns: format, name, bits per pixel, block bytes, alpha, depth, stencil, float, signed, convertible.
const FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, "D3DFMT_R8G8B8", 24, 0, false, false, false, false, false, true},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 32, 0, true, false, false, false, false, true},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 32, 0, false, false, false, false, false, true},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", 16, 0, false, false, false, false, false, true},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 16, 0, false, false, false, false, false, true},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 16, 0, true, false, false, false, false, true},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 16, 0, true, false, false, false, false, true},
    {D3DFMT_R3G3B2, "D3DFMT_R3G3B2", 8, 0, false, false, false, false, false, true},
    {D3DFMT_A8, "D3DFMT_A8", 8, 0, true, false, false, false, false, true},
    {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2", 16, 0, true, false, false, false, false, true},
    {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", 16, 0, false, false, false, false, false, true},
    {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10", 32, 0, true, false, false, false, false, true},
    {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", 32, 0, true, false, false, false, false, true},
    {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", 32, 0, false, false, false, false, false, true},
    {D3DFMT_G16R16, "D3DFMT_G16R16", 32, 0, false, false, false, false, false, true},
    {D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10", 32, 0, true, false, false, false, false, true},
    {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", 64, 0, true, false, false, false, false, true},
    {D3DFMT_A8P8, "D3DFMT_A8P8", 16, 0, true, false, false, false, false, false},
    {D3DFMT_P8, "D3DFMT_P8", 8, 0, false, false, false, false, false, false},
    {D3DFMT_L8, "D3DFMT_L8", 8, 0, false, false, false, false, false, true},
    {D3DFMT_A8L8, "D3DFMT_A8L8", 16, 0, true, false, false, false, false, true},
    {D3DFMT_A4L4, "D3DFMT_A4L4", 8, 0, true, false, false, false, false, true},
    {D3DFMT_V8U8, "D3DFMT_V8U8", 16, 0, false, false, false, false, true, true},
    {D3DFMT_L6V5U5, "D3DFMT_L6V5U5", 16, 0, false, false, false, false, true, false},
    {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8", 32, 0, false, false, false, false, true, false},
    {D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8", 32, 0, true, false, false, false, true, true},
    {D3DFMT_V16U16, "D3DFMT_V16U16", 32, 0, false, false, false, false, true, true},
    {D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10", 32, 0, true, false, false, false, true, false},
    {D3DFMT_UYVY, "D3DFMT_UYVY", 16, 0, false, false, false, false, false, false},
    {D3DFMT_R8G8_B8G8, "D3DFMT_R8G8_B8G8", 16, 0, false, false, false, false, false, false},
    {D3DFMT_YUY2, "D3DFMT_YUY2", 16, 0, false, false, false, false, false, false},
    {D3DFMT_G8R8_G8B8, "D3DFMT_G8R8_G8B8", 16, 0, false, false, false, false, false, false},
    {D3DFMT_DXT1, "D3DFMT_DXT1", 4, 8, true, false, false, false, false, false},
    {D3DFMT_DXT2, "D3DFMT_DXT2", 8, 16, true, false, false, false, false, false},
    {D3DFMT_DXT3, "D3DFMT_DXT3", 8, 16, true, false, false, false, false, false},
    {D3DFMT_DXT4, "D3DFMT_DXT4", 8, 16, true, false, false, false, false, false},
    {D3DFMT_DXT5, "D3DFMT_DXT5", 8, 16, true, false, false, false, false, false},
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE", 16, 0, false, true, false, false, false, true},
    {D3DFMT_D32, "D3DFMT_D32", 32, 0, false, true, false, false, false, true},
    {D3DFMT_D15S1, "D3DFMT_D15S1", 16, 0, false, true, true, false, false, true},
    {D3DFMT_D24S8, "D3DFMT_D24S8", 32, 0, false, true, true, false, false, true},
    {D3DFMT_D24X8, "D3DFMT_D24X8", 32, 0, false, true, false, false, false, true},
    {D3DFMT_D24X4S4, "D3DFMT_D24X4S4", 32, 0, false, true, true, false, false, true},
    {D3DFMT_D16, "D3DFMT_D16", 16, 0, false, true, false, false, false, true},
    {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE", 32, 0, false, true, false, true, false, true},
    {D3DFMT_D24FS8, "D3DFMT_D24FS8", 32, 0, false, true, true, false, false, true},
    {D3DFMT_D32_LOCKABLE, "D3DFMT_D32_LOCKABLE", 32, 0, false, true, false, false, false, true},
    {D3DFMT_S8_LOCKABLE, "D3DFMT_S8_LOCKABLE", 8, 0, false, true, true, false, false, false},
    {D3DFMT_L16, "D3DFMT_L16", 16, 0, false, false, false, false, false, true},
    {D3DFMT_VERTEXDATA, "D3DFMT_VERTEXDATA", 0, 0, false, false, false, false, false, false},
    {D3DFMT_INDEX16, "D3DFMT_INDEX16", 16, 0, false, false, false, false, false, false},
    {D3DFMT_INDEX32, "D3DFMT_INDEX32", 32, 0, false, false, false, false, false, false},
    {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16", 64, 0, true, false, false, false, true, true},
    {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8", 32, 0, true, false, false, false, false, false},
    {D3DFMT_R16F, "D3DFMT_R16F", 16, 0, false, false, false, true, false, true},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", 32, 0, false, false, false, true, false, true},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 64, 0, true, false, false, true, false, true},
    {D3DFMT_R32F, "D3DFMT_R32F", 32, 0, false, false, false, true, false, true},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", 64, 0, false, false, false, true, false, true},
    {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", 128, 0, true, false, false, true, false, true},
    {D3DFMT_CxV8U8, "D3DFMT_CxV8U8", 16, 0, false, false, false, false, true, true},
    {D3DFMT_A1, "D3DFMT_A1", 1, 0, true, false, false, false, false, false},
};

// NaN fails both range tests and then v == v, so it becomes 0. Without that last test it would
// reach a float to integer conversion, which is undefined for NaN.
float Clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : (v == v ? v : 0.f)); }
// Same NaN handling as Clamp01, for the range -1 to 1.
float ClampSigned(float v) { return v < -1.f ? -1.f : (v > 1.f ? 1.f : (v == v ? v : 0.f)); }

// Unsigned normalised field of `bits` bits.
uint32_t ToUnorm(float v, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so the full width has its own case.
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  // The product is formed in double because a float cannot hold 0xFFFFFFFF exactly. Adding one
  // half before floor rounds to nearest: 0.5 in 8 bits gives 127.5 + 0.5, which is stored as 128.
  return static_cast<uint32_t>(std::floor(static_cast<double>(Clamp01(v)) * max + 0.5));
}
// Bits above the field are masked off, so callers may pass a value that was only shifted. The
// width must not be 0, since that would divide zero by zero. Example: 16 in 5 bits reads as 16/31,
// about 0.516.
float FromUnorm(uint32_t value, int bits) {
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  return static_cast<float>(static_cast<double>(value & max) / max);
}
// Signed normalised field; -1 and the most negative code both read as -1.
uint32_t ToSnorm(float v, int bits) {
  // The scale is symmetric: 127 for 8 bits. So -1 is written as -127 and the code for -128 is
  // never produced.
  const int max = (1 << (bits - 1)) - 1;
  int q = static_cast<int>(std::floor(ClampSigned(v) * max + 0.5f));
  // The mask cuts the two's complement value to the field: -127 in 8 bits becomes 0x81. The width
  // must stay below 32 for the shift to be valid.
  return static_cast<uint32_t>(q) & ((1u << bits) - 1u);
}
float FromSnorm(uint32_t value, int bits) {
  const int max = (1 << (bits - 1)) - 1;
  // Moves the field's sign bit up to bit 31, then shifts back so that it fills the upper bits. In
  // 8 bits, 0x80 becomes -128.
  int32_t s = static_cast<int32_t>(value << (32 - bits)) >> (32 - bits);
  // The most negative code divides to slightly under -1 (-128/127), so the result is limited to
  // -1.
  return std::max(-1.f, static_cast<float>(s) / max);
}

// The weights add up to 1, so a grey colour keeps its value and white stays 1.
float Luminance(const float* c) { return 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2]; }

// Assembles a little-endian value byte by byte, so the source needs no alignment and the host's
// byte order does not matter. At most 4 bytes fit the result.
uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
// Counterpart of Load: lowest byte first, and bits of the value above the given byte count are
// dropped.
void Store(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copying the bytes avoids both an unaligned read and an aliasing violation, since pixel memory is
// only known as bytes.
float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// Packed colour layout: bit widths and shifts of A, R, G, B (0 width: absent).
struct Layout {
  // Size of the whole pixel in memory, which is how much gets loaded and stored; the widths below
  // may add up to less when there are X bits.
  int bytes;
  int aBits, aShift, rBits, rShift, gBits, gShift, bBits, bShift;
};

// Fills the layout only when it returns true; on false the caller's struct is left as it was.
// Shifts count from the lowest bit of the little-endian pixel value, so in A8R8G8B8 blue is the
// first byte in memory.
bool PackedLayout(D3DFORMAT f, Layout* l) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
      *l = {4, 8, 24, 8, 16, 8, 8, 8, 0};
      return true;
    case D3DFMT_X8R8G8B8:
      *l = {4, 0, 0, 8, 16, 8, 8, 8, 0};
      return true;
    case D3DFMT_R8G8B8:
      *l = {3, 0, 0, 8, 16, 8, 8, 8, 0};
      return true;
    case D3DFMT_R5G6B5:
      *l = {2, 0, 0, 5, 11, 6, 5, 5, 0};
      return true;
    case D3DFMT_X1R5G5B5:
      *l = {2, 0, 0, 5, 10, 5, 5, 5, 0};
      return true;
    case D3DFMT_A1R5G5B5:
      *l = {2, 1, 15, 5, 10, 5, 5, 5, 0};
      return true;
    case D3DFMT_A4R4G4B4:
      *l = {2, 4, 12, 4, 8, 4, 4, 4, 0};
      return true;
    case D3DFMT_X4R4G4B4:
      *l = {2, 0, 0, 4, 8, 4, 4, 4, 0};
      return true;
    case D3DFMT_R3G3B2:
      *l = {1, 0, 0, 3, 5, 3, 2, 2, 0};
      return true;
    case D3DFMT_A8R3G3B2:
      *l = {2, 8, 8, 3, 5, 3, 2, 2, 0};
      return true;
    case D3DFMT_A8B8G8R8:
      *l = {4, 8, 24, 8, 0, 8, 8, 8, 16};
      return true;
    case D3DFMT_X8B8G8R8:
      *l = {4, 0, 0, 8, 0, 8, 8, 8, 16};
      return true;
    case D3DFMT_A2B10G10R10:
      *l = {4, 2, 30, 10, 0, 10, 10, 10, 20};
      return true;
    case D3DFMT_A2R10G10B10:
      *l = {4, 2, 30, 10, 20, 10, 10, 10, 0};
      return true;
    case D3DFMT_A8:
      *l = {1, 8, 0, 0, 0, 0, 0, 0, 0};
      return true;
    default:
      return false;
  }
}

// Example: 0xF800 in R5G6B5, red with 5 bits at shift 11, gives 31.
uint32_t Field(uint32_t v, int bits, int shift) {
  return (v >> shift) & ((bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u));
}

}  // namespace

// The pointer refers to the constant table, so it stays valid and is not owned by the caller. Null
// means the format is not listed, and the helpers below depend on testing for that.
const FormatInfo* GetFormatInfo(D3DFORMAT format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return &info;
  return nullptr;
}

const char* FormatName(D3DFORMAT format) {
  if (format == D3DFMT_UNKNOWN) return "D3DFMT_UNKNOWN";
  if (const FormatInfo* info = GetFormatInfo(format)) return info->name;
  // Unlisted formats are shown as a decimal number, at most ten digits. The text lasts until the
  // same thread asks for another unlisted format.
  thread_local char text[16];
  std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(format));
  return text;
}

bool IsBlockFormat(D3DFORMAT format) {
  const FormatInfo* info = GetFormatInfo(format);
  return info && info->blockBytes != 0;
}

bool IsDepthFormat(D3DFORMAT format) {
  const FormatInfo* info = GetFormatInfo(format);
  return info && info->isDepth;
}

// Returns 0 when pixels cannot be addressed one by one in whole bytes: unknown formats, block
// formats and the 1-bit A1. The row converters treat 0 as a refusal.
UINT BytesPerPixel(D3DFORMAT format) {
  const FormatInfo* info = GetFormatInfo(format);
  if (!info || info->blockBytes || info->bitsPerPixel % 8) return 0;
  return info->bitsPerPixel / 8;
}

// Tightly packed size of one row, with no alignment padding. For block formats this is a row of
// 4x4 blocks: a DXT1 row 5 pixels wide needs 2 blocks, 16 bytes. The other branch rounds bits up
// to bytes, so 9 pixels of A1 take 2 bytes.
UINT RowPitch(D3DFORMAT format, UINT width) {
  const FormatInfo* info = GetFormatInfo(format);
  if (!info) return 0;
  // Partial blocks take up a whole block, so small mip levels of 1 or 2 pixels still occupy one.
  if (info->blockBytes) return std::max(1u, (width + 3) / 4) * info->blockBytes;
  return (width * info->bitsPerPixel + 7) / 8;
}

// Counts rows in the unit RowPitch uses: rows of blocks for block formats, else rows of pixels.
// The two must be used together.
UINT RowCount(D3DFORMAT format, UINT height) {
  return IsBlockFormat(format) ? std::max(1u, (height + 3) / 4) : height;
}

size_t SurfaceBytes(D3DFORMAT format, UINT width, UINT height) {
  // Widened before multiplying so that a large surface does not overflow 32 bits where size_t is
  // 64 bits. Example: DXT5 at 10x10 is 3 blocks of 16 bytes times 3 rows, 144 bytes.
  return static_cast<size_t>(RowPitch(format, width)) * RowCount(format, height);
}

// Reads one pixel into red, green, blue, alpha. False means the format has no conversion here, and
// the output is then untouched. That answer depends only on the format, never on the pixel's
// contents.
bool UnpackPixel(D3DFORMAT format, const void* src, float c[4]) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  Layout l;
  if (PackedLayout(format, &l)) {
    uint32_t v = Load(p, l.bytes);
    // The width test keeps absent channels away from FromUnorm, which would divide by zero. Absent
    // colours read as 0 and absent alpha as 1, so A8 comes out as black with its alpha.
    c[0] = l.rBits ? FromUnorm(Field(v, l.rBits, l.rShift), l.rBits) : 0.f;
    c[1] = l.gBits ? FromUnorm(Field(v, l.gBits, l.gShift), l.gBits) : 0.f;
    c[2] = l.bBits ? FromUnorm(Field(v, l.bBits, l.bShift), l.bBits) : 0.f;
    c[3] = l.aBits ? FromUnorm(Field(v, l.aBits, l.aShift), l.aBits) : 1.f;
    return true;
  }
  switch (format) {
    case D3DFMT_L8:
      c[0] = c[1] = c[2] = FromUnorm(p[0], 8);
      c[3] = 1.f;
      return true;
    case D3DFMT_L16:
      c[0] = c[1] = c[2] = FromUnorm(Load(p, 2), 16);
      c[3] = 1.f;
      return true;
    case D3DFMT_A8L8:
      c[0] = c[1] = c[2] = FromUnorm(p[0], 8);
      c[3] = FromUnorm(p[1], 8);
      return true;
    case D3DFMT_A4L4:
      c[0] = c[1] = c[2] = FromUnorm(p[0] & 0xF, 4);
      c[3] = FromUnorm(p[0] >> 4, 4);
      return true;
    case D3DFMT_G16R16: {
      uint32_t v = Load(p, 4);
      c[0] = FromUnorm(v & 0xFFFF, 16);
      c[1] = FromUnorm(v >> 16, 16);
      // Channels that these formats do not store read as 1, unlike the packed layouts, where a
      // missing colour reads as 0.
      c[2] = c[3] = 1.f;
      return true;
    }
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < 4; ++i) c[i] = FromUnorm(Load(p + 2 * i, 2), 16);
      return true;
    case D3DFMT_V8U8:
    case D3DFMT_CxV8U8:
      c[0] = FromSnorm(p[0], 8);
      c[1] = FromSnorm(p[1], 8);
      c[2] = c[3] = 1.f;
      // The third component is derived so that the vector has unit length. The limit at 0 matters
      // for pairs that are already too long: 1 and 1 would give the square root of -1.
      if (format == D3DFMT_CxV8U8) c[2] = std::sqrt(std::max(0.f, 1.f - c[0] * c[0] - c[1] * c[1]));
      return true;
    case D3DFMT_Q8W8V8U8:
      for (int i = 0; i < 4; ++i) c[i] = FromSnorm(p[i], 8);
      return true;
    case D3DFMT_V16U16:
      c[0] = FromSnorm(Load(p, 2), 16);
      c[1] = FromSnorm(Load(p + 2, 2), 16);
      c[2] = c[3] = 1.f;
      return true;
    case D3DFMT_Q16W16V16U16:
      for (int i = 0; i < 4; ++i) c[i] = FromSnorm(Load(p + 2 * i, 2), 16);
      return true;
    case D3DFMT_R16F:
      // Half floats are not clamped, so values outside 0 to 1, infinities and NaN pass through.
      c[0] = HalfToFloat(Load(p, 2));
      c[1] = c[2] = c[3] = 1.f;
      return true;
    case D3DFMT_G16R16F:
      c[0] = HalfToFloat(Load(p, 2));
      c[1] = HalfToFloat(Load(p + 2, 2));
      c[2] = c[3] = 1.f;
      return true;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) c[i] = HalfToFloat(Load(p + 2 * i, 2));
      return true;
    case D3DFMT_R32F:
      c[0] = LoadFloat(p);
      c[1] = c[2] = c[3] = 1.f;
      return true;
    case D3DFMT_G32R32F:
      c[0] = LoadFloat(p);
      c[1] = LoadFloat(p + 4);
      c[2] = c[3] = 1.f;
      return true;
    case D3DFMT_A32B32G32R32F:
      for (int i = 0; i < 4; ++i) c[i] = LoadFloat(p + 4 * i);
      return true;
    // Depth: r depth, g stencil.
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      c[0] = FromUnorm(Load(p, 2), 16);
      c[1] = 0;
      break;
    case D3DFMT_D15S1: {
      uint32_t v = Load(p, 2);
      // Depth takes the upper 15 bits and stencil the lowest one: 0xFFFF reads as depth 1 and
      // stencil 1.
      c[0] = FromUnorm(v >> 1, 15);
      c[1] = static_cast<float>(v & 1);
      break;
    }
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE:
      c[0] = FromUnorm(Load(p, 4), 32);
      c[1] = 0;
      break;
    case D3DFMT_D32F_LOCKABLE:
      c[0] = LoadFloat(p);
      c[1] = 0;
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8: {
      uint32_t v = Load(p, 4);
      c[0] = FromUnorm(v >> 8, 24);
      // Stencil is passed as its plain integer value, not scaled to 0 to 1; PackPixel expects the
      // same. D24X8 has no stencil, so its low byte is ignored and 0 is reported.
      c[1] = static_cast<float>(format == D3DFMT_D24X8 ? 0
                                                       : (format == D3DFMT_D24X4S4 ? (v & 0xF) : (v & 0xFF)));
      break;
    }
    default:
      return false;
  }
  // Only the depth cases break out of the switch to reach this point; the colour cases have
  // already returned with four channels of their own.
  c[2] = 0.f;
  c[3] = 1.f;
  return true;
}

// Inverse of UnpackPixel, with the same channel meanings. Normalised formats clamp what does not
// fit, while float formats store the value as given. False means the format is not handled, and
// nothing has been written.
bool PackPixel(D3DFORMAT format, const float c[4], void* dst) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  Layout l;
  if (PackedLayout(format, &l)) {
    uint32_t v = 0;
    // Each ToUnorm result fits its field's width, so the fields can be joined with OR without
    // touching each other.
    if (l.rBits) v |= ToUnorm(c[0], l.rBits) << l.rShift;
    if (l.gBits) v |= ToUnorm(c[1], l.gBits) << l.gShift;
    if (l.bBits) v |= ToUnorm(c[2], l.bBits) << l.bShift;
    // X channels are written as ones, as the platform's blits do.
    if (l.aBits)
      v |= ToUnorm(c[3], l.aBits) << l.aShift;
    else if (l.bytes == 4)
      v |= 0xFF000000u;
    else if (format == D3DFMT_X1R5G5B5)
      v |= 0x8000u;
    else if (format == D3DFMT_X4R4G4B4)
      v |= 0xF000u;
    // Writes only the pixel's own bytes. This matters for the 3-byte R8G8B8, where a 4-byte store
    // would damage the next pixel or run past the row.
    Store(p, v, l.bytes);
    return true;
  }
  // Computed before the switch because several depth formats share it. It rounds to nearest and is
  // limited to 0 to 255 before the cast, since converting an out-of-range float to an integer is
  // undefined. Narrower stencil fields later keep only the low bits, so 16 becomes 0 in four bits.
  const uint32_t stencil = static_cast<uint32_t>(std::max(0.f, std::min(255.f, c[1] + 0.5f)));
  switch (format) {
    case D3DFMT_L8:
      // Luminance formats have one value for three colours, so the colour is weighted down to
      // grey; reading it back gives that grey in red, green and blue.
      p[0] = static_cast<uint8_t>(ToUnorm(Luminance(c), 8));
      return true;
    case D3DFMT_L16:
      Store(p, ToUnorm(Luminance(c), 16), 2);
      return true;
    case D3DFMT_A8L8:
      p[0] = static_cast<uint8_t>(ToUnorm(Luminance(c), 8));
      p[1] = static_cast<uint8_t>(ToUnorm(c[3], 8));
      return true;
    case D3DFMT_A4L4:
      // Luminance goes in the low four bits and alpha in the high four, matching the read side.
      p[0] = static_cast<uint8_t>(ToUnorm(Luminance(c), 4) | (ToUnorm(c[3], 4) << 4));
      return true;
    case D3DFMT_G16R16:
      Store(p, ToUnorm(c[0], 16) | (ToUnorm(c[1], 16) << 16), 4);
      return true;
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < 4; ++i) Store(p + 2 * i, ToUnorm(c[i], 16), 2);
      return true;
    case D3DFMT_V8U8:
    case D3DFMT_CxV8U8:
      // The third component of CxV8U8 is not stored, because UnpackPixel derives it from these
      // two.
      p[0] = static_cast<uint8_t>(ToSnorm(c[0], 8));
      p[1] = static_cast<uint8_t>(ToSnorm(c[1], 8));
      return true;
    case D3DFMT_Q8W8V8U8:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(ToSnorm(c[i], 8));
      return true;
    case D3DFMT_V16U16:
      Store(p, ToSnorm(c[0], 16), 2);
      Store(p + 2, ToSnorm(c[1], 16), 2);
      return true;
    case D3DFMT_Q16W16V16U16:
      for (int i = 0; i < 4; ++i) Store(p + 2 * i, ToSnorm(c[i], 16), 2);
      return true;
    case D3DFMT_R16F:
      Store(p, FloatToHalf(c[0]), 2);
      return true;
    case D3DFMT_G16R16F:
      Store(p, FloatToHalf(c[0]), 2);
      Store(p + 2, FloatToHalf(c[1]), 2);
      return true;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) Store(p + 2 * i, FloatToHalf(c[i]), 2);
      return true;
    case D3DFMT_R32F:
      StoreFloat(p, c[0]);
      return true;
    case D3DFMT_G32R32F:
      StoreFloat(p, c[0]);
      StoreFloat(p + 4, c[1]);
      return true;
    case D3DFMT_A32B32G32R32F:
      for (int i = 0; i < 4; ++i) StoreFloat(p + 4 * i, c[i]);
      return true;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      Store(p, ToUnorm(c[0], 16), 2);
      return true;
    case D3DFMT_D15S1:
      // Only the lowest stencil bit is kept: 1 is stored as 1, but 2 is stored as 0.
      Store(p, (ToUnorm(c[0], 15) << 1) | (stencil & 1), 2);
      return true;
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE:
      Store(p, ToUnorm(c[0], 32), 4);
      return true;
    case D3DFMT_D32F_LOCKABLE:
      StoreFloat(p, c[0]);
      return true;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
      Store(p, (ToUnorm(c[0], 24) << 8) | (stencil & 0xFF), 4);
      return true;
    case D3DFMT_D24X8:
      // The unused low byte is written as 0, whereas unused bits of the packed colour formats are
      // written as ones.
      Store(p, ToUnorm(c[0], 24) << 8, 4);
      return true;
    case D3DFMT_D24X4S4:
      Store(p, (ToUnorm(c[0], 24) << 8) | (stencil & 0xF), 4);
      return true;
    default:
      return false;
  }
}

// Expands tightly packed pixels to four floats each, so the output must hold 4 * count floats.
// Since support depends on the format alone, a failure happens at the first pixel and leaves no
// half-converted row. A count of 0 succeeds without looking further than the pixel size.
bool UnpackRow(D3DFORMAT format, const void* src, UINT count, float* rgba) {
  const UINT bpp = BytesPerPixel(format);
  if (!bpp) return false;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  for (UINT i = 0; i < count; ++i)
    if (!UnpackPixel(format, p + i * bpp, rgba + 4 * i)) return false;
  return true;
}

// Mirror of UnpackRow with the same rules for failure and for a count of 0. Source and target
// differ in pixel size, so converting a row in place is not possible.
bool PackRow(D3DFORMAT format, const float* rgba, UINT count, void* dst) {
  const UINT bpp = BytesPerPixel(format);
  if (!bpp) return false;
  uint8_t* p = static_cast<uint8_t*>(dst);
  for (UINT i = 0; i < count; ++i)
    if (!PackPixel(format, rgba + 4 * i, p + i * bpp)) return false;
  return true;
}

namespace {

// The top field needs no mask as long as the value has 16 bits. Alpha is set to 1 here, and the
// palette built from these colours relies on it.
void Decode565(uint32_t v, float* c) {
  c[0] = FromUnorm(v >> 11, 5);
  c[1] = FromUnorm((v >> 5) & 0x3F, 6);
  c[2] = FromUnorm(v & 0x1F, 5);
  c[3] = 1.f;
}

// The colour half of every DXT block; DXT1 blocks with c0 <= c1 carry transparent black.
void DecodeColourBlock(const uint8_t* b, bool dxt1, float out[16][4]) {
  // The 8 bytes are two 5:6:5 end colours followed by a 2-bit palette index for each of the 16
  // texels.
  const uint32_t c0 = Load(b, 2), c1 = Load(b + 2, 2);
  float palette[4][4];
  Decode565(c0, palette[0]);
  Decode565(c1, palette[1]);
  // The order of the two raw 16-bit values selects the mode, not the decoded colours. DXT2 to DXT5
  // carry alpha separately and use four colours whatever the order.
  const bool fourColours = !dxt1 || c0 > c1;
  for (int i = 0; i < 4; ++i) {
    if (fourColours) {
      palette[2][i] = (2.f * palette[0][i] + palette[1][i]) / 3.f;
      palette[3][i] = (palette[0][i] + 2.f * palette[1][i]) / 3.f;
    } else {
      // Three-colour mode: the third entry is the midpoint, with alpha 1 because both ends have
      // it, and the fourth is zero in each channel, alpha included.
      palette[2][i] = (palette[0][i] + palette[1][i]) / 2.f;
      palette[3][i] = 0.f;
    }
  }
  if (fourColours) palette[3][3] = 1.f;
  const uint32_t indices = Load(b + 4, 4);
  // Texels run row by row from the lowest bits: texel 5, the second in the second row, uses bits
  // 10 and 11.
  for (int p = 0; p < 16; ++p) std::memcpy(out[p], palette[(indices >> (2 * p)) & 3], sizeof(float) * 4);
}

}  // namespace

// Reads 8 bytes for DXT1 and 16 for the others, whose first half is alpha and second half colour.
// Output is always a full 4x4 block, so at the edge of a surface the caller has to drop the texels
// outside it. DXT2 and DXT4 colours are returned as stored, without dividing by alpha.
bool DecodeBlock(D3DFORMAT format, const void* block, float rgba[16][4]) {
  const uint8_t* b = static_cast<const uint8_t*>(block);
  switch (format) {
    case D3DFMT_DXT1:
      DecodeColourBlock(b, true, rgba);
      return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
      DecodeColourBlock(b + 8, false, rgba);
      // Replaces the alpha of 1 left by the colour half, so it has to run after it. Each byte
      // holds two texels, low half first: texel 5 is the high half of byte 2.
      for (int p = 0; p < 16; ++p) rgba[p][3] = FromUnorm((b[p / 2] >> (4 * (p & 1))) & 0xF, 4);
      return true;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: {
      DecodeColourBlock(b + 8, false, rgba);
      float a[8];
      a[0] = b[0] / 255.f;
      a[1] = b[1] / 255.f;
      // As with DXT1 colours, the order of the end values selects the mode: six steps between
      // them, or four steps plus exact 0 and 1.
      if (b[0] > b[1]) {
        // With ends 255 and 0, the entry at index 2 is 6/7 and the one at index 7 is 1/7.
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7.f;
      } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5.f;
        a[6] = 0.f;
        a[7] = 1.f;
      }
      // The sixteen 3-bit indices fill 48 bits and cross byte borders (texel 2 uses bits 6 to 8),
      // so they are gathered into one 64-bit value first.
      uint64_t bits = 0;
      for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
      for (int p = 0; p < 16; ++p) rgba[p][3] = a[(bits >> (3 * p)) & 7];
      return true;
    }
    default:
      return false;
  }
}

// D3DCOLOR holds alpha in the top byte, then red, green and blue, so alpha moves from first place
// to last.
void ColorToFloats(D3DCOLOR color, float rgba[4]) {
  rgba[0] = ((color >> 16) & 0xFF) / 255.f;
  rgba[1] = ((color >> 8) & 0xFF) / 255.f;
  rgba[2] = (color & 0xFF) / 255.f;
  rgba[3] = (color >> 24) / 255.f;
}

// Channels outside 0 to 1 are clamped and the rest rounded, so a colour that came from
// ColorToFloats returns unchanged.
D3DCOLOR FloatsToColor(const float rgba[4]) {
  return (ToUnorm(rgba[3], 8) << 24) | (ToUnorm(rgba[0], 8) << 16) | (ToUnorm(rgba[1], 8) << 8) |
         ToUnorm(rgba[2], 8);
}

// Works on the bits of the float and rounds to nearest, with ties going to the even result. Too
// large values become infinity, and too small ones become zero with their sign kept.
uint16_t FloatToHalf(float value) {
  uint32_t f;
  std::memcpy(&f, &value, 4);
  const uint32_t sign = (f >> 16) & 0x8000u;
  const uint32_t exponent = (f >> 23) & 0xFF;
  uint32_t mantissa = f & 0x7FFFFFu;
  // Infinity keeps its sign. A NaN stays a NaN, but its payload is replaced by a single bit, so
  // that it cannot be cut to zero and turn into infinity.
  if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  // Changes the exponent bias from 127 to 15: for 1.0 it goes from 127 to 15, giving 0x3C00.
  int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Below 2^-25 even rounding cannot reach the smallest half, 2^-24.
    if (e < -10) return static_cast<uint16_t>(sign);
    // Subnormal halves have no implied leading one, so it is made explicit before shifting. For
    // 2^-15, e is 0 and the shift 14, which gives 0x200.
    mantissa |= 0x800000u;
    const int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u), halfway = 1u << (shift - 1);
    // Rounding up from 0x3FF gives 0x400, which is the smallest normal half, so the carry needs no
    // special case.
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
  // These are the 13 bits that do not fit. For 65520 they are exactly half and the kept bits are
  // odd, so it rounds up from 0x7BFF to 0x7C00, infinity.
  const uint32_t rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return static_cast<uint16_t>(sign | half);
}

// Exact for finite values, because a float has more exponent and mantissa bits than a half.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = (half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FFu;
  uint32_t f;
  if (exponent == 0) {
    if (mantissa == 0) {
      f = sign;
    } else {
      exponent = 127 - 15 + 1;
      // Subnormal halves are normal floats, so the mantissa is shifted until its leading one
      // reaches bit 10. The loop ends because zero was handled above. For mantissa 1 it takes ten
      // steps, leaving exponent 103, which is 2^-24.
      while (!(mantissa & 0x400u)) {
        mantissa <<= 1;
        --exponent;
      }
      f = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
  } else if (exponent == 31) {
    // A zero mantissa gives infinity; otherwise the NaN's bits move to the top of the float's
    // mantissa.
    f = sign | 0x7F800000u | (mantissa << 13);
  } else {
    f = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &f, 4);
  return value;
}

// Bytes of one vertex of a flexible vertex format.
UINT FvfSize(DWORD fvf) {
  // Stays 0 if the position bits match no case, so the other parts are still counted. Example:
  // XYZ, a normal and one default texture coordinate set make 12 + 12 + 8 = 32 bytes.
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
      // Each further blend value in the cases from here on adds 4 bytes to the 12 of the position.
      size = 16;
      break;
    case D3DFVF_XYZB2:
      size = 20;
      break;
    case D3DFVF_XYZB3:
      size = 24;
      break;
    case D3DFVF_XYZB4:
      size = 28;
      break;
    case D3DFVF_XYZB5:
      size = 32;
      break;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // Indexed by the 2-bit size code of a coordinate set, which is not in order of size: code 0
  // means two floats, 1 three, 2 four and 3 a single one.
  static const UINT kCoordBytes[4] = {8, 12, 16, 4};
  // The count field can hold up to 15, but only eight sets have size codes. The limit also keeps
  // the shift at 30 or less.
  for (UINT i = 0; i < sets && i < 8; ++i) size += kCoordBytes[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

}  // namespace d3d
}  // namespace layer
