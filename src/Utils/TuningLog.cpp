/*
 * Formats tuning messages, cut at 2,047 characters, and keeps them in one shared list that callers
 * can read or clear.
 */
#include "TuningLog.h"

#include <cstdarg>
#include <cstdio>

std::vector<std::string>& TuningLogMessages() {
  static std::vector<std::string> s_Messages;
  return s_Messages;
}

void TuningLogPrintf(const char* szFormat, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, szFormat);
  vsnprintf(buffer, sizeof(buffer), szFormat, args);
  va_end(args);
  TuningLogMessages().push_back(buffer);
}
