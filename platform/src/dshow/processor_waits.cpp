#include "dshow/processor_waits.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/layer.h"

namespace layer {
namespace {

// The thread's waits for a processor so far (ns): the second field of its schedstat. False for a
// thread that is gone, or a kernel that keeps no count.
bool ReadWaits(pid_t tid, int64_t* waited, int64_t* ran = nullptr) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long run = 0, wait = 0;
  if (!(file >> run >> wait)) return false;
  *waited = wait;
  if (ran) *ran = run;
  return true;
}

// The thread's state letter (R runnable, D in a wait for the disk, S asleep...), or 0 when gone.
char StateOf(pid_t tid) {
  const std::vector<std::string> fields = ProcStatFields("/proc/self/task/" + std::to_string(tid) + "/stat");
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

}  // namespace

void ProcessorWaits::Join() {
  Thread thread;
  thread.tid = gettid();
  if (!ReadWaits(thread.tid, &thread.base)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threads.push_back(thread);
}

void ProcessorWaits::Leave() {
  const pid_t tid = gettid();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_threads.rbegin(); it != m_threads.rend(); ++it) {
    if (it->tid != tid || !it->counting) continue;
    int64_t waited = 0;
    if (ReadWaits(tid, &waited)) it->waited = std::max<int64_t>(0, waited - it->base);
    it->counting = false;
    return;
  }
}

int64_t ProcessorWaits::LongestNs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t longest = 0;
  for (Thread& thread : m_threads) {
    int64_t waited = 0;
    if (thread.counting && ReadWaits(thread.tid, &waited))
      thread.waited = std::max<int64_t>(0, waited - thread.base);
    else
      thread.counting = false;  // left, or gone
    longest = std::max(longest, thread.waited);
  }
  return longest;
}

bool ProcessorWaits::WentOn(pid_t except) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool wentOn = false;
  for (Thread& thread : m_threads) {
    if (!thread.counting || thread.tid == except) continue;
    int64_t waited = 0, ran = 0;
    if (!ReadWaits(thread.tid, &waited, &ran)) continue;
    const char state = StateOf(thread.tid);
    if ((thread.ran >= 0 && ran != thread.ran) || state == 'R' || state == 'D') wentOn = true;
    thread.ran = ran;
  }
  return wentOn;
}

}  // namespace layer
