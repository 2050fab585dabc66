/*
 * Checks how pixels of several Direct3D 9 formats are read, written, copied and filled. The first
 * tests work on plain byte buffers and pin down field layout, truncation and the treatment of
 * alpha. The PixelTextures tests then run the copy, fill and alpha functions on device textures
 * and read single pixels back. Their fixture owns the textures and surfaces it hands out and
 * clears the log around each test, so that log checks see the messages of that test alone.
 */
#include "PixelConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "Utils/tuning_test_log.h"
#include "platform/d3d9_fixture.h"

namespace {

// Lays a pixel value out as in memory, lowest byte first: 0xF81F with size 2 becomes 1F F8,
// followed by the guard CD, which a write that is too wide would change.
std::vector<BYTE> Bytes(DWORD pixel, UINT size) {
  std::vector<BYTE> bytes(size + 1, 0xCD);  // one guard byte after the pixel
  for (UINT i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(pixel >> (8 * i));
  return bytes;
}

// The reverse of Bytes. It stops after size bytes, so the guard never gets into the value.
DWORD Value(const std::vector<BYTE>& bytes, UINT size) {
  DWORD v = 0;
  for (UINT i = 0; i < size; ++i) v |= static_cast<DWORD>(bytes[i]) << (8 * i);
  return v;
}

struct ReadCase {
  D3DFORMAT format;
  DWORD pixel;
  // Each channel is the field divided by its largest value. 0x0009 in A8R3G3B2 has green bits 010
  // and blue bits 01, so 2 / 7 and 1 / 3. In L6V5U5 r is U, g is V and b is L. The X bits of
  // X8R8G8B8 and X4R4G4B4 are read as alpha.
  float r, g, b, a;
};

TEST(PixelConversion, ReadsEveryFieldOfEveryFormat) {
  const ReadCase cases[] = {
      {D3DFMT_A8R8G8B8, 0x80FF4000, 1.f, 64 / 255.f, 0.f, 128 / 255.f},
      {D3DFMT_X8R8G8B8, 0x12345678, 0x34 / 255.f, 0x56 / 255.f, 0x78 / 255.f, 0x12 / 255.f},
      {D3DFMT_R8G8B8, 0x00FF8000, 1.f, 128 / 255.f, 0.f, 0.f},
      {D3DFMT_R5G6B5, 0xF81F, 1.f, 0.f, 1.f, 0.f},
      {D3DFMT_R5G6B5, 0x07E0, 0.f, 1.f, 0.f, 0.f},
      {D3DFMT_X1R5G5B5, 0x7C00, 1.f, 0.f, 0.f, 0.f},
      {D3DFMT_A1R5G5B5, 0x83E0, 0.f, 1.f, 0.f, 1.f},
      {D3DFMT_A1R5G5B5, 0x0010, 0.f, 0.f, 16 / 31.f, 0.f},
      {D3DFMT_A4R4G4B4, 0xF00F, 0.f, 0.f, 1.f, 1.f},
      {D3DFMT_X4R4G4B4, 0x5A30, 10 / 15.f, 3 / 15.f, 0.f, 5 / 15.f},
      {D3DFMT_A8R3G3B2, 0x80E0, 1.f, 0.f, 0.f, 128 / 255.f},
      {D3DFMT_A8R3G3B2, 0x001F, 0.f, 7 / 7.f, 3 / 3.f, 0.f},
      {D3DFMT_A8R3G3B2, 0x0009, 0.f, 2 / 7.f, 1 / 3.f, 0.f},
      {D3DFMT_V8U8, 0xFF80, 128 / 255.f, 1.f, 0.f, 0.f},  // signed U and V read unsigned
      {D3DFMT_L6V5U5, 0xFC00, 0.f, 0.f, 1.f, 0.f},
      {D3DFMT_L6V5U5, 0x03F0, 16 / 31.f, 31 / 31.f, 0.f, 0.f},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " pixel " << std::hex << c.pixel);
    const UINT size = GetConvertibleFormatSize(c.format);
    ASSERT_NE(size, 0u);
    // Two pixels, the first left zero, so that reading index 1 also checks the step from pixel to
    // pixel.
    std::vector<BYTE> row(size * 2, 0);
    const std::vector<BYTE> pixel = Bytes(c.pixel, size);
    std::memcpy(row.data() + size, pixel.data(), size);  // pixel index 1
    // 9 is no possible result, so a channel the read leaves unset shows up. Channels the format
    // lacks must become 0.
    D3DXCOLOR color(9, 9, 9, 9);
    ReadPixelColor(row.data(), c.format, 1, &color);
    EXPECT_FLOAT_EQ(color.r, c.r);
    EXPECT_FLOAT_EQ(color.g, c.g);
    EXPECT_FLOAT_EQ(color.b, c.b);
    EXPECT_FLOAT_EQ(color.a, c.a);
  }
}

struct WriteCase {
  D3DFORMAT format;
  // The alpha or X bits given here have to reappear in the result, whatever alpha the colour has.
  DWORD before;
  D3DXCOLOR color;
  // Each colour field is channel x largest value, truncated and masked. 2 x 255 = 510 = 0x1FE
  // keeps FE, -0.5 x 255 = -127.5 becomes -127 and keeps 81, and 2 x 31 = 62 keeps 30, which in
  // the red bits of R5G6B5 is 0xF000.
  DWORD after;
};

TEST(PixelConversion, WritesColourFieldsTruncatedAndKeepsAlphaBits) {
  const WriteCase cases[] = {
      {D3DFMT_A8R8G8B8, 0x12345678, {0.5f, 0.5f, 0.5f, 1.f}, 0x127F7F7F},
      {D3DFMT_X8R8G8B8, 0xAB000000, {1.f, 0.f, 0.2f, 0.f}, 0xABFF0033},
      {D3DFMT_R8G8B8, 0x000000, {0.5f, 1.f, 0.f, 1.f}, 0x7FFF00},
      {D3DFMT_R5G6B5, 0x0000, {1.f, 0.5f, 1.f, 1.f}, 0xFBFF},  // 0.5 x 63 = 31.5 -> 31
      {D3DFMT_A1R5G5B5, 0x0000, {1.f, 1.f, 1.f, 1.f}, 0x7FFF},
      {D3DFMT_A1R5G5B5, 0x8000, {1.f, 1.f, 1.f, 0.f}, 0xFFFF},
      {D3DFMT_X1R5G5B5, 0x8000, {0.f, 0.f, 0.f, 0.f}, 0x8000},
      {D3DFMT_A4R4G4B4, 0xA000, {1.f, 0.f, 0.5f, 1.f}, 0xAF07},
      {D3DFMT_X4R4G4B4, 0x0FFF, {0.f, 1.f, 0.f, 1.f}, 0x00F0},
      {D3DFMT_A8R3G3B2, 0x5500, {1.f, 1.f, 1.f, 0.f}, 0x55FF},
      {D3DFMT_A8R3G3B2, 0x55FF, {0.f, 0.5f, 0.f, 0.f}, 0x550C},  // 0.5 x 7 = 3.5 -> 3
      {D3DFMT_V8U8, 0x0000, {0.5f, 1.f, 1.f, 1.f}, 0xFF7F},
      {D3DFMT_L6V5U5, 0x0000, {1.f, 0.f, 1.f, 1.f}, 0xFC1F},
      // No clamping: the product is truncated and masked to the field.
      {D3DFMT_A8R8G8B8, 0x00000000, {2.f, -0.5f, 0.f, 0.f}, 0x00FE8100},
      {D3DFMT_R5G6B5, 0x0000, {2.f, 0.f, 0.f, 0.f}, 0xF000},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " before " << std::hex << c.before);
    const UINT size = GetConvertibleFormatSize(c.format);
    ASSERT_NE(size, 0u);
    std::vector<BYTE> pixel = Bytes(c.before, size);
    WritePixelColor(pixel.data(), c.format, 0, c.color);
    EXPECT_EQ(Value(pixel, size), c.after);
    EXPECT_EQ(pixel[size], 0xCD) << "the next pixel was touched";
  }
}

