// CD3DApplication: the message loop, one frame with lost-device handling, frame pacing,
// presentation, the fade quad and the window and close messages.
#include <dxerr.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>

#include "D3DAppLoopState.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GoogleAnalytics4.h"
#include "Log.h"
#include "RenderToTexture.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

// State of the loop kept once per process, started afresh with each 3D environment.
struct LoopState {
  // False while a rendered frame still waits to be presented. It starts true so that the first
  // turn renders.
  bool bPresentedLastTurn = true;
  bool bFirstFrame = true;
  // Both clocks are created on first use and owned here; ResetMainLoopState deletes them.
  CMultimediaTimer* pFrameDueClock = nullptr;
  CMultimediaTimer* pMeasureClock = nullptr;
  // Frames counted since fLastMeasure, for the frame rate.
  DWORD dwMeasureFrames = 0;
  double fLastMeasure = 0.0;
  double fLastFrame = -1.0;  // on the measure clock; below zero before the first frame
};

LoopState& Loop() {
  static LoopState state;
  return state;
}

// Alpha of the fade below which the fade quad is drawn: 254/255.
const float kFadeVisible = 0.99607843f;

// Takes red, green, blue, alpha and packs them as ARGB. Values are clamped to 0..1 and rounded:
// 0.5 gives 127.5 + 0.5 = 128, so black at half alpha becomes 0x80000000.
DWORD PackColorArray(const float color[4]) {
  DWORD channels[4];
  for (int i = 0; i < 4; ++i) {
    float c = color[i] < 0.0f ? 0.0f : (color[i] > 1.0f ? 1.0f : color[i]);
    channels[i] = static_cast<DWORD>(c * 255.0f + 0.5f);
  }
  return D3DCOLOR_ARGB(channels[3], channels[0], channels[1], channels[2]);
}

}  // namespace

void ResetMainLoopState() {
  LoopState& state = Loop();
  // The clocks must be deleted before the assignment below, which overwrites their pointers with
  // null.
  delete state.pFrameDueClock;
  delete state.pMeasureClock;
  state = LoopState();
}

// Returns true only for a message the caller has to handle. WM_QUIT is gone from the queue once
// taken, so it is remembered together with its exit code. After that no more messages are taken,
// and Run ends at once.
bool CD3DApplication::TakeMessage(MSG* pMsg) {
  if (m_bQuitTaken || !PeekMessageA(pMsg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (pMsg->message != WM_QUIT) return true;
  m_bQuitTaken = true;
  m_nQuitExitCode = static_cast<INT>(pMsg->wParam);
  return false;
}

void CD3DApplication::CloseEnvironment() {
  Cleanup3DEnvironment();
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}

INT CD3DApplication::EndOnQuit(INT nExitCode) {
  // After WM_CLOSE the environment is already closed and m_bReady is FALSE, so it is not closed a
  // second time.
  if (m_bReady) CloseEnvironment();
  return nExitCode;
}

// Messages come first; a frame is worked on only when the queue is empty. A frame is rendered
// once, then held over as many turns as needed until it is due and may be presented, and only then
// is the next one rendered.
INT CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  // Told to quit while it started: nothing is drawn.
  if (m_bQuitTaken) return EndOnQuit(m_nQuitExitCode);

  LoopState& state = Loop();
  MSG msg = {};
  // Looks without removing, so a quit at the head of the queue ends the loop before anything is
  // drawn. With an empty queue msg stays zero and the loop starts.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      PollIdle();
      if (m_bActive && m_bReady) {
        if (state.bPresentedLastTurn && FAILED(Render3DEnvironment())) {
          // A failed frame stops the drawing and closes the program through the normal WM_CLOSE
          // path.
          m_bActive = FALSE;
          PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
        }
        // IsFrameDue moves its clock on when it returns true. If CanPresent then refuses, the
        // frame waits for the next period.
        if (IsFrameDue() && CanPresent()) {
          Present();
          state.bPresentedLastTurn = true;
        } else {
          // A short sleep keeps the wait from using a full processor core, yet is fine enough to
          // meet the next due time.
          SleepWithTimerPeriod(1);
          state.bPresentedLastTurn = false;
        }
        MonitorPowerOffStep();
      } else {
        // Nothing to draw, so messages and polling need only about ten turns a second.
        SleepWithTimerPeriod(100);
      }
      SystemSleepStep();
    }
    if (m_bMonitorSwitchedOff) SleepWithTimerPeriod(500);
  }
  return EndOnQuit(static_cast<INT>(msg.wParam));
}

