// Process-wide state of the main loop, and the loop's sleep.
#pragma once

#include <windows.h>

// Tests: the loop's clocks and flags back to their start values.
void ResetMainLoopState();
// Sleeps with the multimedia-timer period raised to the given resolution.
void SleepWithTimerResolution(UINT resolution, DWORD milliseconds);
// Tests: the power countdowns' clocks and the last mouse position forgotten.
void ResetPowerState();
