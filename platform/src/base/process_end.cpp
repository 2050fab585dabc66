#include "base/process_end.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <time.h>
#include <unistd.h>

#include <layer/file_reads.h>
#include <layer/test_hold.h>

#include "base/layer.h"

namespace layer {
namespace {

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the end's state is read and set in a signal handler");

// The monotonic clock's nanoseconds at the end's start; 0 before it.
std::atomic<int64_t> g_endStart{0};
std::atomic<bool> g_stepsRan{false};

std::atomic<int> g_endOwner{static_cast<int>(EndOwner::kNone)};
std::atomic<long> g_exitThread{0};
std::atomic<bool> g_signalEndBusy{false};
// A thread was left in a call on a file that may never return (layer/file_reads.h).
std::atomic<bool> g_threadLeftBehind{false};

// A signal's end steps aside within one of its waits' polls; the bound only keeps a stuck one from
// holding the exit for ever.
constexpr auto kStepAsideBound = std::chrono::seconds(3);
// The owner's end: its steps, then _exit (the fall-back's own bound is 10 s).
constexpr auto kOtherEndBound = std::chrono::seconds(15);

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void ForgetEnd() { g_endStart = 0; }

struct Registrar {
  Registrar() { RegisterReset(&ForgetEnd); }
} g_registrar;

// Never destroyed: the end may run while the exit destroys static objects.
FunctionList& AddedSteps() {
  static auto* steps = new FunctionList;
  return *steps;
}

long ThisThread() { return static_cast<long>(gettid()); }

bool Take(EndOwner who) {
  int none = static_cast<int>(EndOwner::kNone);
  return g_endOwner.compare_exchange_strong(none, static_cast<int>(who));
}

template <typename Done>
void WaitUntil(Done done, std::chrono::steady_clock::duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Leaving main ends the program: the main thread's thread-local objects go first of all at exit.
// The one made first goes last, so the layer's own (the thread's queue and windows) run the end
// first too (BeforeThreadEnds).
thread_local bool t_exitWatched = false;  // never destroyed: read by the others' destructors
struct ExitWatch {
  bool made = false;
  ~ExitWatch() { BeforeThreadEnds(); }
};
thread_local ExitWatch t_exitWatch;

}  // namespace

void RunProcessEnd() {
  if (g_stepsRan.exchange(true)) return;
  // From here on a wait for another process's lock gives up 250 ms later.
  NoteProcessEndBegun();
  // 1. This process's windows leave the runtime folder: no other process finds or posts to them.
  winlayer::TakeAwayWindowEntries();
  // 2. Its hold of the registered message names.
  winlayer::LetGoOfMessageNames();
  // 3. Its named events and mutexes, the instance mutex among them: a next instance that waits
  //    for it finds this one's windows gone.
  LetGoOfNamedObjects();
  // 4. The steps a test added.
  AddedSteps().Run();
  // 5. The test roots it made, with whatever is left in them.
  RemoveMadeTestRoots();
  StampProcessEnd();
}

void RegisterProcessEnd(void (*step)()) { AddedSteps().Add(step); }

namespace {

// The program's exit: the end's steps, then, with a thread left behind on a file, the end of the
// process without the rest of the exit (output streams flushed first).
void EndAtProgramExit(int status, void*) {
  EndByProgramExit();
  if (!g_threadLeftBehind.load()) return;
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

void NoteThreadLeftBehind() { g_threadLeftBehind = true; }

void WatchProgramExit() {
  // Registered after the static objects the steps use were made, so it runs before they go.
  static std::once_flag once;
  std::call_once(once, [] { on_exit(&EndAtProgramExit, nullptr); });
  if (ThisThread() == getpid() && !t_exitWatched) {
    t_exitWatched = true;
    t_exitWatch.made = true;  // made now: it goes at this thread's end
  }
}

void BeforeThreadEnds() {
  if (t_exitWatched) EndByProgramExit();
}

void EndByProgramExit() {
  if (BeginProcessExit()) {
    // A test's moment: a signal from here on is not heard.
    if (TestHoldAtLine("Layer: the program's exit owns the end")) TestHoldHere();
    RunProcessEnd();
  } else {
    AwaitOtherEnd();
  }
}

bool ProcessEndTaken() { return g_endOwner.load() != static_cast<int>(EndOwner::kNone); }

bool BeginProcessExit() {
  if (g_endOwner.load() == static_cast<int>(EndOwner::kExit) && g_exitThread.load() == ThisThread())
    return true;
  if (!Take(EndOwner::kExit)) return false;
  g_exitThread = ThisThread();
  // Seen by a signal's end at its next step (EnterSignalEnd sets busy before it looks at the owner).
  WaitUntil([] { return !g_signalEndBusy.load(); }, kStepAsideBound);
  return true;
}

bool TakeProcessEndForSignal() { return Take(EndOwner::kSignal); }

void AwaitOtherEnd() {
  // The owner ends the process; this returns only when it did not in time.
  WaitUntil([] { return false; }, kOtherEndBound);
}

bool EnterSignalEnd() {
  g_signalEndBusy = true;
  if (!ProcessEndTaken()) return true;
  g_signalEndBusy = false;
  return false;
}

void LeaveSignalEnd() { g_signalEndBusy = false; }

void NoteProcessEndBegun() {
  int64_t none = 0;
  g_endStart.compare_exchange_strong(none, MonotonicNs());
}

bool ProcessEndBegun(int graceMs) {
  const int64_t start = g_endStart.load();
  return start != 0 && MonotonicNs() - start >= static_cast<int64_t>(graceMs) * 1000000;
}

}  // namespace layer
