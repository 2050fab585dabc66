// CScreensaverApp: one instance per mode, the instance and pause events, restart and close.
#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "Log.h"
#include "ScreensaverAppInclude.h"
#include "Timer.h"

// Keeps one running copy for each mode and lets the two modes talk through named kernel objects.
// At start a copy claims its mode's mutex, asking an older copy to leave by event, then by window
// message, and ending it if it stays. A screensaver also signals the wallpaper's pause event. The
// running program then polls: its own event leads to a close request, and a paused wallpaper
// resumes once the screensaver's mutex is gone. These names are the contract between processes, so
// all copies must agree on them.
const char* const CScreensaverApp::kScreensaverMutex = "Quorvantix Screensaver mutex";
const char* const CScreensaverApp::kWallpaperMutex = "Quorvantix Animated Wallpaper mutex";
const char* const CScreensaverApp::kScreensaverEvent = "Quorvantix Screensaver event";
const char* const CScreensaverApp::kWallpaperEvent = "Quorvantix Animated Wallpaper event";
const char* const CScreensaverApp::kWallpaperPauseEvent = "Quorvantix Animated Wallpaper pause event";

namespace {

const char kWindowClass[] = "Direct3D Window";

// The buffer is zeroed and one longer than the size passed, so the text stays terminated even when
// the path is cut.
std::string RunningProgramPath() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// File paths compare without case, as the platform's do.
bool SamePath(const std::string& a, const std::string& b) {
  // Equal lengths are settled first, so the loop can index both strings by the size of one.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string ProcessImagePath(HANDLE hProcess) {
  char path[MAX_PATH + 1] = {};
  DWORD size = sizeof(path);
  // On failure the path is empty, which does not match this program's own non-empty path, so a
  // process that can't be identified is left alone.
  if (!QueryFullProcessImageNameA(hProcess, 0, path, &size)) return std::string();
  return std::string(path, size);
}

struct InstanceWindow {
  HWND hWnd;
  DWORD dwProcessId;
};

// Passed through the enumeration's LPARAM; one search is shared by several enumerations, which add
// to the same list.
struct WindowSearch {
  std::string strTitle;
  DWORD dwSelf;
  std::vector<InstanceWindow> found;
};

// Windows of the framework's class whose caption starts with the mode's title, in other
// processes.
BOOL CALLBACK CollectModeWindow(HWND hWnd, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  char className[64] = {};
  char title[512] = {};
  GetClassNameA(hWnd, className, sizeof(className));
  // TRUE keeps the enumeration going, so a window that does not match is skipped and does not end
  // the search.
  if (std::string(className) != kWindowClass) return TRUE;
  GetWindowTextA(hWnd, title, sizeof(title));
  if (std::string(title).compare(0, search->strTitle.size(), search->strTitle) != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hWnd, &pid);
  if (pid && pid != search->dwSelf) search->found.push_back({hWnd, pid});
  return TRUE;
}

}  // namespace

HRESULT CScreensaverApp::AcquireSingleInstance() {
  const char* mutexName = m_bWallpaperMode ? kWallpaperMutex : kScreensaverMutex;
  const char* eventName = m_bWallpaperMode ? kWallpaperEvent : kScreensaverEvent;

  // CreateMutexA returns a handle even when the name exists; only GetLastError tells the cases
  // apart, so it must be read before another system call.
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Ask the old instance of this mode to close, and wait for its mutex.
    if (HANDLE hOld = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName)) {
      SetEvent(hOld);
      CloseHandle(hOld);
    }
    WaitForSingleObject(m_hInstanceMutex, 1000);
    // The name lives as long as any handle to it is open. Without closing our own, the next create
    // would report an existing mutex even after the old copy had gone.
    CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(m_hInstanceMutex);
      m_hInstanceMutex = nullptr;
      KillOtherInstances();
      // An ended process may take a moment to release its handles, hence ten tries with half a
      // second after each failed one, about five seconds before E_FAIL.
      for (int i = 0; i < 10; ++i) {
        m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
        if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS) break;
        if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
        SleepWithTimerPeriod(500);
      }
      if (!m_hInstanceMutex) return E_FAIL;
    }
  }

  // Auto-reset and initially unsignalled: a successful poll uses up the signal, so one request is
  // acted on once.
  m_hInstanceEvent = CreateEventA(nullptr, FALSE, FALSE, eventName);
  if (m_bWallpaperMode) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kWallpaperPauseEvent);
  } else if (HANDLE hPause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kWallpaperPauseEvent)) {
    SetEvent(hPause);
    CloseHandle(hPause);
  }
  return S_OK;
}

