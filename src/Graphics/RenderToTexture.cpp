/*
 * Creates an off-screen texture and optional depth surface, binds them for drawing and puts the
 * device's earlier bindings back. Create settles size, format and depth; after that BeginRender
 * and EndRender must come in pairs, with the saved bindings held between them. Release drops the
 * surfaces but keeps the settings, so GetTexture, GetDepthSurface and BeginRender can make them
 * again on demand. Depth surfaces are counted in one process-wide list without a lock, so targets
 * belong on one thread. Texture memory is reported to the device state manager on creation and
 * taken off again on release.
 */
#include "RenderToTexture.h"

#include <d3dx9tex.h>
#include <dxerr.h>

#include <cmath>
#include <vector>

#include "DeviceStateManager.h"
#include "Log.h"
#include "PixelFormats.h"
#include "ResourceManager.h"

// Has to be a macro: in a function, __LINE__ would give the function's own line instead of the
// caller's.
#define LOG_ERROR_HERE() \
  LogPrintf(GetMainLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__))

namespace {

// The shared depth surfaces. The cache holds no reference of its own: every target using a surface
// holds one, and the surface leaves the cache when the last of them lets it go.
struct TDepthCacheEntry {
  IDirect3DSurface9* m_pSurface;
  int m_nUsers;
  // Kept from creation so that the figure taken off the manager's total equals the one added.
  UINT m_nBytes;
};

std::vector<TDepthCacheEntry>& DepthCache() {
  static std::vector<TDepthCacheEntry> s_Cache;
  return s_Cache;
}

// The pointer leads into the vector, so it holds only until the next entry is added or erased.
TDepthCacheEntry* FindInDepthCache(IDirect3DSurface9* pSurface) {
  for (TDepthCacheEntry& entry : DepthCache())
    if (entry.m_pSurface == pSurface) return &entry;
  return nullptr;
}

// Releases one target's reference to a depth surface.
void DropDepthSurface(IDirect3DSurface9* pSurface) {
  if (!pSurface) return;
  std::vector<TDepthCacheEntry>& cache = DepthCache();
  for (size_t i = 0; i < cache.size(); ++i) {
    if (cache[i].m_pSurface != pSurface) continue;
    // Three targets sharing a surface count 3, 2, 1; only the step to 0 takes its bytes off the
    // total and removes the entry.
    if (--cache[i].m_nUsers <= 0) {
      if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
        pManager->ReleaseCreatedTextureMemory(static_cast<int>(cache[i].m_nBytes));
      cache.erase(cache.begin() + i);
    }
    break;
  }
  // Outside the loop on purpose: an external or shared device surface may have no cache entry, yet
  // this target still holds a reference to it.
  pSurface->Release();
}

bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

D3DFORMAT SurfaceFormat(IDirect3DSurface9* pSurface) {
  D3DSURFACE_DESC desc;
  return pSurface && SUCCEEDED(pSurface->GetDesc(&desc)) ? desc.Format : D3DFMT_UNKNOWN;
}

// Clamps first, so the cast stays within 0 to 255, then rounds to nearest: 0.5 gives 127.5 + 0.5 =
// 128.
BYTE PackChannel(float c) {
  if (c >= 1.f) return 255;
  if (c <= 0.f) return 0;
  return static_cast<BYTE>(c * 255.f + 0.5f);
}

}  // namespace

// Rounds the logarithm, not the size, so the switch lies at 1024 times the square root of 2, about
// 1448, and not at the midpoint 1536: 1448 gives 1024, 1449 gives 2048. Zero gives 1.
UINT RoundToPowerOfTwo(UINT x) {
  if (!x) return 1;
  const float l = std::log2(static_cast<float>(x));
  const float f = std::floor(l);
  return 1u << static_cast<UINT>(l - f >= 0.5f ? f + 1.f : f);
}

