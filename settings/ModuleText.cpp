#include "ModuleText.h"

#include <cstring>

#include "Localization.h"

std::string TranslateWithValue(const char* text, const char* marker, const std::string& value) {
  std::string translated = GetLocalization().TranslateText(text);
  const size_t mark = translated.find(marker);
  if (mark != std::string::npos) translated.replace(mark, std::strlen(marker), value);
  return translated;
}
