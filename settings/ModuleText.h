// The module's translated texts with values put in.
#pragma once

#include <string>
#include <vector>

// The translation of `text` (current language and text block) with each conversion ("%s", "%u",
// "%.1f", "%.01i", ...) replaced by the next of `values`, formatted by the caller, and "%%" by "%".
// The translation is never used as a printf format, so no translation can break the call; a
// conversion without a value left comes out empty.
std::string TranslateFormatted(const char* text, const std::vector<std::string>& values);
