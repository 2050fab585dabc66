// CScreensaverApp: the tray icon and its menu, the autorun entry, the start of the settings module and
// the end of Run.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "AutorunEntry.h"
#include "DesktopOutput.h"
#include "Log.h"
#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"

namespace {

// Copies text into a fixed field, cut to fit and terminated.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // With N = 64, a text of 100 characters keeps its first 63 and the zero goes to field[63]; a
  // text of 5 is copied whole and ends at field[5].
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = 0;
}

// IsAutorunEnabled lowers both commands with this before comparing them. The cast to unsigned char
// matters because tolower is undefined for negative values, which a plain char above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The settings module in the system folder; on NTFS the name with underscores for blanks is
// preferred when it exists.
std::string SettingsModulePath(const std::string& strTitle) {
  // The file system is that of drive C:. If the query fails, bNtfs stays false and the name with
  // blanks is used.
  char fileSystem[MAX_PATH + 1] = {};
  bool bNtfs = false;
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem))) {
    std::string name = fileSystem;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bNtfs = name == "NTFS";
  }
  char folder[2048] = {};
  GetSystemDirectoryA(folder, sizeof(folder));
  const std::string strModule = strTitle + ".scr";
  if (bNtfs) {
    // The title "My Saver" gives "My_Saver.scr" here and "My Saver.scr" at the end. The last path
    // is returned without a look at the disk, so a missing module shows only when the start fails.
    std::string strUnderscored = strModule;
    for (char& c : strUnderscored)
      if (c == ' ') c = '_';
    const std::string strPath = std::string(folder) + "\\" + strUnderscored;
    if (GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES) return strPath;
  }
  return std::string(folder) + "\\" + strModule;
}

// Starts the settings module. The path is also the application name, so a path with blanks never
// starts a program named by its first words.
bool StartSettingsModule(const std::string& strPath, std::string command, PROCESS_INFORMATION* pi) {
  LogPrintf(GetMainLog(), "Opening settings window: %s ... ", command.c_str());
  // command is taken by value because CreateProcessA wants a writable command line, and
  // &command[0] hands it this private copy.
  STARTUPINFOA si = {};
  si.cb = 68;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  if (CreateProcessA(strPath.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi)) {
    LogPrintf(GetMainLog(), "succeeded\n");
    return true;
  }
  LogPrintf(GetMainLog(), "failed (%u)\n", static_cast<unsigned>(GetLastError()));
  return false;
}

// Closing the handles does not end the started process. Null handles are skipped, so this also
// works after a failed start, provided the caller zeroed the structure first.
void CloseProcessHandles(PROCESS_INFORMATION& pi) {
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  pi.hProcess = pi.hThread = nullptr;
}

// A wallpaper switch of the settings, read without adding it to the tree: the menu thread reads
// while the main thread owns the tree.
bool IsSettingOn(const Node& settings, const char* name) {
  // A missing entry counts as off, just like a value of zero or less.
  const auto& entries = settings.GetEntries();
  const auto it = entries.find(name);
  return it != entries.end() && it->second.GetInt() > 0;
}

}  // namespace

// Fills m_nid once for all later tray calls: the shell finds the icon again by hWnd and uID, so
// these must stay unchanged until RemoveTrayIcon.
void CScreensaverApp::InitTrayIcon() {
  std::memset(&m_nid, 0, sizeof(m_nid));
  m_nid.cbSize = sizeof(m_nid);
  m_nid.hWnd = m_hWnd;
  m_nid.uID = kTrayIconId;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_nid.uCallbackMessage = kTrayCallbackMessage;
  m_nid.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_DEFAULTCOLOR));
  CopyField(m_nid.szTip, m_strWallpaperTitle);
  m_nid.uTimeout = 3;
  Shell_NotifyIconA(NIM_ADD, &m_nid);
  // The shell broadcasts this registered message when it creates a taskbar; HandleWallpaperMessage
  // compares against the number and calls RefreshTrayIcon.
  m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

void CScreensaverApp::RefreshTrayIcon() {
  // Modifying succeeds only while the shell knows the icon, so adding after a failure restores a
  // lost icon without making a second one.
  if (!Shell_NotifyIconA(NIM_MODIFY, &m_nid)) Shell_NotifyIconA(NIM_ADD, &m_nid);
}

void CScreensaverApp::RemoveTrayIcon() { Shell_NotifyIconA(NIM_DELETE, &m_nid); }

void CScreensaverApp::ShowTrayBalloon(const std::string& text, float fSeconds) {
  // A copy, because RefreshTrayIcon may have to add the icon again and needs m_nid with its
  // message, icon and tip flags.
  NOTIFYICONDATAA nid = m_nid;
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  // Seconds become milliseconds: 3.0f gives 3000.
  nid.uTimeout = static_cast<UINT>(fSeconds * 1000.0f);
  CopyField(nid.szInfoTitle, m_strWallpaperTitle);
  CopyField(nid.szInfo, GetLocalizedText(text));
  Shell_NotifyIconA(NIM_MODIFY, &nid);
}

