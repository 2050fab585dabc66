// Feeds arbitrary bytes to the shader assembler, the HLSL reader and the constant-table reader.
#include "shader_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_inputs::Shader(data, size);
  return 0;
}
