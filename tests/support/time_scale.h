// The one factor for every real-time bound of the tests: a promise such as "ends within 2 s of the
// signal" is checked against 2 s x TestTimeScale(), and every wait of the tests for a child, a line
// or a moment is scaled by it too. The sanitizer build runs several times slower and takes a larger
// factor by itself, so a test program run by hand scales as under the test command; a slower
// machine raises it with VELLIN_TEST_TIME_SCALE (a number from 1 to 10, multiplying the build's:
// a larger factor would turn a promise of 2 s into one nobody would accept).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "address_sanitizer.h"

namespace test_time {

constexpr char kScaleVariable[] = "VELLIN_TEST_TIME_SCALE";

#if defined(VELLIN_UNDER_ASAN)
constexpr double kBuildScale = 3;
#else
constexpr double kBuildScale = 1;
#endif

constexpr double kMostAsked = 10;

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
// For the platform's waits, which take milliseconds; never the platform's INFINITE.
inline unsigned ScaledMilliseconds(unsigned milliseconds) {
  return static_cast<unsigned>(std::fmin(static_cast<double>(milliseconds) * TestTimeScale(), 0xFFFFFFFE));
}
// A bound taken from a measurement made in this build beside the run it bounds (a plain start timed
// under the same load): the measurement already carries the build's and the machine's slowness, so
// only the fixed allowance is scaled. ComparedBound(plain, 1.5, 1) is 1.5 x plain + 1 s x factor.
inline double ComparedBound(double measuredSeconds, double ratio, double allowanceSeconds = 0) {
  return measuredSeconds * ratio + ScaledSeconds(allowanceSeconds);
}
