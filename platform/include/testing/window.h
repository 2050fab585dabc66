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
  HWND desktop = nullptr;   // GetDesktopWindow
  HWND progman = nullptr;   // GetShellWindow
  HWND defView = nullptr;
  HWND listView = nullptr;
  std::vector<HWND> workers;  // in the order above
  std::vector<std::pair<WPARAM, LPARAM>> spawnRequests;  // every 0x052C received
};
DesktopShellWindows GetDesktopShellWindows();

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

// The user whose runtime entries (root/runtime/windows) and datagrams count as this user's;
// negative: this process's own. Lets a test make every peer look foreign.
void SetRuntimeUserId(int64_t uid);
// What the runtime folder refused so far (foreign owner, bad size, malformed record or datagram).
std::vector<std::string> RefusedRuntimeEntries();

}  // namespace platform_testing
