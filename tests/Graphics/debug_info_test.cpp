/*
 * Drives the shared CDebugInfo object through its frame cycle and checks what it queues and draws.
 * Calls during a frame add shapes, texts and console lines, Render copies them into buffers and
 * draws them in batches, and NewFrame empties them, while timed messages, graph values and the
 * widest console line live on. GetDebugInfo looks for font files when it first creates the object,
 * so a test that needs text must put the font in the root directory before that call.
 */
#include <windows.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "DebugInfo.h"
#include "Timer.h"
#include "graphics_fixture.h"

namespace {

const float kRed[4] = {1, 0, 0, 1};
const float kWhite[4] = {1, 1, 1, 1};

class DebugInfoTest : public GraphicsFixture {
 protected:
  // The fresh root holds no font, which makes running without text the default. The timers are
  // global, so they are reset before the debug timer is enabled.
  void SetUp() override {
    GraphicsFixture::SetUp();
    root = EnterFreshRoot();
    ResetGlobalTimers();
    EnableDebugTimer();
  }
  // The debug object draws from the shared buffer pools, so it is destroyed before the base
  // releases them.
  void ReleaseSharedObjects() override {
    DestroyDebugInfo();
    GraphicsFixture::ReleaseSharedObjects();
  }
  void TearDown() override {
    GraphicsFixture::TearDown();
    // Resets the timers last so that a speed set by one test does not reach the next.
    ResetGlobalTimers();
  }
  // Copies the font before the object is first created. Call it once per test: copy_file throws
  // when the target already exists.
  CDebugInfo* WithFont() {
    std::filesystem::copy_file(FONT_DIR "/SmallFont.fnt", root + "/SmallFont.fnt");
    return GetDebugInfo();
  }
  static std::vector<std::string> Texts(const CachedText& text) {
    std::vector<std::string> out;
    for (const CachedText::TTextRecord& r : text.GetQueue()) out.push_back(r.m_strText);
    return out;
  }
  std::string root;
};

TEST_F(DebugInfoTest, ShapesAddTheirLinesAndTriangles) {
  CDebugInfo* d = GetDebugInfo();
  const D3DXVECTOR3 c(1, 2, 3);
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, 0.5f);
  // Each case pairs a call with the lines and triangles it should add. A sphere's 120 lines equal
  // three circles of 40. A grid of 2 by 3 cells needs 3 + 4 lines, one more than the cells each
  // way, while a count of zero adds nothing at all.
  const struct {
    const char* what;
    std::function<void()> add;
    UINT lines, triangles;
  } cases[] = {
      {"line", [&] { d->AddLine(c, c * 2, kRed); }, 1, 0},
      {"box", [&] { d->AddBox(c, 1, 2, 3, kRed); }, 12, 0},
      {"oriented box", [&] { d->AddOrientedBox(c, c, m, kRed); }, 12, 0},
      {"cube marker", [&] { d->AddCube(c, 2, kRed); }, 12, 0},
      {"circle", [&] { d->AddCircle(2, c, D3DXVECTOR3(0, 0, 1), kRed); }, 40, 0},
      {"sphere", [&] { d->AddSphere(2, c, kRed); }, 120, 0},
      {"cone", [&] { d->AddCone(c, kRed); }, 41, 0},
      {"cylinder", [&] { d->AddCylinder(c, D3DXVECTOR3(0, 0, 1), 2, 1, 0, false, false, kRed); }, 240, 0},
      {"cylinder with spokes", [&] { d->AddCylinder(c, D3DXVECTOR3(0, 0, 1), 2, 1, 0, true, true, kRed); },
       400, 0},
      {"grid", [&] { d->AddGrid(c, 4, 2, 2, 3, kRed); }, 3 + 4, 0},
      {"grid without columns", [&] { d->AddGrid(c, 4, 2, 0, 3, kRed); }, 0, 0},
      {"triangle", [&] { d->AddTriangle(c, c * 2, c * 3, kRed); }, 0, 1},
      {"arrow", [&] { d->AddArrow(c, c * 2, 0.5f, 0.1f, kRed); }, 0, 6},
  };
  for (const auto& k : cases) {
    // Empties the previous shape, so the counts below belong to a single case. Each line has its
    // own two vertices and each triangle its own three; none are shared.
    d->NewFrame();
    k.add();
    EXPECT_EQ(d->GetWorldLines().GetVertexCount(), 2 * k.lines) << k.what;
    EXPECT_EQ(d->GetWorldLines().GetIndexCount(), 2 * k.lines) << k.what;
    EXPECT_EQ(d->GetTriangles().GetVertexCount(), 3 * k.triangles) << k.what;
  }
}

