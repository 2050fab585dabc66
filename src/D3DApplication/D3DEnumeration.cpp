// Adapters with their hardware device and full-screen modes, depth-stencil formats, and the
// monitors attached to the desktop.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "d3dapp.h"

namespace {

// Sorts by width, then height, both ascending; for the same size the format with the larger number
// comes first. D3DFMT_R5G6B5 is 23 and D3DFMT_X8R8G8B8 is 22, so the 16-bit variant of a size
// precedes its 32-bit one.
bool CandidateLess(const D3DCandidateMode& a, const D3DCandidateMode& b) {
  if (a.Width != b.Width) return a.Width < b.Width;
  if (a.Height != b.Height) return a.Height < b.Height;
  return static_cast<DWORD>(a.Format) > static_cast<DWORD>(b.Format);
}

}  // namespace

// Builds one record per usable adapter: collect and sort the candidate modes, test each display
// format once, then keep the modes whose format passed. m_dwNumAdapters moves on only when an
// adapter yields a device, so a position in m_Adapters can differ from Direct3D's adapter number.
// Fails with AppErrNoCompatibleDevices when no adapter qualifies.
HRESULT CD3DApplication::BuildDeviceList() {
  const UINT adapterCount = m_pD3D->GetAdapterCount();
  bool adapterLimitLogged = false;
  for (UINT iAdapter = 0; iAdapter < adapterCount; ++iAdapter) {
    if (m_dwNumAdapters >= kMaxAdapters) {
      if (!adapterLimitLogged)
        LogPrintf(GetMainLog(),
                  "Too many Direct3D adapters: adapter %u and the following ones are not listed\n", iAdapter);
      adapterLimitLogged = true;
      break;
    }
    D3DAdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
    StartAdapterRecord(m_pD3D, iAdapter, &adapter);

    D3DCandidateMode candidates[kMaxCandidateModes];
    // One slot more than there can be modes: slot 0 holds the desktop format, and each taken mode
    // adds at most one further format.
    D3DFORMAT formats[kMaxCandidateModes + 1];
    DWORD numFormats = 0;
    formats[numFormats++] = adapter.d3ddmDesktop.Format;
    const D3DFORMAT kAdapterFormats[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8};
    const DWORD numCandidates =
        CollectCandidateModes(m_pD3D, iAdapter, kAdapterFormats, 2, candidates, formats, &numFormats);
    // The sorted order carries over into device.modes, so the mode indices handed out later follow
    // it.
    std::sort(candidates, candidates + numCandidates, CandidateLess);

    D3DDeviceInfo& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(iAdapter, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";
    device.bCanDoWindowed = FALSE;
    device.bWindowed = FALSE;
    device.dwNumModes = 0;
    device.dwCurrentMode = 0;
    device.MultiSampleType = D3DMULTISAMPLE_NONE;

    // Major and minor version packed as major * 10 + minor, the scale m_dwMinPixelShaderVersion is
    // compared on: shader model 2.0 gives 20, 1.4 gives 14.
    const INT pixelShaderVersion =
        static_cast<INT>(D3DSHADER_VERSION_MAJOR(device.d3dCaps.PixelShaderVersion) * 10 +
                         D3DSHADER_VERSION_MINOR(device.d3dCaps.PixelShaderVersion));
    if (pixelShaderVersion >= m_dwMinPixelShaderVersion) {
      // These three arrays run parallel to formats: entry f holds the test result, vertex
      // processing flag and depth format for formats[f]. Testing per format avoids repeating the
      // device checks for every mode.
      bool confirmed[kMaxCandidateModes + 1] = {};
      DWORD behavior[kMaxCandidateModes + 1] = {};
      D3DFORMAT depthFormat[kMaxCandidateModes + 1] = {};
      for (DWORD f = 0; f < numFormats; ++f) {
        // The same format serves as display and back buffer format, and FALSE asks about
        // full-screen use.
        if (FAILED(m_pD3D->CheckDeviceType(iAdapter, device.DeviceType, formats[f], formats[f], FALSE)))
          continue;
        const bool hardwareTnL = (device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
        // Hardware vertex processing needs the transform and lighting capability, ConfirmDevice's
        // consent and, if m_bHwVertexProcessingNeedsShaders is set, a vertex shader version with a
        // major number other than 0. When one of these is missing, the software variant is offered
        // to ConfirmDevice instead.
        if (hardwareTnL &&
            (!m_bHwVertexProcessingNeedsShaders ||
             D3DSHADER_VERSION_MAJOR(device.d3dCaps.VertexShaderVersion) != 0) &&
            SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]))) {
          behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
          confirmed[f] = true;
        } else if (SUCCEEDED(
                       ConfirmDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
          behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
          confirmed[f] = true;
        }
        // With a depth buffer in use, a format without a matching depth-stencil format is
        // withdrawn again. Without one, depthFormat[f] stays 0, which the mode record uses for "no
        // depth buffer".
        if (confirmed[f] && m_bUseDepthBuffer &&
            !FindDepthStencilFormat(iAdapter, device.DeviceType, formats[f], &depthFormat[f]))
          confirmed[f] = false;
      }
      // The modes form the outer loop so that device.modes keeps the sorted order. Entries of
      // formats are distinct, so a candidate matches at most one of them and is added at most
      // once.
      for (DWORD c = 0; c < numCandidates; ++c) {
        for (DWORD f = 0; f < numFormats; ++f) {
          if (formats[f] != candidates[c].Format || !confirmed[f]) continue;
          if (device.dwNumModes >= kMaxDeviceModes) continue;
          device.modes[device.dwNumModes++] = {candidates[c].Width, candidates[c].Height,
                                               candidates[c].Format, behavior[f], depthFormat[f]};
        }
      }
      // Slot 0 is the desktop format, the one a window has to work with.
      if (confirmed[0]) {
        device.bCanDoWindowed = TRUE;
        device.bWindowed = TRUE;
      }
      // A device counts only with at least one full-screen mode, even if the desktop format was
      // confirmed for windowed use.
      if (device.dwNumModes > 0) adapter.dwNumDevices = 1;
    }
    // Without a device the count stays put and the next adapter overwrites this record.
    if (adapter.dwNumDevices > 0) ++m_dwNumAdapters;
  }

  if (m_dwNumAdapters == 0) return AppErrNoCompatibleDevices;

  D3DDISPLAYMODE desktop;
  m_pD3D->GetAdapterDisplayMode(0, &desktop);
  m_Adapters[0].dwCurrentDevice = 0;
  // When the desktop's size and format are not in the list, FindModeIndex gives 0, the first mode
  // in sorted order.
  m_Adapters[0].devices[0].dwCurrentMode = FindModeIndex(0, desktop.Width, desktop.Height, 0, desktop.Format);
  m_bWindowed = TRUE;
  return S_OK;
}