// Drops the fraction of the logarithm: 1500 has log2 of about 10.55 and gives 1024. Zero gives 1,
// the smallest power.
UINT FloorPowerOfTwo(UINT x) {
  if (!x) return 1;
  return 1u << static_cast<UINT>(std::floor(std::log2(static_cast<float>(x))));
}

// A power of two has a whole logarithm: 1024 gives 10, while 1025 gives about 10.0014 and fails.
// Zero counts as no power.
bool IsPowerOfTwo(UINT x) {
  if (!x) return false;
  const float l = std::log2(static_cast<float>(x));
  return l - std::floor(l) < 1e-6f;
}

const char* DescribeD3DFormat(D3DFORMAT format) {
  const TPixelFormat* pRow = FindPixelFormat(format);
  return pRow && pRow->m_szName ? pRow->m_szName : "UNKNOWN FORMAT";
}

CRenderToTexture::CRenderToTexture() = default;

// Whatever the target holds goes, valid or not.
CRenderToTexture::~CRenderToTexture() {
  ReleaseTexture();
  ReleaseDepthSurface();
}

// The early return keeps the bytes from being taken off twice when Release is followed by the
// destructor or by another Create.
void CRenderToTexture::ReleaseTexture() {
  if (!m_pTexture) return;
  m_pTexture.Reset();
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
    pManager->ReleaseCreatedTextureMemory(static_cast<int>(m_nTextureBytes));
  m_nTextureBytes = 0;
}

void CRenderToTexture::ReleaseDepthSurface() {
  DropDepthSurface(m_pDepthSurface);
  m_pDepthSurface = nullptr;
}

size_t CRenderToTexture::GetDepthCacheSize() { return DepthCache().size(); }

// Clears m_bValid first and sets it only at the very end, so every early return leaves a target
// that BeginRender refuses. The device pointer is stored without a reference, so the device must
// outlive the target's use of it.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* pDevice, bool bWantsDepth, UINT width, UINT height,
                                 D3DFORMAT format, IDirect3DSurface9* pExternalDepth) {
  m_bValid = false;
  m_bPow2Required = m_bSquareRequired = m_bNonPow2Conditional = m_bMadeNonPow2 = false;
  m_bTryNonPow2 = false;
  m_bExternalDepth = false;
  m_bDepthRequested = false;
  if (!pDevice) {
    LOG_ERROR_HERE();
    return E_FAIL;
  }
  D3DCAPS9 caps;
  if (SUCCEEDED(pDevice->GetDeviceCaps(&caps))) {
    m_bCapsRead = true;
    m_bPow2Required = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    m_bSquareRequired = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    m_bNonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  }

  m_bWantsDepth = bWantsDepth;
  ReleaseTexture();
  ReleaseDepthSurface();
  m_pd3dDevice = pDevice;

  D3DVIEWPORT9 viewport;
  HRESULT hr = pDevice->GetViewport(&viewport);
  if (FAILED(hr)) return hr;
  ComRef<IDirect3DSurface9> pBackBuffer;
  hr = pDevice->GetRenderTarget(0, pBackBuffer.Out());
  if (FAILED(hr)) return hr;
  hr = pBackBuffer->GetDesc(&m_BackBufferDesc);
  if (FAILED(hr)) return hr;
  if (format == D3DFMT_UNKNOWN) format = m_BackBufferDesc.Format;
  ComRef<IDirect3DSurface9> pDeviceDepth;
  hr = pDevice->GetDepthStencilSurface(pDeviceDepth.Out());
  if (FAILED(hr)) return hr;
  const D3DFORMAT deviceDepthFormat = SurfaceFormat(pDeviceDepth.Get());
  pDeviceDepth.Reset();

  m_nWidth = width ? width : m_BackBufferDesc.Width;
  m_nHeight = height ? height : m_BackBufferDesc.Height;
  m_Format = format;

  hr = CreateRenderTarget();
  if (FAILED(hr)) return hr;

  // Comes after CreateRenderTarget because that may change the size, and Direct3D needs a depth
  // surface at least as large as the target. With a power-of-two limit, 1400 x 900 becomes 1024 x
  // 1024, and an external surface is compared with that size.
  if (m_bWantsDepth) {
    D3DSURFACE_DESC external{};
    if (pExternalDepth && SUCCEEDED(pExternalDepth->GetDesc(&external)) && external.Width == m_nWidth &&
        external.Height == m_nHeight) {
      pExternalDepth->AddRef();
      m_pDepthSurface = pExternalDepth;
      // A surface borrowed from another target may be in the cache; it needs this extra user
      // because ReleaseDepthSurface will count one down.
      if (TDepthCacheEntry* entry = FindInDepthCache(pExternalDepth)) ++entry->m_nUsers;
      m_bExternalDepth = true;
      // Remembered so that a lost device leaves the target a depth surface of its own kind.
      m_bDepthRequested = true;
      m_nDepthWidth = external.Width;
      m_nDepthHeight = external.Height;
      m_DepthFormat = external.Format;
      LogPrintf(GetMainLog(), " RenderToTexture: using external depth buffer  %u x %u x %s\n", m_nWidth,
                m_nHeight, DescribeD3DFormat(deviceDepthFormat));
    } else {
      hr = GetDepthBuffer(m_nWidth, m_nHeight, deviceDepthFormat, &m_pDepthSurface);
      // The second call also overwrites the remembered format, so later re-creation asks for
      // D3DFMT_D16 directly.
      if (FAILED(hr)) hr = GetDepthBuffer(m_nWidth, m_nHeight, D3DFMT_D16, &m_pDepthSurface);
      if (FAILED(hr)) {
        LOG_ERROR_HERE();
        ReleaseTexture();
        return hr;
      }
    }
    // Kept for BeginRender, since Direct3D's Clear fails when asked for a stencil the surface
    // lacks.
    m_bDepthHasStencil = HasStencil(SurfaceFormat(m_pDepthSurface));
  }

  // Replaces whatever SetViewport stored, so a custom viewport must be set after Create.
  m_Viewport = {0, 0, m_nWidth, m_nHeight, 0.f, 1.f};
  m_bValid = true;
  return S_OK;
}

