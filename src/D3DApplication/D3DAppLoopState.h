// Process-wide state of the main loop.
#pragma once

#include <windows.h>

// Tests: the loop's clocks and flags back to their start values.
void ResetMainLoopState();
// Tests: the power countdowns' clocks and the last mouse position forgotten.
void ResetPowerState();
