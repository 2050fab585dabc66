/*
 * Queues strings in a CachedText set up with a small in-memory font, then checks either the draws
 * a journal recorded or the built buffers themselves. AddText puts a record in the queue, Build
 * turns the queue into quads in pooled vertex and index buffers, and Render builds when needed and
 * then draws. Once built, the quads stay as they are until Clear, which is why tests that build
 * twice call it in between. The fixture keeps a scene open from set-up to release so that every
 * test can draw, and the last tests cover rectangle filling and colour packing.
 */
#include <cstring>
#include <memory>

#include "BitmapFont.h"
#include "CachedText.h"
#include "font_fixture.h"
#include "graphics_fixture.h"

namespace {

class CachedTextTest : public GraphicsFixture {
 protected:
  // The base set-up comes first because the scene is begun on its device. The font is parsed from
  // bytes in memory, so these tests need no font file.
  void SetUp() override {
    GraphicsFixture::SetUp();
    const std::string bytes = SmallFontBlock().Bytes();
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    text.SetFont(&font);
    device->BeginScene();
  }
  // The order matters: the scene ends while the device still exists, the text goes before the font
  // whose address it was given, and both go before the base releases the shared objects.
  void ReleaseSharedObjects() override {
    device->EndScene();
    pText.reset();
    pFont.reset();
    GraphicsFixture::ReleaseSharedObjects();
  }

  // Both objects sit behind pointers so that ReleaseSharedObjects can destroy them early. The
  // references below are bound once from these pointers, so they must be declared after them and
  // not used after the release.
  std::unique_ptr<BitmapFont> pFont = std::make_unique<BitmapFont>();
  std::unique_ptr<CachedText> pText = std::make_unique<CachedText>();
  BitmapFont& font = *pFont;
  CachedText& text = *pText;
};

TEST_F(CachedTextTest, QuadsCarryTheFontMetricsKerningAndTextureCorners) {
  platform_testing::Journal journal(device);
  journal.Clear();
  // The return value is the scaled advance: A's 5, the kerning of -2, V's 6 and B's 4 make 13,
  // times the scale of 2 gives 26.
  EXPECT_EQ(text.AddText("AVB", 10.7f, 20.2f, 1, 0, 0, 0.5f, 2.f), (5 - 2 + 6 + 4) * 2);
  text.Render();
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.primitiveCount, 6u);
  // Six floats and one packed colour, 7 x 4 bytes.
  EXPECT_EQ(draw.streams[0].stride, 28u);
  EXPECT_EQ(draw.fvf, static_cast<DWORD>(CachedText::kFVF));
  const std::vector<CachedText::TVertex> v = ReadDrawnVertices<CachedText::TVertex>(draw, draw.numVertices);
  ASSERT_EQ(v.size(), 12u);
  // A: xoffset 1, yoffset 2, 4 x 8 at (0, 0); V kerned by -2 after A's advance of 5; B follows V's 6.
  const float x0 = 10.5f, y0 = 20.5f, s = 2.f;
  // The start 10.7, 20.2 loses its fraction and gains half a pixel, giving 10.5, 20.5. Offsets are
  // scaled afterwards, so V's left edge is 10.5 + 3 x 2 = 16.5 and B's is 10.5 + 9 x 2 = 28.5.
  // Texture extents are glyph sizes over a 16-pixel page, such as 4 / 16 = 0.25.
  const struct {
    float left, top, w, h, u, v, du, dv;
  } quads[3] = {{x0 + 1 * s, y0 + 2 * s, 4, 8, 0, 0, 0.25f, 0.5f},
                {x0 + (5 - 2 + 0) * s, y0 + 2 * s, 4, 8, 0.25f, 0, 0.25f, 0.5f},
                {x0 + (5 - 2 + 6) * s, y0 + 1 * s, 3, 7, 0.5f, 0.5f, 3.f / 16, 7.f / 16}};
  for (int q = 0; q < 3; ++q) {
    // Corners run round the quad: top left, top right, bottom right, bottom left. The index
    // pattern relies on this order.
    const float xs[4] = {0, 1, 1, 0}, ys[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      const CachedText::TVertex& vx = v[4 * q + i];
      EXPECT_FLOAT_EQ(vx.x, quads[q].left + xs[i] * quads[q].w * s) << q << "/" << i;
      EXPECT_FLOAT_EQ(vx.y, quads[q].top + ys[i] * quads[q].h * s) << q << "/" << i;
      EXPECT_FLOAT_EQ(vx.u, quads[q].u + xs[i] * quads[q].du) << q << "/" << i;
      EXPECT_FLOAT_EQ(vx.v, quads[q].v + ys[i] * quads[q].dv) << q << "/" << i;
      EXPECT_EQ(vx.z, 0.f);
      EXPECT_EQ(vx.rhw, 1.f);
      // Alpha 0.5 x 255 = 127.5 rounds up to 0x80 and lands in the top byte, above full red.
      EXPECT_EQ(vx.color, 0x80FF0000u);
    }
  }
}

