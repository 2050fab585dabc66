#pragma once

#include <cstdint>

namespace platform_testing {

// Switches the layer to a manual clock that stands still until advanced. Every time function of
// the layer (performance counter, timeGetTime, GetTickCount, system time, Sleep, timers, sound
// play cursors) reads it. Starts at the given moment in 100 ns units since 1601-01-01 UTC
// (default: 2024-01-01 00:00:00 UTC).
void UseManualClock(uint64_t start100ns = 133485408000000000ull);
// Back to the real clock.
void UseRealClock();
bool IsManualClock();
// Moves the manual clock forward; ignored on the real clock.
void AdvanceClockMs(double ms);

}  // namespace platform_testing
