// The device's memory work: clears, fills, copies and stretches between surfaces.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/formats.h"

namespace layer {
namespace d3d {
namespace {

// Carries out the device calls that change or move pixel memory without drawing geometry. Each
// Device method here takes the device mutex, checks its arguments and passes its result to Record.
// Clear, ColorFill and StretchRect can hand the work to the renderer through DrawingUse, and fall
// back to FillRect, CopyBytes and Stretch on the CPU when it is not available or declines.
// UpdateSurface, UpdateTexture and GetRenderTargetData go to the CPU copies directly. The helpers
// do no bounds checks of their own, so rectangles must be clipped or validated before they are
// called.
RECT Whole(const Surface* s) {
  return {0, 0, static_cast<LONG>(s->desc().Width), static_cast<LONG>(s->desc().Height)};
}

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Right and bottom are exclusive, so rectangles that only share an edge, such as x ranges 0..4 and
// 4..8, do not overlap.
bool Overlap(const RECT& a, const RECT& b) { return !Empty(Intersect(a, b)); }

// Writes one packed pixel value over a rectangle (already inside the surface); a whole surface
// keeps the value until its memory is next used.
void FillRect(Surface* s, const RECT& r, const float rgba[4]) {
  const UINT bpp = BytesPerPixel(s->desc().Format);
  uint8_t pixel[16];
  // Formats without a whole number of bytes per pixel, or that PackPixel cannot write, leave the
  // surface unchanged, and the caller is not told.
  if (!bpp || !PackPixel(s->desc().Format, rgba, pixel)) return;
  if (r.left == 0 && r.top == 0 && static_cast<UINT>(r.right) == s->desc().Width &&
      static_cast<UINT>(r.bottom) == s->desc().Height)
    s->FillWhole(pixel, bpp);
  else
    FillPixels(s->bits(), s->pitch(), r, pixel, bpp);
}

// Copies the bytes of a rectangle between surfaces of one format; block formats move whole blocks.
void CopyBytes(const Surface* src, const RECT& sr, Surface* dst, POINT dp) {
  const D3DFORMAT format = src->desc().Format;
  const FormatInfo* info = GetFormatInfo(format);
  UINT rows, bytes, srcOffset, dstOffset, srcRow0, dstRow0;
  if (info && info->blockBytes) {
    // Rounds up so that a partial block at the surface's edge is copied too. A 10 by 6 rectangle
    // covers 3 blocks across and 2 block rows; at 16 bytes a block, that is 2 rows of 48 bytes.
    rows = (static_cast<UINT>(sr.bottom - sr.top) + 3) / 4;
    bytes = (static_cast<UINT>(sr.right - sr.left) + 3) / 4 * info->blockBytes;
    // Dividing by 4 turns pixel positions into block positions and drops any remainder, so callers
    // with block formats must pass corners that are multiples of 4; BlockAligned checks this.
    srcRow0 = static_cast<UINT>(sr.top) / 4;
    dstRow0 = static_cast<UINT>(dp.y) / 4;
    srcOffset = static_cast<UINT>(sr.left) / 4 * info->blockBytes;
    dstOffset = static_cast<UINT>(dp.x) / 4 * info->blockBytes;
  } else {
    rows = static_cast<UINT>(sr.bottom - sr.top);
    // RowPitch turns a pixel count into bytes, both for the length of a row and for the offset of
    // its first pixel.
    bytes = RowPitch(format, static_cast<UINT>(sr.right - sr.left));
    srcRow0 = static_cast<UINT>(sr.top);
    dstRow0 = static_cast<UINT>(dp.y);
    srcOffset = RowPitch(format, static_cast<UINT>(sr.left));
    dstOffset = RowPitch(format, static_cast<UINT>(dp.x));
  }
  // Source and destination each step by their own pitch, since the two surfaces may pad their rows
  // differently. memmove copes with overlap inside one row only; StretchRect rejects overlapping
  // rectangles on the same surface before it gets here.
  for (UINT y = 0; y < rows; ++y)
    std::memmove(dst->bits() + static_cast<size_t>(dstRow0 + y) * dst->pitch() + dstOffset,
                 src->bits() + static_cast<size_t>(srcRow0 + y) * src->pitch() + srcOffset, bytes);
}

// Block rectangles must start on a block and end on one or at the surface's edge.
bool BlockAligned(const Surface* s, const RECT& r) {
  if (!IsBlockFormat(s->desc().Format)) return true;
  // The edge exception allows surfaces whose size is not a multiple of 4: with a width of 10, a
  // right edge of 8 or 10 passes and 6 does not.
  const auto edgeOk = [](LONG v, UINT size) { return v % 4 == 0 || static_cast<UINT>(v) == size; };
  return r.left % 4 == 0 && r.top % 4 == 0 && edgeOk(r.right, s->desc().Width) &&
         edgeOk(r.bottom, s->desc().Height);
}

// Resamples a rectangle into another, converting between formats.
void Stretch(const Surface* src, const RECT& sr, Surface* dst, const RECT& dr, bool linear) {
  const float sw = static_cast<float>(sr.right - sr.left), sh = static_cast<float>(sr.bottom - sr.top);
  const float dw = static_cast<float>(dr.right - dr.left), dh = static_cast<float>(dr.bottom - dr.top);
  float px[4];
  for (LONG y = dr.top; y < dr.bottom; ++y) {
    // Maps the centre of each destination pixel, hence the half, back to a position relative to
    // the source rectangle. Shrinking 4 texels to 2 gives 0.5 * 4 / 2 = 1 and 1.5 * 4 / 2 = 3, so
    // nearest sampling picks texels 1 and 3.
    const float fy = (static_cast<float>(y - dr.top) + 0.5f) * sh / dh;
    for (LONG x = dr.left; x < dr.right; ++x) {
      const float fx = (static_cast<float>(x - dr.left) + 0.5f) * sw / dw;
      if (!linear) {
        // The min keeps float rounding from stepping one texel past the source rectangle.
        const UINT sx =
            static_cast<UINT>(sr.left + std::min<LONG>(static_cast<LONG>(fx), sr.right - sr.left - 1));
        const UINT sy =
            static_cast<UINT>(sr.top + std::min<LONG>(static_cast<LONG>(fy), sr.bottom - sr.top - 1));
        src->ReadPixel(sx, sy, px);
      } else {
        // Bilinear between the four nearest source texel centres, clamped to the rectangle.
        const float u = fx - 0.5f, v = fy - 0.5f;
        // floor is needed rather than a plain cast because u can be negative at the left edge.
        // Doubling 2 texels to 4 gives u = -0.25 for the first pixel: x0 is -1 and ax is 0.75, and
        // the clamp turns both neighbours into texel 0, so the edge colour is kept.
        const LONG x0 = static_cast<LONG>(std::floor(u)), y0 = static_cast<LONG>(std::floor(v));
        const float ax = u - static_cast<float>(x0), ay = v - static_cast<float>(y0);
        const auto cx = [&](LONG c) {
          return static_cast<UINT>(sr.left + std::clamp<LONG>(c, 0, sr.right - sr.left - 1));
        };
        const auto cy = [&](LONG c) {
          return static_cast<UINT>(sr.top + std::clamp<LONG>(c, 0, sr.bottom - sr.top - 1));
        };
        float a[4], b[4], c[4], d[4];
        src->ReadPixel(cx(x0), cy(y0), a);
        src->ReadPixel(cx(x0 + 1), cy(y0), b);
        src->ReadPixel(cx(x0), cy(y0 + 1), c);
        src->ReadPixel(cx(x0 + 1), cy(y0 + 1), d);
        for (int i = 0; i < 4; ++i)
          px[i] = (a[i] * (1 - ax) + b[i] * ax) * (1 - ay) + (c[i] * (1 - ax) + d[i] * ax) * ay;
      }
      dst->WritePixel(static_cast<UINT>(x), static_cast<UINT>(y), px);
    }
  }
}

// A surface that stands alone: no container, not created implicitly, and no usage flags. ColorFill
// and StretchRect accept these besides render targets.
bool IsOffscreenPlain(const Surface* s) { return !s->container() && !s->implicit() && s->desc().Usage == 0; }

}  // namespace

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) {
    return Record("Clear", hr, {count, P(rects), flags, color, FloatBits(z), stencil});
  };
  // The depth surface may be null. The checks below refuse depth and stencil clears in that case,
  // which is what lets the later code use ds without testing it again.
  Surface* ds = m_state.depthStencil;
  const FormatInfo* dsInfo = ds ? GetFormatInfo(ds->desc().Format) : nullptr;
  if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
      ((flags & D3DCLEAR_ZBUFFER) && !ds) ||
      ((flags & D3DCLEAR_STENCIL) && (!dsInfo || !dsInfo->hasStencil)) || z < 0.f || z > 1.f)
    return done(D3DERR_INVALIDCALL);
  // Clears stay inside the viewport, and inside the scissor rectangle when the test is on.
  const D3DVIEWPORT9& vp = m_state.viewport;
  RECT region = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
                 static_cast<LONG>(vp.Y + vp.Height)};
  if (m_state.renderStates[D3DRS_SCISSORTESTENABLE]) region = Intersect(region, m_state.scissor);
  // A member vector is reused so that its capacity survives from one clear to the next; the mutex
  // held above keeps it from being shared between threads.
  std::vector<RECT>& areas = m_clearAreas;
  areas.clear();
  if (!count) areas.push_back(region);
  // Entries may come out empty here when a rectangle misses the region. They are passed on as they
  // are, and the CPU paths below skip them after clipping to each surface.
  for (DWORD i = 0; i < count; ++i)
    areas.push_back(Intersect(region, {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}));
  if (DrawingUse gl(m_renderer.get()); gl) {
    gl->Clear(areas, flags, color, z, stencil);
    return done(S_OK);
  }

  if (flags & D3DCLEAR_TARGET) {
    float rgba[4];
    ColorToFloats(color, rgba);
    for (Surface* rt : m_state.renderTargets) {
      if (!rt) continue;
      for (const RECT& a : areas) {
        RECT r = Intersect(a, Whole(rt));
        if (!Empty(r)) FillRect(rt, r, rgba);
      }
    }
  }
  if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    const D3DFORMAT format = ds->desc().Format;
    // True when the clear replaces everything the format stores: depth and stencil together, or
    // depth alone in a format without stencil. A stencil-only clear never counts as whole.
    const bool whole = (flags & D3DCLEAR_ZBUFFER) && ((flags & D3DCLEAR_STENCIL) || !dsInfo->hasStencil);
    // PackPixel takes depth from the first channel and stencil, as a number from 0 to 255, from
    // the second.
    const float value[4] = {z, static_cast<float>(stencil & 0xFF), 0.f, 1.f};
    const UINT bpp = BytesPerPixel(format);
    for (const RECT& a : areas) {
      RECT r = Intersect(a, Whole(ds));
      if (Empty(r)) continue;
      if (whole) {
        FillRect(ds, r, value);  // one packed value for every pixel
        continue;
      }
      // Depth or stencil alone: keep the other bits of each pixel.
      uint32_t packed = 0, depthBits = 0, stencilBits = 0;
      // The format's bit layout is found by packing known values: full depth with zero stencil
      // marks the depth bits, and whatever else is set when stencil is 255 belongs to stencil. No
      // per-format masks are needed.
      const float ones[4] = {1.f, 255.f, 0.f, 1.f}, depthOnly[4] = {1.f, 0.f, 0.f, 1.f};
      PackPixel(format, value, &packed);
      PackPixel(format, depthOnly, &depthBits);
      PackPixel(format, ones, &stencilBits);
      stencilBits &= ~depthBits;
      // Bits set in keep survive the clear. If depth fills the upper 24 bits and stencil the lower
      // 8, a depth-only clear gives keep = 0x000000FF.
      const uint32_t keep =
          ~(((flags & D3DCLEAR_ZBUFFER) ? depthBits : 0) | ((flags & D3DCLEAR_STENCIL) ? stencilBits : 0));
      // The argument only selects the word type; its value is not used. Going through memcpy
      // avoids alignment and aliasing trouble when reading pixels from a byte buffer.
      auto merge = [&](auto word) {
        using Word = decltype(word);
        for (LONG y = r.top; y < r.bottom; ++y) {
          uint8_t* p =
              ds->bits() + static_cast<size_t>(y) * ds->pitch() + static_cast<size_t>(r.left) * sizeof(Word);
          for (LONG x = r.left; x < r.right; ++x, p += sizeof(Word)) {
            Word v;
            std::memcpy(&v, p, sizeof(Word));
            v = static_cast<Word>((v & keep) | (packed & ~keep));
            std::memcpy(p, &v, sizeof(Word));
          }
        }
      };
      if (bpp == 4)
        merge(uint32_t{});
      else if (bpp == 2)
        merge(uint16_t{});
    }
  }
  return done(S_OK);
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) { return Record("ColorFill", hr, {P(surface), P(rect), color}); };
  Surface* s = Mine(surface);
  if (!s || s->desc().Pool != D3DPOOL_DEFAULT || s->locked() || !BytesPerPixel(s->desc().Format) ||
      IsDepthFormat(s->desc().Format) || !((s->desc().Usage & D3DUSAGE_RENDERTARGET) || IsOffscreenPlain(s)))
    return done(D3DERR_INVALIDCALL);
  const RECT r = rect ? *rect : Whole(s);
  if (!RectInside(r, s->desc().Width, s->desc().Height)) return done(D3DERR_INVALIDCALL);
  // Only render targets are offered to the renderer. If Fill returns false, the DrawingUse goes
  // out of scope at the end of this statement, before the CPU fill starts.
  if (s->desc().Usage & D3DUSAGE_RENDERTARGET)
    if (DrawingUse gl(m_renderer.get()); gl && gl->Fill(s, r, color)) return done(S_OK);
  float rgba[4];
  ColorToFloats(color, rgba);
  FillRect(s, r, rgba);
  return done(S_OK);
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) {
    return Record("StretchRect", hr,
                  {P(source), P(sourceRect), P(dest), P(destRect), static_cast<uint64_t>(filter)});
  };
  Surface* src = Mine(source);
  Surface* dst = Mine(dest);
  // The filter comparison relies on the enum's order: none, point and linear pass, and everything
  // above linear is refused.
  if (!src || !dst || src->desc().Pool != D3DPOOL_DEFAULT || dst->desc().Pool != D3DPOOL_DEFAULT ||
      src->locked() || dst->locked() || filter > D3DTEXF_LINEAR)
    return done(D3DERR_INVALIDCALL);
  const RECT sr = sourceRect ? *sourceRect : Whole(src);
  const RECT dr = destRect ? *destRect : Whole(dst);
  if (!RectInside(sr, src->desc().Width, src->desc().Height) ||
      !RectInside(dr, dst->desc().Width, dst->desc().Height))
    return done(D3DERR_INVALIDCALL);
  // Neither the row copy nor the resampling uses a temporary buffer, so overlapping rectangles
  // would read pixels already overwritten.
  if (src == dst && Overlap(sr, dr)) return done(D3DERR_INVALIDCALL);
  const bool srcDepth = IsDepthFormat(src->desc().Format), dstDepth = IsDepthFormat(dst->desc().Format);
  if (srcDepth || dstDepth) {
    // Depth copies: whole surfaces of one format and size, outside a scene.
    if (!srcDepth || !dstDepth || sourceRect || destRect || m_inScene ||
        src->desc().Format != dst->desc().Format || src->desc().Width != dst->desc().Width ||
        src->desc().Height != dst->desc().Height)
      return done(D3DERR_INVALIDCALL);
    if (DrawingUse gl(m_renderer.get()); gl && gl->Blit(src, sr, dst, dr, false)) return done(S_OK);
    CopyBytes(src, sr, dst, {0, 0});
    return done(S_OK);
  }
  // The destination is a render target, or an offscreen plain surface fed from another one.
  const bool dstTarget = (dst->desc().Usage & D3DUSAGE_RENDERTARGET) != 0;
  const bool srcPlain = IsOffscreenPlain(src);
  if (!dstTarget && !(IsOffscreenPlain(dst) && srcPlain)) return done(D3DERR_INVALIDCALL);
  const bool srcTexture = src->container() && !src->container()->implicit();
  if (srcTexture && !(src->desc().Usage & D3DUSAGE_RENDERTARGET) &&
      !(m_caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES))
    return done(D3DERR_INVALIDCALL);
  // Equal sizes need no filtering, and with equal formats they allow a plain byte copy below.
  const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
  // Without either linear cap, a linear request is not an error; it is carried out with nearest
  // sampling.
  const bool linear = filter == D3DTEXF_LINEAR && (m_caps.StretchRectFilterCaps &
                                                   (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR));
  if (dstTarget)
    if (DrawingUse gl(m_renderer.get()); gl && gl->Blit(src, sr, dst, dr, linear && !sameSize))
      return done(S_OK);
  if (src->desc().Format == dst->desc().Format && sameSize) {
    // Checked only on this path, where CopyBytes would otherwise round an unaligned corner down to
    // its block.
    if (!BlockAligned(src, sr) || !BlockAligned(dst, dr)) return done(D3DERR_INVALIDCALL);
    CopyBytes(src, sr, dst, {dr.left, dr.top});
    return done(S_OK);
  }
  // Resampling goes pixel by pixel, so block formats can only take the byte copy above; scaling or
  // converting them is refused.
  if (!BytesPerPixel(src->desc().Format) || !BytesPerPixel(dst->desc().Format))
    return done(D3DERR_INVALIDCALL);
  Stretch(src, sr, dst, dr, linear);
  return done(S_OK);
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) {
    return Record("UpdateSurface", hr, {P(source), P(sourceRect), P(dest), P(destPoint)});
  };
  Surface* src = Mine(source);
  Surface* dst = Mine(dest);
  if (!src || !dst || src->desc().Pool != D3DPOOL_SYSTEMMEM || dst->desc().Pool != D3DPOOL_DEFAULT ||
      src->desc().Format != dst->desc().Format || IsDepthFormat(src->desc().Format) || src->locked() ||
      dst->locked() || dst->desc().MultiSampleType != D3DMULTISAMPLE_NONE)
    return done(D3DERR_INVALIDCALL);
  const RECT sr = sourceRect ? *sourceRect : Whole(src);
  const POINT dp = destPoint ? *destPoint : POINT{0, 0};
  // The size comes from the source rectangle, so nothing is scaled: an 8 by 8 source at point (4,
  // 4) covers (4, 4) to (12, 12), and that whole area must fit in the destination.
  const RECT dr = {dp.x, dp.y, dp.x + (sr.right - sr.left), dp.y + (sr.bottom - sr.top)};
  if (!RectInside(sr, src->desc().Width, src->desc().Height) ||
      !RectInside(dr, dst->desc().Width, dst->desc().Height) || !BlockAligned(src, sr) ||
      !BlockAligned(dst, dr))
    return done(D3DERR_INVALIDCALL);
  CopyBytes(src, sr, dst, dp);
  return done(S_OK);
}

