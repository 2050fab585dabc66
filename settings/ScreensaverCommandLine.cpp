#include "ScreensaverCommandLine.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the first digit after `text`, or 0 when no digit follows.
uint32_t NumberAfter(const char* text) {
  while (*text && !IsDigit(*text)) ++text;
  uint32_t value = 0;
  for (; IsDigit(*text); ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return value;
}

}  // namespace

ScreensaverCommand ParseScreensaverCommandLine(const char* commandLine) {
  ScreensaverCommand command;
  const char* p = commandLine ? commandLine : "";
  // The program name: quoted up to its closing quote, else up to the first blank.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ') ++p;
    if (*p == ' ') ++p;
  }
  // The first "/" or "-" anywhere in the rest starts the switch.
  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return command;
  const char letter = p[1];
  switch (letter | 0x20) {
    case 'a':
      command.mode = ScreensaverMode::ChangePassword;
      break;
    case 'c':
      command.mode = ScreensaverMode::Settings;
      break;
    case 'p':
      command.mode = ScreensaverMode::Preview;
      break;
    case 't':
      command.mode = ScreensaverMode::None;
      return command;
    default:
      command.mode = ScreensaverMode::Run;
      return command;
  }
  command.window = NumberAfter(p + 2);
  return command;
}
