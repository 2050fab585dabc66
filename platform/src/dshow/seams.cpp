// The filter graph's test seams (testing/dshow.h): held, pushed and metered reads, streaming
// threads kept on one processor, and threads reported as kept from one.
#include "dshow/seams.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/layer.h"
#include "dshow/file_source.h"
#include "dshow/probe.h"
#include "testing/dshow.h"

namespace layer::dshow {
namespace {

std::atomic<bool> g_holdReads{false};
std::atomic<bool> g_streamReads{false};
std::atomic<uint64_t> g_meterBytesPerSecond{0};
std::atomic<uint64_t> g_meterUpTo{UINT64_MAX};

// Streaming threads kept on one processor (PinFilterGraphThreads): the processor (-1: none), the
// work the first of each pipeline does there, and how many were pinned.
struct Pinning {
  std::atomic<int> core{-1};
  std::atomic<int> workMs{0};
  std::atomic<bool> afterWholeRead{false};
  std::atomic<int> worked{0};  // graphs whose work was done
  std::mutex mutex;
  std::condition_variable changed;
  int pinned = 0;
};
// Never destroyed: a streaming thread may enter or leave its loop at the process's end.
Pinning& g_pinning = *new Pinning;
// The processors a pinned streaming thread ran on before (GStreamer reuses its threads).
thread_local bool t_pinned = false;
thread_local cpu_set_t t_pinnedFrom;
// The calling thread is a streaming thread in its loop.
thread_local bool t_streaming = false;

// Processor time of the calling thread, ns.
int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000000ll + t.tv_nsec;
}

// The processor work of PinFilterGraphThreads, once a graph.
void DoPinnedWork(FileReads& count) {
  if (count.pinnedWork.exchange(true)) return;
  ++g_pinning.worked;
  const int64_t until = ThreadCpuNs() + g_pinning.workMs * 1000000ll;
  while (ThreadCpuNs() < until) {
  }
}

// The pipelines whose reads are held now, told when the hold is turned off.
struct Held {
  std::mutex mutex;
  std::vector<FileReads*> counts;  // one entry a waiting thread
};
// Never destroyed: a held thread may wait at the process's end.
Held& g_held = *new Held;

// Waits while `held` and the pipeline has not stopped, asleep until told: a thread that woke now
// and then would be one going on to the probe.
void WaitWhile(const std::atomic<bool>& held, FileReads& count) {
  {
    std::lock_guard<std::mutex> lock(g_held.mutex);
    g_held.counts.push_back(&count);
  }
  {
    std::unique_lock<std::mutex> lock(count.mutex);
    count.changed.wait(lock, [&] { return !held || count.ended; });
  }
  std::lock_guard<std::mutex> lock(g_held.mutex);
  for (auto it = g_held.counts.begin(); it != g_held.counts.end(); ++it) {
    if (*it != &count) continue;
    g_held.counts.erase(it);
    break;
  }
}

// A hold was turned off: each held thread looks again.
void TellHeld() {
  std::lock_guard<std::mutex> lock(g_held.mutex);
  for (FileReads* count : g_held.counts) {
    { std::lock_guard<std::mutex> wake(count->mutex); }
    count->changed.notify_all();
  }
}

// A thread kept from a processor as the probe's looks find it (StarveFilterGraphThread): the streaming
// thread held in a read, and the thread reported waiting for a processor now.
struct Starving {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, afterWholeRead = false;
  pid_t first = 0;  // the thread reported waiting from the hold (0: the held one)
  FileReads* held = nullptr;
  pid_t heldTid = 0;
  int64_t heldRan = 0;  // its processor time at the hold: asleep there, it does not run
  std::atomic<bool> release{false};
  pid_t starved = 0;     // the thread reported waiting now (0: none)
  int64_t since = 0;     // from when
  ThreadLook frozen;     // its counts then, which stand still while it waits
  int64_t lookedAt = 0;  // the last look at it since
  // Waits reported that ended, by thread: the kernel's count of its waits grew by them.
  std::map<pid_t, int64_t> ended;
  // While a thread is held, each thread's own count as first seen then: the machine's load unseen.
  std::map<pid_t, int64_t> still;
};
// Never destroyed: a held thread may wait at the process's end.
Starving& g_starving = *new Starving;

// What the kernel would count of `tid` beside the reported waits (with g_starving.mutex): while a
// thread is held, its waits and no others, so that the machine's own load neither adds to them nor
// stands in for them.
void SeenBesideWaits(pid_t tid, ThreadLook* look) {
  if (g_starving.held) {
    look->waited = g_starving.still.emplace(tid, look->waited).first->second;
    if (tid == g_starving.heldTid) look->ran = g_starving.heldRan;
  }
  const auto ended = g_starving.ended.find(tid);
  if (ended != g_starving.ended.end()) look->waited += ended->second;
}

// The wait reported now ends, and `tid`'s begins (0: none) (with g_starving.mutex).
void StarveNext(pid_t tid) {
  const int64_t now = SteadyNs();
  if (g_starving.starved) g_starving.ended[g_starving.starved] += now - g_starving.since;
  g_starving.starved = 0;
  ThreadLook look;
  if (!tid || !ReadThreadLook(tid, &look)) return;
  SeenBesideWaits(tid, &look);
  g_starving.starved = tid;
  g_starving.since = now;
  g_starving.frozen = look;
  g_starving.lookedAt = 0;
}

// The held thread goes on (with g_starving.mutex).
void ReleaseStarved() {
  g_starving.release = true;
  if (FileReads* count = g_starving.held) {
    { std::lock_guard<std::mutex> wake(count->mutex); }
    count->changed.notify_all();
  }
}

// A source that answers that it can only push.
GstPadProbeReturn PushOnly(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING) return GST_PAD_PROBE_OK;
  gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
  gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
  return GST_PAD_PROBE_HANDLED;
}

