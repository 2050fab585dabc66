// Texture maps: pixel formats chosen for the display, alpha made from colour, and colour copied
// between textures while alpha is kept.
#include "tex_map_fixture.h"

namespace {

// Adds a source of textures filled with raw bits, so a test can state the exact stored value
// before a call and the exact one after it, with no image decoder or format conversion in between.
class TexMapPixelTest : public TexMapFixture {
 protected:
  // A managed texture of raw 16- or 32-bit pixels, every pixel of level i set to values[i].
  IDirect3DTexture9* RawTexture(D3DFORMAT format, UINT size, const std::vector<DWORD>& values,
                                D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(size, size, static_cast<UINT>(values.size()), 0, format, pool, &texture, nullptr),
              S_OK);
    // Nothing is written when creation failed or the texture is in the default pool, where a plain
    // texture cannot be locked; values then only sets the number of levels.
    if (!texture || pool == D3DPOOL_DEFAULT) return Hold(texture);
    const UINT bytes = GetPixelFormatMasks(format).m_nBitsPerPixel / 8;
    // Each entry of values makes one mip level, so {v0, v1} with size 4 gives a 4x4 level of v0
    // and a 2x2 level of v1.
    for (UINT level = 0; level < values.size(); ++level) {
      const D3DSURFACE_DESC desc = LevelDesc(texture, level);
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(texture->LockRect(level, &locked, nullptr, 0), S_OK);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x) {
          BYTE* p = static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * bytes;
          // The value goes in unconverted and is cut to the pixel's width, so callers write it in
          // the format's own bit layout, such as 0x0ABC for A4R4G4B4.
          if (bytes == 4) *reinterpret_cast<DWORD*>(p) = values[level];
          if (bytes == 2) *reinterpret_cast<WORD*>(p) = static_cast<WORD>(values[level]);
          if (bytes == 1) *p = static_cast<BYTE>(values[level]);
        }
      texture->UnlockRect(level);
    }
    return Hold(texture);
  }
};

// Withdrawing a longer and longer run from the front of a chooser's list pushes it to the next
// entry each time, so both the members and the order of each list are checked.
TEST_F(TexMapPixelTest, ChoosersFollowTheirTablesOnEachDisplay) {
  struct Table {
    const char* name;
    D3DFORMAT (*choose)(IDirect3DDevice9*);
    bool sixteenBit;
    std::vector<D3DFORMAT> formats;
  } tables[] = {
      {"alpha", ChooseAlphaTextureFormat, true, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8}},
      {"alpha", ChooseAlphaTextureFormat, false, {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4}},
      {"combined", ChooseCombinedTextureFormat, true, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}},
      {"combined", ChooseCombinedTextureFormat, false, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}},
      {"opaque",
       ChooseOpaqueTextureFormat,
       true,
       {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}},
      {"opaque",
       ChooseOpaqueTextureFormat,
       false,
       {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}},
      {"light",
       ChooseLightTextureFormat,
       true,
       {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}},
      {"light", ChooseLightTextureFormat, false, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}},
  };
  // Formats some cards had besides the profile's.
  platform_testing::OfferTextureFormats({D3DFMT_A8R3G3B2, D3DFMT_R8G8B8, D3DFMT_R3G3B2});
  // The 32-bit tables go first, on the display the fixture starts with; the switch to 16 bits is
  // not undone, so the map loads at the end of the test run on the 16-bit display.
  for (bool sixteenBit : {false, true}) {
    if (sixteenBit) {
      platform_testing::SetDisplayConfiguration(platform_testing::SixteenBitDisplay());
      // The scene was built on the old device, so it goes before that device is replaced, and a
      // new one is made on its successor.
      scene.reset();
      RecreateDevice();
      scene.reset(new Scene(device));
    }
    for (const Table& table : tables) {
      if (table.sixteenBit != sixteenBit) continue;
      // The bound is inclusive, for one round past the end: the 16-bit alpha list gives A4R4G4B4,
      // A8R3G3B2 and A8R8G8B8 with 0, 1 and 2 withdrawn, and D3DFMT_UNKNOWN with all 3.
      for (size_t withdrawn = 0; withdrawn <= table.formats.size(); ++withdrawn) {
        SCOPED_TRACE(std::string(table.name) + (sixteenBit ? " 16-bit, " : " 32-bit, ") +
                     std::to_string(withdrawn) + " withdrawn");
        platform_testing::WithdrawTextureFormats(
            std::vector<D3DFORMAT>(table.formats.begin(), table.formats.begin() + withdrawn));
        EXPECT_EQ(table.choose(device),
                  withdrawn < table.formats.size() ? table.formats[withdrawn] : D3DFMT_UNKNOWN);
      }
    }
  }
  // Needed before the loads below, which would otherwise meet the last table's withdrawn formats.
  platform_testing::WithdrawTextureFormats({});

  // The chosen format is the one the map's texture gets.
  AddImage("leaf.png", PictureBytes(D3DXIFF_PNG, 4, 4, 0x80FF8000));
  AddImage("bark.bmp", PictureBytes(D3DXIFF_BMP, 4, 4, 0xFF808080));
  DiffuseMap leaf, bark;
  leaf.Load(Message({"leaf.png"}), images, scene.get(), "");
  bark.Load(Message({"bark.bmp"}), images, scene.get(), "");
  EXPECT_EQ(LevelDesc(leaf.GetTextures()[0]).Format, D3DFMT_A4R4G4B4);
  // 0x80FF8000 at four bits a channel: alpha 0x80 gives 8, red 0xFF gives F, green 0x80 gives 8,
  // blue stays 0.
  EXPECT_EQ(TexturePixel(leaf.GetTextures()[0], 0, 0), 0x8F80u);
  EXPECT_EQ(LevelDesc(bark.GetTextures()[0]).Format, D3DFMT_X8R8G8B8);
}