TEST_F(CachedTextTest, DrawsWithTheFontPageAndRestoresTheStates) {
  platform_testing::Journal journal(device);
  journal.Clear();
  // Read before the draw so that the state after Render can be compared with it; the journal's
  // record holds the states as they were during the draw.
  const DWORD blendBefore = DeviceRenderState(D3DRS_ALPHABLENDENABLE);
  text.SetPointFiltering();
  text.AddText("AB", 0, 0, 1, 1, 1, 1, 1);
  text.Render();
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  EXPECT_EQ(d.textures[0], font.GetTexture());
  EXPECT_EQ(d.textures[1], nullptr);
  EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TEXTURE));
  EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(d.samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(d.renderStates[D3DRS_LIGHTING], 0u);
  EXPECT_EQ(d.renderStates[D3DRS_FOGENABLE], 0u);
  EXPECT_EQ(d.vertexShader, nullptr);
  EXPECT_EQ(DeviceRenderState(D3DRS_ALPHABLENDENABLE), blendBefore);
  // Depth zero shows that each state push was matched by a pop.
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

// The pools go with the device objects and come back with new ones; a text kept across draws on.
TEST_F(CachedTextTest, TextOutlivingThePoolsDrawsFromNewBuffers) {
  text.AddText("AB", 0, 0, 1, 1, 1, 1, 1);
  text.Render();
  // The first Render left its buffers in these pools. Rendering again without Clear or AddText has
  // to rebuild them from the records still in the queue.
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  platform_testing::Journal journal(device);
  journal.Clear();
  text.Render();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].primitiveCount, 4u);
  EXPECT_NE(journal.Draws()[0].streams[0].buffer, nullptr);
  EXPECT_TRUE(IsLivePoolHandle(text.GetVertexBuffer()));
  EXPECT_TRUE(IsLivePoolHandle(text.GetIndexBuffer()));
}

TEST_F(CachedTextTest, EmptyQueueDrawsNothingAndTouchesNoState) {
  platform_testing::Journal journal(device);
  journal.Clear();
  text.Render();
  // Any recorded device call becomes a failure carrying its name, so an empty queue has to return
  // before it touches the device.
  for (const auto& c : journal.Calls()) ADD_FAILURE() << c.name;
  text.AddText("\x01\x02", 0, 0, 1, 1, 1, 1, 1);  // no glyphs: no quads, no draw
  text.Render();
  EXPECT_TRUE(journal.Draws().empty());
}

TEST_F(CachedTextTest, BuffersGrowByAThousandCharactersBeyondTheNeed) {
  text.AddText("A", 0, 0, 1, 1, 1, 1, 1);
  text.Build();
  EXPECT_EQ(text.GetCapacity(), 1001u);
  // One quad takes 4 vertices of 28 bytes, which is 112, and 6 indices of 2 bytes, which is 12.
  EXPECT_EQ(text.GetVertexBuffer()->GetSize(), 1001u * 112);
  EXPECT_EQ(text.GetIndexBuffer()->GetSize(), 1001u * 12);
  const WORD* idx = static_cast<const WORD*>(text.GetIndexBuffer()->GetData(false));
  // Each quad uses corners 0 1 2 and 2 3 0, shifted by 4 per quad; the second quad's six indices
  // start at offset 6.
  const WORD second[6] = {4, 5, 6, 6, 7, 4};
  EXPECT_EQ(std::memcmp(idx + 6, second, sizeof(second)), 0);
  text.Clear();
  // 1001 characters fill the capacity exactly and cause no growth. The later 2000 exceed it, so
  // the new capacity is 2000 + 1000.
  text.AddText(std::string(1001, 'A'), 0, 0, 1, 1, 1, 1, 1);
  text.Build();
  EXPECT_EQ(text.GetCapacity(), 1001u);  // still fits
  text.Clear();
  text.AddText(std::string(2000, 'B'), 0, 0, 1, 1, 1, 1, 1);
  text.Build();
  EXPECT_EQ(text.GetCapacity(), 3000u);
  EXPECT_EQ(text.GetQuadCount(), 2000u);
}

TEST_F(CachedTextTest, TextsQueuedAfterABuildWaitForTheNextClear) {
  platform_testing::Journal journal(device);
  journal.Clear();
  text.AddText("A", 0, 0, 1, 1, 1, 1, 1);
  text.Render();
  text.AddText("B", 0, 0, 1, 1, 1, 1, 1);
  text.Render();
  ASSERT_EQ(journal.Draws().size(), 2u);
  // Still only A's two triangles: the second Render reuses the finished build.
  EXPECT_EQ(journal.Draws()[1].primitiveCount, 2u);
}

