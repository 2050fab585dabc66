// Feeds arbitrary text to the reader of dialog templates (see dialog_template_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialog_template_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!DialogTemplateReadingHolds(std::string(reinterpret_cast<const char*>(data), size))) std::abort();
  return 0;
}
