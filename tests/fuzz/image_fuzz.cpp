// Feeds arbitrary bytes to the image decoders; a decoded image must be as large as its fields say
// and convert to A8R8G8B8 at another size without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <d3dx9tex.h>

#include "d3dx/image.h"
#include "d3dx/pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  layer::d3dx::Image image;
  std::string error;
  if (!layer::d3dx::DecodeImage(data, size, &image, &error)) return 0;
  if (image.bytes.size() != image.FaceBytes() * image.faces) std::abort();
  if (static_cast<size_t>(image.width) * image.height > (1u << 20)) return 0;  // keep runs short
  std::vector<BYTE> out(7 * 5 * 4);
  layer::d3dx::PixelRect src{image.Level(0, 0), image.Pitch(0), image.format, image.width, image.height};
  layer::d3dx::PixelRect dst{out.data(), 7 * 4, D3DFMT_A8R8G8B8, 7, 5};
  layer::d3dx::CopyPixels(dst, src, D3DX_FILTER_TRIANGLE, 0);
  return 0;
}
