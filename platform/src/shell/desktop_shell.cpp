// The simulated desktop shell: the desktop window, the program manager with its icon view, and the
// worker windows it makes on request 0x052C. Layout as the platform's shell has it; see
// testing/window.h for the tree.
#include <platform_testing.h>

#include <algorithm>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

// Builds a small tree of system windows that stands for the desktop, and answers the program
// manager's spawn message by adding worker windows. EnsureDesktopShell creates the tree and caches
// the handles in one ShellState; ProgmanProc then records each request and calls SpawnWorkers when
// none exist yet. The state is reached under the window layer's recursive Lock(), mostly released
// while windows are created. The test functions build the tree first, so they work before any
// window call.
struct ShellState {
  bool building = false;
  HWND desktop = nullptr, progman = nullptr, defView = nullptr, listView = nullptr;
  std::vector<HWND> workers;
  std::vector<std::pair<WPARAM, LPARAM>> requests;
  platform_testing::ShellSpawnAnswer answer = platform_testing::ShellSpawnAnswer::Workers;
};

ShellState& Shell() {
  static auto* state = new ShellState;
  return *state;
}

// Forgets the handles without destroying windows; the next EnsureDesktopShell builds a new tree.
void ResetShell() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Shell() = ShellState{};
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetShell); }
} g_registrar;

constexpr UINT kSpawnWorker = 0x052C;

bool NewLayout() { return layer::Machine().osBuild >= 26100; }

// Expects an existing tree and no workers, which ProgmanProc checks. The build number decides
// between a child of the program manager and separate top-level windows.
void SpawnWorkers() {
  RECT screen = VirtualScreenRect();
  if (NewLayout()) {
    // Newer shells keep the icon view in the program manager and put the worker behind it there.
    RECT local{0, 0, screen.right - screen.left, screen.bottom - screen.top};
    HWND worker = CreateSystemWindow(0, "WorkerW", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, local,
                                     Shell().progman, nullptr);
    // The worker goes after the icon view in z-order, so the icons stay in front of it.
    PlaceAfter(worker, Shell().defView);
    Shell().workers.push_back(worker);
    return;
  }
  // Older shells: a worker that takes over the icon view, and an empty worker right behind it.
  HWND iconsHost = CreateSystemWindow(WS_EX_TOOLWINDOW, "WorkerW", "",
                                      WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, screen, nullptr, nullptr);
  HWND behind = nullptr;
  // In this mode the icon view still moves to its new host, but `behind` stays null and is left
  // out below.
  if (Shell().answer != platform_testing::ShellSpawnAnswer::IconsWorkerOnly)
    behind = CreateSystemWindow(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                screen, nullptr, nullptr);
  SetParent(Shell().defView, iconsHost);
  // Both sit directly above the program manager at the bottom of the z-order.
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto& order = TopLevelOrder();
  // Both are taken out of the order before the program manager is looked up, since erasing shifts
  // the vector's positions.
  order.erase(std::remove(order.begin(), order.end(), iconsHost), order.end());
  order.erase(std::remove(order.begin(), order.end(), behind), order.end());
  auto pos = std::find(order.begin(), order.end(), Shell().progman);
  // The insert returns the new element's position, so the next one lands in front of it. The order
  // ends as iconsHost, behind, progman, with the bottom window last.
  if (behind) pos = order.insert(pos, behind);
  order.insert(pos, iconsHost);
  Shell().workers = {iconsHost};
  if (behind) Shell().workers.push_back(behind);
}

LRESULT CALLBACK ProgmanProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kSpawnWorker) {
    bool spawn;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      // Recorded even when no worker results, so tests can see repeated or ignored requests.
      Shell().requests.push_back({wParam, lParam});
      // Once workers exist, further requests add none.
      spawn = Shell().workers.empty() && Shell().answer != platform_testing::ShellSpawnAnswer::Nothing;
    }
    if (spawn) SpawnWorkers();
    return 0;
  }
  if (msg == WM_CLOSE || msg == WM_DESTROY) return 0;  // the shell stays
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void EnsureDesktopShell() {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    // A call that arrives during construction returns at once instead of starting a second tree;
    // the handles are still null then.
    if (Shell().building) return;
    if (Shell().desktop && FindWindowRecord(Shell().desktop) && FindWindowRecord(Shell().progman)) return;
    // A rebuild also clears the recorded requests, the workers and the chosen answer.
    Shell() = ShellState{};
    Shell().building = true;
  }
  RECT screen = VirtualScreenRect();
  HWND desktop =
      CreateSystemWindow(0, "#32769", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, screen, nullptr, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto& order = TopLevelOrder();
    // Keeps the desktop window itself out of the top-level z-order list.
    order.erase(std::remove(order.begin(), order.end(), desktop), order.end());
  }
  HWND progman = CreateSystemWindow(0, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                    screen, nullptr, &ProgmanProc);
  // Child coordinates start at the parent's corner: a virtual screen from -1920 to 1920 becomes 0
  // to 3840.
  RECT local{0, 0, screen.right - screen.left, screen.bottom - screen.top};
  HWND defView = CreateSystemWindow(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, local,
                                    progman, nullptr);
  HWND listView = CreateSystemWindow(0, "SysListView32", "FolderView",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, local, defView, nullptr);
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto& order = TopLevelOrder();
  order.erase(std::remove(order.begin(), order.end(), progman), order.end());
  order.push_back(progman);  // the bottom of the z-order
  // Stored under one lock together with the end of `building`, so other threads don't see a
  // half-filled tree.
  Shell().desktop = desktop, Shell().progman = progman, Shell().defView = defView,
  Shell().listView = listView;
  Shell().building = false;
}

// Null until EnsureDesktopShell has finished; this doesn't build the tree itself.
HWND DesktopWindowHandle() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return Shell().desktop;
}

HWND ProgmanHandle() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return Shell().progman;
}

}  // namespace winlayer

namespace platform_testing {

// Returns copies, so later requests or workers don't change the result.
DesktopShellWindows GetDesktopShellWindows() {
  winlayer::EnsureDesktopShell();
  std::lock_guard<std::recursive_mutex> lock(winlayer::Lock());
  const auto& s = winlayer::Shell();
  DesktopShellWindows out;
  out.desktop = s.desktop, out.progman = s.progman, out.defView = s.defView, out.listView = s.listView;
  out.workers = s.workers;
  out.spawnRequests = s.requests;
  return out;
}

void SetShellSpawnAnswer(ShellSpawnAnswer answer) {
  // The tree must come first, because building it resets the state and would wipe the answer. The
  // answer matters at the first spawn; existing workers stay as they are.
  winlayer::EnsureDesktopShell();
  std::lock_guard<std::recursive_mutex> lock(winlayer::Lock());
  winlayer::Shell().answer = answer;
}

}  // namespace platform_testing
