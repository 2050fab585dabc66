// The image codecs on bytes: round trips, hand-made files of each layout, and damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "d3d9/formats.h"
#include "d3dx/image.h"
#include "d3dx/pixels.h"

using layer::d3dx::Image;

namespace {

// The format, size, level and face counts are set before Allocate, because it sizes the buffer
// that the loop then fills. The fill keeps the low byte of i * 37 + i / 7; byte 7, for example, is
// 259 + 1 = 260, stored as 4. The i / 7 part stops the pattern repeating exactly every 256 bytes,
// so a swapped level or face shows up in a comparison.
Image MakeImage(UINT w, UINT h, D3DFORMAT format, UINT levels = 1, UINT faces = 1) {
  Image img;
  img.width = w;
  img.height = h;
  img.format = format;
  img.mipLevels = levels;
  img.faces = faces;
  img.Allocate();
  for (size_t i = 0; i < img.bytes.size(); ++i) img.bytes[i] = static_cast<BYTE>(i * 37 + i / 7);
  return img;
}

// A smooth colour picture, friendly to JPEG.
Image Gradient(UINT w, UINT h) {
  Image img = MakeImage(w, h, D3DFMT_X8R8G8B8);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      // Rows are found through Pitch, and the bytes go in as blue, green, red, unused. The unused
      // byte is set to 255 because the JPEG test compares it as well.
      BYTE* p = img.Level(0, 0) + y * img.Pitch(0) + 4 * x;
      p[0] = static_cast<BYTE>(x * 255 / w), p[1] = static_cast<BYTE>(y * 255 / h), p[2] = 128, p[3] = 255;
    }
  return img;
}

// A failed decode is reported with EXPECT, since ASSERT can't be used in a function that returns a
// value. The caller therefore still gets an image after a failure, and its own checks run on that.
Image Decode(const std::vector<BYTE>& file) {
  Image img;
  std::string error;
  EXPECT_TRUE(layer::d3dx::DecodeImage(file.data(), file.size(), &img, &error)) << error;
  return img;
}

// Takes any encoder with this plain signature. EncodeJpeg has an extra quality argument, so the
// tests call it directly.
std::vector<BYTE> Encode(bool (*encode)(const Image&, std::vector<BYTE>*, std::string*), const Image& img) {
  std::vector<BYTE> file;
  std::string error;
  EXPECT_TRUE(encode(img, &file, &error)) << error;
  return file;
}

}  // namespace

