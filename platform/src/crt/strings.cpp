/*
 * Supplies Windows-style string and formatting functions on top of the C library. The checked
 * copies return EINVAL for a null or zero-sized destination and leave an empty string on their
 * other errors, so truncated text appears only when _TRUNCATE asks for it. sprintf_s and _snprintf
 * gather their arguments for vsprintf_s and _vsnprintf, which differ when the text is too long:
 * the first empties the buffer, the second keeps what fits.
 */
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

extern "C" {

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int _strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

errno_t strcpy_s(char* dest, size_t destSize, const char* src) {
  if (!dest || destSize == 0) return EINVAL;
  if (!src) {
    dest[0] = '\0';
    return EINVAL;
  }
  size_t n = std::strlen(src);
  // n leaves out the terminator, so equality is already too long: abc needs a destSize of 4.
  if (n >= destSize) {
    dest[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dest, src, n + 1);
  return 0;
}

errno_t strcat_s(char* dest, size_t destSize, const char* src) {
  if (!dest || destSize == 0) return EINVAL;
  size_t have = strnlen(dest, destSize);
  // have equals destSize when dest has no terminator within its bounds, so there is no end to
  // append at.
  if (!src || have == destSize) {
    dest[0] = '\0';
    return EINVAL;
  }
  size_t n = std::strlen(src);
  if (have + n >= destSize) {
    dest[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dest + have, src, n + 1);
  return 0;
}

errno_t strncpy_s(char* dest, size_t destSize, const char* src, size_t count) {
  if (!dest || destSize == 0) return EINVAL;
  if (!src) {
    dest[0] = '\0';
    return EINVAL;
  }
  size_t n = strnlen(src, count == _TRUNCATE ? destSize - 1 : count);
  if (count == _TRUNCATE) {
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    // hello into 4 bytes gives hel and STRUNCATE.
    return src[n] ? STRUNCATE : 0;
  }
  if (n >= destSize) {
    dest[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dest, src, n);
  dest[n] = '\0';
  return 0;
}

int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args) {
  if (!buffer || sizeOfBuffer == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  int n = std::vsnprintf(buffer, sizeOfBuffer, format, args);
  if (n < 0 || static_cast<size_t>(n) >= sizeOfBuffer) {
    buffer[0] = '\0';
    errno = ERANGE;
    return -1;
  }
  return n;
}

int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return n;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  // Measuring consumes a va_list, so it uses a copy and args stays fresh for the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::vector<char> all(static_cast<size_t>(n) + 1);
  std::vsnprintf(all.data(), all.size(), format, args);
  // abcd with count 3 stores abc and returns -1; with count 4 it stores four characters, no
  // terminator, and returns 4.
  if (static_cast<size_t>(n) > count) {
    if (count) std::memcpy(buffer, all.data(), count);
    return -1;
  }
  // Room for the text: the terminator goes in only when it fits too.
  std::memcpy(buffer, all.data(), static_cast<size_t>(n) + (static_cast<size_t>(n) < count ? 1 : 0));
  return n;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
