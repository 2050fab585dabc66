// Device creation: presentation parameters, windows on the other monitors, adapter-group
// parameters, the chain of fallbacks, and the set-up of a device that was created.
#include <dxerr.h>

#include <cstdio>
#include <cstring>

#include "D3DAppLoopState.h"
#include "D3DSampleUtil.h"
#include "DeviceStateManager.h"
#include "LayerNotices.h"
#include "Log.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

// Creates the Direct3D 9 device and everything that depends on it. Initialize3DEnvironment drives
// the work: it fills m_d3dpp, adds windows and a parameter array for further monitors, runs the
// chain of creation attempts, then sets up targets, input, cursor and scene objects from the
// result. m_pPresentParams points either at m_d3dpp or at the array for the adapter group. The
// fallbacks rewrite m_d3dpp, m_bWindowed, m_bMultiMonitor and m_hWndFocus as they go, so code
// after creation must read these members again rather than rely on what was first requested.
const char* ErrorText(HRESULT hr) { return DXGetErrorString(hr); }

}  // namespace

// Lets the windows work through their queued messages before the windowed fallback resizes them.
void CD3DApplication::PumpWaitingMessages() {
  MSG msg;
  // Bounded: a window procedure that keeps posting must not hold device creation forever.
  for (int i = 0; i < 1000 && TakeMessage(&msg); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Direct3D reports 0 for an adapter that is not the master of its group. Treating that as 1 keeps
// the parameter array from being empty.
UINT CD3DApplication::AdaptersInGroup() const {
  return m_d3dCaps.NumberOfAdaptersInGroup > 0 ? m_d3dCaps.NumberOfAdaptersInGroup : 1;
}

// Falls back to the program's main window when no monitor record matches the adapter or the
// matching one has no window.
HWND CD3DApplication::MainMonitorWindow() const {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].nAdapter == static_cast<int>(m_dwAdapter) && m_Monitors[i].hWnd)
      return m_Monitors[i].hWnd;
  }
  return m_hWnd;
}

// Writes m_d3dpp from scratch out of the chosen mode and the current switches. The multisample
// quality and the windowed size are looked up here, so the window must already have its final
// client size.
void CD3DApplication::FillPresentParameters(const D3DAdapterInfo& adapter, const D3DDeviceInfo& device,
                                            const D3DModeInfo& mode) {
  std::memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  m_d3dpp.BackBufferCount = 1;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_d3dpp.Windowed = m_bWindowed;
  // With several monitors the depth surface is made later by SetUpMultiMonitorTargets.
  m_d3dpp.EnableAutoDepthStencil = (!m_bMultiMonitor && m_bUseDepthBuffer) ? TRUE : FALSE;
  m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_d3dpp.hDeviceWindow = m_hWnd;
  m_d3dpp.Flags = 0;
  m_d3dpp.MultiSampleType = m_bAntialiasing ? D3DMULTISAMPLE_NONMASKABLE : D3DMULTISAMPLE_NONE;
  m_d3dpp.MultiSampleQuality = 0;
  if (m_bAntialiasing) {
    DWORD levels = 0;
    DWORD quality = m_dwAntialiasingQuality;
    // Quality levels count from 0, so 4 levels allow 0 to 3 and a request for 7 becomes 3. The
    // test for levels > 0 keeps levels - 1 from wrapping round; if the check fails, the requested
    // quality goes through unchanged.
    if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_dwAdapter, device.DeviceType,
                                                     adapter.d3ddmDesktop.Format, m_bWindowed,
                                                     D3DMULTISAMPLE_NONMASKABLE, &levels)) &&
        levels > 0 && quality > levels - 1)
      quality = levels - 1;
    m_d3dpp.MultiSampleQuality = quality;
  }
  m_d3dpp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  // A windowed back buffer takes the client size and the desktop's format; only full screen uses
  // the size and format of the selected mode. Without a window the size stays 0.
  if (m_bWindowed) {
    RECT client = {};
    if (m_hWnd) GetClientRect(m_hWnd, &client);
    m_d3dpp.BackBufferWidth = static_cast<UINT>(client.right - client.left);
    m_d3dpp.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
    m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_d3dpp.BackBufferWidth = mode.Width;
    m_d3dpp.BackBufferHeight = mode.Height;
    m_d3dpp.BackBufferFormat = mode.Format;
    // 0 asks for the default refresh rate.
    m_d3dpp.FullScreen_RefreshRateInHz = 0;
  }
}

