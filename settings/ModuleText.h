// The module's translated texts with a value put in.
#pragma once

#include <string>

// The translation of `text` (current language and text block) with `value` in place of the first
// `marker` ("%s", "%u"). The translation is never used as a printf format, so no translation can
// break the call.
std::string TranslateWithValue(const char* text, const char* marker, const std::string& value);
