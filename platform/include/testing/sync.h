#pragma once

#include <windows.h>

namespace platform_testing {

// Waits (at most `ms`) until exactly `count` threads stand waiting to enter the critical section,
// held by another; whether they do. A waiter stops counting as it enters.
bool WaitForCriticalSectionWaiters(CRITICAL_SECTION* section, int count, int ms);

}  // namespace platform_testing