TEST(D3DXImage, LosslessFormatsKeepSizeAndPixels) {
  Image argb = MakeImage(5, 3, D3DFMT_A8R8G8B8);
  struct Case {
    const char* name;
    bool (*encode)(const Image&, std::vector<BYTE>*, std::string*);
    layer::d3dx::ImageFileFormat file;
  } cases[] = {{"BMP", layer::d3dx::EncodeBmp, layer::d3dx::kFileBmp},
               {"PNG", layer::d3dx::EncodePng, layer::d3dx::kFilePng},
               {"TGA", layer::d3dx::EncodeTga, layer::d3dx::kFileTga},
               {"DDS", layer::d3dx::EncodeDds, layer::d3dx::kFileDds}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image back = Decode(Encode(c.encode, argb));
    EXPECT_EQ(back.fileFormat, c.file);
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(back.bytes, argb.bytes);
  }

  // Opaque pictures lose only the unused byte.
  Image xrgb = MakeImage(4, 2, D3DFMT_X8R8G8B8);
  // The decoder may return 3 or 4 bytes per pixel here, so each side is walked with its own pixel
  // size and the first three bytes are compared. The ASSERT on bpp keeps the index meaningful for
  // any other format.
  for (auto encode : {layer::d3dx::EncodeBmp, layer::d3dx::EncodePng, layer::d3dx::EncodeTga}) {
    Image back = Decode(Encode(encode, xrgb));
    UINT bpp = layer::d3d::BytesPerPixel(back.format);
    ASSERT_TRUE(bpp == 3 || bpp == 4) << back.format;
    for (size_t i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(back.bytes[i * bpp + k], xrgb.bytes[i * 4 + k]) << back.fileFormat;
  }
}

TEST(D3DXImage, JpegKeepsSizeAndApproximatePixels) {
  // 33 x 17 is no multiple of the 8-pixel JPEG block, so the right and bottom edges hold partly
  // filled blocks.
  Image img = Gradient(33, 17);
  std::vector<BYTE> file;
  std::string error;
  ASSERT_TRUE(layer::d3dx::EncodeJpeg(img, 95, &file, &error)) << error;
  Image back = Decode(file);
  EXPECT_EQ(back.fileFormat, layer::d3dx::kFileJpg);
  ASSERT_EQ(back.format, D3DFMT_X8R8G8B8);
  ASSERT_EQ(back.width, 33u);
  ASSERT_EQ(back.height, 17u);
  // JPEG is lossy, so a byte may be off by 12 even at quality 95. The size and format were
  // asserted first, which keeps both indexes on the same pixel.
  for (size_t i = 0; i < img.bytes.size(); ++i) EXPECT_NEAR(back.bytes[i], img.bytes[i], 12) << i;
}

TEST(D3DXImage, DdsCubeMapWithMipsKeepsFacesAndLevels) {
  // Four levels of 8 x 8 are 8, 4, 2 and 1 pixels wide: 256 + 64 + 16 + 4 = 340 bytes a face, 2040
  // for six faces.
  Image cube = MakeImage(8, 8, D3DFMT_A8R8G8B8, 4, 6);
  Image back = Decode(Encode(layer::d3dx::EncodeDds, cube));
  EXPECT_EQ(back.faces, 6u);
  EXPECT_EQ(back.mipLevels, 4u);
  EXPECT_EQ(back.bytes, cube.bytes);
  // Face 3, level 2 sits where the layout says.
  EXPECT_EQ(0, std::memcmp(back.Level(3, 2), cube.bytes.data() + 3 * (256 + 64 + 16 + 4) + 256 + 64, 16));

  // DXT stays compressed: 8 bytes per 4x4 block, one block for the small levels.
  Image dxt = MakeImage(8, 8, D3DFMT_DXT1, 4);
  // 8 x 8 is four blocks, 32 bytes. The 4 x 4, 2 x 2 and 1 x 1 levels take one whole block each.
  EXPECT_EQ(dxt.bytes.size(), 32u + 8 + 8 + 8);
  back = Decode(Encode(layer::d3dx::EncodeDds, dxt));
  EXPECT_EQ(back.format, D3DFMT_DXT1);
  EXPECT_EQ(back.bytes, dxt.bytes);

  // Several of these have the same pixel size, such as L8 and A8, or X1R5G5B5 and A1R5G5B5. The
  // header has to tell them apart, so the format is checked as well as the bytes.
  for (D3DFORMAT f :
       {D3DFMT_R5G6B5, D3DFMT_L8, D3DFMT_A8, D3DFMT_A8L8, D3DFMT_V8U8, D3DFMT_R16F, D3DFMT_G16R16F,
        D3DFMT_R32F, D3DFMT_DXT5, D3DFMT_A4R4G4B4, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5}) {
    Image img = MakeImage(4, 4, f);
    back = Decode(Encode(layer::d3dx::EncodeDds, img));
    EXPECT_EQ(back.format, f);
    EXPECT_EQ(back.bytes, img.bytes) << f;
  }
}

TEST(D3DXImage, TgaOriginsAndRunLengthPackets) {
  // 2 x 2, 24 bits, bottom-left origin: the first stored row is the bottom one.
  std::vector<BYTE> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
  tga.insert(tga.end(), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
  Image img = Decode(tga);
  EXPECT_EQ(img.format, D3DFMT_R8G8B8);
  EXPECT_EQ(img.bytes, (std::vector<BYTE>{3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}));

  // Right-to-left rows.
  tga[17] = 0x30;
  // Byte 17 is the descriptor: 0x20 means the top row comes first and 0x10 means pixels run right
  // to left. The rows now stay in stored order while each is mirrored, so 1, 2 becomes 2, 1.
  EXPECT_EQ(Decode(tga).bytes, (std::vector<BYTE>{2, 2, 2, 1, 1, 1, 4, 4, 4, 3, 3, 3}));

  // 3 x 2, 32 bits, run-length, top-left: a run of 4, then 2 raw pixels.
  std::vector<BYTE> rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0x28};
  // A packet byte with the top bit set is a run, and the low seven bits hold the count less one:
  // 0x83 repeats one pixel 4 times, 0x01 is followed by 2 raw pixels. The run goes past the
  // 3-pixel row into the next one, which the decoder must allow.
  rle.insert(rle.end(), {0x83, 10, 20, 30, 40, 0x01, 1, 2, 3, 4, 5, 6, 7, 8});
  img = Decode(rle);
  EXPECT_EQ(img.format, D3DFMT_A8R8G8B8);
  std::vector<BYTE> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {10, 20, 30, 40});
  expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(img.bytes, expected);

  // A run that would write past the last pixel is refused.
  rle[18] = 0xFF;
  // Byte 18 is the first packet after the 18-byte header. 0xFF asks for 128 pixels where the
  // picture has 6.
  Image out;
  std::string error;
  EXPECT_FALSE(layer::d3dx::DecodeImage(rle.data(), rle.size(), &out, &error));
}

