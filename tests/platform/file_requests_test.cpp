// The layer's notes of requests to the files the program plays (layer/file_reads.h): a request is
// judged by what its file answers, not by the length of its system call. A call the file answers in
// parts waits only since its last part; a thread kept runnable by a busy processor is not waiting on
// its file; a request whose file never answers waits from its start.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "layer/file_reads.h"
#include "support/busy_processor.h"
#include "support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request made on a thread of its own: what the file system does inside it is a list of steps,
// each a wait for the file (a sleep, the thread off any processor) or a stretch runnable on a
// processor (a loop on the clock) for the time given; a wait of no time given lasts until the test
// releases it.
struct Step {
  bool waits;
  double seconds;
};
constexpr double kUntilReleased = -1;

class Requester {
 public:
  Requester(std::string path, std::vector<Step> steps, int cpu = -1)
      : m_path(std::move(path)), m_steps(std::move(steps)), m_cpu(cpu) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Requester() {
    Release();
    m_thread.join();
  }
  bool Done() const { return m_done; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_release.notify_all();
  }
  const std::string& Path() const { return m_path; }

 private:
  void Run() {
    if (m_cpu >= 0) {
      // Pinned to the busy loop's processor, below it: runnable, and starved.
      PinTo(m_cpu);
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    }
    {
      layer::FileRequest request(m_path.c_str(), layer::FileCall::kRead);
      for (const Step& step : m_steps) {
        const auto end = Clock::now() + std::chrono::duration<double>(step.seconds);
        if (step.waits && step.seconds == kUntilReleased) {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_release.wait(lock, [this] { return m_released; });
        } else if (step.waits)
          std::this_thread::sleep_until(end);
        else
          while (Clock::now() < end) {
          }
      }
    }
    m_done = true;
  }

  const std::string m_path;
  const std::vector<Step> m_steps;
  const int m_cpu;
  std::atomic<bool> m_done{false};
  std::mutex m_mutex;
  std::condition_variable m_release;
  bool m_released = false;
  std::thread m_thread;
};

// The three kinds of request side by side, each looked at every 50 ms (as the music player's watch
// does) until it answered: the longest wait the layer gave for it, in seconds.
TEST(FileRequestsTest, AWaitCountsFromTheFilesLastAnswerAndNeverWhileRunnable) {
  const double part = 0.5;
  const int parts = 6;
  std::vector<Step> inParts;
  for (int i = 0; i < parts; ++i) inParts.push_back({true, part});
  const int cpu = LastAllowedCore();
  BusyProcessor busy(cpu, 1);
  std::vector<std::unique_ptr<Requester>> requests;
  // A plain request: one part.
  requests.push_back(std::make_unique<Requester>("/share/plain.ogg", std::vector<Step>{{true, part}}));
  // A read the file answers in six parts, each after `part`.
  requests.push_back(std::make_unique<Requester>("/share/parts.ogg", inParts));
  // A request whose thread is runnable and starved, pinned behind the busy loop, for as long as the
  // parts take, then waits one part for its answer.
  requests.push_back(std::make_unique<Requester>("/share/starved.ogg",
                                                 std::vector<Step>{{false, part * parts}, {true, part}}, cpu));
  // A file that does not answer for as long, and until the test has looked at it after that.
  const auto start = Clock::now();
  requests.push_back(std::make_unique<Requester>("/share/stopped.ogg", std::vector<Step>{{true, kUntilReleased}}));
  std::vector<double> longest(requests.size(), 0);
  const auto stretch = start + std::chrono::duration<double>(part * parts);
  const auto guard = Clock::now() + std::chrono::duration<double>(HangGuardSeconds(part * (parts + 1)));
  for (bool all = false; !all && Clock::now() < guard;) {
    all = true;
    // Past the starved request's stretch its processor is freed, so that a busy machine's own load
    // alone is left to hold it back.
    const bool past = Clock::now() >= stretch;
    if (past) busy.Stop();
    for (size_t i = 0; i < requests.size(); ++i) {
      if (requests[i]->Done()) continue;
      all = false;
      longest[i] = std::max(longest[i], layer::FileRequestWaitingMs(requests[i]->Path().c_str()) / 1000.0);
    }
    // The file that does not answer is let go once it was looked at past the stretch.
    if (past) requests[3]->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& request : requests) ASSERT_TRUE(request->Done()) << request->Path() << " never ended";
  std::printf("longest waits: plain %.2f s, %d parts of %.1f s %.2f s, runnable %.1f s then a part %.2f s, "
              "no answer for %.1f s %.2f s\n",
              longest[0], parts, part, longest[1], part * parts, longest[2], part * parts, longest[3]);
  // Each counted from its last part, never from the call's start (which would be the whole 3 s); the
  // allowance is what a busy machine adds to the looks.
  const double bound = ComparedBound(longest[0], 2, 1);
  EXPECT_LT(longest[1], bound) << "a call answered in parts counted from its start";
  EXPECT_LT(longest[2], bound) << "a runnable thread counted as waiting on its file";
  // The whole wait of a file that does not answer counts: it was looked at once the stretch had
  // passed (less what a late start of its thread left out).
  EXPECT_GT(longest[3], part * parts / 2);
}

}  // namespace
