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

 private:
  struct Thread {
    pid_t tid = 0;
    int64_t base = 0;    // the kernel's count when it joined
    int64_t waited = 0;  // since it joined, as last read
    bool counting = true;
  };
  std::mutex m_mutex;
  std::vector<Thread> m_threads;
};

}  // namespace layer
