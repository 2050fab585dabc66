// Feeds arbitrary text to fuzz_inputs::ObjectListFile (outside_text_inputs.h).
#include "outside_text_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;  // keep runs short
  const fuzz_inputs::COutsideTextWorld& world = fuzz_inputs::OutsideTextWorld();
  fuzz_inputs::ObjectListFile(*world.pScene, world.folder, data, size);
  return 0;
}
