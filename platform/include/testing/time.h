#pragma once

#include <cstdint>
#include <vector>

namespace platform_testing {

// timeBeginPeriod calls not yet matched by timeEndPeriod, oldest first (the periods asked).
std::vector<uint32_t> OpenTimerPeriods();
// Every timeBeginPeriod accepted since the last reset.
uint32_t TimerPeriodsBegun();

}  // namespace platform_testing
