// Counted global allocation for one program: include it in exactly one source file of the program.
// Counts every operator new, in all and on the calling thread. Builds with AddressSanitizer keep
// the sanitizer's own operator new and count nothing (kAllocationsCounted is false).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "address_sanitizer.h"

namespace {
std::atomic<long> g_nAllocations{0};
thread_local long t_nThreadAllocations = 0;  // this thread's
}  // namespace

#if defined(VELLIN_UNDER_ASAN)
constexpr bool kAllocationsCounted = false;
#else
constexpr bool kAllocationsCounted = true;

// The compiler cannot see that malloc and free pair up here (for the rest of the source file).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  ++g_nAllocations;
  ++t_nThreadAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif
