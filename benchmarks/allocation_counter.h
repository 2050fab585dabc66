// Counted global allocation for a benchmark program (include it in the program's one source file)
// and the allocations per iteration as a counter of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include "../tests/support/counted_new.h"

namespace {

// Allocations per iteration, as a counter of the benchmark.
struct AllocationCounter {
  explicit AllocationCounter(benchmark::State& state) : m_State(state), m_nStart(g_nAllocations) {}
  ~AllocationCounter() {
    m_State.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(g_nAllocations - m_nStart),
                                                         benchmark::Counter::kAvgIterations);
  }
  benchmark::State& m_State;
  long m_nStart;
};

}  // namespace
