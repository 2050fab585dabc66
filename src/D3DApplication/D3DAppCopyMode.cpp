// CD3DApplication: the wallpaper copy mode. The scene is rendered into an off-screen target, read
// back each presented frame and handed to the desktop renderer, which shows it in a video overlay
// keyed on the desktop's background colour.
#include <d3dx9shader.h>
#include <dxerr.h>

#include <new>

#include "DXUtil.h"
#include "DesktopOutput.h"
#include "DesktopRenderer.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "d3dapp.h"
#include "ComRelease.h"

bool g_bFirstDesktopFrame = true;

// The count's last Release deletes through the virtual destructor; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace {

// A new managed render target of the back buffer's size, its reference taken; the previous one's
// dropped. False when there is none.
bool RemakeTarget(CManagedTexture*& pTarget, UINT width, UINT height) {
  CManagedTexture* pNew =
      new (std::nothrow) CManagedTexture(width, height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  if (pNew) pNew->AddRef();
  if (pTarget) pTarget->Release();
  pTarget = pNew;
  return pNew != nullptr;
}

// Level 0 of a managed texture (made when missing); null when it cannot be had.
IDirect3DSurface9* LevelZero(CManagedTexture* pTarget) {
  IDirect3DTexture9* pTexture = pTarget ? pTarget->GetTexture() : nullptr;
  IDirect3DSurface9* pSurface = nullptr;
  if (!pTexture || FAILED(pTexture->GetSurfaceLevel(0, &pSurface))) return nullptr;
  return pSurface;
}

}  // namespace

void CD3DApplication::ReleaseWallpaperTargets() {
  if (m_pOverlayTarget) m_pOverlayTarget->Release();
  m_pOverlayTarget = nullptr;
  if (m_pWallpaperTarget) m_pWallpaperTarget->Release();
  m_pWallpaperTarget = nullptr;
  SafeRelease(m_pWallpaperLockable);
  SafeRelease(m_pOverlayShader);
}
#pragma GCC diagnostic pop

void CD3DApplication::ReleaseWallpaperObjects() {
  RestoreWallpaperDesktop();
  ReleaseWallpaperTargets();
  delete m_pDesktopOutput;
  m_pDesktopOutput = nullptr;
}

void CD3DApplication::RestoreWallpaperDesktop() {
  if (!m_pDesktopOutput) return;
  // Every way out gives the desktop back: a close during loading, a failed set-up, the end of the
  // program. A second call finds the desktop already given back.
  if (m_pDesktopOutput->m_bSaved) {
    m_pDesktopOutput->RestoreDesktop();
    SetCompositionEnabled(true);
  }
  m_pDesktopOutput->ReleaseRenderers();
}

void CD3DApplication::ExitWithDesktopGivenBack(UINT uExitCode) {
  RestoreWallpaperDesktop();
  ExitProcess(uExitCode);
}