TEST_F(TexMapPixelTest, AlphaFromColourPerFormat) {
  struct Case {
    D3DFORMAT format;
    // The pixel expected after each call. soft stores the mean of the three channels as alpha;
    // twoLevel stores full or zero alpha, so 60 of 255 becomes FF and 3 becomes 00. The alpha in
    // the input plays no part, and the colour bits stay as they were.
    DWORD in, soft, twoLevel;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x001E3C5A, 0x3C1E3C5A, 0xFF1E3C5A},  // grey of 30, 60, 90 is 60
      {D3DFMT_A8R8G8B8, 0xFF030303, 0x03030303, 0x00030303},  // dark: transparent on two levels
      {D3DFMT_X8R8G8B8, 0x001E3C5A, 0x3C1E3C5A, 0xFF1E3C5A},
      {D3DFMT_A4R4G4B4, 0x0ABC, 0xBABC, 0xFABC},  // channels at their own depth: (10+11+12)/3
      {D3DFMT_A4R4G4B4, 0xF123, 0x2123, 0x0123},
      {D3DFMT_A8R3G3B2, 0x00FF, 0x05FF, 0xFFFF},  // (7+7+3)/3
      {D3DFMT_R5G6B5, 0xF81F, 0xF81F, 0xF81F},    // no alpha bits to set
  };
  platform_testing::OfferTextureFormats({D3DFMT_A8R3G3B2});
  for (const Case& c : cases) {
    for (bool twoLevel : {false, true}) {
      SCOPED_TRACE(std::to_string(c.format) + (twoLevel ? " two-level" : ""));
      IDirect3DTexture9* texture = RawTexture(c.format, 4, {c.in, c.in});
      AlphaFromColour(texture, twoLevel);
      const DWORD expected = twoLevel ? c.twoLevel : c.soft;
      // The last pixel of the 4x4 level and of the 2x2 level, which a loop stopping short in
      // either level or direction would miss.
      EXPECT_EQ(TexturePixel(texture, 3, 3, 0), expected);
      EXPECT_EQ(TexturePixel(texture, 1, 1, 1), expected);
    }
  }
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TexMapPixelTest, AlphaFromColourReportsWhatItCannotDo) {
  // A block format: nothing is changed.
  IDirect3DTexture9* dxt = Hold(MakeTexture(4, 4, D3DFMT_DXT1, 1, [](UINT, UINT, UINT) { return 0xFF808080u; }));
  AlphaFromColour(dxt, false);
  // The whole message is compared, number included, which tells the refused format (482) from the
  // failed lock (540) below.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Error in src/Graphics/TexMap, line 482\n"});

  // A level the test holds locked is skipped; the next one is done.
  ResetMainLog();
  IDirect3DTexture9* texture = RawTexture(D3DFMT_A8R8G8B8, 4, {0x001E3C5A, 0x001E3C5A});
  D3DLOCKED_RECT held{};
  // A level that is already locked cannot be locked again, which makes the call fail on level 0
  // only.
  ASSERT_EQ(texture->LockRect(0, &held, nullptr, 0), S_OK);
  AlphaFromColour(texture, false);
  texture->UnlockRect(0);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Error in src/Graphics/TexMap, line 540\n"});
  EXPECT_EQ(TexturePixel(texture, 0, 0, 0), 0x001E3C5Au);
  EXPECT_EQ(TexturePixel(texture, 0, 0, 1), 0x3C1E3C5Au);
}

