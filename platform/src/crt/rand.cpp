// The platform's generator in place of glibc's rand/srand (see win/crt.h). This file includes no
// C library header so the definitions do not meet glibc's declarations.
#include <atomic>
#include <cstdint>

#include "base/layer.h"

namespace {

std::atomic<uint32_t> g_seed{1};

void ResetRand() { g_seed.store(1); }

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetRand); }
} g_registrar;

}  // namespace

extern "C" void srand(unsigned seed) noexcept { g_seed.store(seed); }

extern "C" int rand() noexcept {
  uint32_t seed = g_seed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed * 214013u + 2531011u;
  } while (!g_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7FFF);
}
