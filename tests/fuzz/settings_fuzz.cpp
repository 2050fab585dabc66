// Feeds arbitrary bytes to fuzz_inputs::SettingsText (utils_inputs.h).
#include "utils_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_inputs::SettingsText(data, size);
  return 0;
}