TEST(PixelConversion, WriteThenReadGivesTheFieldsBack) {
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,   D3DFMT_R5G6B5,
                               D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4,
                               D3DFMT_A8R3G3B2, D3DFMT_V8U8,     D3DFMT_L6V5U5};
  for (D3DFORMAT format : formats) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    std::vector<BYTE> pixel(4, 0);
    // Whole field values survive the trip: 1 and 0 exactly.
    WritePixelColor(pixel.data(), format, 0, D3DXCOLOR(1.f, 0.f, 1.f, 0.f));
    D3DXCOLOR color(0, 0, 0, 0);
    ReadPixelColor(pixel.data(), format, 0, &color);
    // Alpha is not compared, since a write keeps the old alpha bits.
    EXPECT_FLOAT_EQ(color.r, 1.f);
    EXPECT_FLOAT_EQ(color.g, 0.f);
    EXPECT_FLOAT_EQ(color.b, format == D3DFMT_V8U8 ? 0.f : 1.f);  // V8U8 has no third channel
  }
}

// Without a known layout, reading and writing leave their output as it was. The colour therefore
// keeps the values it had before the call, and a caller has to set it first or ask
// IsConvertibleFormat.
TEST(PixelConversion, UnknownFormatsAreLeftAlone) {
  BYTE pixel[4] = {1, 2, 3, 4};
  WritePixelColor(pixel, D3DFMT_A8, 0, D3DXCOLOR(1.f, 1.f, 1.f, 1.f));
  WritePixelColor(pixel, D3DFMT_DXT1, 0, D3DXCOLOR(1.f, 1.f, 1.f, 1.f));
  EXPECT_EQ(pixel[0], 1);
  EXPECT_EQ(pixel[3], 4);
  D3DXCOLOR color(0.25f, 0.5f, 0.75f, 1.f);
  ReadPixelColor(pixel, D3DFMT_G16R16F, 0, &color);
  EXPECT_EQ(color, D3DXCOLOR(0.25f, 0.5f, 0.75f, 1.f));
  EXPECT_FALSE(IsConvertibleFormat(D3DFMT_A8));
}

