// The process's end, with its steps put in order by the test: a signal during the program's own
// exit, the program's exit while a signal's end tells its windows, a second signal, and what a
// thread still at work makes after the end took the runtime entries away. Each case runs in a
// process of its own (a death test), so no other test's state decides it.
#include <gtest/gtest.h>

#include <layer/startup.h>
#include <platform_testing.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process_end.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;

// What a wrongly started second end shows: the process-end steps ran again.
constexpr int kSecondEnd = 77;
// What an end that came late shows.
constexpr int kLateEnd = 78;
// An end that another end made way for runs its steps within 2 s: the hang guard of that.
const auto kEndBound = HangGuard(std::chrono::seconds(2));

class ProcessEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
  }
  void TearDown() override { platform_testing::ResetAll(); }
};

// A case's process that hangs (an end that never comes) ends by SIGALRM after this long, so
// the death test fails instead of waiting for it without end.
constexpr unsigned kCaseBoundSeconds = 60;
void BoundThisProcess(unsigned seconds = kCaseBoundSeconds) {
  alarm(static_cast<unsigned>(ScaledSeconds(seconds)));
}

std::atomic<int> g_endStepRuns{0};
// When the program's own exit began (set by the case).
std::chrono::steady_clock::time_point g_exitBegan;

// A process-end step of the test's own: counts the ends that ran the steps (a second one ends the
// process with kSecondEnd), and that the first came within the bound of the exit's start.
void CountEndStep() {
  if (++g_endStepRuns > 1) _exit(kSecondEnd);
  if (std::chrono::steady_clock::now() - g_exitBegan > kEndBound) _exit(kLateEnd);
}

// Looks for a second end for a while: none is the right outcome, the bound only limits the look.
void LookForASecondEnd() {
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(1));
  while (g_endStepRuns < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The steps are running: an end signal comes now, and the process waits for a second end.
void CountEndStepThenSignal() {
  CountEndStep();
  raise(SIGTERM);
  LookForASecondEnd();
}

HWND MakeWindow(WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = "ProcessEndTest";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "ProcessEndTest", "End", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                         nullptr, nullptr);
}

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The program ends by itself just as the session's end asks it whether it may.
LRESULT CALLBACK ExitOnQueryProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_QUERYENDSESSION) {
    g_exitBegan = std::chrono::steady_clock::now();
    std::exit(0);
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Told to go again while the first signal's end asks.
LRESULT CALLBACK SignalAgainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_QUERYENDSESSION) raise(SIGINT);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Pumps until the loop ends; the exit status its quit carries.
int PumpToQuit() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}

// A signal while the program's own exit runs the steps is not heard: the steps run once and the
// process ends with the exit's status, whichever way the exit came.
TEST_F(ProcessEnd, ASignalDuringTheProgramsOwnExitStartsNoSecondEnd) {
  struct Case {
    const char* name;
    bool window;
    bool exitProcess;  // else leaving main (exit)
    int status;
  } cases[] = {
      {"exit with a window", true, false, 0},
      {"exit", false, false, 0},
      {"ExitProcess", false, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          BoundThisProcess();
          WatchEndSignals();
          if (c.window && !MakeWindow(&PlainProc)) std::_Exit(9);
          layer::RegisterProcessEnd(&CountEndStepThenSignal);
          g_exitBegan = std::chrono::steady_clock::now();
          if (c.exitProcess) ExitProcess(c.status);
          std::exit(c.status);
        },
        ::testing::ExitedWithCode(c.status), "");
  }
}