void ResetSeams() {
  g_holdReads = false;
  g_streamReads = false;
  g_meterBytesPerSecond = 0;
  g_meterUpTo = UINT64_MAX;
  TellHeld();
  g_pinning.core = -1;
  g_pinning.afterWholeRead = false;
  std::lock_guard<std::mutex> lock(g_starving.mutex);
  g_starving.armed = false;
  ReleaseStarved();
  StarveNext(0);
  g_starving.ended.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetSeams); }
} g_registrar;

}  // namespace

void HoldRead(FileReads& count) {
  if (g_holdReads) WaitWhile(g_holdReads, count);
}

void MeterRead(FileReads& count, uint64_t bytes) {
  const uint64_t rate = g_meterBytesPerSecond;
  if (!rate || bytes > g_meterUpTo) return;
  int64_t from = 0;
  const int64_t now = SteadyNs();
  if (count.meteredFrom.compare_exchange_strong(from, now)) from = now;
  const int64_t due = from + static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate));
  if (due <= now) return;
  count.waits.sinceNs = now;
  {
    std::unique_lock<std::mutex> lock(count.mutex);
    count.changed.wait_for(lock, std::chrono::nanoseconds(due - now), [&] { return count.ended; });
  }
  const int64_t end = SteadyNs();
  count.waits.waitedNs += end - now;
  count.waits.sinceNs = 0;
  count.lastRead = end;
}

void PushOnlyWhereAsked(GstPad* sourcePad) {
  if (g_streamReads) gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, &PushOnly, nullptr, nullptr);
}

void PinStreamingThread(FileReads& count) {
  t_streaming = true;
  const int core = g_pinning.core;
  if (core < 0 || t_pinned) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(core, &only);
  if (sched_getaffinity(0, sizeof t_pinnedFrom, &t_pinnedFrom) != 0 || sched_setaffinity(0, sizeof only, &only) != 0)
    return;
  t_pinned = true;
  {
    std::lock_guard<std::mutex> lock(g_pinning.mutex);
    ++g_pinning.pinned;
  }
  g_pinning.changed.notify_all();
  if (!g_pinning.afterWholeRead) DoPinnedWork(count);
}

void UnpinStreamingThread() {
  t_streaming = false;
  if (!t_pinned) return;
  sched_setaffinity(0, sizeof t_pinnedFrom, &t_pinnedFrom);
  t_pinned = false;
}

void PinnedWorkInRead(FileReads& count, uint64_t before, uint64_t size) {
  // Whichever thread reads it (the type is found on the probing thread).
  if (g_pinning.core >= 0 && g_pinning.afterWholeRead && before < count.size && before + size >= count.size)
    DoPinnedWork(count);
}