HRESULT CRenderToTexture::CreateRenderTarget() {
  if (!m_pd3dDevice) return E_FAIL;
  ReleaseTexture();
  const UINT roundedWidth = RoundToPowerOfTwo(m_nWidth);
  const UINT roundedHeight = RoundToPowerOfTwo(m_nHeight);
  const bool bNonPow2Size = !IsPowerOfTwo(m_nWidth) || !IsPowerOfTwo(m_nHeight);
  bool bCreated = false;

  if (m_bTryNonPow2 && m_bCapsRead && !m_bPow2Required && bNonPow2Size) {
    if (SUCCEEDED(m_pd3dDevice->CreateTexture(m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                              D3DPOOL_DEFAULT, m_pTexture.Out(), nullptr))) {
      m_nTextureBytes = GetTextureMemorySize(m_pTexture.Get());
      CDeviceStateManager::Instance()->AddCreatedTextureMemory(static_cast<int>(m_nTextureBytes));
      m_bMadeNonPow2 = true;
      LogPrintf(GetMainLog(),
                " RenderToTexture: Creating render target (NONPOW2CONDITIONAL) %u x %u x %s... ", m_nWidth,
                m_nHeight, DescribeD3DFormat(m_Format));
      bCreated = true;
    }
  }

  if (!bCreated) {
    if (m_bCapsRead && m_bPow2Required && bNonPow2Size) {
      m_nWidth = roundedWidth;
      m_nHeight = roundedHeight;
    }
    LogPrintf(GetMainLog(), " RenderToTexture: Creating render target %u x %u x %s... ", m_nWidth, m_nHeight,
              DescribeD3DFormat(m_Format));
    const HRESULT hr = CreateTargetTexture(true);
    if (FAILED(hr)) return hr;
  }

  D3DSURFACE_DESC desc;
  m_pTexture->GetLevelDesc(0, &desc);
  LogPrintf(GetMainLog(), "real params %u x %u\n", desc.Width, desc.Height);

  // The real size may differ from the one asked for, but only the exact or the rounded value is
  // accepted. For a width of 1400 that means 1400 or 1024; with 2048 the texture is dropped and
  // both sides are asked for again, rounded.
  const bool bWidthOff = desc.Width != m_nWidth && desc.Width != RoundToPowerOfTwo(m_nWidth);
  const bool bHeightOff = desc.Height != m_nHeight && desc.Height != RoundToPowerOfTwo(m_nHeight);
  if (bWidthOff || bHeightOff) {
    const UINT requestedWidth = m_nWidth, requestedHeight = m_nHeight;
    m_nWidth = RoundToPowerOfTwo(m_nWidth);
    m_nHeight = RoundToPowerOfTwo(m_nHeight);
    ReleaseTexture();
    LogPrintf(GetMainLog(), " RenderToTexture:  adjusting params to %u x %u x %s... ", m_nWidth, m_nHeight,
              DescribeD3DFormat(m_Format));
    const HRESULT hr = CreateTargetTexture(false);
    if (FAILED(hr)) return hr;
    m_pTexture->GetLevelDesc(0, &desc);
    LogPrintf(GetMainLog(), "real params %u x %u\n", requestedWidth, requestedHeight);
  }

  // From here on the members hold the texture's real size, which the depth surface, the viewport
  // and any re-creation use.
  m_nWidth = desc.Width;
  m_nHeight = desc.Height;
  CResourceManager::Instance()->AddTexture("RenderToTexture", m_pTexture.Get());
  return S_OK;
}