TEST(D3DXImage, BmpPalettedAndTopDown) {
  // 3 x 2, 8 bits, two palette entries, bottom-up rows padded to 4 bytes.
  std::vector<BYTE> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0};
  std::vector<BYTE> info(40, 0);
  // Offsets within the 40-byte info header: its size, width 3, height 2, planes, bits per pixel
  // and palette entries used. The values are little-endian and small, so the low byte is enough.
  // The data offset 62 above is 14 + 40 + 8 bytes of palette.
  info[0] = 40, info[4] = 3, info[8] = 2, info[12] = 1, info[14] = 8, info[32] = 2;
  bmp.insert(bmp.end(), info.begin(), info.end());
  bmp.insert(bmp.end(), {10, 20, 30, 0, 40, 50, 60, 0});  // B, G, R, reserved
  // Each row is three indexes and one padding byte. The second stored row, 0 1 1, is the top one
  // and comes out first; the palette's reserved 0 becomes 255 in the decoded pixels.
  bmp.insert(bmp.end(), {1, 1, 0, 0, 0, 1, 1, 0});
  Image img = Decode(bmp);
  EXPECT_EQ(img.format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(img.bytes, (std::vector<BYTE>{10, 20, 30, 255, 40, 50, 60, 255, 40, 50, 60, 255,  //
                                          40, 50, 60, 255, 40, 50, 60, 255, 10, 20, 30, 255}));
  // An index beyond the palette is refused.
  bmp[62] = 7;
  Image out;
  std::string error;
  EXPECT_FALSE(layer::d3dx::DecodeImage(bmp.data(), bmp.size(), &out, &error));

  // 2 x 2, 24 bits, top-down (negative height).
  std::vector<BYTE> top = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  std::vector<BYTE> info24(40, 0);
  // The height bytes FE FF FF FF are -2 as a signed little-endian number.
  info24[0] = 40, info24[4] = 2, info24[8] = 0xFE, info24[9] = 0xFF, info24[10] = 0xFF, info24[11] = 0xFF;
  info24[12] = 1, info24[14] = 24;
  top.insert(top.end(), info24.begin(), info24.end());
  // A row of two pixels is 6 bytes, padded to 8. The two zeros after each row must not reach the
  // image.
  top.insert(top.end(), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  img = Decode(top);
  EXPECT_EQ(img.format, D3DFMT_R8G8B8);
  EXPECT_EQ(img.bytes, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(D3DXImage, TruncatedFilesAreRefused) {
  Image argb = MakeImage(7, 5, D3DFMT_A8R8G8B8);
  std::vector<BYTE> jpeg;
  std::string error;
  ASSERT_TRUE(layer::d3dx::EncodeJpeg(Gradient(16, 16), 90, &jpeg, &error));
  std::vector<BYTE> rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0x28};
  rle.insert(rle.end(), {0x83, 10, 20, 30, 40, 0x01, 1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    const char* name;
    std::vector<BYTE> file;
  } cases[] = {
      {"BMP", Encode(layer::d3dx::EncodeBmp, argb)},
      {"PNG", Encode(layer::d3dx::EncodePng, argb)},
      {"TGA", Encode(layer::d3dx::EncodeTga, argb)},
      {"TGA RLE", rle},
      {"DDS cube", Encode(layer::d3dx::EncodeDds, MakeImage(4, 4, D3DFMT_A8R8G8B8, 3, 6))},
      {"JPEG", jpeg},
  };
  for (const auto& c : cases) {
    // Each strict prefix must fail, from 0 bytes to one byte short. This ties the encoders to the
    // decoder: a trailing byte that the decoder doesn't insist on would make the longest cut
    // succeed and fail the test.
    for (size_t n = 0; n < c.file.size(); ++n) {
      Image img;
      std::string why;
      EXPECT_FALSE(layer::d3dx::DecodeImage(c.file.data(), n, &img, &why)) << c.name << " cut to " << n;
    }
  }
}

TEST(D3DXImage, HeadersThatClaimMoreThanTheFileHoldsAreRefused) {
  // The file is taken by value, so each damage starts from the intact bytes. Refusal also means
  // that no pixel buffer is left in the image.
  auto refused = [](std::vector<BYTE> file, const std::function<void(std::vector<BYTE>&)>& damage) {
    damage(file);
    Image img;
    std::string error;
    bool ok = layer::d3dx::DecodeImage(file.data(), file.size(), &img, &error);
    return !ok && img.bytes.empty();
  };
  Image small = MakeImage(4, 4, D3DFMT_A8R8G8B8, 3);
  // The offsets count from the start of the file, with the 4-byte magic included, and the fields
  // are little-endian: 00 40 at 12 is 0x4000 = 16384, and 00 00 01 at 16 is 0x10000 = 65536. A 4 x
  // 4 picture has at most 3 levels: 4, 2 and 1.
  std::vector<BYTE> dds = Encode(layer::d3dx::EncodeDds, small);
  EXPECT_TRUE(refused(dds, [](auto& f) { f[12] = 0, f[13] = 0x40; }));          // height 16384
  EXPECT_TRUE(refused(dds, [](auto& f) { f[16] = 0, f[17] = 0, f[18] = 1; }));  // width 65536
  EXPECT_TRUE(refused(dds, [](auto& f) { f[28] = 9; }));                        // 9 levels for 4 x 4
  EXPECT_TRUE(refused(dds, [](auto& f) { f[113] = 0x06; }));                    // a cube with two faces
  EXPECT_TRUE(refused(dds, [](auto& f) { f[88] = 0x11; }));                     // 17-bit pixels

  std::vector<BYTE> bmp = Encode(layer::d3dx::EncodeBmp, small);
  EXPECT_TRUE(refused(bmp, [](auto& f) { f[18] = 0, f[19] = 0x40; }));     // width 16384
  EXPECT_TRUE(refused(bmp, [](auto& f) { f[10] = 0xFF, f[11] = 0xFF; }));  // data beyond the end
  EXPECT_TRUE(refused(bmp, [](auto& f) { f[14] = 0xFF, f[15] = 0xFF; }));  // header larger than the file

  std::vector<BYTE> tga = Encode(layer::d3dx::EncodeTga, small);
  // Type 10 is run-length colour, whose data size doesn't follow from the dimensions. 0x3FFF each
  // way claims 16383 x 16383 pixels.
  EXPECT_TRUE(
      refused(tga, [](auto& f) { f[2] = 10, f[12] = 0xFF, f[13] = 0x3F, f[14] = 0xFF, f[15] = 0x3F; }));
  EXPECT_TRUE(refused(tga, [](auto& f) { f[0] = 0xFF; }));  // an image id longer than the file

  // A PNG whose header (with a correct checksum) claims 16000 x 16000 pixels.
  std::vector<BYTE> png = Encode(layer::d3dx::EncodePng, small);
  EXPECT_TRUE(refused(png, [](auto& f) {
    const BYTE size[8] = {0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80};
    std::memcpy(&f[16], size, 8);
    // The checksum covers the 4-byte chunk type at 12 and the 13 bytes of header data, 17 in all,
    // and is stored big-endian at 29. It must be computed after the size is changed; otherwise the
    // file could be refused for its checksum and the size would go untested.
    uLong crc = crc32(0, &f[12], 17);
    for (int i = 0; i < 4; ++i) f[29 + i] = static_cast<BYTE>(crc >> (24 - 8 * i));
  }));
}

TEST(D3DXImage, DamagedBytesNeverCrashTheDecoders) {
  std::vector<BYTE> jpeg;
  std::string error;
  ASSERT_TRUE(layer::d3dx::EncodeJpeg(Gradient(16, 16), 90, &jpeg, &error));
  Image argb = MakeImage(6, 5, D3DFMT_A8R8G8B8);
  std::vector<std::vector<BYTE>> files = {
      Encode(layer::d3dx::EncodeBmp, argb), Encode(layer::d3dx::EncodePng, argb),
      Encode(layer::d3dx::EncodeTga, argb),
      Encode(layer::d3dx::EncodeDds, MakeImage(8, 8, D3DFMT_DXT1, 4, 6)), jpeg};
  // A fixed seed repeats the same damage on each run. It carries on from file to file, so changing
  // the list or the round count changes what later files get.
  uint32_t seed = 99;
  for (const auto& original : files) {
    for (int round = 0; round < 300; ++round) {
      std::vector<BYTE> file = original;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // Mostly in the headers, where a wrong value does the most harm.
        size_t at = (seed >> 8) % std::min<size_t>(file.size(), (round & 1) ? file.size() : 140);
        file[at] = static_cast<BYTE>(seed >> 24);
      }
      Image img;
      std::string why;
      // Either result is accepted, since damage to plain pixel bytes can leave a valid file. On
      // success the buffer must hold at least level 0 and no more than all faces.
      if (layer::d3dx::DecodeImage(file.data(), file.size(), &img, &why)) {
        EXPECT_LE(img.bytes.size(), img.FaceBytes() * img.faces);
        EXPECT_GE(img.bytes.size(), img.LevelBytes(0));
      }
    }
  }
}

TEST(D3DXImage, DxtBlocksEncodeCloseToTheirPixels) {
  float in[16][4];
  for (int p = 0; p < 16; ++p) {
    float t = p / 15.0f;
    // Red rises while green falls, so the colours lie on one line. Alpha follows red: pixel 7 has
    // 0.467 and counts as transparent in DXT1, pixel 8 has 0.533 and stays.
    in[p][0] = t, in[p][1] = 1.0f - t, in[p][2] = 0.5f, in[p][3] = t;
  }
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    // DXT3 and DXT5 fill all 16 bytes, DXT1 the first 8.
    BYTE block[16];
    float out[16][4];
    layer::d3dx::EncodeBlock(f, in, block);
    ASSERT_TRUE(layer::d3d::DecodeBlock(f, block, out));
    for (int p = 0; p < 16; ++p) {
      // DXT1 keeps only whether a pixel is transparent (then black); the others keep alpha closely.
      bool hidden = f == D3DFMT_DXT1 && in[p][3] < 0.5f;
      // A block has at most four colours on a line between two end points. From 0 to 1 they are
      // 1/3 apart, so a pixel can be 1/6 off before rounding, which 0.2 allows for.
      for (int c = 0; c < 3 && !hidden; ++c) EXPECT_NEAR(out[p][c], in[p][c], 0.2f) << f << " pixel " << p;
      // The 0.07 for the other formats fits DXT5's eight alpha values, 1/7 apart from 0 to 1. The
      // worst of these p / 15 inputs is 7/105 = 0.067 from the nearest value.
      if (f == D3DFMT_DXT1)
        EXPECT_EQ(out[p][3] > 0.5f, in[p][3] >= 0.5f) << p;
      else
        EXPECT_NEAR(out[p][3], in[p][3], 0.07f) << f << " pixel " << p;
    }
  }
}