void CD3DApplication::PollIdle() {
  PollInstanceEvents();
  PollMonitorPower();
  if (m_pAnalytics)
    AnalyticsHeartbeat(*m_pAnalytics, m_strAnalyticsScreenName, static_cast<float>(m_pAppTimer->GetTime()),
                       m_fLastHeartbeat);
}

bool CD3DApplication::IsFrameDue() {
  LoopState& state = Loop();
  if (!state.pFrameDueClock) state.pFrameDueClock = new CMultimediaTimer();
  const double period = 1.0 / m_fFPSLimit;
  const double elapsed = state.pFrameDueClock->GetTime();
  if (elapsed < period) return false;
  // The overshoot carries over, so the average rate equals the limit.
  state.pFrameDueClock->SetTime(static_cast<float>(std::fmod(elapsed, period)));
  return true;
}

// Draws one frame without showing it. S_OK can also mean that the frame was skipped because of a
// lost device; a failure makes Run close the program.
HRESULT CD3DApplication::Render3DEnvironment() {
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  // A lost device cannot be reset yet. The global timer is paused so that the animation does not
  // jump ahead, and the sleep keeps the retries cheap.
  if (hr == D3DERR_DEVICELOST) {
    m_pGlobalTimer->Pause();
    SleepWithTimerPeriod(100);
    return S_OK;
  }
  // The device can be reset now. This turn draws nothing, and the next one asks for the device
  // state again.
  if (hr == D3DERR_DEVICENOTRESET) {
    RestoreDeviceObjects();
    return S_OK;
  }
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "TestCooperativeLevel FAILED: %s\n", DXGetErrorString(hr));
    return hr;
  }

  m_pGlobalTimer->Update();
  // The application timer ran through the loading: the first frame reads 0 on it, as it does on the
  // global timer, which stays paused until that frame is done.
  if (Loop().bFirstFrame) m_pAppTimer->SetTime(0.0f);

  // While movement is paused, a single step runs FrameMove once and then clears its own flag.
  if (m_bFrameMoving || m_bSingleStep) {
    hr = FrameMove();
    if (FAILED(hr)) return hr;
    m_bSingleStep = FALSE;
  }

  // Must come before Render, and under the same condition as in Present, which then shows the
  // result through RenderToDesktop.
  if (m_bWallpaperMode && m_bWallpaperReady && m_pDesktopOutput) SetWallpaperRenderTarget();

  hr = Render();
  if (FAILED(hr)) return hr;

  if (m_fFadeLevel < kFadeVisible) {
    // A fade level of 1 shows the scene alone and 0 hides it. A level of 0.25 gives the cover an
    // alpha of 0.75, which is 191 of 255.
    m_FadeColor[3] = 1.0f - m_fFadeLevel;
    if (m_pSplash && m_pSplash->IsValid()) {
      D3DVIEWPORT9 viewport = {};
      m_pd3dDevice->GetViewport(&viewport);
      // DrawScreenQuad opens and closes its own scene, but the splash quad needs the pair here.
      // Scenes cannot be nested, so Render must have ended its own.
      m_pd3dDevice->BeginScene();
      IDirect3DTexture9* pTexture = m_pSplash->GetTexture();
      const RECT rect = {0, 0, static_cast<LONG>(viewport.Width - viewport.X),
                         static_cast<LONG>(viewport.Height - viewport.Y)};
      DrawScreenQuadBlended(m_pd3dDevice, rect, pTexture, static_cast<DWORD>(m_FadeColor[3] * 255.0f), false,
                            true, 0xFFFFFFFF);
      m_pd3dDevice->EndScene();
    } else {
      DrawScreenQuad(m_pd3dDevice, m_FadeColor, m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height);
    }
  } else if (m_pSplash) {
    // The splash is deleted the first time the fade completes; later fades use the plain colour
    // quad.
    LogPrintf(GetMainLog(), "Deleting splash screen\n");
    delete m_pSplash;
    m_pSplash = nullptr;
  }

  PostRender();

  LoopState& state = Loop();
  ++m_dwFrameCount;
  ++state.dwMeasureFrames;
  if (!state.pMeasureClock) state.pMeasureClock = new CMultimediaTimer();
  const double now = state.pMeasureClock->GetTime();
  // The first frame has no predecessor, which the negative start value marks, so it gives no frame
  // time.
  if (state.fLastFrame >= 0.0) m_fLongestFrameTime = std::max(m_fLongestFrameTime, now - state.fLastFrame);
  state.fLastFrame = now;
  // The rate is averaged over a little more than one second: 31 frames in 1.02 s give about 30.4.
  if (now - state.fLastMeasure > 1.0) {
    m_fFPS = static_cast<float>(state.dwMeasureFrames / (now - state.fLastMeasure));
    state.fLastMeasure = now;
    state.dwMeasureFrames = 0;
  }

  // Reached only by a frame that was really drawn, as skipped and failed ones return earlier. The
  // global timer starts to run here and the application timer is zeroed again, so the time spent
  // on the first frame counts on neither.
  if (state.bFirstFrame) {
    state.bFirstFrame = false;
    m_pGlobalTimer->Resume();
    m_pAppTimer->SetTime(0.0f);
  }
  return S_OK;
}

