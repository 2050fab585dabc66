/*
 * Checks the arithmetic of pixel formats and the naming of error codes, without creating a device.
 * Sizes come first, then single pixels unpacked to four floats and packed again, half floats, and
 * DXT1 blocks. The tests share no state, so they run in any order. Expected values are literal
 * bytes or numbers worked out from the format's layout.
 */
#include <d3d9.h>
#include <dxerr.h>
#include <gtest/gtest.h>

#include <cstring>

#include "d3d9/formats.h"

using namespace layer::d3d;

TEST(D3D9Formats, SizesOfPixelAndBlockFormats) {
  struct Case {
    D3DFORMAT format;
    UINT width, pitch, rows;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 5, 20, 3}, {D3DFMT_R8G8B8, 5, 15, 3},        {D3DFMT_R5G6B5, 5, 10, 3},
      {D3DFMT_L8, 5, 5, 3},        {D3DFMT_A16B16G16R16F, 5, 40, 3}, {D3DFMT_A32B32G32R32F, 1, 16, 3},
      {D3DFMT_DXT1, 5, 16, 1},     {D3DFMT_DXT5, 5, 32, 1},          {D3DFMT_DXT3, 1, 16, 1},
      {D3DFMT_D24S8, 5, 20, 3},    {D3DFMT_INDEX16, 5, 10, 3},
  };
  // Block formats count in blocks of 4 x 4: DXT1 at width 5 needs two blocks of 8 bytes, a pitch
  // of 16, and 3 rows of pixels fit in one row of blocks.
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    EXPECT_EQ(RowPitch(c.format, c.width), c.pitch);
    EXPECT_EQ(RowCount(c.format, 3), c.rows);
  }
  EXPECT_EQ(GetFormatInfo(static_cast<D3DFORMAT>(9999)), nullptr);
  EXPECT_STREQ(FormatName(D3DFMT_X8R8G8B8), "D3DFMT_X8R8G8B8");
}

