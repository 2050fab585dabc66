// How long threads stood runnable waiting for a processor (the kernel's run-queue wait): on a busy
// machine that is the machine's time, not the work's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace layer {

class ProcessorWaits {
 public:
  // The calling thread's waits count from now until it leaves.
  void Join();
  void Leave();
  // The longest that one of the threads waited while it counted, as the kernel counted it so far (a
  // wait is counted once it ends, so a wait in progress is not); 0 where the kernel keeps no count.
  int64_t LongestNs();
  // Whether one of the threads other than `except` went on since the last look: it ran, or stands
  // runnable or in a wait for the disk (a thread asleep waits for something else). The first look
  // takes the counts it compares with.
  bool WentOn(pid_t except);

 private:
  struct Thread {
    pid_t tid = 0;
    int64_t base = 0;    // the kernel's count when it joined
    int64_t waited = 0;  // since it joined, as last read
    int64_t ran = -1;    // its processor time at the last look at whether it went on
    bool counting = true;
  };
  std::mutex m_mutex;
  std::vector<Thread> m_threads;
};

}  // namespace layer