// Takes a snapshot of states and translated texts before the thread starts, so TrayMenuThread
// needs nothing from the application object while the menu is open.
std::unique_ptr<CScreensaverApp::TrayMenu> CScreensaverApp::MakeTrayMenu(HWND hCommandWnd) {
  auto pMenu = std::make_unique<TrayMenu>();
  pMenu->hCommandWnd = hCommandWnd;
  pMenu->bActive = m_bActive != FALSE;
  pMenu->bOffersSounds = m_bTrayOffersSounds;
  pMenu->bSoundsOn = IsSettingOn(m_Settings, "SoundsInWallpaper");
  pMenu->bOffersMusic = m_bTrayOffersMusic;
  pMenu->bMusicOn = IsSettingOn(m_Settings, "MusicInWallpaper");
  pMenu->bAutorun = m_bAutorun;
  const std::pair<WORD, const char*> items[] = {
      {kTrayStart, "Start"},         {kTrayStop, "Stop"},           {kTrayRestart, "Restart"},
      {kTraySounds, "Enable sounds"}, {kTrayMusic, "Enable music"}, {kTraySettings, "Settings..."},
      {kTrayAutorun, "Run at Windows startup"}, {kTrayExit, "Exit"}};
  for (const auto& item : items) pMenu->texts[item.first] = GetLocalizedText(item.second);
  return pMenu;
}

bool CScreensaverApp::OpenTrayMenu(HWND hCommandWnd) {
  // One menu at a time. The handle of a finished thread is kept until the next opening or the end
  // of Run, so a wait of zero tells open from finished.
  if (m_hTrayMenuThread) {
    if (WaitForSingleObject(m_hTrayMenuThread, 0) == WAIT_TIMEOUT) return false;  // still open
    JoinTrayMenu();
  }
  m_hTrayCommandWnd = hCommandWnd;
  // The member owns the data while the thread holds only a raw pointer to it, so it must not be
  // replaced or reset before the thread has been joined.
  m_pTrayMenu = MakeTrayMenu(hCommandWnd);
  m_hTrayMenuThread = CreateThread(nullptr, 0, &CScreensaverApp::TrayMenuThread, m_pTrayMenu.get(), 0, nullptr);
  if (!m_hTrayMenuThread) m_pTrayMenu.reset();
  return m_hTrayMenuThread != nullptr;
}

void CScreensaverApp::JoinTrayMenu() {
  if (m_hTrayMenuThread) {
    // A menu that still shows is closed, as if dismissed.
    if (HWND hOwner = m_pTrayMenu ? m_pTrayMenu->hOwner.load() : nullptr) PostMessageA(hOwner, WM_CANCELMODE, 0, 0);
    // The thread still writes hOwner on its way out, so the data may be released only after this
    // wait. With no thread left, a further call does nothing.
    WaitForSingleObject(m_hTrayMenuThread, INFINITE);
    CloseHandle(m_hTrayMenuThread);
    m_hTrayMenuThread = nullptr;
  }
  m_pTrayMenu.reset();
}

DWORD WINAPI CScreensaverApp::TrayMenuThread(LPVOID pParameter) {
  TrayMenu* pMenu = static_cast<TrayMenu*>(pParameter);
  // TrackPopupMenu needs an owner window that belongs to the calling thread, so the main window
  // cannot serve. The window is never shown.
  HWND hOwner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  // From here on JoinTrayMenu can reach an open menu.
  pMenu->hOwner = hOwner;
  if (HMENU hMenu = CreatePopupMenu()) {
    const UINT kGrey = MF_DISABLED | MF_GRAYED;
    auto item = [&](UINT flags, WORD id) { AppendMenuA(hMenu, MF_STRING | flags, id, pMenu->texts[id].c_str()); };
    auto separator = [&] { AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr); };
    // Start and Stop are opposites: with an active wallpaper Start is grey and Stop can be chosen.
    item(pMenu->bActive ? kGrey : 0, kTrayStart);
    item(pMenu->bActive ? 0 : kGrey, kTrayStop);
    separator();
    item(0, kTrayRestart);
    separator();
    if (pMenu->bOffersSounds) item(pMenu->bSoundsOn ? MF_CHECKED : 0, kTraySounds);
    if (pMenu->bOffersMusic) item(pMenu->bMusicOn ? MF_CHECKED : 0, kTrayMusic);
    separator();
    item(0, kTraySettings);
    separator();
    item(pMenu->bAutorun ? MF_CHECKED : 0, kTrayAutorun);
    separator();
    item(0, kTrayExit);

    POINT pt = {};
    // Without a foreground owner the menu would not close on a click elsewhere. If either call
    // fails, no menu appears and no command is posted.
    if (GetCursorPos(&pt) && SetForegroundWindow(hOwner)) {
      const BOOL chosen = TrackPopupMenu(hMenu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, pt.x, pt.y, 0,
                                         hOwner, nullptr);
      // The empty message makes the owner's thread switch tasks after the menu, the usual
      // companion of TrackPopupMenu for tray icons.
      PostMessageA(hOwner, WM_NULL, 0, 0);
      // Posted rather than called, so the command runs on the thread of the receiving window.
      // TPM_RETURNCMD yields 0 for a dismissed menu, and that 0 is posted too.
      PostMessageA(pMenu->hCommandWnd, WM_COMMAND, LOWORD(chosen), 0);
    }
    DestroyMenu(hMenu);
  }
  // Cleared before the window is destroyed, so JoinTrayMenu does not pick up a dead handle.
  pMenu->hOwner = nullptr;
  if (hOwner) DestroyWindow(hOwner);
  return 0;
}

