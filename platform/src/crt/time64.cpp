/*
 * Gives calendar time as 64-bit seconds since the Unix epoch: _time64 reads the layer's clock, and
 * the other functions convert through the C library, where the errno_t ones reject null pointers
 * and negative times with EINVAL.
 */
#include <windows.h>

#include <cerrno>
#include <ctime>

#include "base/state.h"
#include "time/calendar.h"

extern "C" {

__time64_t _time64(__time64_t* timer) {
  uint64_t now = layer::NowSystem100ns();
  // A clock before 1970 gives 0, because the unsigned subtraction would wrap.
  __time64_t seconds = now < layer::kUnixEpoch100ns
                           ? 0
                           : static_cast<__time64_t>((now - layer::kUnixEpoch100ns) / 10000000ull);
  if (timer) *timer = seconds;
  return seconds;
}

__time64_t _mktime64(struct tm* timeptr) {
  if (!timeptr) return -1;
  tzset();
  return static_cast<__time64_t>(mktime(timeptr));
}

errno_t _localtime64_s(struct tm* result, const __time64_t* timer) {
  if (!result || !timer || *timer < 0) return EINVAL;
  tzset();
  time_t t = static_cast<time_t>(*timer);
  return localtime_r(&t, result) ? 0 : EINVAL;
}

errno_t _gmtime64_s(struct tm* result, const __time64_t* timer) {
  if (!result || !timer || *timer < 0) return EINVAL;
  time_t t = static_cast<time_t>(*timer);
  return gmtime_r(&t, result) ? 0 : EINVAL;
}

}  // extern "C"