int CScreensaverApp::KillOtherInstances(DWORD dwWaitMs) {
  // Only this very program in this mode: its executable path and its mode's window. Other
  // programs, and this program's other mode, are never touched.
  WindowSearch search;
  search.strTitle = ModeTitle();
  search.dwSelf = GetCurrentProcessId();
  // An empty title is a prefix of every caption and would match all windows of the class.
  if (search.strTitle.empty()) return 0;
  EnumWindows(&CollectModeWindow, reinterpret_cast<LPARAM>(&search));
  // An embedded wallpaper's window is a child of the desktop host: the program manager, or a worker
  // window of the shell.
  std::vector<HWND> hosts;
  // EnumWindows reports top-level windows only, so the children of these hosts are searched
  // separately.
  if (HWND hProgman = GetShellWindow()) hosts.push_back(hProgman);
  for (HWND hWorker = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr); hWorker;
       hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr))
    hosts.push_back(hWorker);
  for (HWND hHost : hosts) EnumChildWindows(hHost, &CollectModeWindow, reinterpret_cast<LPARAM>(&search));

  const std::string strSelf = RunningProgramPath();
  std::vector<HANDLE> processes;
  std::vector<DWORD> ids;
  for (const InstanceWindow& window : search.found) {
    // A process can own several matching windows; it is opened, asked and counted once.
    bool known = false;
    for (DWORD id : ids) known = known || id == window.dwProcessId;
    if (known) continue;
    HANDLE hProcess = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                  window.dwProcessId);
    if (!hProcess) continue;
    if (!SamePath(ProcessImagePath(hProcess), strSelf)) {
      CloseHandle(hProcess);
      continue;
    }
    // All copies are asked before any is waited for, so they can close side by side.
    PostMessageA(window.hWnd, WM_CLOSE, 0, 0);
    processes.push_back(hProcess);
    ids.push_back(window.dwProcessId);
  }

  // The close request first; the process is ended only when it has not gone in time.
  const DWORD start = timeGetTime();
  for (HANDLE hProcess : processes) {
    // The limit is shared, not given to each process: with 3000 and 1200 already spent, the next
    // wait is at most 1800, and later 0. The unsigned difference stays right when the timer wraps.
    const DWORD spent = timeGetTime() - start;
    const DWORD wait = spent < dwWaitMs ? dwWaitMs - spent : 0;
    if (WaitForSingleObject(hProcess, wait) == WAIT_TIMEOUT) TerminateProcess(hProcess, 9);
    CloseHandle(hProcess);
  }
  return static_cast<int>(processes.size());
}

void CScreensaverApp::PollInstanceEvents() {
  if (m_hInstanceEvent && WaitForSingleObject(m_hInstanceEvent, 0) == WAIT_OBJECT_0) RequestClose();
  if (!m_bWallpaperMode) return;

  const DWORD now = timeGetTime();
  // The first call only starts the interval, so the pause and resume checks begin more than a
  // second later. The close event above is polled on each call.
  if (!m_bPauseCheckStarted) {
    m_bPauseCheckStarted = true;
    m_dwLastPauseCheck = now;
  }
  if (now - m_dwLastPauseCheck <= 1000) return;

  // Only a pause made by the screensaver is undone here; a wallpaper made inactive for another
  // reason stays so. If the mutex opens, the screensaver is still running.
  if (m_bPausedByScreensaver && !m_bActive) {
    if (HANDLE hScreensaver = OpenMutexA(SYNCHRONIZE, TRUE, kScreensaverMutex)) {
      CloseHandle(hScreensaver);
    } else {
      if (m_pGlobalTimer) m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
      m_bActive = TRUE;
      // Undo exactly what the pause muted.
      UnmuteWallpaperSounds();
      m_bPausedByScreensaver = FALSE;
    }
  }
  // The wait comes before the m_bActive test, so a signal that arrives while the wallpaper is
  // inactive is used up without effect.
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
    m_bActive = FALSE;
    MuteWallpaperSounds();
    m_bPausedByScreensaver = TRUE;
  }
  m_dwLastPauseCheck = timeGetTime();
}

// The quotes keep a path with spaces together as one argument, apart from the switch.
std::string CScreensaverApp::BuildAutorunCommand() const { return "\"" + RunningProgramPath() + "\" /w"; }

void CScreensaverApp::Restart() {
  std::string command = BuildAutorunCommand();
  LogPrintf(GetMainLog(), "Restarting %s ... ", command.c_str());
  STARTUPINFOA si = {};
  si.cb = 68;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  // The command line has to be a writable buffer, hence the string's own storage and not c_str().
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    LogPrintf(GetMainLog(), "succeeded\n");
  } else {
    LogPrintf(GetMainLog(), "failed (%u)\n", static_cast<unsigned>(GetLastError()));
    // The shell opens the program itself, with the switch as its parameters.
    ShellExecuteA(GetDesktopWindow(), "open", RunningProgramPath().c_str(), "/w", nullptr, SW_SHOWNORMAL);
  }
  // Closing these handles does not end the new process. After a failed start they are still null
  // and are skipped.
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  GetMainLog()->Close();
  RequestClose();
}

void CScreensaverApp::RequestClose() {
  m_bActive = FALSE;
  // Posted, not sent: the call returns at once and the window handles the close later in its
  // message loop.
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}