void StarveInRead(FileReads& count, uint64_t before, uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(g_starving.mutex);
    // Only a streaming thread's: the probing thread's looks go on.
    if (!g_starving.armed || !t_streaming) return;
    if (g_starving.afterWholeRead && (before >= count.size || before + size < count.size)) return;
    ThreadLook look;
    if (!ReadThreadLook(gettid(), &look)) return;
    g_starving.armed = false;
    g_starving.release = false;
    g_starving.held = &count;
    g_starving.heldTid = gettid();
    g_starving.heldRan = look.ran;
    StarveNext(g_starving.first ? g_starving.first : g_starving.heldTid);
  }
  g_starving.changed.notify_all();
  {
    std::unique_lock<std::mutex> lock(count.mutex);
    count.changed.wait(lock, [&] { return g_starving.release || count.ended; });
  }
  {
    std::lock_guard<std::mutex> lock(g_starving.mutex);
    StarveNext(0);
    g_starving.held = nullptr;
    g_starving.heldTid = 0;
    g_starving.still.clear();
  }
  g_starving.changed.notify_all();
}

void SeenThread(pid_t tid, ThreadLook* look) {
  {
    std::lock_guard<std::mutex> lock(g_starving.mutex);
    SeenBesideWaits(tid, look);
    if (tid != g_starving.starved) return;
    // Runnable, and neither running nor counted as waiting until its wait ends.
    look->ran = g_starving.frozen.ran;
    look->waited = g_starving.frozen.waited;
    look->state = 'R';
    g_starving.lookedAt = SteadyNs();
  }
  g_starving.changed.notify_all();
}

}  // namespace layer::dshow

namespace platform_testing {

void HoldFilterGraphReads(bool on) {
  layer::dshow::g_holdReads = on;
  if (!on) layer::dshow::TellHeld();
}

void StreamFilterGraphReads(bool on) { layer::dshow::g_streamReads = on; }

void MeterFilterGraphReads(uint64_t bytesPerSecond, uint64_t upTo) {
  layer::dshow::g_meterUpTo = upTo;
  layer::dshow::g_meterBytesPerSecond = bytesPerSecond;
}

void PinFilterGraphThreads(int core, int workMs, bool afterWholeRead) {
  using layer::dshow::g_pinning;
  {
    std::lock_guard<std::mutex> lock(g_pinning.mutex);
    g_pinning.pinned = 0;
  }
  g_pinning.worked = 0;
  g_pinning.workMs = workMs;
  g_pinning.afterWholeRead = afterWholeRead;
  g_pinning.core = core;
}

int PinnedFilterGraphWork() { return layer::dshow::g_pinning.worked; }

bool WaitForPinnedFilterGraphThreads(int count, int ms) {
  using layer::dshow::g_pinning;
  std::unique_lock<std::mutex> lock(g_pinning.mutex);
  return g_pinning.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_pinning.pinned >= count; });
}

void StarveFilterGraphThread(bool afterWholeRead, pid_t starved) {
  using layer::dshow::g_starving;
  std::lock_guard<std::mutex> lock(g_starving.mutex);
  g_starving.afterWholeRead = afterWholeRead;
  g_starving.first = starved;
  g_starving.armed = true;
}

pid_t WaitForStarvedFilterGraphThread(int ms) {
  using layer::dshow::g_starving;
  std::unique_lock<std::mutex> lock(g_starving.mutex);
  g_starving.changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_starving.held != nullptr; });
  return g_starving.heldTid;
}

void StarveFilterGraphThreadNext(pid_t tid) {
  using layer::dshow::g_starving;
  std::lock_guard<std::mutex> lock(g_starving.mutex);
  if (g_starving.held) layer::dshow::StarveNext(tid ? tid : g_starving.heldTid);
}

bool WaitForStarvedFilterGraphLook(int afterMs, int ms) {
  using layer::dshow::g_starving;
  std::unique_lock<std::mutex> lock(g_starving.mutex);
  const auto looked = [afterMs] {
    return g_starving.held && g_starving.starved && g_starving.lookedAt >= g_starving.since + afterMs * 1000000ll;
  };
  g_starving.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !g_starving.held || looked(); });
  return looked();
}

void ReleaseStarvedFilterGraphThread() {
  using layer::dshow::g_starving;
  std::lock_guard<std::mutex> lock(g_starving.mutex);
  layer::dshow::ReleaseStarved();
}

}  // namespace platform_testing
