/*
 * Puts preformatted values into a translated text by scanning its percent conversions directly, so
 * percent signs inside a value are copied and never parsed.
 */
#include "ModuleText.h"

#include <cctype>

#include "Localization.h"

std::string TranslateFormatted(const char* text, const std::vector<std::string>& values) {
  // Characters that may stand between the percent sign and the conversion letter: in "%.1f" the
  // scan skips ".1" and the "f" consumes one value.
  static const std::string kSpecification = "-+ #0123456789.hlLqjzt";
  const std::string translated = GetLocalization().TranslateText(text);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] != '%') {
      out += translated[i];
      continue;
    }
    size_t end = i + 1;
    if (end < translated.size() && translated[end] == '%') {
      out += '%';
      i = end;
      continue;
    }
    while (end < translated.size() && kSpecification.find(translated[end]) != std::string::npos) ++end;
    if (end < translated.size() && std::isalpha(static_cast<unsigned char>(translated[end]))) {
      if (next < values.size()) out += values[next++];
      i = end;
      continue;
    }
    out += '%';  // a lone percent sign stays as it is
  }
  return out;
}
