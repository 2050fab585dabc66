/*
 * Checks how a bitmap font block becomes glyph metrics, texture corners, kerning and a page
 * texture, and how bad input is refused. Tests build a FontBlock, change some of its fields, turn
 * it into bytes and load it from memory; others go through a file or a resource. The outcome is
 * read from the return value, the state left in the font and, for several refusals, the exact log
 * text. A refused block leaves a new font empty, while an unreadable picture costs only the
 * texture.
 */
#include <windows.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "BitmapFont.h"
#include "ResourceManager.h"
#include "font_fixture.h"
#include "graphics_fixture.h"

namespace {

class BitmapFontTest : public GraphicsFixture {
 protected:
  bool Load(BitmapFont& font, const std::string& bytes) {
    return font.LoadFromMemory(bytes.data(), bytes.size());
  }
  // Measures the top mip level. The font must already have a texture, since the pointer is used
  // directly, so the caller asserts that first.
  static UINT TextureWidth(const BitmapFont& font) {
    D3DSURFACE_DESC desc{};
    font.GetTexture()->GetLevelDesc(0, &desc);
    return desc.Width;
  }
};

TEST_F(BitmapFontTest, GlyphMetricsAndCornersComeFromTheRecords) {
  BitmapFont font;
  ASSERT_TRUE(Load(font, SmallFontBlock().Bytes()));
  EXPECT_EQ(font.GetLineHeight(), 10u);
  ASSERT_NE(font.GetTexture(), nullptr);
  EXPECT_EQ(TextureWidth(font), 16u);
  const BitmapFont::TGlyph& b = font.GetGlyph('B');
  EXPECT_TRUE(b.m_bValid);
  EXPECT_FLOAT_EQ(b.m_fWidth, 3);
  EXPECT_FLOAT_EQ(b.m_fHeight, 7);
  // Texture extents are fractions of the page: 3 pixels of 16 give 0.1875.
  EXPECT_FLOAT_EQ(b.m_fDu, 3.f / 16);
  EXPECT_FLOAT_EQ(b.m_fYOffset, 1);
  EXPECT_FLOAT_EQ(b.m_fXAdvance, 4);
  ASSERT_EQ(b.m_Corners.size(), 4u);
  // The corners run from top left through top right and bottom right to bottom left. With these
  // numbers they are (0.5, 0.5), (0.6875, 0.5), (0.6875, 0.9375) and (0.5, 0.9375).
  const float u = 0.5f, v = 0.5f, du = 3.f / 16, dv = 7.f / 16;
  const float expected[4][2] = {{u, v}, {u + du, v}, {u + du, v + dv}, {u, v + dv}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(b.m_Corners[i].u, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(b.m_Corners[i].v, expected[i][1]) << i;
  }
  // A code without a record still has an entry that can be read; it is marked invalid and has no
  // corners.
  EXPECT_FALSE(font.GetGlyph('C').m_bValid);
  EXPECT_TRUE(font.GetGlyph('C').m_Corners.empty());
  EXPECT_EQ(font.GetGlyph('A' + 256).m_Kerning.at('V'), -2);  // codes are taken modulo 256
}

TEST_F(BitmapFontTest, VersionDecidesHowGlyphCodesAreRead) {
  FontBlock v0;
  v0.glyphs = {{'Q', 0, 0, 0, 0, 2, 2, 3}};  // bytes 1-3 hold CC whatever the code
  BitmapFont font0;
  ASSERT_TRUE(Load(font0, v0.Bytes()));
  EXPECT_TRUE(font0.GetGlyph('Q').m_bValid);

  FontBlock v1;
  v1.version = '1';
  // Both codes keep their number in code page 1252, 0x41 as 65 and 0xE9 as itself, so the lookups
  // below use the record's values unchanged.
  v1.glyphs = {{0x0041, 0, 0, 0, 0, 2, 2, 3}, {0x00E9, 0, 0, 2, 0, 2, 2, 3}};
  BitmapFont font1;
  ASSERT_TRUE(Load(font1, v1.Bytes()));
  EXPECT_TRUE(font1.GetGlyph(65).m_bValid);
  EXPECT_TRUE(font1.GetGlyph(0xE9).m_bValid);  // é in the fonts' code page, 1252
}

TEST_F(BitmapFontTest, LaterRecordOfACodeReplacesItsPictureAndMetrics) {
  FontBlock f;
  // The second picture is 2 by 2 at (8, 4) on a 16-pixel page, so its left edge is 8/16 = 0.5 and
  // its bottom (4 + 2)/16. The first would give 0 and 8/16.
  f.glyphs = {{'A', 0, 0, 0, 0, 4, 8, 5}, {'A', 0, 0, 8, 4, 2, 2, 3}};
  BitmapFont font;
  ASSERT_TRUE(Load(font, f.Bytes()));
  const BitmapFont::TGlyph& a = font.GetGlyph('A');
  // Four corners, not eight: the later record must replace the earlier corners, not append to
  // them.
  ASSERT_EQ(a.m_Corners.size(), 4u);
  EXPECT_FLOAT_EQ(a.m_Corners[0].u, 0.5f);
  EXPECT_FLOAT_EQ(a.m_Corners[2].v, 6.f / 16);
  EXPECT_FLOAT_EQ(a.m_fXAdvance, 3);
}

TEST_F(BitmapFontTest, KerningLandsInEntriesWithoutGlyphsAndLaterPairsWin) {
  FontBlock f = SmallFontBlock();
  f.kerning = {{'Z', 'A', 3}, {'A', 'B', 1}, {'A', 'B', -4}, {0x0416, 'A', 5}};  // Ж is not in code page 1252
  BitmapFont font;
  ASSERT_TRUE(Load(font, f.Bytes()));
  EXPECT_FALSE(font.GetGlyph('Z').m_bValid);
  EXPECT_EQ(font.GetGlyph('Z').m_Kerning.at('A'), 3);
  EXPECT_EQ(font.GetGlyph('A').m_Kerning.at('B'), -4);
  // A question mark is the usual substitute when a character cannot be converted, so a pair
  // wrongly kept would be likely to turn up here.
  EXPECT_TRUE(font.GetGlyph('?').m_Kerning.empty());  // an unmappable code adds no pair
  // The list keeps all four records, including the overridden A-B pair and the unmappable one;
  // only the per-glyph maps drop them.
  EXPECT_EQ(font.GetKerningList().size(), 4u);
}

TEST_F(BitmapFontTest, BlocksThatOverstateTheirDataAreRefusedUntouched) {
  const std::string good = SmallFontBlock().Bytes();
  // Returns a copy with four bytes overwritten, low byte first, so the length stays that of the
  // good block while one header field lies. The value 2 at offset 28 becomes 02 00 00 00.
  auto patched = [&](size_t offset, uint32_t value) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<char>(value >> (8 * i));
    return s;
  };
  // The patches show the header fields: image size at 20, glyph count at 24, kerning count at 28.
  // The huge values matter because a count multiplied by a record size could wrap in 32 bits and
  // look small enough to pass.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than a header", good.substr(0, 31)},
      {"wrong magic", "fnt1" + good.substr(4)},
      {"truncated image", good.substr(0, good.size() - 1)},
      {"truncated records", good.substr(0, 32 + 40)},
      {"glyph count too large", patched(24, 4)},
      {"glyph count huge", patched(24, 0xFFFFFFFFu)},
      {"kerning count too large", patched(28, 2)},
      {"kerning count huge", patched(28, 0xFFFFFFFFu)},
      {"image size too large", patched(20, 16 * 16 * 4 + 19)},
      {"all counts huge", patched(20, 0xFFFFFFFFu).replace(24, 8, std::string(8, '\xFF'))},
  };
  for (const auto& c : cases) {
    // A new font for each case makes a null texture, zero line height and invalid glyph the
    // untouched state.
    BitmapFont font;
    EXPECT_FALSE(Load(font, c.bytes)) << c.what;
    EXPECT_EQ(font.GetTexture(), nullptr) << c.what;
    EXPECT_EQ(font.GetLineHeight(), 0u) << c.what;
    EXPECT_FALSE(font.GetGlyph('A').m_bValid) << c.what;
  }
  BitmapFont font;
  EXPECT_FALSE(font.LoadFromMemory(nullptr, 100));
  // This message comes from a case with one field raised and no data added: the size is still that
  // of the good block, and the header asks for 32 bytes more.
  const std::string size = std::to_string(good.size());
  EXPECT_TRUE(Logged("ERROR: 'font data' is a damaged font: " + size + " bytes, the header needs " +
                     std::to_string(good.size() + 32) + "\n"));
  EXPECT_TRUE(Logged("ERROR: 'font data' is not a font: it does not begin with \"fnt0\"\n"));
  EXPECT_TRUE(Logged("ERROR: 'font data' is not a font: 31 bytes, shorter than its header\n"));
}