// The pointers returned by Texture and Level are borrowed: m_Held keeps the one reference behind
// each, so a test must not release them itself.
class PixelTextures : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ResetMainLog();
    ASSERT_EQ(Create(), S_OK);
  }
  void TearDown() override {
    // Has to come before the base class's teardown, since Direct3D 9 resources belong to the
    // device that made them.
    for (IUnknown* p : m_Held) p->Release();
    D3D9Test::TearDown();
    ResetMainLog();
  }

  IDirect3DTexture9* Texture(UINT w, UINT h, UINT levels, D3DFORMAT format, D3DPOOL pool = D3DPOOL_MANAGED,
                             DWORD usage = 0) {
    IDirect3DTexture9* t = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value. After a failure the caller gets
    // null and nothing is added to the list.
    EXPECT_EQ(device->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr), S_OK);
    if (t) m_Held.push_back(t);
    return t;
  }
  IDirect3DSurface9* Level(IDirect3DTexture9* t, UINT level) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(level, &s), S_OK);
    if (s) m_Held.push_back(s);
    return s;
  }
  // Sets every pixel of every level to f(level, x, y) as raw 32-bit or 16-bit values.
  template <class F>
  static void Paint(IDirect3DTexture9* t, F f) {
    for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), S_OK);
      const UINT size = GetConvertibleFormatSize(d.Format);
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x) {
          const DWORD v = f(level, x, y);
          // Rows lie Pitch bytes apart, which can be more than Width x size. The lowest size bytes
          // of v are copied, so a 16-bit format takes its lower half.
          std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * size, &v, size);
        }
      t->UnlockRect(level);
    }
  }

  std::vector<IUnknown*> m_Held;
};

// Raw pixel values chosen so that every level, x and y differ and convert exactly.
DWORD Pattern(UINT level, UINT x, UINT y) {
  // Level 3, x 5, y 9 gives 0xFF300509. Values stay distinct for levels up to 15 and for x and y
  // up to 255.
  return 0xFF000000u | (level * 16) << 16 | (x & 0xFF) << 8 | (y & 0xFF);
}

// Levels are paired by number, not by size: level 0 of the 128 texture takes the top left quarter
// of the 256 level 0, not the equally large level 1. The level in Pattern's red byte would show a
// wrong pairing. The result is false although pixels were copied.
TEST_F(PixelTextures, CopyIntoSmallerTextureCopiesTopLeftOfEachCommonLevelAndReportsFalse) {
  IDirect3DTexture9* source = Texture(256, 256, 9, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* dest = Texture(128, 128, 8, D3DFMT_X8R8G8B8);
  Paint(source, Pattern);
  Paint(dest, [](UINT, UINT, UINT) { return 0x11000000u; });

  EXPECT_FALSE(CopyTextureLevels(dest, source));

  for (UINT level = 0; level < 8; ++level) {
    IDirect3DSurface9* s = Level(dest, level);
    const UINT last = (128 >> level) - 1;
    // Red, green and blue from the source; the destination's X byte stays.
    EXPECT_EQ(Pixel32(s, 0, 0), (Pattern(level, 0, 0) & 0xFFFFFF) | 0x11000000u);
    EXPECT_EQ(Pixel32(s, last, last), (Pattern(level, last, last) & 0xFFFFFF) | 0x11000000u);
  }
}

TEST_F(PixelTextures, CopyBetweenFormatsOfEqualSizeSucceeds) {
  IDirect3DTexture9* source = Texture(4, 4, 3, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* dest = Texture(4, 4, 3, D3DFMT_R5G6B5);
  Paint(source, [](UINT, UINT x, UINT) { return x % 2 ? 0xFFFF0000u : 0xFF0000FFu; });
  EXPECT_TRUE(CopyTextureLevels(dest, source));
  EXPECT_EQ(Pixel16(Level(dest, 0), 1, 3), 0xF800);
  EXPECT_EQ(Pixel16(Level(dest, 2), 0, 0), 0x001F);
}

// DXT formats store blocks of 4x4 pixels, so there is no single pixel value at an offset to read.
TEST_F(PixelTextures, CopyFromDxtIsRefusedBeforeAnythingIsTouched) {
  IDirect3DTexture9* source = Texture(8, 8, 1, D3DFMT_DXT3);
  IDirect3DTexture9* dest = Texture(8, 8, 1, D3DFMT_A8R8G8B8);
  Paint(dest, [](UINT, UINT, UINT) { return 0x12345678u; });
  EXPECT_FALSE(CopyTextureLevels(dest, source));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"FAILED to read info from DXT texture!\n"});
  EXPECT_EQ(Pixel32(Level(dest, 0), 7, 7), 0x12345678u);
}

