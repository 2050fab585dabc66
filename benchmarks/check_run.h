// The fixed iteration counts of the slow benchmarks, cut to one in a check run: where
// scripts/run-benchmarks.sh only sees that every benchmark runs through (VELLIN_BENCHMARK_CHECK set),
// as it gives the others a minimal time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

inline benchmark::IterationCount FixedIterations(benchmark::IterationCount n) {
  const char* check = std::getenv("VELLIN_BENCHMARK_CHECK");
  return check && *check && *check != '0' ? 1 : n;
}

}  // namespace
