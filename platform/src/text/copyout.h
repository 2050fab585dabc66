// Hands a text back with the platform's size rules for locale, date and folder answers.
#pragma once

#include <cstring>
#include <string>

#include "win/base.h"

namespace layer {

// cch 0 asks for the size needed, terminator included; a buffer too small gets nothing and
// ERROR_INSUFFICIENT_BUFFER. Otherwise returns the characters written, terminator included.
inline int CopyTextOut(const std::string& text, char* out, int cch) {
  int needed = static_cast<int>(text.size()) + 1;
  if (cch == 0) return needed;
  if (!out || cch < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

}  // namespace layer