TEST_F(TexMapPixelTest, CombinedMapTakesDiffuseColourAndKeepsItsAlpha) {
  AddImage("bush.png", PictureBytes(D3DXIFF_PNG, 4, 4, 0xFF204060));
  // Alpha 0 in the left two columns and 0xC0 in the right two, over white, so alpha and colour can
  // each be traced to their own picture in the result.
  AddImage("bushmask.png", PictureBytes(D3DXIFF_PNG, 4, 4, [](UINT, UINT x, UINT) {
             return x < 2 ? 0x00FFFFFFu : 0xC0FFFFFFu;
           }));
  DiffuseMap diffuse;
  diffuse.Load(Message({"bush.png"}), images, scene.get(), "");
  DiffuseAlphaMap combined;
  combined.LoadCombined(Message({"bushmask.png"}), images, scene.get(), &diffuse);
  EXPECT_EQ(combined.GetName(), "bush.pngbushmask.png");
  ASSERT_EQ(combined.GetTextures().size(), 1u);
  EXPECT_EQ(TexturePixel(combined.GetTextures()[0], 0, 0), 0x00204060u);
  EXPECT_EQ(TexturePixel(combined.GetTextures()[0], 3, 0), 0xC0204060u);
  EXPECT_EQ(scene->GetTexture("bush.pngbushmask.png", 7), combined.GetTextures()[0]);

  // The same pair again comes from the cache, combined once; without a diffuse map the alpha file
  // loads on its own.
  DiffuseAlphaMap again, alone;
  again.LoadCombined(Message({"bushmask.png"}), images, scene.get(), &diffuse);
  EXPECT_FALSE(again.IsFreshlyLoaded());
  EXPECT_EQ(again.GetTextures(), combined.GetTextures());
  alone.LoadCombined(Message({"bushmask.png"}), images, scene.get(), nullptr);
  EXPECT_EQ(alone.GetName(), "bushmask.png");
  EXPECT_EQ(TexturePixel(alone.GetTextures()[0], 3, 0), 0xC0FFFFFFu);
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TexMapPixelTest, CombiningUnequalTexturesSaysWhy) {
  AddImage("big.png", PictureBytes(D3DXIFF_PNG, 8, 8, 0xFF204060));
  AddImage("small.png", PictureBytes(D3DXIFF_PNG, 4, 4, 0x80FFFFFF));
  // Gives the 8x8 diffuse two mip levels against the single level of the 4x4 alpha picture, so
  // both level count and size differ.
  g_nDiffuseMipLevels = 2;
  DiffuseMap diffuse;
  diffuse.Load(Message({"big.png"}), images, scene.get(), "");
  DiffuseAlphaMap combined;
  combined.LoadCombined(Message({"small.png"}), images, scene.get(), &diffuse);
  EXPECT_TRUE(Logged(
      "Can't combine two textures: 'big.pngsmall.png' and 'big.png'. There are have different mipmap levels: 1 and "
      "2. There are have different sizes: (4, 4) and (8, 8).\n"));

  // Different numbers of textures: nothing is tried.
  ResetMainLog();
  DiffuseAlphaMap two;
  two.AddTexture(combined.GetTextures()[0]);
  two.AddTexture(combined.GetTextures()[0]);
  two.CombineWithDiffuse(&diffuse);
  EXPECT_TRUE(LogMessages().empty());
  // The failed combination still copied the colour where the levels overlap.
  EXPECT_EQ(TexturePixel(combined.GetTextures()[0], 0, 0), 0x80204060u);
}

