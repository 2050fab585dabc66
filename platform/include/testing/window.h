// Seams of the windows area: the simulated desktop shell, message boxes, beeps, the tray and the
// popup menus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win/window.h"

namespace platform_testing {

// The simulated desktop shell. Before request 0x052C:
//   "Progman" "Program Manager" (top-level, bottom of the z-order)
//     "SHELLDLL_DefView"
//       "SysListView32" "FolderView"
// After the first 0x052C to Progman (any wParam and lParam; later requests are only recorded), on
// builds before 26100 (testing/machine.h osBuild):
//   "WorkerW" (top-level)            holds the icon view, moved out of Progman
//     "SHELLDLL_DefView"
//       "SysListView32"
//   "WorkerW" (top-level)            directly behind the first one: where the wallpaper goes
//   "Progman" "Program Manager"
// On build 26100 and later the icon view stays in Progman and one "WorkerW" child is made there,
// directly behind "SHELLDLL_DefView" in Progman's child order.
struct DesktopShellWindows {
  HWND desktop = nullptr;  // GetDesktopWindow
  HWND progman = nullptr;  // GetShellWindow
  HWND defView = nullptr;
  HWND listView = nullptr;
  std::vector<HWND> workers;                             // in the order above
  std::vector<std::pair<WPARAM, LPARAM>> spawnRequests;  // every 0x052C received
};
DesktopShellWindows GetDesktopShellWindows();
// How the shell answers request 0x052C from now on (until the next reset), for a shell that fails
// its part: the workers above, none at all, or only the worker that takes over the icon view.
enum class ShellSpawnAnswer { Workers, Nothing, IconsWorkerOnly };
void SetShellSpawnAnswer(ShellSpawnAnswer answer);

struct MessageBoxRecord {
  HWND owner;
  std::string text, caption;
  UINT type;
  int answer;
};
// Answers for the next message boxes, first in first out; without one a box answers its default
// button.
void ScriptMessageBoxAnswer(int answer);
std::vector<MessageBoxRecord> MessageBoxesShown();
std::vector<UINT> BeepsSounded();

// The desktop's settings as SystemParametersInfoA, GetSysColor and DwmIsCompositionEnabled report
// them. The picture is, until set, the registry's "WallPaper" under HKEY_CURRENT_USER
// "Control Panel\Desktop"; "WallpaperStyle" lives only in the registry. The picture, the system
// colours and composition are the session's: every process of the root sees the same.
struct DesktopSettings {
  bool screenSaveActive = true;
  uint32_t screenSaveTimeout = 600;  // seconds
  uint32_t powerOffTimeout = 1200;   // seconds; 0: never
  bool screenSaverRunning = false;
  std::string wallpaper;          // the picture shown now
  uint32_t backgroundColour = 0;  // COLOR_BACKGROUND
  bool composition = true;
};
void SetDesktopSettings(const DesktopSettings& settings);
DesktopSettings GetDesktopSettings();
// Every picture given to SPI_SETDESKWALLPAPER, in order.
std::vector<std::string> WallpapersSet();

// The notification area. Icons are kept by window and uID.
struct TrayIconRecord {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::string tip;
};
std::vector<TrayIconRecord> TrayIcons();
struct TrayBalloonRecord {
  HWND hwnd;
  UINT id;
  std::string title, text;
  DWORD infoFlags;
  UINT timeoutMs;
};
std::vector<TrayBalloonRecord> TrayBalloonsShown();
// The user clicks an icon: its callback message (wParam uID, lParam the mouse message, e.g.
// WM_RBUTTONUP) is posted to its window. False when there is no such icon.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);
// The shell restarts: the icons are gone and "TaskbarCreated" is posted to every top-level window.
void RestartTaskbar();

// Popup menus: the item the user will choose in the next TrackPopupMenu(Ex) calls, in order
// (0 dismisses the menu). Without a choice a menu is dismissed. A greyed, disabled or separator item
// cannot be chosen: the menu is dismissed.
void ChooseMenuItem(UINT id);
struct MenuItemRecord {
  UINT flags;  // MF_ flags as kept (MF_CHECKED, MF_GRAYED, MF_SEPARATOR, ...)
  UINT_PTR id;
  std::string text;
};
struct MenuShownRecord {
  std::vector<MenuItemRecord> items;
  UINT flags;
  int x, y;
  HWND owner;
  UINT chosen;
};
std::vector<MenuShownRecord> MenusShown();

// A window's pixels (NULL: the screen), as GDI drew them: 0x00RRGGBB, rows top-down.
struct WindowSurface {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
WindowSurface GetWindowSurface(HWND hwnd);

// The user whose runtime entries (root/runtime/windows) and datagrams count as this user's;
// negative: this process's own. Lets a test make every peer look foreign.
void SetRuntimeUserId(int64_t uid);
// What the runtime folder refused so far (foreign owner, bad size, malformed record or datagram).
std::vector<std::string> RefusedRuntimeEntries();

}  // namespace platform_testing
