// Feeds arbitrary bytes to the effect reader and applies whatever it accepts.
#include "shader_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_inputs::Effect(data, size);
  return 0;
}
