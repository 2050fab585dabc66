#include "dshow/processor_waits.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/layer.h"

namespace layer {
namespace {

// Looks closer together than this find nothing new worth a read of /proc (a running thread's
// processor time moves at the scheduler's ticks).
const int64_t kLookEveryNs = 10 * 1000000ll;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a look at the thread finds, as the filter graph's seams report it.
bool LookAt(pid_t tid, ThreadLook* look) {
  if (!ReadThreadLook(tid, look)) return false;
  dshow::SeenThread(tid, look);
  return true;
}

// Each thread's count of waits as it last left a pipeline's loop, kept for its next entry.
class LeftWaits {
 public:
  void Note(pid_t tid, int64_t waited) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A thread that is gone leaves its entry behind: those are dropped now and then.
    if (m_left.size() >= kPruneAt) {
      for (auto it = m_left.begin(); it != m_left.end();)
        it = access(("/proc/self/task/" + std::to_string(it->first)).c_str(), F_OK) == 0 ? std::next(it)
                                                                                           : m_left.erase(it);
    }
    m_left[tid] = waited;
  }
  // The count at its last leave, or 0 for a thread that never left one (new, or a later thread
  // that took a gone one's id and has waited less).
  int64_t Base(pid_t tid, int64_t waitedNow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_left.find(tid);
    return it == m_left.end() || it->second > waitedNow ? 0 : it->second;
  }

 private:
  static constexpr size_t kPruneAt = 256;
  std::mutex m_mutex;
  std::map<pid_t, int64_t> m_left;
};

LeftWaits& g_left = *new LeftWaits;

}  // namespace

bool ReadThreadLook(pid_t tid, ThreadLook* look) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::ifstream file(dir + "/schedstat");
  long long run = 0, wait = 0;
  if (!(file >> run >> wait)) return false;
  const std::vector<std::string> fields = ProcStatFields(dir + "/stat");
  look->ran = run;
  look->waited = wait;
  look->state = fields.empty() || fields[0].empty() ? 0 : fields[0][0];
  return true;
}

bool ProcessorWaits::Update(Thread& thread, int64_t now, bool* wentOn) {
  ThreadLook look;
  if (!LookAt(thread.tid, &look)) return false;
  const bool ran = look.ran != thread.last.ran;
  // Runnable at both looks and not run in between: it stood waiting all that while (to fall asleep
  // it would have run). A wait that began since the last look counts from the next one, or in full
  // once the kernel counts it.
  if (ran || look.waited != thread.last.waited)
    thread.inProgress = 0;
  else if (thread.last.state == 'R' && look.state == 'R')
    thread.inProgress += now - thread.lookedAt;
  thread.waited = std::max(thread.waited, look.waited - thread.base + thread.inProgress);
  if (wentOn) *wentOn = ran || look.state == 'D';
  thread.last = look;
  thread.lookedAt = now;
  return true;
}

void ProcessorWaits::Join() { Add(false); }

void ProcessorWaits::JoinAsItEnters() { Add(true); }

void ProcessorWaits::Add(bool sinceLastLeave) {
  Thread thread;
  thread.tid = gettid();
  if (!LookAt(thread.tid, &thread.last)) return;
  thread.base = sinceLastLeave ? g_left.Base(thread.tid, thread.last.waited) : thread.last.waited;
  thread.lookedAt = NowNs();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lastLook == 0) m_lastLook = thread.lookedAt;
  m_threads.push_back(thread);
}

void ProcessorWaits::Leave() {
  const pid_t tid = gettid();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_threads.rbegin(); it != m_threads.rend(); ++it) {
    if (it->tid != tid || !it->counting) continue;
    // What it waited since the last look counts at the next.
    Update(*it, NowNs(), nullptr);
    it->counting = false;
    g_left.Note(tid, it->last.waited);
    return;
  }
}

bool ProcessorWaits::Look(pid_t except) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t now = NowNs();
  if (m_lastLook == 0 || now - m_lastLook < kLookEveryNs) return false;
  m_steps.push_back({m_lastLook, now, 0});
  m_lastLook = now;
  bool wentOn = false;
  for (Thread& thread : m_threads) {
    bool went = false;
    if (thread.counting && !Update(thread, now, &went)) thread.counting = false;  // gone
    if (went && thread.tid != except) wentOn = true;
    Credit(thread.waited - thread.counted);
    thread.counted = thread.waited;
  }
  return wentOn;
}

void ProcessorWaits::Credit(int64_t waited) {
  for (auto step = m_steps.rbegin(); step != m_steps.rend() && waited > 0; ++step) {
    const int64_t length = step->to - step->from;
    const int64_t here = std::min(waited, length);
    if (here > step->waited) {
      m_waited += here - step->waited;
      step->waited = here;
    }
    waited -= length;
  }
}

int64_t ProcessorWaits::WaitedNs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waited;
}

int64_t ProcessorWaits::WaitedSinceNs(int64_t from) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int64_t waited = 0;
  for (auto step = m_steps.rbegin(); step != m_steps.rend() && step->to > from; ++step)
    waited += step->from >= from ? step->waited : std::min(step->waited, step->to - from);
  return waited;
}

}  // namespace layer
