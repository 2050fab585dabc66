// Counted global allocation for a benchmark program (include it in the program's one source file)
// and the allocations per iteration as a counter of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_nAllocations{0};
thread_local long t_nThreadAllocations = 0;  // this thread's
}

// The compiler cannot see that malloc and free pair up here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  ++g_nAllocations;
  ++t_nThreadAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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
