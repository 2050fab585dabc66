// The end of the session. The platform tells every top-level window that the session ends
// (WM_QUERYENDSESSION, then WM_ENDSESSION) and ends the process once they have answered. Here the
// same happens when the process is told to go: SIGTERM, SIGINT and SIGHUP become the end of the
// session for this process's windows, so that a program gives back what it changed (a desktop
// picture, a setting) exactly as at log-off. The signal handler only wakes a thread of the layer;
// that thread tells the windows, then ends their message loops, and the program leaves main as at
// any other end. A process without a window yet ends at once with the signal's status. The
// process's end has one owner (base/process_end.h): a signal during the program's own exit is not
// heard, and an exit during a signal's end has that end step aside before the end's steps run.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/process_end.h"
#include "layer/startup.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

// How long each window may take to answer; a program that hangs still ends.
constexpr UINT kAnswerTimeoutMs = 5000;
// The platform's ENDSESSION_LOGOFF: the session ends because the user logs off.
constexpr LPARAM kEndSessionLogoff = static_cast<LPARAM>(0x80000000u);
const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_wakePipe[2] = {-1, -1};
std::atomic<int> g_endSignal{0};

// The session thread: set once, it gives way to the program's exit (see SessionEndGivesWay).
std::atomic<long> g_sessionThread{0};

// Async-signal-safe: note the first signal and wake the session thread. A signal after the
// process's end began (its own exit, or a signal's end) starts no other end; its arrival is still
// noted for the tests' seam.
void OnEndSignal(int signal) {
  layer::NoteEndSignalArrival(signal);
  if (layer::ProcessEndTaken()) return;
  int none = 0;
  if (!g_endSignal.compare_exchange_strong(none, signal)) return;
  // Waits for other processes' locks stop: the thread that waits goes on to the end.
  layer::NoteProcessEndBegun();
  const char wake = 1;
  ssize_t ignored = write(g_wakePipe[1], &wake, 1);
  (void)ignored;
}

// How long the process may take to end by itself once its loops were told to quit.
constexpr int kQuitTimeoutMs = 10000;

// Tells the windows and ends their loops; false when there was none to tell. Stops at the next
// step once the program's exit took the process's end.
bool TellWindows(int status) {
  // The windows the session's end is told to: the top-level ones and those hung in the desktop
  // shell's windows (a wallpaper behind the icons).
  std::vector<HWND> windows = LocalTopLevelWindows();
  for (HWND child : LocalShellChildren()) windows.push_back(child);
  for (UINT message : {UINT{WM_QUERYENDSESSION}, UINT{WM_ENDSESSION}}) {
    const WPARAM ending = message == WM_ENDSESSION ? TRUE : 0;
    for (HWND window : windows) {
      if (layer::ProcessEndTaken()) return true;
      DWORD_PTR ignored = 0;
      SendMessageTimeoutA(window, message, ending, kEndSessionLogoff, SMTO_NORMAL, kAnswerTimeoutMs, &ignored);
    }
  }
  // The message loops end as after PostQuitMessage, with the exit status a shell expects of a
  // process ended by this signal; the program then returns from main and its exit handlers take
  // the runtime entries away.
  std::vector<DWORD> threads;
  for (HWND window : windows) {
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread && std::find(threads.begin(), threads.end(), thread) == threads.end())
      threads.push_back(thread);
  }
  for (DWORD thread : threads) {
    if (layer::ProcessEndTaken()) return true;
    PostThreadMessageA(thread, WM_QUIT, static_cast<WPARAM>(status), 0);
  }
  return !threads.empty();
}

void EndSession(int signal) {
  const int status = 128 + signal;
  bool told = false;
  if (layer::EnterSignalEnd()) {
    told = TellWindows(status);
    layer::LeaveSignalEnd();
  }
  if (told) std::this_thread::sleep_for(std::chrono::milliseconds(kQuitTimeoutMs));
  // A program that did not end by itself ends here; _exit skips the exit handlers, so the runtime
  // entries go first, as at a normal exit. When the program's exit owns the end, that exit ends
  // the process; should it hang, the signal still does.
  if (layer::TakeProcessEndForSignal()) {
    layer::RunProcessEnd();
  } else {
    layer::AwaitOtherEnd();
  }
  _exit(status);
}

void SessionThread() {
  g_sessionThread = static_cast<long>(gettid());
  char wake = 0;
  while (read(g_wakePipe[0], &wake, 1) < 0 && errno == EINTR) {
  }
  EndSession(g_endSignal.load());
}

}  // namespace

void WatchSessionEnd() {
  // The program's own exit runs the same end as a signal's.
  layer::WatchProgramExit();
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_wakePipe, O_CLOEXEC) != 0) return;
    layer::SetHeldThreadStep(&AnswerSentAndSeeQuit);
    std::thread(&SessionThread).detach();
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
  });
}

bool SessionEndGivesWay() {
  return layer::ProcessEndTaken() && g_sessionThread.load() == static_cast<long>(gettid());
}

}  // namespace winlayer

void WatchEndSignals() { winlayer::WatchSessionEnd(); }
