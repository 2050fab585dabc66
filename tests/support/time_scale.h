// Time in the tests. A test checks what happened (a line logged, a track refused, an end's status);
// it bounds time only to catch a hang or a behaviour that is missing, and its bound stays far from
// the promise:
//  - several times the promise times the factor (HangGuard: kPromiseMultiple x the promise x
//    TestTimeScale()), so that a promise of "within 2 s" is failed at 10 s, 30 s in the sanitizer
//    build;
//  - or a ratio against a plain run measured beside it, under the same load, with an allowance that
//    load alone does not reach (ComparedBound: at least twice the plain run and a second x factor
//    more);
//  - never the promise itself, nor a hair above a plain run: such a bound measures the machine's load
//    as much as the program.
// The promise's own figure (a damaged or stalling file refused within 2 s, a signal's end within
// 2 s, a frame's longest gap, a damaged entry's cost) is measured by the benchmarks and the measuring
// step that the test command runs and prints (scripts/measure.sh), for a person to read.
//
// The one factor for every real-time bound of the tests: every wait of the tests for a child, a
// line or a moment is scaled by it. The sanitizer build runs slower and takes a larger
// factor by itself, so a test program run by hand scales as under the test command; a slower machine
// raises it with VELLIN_TEST_TIME_SCALE (a number from 1 to 10, multiplying the build's).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "address_sanitizer.h"

namespace test_time {

constexpr char kScaleVariable[] = "VELLIN_TEST_TIME_SCALE";

// Whether this build runs under the sanitizers, and the factor of its slowness.
#if defined(VELLIN_UNDER_ASAN)
constexpr bool kSanitized = true;
constexpr double kBuildScale = 3;
#else
constexpr bool kSanitized = false;
constexpr double kBuildScale = 1;
#endif

constexpr double kMostAsked = 10;

// How many times its promise a hang guard allows.
constexpr double kPromiseMultiple = 5;

// The factor a VELLIN_TEST_TIME_SCALE value asks for, or 0 for a value that is not a number from
// 1 to kMostAsked.
inline double ParseScale(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value < 1 || value > kMostAsked) return 0;
  return value;
}

// The factor for a VELLIN_TEST_TIME_SCALE value (null: not set): the build's times the value. A bad
// value ends the test program with a message that names it: a bound it would leave unscaled proves
// nothing.
inline double ScaleFor(const char* text) {
  if (!text) return kBuildScale;
  const double asked = ParseScale(text);
  if (asked == 0) {
    std::fprintf(stderr, "%s=\"%s\" is refused: the tests' time factor is a number from 1 to %g\n",
                 kScaleVariable, text, kMostAsked);
    std::exit(2);
  }
  return kBuildScale * asked;
}

}  // namespace test_time

// The factor in force, read once.
inline double TestTimeScale() {
  static const double scale = test_time::ScaleFor(std::getenv(test_time::kScaleVariable));
  return scale;
}

// A bound of the tests, scaled.
inline double ScaledSeconds(double seconds) { return seconds * TestTimeScale(); }
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(bound.count()) * TestTimeScale()));
}
// The hang guard of a promise: kPromiseMultiple times it, scaled. A test that checks a behaviour
// promised "within 2 s" fails only at 10 s x factor; the 2 s figure is measured, not tested.
inline double HangGuardSeconds(double promiseSeconds) {
  return ScaledSeconds(promiseSeconds * test_time::kPromiseMultiple);
}
inline std::chrono::milliseconds HangGuard(std::chrono::milliseconds promise) {
  return Scaled(std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(promise.count()) * test_time::kPromiseMultiple)));
}
// For the platform's waits, which take milliseconds; never the platform's INFINITE.
inline unsigned ScaledMilliseconds(unsigned milliseconds) {
  return static_cast<unsigned>(std::fmin(static_cast<double>(milliseconds) * TestTimeScale(), 0xFFFFFFFE));
}
// A bound taken from a measurement made in this build beside the run it bounds (a plain start timed
// under the same load): the measurement already carries the build's and the machine's slowness, so
// only the fixed allowance is scaled. ComparedBound(plain, 2, 1) is 2 x plain + 1 s x factor; a
// smaller ratio or allowance is a hair above the plain run, which a busy moment of the machine
// reaches on its own.
inline double ComparedBound(double measuredSeconds, double ratio, double allowanceSeconds = 0) {
  return measuredSeconds * ratio + ScaledSeconds(allowanceSeconds);
}