// Gives every other attached monitor a topmost window over its whole rectangle, either to black it
// out or to serve as the device window of a further head. The main adapter's monitor is skipped.
// Initialize3DEnvironment shows the windows once the device exists.
void CD3DApplication::CreateFurtherWindows() {
  if (!m_bShowBlackScreens && !m_bMultiMonitor) return;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& monitor = m_Monitors[i];
    if (!monitor.hMonitor || monitor.nAdapter == static_cast<int>(m_dwAdapter)) continue;
    const RECT& rc = monitor.rcMonitor;
    monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle,
                                   rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
  }
}

// Builds one entry per head, as D3DCREATE_ADAPTERGROUP_DEVICE requires. Each starts as a copy of
// m_d3dpp, so FillPresentParameters must have run; the main adapter's entry stays that copy, and
// the others get their own window and mode.
void CD3DApplication::BuildMultiMonitorParameters() {
  const UINT group = AdaptersInGroup();
  m_pGroupPresentParams.reset(new D3DPRESENT_PARAMETERS[group]);
  for (UINT i = 0; i < group; ++i) m_pGroupPresentParams[i] = m_d3dpp;
  m_pPresentParams = m_pGroupPresentParams.get();
  for (UINT i = 0; i < group; ++i) {
    if (i == m_dwAdapter) continue;
    D3DPRESENT_PARAMETERS& entry = m_pGroupPresentParams[i];
    // A head without a monitor record keeps the main window from the copy.
    for (DWORD m = 0; m < m_dwNumMonitors; ++m) {
      if (m_Monitors[m].nAdapter == static_cast<int>(i)) {
        entry.hDeviceWindow = m_Monitors[m].hWnd;
        break;
      }
    }
    // Heads beyond the adapter list keep the main head's parameters.
    if (i < m_dwNumAdapters) {
      // Called before the current device and mode are read, so that the entry gets whatever it
      // selects.
      SelectDisplayMode(i);
      const D3DAdapterInfo& adapter = m_Adapters[i];
      const D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
      const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
      entry.BackBufferWidth = mode.Width;
      entry.BackBufferHeight = mode.Height;
      entry.BackBufferFormat = mode.Format;
    }
  }
  // The focus window is that of adapter 0, which need not be the main adapter. With no such
  // monitor, m_hWndFocus stays as it was.
  for (DWORD m = 0; m < m_dwNumMonitors; ++m) {
    if (m_Monitors[m].nAdapter == 0) {
      m_hWndFocus = m_Monitors[m].hWnd;
      break;
    }
  }
}

// Goes through all slots and not only the counted ones. Clearing pointers and count makes a second
// call do nothing.
void CD3DApplication::ReleaseSwapChains() {
  for (WORD i = 0; i < kMaxAdapters; ++i) {
    if (m_pSwapChains[i]) m_pSwapChains[i]->Release();
    m_pSwapChains[i] = nullptr;
  }
  m_wNumSwapChains = 0;
}

