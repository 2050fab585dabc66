// An off-screen render target: a one-level default-pool texture with an optional depth surface.
// Targets of equal size and depth format share one depth surface through a process-wide cache.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include "ComRef.h"
#include "DeviceObject.h"

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  ~CRenderToTexture() override;

  // Width or height 0 takes the back buffer's, format 0 its format. With an external depth surface of
  // the target's size the target uses it; otherwise one comes from the shared cache.
  HRESULT Create(IDirect3DDevice9* pDevice, bool bWantsDepth, UINT width, UINT height, D3DFORMAT format,
                 IDirect3DSurface9* pExternalDepth);
  HRESULT CreateRenderTarget();
  // Made again first when it was released.
  IDirect3DTexture9* GetTexture();
  IDirect3DSurface9* GetDepthSurface();

  // Binds the target (and its depth surface) and its viewport; EndRender puts back what was bound.
  HRESULT BeginRender(bool bClear);
  HRESULT EndRender();
  HRESULT Clear();
  void SetSamplerStates(DWORD sampler);

  void SetViewport(const D3DVIEWPORT9& viewport) { m_Viewport = viewport; }
  const D3DVIEWPORT9& GetViewport() const { return m_Viewport; }
  void SetClearColor(const D3DXCOLOR& color) { m_ClearColor = color; }
  bool IsValid() const { return m_bValid; }
  bool UsesNonPow2Conditional() const { return m_bMadeNonPow2; }
  bool GetShareDeviceDepth() const { return m_bShareDeviceDepth; }
  void SetShareDeviceDepth(bool bShare) { m_bShareDeviceDepth = bShare; }
  void SetTryNonPow2(bool bTry) { m_bTryNonPow2 = bTry; }
  UINT GetWidth() const { return m_nWidth; }
  UINT GetHeight() const { return m_nHeight; }
  D3DFORMAT GetFormat() const { return m_Format; }

  // Releases the texture and the depth surface.
  void Release();
  void OnLostDevice() override;

  static D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* pDevice);
  // Surfaces the shared depth cache holds now.
  static size_t GetDepthCacheSize();

 private:
  CRenderToTexture(const CRenderToTexture&) = delete;
  CRenderToTexture& operator=(const CRenderToTexture&) = delete;

  HRESULT CreateTargetTexture(bool bNameError);
  // A counted reference to a cached depth surface; only the target's own release gives it back.
  HRESULT GetDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** ppSurface);
  void ReleaseTexture();
  void ReleaseDepthSurface();
  // Binds the saved target, depth surface and viewport again and drops the saved references.
  HRESULT RestoreSaved();
  DWORD PackClearColor() const;

  bool m_bValid = false;
  bool m_bWantsDepth = false;
  bool m_bDepthHasStencil = false;
  bool m_bCapsRead = false;
  bool m_bPow2Required = false;
  bool m_bSquareRequired = false;
  bool m_bNonPow2Conditional = false;
  bool m_bMadeNonPow2 = false;
  bool m_bTryNonPow2 = false;
  UINT m_nWidth = 0;
  UINT m_nHeight = 0;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC m_BackBufferDesc{};
  bool m_bExternalDepth = false;
  ComRef<IDirect3DTexture9> m_pTexture;
  UINT m_nTextureBytes = 0;  // counted while the texture is held
  ComRef<IDirect3DSurface9> m_pSavedTarget;
  ComRef<IDirect3DSurface9> m_pSavedDepth;
  IDirect3DSurface9* m_pDepthSurface = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  bool m_bDepthRequested = false;
  UINT m_nDepthWidth = 0;
  UINT m_nDepthHeight = 0;
  D3DFORMAT m_DepthFormat = D3DFMT_UNKNOWN;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_Viewport{};
  bool m_bShareDeviceDepth = false;
  D3DXCOLOR m_ClearColor{0.f, 0.f, 0.f, 1.f};
};

// 2 to the nearer power: 1400 gives 1024, 1500 gives 2048.
UINT RoundToPowerOfTwo(UINT x);
UINT FloorPowerOfTwo(UINT x);
bool IsPowerOfTwo(UINT x);
// The Direct3D name of a format for log lines; "UNKNOWN FORMAT" for others.
const char* DescribeD3DFormat(D3DFORMAT format);
