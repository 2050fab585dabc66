// Linked into every test program: a test that runs longer than its bound (kTestBoundSeconds times
// the tests' time factor, well under CTest's time-out for a whole program) ends the program with a
// line that names it, instead of holding the run until CTest gives up (a death test's child is
// bounded by its parent's test). Death tests run their child
// as a fresh copy of the program ("threadsafe" style): a fork of a process that already runs
// threads may hang in a lock one of them held.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "test_watchdog.h"
#include "time_scale.h"

namespace test_watchdog {
namespace {

// Never destroyed: the watchdog's thread waits on it while the program's exit runs.
struct WatchState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string test;  // the test running, empty between tests
  std::chrono::steady_clock::time_point deadline;
  bool ready = false;  // the watchdog's thread waits in its loop
};

WatchState& State() {
  static auto* state = new WatchState;
  return *state;
}

[[noreturn]] void Watch(double boundSeconds) {
  WatchState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.ready = true;
  state.changed.notify_all();
  for (;;) {
    if (state.test.empty()) {
      state.changed.wait(lock);
    } else if (state.changed.wait_until(lock, state.deadline) == std::cv_status::timeout &&
               !state.test.empty() && std::chrono::steady_clock::now() >= state.deadline) {
      std::fprintf(stderr, "\ntest %s still running after %g s\n", state.test.c_str(), boundSeconds);
      std::fflush(stderr);
      std::abort();
    }
  }
}

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  // The death test's child takes its style from the environment: the test framework sends no
  // events to listeners there, and a child in the "fast" style would fork once more.
  // The watchdog's thread is started here and waited for until it waits in its loop: a test that
  // forks at once must not copy a thread still setting itself up (under the sanitizers it takes the
  // allocator's locks then, and the child would wait on them for ever).
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    setenv("GTEST_DEATH_TEST_STYLE", "threadsafe", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WatchState& state = State();
    std::thread(Watch, BoundSeconds()).detach();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.ready; });
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    const double bound = BoundSeconds();
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.test = std::string(test.test_suite_name()) + "." + test.name();
    state.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(bound));
    state.changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.test.clear();
    state.changed.notify_all();
  }
};

struct Registrar {
  Registrar() { ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog); }
} registrar;

}  // namespace
}  // namespace test_watchdog
