// The simulated desktop shell, one per root (see window_state.h).
#include <platform_testing.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/runtime_files.h"
#include "base/state.h"
#include "files/paths.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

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


constexpr UINT kSpawnWorker = 0x052C;

// The shell's handles: the layer's own (no process id), below those the layer hands out itself.
HWND ShellHandle(uintptr_t id) { return reinterpret_cast<HWND>(id); }
const HWND kDesktopHandle = ShellHandle(0x0100), kProgmanHandle = ShellHandle(0x0102),
           kDefViewHandle = ShellHandle(0x0104), kListViewHandle = ShellHandle(0x0106),
           kIconsWorkerHandle = ShellHandle(0x0108), kBehindWorkerHandle = ShellHandle(0x010A);

// What the shell answered to the first request 0x052C of any process of the root: "workers" or
// "icons-only" in runtime/shell/workers; empty while none was answered with windows. Only the answer
// makes the folder: a process that only looks at the shell leaves none behind. A refused folder
// (told once) keeps the answer to this process.
constexpr const char* kWorkersFile = "workers";

// The file holds one word; anything much larger is no answer of the layer's.
constexpr uint64_t kMaxWorkersFileBytes = 4096;

std::string ReadSharedWorkers() {
  const int dir = layer::OpenRuntimeFolder("runtime/shell", false);
  if (dir < 0) return {};
  std::string bytes;
  layer::ReadStateFile(dir, kWorkersFile, layer::RootDir() + "/runtime/shell/" + kWorkersFile,
                       kMaxWorkersFileBytes, &bytes);
  close(dir);
  std::istringstream in(bytes);
  std::string word;
  in >> word;
  return word == "workers" || word == "icons-only" ? word : std::string();
}

void WriteSharedWorkers(platform_testing::ShellSpawnAnswer answer) {
  const int dir = layer::OpenRuntimeFolder("runtime/shell", true);
  if (dir < 0) return;
  const std::string temporary = std::string(kWorkersFile) + ".tmp";
  const std::string text =
      answer == platform_testing::ShellSpawnAnswer::IconsWorkerOnly ? "icons-only\n" : "workers\n";
  std::string error;
  // Whole or not at all for a reader in another process.
  if (layer::WritePlainFile(layer::PathThroughFolder(dir, temporary), text.data(), text.size(), &error))
    renameat(dir, temporary.c_str(), dir, kWorkersFile);
  close(dir);
}

// A reset starts a new session: the workers another process had made go with the old one.
void ResetShell() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Shell() = ShellState{};
  const int dir = layer::OpenRuntimeFolder("runtime/shell", false);
  if (dir < 0) return;
  unlinkat(dir, kWorkersFile, 0);
  close(dir);
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetShell); }
} g_registrar;

bool NewLayout() { return layer::Machine().osBuild >= 26100; }

void SpawnWorkers(platform_testing::ShellSpawnAnswer answer) {
  RECT screen = VirtualScreenRect();
  if (NewLayout()) {
    // Newer shells keep the icon view in the program manager and put the worker behind it there.
    RECT local{0, 0, screen.right - screen.left, screen.bottom - screen.top};
    HWND worker = CreateSystemWindow(0, "WorkerW", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, local,
                                     Shell().progman, nullptr, kIconsWorkerHandle);
    PlaceAfter(worker, Shell().defView);
    Shell().workers.push_back(worker);
    return;
  }
  // Older shells: a worker that takes over the icon view, and an empty worker right behind it.
  HWND iconsHost = CreateSystemWindow(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                      screen, nullptr, nullptr, kIconsWorkerHandle);
  HWND behind = nullptr;
  if (answer != platform_testing::ShellSpawnAnswer::IconsWorkerOnly)
    behind = CreateSystemWindow(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                screen, nullptr, nullptr, kBehindWorkerHandle);
  SetParent(Shell().defView, iconsHost);
  // Both sit directly above the program manager at the bottom of the z-order.
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto& order = TopLevelOrder();
  order.erase(std::remove(order.begin(), order.end(), iconsHost), order.end());
  order.erase(std::remove(order.begin(), order.end(), behind), order.end());
  auto pos = std::find(order.begin(), order.end(), Shell().progman);
  if (behind) pos = order.insert(pos, behind);
  order.insert(pos, iconsHost);
  Shell().workers = {iconsHost};
  if (behind) Shell().workers.push_back(behind);
}

LRESULT CALLBACK ProgmanProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kSpawnWorker) {
    bool spawn;
    platform_testing::ShellSpawnAnswer answer;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      Shell().requests.push_back({wParam, lParam});
      answer = Shell().answer;
      spawn = Shell().workers.empty() && answer != platform_testing::ShellSpawnAnswer::Nothing;
    }
    if (spawn) {
      SpawnWorkers(answer);
      WriteSharedWorkers(answer);
    }
    return 0;
  }
  if (msg == WM_CLOSE || msg == WM_DESTROY) return 0;  // the shell stays
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Workers that another process of the root had the shell make, made here too.
void FollowSharedWorkers() {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (Shell().building || !Shell().workers.empty()) return;
  }
  const std::string shared = ReadSharedWorkers();
  if (shared.empty()) return;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (Shell().building || !Shell().workers.empty()) return;
    Shell().building = true;
  }
  SpawnWorkers(shared == "icons-only" ? platform_testing::ShellSpawnAnswer::IconsWorkerOnly
                                      : platform_testing::ShellSpawnAnswer::Workers);
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Shell().building = false;
}

void BuildShell() {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (Shell().building) return;
    if (Shell().desktop && FindWindowRecord(Shell().desktop) && FindWindowRecord(Shell().progman)) return;
    Shell() = ShellState{};
    Shell().building = true;
  }
  RECT screen = VirtualScreenRect();
  HWND desktop = CreateSystemWindow(0, "#32769", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, screen, nullptr,
                                    nullptr, kDesktopHandle);
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto& order = TopLevelOrder();
    order.erase(std::remove(order.begin(), order.end(), desktop), order.end());
  }
  HWND progman = CreateSystemWindow(0, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                    screen, nullptr, &ProgmanProc, kProgmanHandle);
  RECT local{0, 0, screen.right - screen.left, screen.bottom - screen.top};
  HWND defView = CreateSystemWindow(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, local,
                                    progman, nullptr, kDefViewHandle);
  HWND listView = CreateSystemWindow(0, "SysListView32", "FolderView", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                     local, defView, nullptr, kListViewHandle);
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto& order = TopLevelOrder();
  order.erase(std::remove(order.begin(), order.end(), progman), order.end());
  order.push_back(progman);  // the bottom of the z-order
  Shell().desktop = desktop, Shell().progman = progman, Shell().defView = defView,
  Shell().listView = listView;
  Shell().building = false;
}

}  // namespace

void EnsureDesktopShell() {
  BuildShell();
  FollowSharedWorkers();
}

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
  winlayer::EnsureDesktopShell();
  std::lock_guard<std::recursive_mutex> lock(winlayer::Lock());
  winlayer::Shell().answer = answer;
}

}  // namespace platform_testing
