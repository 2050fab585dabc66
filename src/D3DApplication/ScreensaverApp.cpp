// CScreensaverApp: start-up, the build hash and the search for the external scene archive.
#include <shlobj.h>
#include <tlhelp32.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "FileUtils.h"
#include "Log.h"
#include "MathUtils.h"
#include "Node.h"
#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"

namespace {

std::string WithSlash(std::string folder) {
  // An empty folder stays empty: a slash added there would turn a relative name into one at the
  // root of the drive. "C:\App" becomes "C:\App\", and "C:\" is left alone.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace

// Prepares the process before the base class creates the window and device: report switches,
// single instance, log, crash handling, tuning, then settings. The order matters, since later
// steps write to the log and the base class starts with the members filled from the settings.
HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  g_strProductKeyName = m_strTitle;
  g_pReportSentCallback = &WriteLastErrorReportTime;

  const std::string strCmdLine = GetCommandLineA();
  // RestartWithMissingResource starts the program with this switch. It is answered before
  // AcquireSingleInstance, so the message neither needs the instance mutex nor closes a running
  // instance.
  if (strCmdLine.find("/SHOWNORES") != std::string::npos) {
    MessageBoxA(nullptr,
                GetLocalizedText("Can't find the resource file! Please reinstall screensaver.").c_str(),
                GetLocalizedText("Error!").c_str(), MB_ICONERROR);
    ExitProcess(0);
  }
  if (strCmdLine.find("/SHOWEXCEPTION") != std::string::npos) {
    LoadSettings();
    ShowExceptionReport(m_strName.c_str());
  }

  if (FAILED(AcquireSingleInstance())) return E_FAIL;
  // In testing mode rand keeps its default seed and gives the same sequence in every run.
  if (!m_bTestingMode) srand(static_cast<unsigned>(std::time(nullptr)));

  const std::string& strTitle = m_bWallpaperMode ? m_strWallpaperTitle : m_strTitle;
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  char notice[64];
  std::snprintf(notice, sizeof(notice), " (c) %u Quorvantix", static_cast<unsigned>(now.wYear));
  m_strCaption = strTitle + notice;
  // The title points into m_strCaption, so changing the caption later means setting this pointer
  // again.
  m_strWindowTitle = m_strCaption.c_str();

  OpenMainLog(m_strName.c_str());
  LogPrintf(GetMainLog(), "%s %s (%s %s)\n", strTitle.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  LogPrintf(GetMainLog(), "Architecture: x86\n");
  LogPrintf(GetMainLog(), "Build Hash: %s\n", GetBuildHash().c_str());

  // Windows' own crash box is turned off, and the filter set next handles an unhandled exception
  // instead.
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&WriteMiniDump);
  g_pCrashCallback = &CrashReportCallback;

  // Without the tuning text every value reads as 0: the scene would show little but the sky.
  if (!m_Tuning.LoadFromResource())
    LogPrintf(GetMainLog(), "ERROR: The built-in tuning text (CONTROLFILE 108) did not load whole; values "
                            "after the first bad line read as 0\n");
  std::string strAppPath;
  // The value is read here just for the log; FindExternalSceneFile reads it again for its search.
  ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "AppPath", strAppPath, true);
  LogPrintf(GetMainLog(), "Installation directory: %s\n", strAppPath.c_str());
  m_Tuning.SetChangeHandler(this);

  LoadSettings();
  // These members are copied from the settings tree once, so LoadSettings has to come first. A
  // later change in the tree does not reach them by itself.
  m_dwAdapter = static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt());
  m_bMultiMonitor = m_Settings.GetNode("EnableMultiMonitorMode").GetInt();
  m_bShowBlackScreens = m_Settings.GetNode("ShowBlackScreens").GetInt();
  m_bAntialiasing = m_Settings.GetNode("EnableAntialiasing").GetInt() != 0;
  m_dwAntialiasingQuality = static_cast<DWORD>(m_Settings.GetNode("AntialiasingQualityLevel").GetInt());
  // Windows gives the same number to every program that registers this text, which lets another
  // process send the message.
  m_uReloadSettingsMessage = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  // The setting can only switch this on; 0 leaves the member as it was.
  if (m_Settings.GetNode("DisableMonitorSleep").GetInt() != 0) m_bDisableMonitorSleep = TRUE;

  if (m_bWallpaperMode && IsStartedByExplorer()) {
    // Started at log-on: let the desktop settle first.
    LogPrintf(GetMainLog(), "Autorun\n");
    SleepWithTimerPeriod(5000);
  }

  const HRESULT hr = CD3DApplication::Create(hInstance);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CScreensaverApp::OneTimeSceneInit() {
  LoadSettings();
  if (m_Settings.HasNode("GraphicsQuality", NodeValue::Int))
    LogPrintf(GetMainLog(), "Setting graphics quality: %i\n", m_Settings.GetNode("GraphicsQuality").GetInt());
  m_bWindowed = SaturatingInt(*m_Tuning.GetValue("Windowed")) != 0;
  if (m_bWallpaperMode) {
    LogPrintf(GetMainLog(), "Switching to windowed mode\n");
    // Wallpaper mode overrules the tuning value, whatever it says.
    m_bWindowed = TRUE;
  }
  SelectDisplayMode(m_dwAdapter);
  return S_OK;
}

