#include "XmlText.h"

#include <string>

namespace {

// Longer than any step TinyXML takes from one byte: a UTF-8 sequence of at most four, plus the
// lead byte's look-ahead.
const size_t kZeroPadding = 16;

}  // namespace

bool ParseXmlText(TiXmlDocument& document, const char* text, size_t size, TiXmlEncoding encoding) {
  std::string padded(text, size);
  padded.append(kZeroPadding, '\0');
  document.ClearError();
  document.Parse(padded.c_str(), nullptr, encoding);
  return !document.Error();
}
