// The test seam of layer/test_hold.h: a held log line and the moments file.
#include <layer/test_hold.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "base/process_end.h"

namespace layer {
namespace {

static_assert(std::atomic<int64_t>::is_always_lock_free, "set in a signal handler");

// A broken test never keeps the program held for longer.
constexpr auto kTestHoldBound = std::chrono::seconds(60);

std::atomic<int> g_arrivals{0};
std::atomic<int> g_firstSignal{0};
std::atomic<int64_t> g_firstArrival{0};
// Where the holds are: 0 the first not met yet, 1 held there, 2 the second not met yet, 3 done.
std::atomic<int> g_holdStage{0};
std::atomic<bool (*)()> g_heldThreadStep{nullptr};

int64_t HoldClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct HoldSettings {
  std::string at;    // empty: hold nowhere
  std::string then;  // empty: no second hold
  std::string file;  // empty: no moments are written
  bool untilQuit = false;
};

// Read once; never destroyed, as the end is stamped during the exit.
const HoldSettings& HoldSettingsNow() {
  static const HoldSettings* settings = [] {
    auto* s = new HoldSettings;
    if (const char* at = std::getenv("VELLIN_TEST_HOLD_AT")) s->at = at;
    if (const char* then = std::getenv("VELLIN_TEST_HOLD_THEN")) s->then = then;
    if (const char* file = std::getenv("VELLIN_TEST_HOLD_FILE")) s->file = file;
    if (const char* until = std::getenv("VELLIN_TEST_HOLD_UNTIL_QUIT"))
      s->untilQuit = std::strcmp(until, "0") != 0;
    if (s->file.empty()) {
      s->at.clear();
      s->then.clear();
    }
    return s;
  }();
  return *settings;
}

void AppendHoldMoment(const std::string& line) {
  const int fd = open(HoldSettingsNow().file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// The file appears with its first line whole.
void WriteFirstHoldMoment(const std::string& line) {
  const std::string part = HoldSettingsNow().file + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
  rename(part.c_str(), HoldSettingsNow().file.c_str());
}

}  // namespace

void NoteEndSignalArrival(int signal) {
  if (g_arrivals.fetch_add(1) != 0) return;
  g_firstSignal = signal;
  g_firstArrival = HoldClockNs(CLOCK_MONOTONIC);
}

void SetHeldThreadStep(bool (*step)()) { g_heldThreadStep = step; }

void StampProcessEnd() {
  if (HoldSettingsNow().file.empty()) return;
  char line[160];
  std::snprintf(line, sizeof line, "end %lld %lld signals %d first %d %lld\n",
                static_cast<long long>(HoldClockNs(CLOCK_MONOTONIC)),
                static_cast<long long>(HoldClockNs(CLOCK_REALTIME)), g_arrivals.load(), g_firstSignal.load(),
                static_cast<long long>(g_firstArrival.load()));
  AppendHoldMoment(line);
}

}  // namespace layer

bool TestHoldAtLine(const char* line) {
  const layer::HoldSettings& settings = layer::HoldSettingsNow();
  int stage = layer::g_holdStage.load();
  const std::string& text = stage == 0 ? settings.at : settings.then;
  if ((stage != 0 && stage != 2) || text.empty() || !std::strstr(line, text.c_str())) return false;
  return layer::g_holdStage.compare_exchange_strong(stage, stage + 1);
}

void TestHoldHere() {
  const int before = layer::g_arrivals.load();
  layer::WriteFirstHoldMoment("held " + std::to_string(layer::HoldClockNs(CLOCK_MONOTONIC)) + "\n");
  const auto until = std::chrono::steady_clock::now() + layer::kTestHoldBound;
  const char* how = "bound";
  bool (*const step)() = layer::HoldSettingsNow().untilQuit ? layer::g_heldThreadStep.load() : nullptr;
  while (std::chrono::steady_clock::now() < until) {
    // Held until the quit: the end's messages are answered here, and the quit it posts ends the hold.
    if (layer::g_arrivals.load() != before && (!step || step())) {
      how = "signal";
      break;
    }
    if (access(layer::HoldSettingsNow().file.c_str(), F_OK) != 0) {
      how = "removed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A removed file stays removed: the test let go of it.
  if (std::string(how) != "removed")
    layer::AppendHoldMoment(std::string("released ") + how + " " +
                            std::to_string(layer::HoldClockNs(CLOCK_MONOTONIC)) + "\n");
  // Let go of the first hold, the second is looked for.
  int first = 1;
  layer::g_holdStage.compare_exchange_strong(first, 2);
}
