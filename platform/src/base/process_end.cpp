#include "base/process_end.h"

#include <atomic>
#include <cstdint>

#include <time.h>

#include "base/layer.h"

namespace layer {
namespace {

// The monotonic clock's nanoseconds at the end's start; 0 before it.
std::atomic<int64_t> g_endStart{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set from a signal handler");

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void ForgetEnd() { g_endStart = 0; }

struct Registrar {
  Registrar() { RegisterReset(&ForgetEnd); }
} g_registrar;

}  // namespace

void NoteProcessEndBegun() {
  int64_t none = 0;
  g_endStart.compare_exchange_strong(none, MonotonicNs());
}

bool ProcessEndBegun(int graceMs) {
  const int64_t start = g_endStart.load();
  return start != 0 && MonotonicNs() - start >= static_cast<int64_t>(graceMs) * 1000000;
}

}  // namespace layer
