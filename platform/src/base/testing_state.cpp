// The layer's shared test state: manual clock, fault injection and the virtual display.
#include <platform_testing.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "base/layer.h"
#include "base/state.h"

namespace {

// Guards all the state below; g_faultsPending is atomic as well because TakeFault reads it before
// locking.
std::mutex g_mutex;
bool g_manual = false;
uint64_t g_manualNow100ns = 0;
uint64_t g_manualStart100ns = 0;
// Looked up by the entry point's text without making a string of it.
std::map<std::string, std::pair<int, int64_t>, std::less<>> g_faults;
// Calls to let through before a pending fault strikes (FailAfter).
std::map<std::string, int, std::less<>> g_faultPasses;
// Whether any fault is pending: most calls then need not take the lock.
std::atomic<bool> g_faultsPending{false};
platform_testing::DisplayConfiguration g_display;
platform_testing::MachineDescription g_machine;

// The two manual times keep their old values: they are read only while g_manual is true, and
// UseManualClock sets both.
void ResetState() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_manual = false;
  g_faults.clear();
  g_faultPasses.clear();
  g_faultsPending = false;
  g_display = platform_testing::DisplayConfiguration{};
  g_machine = platform_testing::MachineDescription{};
}

// Registers during static initialisation; it stands below the state so that everything ResetState
// touches is already constructed.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetState); }
} g_registrar;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;
constexpr uint64_t kManualUptime100ns = 60ull * 10000000ull;

}  // namespace

namespace platform_testing {

// Both times start equal, so monotonic time begins at kManualUptime100ns whatever the start; a
// second call restarts the clock.
void UseManualClock(uint64_t start100ns) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_manual = true;
  g_manualNow100ns = start100ns;
  g_manualStart100ns = start100ns;
}

void UseRealClock() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_manual = false;
}

bool IsManualClock() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_manual;
}

// Does nothing on the real clock, nor for zero, negative or NaN. The 0.5 rounds to the nearest 100
// ns: 1.5 ms adds 15000 ticks, 0.00016 ms adds 2.
void AdvanceClockMs(double ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_manual && ms > 0) g_manualNow100ns += static_cast<uint64_t>(ms * 10000.0 + 0.5);
}

// Makes the next count calls fail with result, replacing what was pending for this entry point.
// Passes left by FailAfter would delay the failure, so they go first. A count of zero or less
// cancels.
void FailNext(const char* entryPoint, int count, int64_t result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faultPasses.erase(entryPoint);
  if (count <= 0)
    g_faults.erase(entryPoint);
  else
    g_faults[entryPoint] = {count, result};
  g_faultsPending = !g_faults.empty();
}

// With passes 2 and count 1, two calls go through, the third fails and the fourth goes through
// again. Zero or negative passes fail from the first call.
void FailAfter(const char* entryPoint, int passes, int count, int64_t result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (count <= 0) {
    g_faults.erase(entryPoint);
    g_faultPasses.erase(entryPoint);
  } else {
    g_faults[entryPoint] = {count, result};
    g_faultPasses[entryPoint] = passes;
  }
  g_faultsPending = !g_faults.empty();
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults.clear();
  g_faultPasses.clear();
  g_faultsPending = false;
}

void SetDisplayConfiguration(const DisplayConfiguration& config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_display = config;
}

DisplayConfiguration GetDisplayConfiguration() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_display;
}

void SetMachineDescription(const MachineDescription& machine) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_machine = machine;
}

MachineDescription GetMachineDescription() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_machine;
}

}  // namespace platform_testing

namespace layer {

uint64_t NowSystem100ns() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_manual) return g_manualNow100ns;
  }
  auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return kEpochDelta100ns +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100);
}

// Five milliseconds after a manual start this returns 600000000 + 50000 = 600050000.
uint64_t NowMonotonic100ns() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A machine that has been up for a minute when the manual clock starts: counters keep the
    // small values (and float precision) they have on a real machine.
    if (g_manual) return g_manualNow100ns - g_manualStart100ns + kManualUptime100ns;
  }
  auto t = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100);
}

// Manual time moves at once, by 150000 ticks for 15 ms, so the caller need not wait.
bool SleepMs(uint32_t ms) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_manual) {
      g_manualNow100ns += static_cast<uint64_t>(ms) * 10000ull;
      return true;
    }
  }
  return false;
}

bool TakeFault(const char* entryPoint, int64_t* result) {
  if (!g_faultsPending.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_faults.find(entryPoint);
  if (it == g_faults.end()) return false;
  auto passes = g_faultPasses.find(entryPoint);
  if (passes != g_faultPasses.end()) {
    // Post-decrement: with 2 passes the calls see 2, 1, then 0; the third falls through, drops the
    // entry and takes the fault.
    if (passes->second-- > 0) return false;
    g_faultPasses.erase(passes);
  }
  // Read before the count drops, because erasing a used-up fault invalidates the iterator.
  if (result) *result = it->second.second;
  if (--it->second.first <= 0) g_faults.erase(it);
  g_faultsPending = !g_faults.empty();
  return true;
}

// Must not be called with g_mutex held: the getter locks it, and it is not recursive.
platform_testing::DisplayConfiguration Display() { return platform_testing::GetDisplayConfiguration(); }

platform_testing::MachineDescription Machine() { return platform_testing::GetMachineDescription(); }

}  // namespace layer