TEST_F(DebugInfoTest, CircleAndCubeMarkerLieWhereTheirSizesSay) {
  CDebugInfo* d = GetDebugInfo();
  d->AddCircle(2, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 1), kRed);
  d->AddCube(D3DXVECTOR3(0, 0, 0), 4, kRed);
  d->Render();  // fills the buffers
  // Takes the newest entry of the newest pool as the line buffer. That holds because only world
  // lines are queued here; anything else that Render allocated afterwards would be read in its
  // place.
  const auto* lines = reinterpret_cast<const SimpleMeshVertex*>(
      CVertexBufferManager::Instance()->GetPools().back()->m_Entries.back().lock()->GetData(false));
  // Lines keep the order in which they were added: the circle's 40 fill vertices 0 to 79 and the
  // marker's 12 the next 24. With a normal along z the circle stays in the plane z = 3.
  for (int i = 0; i < 80; ++i) {
    EXPECT_NEAR(std::hypot(lines[i].x - 1, lines[i].y - 2), 2.f, 1e-5) << i;
    EXPECT_FLOAT_EQ(lines[i].z, 3) << i;
    EXPECT_EQ(lines[i].color, 0xFFFF0000u);
  }
  float top = -100, bottom = 100;
  for (int i = 80; i < 80 + 24; ++i) {
    top = std::max(top, lines[i].z);
    bottom = std::min(bottom, lines[i].z);
  }
  EXPECT_FLOAT_EQ(top, 3.f);  // 0.75 x size
  EXPECT_FLOAT_EQ(bottom, -3.f);
}