TEST_F(CachedTextTest, InvalidBytesMakeNoQuadAndKeepTheKerningPair) {
  // The hex escape ends at V because V is not a hex digit. A following B would be swallowed into
  // the escape, so choose the letter after it with care.
  text.AddText("A\x01V", 0, 0, 1, 1, 1, 1, 1);
  text.Build();
  ASSERT_EQ(text.GetQuadCount(), 2u);
  const CachedText::TVertex* v =
      static_cast<const CachedText::TVertex*>(text.GetVertexBuffer()->GetData(false));
  // Vertex 4 starts the second quad. V is kerned against A across the skipped byte, which puts it
  // at 3.5, not 5.5.
  EXPECT_FLOAT_EQ(v[4].x, 0.5f + 5 - 2);
  EXPECT_FLOAT_EQ(text.GetTextWidth("A\x01V", 1), 5 + 6);  // the width kerns only neighbouring bytes
}

TEST_F(CachedTextTest, ClipRectDropsGlyphsThatCrossItsBorder) {
  text.SetClipRect(0, 0, 9, 100);
  text.AddText("AV", 0, 0, 1, 1, 1, 1, 1);  // A spans 1.5..5.5, V spans 3.5..7.5
  text.AddText("AV", 3, 0, 1, 1, 1, 1, 1);  // V spans 6.5..10.5: crosses the right edge
  text.Build();
  // With the text moved to x = 3, A spans 4.5 to 8.5 and still fits below 9, so only the second V
  // is lost.
  EXPECT_EQ(text.GetQuadCount(), 3u);
  text.Clear();
  text.AddText("A", 50, 0, 1, 1, 1, 1, 1);  // wholly beyond the right edge
  text.Build();
  EXPECT_EQ(text.GetQuadCount(), 0u);
  text.Clear();
  // Clear empties the texts but leaves the clip rectangle in force, so this V, ending at 10.5,
  // would be dropped if the inner rectangle did not reach to 20.
  text.SetInnerRect(0, 0, 20, 100);  // a crossing quad inside the inner rectangle stays
  text.AddText("AV", 3, 0, 1, 1, 1, 1, 1);
  text.Build();
  EXPECT_EQ(text.GetQuadCount(), 2u);
}

TEST_F(CachedTextTest, AlignedTextMovesByItsWidthAndLineHeight) {
  text.AddTextAligned("AB", 100, 50, 0.5f, 1.f, 1, 1, 1, 1, 2.f);
  ASSERT_EQ(text.GetQueue().size(), 1u);
  // At scale 2 the text is (5 + 4) x 2 = 18 wide, and alignment 0.5 shifts it left by half of
  // that. Vertical alignment 1 lifts it by the full scaled line height of 20.
  EXPECT_FLOAT_EQ(text.GetQueue()[0].m_fX, 100 - 9 + 0.5f);
  EXPECT_FLOAT_EQ(text.GetQueue()[0].m_fY, 50 - 20 + 0.5f);
}

TEST_F(CachedTextTest, RectangleFillDrawsItsColourWithoutTextures) {
  platform_testing::Journal journal(device);
  journal.Clear();
  Font::DrawRect(nullptr, 2, 3, 12, 9, 0.f, 1.f, 0.5f, 0.25f);
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  EXPECT_EQ(d.primitiveCount, 2u);
  EXPECT_EQ(d.textures[0], nullptr);
  EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_DIFFUSE));
  EXPECT_EQ(d.renderStates[D3DRS_ZENABLE], 0u);
  EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  // Has to match the drawn vertex layout field by field, since the raw stream is read as this
  // type.
  struct V {
    float x, y, z, rhw;
    DWORD color;
  };
  const std::vector<V> v = ReadDrawnVertices<V>(d, 4);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].x, 2.f);
  EXPECT_EQ(v[0].y, 3.f);
  // Here vertex 3 is the bottom right corner, unlike in the text quads, where it is the bottom
  // left.
  EXPECT_EQ(v[3].x, 12.f);
  EXPECT_EQ(v[3].y, 9.f);
  // Alpha 0.25 x 255 = 63.75 rounds to 0x40, and blue 0.5 rounds to 0x80.
  EXPECT_EQ(v[1].color, 0x4000FF80u);
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

TEST(ColorPacking, ClampsAndRoundsEachChannel) {
  // The arguments are red, green, blue, alpha, while the result has alpha on top. Alpha 2 is
  // clamped to 0xFF; in the next case red -1 becomes 0 and green 0.2 x 255 = 51 is 0x33.
  EXPECT_EQ(PackColor(1.f, 0.f, 0.5f, 2.f), 0xFFFF0080u);
  EXPECT_EQ(PackColor(-1.f, 0.2f, 1.f, 0.f), 0x000033FFu);
}

}  // namespace
