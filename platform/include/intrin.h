// Compiler intrinsics the system uses: __rdtsc, the processor's time-stamp counter (real on
// x86-64).
#pragma once

#include <x86intrin.h>

// The CPUID instruction: cpuInfo receives EAX, EBX, ECX and EDX of leaf `function` (sub-leaf 0).
static inline void __cpuid(int cpuInfo[4], int function) {
  __asm__ __volatile__("cpuid"
                       : "=a"(cpuInfo[0]), "=b"(cpuInfo[1]), "=c"(cpuInfo[2]), "=d"(cpuInfo[3])
                       : "a"(function), "c"(0));
}
