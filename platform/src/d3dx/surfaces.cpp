/*
 * Gives the texture functions access to surface memory as PixelRects. SurfaceReader and
 * SurfaceWriter check the rectangle, lock the surface, and fall back to a system-memory copy where
 * a direct lock fails. A caller checks result() before using pixels(), and a writer also needs
 * Commit, which uploads the copy if there is one. FilterLevels combines the two with CopyPixels to
 * fill each mip level from the one above it.
 */
#include "d3dx/surfaces.h"

#include <d3dx9tex.h>

#include "d3d9/formats.h"

namespace layer {
namespace d3dx {

// A null `rect` means the whole surface. Empty, inverted or outlying rectangles are refused, and
// `out` is written only on success. Negative edges are ruled out first, which makes the casts to
// unsigned harmless.
bool CheckRect(const RECT* rect, UINT width, UINT height, D3DFORMAT format, RECT* out) {
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
      static_cast<UINT>(r.right) > width || static_cast<UINT>(r.bottom) > height)
    return false;
  if (d3d::IsBlockFormat(format)) {
    // A block can be cut short only by the surface's own edge: at a width of 6, a right edge of 4
    // or 6 is accepted and 5 is not.
    auto edge = [](LONG v, UINT size) { return v % 4 == 0 || static_cast<UINT>(v) == size; };
    if (r.left % 4 || r.top % 4 || !edge(r.right, width) || !edge(r.bottom, height)) return false;
  }
  *out = r;
  return true;
}

// For DXT formats `rect` must start on a block boundary, as CheckRect ensures, since the divisions
// by 4 drop any remainder. A left edge of 8 in DXT1 skips two blocks, 16 bytes.
PixelRect SubRect(BYTE* bits, UINT pitch, D3DFORMAT format, const RECT& rect) {
  PixelRect p;
  p.pitch = pitch;
  p.format = format;
  p.width = static_cast<UINT>(rect.right - rect.left);
  p.height = static_cast<UINT>(rect.bottom - rect.top);
  if (d3d::IsBlockFormat(format))
    p.bits = bits + static_cast<size_t>(rect.top / 4) * pitch + (rect.left / 4) * d3d::RowPitch(format, 4);
  else
    p.bits = bits + static_cast<size_t>(rect.top) * pitch +
             (static_cast<size_t>(rect.left) * d3d::BytesPerPixel(format));
  return p;
}

// Each early return skips the last line, the only place where the result becomes D3D_OK.
SurfaceReader::SurfaceReader(IDirect3DSurface9* surface, const RECT* rect) {
  if (!surface || FAILED(surface->GetDesc(&m_desc))) return;
  RECT r;
  if (!CheckRect(rect, m_desc.Width, m_desc.Height, m_desc.Format, &r)) return;
  D3DLOCKED_RECT locked;
  IDirect3DSurface9* source = surface;
  if (FAILED(surface->LockRect(&locked, &r, D3DLOCK_READONLY))) {
    // Only render targets get the second attempt, because GetRenderTargetData reads nothing else.
    // It copies the whole surface into one of equal size and format, so `r` fits the copy
    // unchanged.
    if (!(m_desc.Usage & D3DUSAGE_RENDERTARGET)) return;
    Held<IDirect3DDevice9> device;
    if (FAILED(surface->GetDevice(&device)) ||
        FAILED(device->CreateOffscreenPlainSurface(m_desc.Width, m_desc.Height, m_desc.Format,
                                                   D3DPOOL_SYSTEMMEM, &m_copy, nullptr)) ||
        FAILED(device->GetRenderTargetData(surface, m_copy)) ||
        FAILED(m_copy->LockRect(&locked, &r, D3DLOCK_READONLY)))
      return;
    source = m_copy;
  }
  // Remembers whichever surface was really locked, the original or the copy, for the destructor to
  // unlock.
  m_pLocked = source;
  // The lock points at the rectangle's first pixel already.
  m_pixels = SubRect(static_cast<BYTE*>(locked.pBits), static_cast<UINT>(locked.Pitch), m_desc.Format,
                     RECT{0, 0, r.right - r.left, r.bottom - r.top});
  m_hr = D3D_OK;
}

// This body runs before the members are destroyed, so a copy still exists when it is unlocked.
SurfaceReader::~SurfaceReader() {
  if (m_pLocked) m_pLocked->UnlockRect();
}

SurfaceWriter::SurfaceWriter(IDirect3DSurface9* surface, const RECT* rect) : m_pTarget(surface) {
  D3DSURFACE_DESC desc;
  if (!surface || FAILED(surface->GetDesc(&desc))) return;
  if (!CheckRect(rect, desc.Width, desc.Height, desc.Format, &m_rect)) return;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(surface->LockRect(&locked, &m_rect, 0))) {
    m_pLocked = surface;
  } else {
    // The copy is not filled from the surface, so the caller has to write the entire rectangle;
    // Commit uploads all of it.
    Held<IDirect3DDevice9> device;
    if (FAILED(surface->GetDevice(&device)) ||
        FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                   &m_copy, nullptr)) ||
        FAILED(m_copy->LockRect(&locked, &m_rect, 0)))
      return;
    m_pLocked = m_copy;
  }
  m_pixels = SubRect(static_cast<BYTE*>(locked.pBits), static_cast<UINT>(locked.Pitch), desc.Format,
                     RECT{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top});
  m_hr = D3D_OK;
}