LRESULT CScreensaverApp::OnTrayCommand(WORD wCommand) {
  switch (wCommand) {
    case kTrayExit:
      RequestClose();
      break;
    case kTrayStart:
      StartWallpaper();
      break;
    case kTrayStop:
      StopWallpaper();
      break;
    case kTraySettings:
      OpenSettingsModule();
      break;
    case kTrayAutorun:
      // Must precede SetAutorun, which writes nothing without this flag. Neither place clears it,
      // so a later SetAutorun in Run writes the current state again.
      m_bAutorunChanged = true;
      m_bAutorun = !m_bAutorun;
      SetAutorun();
      break;
    case kTrayRestart:
      Restart();
      break;
    case kTraySounds:
      ToggleSoundsInWallpaper();
      break;
    case kTrayMusic:
      ToggleMusicInWallpaper();
      break;
    default:
      break;
  }
  return 0;
}

bool CScreensaverApp::IsAutorunEnabled() {
  std::string value;
  // Autorun counts as on only if the stored command equals this program's own, letter case aside;
  // another path means off. When the read fails, m_bAutorun keeps its last value.
  if (SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, kAutorunKey, kAutorunValue, value, true)))
    m_bAutorun = Lower(value) == Lower(BuildAutorunCommand());
  return m_bAutorun;
}

void CScreensaverApp::SetAutorun() {
  // A session in which the user never touched the switch leaves the registry entry as it was.
  if (!m_bAutorunChanged) return;
  WriteRegistryString(HKEY_CURRENT_USER, kAutorunKey, kAutorunValue, m_bAutorun ? BuildAutorunCommand() : "",
                      true);
}

void CScreensaverApp::OpenSettingsModule() {
  const std::string strPath = SettingsModulePath(m_strTitle);
  PROCESS_INFORMATION pi = {};
  // The quotes keep a path with blanks in one piece; /c is the standard switch that asks a screen
  // saver for its settings. Nothing waits here, so the wallpaper runs on.
  StartSettingsModule(strPath, "\"" + strPath + "\" /c", &pi);
  CloseProcessHandles(pi);
}

INT CScreensaverApp::Run() {
  const INT nExitCode = CD3DApplication::Run();
  // Comes before the rest of the clean-up, so that no menu thread is left using m_pTrayMenu.
  JoinTrayMenu();

  if (m_bWallpaperMode && m_bWallpaperReady) {
    SetAutorun();  // a change made from the tray
    RemoveTrayIcon();
    // Copy mode: the desktop back, composition on again (nothing when the clean-up did it).
    if (m_pDesktopOutput && m_pDesktopOutput->IsEnabled()) RestoreWallpaperDesktop();
  }

  if (m_bOpenSettingsOnExit) {
    // Without a switch the module shows its settings dialog.
    const std::string strPath = SettingsModulePath(m_strTitle);
    PROCESS_INFORMATION pi = {};
    if (!StartSettingsModule(strPath, "\"" + strPath + "\"", &pi)) {
      char folder[MAX_PATH] = {};
      const UINT length = GetWindowsDirectoryA(folder, sizeof(folder));
      // GetWindowsDirectoryA returns 0 on failure and the needed size when the buffer is too
      // small; both are ruled out before the help page is opened in place of the module.
      if (length && length < sizeof(folder)) {
        const std::string strHelp = std::string(folder) + "\\" + m_strTitle + ".html";
        ShellExecuteA(GetDesktopWindow(), "open", strHelp.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      }
    }
    // Waits for the module's first thread for at most 60 seconds, then exits anyway. After a
    // failed start the handle is null and there is no wait.
    if (pi.hThread) WaitForSingleObject(pi.hThread, 60000);
    CloseProcessHandles(pi);
  }
  return nExitCode;
}