// The target texture at the current size through D3DX; a failure is logged (with the error's name
// when asked) and leaves the target not valid.
HRESULT CRenderToTexture::CreateTargetTexture(bool bNameError) {
  // D3DX may adjust the size to what the device supports, so callers read the level description
  // afterwards.
  const HRESULT hr = D3DXCreateTexture(m_pd3dDevice, m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                       D3DPOOL_DEFAULT, m_pTexture.Out());
  if (FAILED(hr)) {
    m_pTexture.Reset();
    m_bValid = false;
    if (bNameError)
      LogPrintf(GetMainLog(), "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
    else
      LogPrintf(GetMainLog(), "error %x\n", static_cast<unsigned>(hr));
    LOG_ERROR_HERE();
    return hr;
  }
  m_nTextureBytes = GetTextureMemorySize(m_pTexture.Get());
  CDeviceStateManager::Instance()->AddCreatedTextureMemory(static_cast<int>(m_nTextureBytes));
  return S_OK;
}

// Returns null when the target was never created or making it again fails, so callers must test
// the result.
IDirect3DTexture9* CRenderToTexture::GetTexture() {
  if (!m_pTexture && m_pd3dDevice) CreateRenderTarget();
  return m_pTexture.Get();
}

HRESULT CRenderToTexture::GetDepthBuffer(UINT width, UINT height, D3DFORMAT format,
                                         IDirect3DSurface9** ppSurface) {
  if (!ppSurface || !m_pd3dDevice) return E_FAIL;
  LogPrintf(GetMainLog(), " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
            DescribeD3DFormat(format));
  // Noted before anything can fail, so GetDepthSurface can repeat the request after a failure or a
  // Release.
  m_bDepthRequested = true;
  m_nDepthWidth = width;
  m_nDepthHeight = height;
  m_DepthFormat = format;

  for (TDepthCacheEntry& entry : DepthCache()) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(entry.m_pSurface->GetDesc(&desc)) && desc.Width == width && desc.Height == height &&
        desc.Format == format) {
      LogPrintf(GetMainLog(), "found in cache\n");
      entry.m_pSurface->AddRef();
      ++entry.m_nUsers;
      *ppSurface = entry.m_pSurface;
      return S_OK;
    }
  }

  IDirect3DSurface9* pSurface = nullptr;
  // TRUE lets the driver discard the contents once another depth surface is bound, so depth does
  // not carry over from one use to the next.
  const HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0,
                                                             TRUE, &pSurface, nullptr);
  if (FAILED(hr) || !pSurface) {
    LogPrintf(GetMainLog(), "error %x\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  const UINT bytes = GetSurfaceMemorySize(pSurface);
  CDeviceStateManager::Instance()->AddCreatedTextureMemory(static_cast<int>(bytes));
  D3DSURFACE_DESC desc;
  pSurface->GetDesc(&desc);
  LogPrintf(GetMainLog(), "real params %u x %u\n", desc.Width, desc.Height);
  // The reference from creation belongs to this target, its first user; the cache stores the bare
  // pointer.
  DepthCache().push_back({pSurface, 1, bytes});
  *ppSurface = pSurface;
  return S_OK;
}

IDirect3DSurface9* CRenderToTexture::GetDepthSurface() {
  if (!m_pDepthSurface && m_bDepthRequested)
    GetDepthBuffer(m_nDepthWidth, m_nDepthHeight, m_DepthFormat, &m_pDepthSurface);
  return m_pDepthSurface;
}

HRESULT CRenderToTexture::RestoreSaved() {
  HRESULT hr = m_pd3dDevice->SetRenderTarget(0, m_pSavedTarget.Get());
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth.Get());
  // Dropped before the result is tested, so a failure does not keep the device's surfaces
  // referenced.
  m_pSavedTarget.Reset();
  m_pSavedDepth.Reset();
  if (FAILED(hr)) return hr;
  // Must come last, because SetRenderTarget resets the viewport to the whole target.
  return m_pd3dDevice->SetViewport(&m_SavedViewport);
}

