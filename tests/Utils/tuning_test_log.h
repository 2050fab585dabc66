// The main log's messages without their time stamps, one entry per line.
#pragma once

#include <string>
#include <vector>

#include "Log.h"

inline std::vector<std::string> LogMessages() {
  const size_t kStamp = sizeof("00:00:00:0000 - ") - 1;
  std::vector<std::string> messages;
  const std::string text = GetMainLog()->GetText();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    messages.push_back(text.substr(start + kStamp, end - start - kStamp));
    start = end;
  }
  return messages;
}
