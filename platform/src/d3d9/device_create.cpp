// The headless device's resource creation: textures, buffers, surfaces, declarations, shaders,
// queries and state blocks.
#include <algorithm>
#include <string>

#include "base/state.h"
#include "d3d9/device.h"
#include "d3d9/formats.h"
#include "shader/token_glsl.h"

namespace layer {
namespace d3d {
namespace {

// Full mip chain length of a size.
UINT FullChain(UINT w, UINT h) {
  // Counts the top level as 1, then one more for each halving until both sides are 1. 256x64
  // passes through 128x32, 64x16, 32x8, 16x4, 8x2, 4x1 and 2x1 to 1x1, which makes 9 levels.
  UINT levels = 1;
  while (w > 1 || h > 1) {
    // Halving rounds down, and a side that has reached 1 stays there while the longer one goes on:
    // 5x3 becomes 2x1 and then 1x1, so 3 levels.
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++levels;
  }
  return levels;
}

// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 64 & 63 is 0, while
// 96 & 95 leaves 64. Zero would pass that test and is therefore excluded first.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

}  // namespace

// ---- creation ----

Surface* Device::Mine(IDirect3DSurface9* surface) const {
  // A null from AsSurface and a surface made by another device both come back as null, so a caller
  // needs a single test before it uses the result.
  Surface* s = AsSurface(surface);
  return s && s->device() == this ? s : nullptr;
}

// Builds the full method name, such as IDirect3DDevice9::CreateTexture, and asks TakeFault for a
// result planted under it. Callers test the answer with FAILED, so a planted success code lets the
// creation go on as usual.
HRESULT Device::CheckCreate(const char* method) {
  int64_t fault = 0;
  std::string name = std::string("IDirect3DDevice9::") + method;
  if (TakeFault(name.c_str(), &fault)) return static_cast<HRESULT>(fault);
  return S_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Each exit of the method goes through this lambda, so refused calls are passed to Record as
  // well. It captures by reference: `levels` is read at the moment of the return, and a successful
  // request for 0 levels is recorded with the full count.
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateTexture", hr,
                  {w, h, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  // This test comes before the output is cleared, because `pp` may be null. A call refused for its
  // shared handle therefore leaves the caller's pointer as it was; later failures leave it null.
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  // A planted fault is taken before the arguments are examined, so it decides the result even when
  // the size or format would have been refused.
  if (HRESULT fault = CheckCreate("CreateTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || w > m_caps.MaxTextureWidth || h > m_caps.MaxTextureHeight)
    return done(D3DERR_INVALIDCALL, nullptr);
  // Render targets and depth textures can live in the default pool alone.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  // D3DPOOL_SCRATCH is the highest pool value, so this refuses numbers outside the enumeration.
  if (pool > D3DPOOL_SCRATCH) return done(D3DERR_INVALIDCALL, nullptr);
  // The dynamic and mipmap-generation flags are masked out so that the format is judged by its
  // remaining usage. Scratch textures are not bound to the device's formats and skip the question.
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP),
                       D3DRTYPE_TEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  // This also covers scratch textures, which passed by the caps test above: the format must still
  // be one that GetFormatInfo knows.
  if (!GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  const UINT full = FullChain(w, h);
  // With generated mipmaps the caller may ask for 0 or 1 level, and either becomes the full chain:
  // a 256x256 texture gets 9. Asking for 2 or more is an error.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (levels > 1) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  } else if (levels == 0 || levels > full) {
    // More levels than the size can give is an error, not clamped. For 256x64 a request for 10
    // fails, and 0 becomes 9.
    if (levels > full) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  }
  // Runs after `levels` is settled, because the conditional cap allows odd sizes with a single
  // level. On a device with both caps, 100x50 with 1 level passes, but 0 has become 7 by now and
  // is refused. Without the POW2 cap the size is not restricted here.
  if (pool != D3DPOOL_SCRATCH && (!IsPow2(w) || !IsPow2(h))) {
    const bool pow2 = (m_caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    const bool conditional = (m_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    if (pow2 && (!conditional || levels > 1)) return done(D3DERR_INVALIDCALL, nullptr);
  }
  if ((m_caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && w != h && pool != D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  // The factor 4/3 stands for the mip chain, each level being about a quarter of the one above: a
  // top level of 262144 bytes is counted as 349525. It is applied whatever the number of levels.
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) * 4 / 3 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* texture = new Texture(this, w, h, levels, usage, format, pool);
  texture->AddRefChild();
  // Registration comes after the last check, so a refused call leaves nothing behind in the
  // device's set of children.
  Register(texture);
  *pp = texture;
  return done(S_OK, texture);
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVolumeTexture", hr,
                  {w, h, d, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVolumeTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!(m_caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
  // One limit serves all three sides, unlike the separate width and height limits of a 2D texture.
  const UINT extent = m_caps.MaxVolumeExtent;
  if (!w || !h || !d || w > extent || h > extent || d > extent) return done(D3DERR_INVALIDCALL, nullptr);
  // Volumes are never targets and get no generated levels.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool > D3DPOOL_SCRATCH || !GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  // Just the dynamic flag needs masking here, as generated mipmaps were refused above.
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~D3DUSAGE_DYNAMIC, D3DRTYPE_VOLUMETEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  // The chain length depends on the longest side alone, so the two-sided helper is enough for
  // three: 16x4x32 is asked as 16 and 32 and gives 6 levels.
  const UINT full = FullChain(std::max(w, h), d);
  if (levels > full) return done(D3DERR_INVALIDCALL, nullptr);
  if (levels == 0) levels = full;
  // Needs the settled level count: on a device without mipmapped volumes a request for 0 levels
  // has become the full chain and fails, unless the volume is 1x1x1. Scratch volumes are free of
  // both limits.
  if (pool != D3DPOOL_SCRATCH) {
    if (levels > 1 && !(m_caps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
    if ((m_caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) && (!IsPow2(w) || !IsPow2(h) || !IsPow2(d)))
      return done(D3DERR_INVALIDCALL, nullptr);
  }
  // Each volume level is about an eighth of the one above, hence 8/7: slices that add up to 32768
  // bytes are counted as 37449.
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) * d * 8 / 7 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* texture = new VolumeTexture(this, w, h, d, levels, usage, format, pool);
  texture->AddRefChild();
  Register(texture);
  *pp = texture;
  return done(S_OK, texture);
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateCubeTexture", hr,
                  {edge, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateCubeTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!(m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
  // A cube face is square, so the width limit bounds both sides.
  if (!edge || edge > m_caps.MaxTextureWidth) return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool > D3DPOOL_SCRATCH || !GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP),
                       D3DRTYPE_CUBETEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  // Cube maps have no conditional exemption as 2D textures do: with this cap set, an edge of 100
  // is refused even with a single level.
  if (!IsPow2(edge) && (m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && pool != D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  const UINT full = FullChain(edge, edge);
  // Level rules are those of CreateTexture: generated mipmaps take 0 or 1, otherwise 0 means the
  // full chain and too many is an error.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (levels > 1) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  } else if (levels > full) {
    return done(D3DERR_INVALIDCALL, nullptr);
  } else if (levels == 0) {
    levels = full;
  }
  // Six faces times 4/3 for their mip chains make 8: a top face of 65536 bytes is counted as
  // 524288.
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, edge, edge) * 8 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* cube = new CubeTexture(this, edge, levels, usage, format, pool);
  cube->AddRefChild();
  Register(cube);
  *pp = cube;
  return done(S_OK, cube);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVertexBuffer", hr, {length, usage, fvf, static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexBuffer"); FAILED(fault)) return done(fault, nullptr);
  // The platform refuses a buffer too small for one vertex of its format.
  if (!length || (fvf && length < FvfSize(fvf)) || pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  // Buffers in the other pools do not count against video memory. The limit is inclusive, so a
  // buffer that exactly fills what is left is accepted.
  if (pool == D3DPOOL_DEFAULT && DefaultPoolBytes() + length > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* vb = new VertexBuffer(this, length, usage, fvf, pool);
  vb->AddRefChild();
  Register(vb);
  *pp = vb;
  return done(S_OK, vb);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateIndexBuffer", hr,
                  {length, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateIndexBuffer"); FAILED(fault)) return done(fault, nullptr);
  // Comparing with >= refuses the scratch pool together with values outside the enumeration;
  // buffers cannot be scratch resources.
  if (!length || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || pool >= D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT && DefaultPoolBytes() + length > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* ib = new IndexBuffer(this, length, usage, format, pool);
  ib->AddRefChild();
  Register(ib);
  *pp = ib;
  return done(S_OK, ib);
}

namespace {

// Describes a surface for the three creation methods below. None of them takes a usage from its
// caller, so each passes the usage that belongs to its kind.
D3DSURFACE_DESC SurfaceDesc(D3DFORMAT format, DWORD usage, D3DPOOL pool, UINT w, UINT h,
                            D3DMULTISAMPLE_TYPE ms, DWORD quality) {
  D3DSURFACE_DESC desc{};
  desc.Format = format;
  desc.Type = D3DRTYPE_SURFACE;
  desc.Usage = usage;
  desc.Pool = pool;
  desc.MultiSampleType = ms;
  desc.MultiSampleQuality = quality;
  desc.Width = w;
  desc.Height = h;
  return desc;
}

}  // namespace

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateRenderTarget", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(ms), quality,
                   static_cast<uint64_t>(lockable), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateRenderTarget"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || !FormatSupported(m_caps, format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE))
    return done(D3DERR_INVALIDCALL, nullptr);
  // A multisampled target cannot be locked, so asking for both is an error.
  if (ms != D3DMULTISAMPLE_NONE && lockable) return done(D3DERR_INVALIDCALL, nullptr);
  // The call has no pool argument: the surface goes to the default pool, and the memory check
  // applies without a condition.
  if (DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* s = new Surface(this, SurfaceDesc(format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, w, h, ms, quality),
                        lockable != FALSE, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** pp,
                                          HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateDepthStencilSurface", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(ms), quality,
                   static_cast<uint64_t>(discard), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateDepthStencilSurface"); FAILED(fault)) return done(fault, nullptr);
  // IsDepthFormat is asked first, so a colour format is refused here whatever the caps answer.
  if (!w || !h || !IsDepthFormat(format) ||
      !FormatSupported(m_caps, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  // The caller cannot ask for a lockable depth surface; the format decides. D3DFMT_D16_LOCKABLE
  // gives one that can be locked, D3DFMT_D24S8 one that cannot.
  const bool lockable =
      format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE || format == D3DFMT_D32_LOCKABLE;
  auto* s = new Surface(this, SurfaceDesc(format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, w, h, ms, quality),
                        lockable, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateOffscreenPlainSurface", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateOffscreenPlainSurface"); FAILED(fault)) return done(fault, nullptr);
  // Any colour format that GetFormatInfo knows will do, since the caps are not consulted. The
  // managed pool is not allowed for these surfaces.
  if (!w || !h || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH || !GetFormatInfo(format) ||
      IsDepthFormat(format))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  // Offscreen plain surfaces are lockable in every pool.
  auto* s = new Surface(this, SurfaceDesc(format, 0, pool, w, h, D3DMULTISAMPLE_NONE, 0), true, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVertexDeclaration", hr, {P(elements), P(obj)});
  };
  if (!elements || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexDeclaration"); FAILED(fault)) return done(fault, nullptr);
  std::vector<D3DVERTEXELEMENT9> list;
  // The array carries no length; an element with stream 0xFF, as D3DDECL_END writes it, closes it.
  for (UINT i = 0; elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // The test on `i` also bounds the reading of an array without an end marker: the loop gives up
    // at the first element past MAXD3DDECLLENGTH. Offsets must be multiples of 4, so 12 passes and
    // 6 does not.
    if (i >= MAXD3DDECLLENGTH || e.Stream >= kStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Offset % 4 ||
        e.UsageIndex > MAXD3DDECLUSAGEINDEX)
      return done(D3DERR_INVALIDCALL, nullptr);
    // A usage and index pair may occur once in the whole declaration, across streams too: texture
    // coordinate 0 in streams 0 and 1 is refused, coordinates 0 and 1 are fine.
    for (const D3DVERTEXELEMENT9& other : list)
      if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex)
        return done(D3DERR_INVALIDCALL, nullptr);
    list.push_back(e);
  }
  // The end marker was not copied, so `list` holds real elements alone. It is moved and must not
  // be read after this.
  auto* decl = new VertexDeclaration(this, std::move(list));
  decl->AddRefChild();
  Register(decl);
  *pp = decl;
  return done(S_OK, decl);
}

namespace {

// Copies a shader token stream up to and including its end token; empty when it is malformed or
// longer than any shader can be.
std::vector<DWORD> ShaderTokens(const DWORD* function, DWORD versionPrefix) {
  std::vector<DWORD> tokens;
  // The upper half of the first token tells the kind of shader, 0xFFFE for vertex and 0xFFFF for
  // pixel, so a stream handed to the wrong creation method comes back empty.
  if (!function || (function[0] & 0xFFFF0000u) != versionPrefix) return tokens;
  // The stream has no stated length either; this bound ends the search when no end token turns up.
  constexpr size_t kMaxTokens = 1 << 20;
  size_t i = 1;
  while (i < kMaxTokens) {
    const DWORD t = function[i];
    if (t == D3DSIO_END) {
      tokens.assign(function, function + i + 1);
      return tokens;
    }
    // Steps over a comment's payload, whose words could look like an end token. For 0x0003FFFE the
    // size field is 3, and with the increment below `i` lands on the token after the payload.
    if ((t & 0xFFFF) == D3DSIO_COMMENT) i += (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
    ++i;
  }
  return tokens;
}

// The stream as GLSL, once per shader; null when the device cannot run it (logged, as a driver
// refuses a shader).
std::shared_ptr<const ::shader::ShaderCode> Translate(const std::vector<DWORD>& tokens, float ps1xMax) {
  // One counter serves vertex and pixel shaders of all devices. It is atomic because callers hold
  // just their own device's mutex, and two devices may translate at once.
  static std::atomic<uint64_t> serial{0};
  auto code = std::make_shared<::shader::ShaderCode>();
  std::string error;
  if (!::shader::TranslateShader(tokens.data(), tokens.size(), ps1xMax, code.get(), &error)) {
    const std::string line = "Direct3D device: shader refused: " + error + "\n";
    std::fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
    return nullptr;
  }
  // Numbered after success, so a refused shader uses up no serial; the first one gets 1.
  code->serial = ++serial;
  return code;
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) { return Record("CreateVertexShader", hr, {P(function), P(obj)}); };
  if (!function || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexShader"); FAILED(fault)) return done(fault, nullptr);
  // Works on a copy, so the caller may free its array once the call returns.
  std::vector<DWORD> tokens = ShaderTokens(function, 0xFFFE0000u);
  // Software vertex processing runs every vertex shader model; hardware only what the caps say.
  const bool software =
      (m_behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) || m_state.softwareVertexProcessing;
  // The device's software setting is read at this moment; switching it later does not undo a
  // creation that has already succeeded.
  const DWORD supported = software ? D3DVS_VERSION(3, 0) : m_caps.VertexShaderVersion;
  // The emptiness test must come first, as tokens[0] does not exist otherwise. The low half holds
  // the major version above the minor, so a plain comparison works: 0x0300 exceeds a supported
  // 0x0200 and is refused.
  if (tokens.empty() || (tokens[0] & 0xFFFF) > (supported & 0xFFFF)) return done(D3DERR_INVALIDCALL, nullptr);
  // Translating here makes a shader that cannot run fail at creation, not at a later draw. It must
  // precede the construction below, which moves the tokens away.
  auto code = Translate(tokens, m_caps.PixelShader1xMaxValue);
  if (!code) return done(D3DERR_INVALIDCALL, nullptr);
  auto* shader = new VertexShader(this, "VertexShader", IID_IDirect3DVertexShader9, std::move(tokens));
  shader->SetCode(std::move(code));
  shader->AddRefChild();
  Register(shader);
  *pp = shader;
  return done(S_OK, shader);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) { return Record("CreatePixelShader", hr, {P(function), P(obj)}); };
  if (!function || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreatePixelShader"); FAILED(fault)) return done(fault, nullptr);
  std::vector<DWORD> tokens = ShaderTokens(function, 0xFFFF0000u);
  // The same comparison as for vertex shaders, but the caps apply in every case: software vertex
  // processing does not widen the pixel models.
  if (tokens.empty() || (tokens[0] & 0xFFFF) > (m_caps.PixelShaderVersion & 0xFFFF))
    return done(D3DERR_INVALIDCALL, nullptr);
  auto code = Translate(tokens, m_caps.PixelShader1xMaxValue);
  if (!code) return done(D3DERR_INVALIDCALL, nullptr);
  auto* shader = new PixelShader(this, "PixelShader", IID_IDirect3DPixelShader9, std::move(tokens));
  shader->SetCode(std::move(code));
  shader->AddRefChild();
  Register(shader);
  *pp = shader;
  return done(S_OK, shader);
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A null pointer asks whether the type is supported.
  if (type != D3DQUERYTYPE_EVENT) {
    // Event queries are the one type offered. For the others the output is cleared if there is
    // one, and the answer is the same with or without it.
    if (pp) *pp = nullptr;
    return Record("CreateQuery", D3DERR_NOTAVAILABLE, {static_cast<uint64_t>(type)});
  }
  if (!pp) return Record("CreateQuery", S_OK, {static_cast<uint64_t>(type)});
  auto* query = new Query(this, type);
  query->AddRefChild();
  Register(query);
  *pp = query;
  return Record("CreateQuery", S_OK, {static_cast<uint64_t>(type), P(query)});
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("CreateStateBlock", D3DERR_INVALIDCALL, {static_cast<uint64_t>(type)});
  *pp = nullptr;
  // Only whole-device blocks are offered; pixel and vertex subsets are not.
  if (type != D3DSBT_ALL) return Record("CreateStateBlock", E_NOTIMPL, {static_cast<uint64_t>(type)});
  // Asked after the type check, so an unsupported type answers E_NOTIMPL even when a fault is
  // planted, and that fault is not taken.
  if (HRESULT fault = CheckCreate("CreateStateBlock"); FAILED(fault))
    return Record("CreateStateBlock", fault, {static_cast<uint64_t>(type)});
  auto* block = new StateBlock(this);
  block->AddRefChild();
  Register(block);
  // Fills the new block with the current states. Capture locks the device's mutex again, which
  // works because it is recursive, and makes its own Record call, ahead of the one for
  // CreateStateBlock.
  block->Capture();
  *pp = block;
  return Record("CreateStateBlock", S_OK, {static_cast<uint64_t>(type), P(block)});
}

// Blocks recorded from a series of calls are not offered; this and EndStateBlock answer E_NOTIMPL
// and leave the device's states alone.
HRESULT Device::BeginStateBlock() { return Record("BeginStateBlock", E_NOTIMPL, {}); }

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** pp) {
  if (pp) *pp = nullptr;
  return Record("EndStateBlock", E_NOTIMPL, {});
}

void CopyStates(DeviceState& to, const DeviceState& from) {
  // Binds the new object before it unbinds the old one, and updates the slot in between, so the
  // slot does not point at an object whose binding is already gone. An unchanged object returns
  // early and keeps its count.
  auto rebind = [](auto*& slot, auto* object) {
    if (slot == object) return;
    if (object) object->Bind();
    auto* old = slot;
    slot = object;
    if (old) old->Unbind();
  };
  // Bound objects go through `rebind` one by one; assigning the arrays whole would copy the
  // pointers without moving the binding counts.
  for (UINT i = 0; i < kSamplerSlots; ++i) rebind(to.textures[i], from.textures[i]);
  for (UINT i = 0; i < kStreams; ++i) {
    rebind(to.streams[i].buffer, from.streams[i].buffer);
    to.streams[i].offset = from.streams[i].offset;
    to.streams[i].stride = from.streams[i].stride;
    to.streams[i].frequency = from.streams[i].frequency;
  }
  rebind(to.indices, from.indices);
  rebind(to.declaration, from.declaration);
  rebind(to.vertexShader, from.vertexShader);
  rebind(to.pixelShader, from.pixelShader);
  // From here on plain values are copied, which hold no bindings.
  to.renderStates = from.renderStates;
  to.stageStates = from.stageStates;
  to.samplerStates = from.samplerStates;
  // The map is replaced, not merged: a transform set in `to` but absent from `from` disappears and
  // so reads as identity again. Lights behave alike and vanish when `from` lacks them.
  to.transforms = from.transforms;
  to.viewport = from.viewport;
  to.scissor = from.scissor;
  to.material = from.material;
  to.lights = from.lights;
  to.clipPlanes = from.clipPlanes;
  to.clipStatus = from.clipStatus;
  to.fvf = from.fvf;
  to.vsF = from.vsF;
  to.psF = from.psF;
  to.vsI = from.vsI;
  to.psI = from.psI;
  to.vsB = from.vsB;
  to.psB = from.psB;
  to.nPatchSegments = from.nPatchSegments;
}

void ReleaseStates(DeviceState& state) {
  // Copying from a fresh state puts null in each slot that CopyStates handles, which unbinds what
  // was there, and sets the copied values back to their defaults.
  DeviceState empty;
  CopyStates(state, empty);
}

StateBlock::StateBlock(Device* device) : Child(device, "StateBlock", false) {}

// DeviceState holds raw pointers and does not unbind them itself, so without this the captured
// objects would stay bound after the block is gone.
StateBlock::~StateBlock() { ReleaseStates(m_state); }

HRESULT StateBlock::Capture() {
  std::lock_guard<std::recursive_mutex> lock(m_device->mutex());
  // Replaces what the block held before, so one block can be captured repeatedly; the previous
  // bindings are dropped as the new ones are taken.
  CopyStates(m_state, m_device->state());
  return m_device->Record("IDirect3DStateBlock9::Capture", S_OK, {P(this)});
}

HRESULT StateBlock::Apply() {
  std::lock_guard<std::recursive_mutex> lock(m_device->mutex());
  // The block keeps its own states and bindings and can be applied again. The render targets and
  // depth surface in force stay as they are.
  CopyStates(m_device->state(), m_state);
  return m_device->Record("IDirect3DStateBlock9::Apply", S_OK, {P(this)});
}

}  // namespace d3d
}  // namespace layer
