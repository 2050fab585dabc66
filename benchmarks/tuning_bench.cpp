// Tuning values: reading a text the size of the built-in one, one lookup, one change notification.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TuningControl.h"

namespace {

// About 1,200 lines shaped like the built-in text: a few large branches, steps, ranges, kinds,
// constants, disabled lines, then expand lines and the selection.
std::vector<std::string> MakeText() {
  // The leaves add up to 1,182; with ten expand lines and one selection the text has 1,193 lines.
  const struct {
    const char* branch;
    int leaves;
  } branches[] = {{"Tuning", 33}, {"Fog", 14},    {"Leaves", 36},    {"Grass", 244}, {"Scene", 27},
                  {"Sounds", 26}, {"Water", 402}, {"Leaffalls", 39}, {"Boids", 211}, {"ShadowVolumes", 150}};
  std::vector<std::string> lines;
  char buffer[256];
  int n = 0;
  for (const auto& b : branches) {
    for (int i = 0; i < b.leaves; ++i, ++n) {
      const char* kinds[] = {"", " 0.0099999998 <0.0000000000, 1.0000000000> (-3)", " 10.0000000000 (int)",
                             " (bool)", " {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}"};
      // n runs on across the branches and picks the kind, while i restarts in each and gives the
      // group, name and value. The disabled mark and the kind both go by n % 5, so the (int) lines
      // are exactly the disabled ones: n = 2 gives #Tuning.Group2.Value_2 0.7400000095
      // 10.0000000000 (int).
      snprintf(buffer, sizeof(buffer), "%s%s.Group%d.Value_%d %.10f%s\r", n % 5 == 2 ? "#" : "", b.branch,
               i % 7, i, 0.37f * static_cast<float>(i), kinds[n % 5]);
      lines.push_back(buffer);
    }
  }
  for (const auto& b : branches) lines.push_back(std::string("%") + b.branch + " \r");
  lines.push_back("(Water.Group3.Value_10) \r");
  return lines;
}

void BM_ParseTuningText(benchmark::State& state) {
  const std::vector<std::string> lines = MakeText();
  for (auto _ : state) {
    // A new control for each iteration means that no pass meets values left by the one before; its
    // construction and destruction are timed too.
    TuningControl tuning;
    for (const std::string& line : lines) benchmark::DoNotOptimize(tuning.ParseLine(line, 2));
  }
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_ParseTuningText)->Unit(benchmark::kMillisecond);

void BM_LookupByDottedName(benchmark::State& state) {
  TuningControl tuning;
  for (const std::string& line : MakeText()) tuning.ParseLine(line, 2);
  // The name matches a generated line because Water has 402 leaves and 398 % 7 is 6. Changing the
  // counts or the grouping in MakeText can leave it without a match.
  for (auto _ : state) benchmark::DoNotOptimize(tuning.GetValue("Water.Group6.Value_398"));
}
BENCHMARK(BM_LookupByDottedName);

struct NullHandler : TuningControl::CChangeHandler {
  void OnTuningChanged(const std::string&, float* pValue) override { benchmark::DoNotOptimize(*pValue); }
};

void BM_ChangeNotification(benchmark::State& state) {
  TuningControl tuning;
  for (const std::string& line : MakeText()) tuning.ParseLine(line, 2);
  NullHandler handler;
  tuning.SetChangeHandler(&handler);
  float fSeen = 0;
  tuning.AddChangeHandler("Fog.Group1.Value_1", [&](float v) { fSeen = v; });
  // Fog.Group1.Value_1 is now watched alone and as the first of three, besides the general
  // handler. Both lambdas write to fSeen by reference, so it must outlive the notifications.
  tuning.AddChangeHandler3("Fog.Group1.Value_1", "Fog.Group2.Value_2", "Fog.Group3.Value_3",
                           [&](float r, float g, float b) { fSeen = r + g + b; });
  for (auto _ : state) {
    tuning.OnValueChanged("Fog.Group1.Value_1", 0.5f);
    benchmark::DoNotOptimize(fSeen);
  }
}
BENCHMARK(BM_ChangeNotification);

}  // namespace
