// The filter graph's test seams (testing/dshow.h): held, pushed and metered reads and streaming
// threads kept on one processor.
#include "dshow/seams.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  if (!t_pinned) return;
  sched_setaffinity(0, sizeof t_pinnedFrom, &t_pinnedFrom);
  t_pinned = false;
}

void PinnedWorkInRead(FileReads& count, uint64_t before, uint64_t size) {
  // Whichever thread reads it (the type is found on the probing thread).
  if (g_pinning.core >= 0 && g_pinning.afterWholeRead && before < count.size && before + size >= count.size)
    DoPinnedWork(count);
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

}  // namespace platform_testing
