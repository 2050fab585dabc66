// What the reader of dialog templates must hold for any text: it accepts or refuses without
// reading past the text, a refusal names a line that exists, and what it accepts holds only
// controls of non-negative size with a class that carry WS_CHILD | WS_VISIBLE. Shared by the fuzz
// target and the unit test that replays its seeds.
#pragma once

#include <cstdlib>
#include <string>

#include "dialog/dialog_template.h"

inline bool DialogTemplateReadingHolds(const std::string& text) {
  dialogs::DialogTemplate t;
  std::string error;
  if (!dialogs::ParseDialogTemplate(text, &t, &error)) {
    if (error.empty()) return false;
    if (error.rfind("line ", 0) != 0) return error == "no DIALOG statement";
    long line = std::strtol(error.c_str() + 5, nullptr, 10);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return line >= 1 && static_cast<size_t>(line) <= lines;
  }
  if (t.cx < 0 || t.cy < 0) return false;
  for (const auto& c : t.controls)
    if (c.cx < 0 || c.cy < 0 || c.className.empty() ||
        (c.style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE))
      return false;
  return true;
}