TEST_F(BitmapFontTest, UnreadablePageKeepsTheMetricsWithoutTexture) {
  FontBlock f = SmallFontBlock();
  f.image = "not an image at all";
  BitmapFont font;
  // False does not mean nothing was loaded here: the records are sound, so the glyphs stay usable
  // and only the texture is absent.
  EXPECT_FALSE(Load(font, f.Bytes()));
  EXPECT_EQ(font.GetTexture(), nullptr);
  EXPECT_TRUE(font.GetGlyph('A').m_bValid);
  EXPECT_TRUE(
      Logged("ERROR: 'font data' holds no picture that can be read (19 bytes, D3DXERR_INVALIDDATA); "
             "not used\n"));
}

// A page is judged by the size its header gives: up to 4096 pixels a side it loads, past that the
// font file is named in the log and the font goes without a texture.
TEST_F(BitmapFontTest, PagesLargerThanTheScreenCanUseAreRefusedByTheirHeader) {
  EnterFreshRoot();
  // The limit is tested on both sides of its edge, and for width and height separately.
  const struct {
    uint16_t width, height;
    bool loads;
  } pages[] = {{4096, 1, true}, {4097, 1, false}, {1, 4097, false}};
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
    FontBlock f = SmallFontBlock();
    // Raw 8-bit grey, top-down.
    f.image = std::string(18, '\0');
    f.image[2] = 3;
    // Width and height are stored low byte first: 4097 is 0x1001 and becomes 01 10.
    f.image[12] = static_cast<char>(p.width), f.image[13] = static_cast<char>(p.width >> 8);
    f.image[14] = static_cast<char>(p.height), f.image[15] = static_cast<char>(p.height >> 8);
    f.image[16] = 8;
    f.image[17] = 0x20;
    // One byte for each pixel makes the picture complete, so an oversized page is not refused for
    // missing data.
    f.image.append(size_t{p.width} * p.height, '\x40');
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the font opens it.
    std::ofstream("Wide.fnt", std::ios::binary) << f.Bytes();
    BitmapFont font;
    EXPECT_EQ(font.LoadFromFile("Wide.fnt"), p.loads);
    EXPECT_EQ(font.GetTexture() != nullptr, p.loads);
    // Checked in both directions: a refused page must be logged, and an accepted one must not be.
    EXPECT_EQ(Logged("ERROR: 'Wide.fnt' holds a picture of " + std::to_string(p.width) + " x " +
                     std::to_string(p.height) + " pixels, more than the 4096 a side it can use; not used\n"),
              !p.loads);
  }
}