// Makes one chain for every head but the main one, which uses the device's own. Slots fill without
// gaps, so a slot is not an adapter number: with main adapter 1 in a group of 3, adapters 0 and 2
// land in slots 0 and 1. The count must be 0 on entry.
HRESULT CD3DApplication::CreateAdditionalSwapChains() {
  const UINT group = AdaptersInGroup();
  for (UINT i = 0; i < group; ++i) {
    if (i == m_dwAdapter) continue;
    // The chain slots end with the adapter list.
    const HRESULT hr = m_wNumSwapChains < kMaxAdapters
                           ? m_pd3dDevice->CreateAdditionalSwapChain(&m_pGroupPresentParams[i],
                                                                     &m_pSwapChains[m_wNumSwapChains])
                           : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      LogPrintf(GetMainLog(), "ERROR: Failed to create additional swap chain\n");
      // One missing chain leaves a monitor without output: the step fails as a whole.
      ReleaseSwapChains();
      return hr;
    }
    ++m_wNumSwapChains;
  }
  return S_OK;
}

// Tries ever simpler set-ups until one works, and each attempt keeps the changes made for the one
// before. With several monitors the order is group device, windowed device with extra chains,
// single device, 640x480; otherwise it is the request, windowed, 640x480. A lost device ends the
// chain at once, because that is a passing state and not a reason to lower the settings.
HRESULT CD3DApplication::CreateDeviceWithFallbacks(UINT adapter, D3DDEVTYPE type, DWORD behavior) {
  // With the group flag CreateDevice reads an array with one entry per head. The fallbacks pass
  // the single m_d3dpp, so the flag has to go.
  const DWORD singleBehavior = behavior & ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE);
  HRESULT hr = m_pD3D->CreateDevice(adapter, type, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                                    m_pPresentParams, &m_pd3dDevice);
  if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST) return hr;

  if (m_bMultiMonitor) {
    // A1: one windowed device with additional swap chains.
    LogPrintf(GetMainLog(), "ERROR: Failed to create multihead device %s\n", ErrorText(hr));
    m_bWindowed = TRUE;
    PumpWaitingMessages();
    const UINT group = AdaptersInGroup();
    // Turns every entry into a desktop-sized window on its own adapter; CreateAdditionalSwapChains
    // uses these entries below.
    for (UINT i = 0; i < group; ++i) {
      D3DDISPLAYMODE desktop = {};
      m_pD3D->GetAdapterDisplayMode(i, &desktop);
      D3DPRESENT_PARAMETERS& entry = m_pGroupPresentParams[i];
      if (entry.hDeviceWindow)
        SetWindowPos(entry.hDeviceWindow, nullptr, 0, 0, static_cast<int>(desktop.Width),
                     static_cast<int>(desktop.Height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOREDRAW | SWP_NOACTIVATE |
                         SWP_NOSENDCHANGING);
      entry.Windowed = TRUE;
      entry.BackBufferWidth = desktop.Width;
      entry.BackBufferHeight = desktop.Height;
      entry.BackBufferFormat = desktop.Format;
      entry.FullScreen_RefreshRateInHz = 0;
      entry.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    RECT client = {};
    if (m_hWnd) GetClientRect(m_hWnd, &client);
    m_d3dpp.BackBufferWidth = static_cast<UINT>(client.right - client.left);
    m_d3dpp.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
    m_d3dpp.BackBufferFormat = m_Adapters[m_dwAdapter].d3ddmDesktop.Format;
    m_d3dpp.Windowed = TRUE;
    m_d3dpp.FullScreen_RefreshRateInHz = 0;
    m_d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    // SetUpMultiMonitorTargets reads these two fields again for its depth surface, which has to
    // match the render target.
    m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_d3dpp.MultiSampleQuality = 0;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_hWndFocus = MainMonitorWindow();
    hr = m_pD3D->CreateDevice(m_dwAdapter, type, m_hWndFocus, singleBehavior | D3DCREATE_FPU_PRESERVE,
                              &m_d3dpp, &m_pd3dDevice);
    if (SUCCEEDED(hr)) {
      // A2: a swap chain for every further adapter.
      hr = CreateAdditionalSwapChains();
      if (SUCCEEDED(hr)) return hr;
      // The device works but a chain is missing. The chains are already released, and the device
      // must go too before the next attempt overwrites the pointer.
      m_pd3dDevice->Release();
      m_pd3dDevice = nullptr;
    }
    if (hr == D3DERR_DEVICELOST) return hr;

    // A3: a single device without multi-monitor output.
    LogPrintf(GetMainLog(), "ERROR: Failed to create device in multi head mode: %s\n", ErrorText(hr));
    LogPrintf(GetMainLog(), "       Trying to create device when multi head mode is disabled\n");
    // Also makes Initialize3DEnvironment skip SetUpMultiMonitorTargets after this attempt
    // succeeds.
    m_bMultiMonitor = FALSE;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    // Moved back to m_d3dpp before the array is freed; otherwise it would point at released
    // memory.
    m_pPresentParams = &m_d3dpp;
    m_pGroupPresentParams.reset();
    m_hWndFocus = MainMonitorWindow();
    hr = m_pD3D->CreateDevice(m_dwAdapter, type, m_hWndFocus, singleBehavior | D3DCREATE_FPU_PRESERVE,
                              &m_d3dpp, &m_pd3dDevice);
    if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST) return hr;
  }

  // Reached only from a full-screen request on one monitor: the multi-monitor attempts above have
  // already set Windowed to TRUE.
  if (!m_d3dpp.Windowed) {
    // B1: windowed.
    LogPrintf(GetMainLog(), "ERROR: Failed to create device %s\n", ErrorText(hr));
    LogPrintf(GetMainLog(), "       Trying to create device in windowed mode\n");
    m_d3dpp.Windowed = TRUE;
    m_d3dpp.FullScreen_RefreshRateInHz = 0;
    hr = m_pD3D->CreateDevice(adapter, type, m_hWndFocus, singleBehavior | D3DCREATE_FPU_PRESERVE, &m_d3dpp,
                              &m_pd3dDevice);
    if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST) return hr;
  }

  // B2: the smallest mode the program knows.
  LogPrintf(GetMainLog(), "ERROR: Failed to create device %s\n", ErrorText(hr));
  LogPrintf(GetMainLog(), "       Trying to create device in 640x480x16 mode\n");
  D3DAdapterInfo& record = m_Adapters[m_dwAdapter];
  D3DDeviceInfo& device = record.devices[record.dwCurrentDevice];
  const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  // Windowed is TRUE on every path to here, so this sets a back buffer size and not a screen mode.
  // R5G6B5 gives the 16 bits named in the log.
  m_d3dpp.BackBufferWidth = 640;
  m_d3dpp.BackBufferHeight = 480;
  m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
  // Takes device type and behavior from the adapter's own record, which drops any override passed
  // in by the caller.
  hr = m_pD3D->CreateDevice(m_dwAdapter, device.DeviceType, m_hWndFocus, mode.dwBehavior, &m_d3dpp,
                            &m_pd3dDevice);
  if (SUCCEEDED(hr)) record.devices[0].dwCurrentMode = FindModeIndex(m_dwAdapter, 640, 480, 0, D3DFMT_R5G6B5);
  return hr;
}