// Returns S_OK in every case. A device lost during presenting is noticed by TestCooperativeLevel
// at the next render.
HRESULT CD3DApplication::Present() {
  if (m_bWallpaperMode && m_bWallpaperReady && m_pDesktopOutput) {
    RenderToDesktop();
    return S_OK;
  }
  // Copied first, because the back buffer's contents need not survive Present.
  if (m_bMultiMonitor) CopyToSecondaryMonitors();
  // The finer timer period is held only around the present call. Each begin needs an end with the
  // same value.
  timeBeginPeriod(m_dwTimerResolution);
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_dwTimerResolution);
  return S_OK;
}

// Fills the back buffers of the other monitors from the main one. With swap chains of its own, the
// main chain is number 0 and the others are presented here. Without them the device is an adapter
// group, whose chains are numbered by head and shown by the device's own Present.
HRESULT CD3DApplication::CopyToSecondaryMonitors() {
  IDirect3DSwapChain9* pMainChain = nullptr;
  const UINT mainIndex = m_wNumSwapChains ? 0 : m_dwAdapter;
  if (FAILED(m_pd3dDevice->GetSwapChain(mainIndex, &pMainChain)) || !pMainChain) {
    LogPrintf(GetMainLog(), "m_pd3dDevice->GetSwapChain FAILED: \n");
    return E_FAIL;
  }
  IDirect3DSurface9* pMainBack = nullptr;
  if (FAILED(pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMainBack)) || !pMainBack) {
    LogPrintf(GetMainLog(), "pMainSwapChain->GetBackBuffer FAILED: \n");
    pMainChain->Release();
    return E_FAIL;
  }
  D3DSURFACE_DESC src = {};
  pMainBack->GetDesc(&src);

  const UINT count = m_wNumSwapChains ? m_pD3D->GetAdapterCount() : m_d3dCaps.NumberOfAdaptersInGroup;
  const DWORD filterCaps = m_d3dCaps.StretchRectFilterCaps;
  const D3DTEXTUREFILTERTYPE filter = (filterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
                                          ? D3DTEXF_LINEAR
                                          : D3DTEXF_POINT;
  HRESULT hrLast = S_OK;
  UINT next = 0;
  for (UINT i = 0; i < count; ++i) {
    if (i == m_dwAdapter) continue;
    IDirect3DSwapChain9* pChain = next < kMaxAdapters ? m_pSwapChains[next] : nullptr;
    // Slots are packed without the main adapter: with adapter 1 of 3 as the main one, i = 0 uses
    // slot 0 and i = 2 uses slot 1. Counting before any failure exit keeps the later slots in
    // step.
    ++next;
    bool bFetched = false;
    if (!pChain) {
      if (FAILED(m_pd3dDevice->GetSwapChain(i, &pChain)) || !pChain) {
        LogPrintf(GetMainLog(), "m_pd3dDevice->GetSwapChain FAILED: \n");
        continue;
      }
      // GetSwapChain adds a reference, which must be released below. A chain from m_pSwapChains is
      // only borrowed.
      bFetched = true;
    }
    IDirect3DSurface9* pBack = nullptr;
    if (FAILED(pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBack)) || !pBack) {
      LogPrintf(GetMainLog(), "pSwapChain->GetBackBuffer FAILED: \n");
      if (bFetched) pChain->Release();
      continue;
    }
    D3DSURFACE_DESC dst = {};
    pBack->GetDesc(&dst);

    RECT rc = {0, 0, static_cast<LONG>(src.Width), static_cast<LONG>(src.Height)};
    const float w =
        static_cast<float>(src.Height) / static_cast<float>(dst.Height) * static_cast<float>(dst.Width);
    // Cuts the source to the target's shape, centred, so nothing is distorted. From 1920x1080 to
    // 1280x1024, w is 1350 and columns 285 to 1635 are used. From 1280x1024 to 1920x1080, w is
    // about 1820, too wide, so h is 720 and rows 152 to 872 are used.
    if (static_cast<float>(src.Width) > w) {
      const float left = (static_cast<float>(src.Width) - w) * 0.5f;
      rc.left = static_cast<LONG>(left);
      rc.right = static_cast<LONG>(left + w);
    } else {
      const float h =
          static_cast<float>(src.Width) / static_cast<float>(dst.Width) * static_cast<float>(dst.Height);
      const float top = (static_cast<float>(src.Height) - h) * 0.5f;
      rc.top = static_cast<LONG>(top);
      rc.bottom = static_cast<LONG>(top + h);
    }
    hrLast = m_pd3dDevice->StretchRect(pMainBack, &rc, pBack, nullptr, filter);
    if (FAILED(hrLast)) LogPrintf(GetMainLog(), "m_pd3dDevice->StretchRect FAILED: \n");
    if (m_wNumSwapChains) pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    pBack->Release();
    if (bFetched) pChain->Release();
  }
  pMainBack->Release();
  pMainChain->Release();
  return hrLast;
}