// A font loaded, loaded again over its page, and destroyed leaves every counter where it was.
TEST_F(BitmapFontTest, DestroyedFontLeavesTheMemoryCountersWhereTheyWere) {
  manager->AddCreatedTextureMemory(1000);  // something else's, untouched by the font
  const int before[] = {manager->GetTotalMemory(), manager->GetVertexBufferMemory(),
                        manager->GetIndexBufferMemory(), manager->GetLoadedTextureMemory(),
                        manager->GetCreatedTextureMemory()};
  {
    // The inner block destroys the font before the counters are read again.
    BitmapFont font;
    ASSERT_TRUE(Load(font, SmallFontBlock().Bytes()));
    ASSERT_TRUE(Load(font, SmallFontBlock().Bytes()));
    // After two loads the counter has grown by one page only, so the first page must have been
    // given back when it was replaced.
    EXPECT_EQ(manager->GetLoadedTextureMemory(),
              before[3] + static_cast<int>(GetTextureMemorySize(font.GetTexture())));
  }
  const int after[] = {manager->GetTotalMemory(), manager->GetVertexBufferMemory(),
                       manager->GetIndexBufferMemory(), manager->GetLoadedTextureMemory(),
                       manager->GetCreatedTextureMemory()};
  // Vectors compare element by element, where bare arrays would compare as addresses. Both lists
  // must name the counters in the same order.
  EXPECT_EQ(std::vector<int>(std::begin(before), std::end(before)), std::vector<int>(std::begin(after), std::end(after)));
}

