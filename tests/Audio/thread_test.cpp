// CThreadT<1> driven from several threads at once, as a track's worker is by the player's worker
// (play, pause, close) and by the track itself (a decoder that ended and is started again).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ThreadT.h"
#include "support/bounded_child.h"
#include "testing/base.h"

namespace {

// A worker that makes a few passes and ends by itself; it counts its starts and notes how many of
// its threads ran at once.
class CountingWorker : public CThreadImpl<CountingWorker, CThreadT<1>> {
 public:
  ~CountingWorker() override { EndWorker(); }

  DWORD Run() {
    const int now = ++running;
    int seen = mostAtOnce;
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    ++starts;
    for (int pass = 0; pass < 3 && !QuitRequested(); ++pass) {
      if (SuspendRequested())
        SuspendSelf();
      else
        Pause(1);
    }
    --running;
    return 0;
  }

  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> starts{0};
};

// Four callers resume and suspend three workers that keep ending by themselves, then all end them
// at once (first with no wait, then for good), round after round. Exactly one worker thread runs
// at a time per worker, none runs once an end was confirmed, and every thread handle is closed
// once: the layer's handle count comes back to where it was. Runs in a process of its own with a
// bound: a deadlock fails it, and a crash of a worker left running over its freed owner fails it
// without ending the other tests.
TEST(ThreadTest, ResumeSuspendAndTerminateFromSeveralThreadsRestartAWorkerOnce) {
  if (!InOwnProcess()) {
    ReportOwnProcessRun(RunCurrentTestInOwnProcess(std::chrono::seconds(120)));
    return;
  }
  constexpr int kRounds = 300, kCallers = 4, kWorkers = 3, kCalls = 60;
  const size_t handlesBefore = platform_testing::OpenHandleCount();
  int totalStarts = 0, mostAtOnce = 0;
  std::atomic<int> runningAfterEnd{0}, endsNotConfirmed{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<CountingWorker>> workers;
    for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_unique<CountingWorker>());
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        std::minstd_rand random(unsigned(round * kCallers + c + 1));
        ++ready;
        while (ready < kCallers) std::this_thread::yield();
        for (int call = 0; call < kCalls; ++call) {
          CountingWorker& worker = *workers[random() % kWorkers];
          if (random() % 4 == 0)
            worker.Suspend();
          else
            worker.Resume();
          if (random() % 3 == 0) std::this_thread::yield();
        }
        for (auto& worker : workers) {
          // A bounded end that does not confirm leaves the worker running; the end for good does.
          if (worker->Terminate(0) && worker->running != 0) ++runningAfterEnd;
          if (!worker->Terminate()) ++endsNotConfirmed;
          if (worker->running != 0) ++runningAfterEnd;
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    for (auto& worker : workers) {
      totalStarts += worker->starts;
      mostAtOnce = std::max(mostAtOnce, worker->mostAtOnce.load());
    }
  }
  EXPECT_EQ(mostAtOnce, 1) << "threads of one worker that ran at once";
  EXPECT_EQ(runningAfterEnd, 0) << "workers found running after their end was confirmed";
  EXPECT_EQ(endsNotConfirmed, 0) << "ends without a time-out that returned false";
  EXPECT_EQ(platform_testing::OpenHandleCount(), handlesBefore) << "thread handles left open";
  // The workers did end by themselves and were started again (the race this is about).
  EXPECT_GT(totalStarts, kRounds * kWorkers);
}

// A bounded end of a worker that does not end in time says so and leaves it running with its
// handle; a later end without a bound ends it.
TEST(ThreadTest, ABoundedTerminateOfABusyWorkerReturnsFalseAndLeavesItRunning) {
  class HeldWorker : public CThreadImpl<HeldWorker, CThreadT<1>> {
   public:
    ~HeldWorker() override { EndWorker(); }
    DWORD Run() {
      started = true;
      while (!release) std::this_thread::yield();
      ended = true;
      return 0;
    }
    std::atomic<bool> started{false}, release{false}, ended{false};
  };
  HeldWorker worker;
  worker.Resume();
  while (!worker.started) std::this_thread::yield();
  EXPECT_FALSE(worker.Terminate(10));
  EXPECT_FALSE(worker.ended);
  HANDLE hThread = worker.GetHandle();
  ASSERT_NE(hThread, nullptr);
  EXPECT_EQ(WaitForSingleObject(hThread, 0), DWORD(WAIT_TIMEOUT)) << "the handle stays open and the worker runs";
  worker.release = true;
  EXPECT_TRUE(worker.Terminate());
  EXPECT_TRUE(worker.ended);
  EXPECT_TRUE(worker.Terminate(0)) << "an ended worker ends at once";
}

}  // namespace
