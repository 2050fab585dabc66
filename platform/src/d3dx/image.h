// Image files as plain images: decoders and encoders for DDS, TGA, BMP, PNG (libpng) and JPEG
// (libjpeg-turbo). Decoders check every size against the data: damaged or lying files give false
// and a reason, never a read past the end or an allocation the file cannot back.
#pragma once

#include <d3d9.h>

#include <algorithm>
#include <string>
#include <vector>

namespace layer {
namespace d3dx {

// Numbered as D3DXIMAGE_FILEFORMAT.
enum ImageFileFormat { kFileBmp = 0, kFileJpg = 1, kFileTga = 2, kFilePng = 3, kFileDds = 4 };

// Largest edge taken from a file.
constexpr UINT kMaxImageEdge = 16384;

struct Image {
  UINT width = 0, height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT mipLevels = 1;
  UINT faces = 1;  // 6 for a cube map: +X, -X, +Y, -Y, +Z, -Z
  ImageFileFormat fileFormat = kFileBmp;
  // Face after face, each with its levels from the largest; rows packed at Pitch(level).
  std::vector<BYTE> bytes;

  UINT LevelWidth(UINT level) const { return std::max(1u, width >> level); }
  UINT LevelHeight(UINT level) const { return std::max(1u, height >> level); }
  UINT Pitch(UINT level) const;
  size_t LevelBytes(UINT level) const;
  size_t FaceBytes() const;
  size_t Offset(UINT face, UINT level) const;
  BYTE* Level(UINT face, UINT level) { return bytes.data() + Offset(face, level); }
  const BYTE* Level(UINT face, UINT level) const { return bytes.data() + Offset(face, level); }
  // Sizes bytes for the fields above.
  void Allocate() { bytes.assign(FaceBytes() * faces, 0); }
};

// Any of the formats below, told apart by their content. With `headerOnly` the size, format and
// levels are read and the file's structure checked, but no pixel is decoded and `bytes` stays
// empty: the cost follows the file's size, never the image's.
bool DecodeImage(const void* data, size_t size, Image* image, std::string* error, bool headerOnly = false);

bool DecodeDds(const BYTE* data, size_t size, Image* image, std::string* error, bool headerOnly = false);
bool DecodeTga(const BYTE* data, size_t size, Image* image, std::string* error, bool headerOnly = false);
bool DecodeBmp(const BYTE* data, size_t size, Image* image, std::string* error, bool headerOnly = false);
bool DecodePng(const BYTE* data, size_t size, Image* image, std::string* error, bool headerOnly = false);
bool DecodeJpeg(const BYTE* data, size_t size, Image* image, std::string* error, bool headerOnly = false);

// Encoders write level 0 of face 0. BMP, TGA, PNG and JPEG take A8R8G8B8 (alpha kept where the
// file format has it) or X8R8G8B8 (written opaque); DDS writes the whole image in its own format.
bool EncodeBmp(const Image& image, std::vector<BYTE>* out, std::string* error);
bool EncodeTga(const Image& image, std::vector<BYTE>* out, std::string* error);
bool EncodePng(const Image& image, std::vector<BYTE>* out, std::string* error);
bool EncodeJpeg(const Image& image, int quality, std::vector<BYTE>* out, std::string* error);
bool EncodeDds(const Image& image, std::vector<BYTE>* out, std::string* error);

// ---- Shared by the codecs ----

// Channel masks of the packed formats, as DDS pixel formats and BMP bit fields give them.
struct MaskFormat {
  D3DFORMAT format;
  DWORD kind;  // DDPF_RGB, DDPF_LUMINANCE, DDPF_ALPHA or DDPF_BUMPDUDV
  UINT bits;
  DWORD r, g, b, a;
};
constexpr DWORD kDdpfAlphaPixels = 0x1, kDdpfAlpha = 0x2, kDdpfFourCC = 0x4, kDdpfRgb = 0x40,
                kDdpfLuminance = 0x20000, kDdpfBumpDuDv = 0x80000;
// D3DFMT_UNKNOWN when no packed format has these masks.
D3DFORMAT FormatFromMasks(DWORD kind, UINT bits, DWORD r, DWORD g, DWORD b, DWORD a);
const MaskFormat* MasksOfFormat(D3DFORMAT format);

// False (with the reason) for a zero or oversized edge, or when a file of `fileSize` bytes cannot
// hold `width` x `height` pixels even at `maxPixelsPerByte` pixels per byte of compressed data.
bool CheckDimensions(UINT width, UINT height, size_t fileSize, size_t maxPixelsPerByte, std::string* error);

inline bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}
inline DWORD Read32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}
inline WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline void Put32(std::vector<BYTE>* out, DWORD v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}
inline void Put16(std::vector<BYTE>* out, WORD v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}

}  // namespace d3dx
}  // namespace layer