TEST_F(BitmapFontTest, MissingFileOrResourceLeavesTheFontAsItWas) {
  EnterFreshRoot();
  BitmapFont font;
  EXPECT_FALSE(font.LoadFromFile("NewFont.fnt"));
  EXPECT_FALSE(font.LoadFromResource("NOSUCHFONT.FNT"));
  EXPECT_EQ(font.GetLineHeight(), 0u);

  const std::string bytes = SmallFontBlock().Bytes();
  std::ofstream("NewFont.fnt", std::ios::binary) << bytes;
  ASSERT_TRUE(font.LoadFromFile("NewFont.fnt"));
  // The same failure is now tried on a loaded font, which must keep its line height of 10 and its
  // page.
  EXPECT_FALSE(font.LoadFromResource("NOSUCHFONT.FNT"));
  EXPECT_EQ(font.GetLineHeight(), 10u);
  EXPECT_NE(font.GetTexture(), nullptr);
}

// The fonts the build makes cover the interface languages: English, German and French through code
// page 1252, Russian through code page 1251.
TEST_F(BitmapFontTest, BuiltFontsCoverTheInterfaceLanguages) {
  // Codes are bytes in each font's own code page, so one byte can mean different letters: 0xDF is
  // ß in 1252 and Я in 1251.
  const struct {
    const char* source;
    bool resource;
    const char* codes;
  } fonts[] = {
      {"newfont.fnt", true,
       "AZaz09.,!?\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA\xE0\xE7\xF4\x9C\x8C\xAB\xBB\x92"},
      {"RUSFONT.FNT", true, "AZaz09.,!?\xC0\xDF\xE0\xFF\xA8\xB8\xAB\xBB\xB9"},
      {FONT_DIR "/NewFont.fnt", false, "AZaz\xDF\xE9"},
      {FONT_DIR "/newfont.fnt", false, "AZaz\xDF\xE9"},
      {FONT_DIR "/SmallFont.fnt", false, "AZaz09\xDF\xE9"},
  };
  for (const auto& f : fonts) {
    BitmapFont font;
    ASSERT_TRUE(f.resource ? font.LoadFromResource(f.source) : font.LoadFromFile(f.source)) << f.source;
    EXPECT_GT(font.GetLineHeight(), 8u) << f.source;
    ASSERT_NE(font.GetTexture(), nullptr);
    for (const char* p = f.codes; *p; ++p) {
      // The cast keeps codes above 0x7F positive. Where plain char is signed, 0xDF would otherwise
      // be passed on as -33.
      const BitmapFont::TGlyph& g = font.GetGlyph(static_cast<uint8_t>(*p));
      EXPECT_TRUE(g.m_bValid) << f.source << " code " << static_cast<int>(static_cast<uint8_t>(*p));
      EXPECT_GT(g.m_fXAdvance, 0) << f.source;
    }
    EXPECT_TRUE(font.GetGlyph(' ').m_bValid);
  }
  BitmapFont latin;
  ASSERT_TRUE(latin.LoadFromResource("NEWFONT.FNT"));
  EXPECT_NE(latin.GetGlyph('A').m_Kerning.count('V'), 0u);  // the maker keeps the font's kerning
  EXPECT_LT(latin.GetGlyph('A').m_Kerning.at('V'), 0);
}

}  // namespace

namespace {

// The fuzzer's seeds (and the crashes it found, once fixed) load or are refused without harm.
TEST_F(BitmapFontTest, FuzzSeedsLoadOrAreRefused) {
  const std::string dir = SEED_DIR;
  const struct {
    const char* name;
    bool loads;
  } seeds[] = {{"small.fnt", true},      {"version1.fnt", true},      {"nokerning.fnt", true},
               {"badimage.fnt", false},  {"lying_glyphs.fnt", false}, {"lying_image.fnt", false},
               {"truncated.fnt", false}, {"header_only.fnt", false}};
  for (const auto& s : seeds) {
    // Binary mode keeps Windows from translating line ends or stopping at a 0x1A byte, either of
    // which would change the seed.
    std::ifstream in(dir + "/" + s.name, std::ios::binary);
    ASSERT_TRUE(in) << s.name;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BitmapFont font;
    EXPECT_EQ(Load(font, bytes), s.loads) << s.name;
  }
}

}  // namespace
