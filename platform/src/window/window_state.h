// Window records, per-thread message queues and the hooks the window areas (input, shell, power,
// GDI, cross-process delivery) share. Everything here is guarded by Lock(); window procedures are
// always called with the lock released.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace winlayer {

std::recursive_mutex& Lock();

DWORD CurrentThreadId();
DWORD CurrentProcessId();
// The tick count messages are stamped with (milliseconds of the layer's monotonic clock).
DWORD TickNow();

struct Window {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  DWORD style = 0, exStyle = 0;
  UINT classStyle = 0;
  RECT rect{};  // in the parent's client coordinates; screen coordinates for top-level windows
  HWND parent = nullptr, owner = nullptr;
  std::vector<HWND> children;  // top of the z-order first
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0, id = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  HICON classIcon = nullptr, bigIcon = nullptr, smallIcon = nullptr;
  std::vector<uint8_t> extra;  // cbWndExtra bytes
  bool shownOnce = false;
  bool updatePending = false, erasePending = false;
  bool destroying = false;
  BYTE alpha = 255;
  DWORD layeredFlags = 0;
  DWORD thread = 0;  // 0: the layer's own windows (desktop, shell), answered on the caller's thread
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool abandoned = false;
  std::function<void(LRESULT)> reply;  // set for messages from another process
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapseMs;
  TIMERPROC proc;
  uint64_t due100ns;
  uint64_t seq;
};

struct ThreadQueue {
  DWORD tid = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  DWORD lastMessageTime = 0;
  DWORD newBits = 0;  // QS_ bits of what arrived since the thread last looked at its queue
};

// The QS_ bit a posted message counts under.
DWORD QueueBitOf(UINT msg);

// Under Lock(). A handle cut to its low 32 bits finds this process's window too.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd);
// The window's own handle for a handle cut to 32 bits (any other handle as it is); takes Lock().
HWND FullHandle(HWND hwnd);
std::vector<HWND>& TopLevelOrder();  // this process's top-level windows, top first
// Appends a window and its descendants, parents first (under Lock()).
void CollectTree(HWND hwnd, std::vector<HWND>* out);
// The class name a class argument gives: the text itself, or the name of the class registered
// under an atom (kept in `storage`); null for an unknown atom (under Lock()).
LPCSTR ClassNameFromArg(LPCSTR name, std::string* storage);
// This process's own top-level windows (not the shell's), top first; takes Lock() itself.
std::vector<HWND> LocalTopLevelWindows();
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid, bool create);
// From the first top-level window (or child of a shell window) on: SIGTERM, SIGINT and SIGHUP end
// the session for this process's windows and then their message loops (session_end.cpp).
void WatchSessionEnd();
// True on the session end's thread once the program's exit took the process's end: its sends give
// up at once, so that the exit does not wait on them.
bool SessionEndGivesWay();

// A window handle carries its process id in the upper 32 bits; the layer's own windows carry 0.
inline DWORD ProcessOfHandle(HWND hwnd) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
}
// One of the layer's own windows (the desktop shell's and the like), the same in every process.
inline bool IsLayerHandle(HWND hwnd) { return hwnd && ProcessOfHandle(hwnd) == 0; }
bool IsRemoteHandle(HWND hwnd);

// Calls the window procedure on this thread (lock released). ok is false for an unknown window.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* ok = nullptr);
// Delivers a sent message: directly on the owning thread, else through that thread's queue, waiting
// up to timeoutMs (INFINITE for ever) while this thread answers messages sent to it.
bool SendLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result);
// Queues a message from another process for the window's thread; reply, when set, gets the result.
bool QueueFromOutside(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::function<void(LRESULT)> reply);
// Answers the messages other threads sent to this thread.
void AnswerSentMessages();
// Answers them, then says whether a quit waits in the calling thread's queue; a thread without a
// queue has none to wait for (true).
bool AnswerSentAndSeeQuit();

// Removes, without messages, the windows of a thread that ended (as the platform does).
void ForgetThreadWindows(DWORD tid);

// Creates a window owned by the layer itself (thread 0). With a handle, the window takes that one:
// the shared desktop shell gives its windows the same handles in every process.
HWND CreateSystemWindow(DWORD exStyle, const char* className, const char* title, DWORD style, RECT rect,
                        HWND parent, WNDPROC proc, HWND handle = nullptr);
// Puts a top-level or child window directly after another in its z-order (nullptr: to the top).
void PlaceAfter(HWND hwnd, HWND after);

// Cross-process delivery (window/remote.cpp).
struct PeerWindow {
  HWND hwnd;
  DWORD pid, tid;
  DWORD style, exStyle;
  std::string className, title;
  HWND parent;  // null for a top-level window, else the shared shell's window it is a child of
};
// Every published window of the other processes: their top-level windows and their children of the
// shared desktop shell's windows.
std::vector<PeerWindow> PeerWindows();
std::vector<PeerWindow> PeerTopLevelWindows();
// The other processes' children of one of the shell's windows.
std::vector<PeerWindow> PeerChildWindows(HWND shellParent);
// This process's windows whose parent is one of the layer's own (shell) windows; takes Lock().
std::vector<HWND> LocalShellChildren();
bool PostToPeer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool SendToPeer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result);
// Republishes this process's top-level windows (and its children of shell windows) after a change.
void PublishTopLevelWindows();
// Reads what other processes sent to this one; called by every message pump.
void ReceiveFromPeers();
// True for messages whose parameters carry pointers (they never cross processes).
bool CarriesPointer(UINT msg, LPARAM lParam);

// The simulated desktop shell (window/desktop_shell.cpp): the desktop window, the program manager
// ("Progman") with its icon view, and the worker windows ("WorkerW") it makes on request 0x052C.
// One shell per root, shared by the root's processes as the platform has one per session:
//   - its windows have the same handles in every process (the layer's own, without a process id);
//   - workers that one process's request made exist for every process of the root (the root's
//     "runtime/shell/workers" says which answer the shell gave; each process builds the same windows
//     from it when it next looks at the shell);
//   - a process's own children of a shell window (an embedded wallpaper in a worker) are published
//     with its top-level windows (window/remote.cpp), so FindWindowEx, EnumChildWindows,
//     GetWindowThreadProcessId, GetClassName and GetWindowText on the shell's windows see them from
//     every process, and messages reach them.
// The shell's windows run no code of another process: each process answers messages to them itself.
// Builds the shell on first use and brings it up to the root's shared state; cheap when unchanged.
void EnsureDesktopShell();
HWND DesktopWindowHandle();
HWND ProgmanHandle();

// The bounding rectangle of every monitor of the virtual display configuration.
RECT VirtualScreenRect();

// GDI (gdi/gdi.cpp): a destroyed window drops its pixels; the class brush fills on erase.
void DropWindowSurface(HWND hwnd);
void EraseWindowBackground(HWND hwnd, HBRUSH brush);

}  // namespace winlayer

namespace dialogs {

// The procedure a window of a built-in control class ("Button", "ComboBox", "msctls_trackbar32",
// "SysListView32", ...) starts with; DefWindowProcA for the classes that keep no state. The dialog
// area (dialog/controls.cpp) defines it.
WNDPROC BuiltInClassProc(const std::string& className);

}  // namespace dialogs
