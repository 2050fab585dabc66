// The platform C run-time's behaviours that glibc does not share.
//
// rand/srand: the layer defines `extern "C" int rand()` and `void srand(unsigned)` with the
// platform's generator (seed x 214013 + 2531011, bits 16-30 of the seed, 0..32767, one generator
// for the whole process, safe across threads). The definitions sit in the layer's static library,
// which the linker searches before the C library, so every call of rand()/srand() in a program that
// links the layer (shared libraries included, through symbol interposition) reaches them, not
// glibc's. The seed starts at 1. RAND_MAX stays glibc's macro; code that scales by the generator's
// range uses PLATFORM_RAND_MAX.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "win/base.h"

#define PLATFORM_RAND_MAX 32767

typedef int errno_t;
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif

extern "C" {
// Compare without case (ASCII letters), as the platform's C run-time does in the "C" locale.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);

// Bounded copies: on a null argument EINVAL, on a destination too small ERANGE and an empty
// destination (the platform would also call its invalid-parameter handler, which the layer does not).
errno_t strcpy_s(char* dest, size_t destSize, const char* src);
errno_t strcat_s(char* dest, size_t destSize, const char* src);
errno_t strncpy_s(char* dest, size_t destSize, const char* src, size_t count);
// Returns the length written, or -1 with an empty destination when it does not fit.
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args);
// Unlike snprintf: no terminator and -1 when the text does not fit, the length when it fills the
// buffer exactly.
int _snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

// 64-bit calendar time. _time64 reads the layer's clock (a test's manual clock included);
// _mktime64 reads the fields as local time of the TZ environment, as mktime does.
typedef int64_t __time64_t;
__time64_t _time64(__time64_t* timer);
__time64_t _mktime64(struct tm* timeptr);
errno_t _localtime64_s(struct tm* result, const __time64_t* timer);
errno_t _gmtime64_s(struct tm* result, const __time64_t* timer);
}

template <size_t N>
inline errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
template <size_t N>
inline errno_t strcat_s(char (&dest)[N], const char* src) {
  return strcat_s(dest, N, src);
}
template <size_t N>
inline errno_t strncpy_s(char (&dest)[N], const char* src, size_t count) {
  return strncpy_s(dest, N, src, count);
}
template <size_t N>
inline int sprintf_s(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
inline int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
