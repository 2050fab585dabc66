// Truevision TGA: true-colour (16, 24, 32 bits) and greyscale (8 bits), raw or run-length encoded,
// either origin.
#include <cstring>

#include "d3dx/image.h"

namespace layer {
namespace d3dx {

// Turns TGA bytes into an Image and writes an Image back out as uncompressed TGA. Decoding checks
// the 18-byte header, picks a pixel format from type and depth, finds where the pixels start, then
// copies or unpacks them in file order. Only afterwards are rows and columns swapped, so the
// result is top-down and left to right. With headerOnly the same length checks run but no pixels
// are stored. The caller's image is assigned only on success, so a failed decode leaves it as it
// was.
bool DecodeTga(const BYTE* p, size_t size, Image* image, std::string* error, bool headerOnly) {
  if (size < 18) return Fail(error, "TGA: the header is incomplete");
  BYTE idLength = p[0], colorMapType = p[1], type = p[2], entryBits = p[7];
  WORD colorMapLength = Read16(p + 5), width = Read16(p + 12), height = Read16(p + 14);
  BYTE bits = p[16], descriptor = p[17];
  if (colorMapType > 1) return Fail(error, "TGA: bad colour map type");
  // Types 2 and 3 are raw colour and greyscale; 10 and 11 are their run-length forms.
  bool rle = type == 10 || type == 11;
  bool grey = type == 3 || type == 11;
  if (!(type == 2 || type == 3 || rle)) return Fail(error, "TGA: unsupported image type");

  D3DFORMAT format;
  UINT bytesPerPixel = bits / 8;
  if (grey && bits == 8) {
    format = D3DFMT_L8;
  } else if (!grey && bits == 16) {
    // The low four descriptor bits count the alpha bits per pixel; with none, the top bit of each
    // 16-bit pixel is ignored.
    format = (descriptor & 0xF) ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
  } else if (!grey && bits == 24) {
    format = D3DFMT_R8G8B8;
  } else if (!grey && bits == 32) {
    format = D3DFMT_A8R8G8B8;
  } else {
    return Fail(error, "TGA: unsupported pixel depth");
  }
  // The ID field and any colour map are skipped, even though true-colour pixels do not use the
  // map. Entry sizes round up to whole bytes: 256 entries of 15 bits take 512 bytes.
  size_t offset =
      18 + idLength + (colorMapType ? static_cast<size_t>(colorMapLength) * ((entryBits + 7) / 8) : 0);
  if (offset > size) return Fail(error, "TGA: the file is truncated");
  // A run-length packet of 1 + bytesPerPixel bytes gives at most 128 pixels.
  if (!CheckDimensions(width, height, size - offset, rle ? 128 : 1, error)) return false;

  Image img;
  img.width = width;
  img.height = height;
  img.format = format;
  img.fileFormat = kFileTga;
  if (!headerOnly) img.Allocate();
  size_t total = static_cast<size_t>(width) * height * bytesPerPixel;
  // Without pixels the runs are still walked: the file must hold the whole image.
  BYTE* dst = headerOnly ? nullptr : img.bytes.data();
  const BYTE* src = p + offset;
  size_t left = size - offset;
  if (!rle) {
    if (left < total) return Fail(error, "TGA: the file is truncated");
    if (dst) std::memcpy(dst, src, total);
  } else {
    size_t done = 0;
    while (done < total) {
      if (left < 1) return Fail(error, "TGA: the file is truncated");
      BYTE header = *src++;
      --left;
      // The low seven bits hold the count less one: 0x82 is one pixel repeated 3 times, 0x02 is 3
      // literal pixels.
      size_t count = (header & 0x7F) + 1u;
      size_t bytes = count * bytesPerPixel;
      // Inside the loop done is below total, so the subtraction cannot wrap, and no packet gets to
      // write past total.
      if (bytes > total - done) return Fail(error, "TGA: a run goes past the end of the image");
      if (header & 0x80) {
        if (left < bytesPerPixel) return Fail(error, "TGA: the file is truncated");
        for (size_t i = 0; dst && i < count; ++i)
          std::memcpy(dst + done + i * bytesPerPixel, src, bytesPerPixel);
        src += bytesPerPixel;
        left -= bytesPerPixel;
      } else {
        if (left < bytes) return Fail(error, "TGA: the file is truncated");
        if (dst) std::memcpy(dst + done, src, bytes);
        src += bytes;
        left -= bytes;
      }
      done += bytes;
    }
  }

  if (headerOnly) {
    *image = std::move(img);
    return true;
  }
  // Rows are stored bottom-up unless bit 5 says top-down; bit 4 stores them right to left.
  size_t pitch = static_cast<size_t>(width) * bytesPerPixel;
  // Swaps the first row with the last and so on inwards; the middle row of an odd height stays
  // put.
  if (!(descriptor & 0x20)) {
    std::vector<BYTE> row(pitch);
    for (UINT y = 0; y < height / 2u; ++y) {
      BYTE* a = dst + y * pitch;
      BYTE* b = dst + (height - 1 - y) * pitch;
      std::memcpy(row.data(), a, pitch);
      std::memcpy(a, b, pitch);
      std::memcpy(b, row.data(), pitch);
    }
  }
  if (descriptor & 0x10) {
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width / 2u; ++x)
        std::swap_ranges(dst + y * pitch + x * bytesPerPixel, dst + y * pitch + (x + 1) * bytesPerPixel,
                         dst + y * pitch + (width - 1 - x) * bytesPerPixel);
  }
  *image = std::move(img);
  return true;
}

// Source pixels are 4 bytes each; without alpha the fourth is dropped. Whatever out held before is
// replaced.
bool EncodeTga(const Image& image, std::vector<BYTE>* out, std::string* error) {
  bool alpha = image.format == D3DFMT_A8R8G8B8;
  if (!alpha && image.format != D3DFMT_X8R8G8B8) return Fail(error, "TGA: the format cannot be written");
  if (image.width > 0xFFFF || image.height > 0xFFFF) return Fail(error, "TGA: the image is too large");
  out->assign(18, 0);
  (*out)[2] = 2;  // uncompressed true colour
  (*out)[12] = static_cast<BYTE>(image.width);
  (*out)[13] = static_cast<BYTE>(image.width >> 8);
  (*out)[14] = static_cast<BYTE>(image.height);
  (*out)[15] = static_cast<BYTE>(image.height >> 8);
  (*out)[16] = alpha ? 32 : 24;
  (*out)[17] = alpha ? 0x28 : 0x20;  // top-down, 8 alpha bits
  const BYTE* src = image.Level(0, 0);
  for (UINT y = 0; y < image.height; ++y) {
    // Steps by the image's own pitch, while the file rows are written with no padding between
    // them.
    const BYTE* row = src + static_cast<size_t>(y) * image.Pitch(0);
    for (UINT x = 0; x < image.width; ++x)
      out->insert(out->end(), row + 4 * x, row + 4 * x + (alpha ? 4 : 3));
  }
  return true;
}

}  // namespace d3dx
}  // namespace layer