DWORD CRenderToTexture::PackClearColor() const {
  return D3DCOLOR_ARGB(PackChannel(m_ClearColor.a), PackChannel(m_ClearColor.r), PackChannel(m_ClearColor.g),
                       PackChannel(m_ClearColor.b));
}

HRESULT CRenderToTexture::BeginRender(bool bClear) {
  if (!m_bValid) {
    LOG_ERROR_HERE();
    return E_FAIL;
  }
  // After Release or a lost device the target is still valid but has no texture, so it is made
  // again here.
  if (!m_pTexture) CreateRenderTarget();
  if (!m_pTexture) {
    LOG_ERROR_HERE();
    m_bValid = false;
    return E_FAIL;
  }

  HRESULT hr = m_pd3dDevice->GetViewport(&m_SavedViewport);
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->GetRenderTarget(0, m_pSavedTarget.Out());
  if (SUCCEEDED(hr)) {
    hr = m_pd3dDevice->GetDepthStencilSurface(m_pSavedDepth.Out());
    if (hr == D3DERR_NOTFOUND) hr = S_OK;  // nothing bound: put nothing back
  }
  if (FAILED(hr)) {
    LOG_ERROR_HERE();
    m_bValid = false;
    m_pSavedTarget.Reset();
    m_pSavedDepth.Reset();
    return hr;
  }

  ComRef<IDirect3DSurface9> pLevel;
  hr = m_pTexture->GetSurfaceLevel(0, pLevel.Out());
  if (FAILED(hr)) {
    LOG_ERROR_HERE();
    m_bValid = false;
    RestoreSaved();
    return hr;
  }
  // With sharing on, the device's current depth surface is adopted with a reference of its own and
  // kept until ReleaseDepthSurface. If no surface can be had, rendering goes on without depth.
  if (m_bWantsDepth && !m_pDepthSurface) {
    if (m_bShareDeviceDepth) {
      m_pDepthSurface = m_pSavedDepth.Get();
      if (m_pDepthSurface) m_pDepthSurface->AddRef();
    } else if (!GetDepthSurface()) {
      LOG_ERROR_HERE();
    }
  }
  hr = m_pd3dDevice->SetRenderTarget(0, pLevel.Get());
  // Binding null when no depth is wanted takes the device's own depth surface off, which might be
  // smaller than this target.
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(m_bWantsDepth ? m_pDepthSurface : nullptr);
  pLevel.Reset();
  if (FAILED(hr)) {
    LOG_ERROR_HERE();
    m_bValid = false;
    RestoreSaved();
    return hr;
  }
  hr = m_pd3dDevice->SetViewport(&m_Viewport);
  if (FAILED(hr)) {
    RestoreSaved();
    LOG_ERROR_HERE();
    m_bValid = false;
    return hr;
  }

  // Follows SetViewport because a Clear without rectangles covers the viewport only. An external
  // surface keeps its depth values, so drawing can be tested against them.
  if (bClear) {
    DWORD flags = D3DCLEAR_TARGET;
    if (m_bWantsDepth && !m_bExternalDepth) flags |= D3DCLEAR_ZBUFFER;
    if (m_bWantsDepth && m_bDepthHasStencil) flags |= D3DCLEAR_STENCIL;
    m_pd3dDevice->Clear(0, nullptr, flags, PackClearColor(), 1.f, 0);
  }
  return S_OK;
}