// Narrows the table to formats with enough depth and stencil bits, then lets the free function of
// the same name ask Direct3D about them in table order. With minimums of 16 and 0 all but
// D3DFMT_D15S1 remain, since 15 is below 16; with 24 and 8 only D3DFMT_D24S8 does.
bool CD3DApplication::FindDepthStencilFormat(UINT iAdapter, D3DDEVTYPE DeviceType, D3DFORMAT TargetFormat,
                                             D3DFORMAT* pDepthStencilFormat) {
  struct Candidate {
    D3DFORMAT format;
    DWORD maxDepthBits;
    DWORD maxStencilBits;
  };
  static const Candidate kCandidates[] = {
      {D3DFMT_D32, 32, 0},     {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
      {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},
  };
  D3DFORMAT formats[sizeof(kCandidates) / sizeof(kCandidates[0])];
  size_t numFormats = 0;
  for (const Candidate& c : kCandidates)
    if (m_dwMinDepthBits <= c.maxDepthBits && m_dwMinStencilBits <= c.maxStencilBits)
      formats[numFormats++] = c.format;
  // The leading :: is needed because the member function hides the free one inside the class.
  return ::FindDepthStencilFormat(m_pD3D, iAdapter, DeviceType, TargetFormat, formats, numFormats,
                                  pDepthStencilFormat);
}

// Run this after BuildDeviceList: each monitor is tied to its adapter by looking its device name
// up in m_Adapters.
void CD3DApplication::EnumerateMonitors() {
  m_dwNumMonitors = ::EnumerateMonitors(m_Monitors, m_Adapters, m_dwNumAdapters);
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    const D3DMonitorInfo& monitor = m_Monitors[i];
    LogPrintf(GetMainLog(), "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", i,
              static_cast<int>(monitor.rcMonitor.left), static_cast<int>(monitor.rcMonitor.right),
              static_cast<int>(monitor.rcMonitor.top), static_cast<int>(monitor.rcMonitor.bottom),
              monitor.dwRefreshRate);
  }
}

// The unnamed fourth argument is ignored; only size and format decide.
DWORD CD3DApplication::FindModeIndex(DWORD dwAdapter, DWORD dwWidth, DWORD dwHeight, DWORD,
                                     D3DFORMAT Format) {
  return ::FindModeIndex(m_Adapters, m_dwNumAdapters, dwAdapter, dwWidth, dwHeight, Format);
}