// Builds the text for the log, such as "HAL (hw vp): " and the adapter's description. Other device
// types get no description, and hardware or mixed processing is marked as simulated there. Text
// that is too long is cut to the buffer.
void CD3DApplication::BuildDeviceStats(D3DDEVTYPE type, DWORD behavior, const char* description) {
  const char* typeName = type == D3DDEVTYPE_HAL ? "HAL" : type == D3DDEVTYPE_REF ? "REF" : "SW";
  const bool hal = type == D3DDEVTYPE_HAL;
  const char* processing = "";
  // Tested first, because a pure device also has the hardware flag and would otherwise be reported
  // as plain "hw vp".
  if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (behavior & D3DCREATE_PUREDEVICE))
    processing = hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    processing = hal ? " (hw vp)" : " (simulated hw vp)";
  else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
    processing = hal ? " (mixed vp)" : " (simulated mixed vp)";
  else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    processing = " (sw vp)";
  if (hal)
    std::snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s%s: %s", typeName, processing, description);
  else
    std::snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s%s", typeName, processing);
}

// Completes a multi-monitor device: a depth surface the size of the main monitor, then the main
// adapter's back buffer as render target. A missing depth surface ends the program, while a
// failure with the render target is only logged.
void CD3DApplication::SetUpMultiMonitorTargets(const D3DModeInfo& mode) {
  if (m_bUseDepthBuffer) {
    RECT main = {};
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      if (m_Monitors[i].nAdapter == static_cast<int>(m_dwAdapter)) {
        main = m_Monitors[i].rcMonitor;
        break;
      }
    }
    IDirect3DSurface9* pDepth = nullptr;
    HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
        static_cast<UINT>(main.right - main.left), static_cast<UINT>(main.bottom - main.top),
        mode.DepthStencilFormat, m_d3dpp.MultiSampleType, m_d3dpp.MultiSampleQuality, TRUE, &pDepth, nullptr);
    if (SUCCEEDED(hr)) {
      hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
      // The device holds its own reference once the surface is set, so the local one is given up
      // either way.
      pDepth->Release();
    }
    if (FAILED(hr)) {
      LogPrintf(GetMainLog(), "ERROR: Failed to create depth stencil surface: %s\n", ErrorText(hr));
      ExitWithDesktopGivenBack(1);
    }
  }
  // The device starts out with the back buffer of head 0 as its target, so nothing has to change.
  if (m_dwAdapter == 0) return;
  IDirect3DSwapChain9* pChain = nullptr;
  // Extra swap chains mean the windowed fallback was used, where the main monitor has the device's
  // own chain 0. A group device has one chain per head: with main adapter 1 and no extra chains,
  // chain 1 is taken.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_wNumSwapChains ? 0 : m_dwAdapter, &pChain);
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "ERROR: Failed to get main swap chain: %s\n", ErrorText(hr));
    return;
  }
  IDirect3DSurface9* pBackBuffer = nullptr;
  hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer);
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "ERROR: Failed to get main swap chain back buffer: %s\n", ErrorText(hr));
  } else {
    hr = m_pd3dDevice->SetRenderTarget(0, pBackBuffer);
    if (FAILED(hr))
      LogPrintf(GetMainLog(), "ERROR: Failed to set render target for main chain: %s\n", ErrorText(hr));
    pBackBuffer->Release();
  }
  pChain->Release();
}