// Compares this process's parent with the first explorer.exe in a snapshot of all processes. A
// failed snapshot, or either one not found, gives false.
bool CScreensaverApp::IsStartedByExplorer() {
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry = {};
  // Process32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  const DWORD dwSelf = GetCurrentProcessId();
  DWORD dwParent = 0, dwExplorer = 0;
  bool bParentKnown = false, bExplorerKnown = false, bResult = false;
  for (BOOL more = Process32First(hSnapshot, &entry); more; more = Process32Next(hSnapshot, &entry)) {
    if (entry.th32ProcessID == dwSelf) {
      dwParent = entry.th32ParentProcessID;
      bParentKnown = true;
    }
    if (!bExplorerKnown && lstrcmpiA(entry.szExeFile, "explorer.exe") == 0) {
      dwExplorer = entry.th32ProcessID;
      bExplorerKnown = true;
    }
    // The two entries can come in either order, so the walk goes on until both are known. With
    // parent 1200 and explorer.exe 1200 the result is true; with explorer.exe 3400 it is false.
    if (bParentKnown && bExplorerKnown) {
      bResult = dwParent == dwExplorer;
      break;
    }
  }
  CloseHandle(hSnapshot);
  return bResult;
}

// The text is cached after the first successful read. Without the resource it stays empty, and the
// next call looks again.
std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HRSRC hInfo = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
    HGLOBAL hData = hInfo ? LoadResource(nullptr, hInfo) : nullptr;
    const char* pBytes = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    // Resource data need not end in a null, so the resource's size bounds the length: 40 bytes
    // without a null give 40 characters, and a null at offset 8 gives 8.
    if (pBytes) m_strBuildHash.assign(pBytes, strnlen(pBytes, SizeofResource(nullptr, hInfo)));
  }
  return m_strBuildHash;
}

// Collects possible paths in order of preference and returns the first that exists: the program's
// folder, the installation folder, Program Files, then the current directory. An empty result
// means none was found.
std::string CScreensaverApp::FindExternalSceneFile(const std::string& strFile) {
  std::vector<std::string> candidates;
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, 261);
  std::string strProgram = path;
  candidates.push_back(FolderOf(strProgram) + strFile);

  std::string strAppPath;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "AppPath", strAppPath, true))) {
    candidates.push_back(WithSlash(strAppPath) + strFile);
  } else {
    // The uninstall entries are a fallback, asked only when "AppPath" cannot be read. Both may add
    // a candidate.
    for (const std::string& strEntry : {m_strTitle, m_strName + " 3D Screensaver and Animated Wallpaper"}) {
      std::string strLocation;
      const std::string strKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + strEntry;
      if (SUCCEEDED(
              ReadRegistryString(HKEY_LOCAL_MACHINE, strKey.c_str(), "InstallLocation", strLocation, false)))
        candidates.push_back(strLocation + "\\" + strFile);
    }
  }
  char folder[2048] = {};
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE))
    candidates.push_back(WithSlash(folder) + m_strAppId + "\\" + strFile);
  if (GetCurrentDirectoryA(sizeof(folder), folder)) candidates.push_back(WithSlash(folder) + strFile);

  // The test is for existence alone, so a folder of that name would match too.
  for (const std::string& candidate : candidates)
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return std::string();
}

// Returns the folder of the scene archive, or the path itself if it has no folder part. When the
// archive is nowhere, a second process shows the message and this one ends with exit code 1; an
// empty string comes back only if that process could not start.
std::string CScreensaverApp::RestartWithMissingResource() {
  const std::string strPath = FindExternalSceneFile(m_strAppId + ".sss");
  if (!strPath.empty()) {
    const std::string strFolder = FolderOf(strPath);
    return strFolder.empty() ? strPath : strFolder;
  }
  LogPrintf(GetMainLog(), "ERROR: Can't find external SSS file\n");
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  // The quotes keep a program path with spaces together as one argument.
  std::string command = std::string("\"") + path + "\" /SHOWNORES";
  GetMainLog()->Close();
  STARTUPINFOA si = {};
  si.cb = 68;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return std::string();
  // Closing the handles does not end the new process; it runs on after this one exits.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ExitProcess(1);
}
