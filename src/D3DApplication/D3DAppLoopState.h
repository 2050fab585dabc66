// Process-wide state of the main loop.
#pragma once

#include <windows.h>

// The loop's clocks and flags back to their start values: the next frame is a first frame, which
// resumes the global timer. Each new 3D environment starts so.
void ResetMainLoopState();
// Tests: the power countdowns' clocks and the last mouse position forgotten.
void ResetPowerState();