TEST_F(TexMapPixelTest, CopyColourKeepAlphaRescalesBetweenFormats) {
  struct Case {
    D3DFORMAT sourceFormat, destFormat;
    // Alpha comes from dest and colour from source. Channels are scaled by the ratio of their
    // maxima and cut: 128 * 15 / 255 = 7.5 gives 7 and 64 * 15 / 255 = 3.8 gives 3, where a plain
    // shift by four bits would give 8 and 4. Going up, 31 of 31 becomes 255.
    DWORD source, dest, expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 0x11FF8040, 0x80000000, 0x80FF8040},
      {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, 0x11FF8040, 0xA000, 0xAF73},  // 255, 128, 64 to 15, 7, 3
      {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, 0xF81F, 0x40123456, 0x40FF00FF},
      {D3DFMT_A8, D3DFMT_A8R8G8B8, 0x0077, 0x40123456, 0x40000000},  // no colour to take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceFormat) + " to " + std::to_string(c.destFormat));
    IDirect3DTexture9* source = RawTexture(c.sourceFormat, 4, {c.source, c.source});
    IDirect3DTexture9* dest = RawTexture(c.destFormat, 4, {c.dest, c.dest});
    // The names go diffuse first, but the textures go destination (alpha) first.
    CopyColourKeepAlpha("diffuse.png", "alpha.png", dest, source);
    EXPECT_EQ(TexturePixel(dest, 2, 1, 0), c.expected);
    EXPECT_EQ(TexturePixel(dest, 1, 1, 1), c.expected);
  }
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TexMapPixelTest, CopyColourKeepAlphaFailures) {
  IDirect3DTexture9* small = RawTexture(D3DFMT_A8R8G8B8, 4, {0xFF102030});
  IDirect3DTexture9* big = RawTexture(D3DFMT_A8R8G8B8, 8, {0x80000000});
  // big is the destination; unequal sizes are refused before a write, so its pixel keeps the old
  // value.
  CopyColourKeepAlpha("diffuse.png", "alpha.png", big, small);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Error: Diffuse and alpha surfaces has not equal size!\n",
                                                     "\tAlpha: alpha.png\n", "\tDiffuse: diffuse.png\n"}));
  EXPECT_EQ(TexturePixel(big, 0, 0), 0x80000000u);

  IDirect3DTexture9* dxt = Hold(MakeTexture(4, 4, D3DFMT_DXT1, 1, [](UINT, UINT, UINT) { return 0xFF808080u; }));
  IDirect3DTexture9* plain = RawTexture(D3DFMT_A8R8G8B8, 4, {0x80000000, 0x80000000});
  struct Case {
    // A source format that cannot be handled is reported as 573, such a destination format as 580;
    // the second case has a good source so that it gets as far as the destination.
    IDirect3DTexture9 *dest, *source;
    const char* message;
  } cases[] = {
      {plain, dxt, "Error in src/Graphics/TexMap, line 573\n"},
      {dxt, small, "Error in src/Graphics/TexMap, line 580\n"},
  };
  for (const Case& c : cases) {
    ResetMainLog();
    CopyColourKeepAlpha("d", "a", c.dest, c.source);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{c.message});
  }
  EXPECT_EQ(TexturePixel(plain, 0, 0), 0x80000000u);

  // A source level the test holds locked is skipped; the next level is copied.
  ResetMainLog();
  IDirect3DTexture9* source = RawTexture(D3DFMT_A8R8G8B8, 4, {0xFF102030, 0xFF405060});
  D3DLOCKED_RECT held{};
  // Level 0 of the source cannot be locked twice, so plain keeps 0x80000000 there, while level 1
  // takes 405060 under its own alpha 80.
  ASSERT_EQ(source->LockRect(0, &held, nullptr, 0), S_OK);
  CopyColourKeepAlpha("d", "a", plain, source);
  source->UnlockRect(0);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Error in src/Graphics/TexMap, line 694\n"});
  EXPECT_EQ(TexturePixel(plain, 0, 0, 0), 0x80000000u);
  EXPECT_EQ(TexturePixel(plain, 0, 0, 1), 0x80405060u);
}

}  // namespace
