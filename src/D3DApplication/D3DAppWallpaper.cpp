// CD3DApplication: the desktop host of an embedded wallpaper, the shell's request that makes the
// worker window behind the icons, and the display lookups.
#include <cstring>

#include "d3dapp.h"

namespace {

// The shell's request to the desktop window: make (lParam 0 or 1) the worker window behind the icons.
const UINT kSpawnWorkerMessage = 0x52C;
const WPARAM kSpawnWorkerRequest = 13;
// Builds from 26100 keep the icon view in the desktop window and take a layered child there.
const DWORD kLayeredChildBuild = 26100;
const DWORD kHostSearchMs = 5000;

HWND FindProgman() { return FindWindowA("Progman", "Program Manager"); }

bool IsWindows8OrLater() {
  OSVERSIONINFOEXW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  ULONGLONG mask = 0;
  VER_SET_CONDITION(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  VER_SET_CONDITION(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  VER_SET_CONDITION(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
         FALSE;
}

}  // namespace

void CD3DApplication::SleepWithTimerPeriod(UINT dwMilliseconds) {
  timeBeginPeriod(m_dwTimerResolution);
  Sleep(dwMilliseconds);
  timeEndPeriod(m_dwTimerResolution);
}

void CD3DApplication::SendProgmanSpawnMessage() {
  if (HWND hProgman = FindProgman()) SendMessageA(hProgman, kSpawnWorkerMessage, kSpawnWorkerRequest, 1);
}

void CD3DApplication::FindDesktopHostWindow() {
  OSVERSIONINFOEXA version;
  if (ReadVersionByRtl(&version)) m_bLayeredChild = version.dwBuildNumber >= kLayeredChildBuild;

  HWND hProgman = FindProgman();
  if (!hProgman) return;
  // The answers do not matter: the search below waits for the worker to appear.
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hProgman, kSpawnWorkerMessage, kSpawnWorkerRequest, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(hProgman, kSpawnWorkerMessage, kSpawnWorkerRequest, 1, SMTO_NORMAL, 1000, &result);

  HWND hHost = hProgman;
  if (!m_bLayeredChild) {
    // The worker behind the icons is the one after the worker that holds "SHELLDLL_DefView".
    HWND hWorker = nullptr, hCandidate = nullptr;
    bool bIconsFound = false;
    const DWORD dwStart = GetTickCount();
    do {
      SleepWithTimerPeriod(10);
      hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr);
      if (hWorker) {
        bIconsFound = FindWindowExA(hWorker, nullptr, "SHELLDLL_DefView", nullptr) != nullptr;
        if (bIconsFound) {
          if (HWND hNext = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr)) {
            hCandidate = hNext;
            break;
          }
        }
      }
      hCandidate = hWorker;
    } while (GetTickCount() - dwStart < kHostSearchMs);
    if (!bIconsFound) return;

    if (IsWindows8OrLater()) {
      hHost = hCandidate;
    } else {
      // Before Windows 8 the worker would cover the wallpaper drawn into the desktop window.
      ShowWindow(hCandidate, SW_HIDE);
      hHost = hProgman;
    }
  }
  m_hDesktopHost = hHost;
}

int CD3DApplication::FindAdapterByName(const char* strDeviceName) {
  return FindAdapterByDeviceName(m_Adapters, m_dwNumAdapters, strDeviceName);
}

int CD3DApplication::FindMonitorByAdapter(int nAdapter) {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].nAdapter == nAdapter) return static_cast<int>(i);
  return -1;
}

int CD3DApplication::IsDisplayModeChanged(DWORD dwAdapter) {
  D3DDISPLAYMODE mode;
  std::memset(&mode, 0, sizeof(mode));
  if (!m_pD3D || dwAdapter >= m_dwNumAdapters || FAILED(m_pD3D->GetAdapterDisplayMode(dwAdapter, &mode)))
    return 0;
  const D3DDISPLAYMODE& desktop = m_Adapters[dwAdapter].d3ddmDesktop;
  return mode.Width != desktop.Width || mode.Height != desktop.Height ? 1 : 0;
}