// A failed restore marks the target invalid, and only another Create makes it usable again.
HRESULT CRenderToTexture::EndRender() {
  if (!m_bValid) return E_FAIL;
  const HRESULT hr = RestoreSaved();
  if (FAILED(hr)) {
    LOG_ERROR_HERE();
    m_bValid = false;
  }
  return hr;
}

// Acts on whatever target the device has bound, so it belongs between BeginRender and EndRender.
// It clears to 0, transparent black, and not to m_ClearColor.
HRESULT CRenderToTexture::Clear() {
  if (!m_bValid) return E_FAIL;
  DWORD flags = D3DCLEAR_TARGET;
  if (m_bWantsDepth && !m_bExternalDepth) flags |= D3DCLEAR_ZBUFFER;
  return m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.f, 0);
}

// Applies only to a texture made at its exact size, since conditional non-power-of-two support
// demands clamped addressing, no mipmapping and no wrapping.
void CRenderToTexture::SetSamplerStates(DWORD sampler) {
  if (!m_bMadeNonPow2) return;
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  m->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  m->SetSamplerState(sampler, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
  m->SetSamplerState(sampler, D3DSAMP_MINFILTER, 0);
  m->SetSamplerState(sampler, D3DSAMP_MIPFILTER, 0);
  // The sum works for samplers 0 to 7, whose wrap states are consecutive: sampler 2 gives
  // D3DRS_WRAP2.
  m->SetRenderState(static_cast<D3DRENDERSTATETYPE>(D3DRS_WRAP0 + sampler), 0);
}

void CRenderToTexture::Release() {
  ReleaseTexture();
  ReleaseDepthSurface();
}

// Default-pool resources must be gone before the device can be reset.
void CRenderToTexture::OnLostDevice() { Release(); }

D3DFORMAT CRenderToTexture::ChooseRenderTargetFormat(IDirect3DDevice9* pDevice) {
  ComRef<IDirect3D9> pD3D;
  if (!pDevice || FAILED(pDevice->GetDirect3D(pD3D.Out())) || !pD3D) return D3DFMT_UNKNOWN;
  D3DDISPLAYMODE mode{};
  pD3D->GetAdapterDisplayMode(0, &mode);
  D3DFORMAT chosen = D3DFMT_UNKNOWN;
  // Listed by preference, and the first format the adapter accepts as a render-target texture
  // wins. If none passes, the result is D3DFMT_UNKNOWN, which Create reads as the back buffer's
  // format.
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}) {
    if (SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET,
                                          D3DRTYPE_TEXTURE, format))) {
      chosen = format;
      break;
    }
  }
  return chosen;
}
