// The bound of one test, which the watchdog linked into every test program holds it to
// (test_watchdog.cpp).
#pragma once

#include <cmath>
#include <cstdlib>

#include "time_scale.h"

namespace test_watchdog {

// Set to a number of seconds, it replaces kTestBoundSeconds (the watchdog's own test uses it).
constexpr char kBoundVariable[] = "VELLIN_TEST_BOUND_SECONDS";
// Generous for the longest test, and with the sanitizer build's factor still well under CTest's
// time-out for a whole program (1,500 s).
constexpr double kTestBoundSeconds = 240;

// The bound in force, scaled by the tests' time factor.
inline double BoundSeconds() {
  double seconds = kTestBoundSeconds;
  if (const char* text = std::getenv(kBoundVariable)) {
    char* end = nullptr;
    const double asked = std::strtod(text, &end);
    if (end != text && *end == '\0' && std::isfinite(asked) && asked > 0) seconds = asked;
  }
  return ScaledSeconds(seconds);
}

}  // namespace test_watchdog