// Blends one colour over the whole target. States set through the manager are bracketed by
// PushStates and PopStates; viewport, texture, shaders and vertex format are set directly on the
// device, so later drawing must set its own.
void CD3DApplication::DrawScreenQuad(IDirect3DDevice9* pDevice, const float color[4], UINT width,
                                     UINT height) {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  D3DVIEWPORT9 viewport = {0, 0, width, height, 0.0f, 1.0f};
  pDevice->SetViewport(&viewport);
  pStates->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pStates->SetRenderState(D3DRS_COLORVERTEX, TRUE);

  // The member order must match the vertex format set below: transformed position with rhw, then
  // diffuse colour.
  struct Vertex {
    float x, y, z, rhw;
    DWORD color;
  };
  const DWORD packed = PackColorArray(color);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  // Positions are in pixels. Direct3D 9 has pixel centres at whole numbers, so starting at -1
  // surely covers the first row and column.
  const Vertex vertices[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, packed},
                              {fw, -1.0f, 0.0f, 1.0f, packed},
                              {fw, fh, 0.0f, 1.0f, packed},
                              {-1.0f, fh, 0.0f, 1.0f, packed}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};

  pDevice->BeginScene();
  pDevice->SetTexture(0, nullptr);
  // Colour and alpha both come from the vertex alone, and the stages after it are switched off, so
  // texture settings left by the scene have no effect.
  pStates->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pStates->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pStates->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pStates->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  pStates->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pStates->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pStates->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pStates->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                  sizeof(Vertex));
  pDevice->EndScene();
  pStates->PopStates();
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The session ends (log-off, or the process was told to terminate): the process goes once this
  // returns. A finished start-up closes as on WM_CLOSE; one still loading gives the desktop back,
  // and the quit that follows stops the loading and releases the rest. Testing mode says first
  // that it ends early: the quit that follows ends it and releases.
  if (uMsg == WM_ENDSESSION) {
    // A zero wParam means that the session is not ending after all.
    if (!wParam) return 0;
    LogPrintf(GetMainLog(), "WM_ENDSESSION\n");
    if (m_bReady && !m_bTestingMode)
      CloseEnvironment();
    else
      RestoreWallpaperDesktop();
    return 0;
  }
  if (uMsg == WM_CLOSE) {
    // The device is released while its window still exists. The posted quit then ends Run's loop.
    CloseEnvironment();
    DestroyWindow(hWnd);
    PostQuitMessage(0);
    return 0;
  }

  // Every case here returns, so an embedded window never reaches the cursor, system command and
  // power handling below.
  if (m_bEmbedded) {
    switch (uMsg) {
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCPAINT:
        return 0;
      case WM_PAINT:
        // Without validating, Windows would keep sending WM_PAINT; the picture comes from the
        // render loop.
        ValidateRect(hWnd, nullptr);
        return 0;
      // Claims the background as erased, so no black flashes between frames.
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_WINDOWPOSCHANGING:
        // Keeps the window at its place in the z-order, whoever tries to move it.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
  }

  switch (uMsg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        // TRUE stops further handling, so the arrow of the window class does not come back.
        return TRUE;
      }
      break;
    case WM_NCHITTEST:
      if (!m_bWindowed) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      // A full-screen window must not be moved or sized, nor its menu opened by a key.
      if ((wParam == SC_MOVE || wParam == SC_SIZE || wParam == SC_KEYMENU) && !m_bWindowed) return TRUE;
      break;
    default:
      break;
  }
  LRESULT result = 0;
  // The power handler supplies the result for messages it takes; the rest get the default
  // handling.
  if (HandlePowerMessage(hWnd, uMsg, wParam, lParam, &result)) return result;
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}