// The bytes must come back unchanged, so the X8 and X1 cases have their unused bits set: packing
// writes ones there.
TEST(D3D9Formats, PixelsSurviveARoundTripThroughFloats) {
  struct Case {
    D3DFORMAT format;
    uint8_t bytes[16];
  } cases[] = {
      {D3DFMT_A8R8G8B8, {0x12, 0x34, 0x56, 0x78}},
      {D3DFMT_X8R8G8B8, {0x12, 0x34, 0x56, 0xFF}},
      {D3DFMT_R8G8B8, {1, 2, 3}},
      {D3DFMT_R5G6B5, {0x34, 0x12}},
      {D3DFMT_X1R5G5B5, {0x34, 0x92}},
      {D3DFMT_A1R5G5B5, {0x34, 0x12}},
      {D3DFMT_A4R4G4B4, {0x34, 0x12}},
      {D3DFMT_A8, {0x80}},
      {D3DFMT_L8, {0x33}},
      {D3DFMT_A8L8, {0x33, 0x99}},
      {D3DFMT_V8U8, {0x81, 0x7F}},
      {D3DFMT_Q8W8V8U8, {0x01, 0xF0, 0x40, 0x90}},
      {D3DFMT_R16F, {0x00, 0x3C}},
      {D3DFMT_G16R16F, {0x00, 0xBC, 0x55, 0x35}},
      {D3DFMT_A16B16G16R16F, {0, 0x3C, 0, 0x38, 0, 0x34, 0, 0}},
      {D3DFMT_R32F, {0, 0, 0x80, 0x3F}},
      {D3DFMT_D16, {0x34, 0x12}},
      {D3DFMT_D24S8, {0x7F, 0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    float rgba[4];
    ASSERT_TRUE(UnpackPixel(c.format, c.bytes, rgba));
    uint8_t out[16] = {};
    ASSERT_TRUE(PackPixel(c.format, rgba, out));
    // Compares just the bytes the format uses; the rest of both arrays is padding.
    EXPECT_EQ(std::memcmp(out, c.bytes, BytesPerPixel(c.format)), 0);
  }
}

TEST(D3D9Formats, UnpackFillsMissingChannelsAsSamplersRead) {
  float c[4];
  const uint8_t l8 = 0xFF;
  ASSERT_TRUE(UnpackPixel(D3DFMT_L8, &l8, c));
  EXPECT_FLOAT_EQ(c[0], 1.f);
  EXPECT_FLOAT_EQ(c[2], 1.f);
  EXPECT_FLOAT_EQ(c[3], 1.f);
  const uint16_t r16f = FloatToHalf(0.5f);
  ASSERT_TRUE(UnpackPixel(D3DFMT_R16F, &r16f, c));
  EXPECT_FLOAT_EQ(c[0], 0.5f);
  // A channel that R16F lacks reads as 1, not 0, whereas L8 above repeats its one value in red,
  // green and blue.
  EXPECT_FLOAT_EQ(c[1], 1.f);
  const uint8_t v8u8[2] = {0x81, 0x00};  // U = -1, V = 0
  ASSERT_TRUE(UnpackPixel(D3DFMT_V8U8, v8u8, c));
  EXPECT_FLOAT_EQ(c[0], -1.f);
  EXPECT_FLOAT_EQ(c[1], 0.f);
  const uint16_t r565 = 0xF800;
  ASSERT_TRUE(UnpackPixel(D3DFMT_R5G6B5, &r565, c));
  EXPECT_FLOAT_EQ(c[0], 1.f);
  EXPECT_FLOAT_EQ(c[1], 0.f);
  EXPECT_FLOAT_EQ(c[3], 1.f);
  EXPECT_FALSE(UnpackPixel(D3DFMT_DXT1, &r565, c));
}

TEST(D3D9Formats, PackClampsAndRoundsNormalisedChannels) {
  const float c[4] = {2.f, -1.f, 0.5f, 0.999f};
  uint32_t argb = 0;
  ASSERT_TRUE(PackPixel(D3DFMT_A8R8G8B8, c, &argb));
  // 2 clamps to 1 and -1 to 0. Blue is 0.5 x 255 = 127.5, rounded up to 0x80, and alpha 254.7
  // rounds to 0xFF.
  EXPECT_EQ(argb, 0xFFFF0080u);
  const float grey[4] = {0.6f, 0.6f, 0.6f, 1.f};
  uint8_t l = 0;
  ASSERT_TRUE(PackPixel(D3DFMT_L8, grey, &l));
  EXPECT_EQ(l, 153);
}

TEST(D3D9Formats, HalfFloatsConvertExactlyWhereRepresentable) {
  // 65504 is the largest finite half, 6.1035156e-05 the smallest normal one and 5.9604645e-08 the
  // smallest subnormal, so both ends of the range are covered.
  for (float f : {0.f, 1.f, -2.f, 0.5f, 65504.f, 6.1035156e-05f, 5.9604645e-08f})
    EXPECT_EQ(HalfToFloat(FloatToHalf(f)), f) << f;
  EXPECT_EQ(FloatToHalf(1.f), 0x3C00);
  EXPECT_EQ(FloatToHalf(100000.f), 0x7C00);  // overflow gives infinity
}

TEST(D3D9Formats, Dxt1BlockDecodesItsEndpointsAndTransparency) {
  // c0 = white, c1 = black, c0 <= c1 would select the 3-colour mode; here c0 > c1.
  const uint8_t block[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55, 0xAA, 0xFF};
  float px[16][4];
  ASSERT_TRUE(DecodeBlock(D3DFMT_DXT1, block, px));
  EXPECT_FLOAT_EQ(px[0][0], 1.f);  // index 0
  EXPECT_FLOAT_EQ(px[4][0], 0.f);  // index 1
  // The third row uses index 2, two thirds of c0 and one third of c1.
  EXPECT_NEAR(px[8][0], 2.f / 3.f, 1e-6);
  // Here c0 is less than c1, which selects the 3-colour mode, where index 3 means transparent
  // black.
  const uint8_t transparent[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(DecodeBlock(D3DFMT_DXT1, transparent, px));
  EXPECT_FLOAT_EQ(px[0][3], 0.f);
}

TEST(D3D9Errors, ResultsAreNamedForLogLines) {
  struct Case {
    HRESULT hr;
    const char* name;
  } cases[] = {
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_FAIL, "E_FAIL"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
      {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
      {static_cast<HRESULT>(0x88780096), "DSERR_BUFFERLOST"},
      {static_cast<HRESULT>(0x12345678), "0x12345678"},
  };
  // A code without a known name comes back as its hexadecimal text, as the last case shows.
  for (const Case& c : cases) EXPECT_STREQ(DXGetErrorString(c.hr), c.name);
}
