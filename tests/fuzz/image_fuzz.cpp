// Feeds arbitrary bytes to the image decoders; a decoded image must be as large as its fields say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "d3dx/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  layer::d3dx::Image image;
  std::string error;
  if (layer::d3dx::DecodeImage(data, size, &image, &error)) {
    if (image.bytes.size() != image.FaceBytes() * image.faces) std::abort();
  }
  return 0;
}