// Runs the whole set-up in a fixed order and returns the failure code if the device or its objects
// cannot be made. In both cases m_pd3dDevice is null afterwards; m_bActive is set only on full
// success.
HRESULT CD3DApplication::Initialize3DEnvironment() {
  D3DAdapterInfo& adapter = m_Adapters[m_dwAdapter];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  const D3DModeInfo mode = device.modes[device.dwCurrentMode];

  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  OnBeforeCreateDevice();
  // Must come before the parameters are filled, which then get the immediate interval. The
  // windowed multi-monitor fallback sets its own interval of one.
  if (m_bMultiMonitor) m_bVSync = false;
  FillPresentParameters(adapter, device, mode);

  UINT createAdapter = m_dwAdapter;
  D3DDEVTYPE type = device.DeviceType;
  DWORD behavior = mode.dwBehavior;
  for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
    // An adapter with this text in its description takes over creation, with the reference type
    // and hardware vertex processing. m_dwAdapter is not changed, so windows and modes still
    // follow the selected adapter.
    if (std::strstr(m_Adapters[a].d3dAdapterIdentifier.Description, "PerfHUD")) {
      createAdapter = a;
      type = D3DDEVTYPE_REF;
      behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }
  }

  CreateFurtherWindows();
  m_pPresentParams = &m_d3dpp;
  m_pGroupPresentParams.reset();
  if (m_bMultiMonitor) {
    behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    BuildMultiMonitorParameters();
  }

  HRESULT hr = CreateDeviceWithFallbacks(createAdapter, type, behavior);
  // The layer says here when the device draws nothing (no renderer, or drawing switched off).
  LogLayerNotices();
  if (FAILED(hr)) {
    m_pd3dDevice = nullptr;
    LogPrintf(GetMainLog(), "Can't CreateDevice: %s!\n", ErrorText(hr));
    return hr;
  }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hWnd) ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);
  }
  CDeviceStateManager::Instance()->SetDevice(m_pd3dDevice);
  DirectInputMouse* pMouse = CreateDirectInput();
  pMouse->SetDataFormat();
  pMouse->Acquire();

  // Replaces the earlier capabilities with those of the created device; AdaptersInGroup reads them
  // too.
  m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
  m_dwCreateFlags = mode.dwBehavior;
  // Scales are relative to a 1024x768 layout: a 1920x1080 back buffer gives 1.875 and 1.40625.
  // They are taken after creation because the fallbacks may have changed the size.
  m_fScaleX = static_cast<float>(m_d3dpp.BackBufferWidth) / 1024.0f;
  m_fScaleY = static_cast<float>(m_d3dpp.BackBufferHeight) / 768.0f;

  // Described as created: the fallbacks may have changed the adapter and the device type.
  D3DDEVICE_CREATION_PARAMETERS created = {};
  m_pd3dDevice->GetCreationParameters(&created);
  // Guards the array access below against an ordinal outside the adapter list.
  const UINT usedAdapter = created.AdapterOrdinal < m_dwNumAdapters ? created.AdapterOrdinal : m_dwAdapter;
  BuildDeviceStats(created.DeviceType, mode.dwBehavior,
                   m_Adapters[usedAdapter].d3dAdapterIdentifier.Description);
  LogPrintf(GetMainLog(), "Using device: %s\n", m_strDeviceStats);
  LogPrintf(GetMainLog(), "Available texture memory: %.2f MB\n",
            static_cast<double>(m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
  LogPrintf(GetMainLog(), "\n");

  IDirect3DSurface9* pBackBuffer = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer)) && pBackBuffer) {
    pBackBuffer->GetDesc(&m_d3dsdBackBuffer);
    pBackBuffer->Release();
  }

  if (m_bMultiMonitor) SetUpMultiMonitorTargets(mode);

  if (m_bWallpaperMode) {
    // Only a wallpaper that is not embedded needs a target of its own, and failing to get one ends
    // the program. An embedded one is ready as soon as the device exists.
    if (!m_bEmbedded) {
      if (FAILED(InitWallpaperTarget())) {
        MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_OK | MB_ICONERROR);
        ExitWithDesktopGivenBack(1);
      }
    } else {
      m_bWallpaperReady = true;
    }
  }

  // Asks m_d3dpp and not m_bWindowed, because the single-monitor fallback to a window changes only
  // the former.
  if (m_bShowCursorWhenFullscreen && !m_d3dpp.Windowed) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    // If the window class cannot be read, a null icon is passed on.
    const HICON icon = GetClassInfoExA(GetModuleHandleA(nullptr), "Direct3D Window", &windowClass)
                           ? windowClass.hIcon
                           : nullptr;
    SetDeviceCursorFromIcon(m_pd3dDevice, icon);
    m_pd3dDevice->ShowCursor(TRUE);
  }

  hr = InitDeviceObjects();
  // Scene time stays at 0 until the loop's first frame of this environment is done.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  ResetMainLoopState();
  LogPrintf(GetMainLog(), "Available texture memory: %.2f MB\n",
            static_cast<double>(m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
  if (FAILED(hr)) {
    GetMainLog()->Write("Error: InitDeviceObjects FAILED!\n");
    // Scene objects go first, then the extra chains, and the device last, since all of them were
    // created from it.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    ReleaseSwapChains();
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    return hr;
  }
  m_bActive = TRUE;
  return S_OK;
}
