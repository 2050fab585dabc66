// Finding and listing windows: by class and title, in z-order, by thread and process.
#include <string>
#include <vector>

#include <strings.h>

#include "window/window_state.h"

namespace winlayer {
namespace {

// Answers window searches, enumerations and owner queries from two sources: this process's window
// records and the windows that peer processes report. The searches and enumerations first copy
// what they need while holding the shared lock, then match or call back on the copy with the lock
// released. Local windows come before peer windows in each list, so a local match wins.
bool Exists(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return FindWindowRecord(hwnd) != nullptr;
}

// A null pattern matches every title; otherwise the comparison is exact and case-sensitive, unlike
// the one for classes.
bool TitleMatches(const std::string& title, LPCSTR wanted) { return !wanted || title == wanted; }
bool ClassMatches(const std::string& cls, LPCSTR wanted) {
  if (!wanted) return true;
  // Declared outside the locked block, so a name resolved into it is still valid at the comparison
  // below.
  std::string storage;
  if (IS_INTRESOURCE(wanted)) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    wanted = ClassNameFromArg(wanted, &storage);
    if (!wanted) return false;
  }
  return strcasecmp(cls.c_str(), wanted) == 0;
}

struct Listed {
  HWND hwnd;
  std::string className, title;
};

// Top-level windows in z-order: this process's (and the shell's) first, then other processes'.
std::vector<Listed> AllTopLevel() {
  // Runs before the order is read, so the shell's windows can be in the list.
  EnsureDesktopShell();
  std::vector<Listed> out;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    for (HWND h : TopLevelOrder())
      if (auto w = FindWindowRecord(h)) out.push_back({h, w->className, w->title});
  }
  for (const auto& peer : PeerTopLevelWindows()) out.push_back({peer.hwnd, peer.className, peer.title});
  return out;
}

}  // namespace
}  // namespace winlayer

using namespace winlayer;

extern "C" {

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR title) {
  return FindWindowExA(nullptr, nullptr, className, title);
}

// Builds the candidate list, moves past childAfter if one is given, and returns the first entry
// that passes both filters.
HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR title) {
  std::vector<Listed> list;
  if (!parent || parent == GetDesktopWindow()) {
    list = AllTopLevel();
  } else {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(parent);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    for (HWND c : w->children)
      if (auto cw = FindWindowRecord(c)) list.push_back({c, cw->className, cw->title});
  }
  // The shell is shared: other processes' children of its windows are its children here too.
  if (IsLayerHandle(parent))
    for (const auto& peer : PeerChildWindows(parent)) list.push_back({peer.hwnd, peer.className, peer.title});
  // With the list A, B, C and childAfter A, the loop stops at 0 and start becomes 1, so B is
  // tested first. Passing each result back as childAfter therefore walks all matches.
  size_t start = 0;
  if (childAfter) {
    while (start < list.size() && list[start].hwnd != childAfter) ++start;
    if (start == list.size()) return nullptr;
    ++start;
  }
  for (size_t i = start; i < list.size(); ++i)
    if (ClassMatches(list[i].className, className) && TitleMatches(list[i].title, title)) return list[i].hwnd;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (const auto& w : AllTopLevel())
    if (!proc(w.hwnd, lParam)) return TRUE;
  return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  if (!parent) return EnumWindows(proc, lParam);
  std::vector<HWND> all;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!FindWindowRecord(parent)) return FALSE;
    CollectTree(parent, &all);
  }
  // Starts at 1 because entry 0 is taken to be the parent itself. Exists is asked again for each
  // window, as an earlier callback may have destroyed it.
  for (size_t i = 1; i < all.size(); ++i)
    if (Exists(all[i]) && !proc(all[i], lParam)) return TRUE;
  // Other processes' children of the shared shell's windows in this tree.
  for (HWND shellWindow : all) {
    if (!IsLayerHandle(shellWindow)) continue;
    for (const auto& peer : PeerChildWindows(shellWindow))
      if (!proc(peer.hwnd, lParam)) return TRUE;
  }
  return TRUE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (auto w = FindWindowRecord(hwnd)) {
      // The layer's own windows answer as if a shell process owned them.
      if (pid) *pid = w->thread ? CurrentProcessId() : 4;
      return w->thread ? w->thread : 4;
    }
  }
  // Peers are searched only for handles marked as remote; if none matches, pid is left unwritten.
  if (IsRemoteHandle(hwnd))
    for (const auto& peer : PeerWindows())
      if (peer.hwnd == hwnd) {
        if (pid) *pid = peer.pid;
        return peer.tid;
      }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

}  // extern "C"