// Scans all modes and replaces the best one only when a mode is both wider and taller. After 1024
// x 768, a 1280 x 720 mode does not win but 1280 x 1024 does. Of two modes with equal size the
// earlier stays. The result is 0 when the adapter has no modes; dwAdapter is not range-checked and
// must be a valid record index.
DWORD CD3DApplication::FindLargestMode(DWORD dwAdapter) {
  const D3DAdapterInfo& adapter = m_Adapters[dwAdapter];
  DWORD best = 0, bestWidth = 0, bestHeight = 0;
  for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
    const D3DDeviceInfo& device = adapter.devices[d];
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      if (device.modes[m].Width > bestWidth && device.modes[m].Height > bestHeight) {
        best = m;
        bestWidth = device.modes[m].Width;
        bestHeight = device.modes[m].Height;
      }
    }
  }
  return best;
}

DWORD FindModeIndex(const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters, DWORD dwAdapter, DWORD dwWidth,
                    DWORD dwHeight, D3DFORMAT Format) {
  if (dwAdapter >= dwNumAdapters) return 0;
  const D3DAdapterInfo& adapter = pAdapters[dwAdapter];
  for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
    const D3DDeviceInfo& device = adapter.devices[d];
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      const D3DModeInfo& mode = device.modes[m];
      // The index counts within this device's own mode list and does not tell which device
      // matched.
      if (mode.Width == dwWidth && mode.Height == dwHeight && mode.Format == Format) return m;
    }
  }
  return 0;
}

int FindAdapterByDeviceName(const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters, const char* strDeviceName) {
  for (DWORD i = 0; i < dwNumAdapters; ++i)
    if (std::strcmp(pAdapters[i].d3dAdapterIdentifier.DeviceName, strDeviceName) == 0)
      return static_cast<int>(i);
  return -1;
}

