// Core services: one log line with and without a log file, one noise sample, one name looked up
// through the main storage.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include "GradientNoise.h"
#include "Log.h"
#include "Storage.h"

namespace {

void BM_LogPrintfToFile(benchmark::State& state) {
  std::string root = platform_testing::UseFreshRoot();
  CLogFile log;
  log.Open((root + "/bench.log").c_str());
  int i = 0;
  for (auto _ : state) LogPrintf(&log, "Frame %i: %s %.3f\n", i++, "rendered", 0.04f);
  log.Close();
}
BENCHMARK(BM_LogPrintfToFile);

void BM_LogPrintfMemoryOnly(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  CLogFile log;
  int i = 0;
  for (auto _ : state) LogPrintf(&log, "Frame %i: %s %.3f\n", i++, "rendered", 0.04f);
}
BENCHMARK(BM_LogPrintfMemoryOnly);

// The log switched off: a line limit of 0 holds messages back instead of writing them.
void BM_LogPrintfSuspended(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  CLogFile log;
  log.SetLineLimit(0);
  int i = 0;
  for (auto _ : state) LogPrintf(&log, "Frame %i: %s %.3f\n", i++, "rendered", 0.04f);
}
BENCHMARK(BM_LogPrintfSuspended);

void BM_GradientNoise3(benchmark::State& state) {
  float x = 0.1f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GradientNoise3(x, x * 0.5f, 3.7f));
    x += 0.013f;
    if (x > 300.0f) x = 0.1f;
  }
}
BENCHMARK(BM_GradientNoise3);

void BM_MainStorageOpenAndClose(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  Storage::CMainStorage* storage = GetMainStorage();
  for (auto _ : state) {
    Storage::IStorageFile* file = storage->OpenFile("Languages.xml");
    benchmark::DoNotOptimize(file);
    storage->CloseFile(file);
  }
}
BENCHMARK(BM_MainStorageOpenAndClose);

}  // namespace