namespace {

// UpdateTexture between two volume textures: the destination's levels from the source levels of
// the same sizes.
HRESULT UpdateVolumes(const VolumeTexture* src, VolumeTexture* dst) {
  const D3DVOLUME_DESC& top = dst->level(0)->desc();
  UINT first = 0;
  // With source widths 64, 32, 16, 8 and a destination top of 32 (other dimensions matching too),
  // first becomes 1. Three source levels remain, so a destination with four levels is refused. No
  // match leaves first equal to the level count.
  while (first < src->levels() && (src->level(first)->desc().Width != top.Width ||
                                   src->level(first)->desc().Height != top.Height ||
                                   src->level(first)->desc().Depth != top.Depth))
    ++first;
  if (first >= src->levels() || src->levels() - first < dst->levels()) return D3DERR_INVALIDCALL;
  // Locks are checked on every level before the first copy, so a refusal leaves the destination
  // untouched.
  for (UINT level = 0; level < dst->levels(); ++level)
    if (src->level(first + level)->locked() || dst->level(level)->locked()) return D3DERR_INVALIDCALL;
  for (UINT level = 0; level < dst->levels(); ++level) {
    const Volume* s = src->level(first + level);
    // One copy for the whole level works only if both volumes have the same layout; UpdateTexture
    // has already compared the formats, and the levels are paired by size.
    std::memcpy(dst->level(level)->bits(), s->raw(), static_cast<size_t>(s->slicePitch()) * s->desc().Depth);
  }
  return S_OK;
}

}  // namespace

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) { return Record("UpdateTexture", hr, {P(source), P(dest)}); };
  TextureBase* src = AsTexture(source);
  TextureBase* dst = AsTexture(dest);
  if (!src || !dst || src->device() != this || dst->device() != this || src->pool() != D3DPOOL_SYSTEMMEM ||
      dst->pool() != D3DPOOL_DEFAULT || src->faces() != dst->faces() || src->format() != dst->format())
    return done(D3DERR_INVALIDCALL);
  if (src->volume()) return done(UpdateVolumes(AsVolumeTexture(src), AsVolumeTexture(dst)));
  // The destination's top level matches the source level of the same size.
  UINT first = 0;
  while (first < src->levels() &&
         (src->surface(0, first)->desc().Width != dst->surface(0, 0)->desc().Width ||
          src->surface(0, first)->desc().Height != dst->surface(0, 0)->desc().Height))
    ++first;
  const bool autogen = (dst->usage() & D3DUSAGE_AUTOGENMIPMAP) != 0;
  // A destination that generates its own mip levels needs just the matching source level, so the
  // source may have fewer levels than the destination.
  const UINT copyLevels = autogen ? 1 : dst->levels();
  if (first >= src->levels() || src->levels() - first < copyLevels) return done(D3DERR_INVALIDCALL);
  for (UINT face = 0; face < dst->faces(); ++face) {
    for (UINT level = 0; level < copyLevels; ++level) {
      const Surface* s = src->surface(face, first + level);
      if (s->locked() || dst->surface(face, level)->locked()) return done(D3DERR_INVALIDCALL);
      CopyBytes(s, Whole(s), dst->surface(face, level), {0, 0});
    }
  }
  // Must follow the copy loop, because the lower levels are built from the top level of each face.
  if (autogen) dst->FillMipLevels();
  return done(S_OK);
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr) { return Record("GetRenderTargetData", hr, {P(target), P(dest)}); };
  Surface* src = Mine(target);
  Surface* dst = Mine(dest);
  // Format and size must match exactly, since the copy below neither converts nor scales.
  if (!src || !dst || !(src->desc().Usage & D3DUSAGE_RENDERTARGET) || src->desc().Pool != D3DPOOL_DEFAULT ||
      src->desc().MultiSampleType != D3DMULTISAMPLE_NONE || dst->desc().Pool != D3DPOOL_SYSTEMMEM ||
      src->desc().Format != dst->desc().Format || src->desc().Width != dst->desc().Width ||
      src->desc().Height != dst->desc().Height || dst->locked())
    return done(D3DERR_INVALIDCALL);
  CopyBytes(src, Whole(src), dst, {0, 0});
  return done(S_OK);
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* dest) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* dst = Mine(dest);
  // The order of the tests matters: bad arguments are reported even on a lost device, and the swap
  // chain is indexed only after its number is known to be in range.
  HRESULT hr = (!dst || iSwapChain >= m_swapChains.size()) ? D3DERR_INVALIDCALL
               : m_loss != Loss::None                      ? D3DERR_DEVICELOST
                                                           : m_swapChains[iSwapChain]->ReadFront(dst);
  return Record("GetFrontBufferData", hr, {iSwapChain, P(dest)});
}

}  // namespace d3d
}  // namespace layer