HRESULT CD3DApplication::InitWallpaperTarget() {
  const UINT width = m_d3dsdBackBuffer.Width, height = m_d3dsdBackBuffer.Height;
  m_bWallpaperReady = true;
  if (!RemakeTarget(m_pWallpaperTarget, width, height)) {
    m_bWallpaperReady = false;
    LogPrintf(GetMainLog(), "Failed to create render target texture: %s\n", DXGetErrorString(E_OUTOFMEMORY));
    return E_FAIL;
  }
  SafeRelease(m_pWallpaperLockable);
  HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                           &m_pWallpaperLockable, nullptr);
  if (FAILED(hr)) {
    m_bWallpaperReady = false;
    LogPrintf(GetMainLog(), "Failed to create wallpaper lockable texture: %s\n", DXGetErrorString(hr));
    return hr;
  }
  RemakeTarget(m_pOverlayTarget, width, height);

  RestoreWallpaperDesktop();
  delete m_pDesktopOutput;
  m_pDesktopOutput = new DesktopOutput();

  // A desktop left changed by an instance that died is given back before it is saved.
  DesktopOutput::RepairSavedDesktop();
  if (IsCompositionEnabled()) SetCompositionEnabled(false);
  m_pDesktopOutput->SaveDesktop();

  hr = m_pDesktopOutput->Init(static_cast<INT>(width), static_cast<INT>(height));
  if (FAILED(hr)) {
    m_pDesktopOutput->m_bBackgroundKeyed = true;
    LogPrintf(GetMainLog(), "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorString(hr));
    // Without DirectDraw the GDI renderer draws the frame into the desktop's icon list.
    BitBltRenderer* pGdi = new BitBltRenderer();
    if (FAILED(pGdi->Init(static_cast<INT>(width), static_cast<INT>(height)))) {
      delete pGdi;
      LogPrintf(GetMainLog(), "Failed to initialize GDI desktop renderer.\n");
      m_bWallpaperReady = false;
      RestoreWallpaperDesktop();
      return hr;
    }
    LogPrintf(GetMainLog(), "Using GDI desktop renderer.\n");
    m_pDesktopOutput->m_pBitBltRenderer = pGdi;
    m_pDesktopOutput->m_pRenderer = pGdi;
    m_pDesktopOutput->m_bEnabled = true;
    // The overlay shader's YUV output is for the overlay only.
    return S_OK;
  }

  if (m_pOverlayTarget) {
    LPD3DXBUFFER pCode = nullptr, pErrors = nullptr;
    hr = D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &pCode, &pErrors);
    if (FAILED(hr)) {
      SafeRelease(pCode);
      SafeRelease(pErrors);
      hr = D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &pCode,
                                           &pErrors);
      if (FAILED(hr) && pErrors) LogPrintf(GetMainLog(), "%s\n", static_cast<const char*>(pErrors->GetBufferPointer()));
    }
    if (SUCCEEDED(hr) && pCode) {
      SafeRelease(m_pOverlayShader);
      if (FAILED(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                                 &m_pOverlayShader))) {
        m_pOverlayShader = nullptr;
        LogPrintf(GetMainLog(), "Failed to create pixel shader.\n");
      }
    } else {
      LogPrintf(GetMainLog(), "Failed to assemble overlay shader.\n");
      if (pErrors) LogPrintf(GetMainLog(), "%s\n", static_cast<const char*>(pErrors->GetBufferPointer()));
    }
    SafeRelease(pCode);
    SafeRelease(pErrors);
    if (m_pOverlayShader && m_pDesktopOutput->m_pRenderer) m_pDesktopOutput->EnableShaderMode();
  }
  return S_OK;
}

void CD3DApplication::SetWallpaperRenderTarget() {
  IDirect3DSurface9* pTarget = LevelZero(m_pWallpaperTarget);
  IDirect3DSurface9* pDepth = nullptr;
  HRESULT hr = pTarget ? m_pd3dDevice->SetRenderTarget(0, pTarget) : E_FAIL;
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->GetDepthStencilSurface(&pDepth);
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
  if (FAILED(hr)) {
    m_bWallpaperReady = false;
    LogPrintf(GetMainLog(), "Failed to set render target: %s\n", DXGetErrorString(hr));
  }
  SafeRelease(pDepth);
  SafeRelease(pTarget);
}

