// Compiler intrinsics the system uses: __rdtsc, the processor's time-stamp counter (real on
// x86-64).
#pragma once

#include <x86intrin.h>