TEST_F(DebugInfoTest, DrawingPassDrawsLinesTrianglesAndTextWithItsStates) {
  CDebugInfo* d = WithFont();
  d->SetConsoleLayout(10, 300, 14);
  d->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), kRed);
  d->AddScreenLine(0, 0, 10, 10, kRed);
  d->AddTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), kRed);
  d->PrintAt(5, 6, "queued", kWhite, false);
  d->Printf("frame %d", 7);
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  d->Render();
  device->EndScene();
  const std::vector<platform_testing::DrawRecord>& draws = journal.Draws();
  ASSERT_EQ(draws.size(), 5u);  // world lines, screen lines, triangles, console background, text
  EXPECT_EQ(draws[0].primitiveType, D3DPT_LINELIST);
  EXPECT_EQ(draws[0].renderStates[D3DRS_LIGHTING], 0u);
  EXPECT_EQ(draws[0].renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(draws[0].renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(draws[0].stageStates[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_DIFFUSE));
  // Screen lines carry already transformed positions, so the world and view matrices do not affect
  // them.
  EXPECT_EQ(draws[1].fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(draws[2].primitiveType, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[2].renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  // Without culling, triangles show from both sides whatever their winding.
  EXPECT_EQ(draws[2].renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(draws[4].textures[0], d->GetFont().GetTexture());
  EXPECT_EQ(draws[4].samplerStates[0][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  // Render appends the console lines to the text queue, after the texts queued by PrintAt, and the
  // queue can still be read afterwards.
  const std::vector<std::string> texts = {"queued", "frame 7"};
  EXPECT_EQ(Texts(d->GetQueuedText()), texts);
  // The first console line starts at the layout's position plus the half pixel that texts are
  // moved by.
  EXPECT_FLOAT_EQ(d->GetQueuedText().GetQueue()[1].m_fX, 10.5f);
  EXPECT_FLOAT_EQ(d->GetQueuedText().GetQueue()[1].m_fY, 300.5f);
  EXPECT_EQ(manager->GetPushDepth(), 0);
  EXPECT_EQ(DeviceRenderState(D3DRS_LIGHTING), 1u);
}

TEST_F(DebugInfoTest, ImmediateTextDrawsAtOnceAndLeavesTheQueue) {
  CDebugInfo* d = WithFont();
  d->PrintAt(1, 2, "later", kWhite, false);
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  // The last argument asks for drawing at once. Each such call makes a draw of its own and leaves
  // the text queued earlier waiting.
  d->PrintAt(3, 4, "now", kWhite, true);
  d->PrintAligned(100, 50, 1.f, 0.f, "right", kWhite, true);
  device->EndScene();
  EXPECT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(Texts(d->GetQueuedText()), std::vector<std::string>{"later"});
}

TEST_F(DebugInfoTest, ConsoleBackgroundKeepsTheWidestLineAcrossFrames) {
  CDebugInfo* d = WithFont();
  d->SetConsoleLayout(10, 300, 14);
  d->Printf("a much longer console line");
  d->Render();
  // The width is known only after Render has measured the lines, so it must not be read before
  // that.
  const int wide = d->GetWidestLine();
  EXPECT_EQ(wide, d->GetTextWidth("a much longer console line"));
  d->NewFrame();
  EXPECT_FALSE(d->HasConsoleLines());
  d->Printf("short");
  d->Render();
  // NewFrame dropped the long line, but the background keeps its width and does not jump as lines
  // change.
  EXPECT_EQ(d->GetWidestLine(), wide);
}

TEST_F(DebugInfoTest, TimedMessageShowsUntilItsTimeIsUp) {
  CDebugInfo* d = WithFont();
  GetGlobalTimer()->SetSpeed(0.5f);  // the testing timer's frame step
  d->AddTimedMessage(2.f, "saved %s", "values.txt");
  int shown = 0;
  for (int frame = 0; frame < 10; ++frame) {
    // Time is taken off before the message is shown, so the first frame already has 1.5 left. That
    // makes three showings, not four, and the remaining frames check that it stays away.
    d->NewFrame();
    d->Render();
    for (const std::string& t : Texts(d->GetQueuedText())) shown += t == "saved values.txt";
  }
  EXPECT_EQ(shown, 3);  // 1.5, 1.0, 0.5 left; at 0 it goes
  EXPECT_TRUE(d->GetTimedMessages().empty());
}

TEST_F(DebugInfoTest, GraphsDrawNewestValuesAsBarsInAFrame) {
  CDebugInfo* d = GetDebugInfo();
  for (int i = 1; i <= 10; ++i) d->AddGraphValue("fps", static_cast<float>(i));
  // Ten values are stored, but a graph 6 wide has room for only 4 bars.
  d->DrawGraph(100, 50, 6, 20, "fps", 2.f, kRed, kWhite);
  // Four bars (width - 2) and the four frame lines.
  EXPECT_EQ(d->GetScreenLines().GetVertexCount(), 2u * (4 + 4));
  EXPECT_EQ(Texts(d->GetQueuedText()), std::vector<std::string>{"fps"});
  // Goes on adding to the same graph until the stored history reaches its limit.
  for (int i = 0; i < 5000; ++i) d->AddGraphValue("fps", 1.f);
  EXPECT_EQ(d->GetGraphs().at("fps").size(), static_cast<size_t>(CDebugInfo::kMaxGraphValues));
}

TEST_F(DebugInfoTest, FormattedLinesAreCutAndQueuesStayBounded) {
  CDebugInfo* d = GetDebugInfo();
  d->Printf("%s", std::string(5000, 'x').c_str());
  ASSERT_EQ(d->GetConsoleLines().size(), 1u);
  EXPECT_EQ(d->GetConsoleLines().front().size(), 2046u);
  d->Printf();  // the buffer again, unformatted
  EXPECT_EQ(d->GetConsoleLines().back().size(), 2046u);
  // Adds more lines than the limit; the check allows one entry above kMaxTexts.
  for (uint32_t i = 0; i < CDebugInfo::kMaxTexts + 10; ++i) d->Printf("line");
  EXPECT_LE(d->GetConsoleLines().size(), static_cast<size_t>(CDebugInfo::kMaxTexts) + 1);
}

TEST_F(DebugInfoTest, WithoutFontFilesItLogsAndWorksWithoutText) {
  CDebugInfo* d = GetDebugInfo();
  EXPECT_TRUE(Logged("CDebugInfo: FAILED to find any fonts\n"));
  EXPECT_EQ(d->GetLineHeight(), 0u);
  // The missing font does not stop the object from being kept: a second call returns the same one.
  EXPECT_EQ(GetDebugInfo(), d);
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  d->PrintAt(1, 1, "nothing", kWhite, true);
  device->EndScene();
  EXPECT_TRUE(journal.Draws().empty());
}

}  // namespace