TEST_F(PixelTextures, CopyReportsLevelsThatCannotBeLockedAndCopiesTheRest) {
  // A default-pool render target cannot be locked.
  IDirect3DTexture9* source = Texture(4, 4, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* target = Texture(4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
  EXPECT_FALSE(CopyTextureLevels(target, source));
  // The roles are swapped here: the lockable texture is now the destination, so its lock succeeds
  // and the one on the render target fails.
  EXPECT_FALSE(CopyTextureLevels(source, target));
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"FAILED to lock destination texture!\n",
                                                     "FAILED to lock source texture!\n"}));
  // The destination was unlocked again after the source failed.
  D3DLOCKED_RECT lr;
  // LockRect fails on a level that is still locked, so S_OK proves the unlock.
  EXPECT_EQ(source->LockRect(0, &lr, nullptr, 0), S_OK);
  source->UnlockRect(0);
}

TEST_F(PixelTextures, FillFromColorsWritesAlphaFromTheAverage) {
  IDirect3DTexture9* t = Texture(2, 2, 1, D3DFMT_A4R4G4B4);
  // Indexed as columns[x][y]. Alpha is (r + g + b) / 3, here 1.5 / 3 = 0.5, and 0.5 x 15 = 7.5 is
  // cut to 7.
  ColorColumns columns(2, std::vector<D3DXVECTOR3>(2, D3DXVECTOR3(1.f, 0.f, 0.5f)));
  FillTextureFromColors(t, columns);
  // Red 15, green 0, blue 7 (7.5 truncated), alpha 7.
  EXPECT_EQ(Pixel16(Level(t, 0), 1, 1), 0x7F07);

  IDirect3DSurface9* s = Level(Texture(2, 2, 1, D3DFMT_A8R8G8B8), 0);
  columns[1][0] = D3DXVECTOR3(1.f, 1.f, 1.f);
  EXPECT_EQ(FillSurfaceFromColors(s, columns), S_OK);
  EXPECT_EQ(Pixel32(s, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel32(s, 0, 1), 0x7FFF007Fu);  // (1.5 / 3) x 255 = 127.5
}

TEST_F(PixelTextures, EachLevelIsFilledOverItsOwnSize) {
  IDirect3DTexture9* t = Texture(4, 2, 3, D3DFMT_X8R8G8B8);
  ColorColumns columns(4, std::vector<D3DXVECTOR3>(2));
  // The levels are 4x2, 2x1 and 1x1, and each reads the columns from [0][0] without scaling. Level
  // 1 at (1, 0) thus gets columns[1][0], plain red, and no average of a larger area.
  for (UINT x = 0; x < 4; ++x)
    for (UINT y = 0; y < 2; ++y) columns[x][y] = D3DXVECTOR3(float(x & 1), float(y & 1), float(x >> 1));
  FillTextureFromColors(t, columns);
  EXPECT_EQ(Pixel32(Level(t, 0), 3, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(Pixel32(Level(t, 0), 2, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(Pixel32(Level(t, 1), 1, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel32(Level(t, 2), 0, 0) & 0xFFFFFF, 0x000000u);

  // The returned alpha of 0 is not used; the average is stored instead. At level 1, pixel (1, 0),
  // that is (1 + 1 + 0) / 3 x 255 = 170 = 0xAA.
  FillTextureFromFunction(t, [](UINT level, UINT x, UINT y) {
    return D3DXCOLOR(level == 1 ? 1.f : 0.f, x == 1 ? 1.f : 0.f, y == 1 ? 1.f : 0.f, 0.f);
  });
  EXPECT_EQ(Pixel32(Level(t, 0), 3, 1), 0x550000FFu);  // alpha (1 / 3) x 255 = 85
  EXPECT_EQ(Pixel32(Level(t, 1), 1, 0), 0xAAFFFF00u);
  EXPECT_EQ(Pixel32(Level(t, 2), 0, 0), 0x00000000u);
}

TEST_F(PixelTextures, ColumnsSmallerThanTheAreaAreRefusedWithAnError) {
  IDirect3DTexture9* t = Texture(4, 4, 1, D3DFMT_A8R8G8B8);
  Paint(t, [](UINT, UINT, UINT) { return 0x01020304u; });
  // One column too few, while shallow has enough columns but one row too few, so both dimensions
  // are tested.
  const ColorColumns narrow(3, std::vector<D3DXVECTOR3>(4, D3DXVECTOR3(1, 1, 1)));
  const ColorColumns shallow(4, std::vector<D3DXVECTOR3>(3, D3DXVECTOR3(1, 1, 1)));
  FillTextureFromColors(t, narrow);
  EXPECT_EQ(FillSurfaceFromColors(Level(t, 0), shallow), E_INVALIDARG);
  EXPECT_EQ(Pixel32(Level(t, 0), 0, 0), 0x01020304u);
  ASSERT_EQ(LogMessages().size(), 2u);
  EXPECT_EQ(LogMessages()[0], "Error: colour columns do not cover 4x4 pixels\n");
}

// Unlike the column fills, a single colour brings its own alpha. In A1R5G5B5 alpha 1 sets the top
// bit, 0x8000 + 0x03E0 = 0x83E0, and the second fill with alpha 0 clears it again.
TEST_F(PixelTextures, FillWithColorTakesTheColoursOwnAlpha) {
  IDirect3DSurface9* s = Level(Texture(3, 3, 1, D3DFMT_A1R5G5B5), 0);
  EXPECT_EQ(FillSurfaceWithColor(s, D3DXCOLOR(0.f, 1.f, 0.f, 1.f)), S_OK);
  EXPECT_EQ(Pixel16(s, 2, 2), 0x83E0);
  EXPECT_EQ(FillSurfaceWithColor(s, D3DXCOLOR(0.f, 0.f, 1.f, 0.f)), S_OK);
  EXPECT_EQ(Pixel16(s, 0, 0), 0x001F);
}

TEST_F(PixelTextures, SurfaceLockFailureIsReturned) {
  IDirect3DTexture9* target = Texture(2, 2, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(FillSurfaceWithColor(Level(target, 0), D3DXCOLOR(1, 1, 1, 1)), D3DERR_INVALIDCALL);
  // Large enough for the 2x2 surface, so the error cannot come from the size check.
  const ColorColumns columns(2, std::vector<D3DXVECTOR3>(2));
  EXPECT_EQ(FillSurfaceFromColors(Level(target, 0), columns), D3DERR_INVALIDCALL);
}

TEST_F(PixelTextures, AlphaFromIntensityKeepsColoursAndSkipsFormatsWithoutAlpha) {
  IDirect3DTexture9* t = Texture(2, 1, 2, D3DFMT_A8R8G8B8);
  // Alpha starts at 0 in both levels, so the values read back must come from the average of the
  // colour fields.
  Paint(t, [](UINT level, UINT, UINT) { return level ? 0x00FFFFFFu : 0x00FF00FFu; });
  SetTextureAlphaFromIntensity(t);
  EXPECT_EQ(Pixel32(Level(t, 0), 1, 0), 0xAAFF00FFu);  // (2 / 3) x 255 = 170
  EXPECT_EQ(Pixel32(Level(t, 1), 0, 0), 0xFFFFFFFFu);

  IDirect3DSurface9* s = Level(Texture(1, 1, 1, D3DFMT_A4R4G4B4), 0);
  FillSurfaceWithColor(s, D3DXCOLOR(1.f, 1.f, 0.f, 0.f));
  SetSurfaceAlphaFromIntensity(s);
  EXPECT_EQ(Pixel16(s, 0, 0), 0xAFF0);  // (2 / 3) x 15 = 10

  IDirect3DSurface9* plain = Level(Texture(1, 1, 1, D3DFMT_R5G6B5), 0);
  FillSurfaceWithColor(plain, D3DXCOLOR(1.f, 1.f, 1.f, 1.f));
  // R5G6B5 has no alpha bits, so an alpha written here could only damage a colour field.
  SetSurfaceAlphaFromIntensity(plain);
  EXPECT_EQ(Pixel16(plain, 0, 0), 0xFFFF);
}

}  // namespace
