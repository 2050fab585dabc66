// Feeds arbitrary text to fuzz_inputs::SceneCommandLine (outside_text_inputs.h).
#include "outside_text_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;  // keep runs short
  fuzz_inputs::SceneCommandLine(data, size);
  return 0;
}