// The program's exit while a signal's end asks its window: the signal's end makes way at once, so
// the exit runs the steps within the bound, once, and ends with its own status.
TEST_F(ProcessEnd, TheProgramsExitDuringASignalsEndIsTheOnlyEnd) {
  EXPECT_EXIT(
      {
        BoundThisProcess();
        if (!MakeWindow(&ExitOnQueryProc)) std::_Exit(9);
        layer::RegisterProcessEnd(&CountEndStep);
        std::atexit(&LookForASecondEnd);
        raise(SIGTERM);
        PumpToQuit();
        std::_Exit(8);  // the window procedure exits first
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessEnd, ASecondSignalKeepsTheFirstSignalsStatus) {
  EXPECT_EXIT(
      {
        BoundThisProcess();
        if (!MakeWindow(&SignalAgainProc)) std::_Exit(9);
        raise(SIGTERM);
        std::exit(PumpToQuit());
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// The files of the runtime folder's objects/ and windows/, one a line.
std::string ListedRuntimeFiles() {
  std::string listed;
  const fs::path runtime = fs::path(std::getenv("VELLIN_ROOT")) / "runtime";
  std::error_code error;
  for (const char* folder : {"objects", "windows"})
    for (fs::directory_iterator it(runtime / folder, error), end; !error && it != end; it.increment(error))
      listed += std::string(folder) + "/" + it->path().filename().string() + "\n";
  return listed;
}

// A child of this (fresh) process ends through ExitProcess after `late` ran as its last process-end
// step, as a thread still at work when the end took the entries away; what it left behind is
// written to standard error, and the status says whether anything was.
[[noreturn]] void EndWithALateStep(void (*late)(), bool publishFirst) {
  BoundThisProcess();
  const pid_t child = fork();
  if (child == 0) {
    BoundThisProcess();
    if (publishFirst && (!MakeWindow(&PlainProc) || ListedRuntimeFiles().empty())) _exit(9);
    layer::RegisterProcessEnd(late);
    ExitProcess(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::_Exit(10);
  const std::string left = ListedRuntimeFiles();
  std::fprintf(stderr, "left: [%s]\n", left.c_str());
  std::_Exit(left.empty() ? 0 : 1);
}

TEST_F(ProcessEnd, NothingIsMadeInTheRuntimeFolderAfterTheEndTookItsEntries) {
  struct Case {
    const char* name;
    void (*late)();
    bool publishFirst;
  } cases[] = {
      {"first message name", [] { RegisterWindowMessageA("ProcessEndTestMessage"); }, false},
      {"window list", [] { MakeWindow(&PlainProc); }, true},
      {"named object", [] { CreateEventA(nullptr, TRUE, FALSE, "ProcessEndTestEvent"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(EndWithALateStep(c.late, c.publishFirst), ::testing::ExitedWithCode(0), "");
  }
}

// exit from another thread while the main thread still opens, waits on and closes named objects:
// the end lets go of them once, and nothing of theirs is freed twice (the sanitizer build reports a
// second free). Repeated in fresh children, as the race needs the exit to meet a use of the handles.
[[noreturn]] void ExitFromAnotherThreadWhileMainUsesNamedObjects() {
  // Eighty children, each of which may take seconds to end on a busy machine under the sanitizer:
  // a bound well under the watchdog's that load alone does not reach.
  BoundThisProcess(200);
  int failed = 0;
  for (int run = 0; run < 80; ++run) {
    const pid_t child = fork();
    if (child == 0) {
      BoundThisProcess();
      std::thread([run] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + run % 10));
        std::exit(0);
      }).detach();
      HANDLE event = nullptr;
      for (int i = 0;; ++i) {
        if (i % 64 == 0) {
          if (event) CloseHandle(event);
          event =
              CreateEventA(nullptr, TRUE, FALSE, i % 128 ? "ProcessEndTestEventA" : "ProcessEndTestEventB");
        }
        SetEvent(event);
        WaitForSingleObject(event, 0);
        ResetEvent(event);
      }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d: status %d\n", run, status);
      ++failed;
    }
  }
  std::_Exit(failed == 0 ? 0 : 1);
}

TEST_F(ProcessEnd, ExitFromAnotherThreadWhileMainUsesNamedObjectsFreesNothingTwice) {
  EXPECT_EXIT(ExitFromAnotherThreadWhileMainUsesNamedObjects(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
