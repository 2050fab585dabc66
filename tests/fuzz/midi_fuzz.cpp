// Feeds arbitrary bytes to the MIDI file check (platform/src/dshow/midi.h): it ends, within the
// bytes given, with a length or a reason.
#include <cstddef>
#include <cstdint>

#include "dshow/midi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  layer::midi::ScanFile(data, size);
  return 0;
}
