// Shared state the areas read: the clock, injected faults and the virtual display.
#pragma once

#include <cstdint>

#include "testing/display.h"
#include "testing/machine.h"

namespace layer {

// Now, in 100 ns units since 1601-01-01 UTC (the platform's FILETIME scale); the manual clock when
// a test installed one.
uint64_t NowSystem100ns();
// A monotonic time in 100 ns units (the performance counter's source); the manual clock when set.
uint64_t NowMonotonic100ns();
// On the manual clock: advances it by ms and returns true. On the real clock returns false and the
// caller sleeps for real.
bool SleepMs(uint32_t ms);

// True when a test asked this entry point to fail now; *result gets the failure to report.
bool TakeFault(const char* entryPoint, int64_t* result);

platform_testing::DisplayConfiguration Display();
platform_testing::MachineDescription Machine();

}  // namespace layer