// Walks the display devices and fills pMonitors[count], advancing count only once a device has
// proved to be attached to the desktop. The array must have room for kMaxMonitors records.
DWORD EnumerateMonitors(D3DMonitorInfo* pMonitors, const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters) {
  DWORD count = 0;
  DISPLAY_DEVICEA displayDevice;
  for (DWORD i = 0;; ++i) {
    // The structure is cleared and its cb set again for each call, because the API checks the size
    // and the previous device's data must not linger.
    std::memset(&displayDevice, 0, sizeof(displayDevice));
    displayDevice.cb = sizeof(displayDevice);
    // Failure here means the index is past the last display device, which is the normal way out of
    // the loop.
    if (!EnumDisplayDevicesA(nullptr, i, &displayDevice, 0)) break;
    if (displayDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;

    DISPLAY_DEVICEA monitorDevice;
    std::memset(&monitorDevice, 0, sizeof(monitorDevice));
    monitorDevice.cb = sizeof(monitorDevice);
    // Asks for the first monitor on this display device. If there is none, the cleared structure
    // leaves the description empty.
    EnumDisplayDevicesA(displayDevice.DeviceName, 0, &monitorDevice, 0);

    D3DMonitorInfo& monitor = pMonitors[count];
    std::memset(&monitor, 0, sizeof(monitor));
    std::snprintf(monitor.strAdapterDesc, sizeof(monitor.strAdapterDesc), "%s", displayDevice.DeviceString);
    std::snprintf(monitor.strMonitorDesc, sizeof(monitor.strMonitorDesc), "%s", monitorDevice.DeviceString);
    monitor.nAdapter = FindAdapterByDeviceName(pAdapters, dwNumAdapters, displayDevice.DeviceName);
    // The record is already partly filled at this point, but count has not moved, so the next
    // device clears and reuses it.
    if (!(displayDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;

    DEVMODEA settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.dmSize = sizeof(settings);
    EnumDisplaySettingsA(displayDevice.DeviceName, ENUM_CURRENT_SETTINGS, &settings);
    // The primary monitor keeps the 0, 0 left by the memset, as the virtual desktop has its origin
    // there. Others take their position from the settings, which may be negative.
    if (!(displayDevice.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
      monitor.rcMonitor.left = settings.dmPosition.x;
      monitor.rcMonitor.top = settings.dmPosition.y;
    }
    // Right and bottom are exclusive edges: a 1920 x 1080 monitor placed at 1920, 0 gets right
    // 3840 and bottom 1080.
    monitor.rcMonitor.right = monitor.rcMonitor.left + static_cast<LONG>(settings.dmPelsWidth);
    monitor.rcMonitor.bottom = monitor.rcMonitor.top + static_cast<LONG>(settings.dmPelsHeight);
    monitor.hMonitor = MonitorFromRect(&monitor.rcMonitor, MONITOR_DEFAULTTONULL);
    monitor.dwRefreshRate = settings.dmDisplayFrequency;
    // Stops as soon as the array is full, before another record could be started beyond its end.
    if (++count == kMaxMonitors) break;
  }
  return count;
}

bool FindDepthStencilFormat(IDirect3D9* pD3D, UINT iAdapter, D3DDEVTYPE DeviceType, D3DFORMAT TargetFormat,
                            const D3DFORMAT* pCandidates, size_t numCandidates,
                            D3DFORMAT* pDepthStencilFormat) {
  // The order of the candidates is the order of preference. When none passes, *pDepthStencilFormat
  // is left as the caller set it.
  for (size_t i = 0; i < numCandidates; ++i) {
    if (FAILED(pD3D->CheckDeviceFormat(iAdapter, DeviceType, TargetFormat, D3DUSAGE_DEPTHSTENCIL,
                                       D3DRTYPE_SURFACE, pCandidates[i])))
      continue;
    // A format can exist as a depth-stencil surface and still not combine with this render target,
    // hence the second question.
    if (FAILED(
            pD3D->CheckDepthStencilMatch(iAdapter, DeviceType, TargetFormat, TargetFormat, pCandidates[i])))
      continue;
    *pDepthStencilFormat = pCandidates[i];
    return true;
  }
  return false;
}

DWORD CollectCandidateModes(IDirect3D9* pD3D, UINT iAdapter, const D3DFORMAT* pAdapterFormats,
                            size_t numAdapterFormats, D3DCandidateMode* pModes, D3DFORMAT* pFormats,
                            DWORD* pdwNumFormats) {
  DWORD numModes = 0;
  bool limitLogged = false;
  for (size_t f = 0; f < numAdapterFormats; ++f) {
    const UINT modeCount = pD3D->GetAdapterModeCount(iAdapter, pAdapterFormats[f]);
    for (UINT iMode = 0; iMode < modeCount; ++iMode) {
      D3DDISPLAYMODE mode;
      if (FAILED(pD3D->EnumAdapterModes(iAdapter, pAdapterFormats[f], iMode, &mode))) continue;
      if (mode.Width < 640 || mode.Height < 480) continue;
      // Direct3D lists a size once per refresh rate; comparing without the rate folds 1024 x 768
      // at 60 and at 75 Hz into one entry.
      const bool known = std::any_of(pModes, pModes + numModes, [&mode](const D3DCandidateMode& c) {
        return c.Width == mode.Width && c.Height == mode.Height && c.Format == mode.Format;
      });
      if (known) continue;
      // Tested after the duplicate check, so only a mode that is really new counts as one too
      // many. The message appears once per call.
      if (numModes >= kMaxCandidateModes) {
        if (!limitLogged)
          LogPrintf(GetMainLog(), "Too many display modes on adapter %u: modes beyond %u are not listed\n",
                    iAdapter, kMaxCandidateModes);
        limitLogged = true;
        continue;
      }
      pModes[numModes++] = {mode.Width, mode.Height, mode.Format};
      // The list may already hold entries, such as the desktop format put in by BuildDeviceList,
      // and stays free of duplicates. One append per taken mode at most keeps it within
      // kMaxCandidateModes + 1 if it starts with no more than one.
      if (std::find(pFormats, pFormats + *pdwNumFormats, mode.Format) == pFormats + *pdwNumFormats)
        pFormats[(*pdwNumFormats)++] = mode.Format;
    }
  }
  return numModes;
}

// Both structures are cleared before the queries because BuildDeviceList reuses the record of a
// rejected adapter; if a query fails, no data of the former adapter should show through.
void StartAdapterRecord(IDirect3D9* pD3D, UINT iAdapter, D3DAdapterInfo* pAdapter) {
  std::memset(&pAdapter->d3dAdapterIdentifier, 0, sizeof(pAdapter->d3dAdapterIdentifier));
  std::memset(&pAdapter->d3ddmDesktop, 0, sizeof(pAdapter->d3ddmDesktop));
  pD3D->GetAdapterIdentifier(iAdapter, 0, &pAdapter->d3dAdapterIdentifier);
  pD3D->GetAdapterDisplayMode(iAdapter, &pAdapter->d3ddmDesktop);
  pAdapter->dwNumDevices = 0;
  pAdapter->dwCurrentDevice = 0;
}
