/*
 * Converts rectangles of pixels between formats by way of RGBA floats, scaling them and applying a
 * colour key on the way. CopyPixels drives the whole path: a plain row copy when nothing has to
 * change, otherwise ReadPixels, the colour key, sRGB decoding, Resample, sRGB encoding and
 * WritePixels. Resample works one axis at a time from the weight lists of AxisTaps. WritePixels
 * hands DXT formats to EncodeBlock, which builds the colour and alpha parts separately. No state
 * is kept between calls.
 */
#include "d3dx/pixels.h"

#include <d3dx9tex.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/formats.h"

namespace layer {
namespace d3dx {

// Returns false as soon as a block or row cannot be decoded, and the vector then holds zeros for
// the pixels not reached.
bool ReadPixels(const PixelRect& src, std::vector<float>* rgba) {
  rgba->assign(static_cast<size_t>(src.width) * src.height * 4, 0.0f);
  if (d3d::IsBlockFormat(src.format)) {
    float block[16][4];
    for (UINT by = 0; by * 4 < src.height; ++by) {
      for (UINT bx = 0; bx * 4 < src.width; ++bx) {
        // RowPitch for a width of 4 pixels gives the bytes of a single block, so this steps by
        // blocks.
        const BYTE* b = src.bits + static_cast<size_t>(by) * src.pitch + bx * d3d::RowPitch(src.format, 4);
        if (!d3d::DecodeBlock(src.format, b, block)) return false;
        for (UINT p = 0; p < 16; ++p) {
          UINT x = bx * 4 + p % 4, y = by * 4 + p / 4;
          // Blocks at the right and bottom may reach past the rectangle. With a width of 6 the
          // second block covers x 4 to 7, and 6 and 7 are dropped here.
          if (x < src.width && y < src.height)
            std::memcpy(&(*rgba)[(static_cast<size_t>(y) * src.width + x) * 4], block[p], sizeof(block[p]));
        }
      }
    }
    return true;
  }
  for (UINT y = 0; y < src.height; ++y)
    if (!d3d::UnpackRow(src.format, src.bits + static_cast<size_t>(y) * src.pitch, src.width,
                        &(*rgba)[static_cast<size_t>(y) * src.width * 4]))
      return false;
  return true;
}

bool WritePixels(const PixelRect& dst, const std::vector<float>& rgba) {
  if (d3d::IsBlockFormat(dst.format)) {
    // EncodeBlock reports no failure, so a format without an entry has to be refused before the
    // loop.
    if (!d3d::GetFormatInfo(dst.format)) return false;
    float block[16][4];
    for (UINT by = 0; by * 4 < dst.height; ++by) {
      for (UINT bx = 0; bx * 4 < dst.width; ++bx) {
        // Blocks past the edge repeat the last row and column.
        for (UINT p = 0; p < 16; ++p) {
          // With a width of 6, the second block's columns 4 to 7 read source columns 4, 5, 5, 5.
          UINT x = std::min(bx * 4 + p % 4, dst.width - 1), y = std::min(by * 4 + p / 4, dst.height - 1);
          std::memcpy(block[p], &rgba[(static_cast<size_t>(y) * dst.width + x) * 4], sizeof(block[p]));
        }
        EncodeBlock(dst.format, block,
                    dst.bits + static_cast<size_t>(by) * dst.pitch + bx * d3d::RowPitch(dst.format, 4));
      }
    }
    return true;
  }
  for (UINT y = 0; y < dst.height; ++y)
    if (!d3d::PackRow(dst.format, &rgba[static_cast<size_t>(y) * dst.width * 4], dst.width,
                      dst.bits + static_cast<size_t>(y) * dst.pitch))
      return false;
  return true;
}

namespace {

struct Tap {
  UINT index;
  float weight;
};

// Edges wrap unless the filter asks for mirroring.
UINT Address(int i, UINT n, bool mirror) {
  // The size must be signed here: with an unsigned operand a negative i would be converted to a
  // huge value before the remainder.
  int m = static_cast<int>(n);
  if (mirror) {
    int period = 2 * m;
    // C++ remainders keep the sign of the dividend, hence the second addition. For n = 4 the
    // period is 8: i = -1 gives k = 7 and pixel 0, i = 4 gives k = 4 and pixel 3.
    int k = ((i % period) + period) % period;
    return static_cast<UINT>(k < m ? k : period - 1 - k);
  }
  return static_cast<UINT>(((i % m) + m) % m);
}

// Source taps of each destination pixel along one axis.
std::vector<std::vector<Tap>> AxisTaps(UINT s, UINT d, DWORD type, bool mirror) {
  std::vector<std::vector<Tap>> taps(d);
  float scale = static_cast<float>(s) / d;
  for (UINT i = 0; i < d; ++i) {
    std::vector<Tap>& t = taps[i];
    // Halving 4 pixels to 2 gives scale 2 and, for i = 0, a centre of 0.5: midway between source
    // pixels 0 and 1.
    float centre = (i + 0.5f) * scale - 0.5f;  // in source pixel centres
    if (type == D3DX_FILTER_POINT || (type == D3DX_FILTER_BOX && scale <= 1.0f)) {
      // The clamp to s - 1 keeps rounding in the float product from selecting a pixel past the
      // end.
      t.push_back({std::min(static_cast<UINT>((i + 0.5f) * scale), s - 1), 1.0f});
    } else if (type == D3DX_FILTER_LINEAR) {
      float f = std::floor(centre);
      float frac = centre - f;
      // Enlarging 2 pixels to 4, i = 0 has its centre at -0.25, so f = -1 and frac = 0.75. Pixel
      // -1 gets weight 0.25 and pixel 0 gets 0.75; Address turns -1 into 1 when wrapping or 0 when
      // mirroring.
      t.push_back({Address(static_cast<int>(f), s, mirror), 1.0f - frac});
      t.push_back({Address(static_cast<int>(f) + 1, s, mirror), frac});
    } else if (type == D3DX_FILTER_BOX) {
      // Area average over [i * scale, (i + 1) * scale).
      float lo = i * scale, hi = (i + 1) * scale;
      // Each weight is the length of the overlap. For 3 pixels to 2, the first covers [0, 1.5):
      // pixel 0 weighs 1 and pixel 1 weighs 0.5, which become 2/3 and 1/3 below.
      for (int j = static_cast<int>(std::floor(lo)); j < hi; ++j) {
        float w = std::min(hi, j + 1.0f) - std::max(lo, static_cast<float>(j));
        if (w > 0.0f) t.push_back({Address(j, s, mirror), w});
      }
    } else {  // TRIANGLE: a tent as wide as the reduction
      // The radius never drops below one source pixel, so enlarging blends the two nearest pixels
      // instead of finding none.
      float radius = std::max(1.0f, scale);
      for (int j = static_cast<int>(std::ceil(centre - radius)); j <= centre + radius; ++j) {
        float w = 1.0f - std::fabs(j - centre) / radius;
        if (w > 0.0f) t.push_back({Address(j, s, mirror), w});
      }
    }
    // Weights are brought to a sum of 1, or box and triangle reductions would brighten the image
    // by roughly the scale.
    float sum = 0.0f;
    for (const Tap& tap : t) sum += tap.weight;
    for (Tap& tap : t) tap.weight /= sum;
  }
  return taps;
}

float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float LinearToSrgb(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(std::max(c, 0.0f), 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// Filters rows first, into an image dw wide and still sh high, then columns. The type sits in the
// low byte of `filter`, the mirror flags above it; equal sizes return the source whatever the
// filter.
std::vector<float> Resample(const std::vector<float>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter) {
  if (sw == dw && sh == dh) return src;
  DWORD type = filter & 0xFF;
  std::vector<float> out(static_cast<size_t>(dw) * dh * 4, 0.0f);
  if (type == D3DX_FILTER_NONE) {  // no scaling: the overlap, transparent black elsewhere
    for (UINT y = 0; y < std::min(sh, dh); ++y)
      std::memcpy(&out[static_cast<size_t>(y) * dw * 4], &src[static_cast<size_t>(y) * sw * 4],
                  std::min(sw, dw) * 4 * sizeof(float));
    return out;
  }
  // A type of 0 or one above BOX is treated as TRIANGLE; NONE has already returned.
  if (type < D3DX_FILTER_POINT || type > D3DX_FILTER_BOX) type = D3DX_FILTER_TRIANGLE;
  auto xTaps = AxisTaps(sw, dw, type, (filter & D3DX_FILTER_MIRROR_U) != 0);
  auto yTaps = AxisTaps(sh, dh, type, (filter & D3DX_FILTER_MIRROR_V) != 0);
  std::vector<float> rows(static_cast<size_t>(dw) * sh * 4, 0.0f);
  for (UINT y = 0; y < sh; ++y)
    for (UINT x = 0; x < dw; ++x)
      for (const Tap& t : xTaps[x])
        for (int c = 0; c < 4; ++c)
          rows[(static_cast<size_t>(y) * dw + x) * 4 + c] +=
              t.weight * src[(static_cast<size_t>(y) * sw + t.index) * 4 + c];
  for (UINT y = 0; y < dh; ++y)
    for (const Tap& t : yTaps[y])
      for (UINT x = 0; x < dw; ++x)
        for (int c = 0; c < 4; ++c)
          out[(static_cast<size_t>(y) * dw + x) * 4 + c] +=
              t.weight * rows[(static_cast<size_t>(t.index) * dw + x) * 4 + c];
  return out;
}

// An empty destination succeeds before the source is even looked at, while an empty source with
// pixels to fill is an error. A colour key of 0 means no key.
HRESULT CopyPixels(const PixelRect& dst, const PixelRect& src, DWORD filter, D3DCOLOR colorKey) {
  if (dst.width == 0 || dst.height == 0) return D3D_OK;
  if (src.width == 0 || src.height == 0) return D3DERR_INVALIDCALL;
  bool srgb = (filter & D3DX_FILTER_SRGB) != 0;
  if (dst.format == src.format && dst.width == src.width && dst.height == src.height && !colorKey && !srgb) {
    // For DXT formats these are the bytes and number of block rows, not pixel rows.
    UINT rowBytes = d3d::RowPitch(src.format, src.width), rows = d3d::RowCount(src.format, src.height);
    if (rowBytes == 0) return D3DERR_INVALIDCALL;
    for (UINT y = 0; y < rows; ++y)
      std::memmove(dst.bits + static_cast<size_t>(y) * dst.pitch,
                   src.bits + static_cast<size_t>(y) * src.pitch, rowBytes);
    return D3D_OK;
  }
  std::vector<float> rgba;
  if (!ReadPixels(src, &rgba)) return D3DERR_INVALIDCALL;
  // The key is compared as a packed D3DCOLOR, and before scaling, so that the key colour does not
  // bleed into neighbouring pixels. A match clears all four channels.
  if (colorKey) {
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (d3d::FloatsToColor(&rgba[i]) == colorKey) std::fill(&rgba[i], &rgba[i] + 4, 0.0f);
  }
  // Decoding comes before the filter so that averages are taken in linear light. Every fourth
  // float is alpha, which is not gamma coded. The in and out flags act independently.
  if (filter & D3DX_FILTER_SRGB_IN)
    for (size_t i = 0; i < rgba.size(); ++i)
      if (i % 4 != 3) rgba[i] = SrgbToLinear(rgba[i]);
  std::vector<float> scaled = Resample(rgba, src.width, src.height, dst.width, dst.height, filter);
  if (filter & D3DX_FILTER_SRGB_OUT)
    for (size_t i = 0; i < scaled.size(); ++i)
      if (i % 4 != 3) scaled[i] = LinearToSrgb(scaled[i]);
  return WritePixels(dst, scaled) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- DXT compression: end points from the block's range, each pixel to the nearest palette entry ----

namespace {

// Packs red in the top five bits, green in six and blue in the low five. A grey of 0.5 rounds to
// 16, 32 and 16, giving 0x8410.
WORD To565(const float c[3]) {
  auto q = [](float v, int max) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * max)); };
  return static_cast<WORD>((q(c[0], 31) << 11) | (q(c[1], 63) << 5) | q(c[2], 31));
}

void From565(WORD v, float c[3]) {
  c[0] = ((v >> 11) & 31) / 31.0f;
  c[1] = ((v >> 5) & 63) / 63.0f;
  c[2] = (v & 31) / 31.0f;
}

// Writes 8 bytes: two 565 end points, then sixteen 2-bit indices. With `allowTransparent`, pixels
// whose alpha is below 0.5 take no part in choosing end points and use index 3.
void EncodeColours(const float rgba[16][4], bool allowTransparent, BYTE* out) {
  // End points: the two pixels farthest apart, so that the palette's line follows the block's
  // colours whichever way its channels run.
  bool transparent = false;
  // Starting `best` at -1 lets a pixel paired with itself, at distance 0, set the end points of a
  // one-colour block. If all pixels are transparent the end points stay black.
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, best = -1.0f;
  for (int p = 0; p < 16; ++p) {
    if (allowTransparent && rgba[p][3] < 0.5f) {
      transparent = true;
      continue;
    }
    for (int q = p; q < 16; ++q) {
      if (allowTransparent && rgba[q][3] < 0.5f) continue;
      float d = 0;
      for (int c = 0; c < 3; ++c) d += (rgba[p][c] - rgba[q][c]) * (rgba[p][c] - rgba[q][c]);
      if (d > best) {
        best = d;
        std::copy(rgba[p], rgba[p] + 3, hi);
        std::copy(rgba[q], rgba[q] + 3, lo);
      }
    }
  }
  WORD c0 = To565(hi), c1 = To565(lo);
  // Four-colour blocks need c0 > c1, three-colour blocks with transparency c0 <= c1.
  if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  float palette[4][3];
  From565(c0, palette[0]);
  From565(c1, palette[1]);
  // End points that quantise to the same value also land in the three-entry case. Its entries are
  // then equal, and the strict comparison below picks index 0.
  bool four = c0 > c1;
  int entries = four ? 4 : 3;
  for (int c = 0; c < 3; ++c) {
    if (four) {
      palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
      palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
    } else {
      palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
    }
  }
  DWORD indices = 0;
  for (int p = 0; p < 16; ++p) {
    int best = 0;
    if (!four && transparent && rgba[p][3] < 0.5f) {
      best = 3;
    } else {
      float bestDist = 1e30f;
      for (int e = 0; e < entries; ++e) {
        float d = 0;
        for (int c = 0; c < 3; ++c) d += (rgba[p][c] - palette[e][c]) * (rgba[p][c] - palette[e][c]);
        if (d < bestDist) bestDist = d, best = e;
      }
    }
    // Pixel p takes bits 2p and 2p + 1, so pixel 5 uses bits 10 and 11.
    indices |= static_cast<DWORD>(best) << (2 * p);
  }
  out[0] = static_cast<BYTE>(c0), out[1] = static_cast<BYTE>(c0 >> 8);
  out[2] = static_cast<BYTE>(c1), out[3] = static_cast<BYTE>(c1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<BYTE>(indices >> (8 * i));
}

// Writes 8 bytes: the highest and lowest alpha, then sixteen 3-bit indices. The larger value goes
// first because that order selects the mode with six values in between.
void EncodeInterpolatedAlpha(const float rgba[16][4], BYTE* out) {
  int lo = 255, hi = 0, a[16];
  for (int p = 0; p < 16; ++p) {
    a[p] = static_cast<int>(std::lround(std::clamp(rgba[p][3], 0.0f, 1.0f) * 255));
    lo = std::min(lo, a[p]), hi = std::max(hi, a[p]);
  }
  out[0] = static_cast<BYTE>(hi), out[1] = static_cast<BYTE>(lo);
  float values[8] = {static_cast<float>(hi), static_cast<float>(lo)};
  // With end points 255 and 0, entry 2 is 6 * 255 / 7, about 218.6, and entry 7 is about 36.4.
  for (int i = 1; i < 7; ++i) values[i + 1] = ((7 - i) * hi + i * lo) / 7.0f;
  uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) {
    int best = 0;
    // Equal end points select the other decoding mode, in which entries 6 and 7 mean 0 and 255.
    // Index 0 is the right alpha in either mode, so the search is skipped.
    if (hi != lo) {
      float bestDist = 1e30f;
      for (int e = 0; e < 8; ++e) {
        float d = std::fabs(a[p] - values[e]);
        if (d < bestDist) bestDist = d, best = e;
      }
    }
    bits |= static_cast<uint64_t>(best) << (3 * p);
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(bits >> (8 * i));
}

}  // namespace

// DXT1 fills 8 bytes; the others fill 16, with alpha in the first half and colour in the second.
// Other formats leave `block` untouched.
void EncodeBlock(D3DFORMAT format, const float rgba[16][4], BYTE* block) {
  switch (format) {
    case D3DFMT_DXT1:
      EncodeColours(rgba, true, block);
      break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
      for (int p = 0; p < 16; p += 2) {
        auto q = [&](int i) {
          return static_cast<int>(std::lround(std::clamp(rgba[i][3], 0.0f, 1.0f) * 15));
        };
        // Two 4-bit alphas share a byte, the earlier pixel in the low half: alphas 1 and 0 give
        // 0x0F.
        block[p / 2] = static_cast<BYTE>(q(p) | (q(p + 1) << 4));
      }
      EncodeColours(rgba, false, block + 8);
      break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      EncodeInterpolatedAlpha(rgba, block);
      EncodeColours(rgba, false, block + 8);
      break;
    default:
      break;
  }
}

}  // namespace d3dx
}  // namespace layer
