// Reaching the pixels of device surfaces for the D3DX functions, whatever their pool.
#pragma once

#include <d3d9.h>

#include "d3dx/pixels.h"

namespace layer {
namespace d3dx {

// Holds one reference and releases it.
template <typename T>
struct Held {
  T* p = nullptr;
  Held() = default;
  explicit Held(T* object) : p(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// A rectangle inside a surface of `format`; null for the whole surface. False when it lies
// outside width x height, is empty, or (DXT) does not fall on block edges.
bool CheckRect(const RECT* rect, UINT width, UINT height, D3DFORMAT format, RECT* out);
// The PixelRect of `rect` within pixels starting at `bits`.
PixelRect SubRect(BYTE* bits, UINT pitch, D3DFORMAT format, const RECT& rect);

// Reads a surface: locked read-only, or, for a render target the CPU cannot lock, copied to
// system memory with GetRenderTargetData first.
class SurfaceReader {
 public:
  SurfaceReader(IDirect3DSurface9* surface, const RECT* rect);
  ~SurfaceReader();
  HRESULT result() const { return m_hr; }
  const PixelRect& pixels() const { return m_pixels; }
  const D3DSURFACE_DESC& desc() const { return m_desc; }

 private:
  IDirect3DSurface9* m_pLocked = nullptr;
  Held<IDirect3DSurface9> m_copy;
  PixelRect m_pixels;
  D3DSURFACE_DESC m_desc{};
  HRESULT m_hr = D3DERR_INVALIDCALL;
};

// Writes a rectangle of a surface: locked, or, for one the CPU cannot lock, filled in a
// system-memory copy that Commit sends with UpdateSurface.
class SurfaceWriter {
 public:
  SurfaceWriter(IDirect3DSurface9* surface, const RECT* rect);
  ~SurfaceWriter();
  HRESULT result() const { return m_hr; }
  const PixelRect& pixels() const { return m_pixels; }
  HRESULT Commit();

 private:
  IDirect3DSurface9* m_pTarget;
  IDirect3DSurface9* m_pLocked = nullptr;
  Held<IDirect3DSurface9> m_copy;
  RECT m_rect{};
  PixelRect m_pixels;
  HRESULT m_hr = D3DERR_INVALIDCALL;
};

// The surface of one face (0 for 2D textures) and level of a 2D or cube texture.
HRESULT GetTextureSurface(IDirect3DBaseTexture9* texture, UINT face, UINT level, IDirect3DSurface9** surface);

// Rebuilds levels fromLevel + 1 .. end of every face, each from the one above with `filter`.
HRESULT FilterLevels(IDirect3DBaseTexture9* texture, UINT fromLevel, DWORD filter);

}  // namespace d3dx
}  // namespace layer
