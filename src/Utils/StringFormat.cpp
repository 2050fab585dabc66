/*
 * Formats twice, first to measure and then to fill the string, so the first pass reads a copy of
 * the arguments.
 */
#include "StringFormat.h"

#include <cstdarg>
#include <cstdio>

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
  va_end(args);
  return text;
}