HRESULT CD3DApplication::RenderToDesktop() {
  auto fail = [this](const char* text, HRESULT hr) {
    if (!m_bWallpaperErrorLogged) LogPrintf(GetMainLog(), "%s", text);
    m_bWallpaperErrorLogged = true;
    return hr;
  };
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) return fail("Wallpaper render error: failed to test cooperative level.\n", hr);
  if (!m_pDesktopOutput || !m_pDesktopOutput->IsEnabled())
    return fail("Wallpaper render error: render to desktop is not initialized.\n", E_FAIL);
  IDirect3DSurface9* pLockable = nullptr;
  hr = m_pWallpaperLockable ? m_pWallpaperLockable->GetSurfaceLevel(0, &pLockable) : E_FAIL;
  if (FAILED(hr) || !pLockable)
    return fail("Wallpaper render error: failed to lock wallpaper lockable texture.\n", FAILED(hr) ? hr : E_FAIL);

  IDirect3DSurface9* pOverlaySurface = nullptr;
  IDirect3DSurface9* pDepth = nullptr;
  const bool bShaderPass = m_pOverlayTarget && m_pOverlayShader;
  auto releaseAll = [&]() {
    SafeRelease(pLockable);
    SafeRelease(pOverlaySurface);
    SafeRelease(pDepth);
  };
  if (bShaderPass) {
    pOverlaySurface = LevelZero(m_pOverlayTarget);
    if (!pOverlaySurface) {
      releaseAll();
      return fail("Wallpaper render error: filed to get overlay render target surface.\n", E_FAIL);
    }
    hr = m_pd3dDevice->GetDepthStencilSurface(&pDepth);
    if (FAILED(hr)) {
      releaseAll();
      return fail("Wallpaper render error: failed to get depth stencil surface.\n", hr);
    }
    hr = m_pd3dDevice->SetRenderTarget(0, pOverlaySurface);
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
    if (FAILED(hr)) {
      releaseAll();
      return fail("Wallpaper render error: failed to set render target or set depth stencil surface.\n", hr);
    }
    CDeviceStateManager* pStates = CDeviceStateManager::Instance();
    pStates->PushStates();
    m_pd3dDevice->BeginScene();
    // The state manager does not keep the pixel shader: the scene's own is put back.
    IDirect3DPixelShader9* pSceneShader = nullptr;
    m_pd3dDevice->GetPixelShader(&pSceneShader);
    m_pd3dDevice->SetPixelShader(m_pOverlayShader);
    IDirect3DTexture9* pFrame = m_pWallpaperTarget ? m_pWallpaperTarget->GetTexture() : nullptr;
    DXUtil::DrwaRect(m_pd3dDevice, m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height, pFrame);
    m_pd3dDevice->SetPixelShader(pSceneShader);
    SafeRelease(pSceneShader);
    m_pd3dDevice->EndScene();
    pStates->PopStates();
  }

  IDirect3DSurface9* pSource = nullptr;
  hr = m_pd3dDevice->GetRenderTarget(0, &pSource);
  if (FAILED(hr) || !pSource) {
    fail("Wallpaper render error: failed to get render target.\n", hr);
  } else {
    hr = m_pd3dDevice->GetRenderTargetData(pSource, pLockable);
    pSource->Release();
    if (FAILED(hr)) {
      fail("Wallpaper render error: failed to get render target data.\n", hr);
    } else {
      D3DLOCKED_RECT locked = {};
      hr = pLockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      if (FAILED(hr) || !locked.pBits) {
        fail("Wallpaper render error: failed to lock rect.\n", FAILED(hr) ? hr : E_FAIL);
      } else {
        // Rows follow one another at the locked pitch, which may exceed the width's bytes.
        m_pDesktopOutput->RenderFrame(static_cast<const BYTE*>(locked.pBits), locked.Pitch);
        hr = pLockable->UnlockRect();
      }
    }
  }

  // The first frame of the process goes out before the overlay is shown; the key comes with the
  // second.
  if (!m_bColorKeyApplied && !g_bFirstDesktopFrame) {
    m_pDesktopOutput->ApplyColorKey();
    m_bColorKeyApplied = true;
  }
  g_bFirstDesktopFrame = false;

  if (bShaderPass) {
    IDirect3DSurface9* pTarget = LevelZero(m_pWallpaperTarget);
    if (!pTarget) {
      hr = fail("Wallpaper render error: failed to get wallpaper render texture surface.\n", E_FAIL);
    } else {
      hr = m_pd3dDevice->SetRenderTarget(0, pTarget);
      if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
      if (FAILED(hr)) fail("Wallpaper render error: failed to restore render target or depth stencil surface.\n", hr);
      pTarget->Release();
    }
  }
  releaseAll();
  return hr;
}
