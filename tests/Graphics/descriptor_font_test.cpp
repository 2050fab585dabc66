/*
 * Checks Font, which reads a text descriptor into a glyph table and draws each string at once.
 * ParseDescriptor works on any stream, while LoadFromFile takes a base name and needs both the
 * .fnt and the .tga file in the current directory, so each test starts in a fresh root. Scale,
 * widths and drawn corners all follow from the table.
 */
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Font.h"
#include "font_fixture.h"
#include "graphics_fixture.h"

namespace {

// The letter A is a regular entry, B has an advance that is not a whole number, and 300 is more
// than a one-byte character can name.
const char* const kDescriptor =
    "info face=\"Test\" size=32\n"
    "common lineHeight=20 base=16 scaleW=16 scaleH=16 pages=1\n"
    "char id=65 x=0 y=0 width=4 height=8 xoffset=1 yoffset=9 xadvance=5 page=0\n"
    "char id=66 x=8 y=8 width=3 height=7 xoffset=0 yoffset=7 xadvance=4.5 page=0\n"
    "char id=300 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n";

class DescriptorFontTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    root = EnterFreshRoot();
  }
  // The font holds a device texture, so it goes before the base releases the device objects.
  void ReleaseSharedObjects() override {
    pFont.reset();
    GraphicsFixture::ReleaseSharedObjects();
  }
  void WriteFiles() {
    FontBlock page;
    std::ofstream("test.tga", std::ios::binary) << page.Tga();
    std::ofstream("test.fnt", std::ios::binary) << kDescriptor;
  }
  std::string root;
  std::unique_ptr<Font> pFont = std::make_unique<Font>();
};

TEST_F(DescriptorFontTest, DescriptorFillsTheGlyphTableWithItsOffsets) {
  std::istringstream in(kDescriptor);
  pFont->ParseDescriptor(in);
  EXPECT_EQ(pFont->m_nBase, 10u);  // 6 less than the descriptor's
  EXPECT_EQ(pFont->GetTextHeight(), 10.f);
  // With the glyph at the page's origin, the texture values are 4 / 16 and 8 / 16. Then come the
  // size, the x offset, the y offset reduced from 9 to 2, and the advance.
  const float expected[9] = {0, 0, 0.25f, 0.5f, 4, 8, 1, 2, 5};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(pFont->m_Glyphs[int{'A'}][i], expected[i]) << i;
  EXPECT_EQ(pFont->m_Glyphs[int{'B'}][4], 0.f);  // "4.5" is not an integer: the line is skipped
  // The z has no entry and adds no width, leaving two advances of 5.
  EXPECT_EQ(pFont->GetTextWidth("AAz"), 10);
  pFont->SetTextHeight(20);
  // 20 over the natural height of 10; widths grow by the same factor.
  EXPECT_EQ(pFont->m_fScale, 2.f);
  EXPECT_EQ(pFont->GetTextWidth("AA"), 20);
  pFont->SetBackgroundColor(0x80FF0000);
  EXPECT_NEAR(pFont->m_BackgroundColor[0], 1.f, 1e-6);
  EXPECT_NEAR(pFont->m_BackgroundColor[3], 128 / 255.f, 1e-6);
}

TEST_F(DescriptorFontTest, LoadsFromFilesAndDrawsQuadsAtOnce) {
  WriteFiles();
  ASSERT_EQ(pFont->LoadFromFile(device, "test"), S_OK);
  ASSERT_NE(pFont->m_pTexture, nullptr);
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  pFont->DrawText(10, 20, "AA");
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  EXPECT_EQ(d.primitiveCount, 4u);
  EXPECT_EQ(d.textures[0], pFont->m_pTexture);
  EXPECT_EQ(d.renderStates[D3DRS_ALPHAFUNC], static_cast<DWORD>(D3DCMP_GREATER));
  struct V {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
  };
  const std::vector<V> v = ReadDrawnVertices<V>(d, 8);
  ASSERT_EQ(v.size(), 8u);
  // 10 plus the x offset of 1, and 20 plus the y offset of 2 below. No half pixel is added, unlike
  // in CachedText.
  EXPECT_EQ(v[0].x, 11.f);
  EXPECT_EQ(v[0].y, 22.f);
  EXPECT_EQ(v[3].x, 15.f);
  EXPECT_EQ(v[3].y, 30.f);
  EXPECT_EQ(v[3].u, 0.25f);
  EXPECT_EQ(v[4].x, 16.f);  // the second A after the advance of 5
  EXPECT_EQ(v[1].color, 0xFFFFFFFFu);

  pFont->DrawTextAligned(100, 50, 1.f, 1.f, std::string(300, 'A'));
  device->EndScene();
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(journal.Draws()[1].primitiveCount, 400u);  // cut at the 200 characters the buffers hold
}

TEST_F(DescriptorFontTest, MissingFilesReportTheirFailure) {
  EXPECT_TRUE(FAILED(pFont->LoadFromFile(device, "absent")));
  FontBlock page;
  // Only the picture exists this time, so the load must fail for want of the descriptor.
  std::ofstream("page.tga", std::ios::binary) << page.Tga();
  EXPECT_EQ(pFont->LoadFromFile(device, "page"), E_FAIL);
}

}  // namespace
