// Feeds arbitrary bytes to the registry hive reader; a hive it accepts must survive a write and a
// second read unchanged.
#include "registry_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_inputs::HiveRoundTrip(data, size);
  return 0;
}