HRESULT SurfaceWriter::Commit() {
  if (FAILED(m_hr)) return m_hr;
  // The copy must be unlocked before UpdateSurface can read it. Clearing the pointer keeps the
  // destructor from unlocking a second time.
  m_pLocked->UnlockRect();
  m_pLocked = nullptr;
  m_hr = D3DERR_INVALIDCALL;  // one commit
  // With a direct lock the pixels are already in the surface, and unlocking was all that remained.
  if (!m_copy) return D3D_OK;
  Held<IDirect3DDevice9> device;
  if (FAILED(m_pTarget->GetDevice(&device))) return D3DERR_INVALIDCALL;
  POINT at = {m_rect.left, m_rect.top};
  // The copy has the target's full size, so the same rectangle serves as source and destination
  // position.
  return device->UpdateSurface(m_copy, &m_rect, m_pTarget, &at);
}

// Without a Commit, pixels written to a copy are lost, while those written through a direct lock
// remain in the surface.
SurfaceWriter::~SurfaceWriter() {
  if (m_pLocked) m_pLocked->UnlockRect();
}

// On success the caller owns a reference to the surface and must release it. Volume textures, and
// faces other than 0 of a plain texture, are refused.
HRESULT GetTextureSurface(IDirect3DBaseTexture9* texture, UINT face, UINT level,
                          IDirect3DSurface9** surface) {
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
    return static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface(
        static_cast<D3DCUBEMAP_FACES>(face), level, surface);
  if (texture->GetType() == D3DRTYPE_TEXTURE)
    return face == 0 ? static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, surface)
                     : D3DERR_INVALIDCALL;
  return D3DERR_INVALIDCALL;
}

// Level `fromLevel` itself is only read. Levels must be built in ascending order, as each one is
// the source of the next. An error stops the work and leaves the levels already written in place.
HRESULT FilterLevels(IDirect3DBaseTexture9* texture, UINT fromLevel, DWORD filter) {
  UINT faces = texture->GetType() == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  UINT levels = texture->GetLevelCount();
  if (fromLevel >= levels) return D3DERR_INVALIDCALL;
  for (UINT face = 0; face < faces; ++face) {
    for (UINT level = fromLevel + 1; level < levels; ++level) {
      Held<IDirect3DSurface9> upper, lower;
      HRESULT hr = GetTextureSurface(texture, face, level - 1, &upper);
      if (SUCCEEDED(hr)) hr = GetTextureSurface(texture, face, level, &lower);
      if (FAILED(hr)) return hr;
      // Reader and writer hold locks on two different levels at once. Both are destroyed at the
      // end of each pass, before the surfaces declared above them.
      SurfaceReader reader(upper, nullptr);
      if (FAILED(reader.result())) return reader.result();
      SurfaceWriter writer(lower, nullptr);
      if (FAILED(writer.result())) return writer.result();
      hr = CopyPixels(writer.pixels(), reader.pixels(), filter, 0);
      if (FAILED(hr)) return hr;
      hr = writer.Commit();
      if (FAILED(hr)) return hr;
    }
  }
  return D3D_OK;
}

}  // namespace d3dx
}  // namespace layer
