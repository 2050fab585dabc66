// A busy machine made in a test: threads pinned to one processor that keep it busy, so that other
// threads pinned there stand runnable, waiting for it.
#pragma once

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

// Pins the calling thread to the processor; false where the process may not run there.
inline bool PinTo(int core) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(core, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}

// The last processor the test may run on.
inline int LastAllowedCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int core = CPU_SETSIZE - 1; core > 0; --core)
    if (CPU_ISSET(core, &allowed)) return core;
  return 0;
}

// Threads that keep one processor busy until stopped.
class BusyProcessor {
 public:
  BusyProcessor(int core, int threads) {
    for (int i = 0; i < threads; ++i)
      m_threads.emplace_back([this, core] {
        PinTo(core);
        while (!m_stop.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyProcessor() { Stop(); }
  void Stop() {
    m_stop = true;
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};
