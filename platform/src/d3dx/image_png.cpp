// PNG through libpng's simplified interface: colour images as A8R8G8B8 (X8R8G8B8 when opaque),
// greyscale as L8 (A8L8 with alpha).
#include <png.h>

#include <algorithm>

#include "d3dx/image.h"

namespace layer {
namespace d3dx {

bool DecodePng(const BYTE* p, size_t size, Image* image, std::string* error, bool headerOnly) {
  // libpng stops after the image data; a file cut before its end chunk is still a damaged file.
  static const BYTE kEnd[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
  const BYTE* end = size < 20 ? p + size : std::search(p + 8, p + size, kEnd, kEnd + 8);
  if (static_cast<size_t>(end - p) + 12 > size) return Fail(error, "PNG: the file is truncated");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, p, size)) {
    if (error) *error = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  // Deflate packs at most about a thousand bytes into one.
  if (!CheckDimensions(png.width, png.height, size, 1100, error)) {
    png_image_free(&png);
    return false;
  }
  bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  Image img;
  img.width = png.width;
  img.height = png.height;
  img.fileFormat = kFilePng;
  if (png.format & PNG_FORMAT_FLAG_COLOR) {
    png.format = PNG_FORMAT_BGRA;  // opaque images get alpha 255
    img.format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  } else {
    png.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
    img.format = alpha ? D3DFMT_A8L8 : D3DFMT_L8;
  }
  if (headerOnly) {
    png_image_free(&png);
    *image = std::move(img);
    return true;
  }
  img.Allocate();
  if (!png_image_finish_read(&png, nullptr, img.bytes.data(), static_cast<png_int_32>(img.Pitch(0)),
                             nullptr)) {
    if (error) *error = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  *image = std::move(img);
  return true;
}

bool EncodePng(const Image& image, std::vector<BYTE>* out, std::string* error) {
  bool alpha = image.format == D3DFMT_A8R8G8B8;
  if (!alpha && image.format != D3DFMT_X8R8G8B8) return Fail(error, "PNG: the format cannot be written");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  const BYTE* pixels = image.Level(0, 0);
  std::vector<BYTE> opaque;
  png_int_32 stride = static_cast<png_int_32>(image.Pitch(0));
  if (alpha) {
    png.format = PNG_FORMAT_BGRA;
  } else {
    // Drop the unused byte so the file has no alpha channel.
    png.format = PNG_FORMAT_BGR;
    opaque.reserve(static_cast<size_t>(image.width) * image.height * 3);
    for (UINT y = 0; y < image.height; ++y) {
      const BYTE* row = pixels + static_cast<size_t>(y) * stride;
      for (UINT x = 0; x < image.width; ++x) opaque.insert(opaque.end(), row + 4 * x, row + 4 * x + 3);
    }
    pixels = opaque.data();
    stride = static_cast<png_int_32>(image.width * 3);
  }
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, pixels, stride, nullptr)) {
    if (error) *error = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  out->resize(bytes);
  if (!png_image_write_to_memory(&png, out->data(), &bytes, 0, pixels, stride, nullptr)) {
    if (error) *error = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  out->resize(bytes);
  return true;
}

}  // namespace d3dx
}  // namespace layer
