// The frame: clear and widescreen viewports around the scene, then the tuning editor, the
// frames-per-second text and the timed messages in one text batch; the first-frame flag, the
// video-memory log and the frames-per-second statistics.
#include <cstdio>
#include <cstdlib>

#include "SystemUtils.h"

#include "overlay_fixture.h"

namespace {

using platform_testing::DrawRecord;

const D3DCOLOR kOverlayBlack = 0xFF000000;

class FrameOverlays : public OverlayFixture {
 protected:
  void SetLogoColor(float r, float g, float b) {
    *app->m_Tuning.GetValue("LogoColorR") = r;
    *app->m_Tuning.GetValue("LogoColorG") = g;
    *app->m_Tuning.GetValue("LogoColorB") = b;
  }
  void SetShadowShift(float x, float y) {
    *app->m_Tuning.GetValue("NamesTextShadowShiftX") = x;
    *app->m_Tuning.GetValue("NamesTextShadowShiftY") = y;
  }
  D3DCOLOR BackBufferPixel(UINT x, UINT y) {
    IDirect3DSurface9* surface = nullptr;
    app->m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
    const D3DCOLOR pixel = platform_testing::SurfacePixel(surface, x, y) | 0xFF000000;
    surface->Release();
    return pixel;
  }
  static int MemoryLogs() {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.rfind("Total video memory used: ", 0) == 0;
    return n;
  }
  size_t Count(const std::string& name) const { return journal->CallsNamed(name).size(); }
};

TEST_F(FrameOverlays, FrameRateAndTimedMessagesComeOutOfOneBatchOverTheirShadows) {
  MakeApp(1280, 960);           // scale 1.25 both ways
  SetLogoColor(250, 155, 300);  // only the low 8 bits of 300 count: 44
  SetShadowShift(2, 4);
  app->m_bShowFPS = TRUE;
  app->m_fFPS = 7.0f;
  const float white[4] = {1, 1, 1, 1};
  GetTimedMessages()->Add("Hello", 200, 300, white, 2.0f, 0.0f, 5.0f);
  Advance(1.0);
  journal->Clear();
  ASSERT_EQ(app->Render(), S_OK);

  const std::vector<DrawRecord> draws = TextDraws();
  ASSERT_EQ(draws.size(), 1u);
  const DrawRecord& d = draws[0];
  // Alpha stays as cleared; blended over the scene, in the full viewport.
  EXPECT_EQ(d.renderStates[D3DRS_COLORWRITEENABLE], 7u);
  EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(d.viewport.Width, 1280u);
  EXPECT_EQ(d.viewport.X, 0u);

  const std::vector<DrawnText> texts = TextsOf(d);
  ASSERT_EQ(texts.size(), 4u);
  const D3DCOLOR logo = D3DCOLOR_ARGB(255, 250, 155, 44);
  const struct {
    const char* text;
    float x, y;
    D3DCOLOR color;
    float scale;
  } expected[] = {
      {"FPS:  7.0", 10.0f, 10.0f, kOverlayBlack, 1.0f},
      {"FPS:  7.0", 10.0f - 2 * 1.25f, 10.0f - 4 * 1.25f, logo, 1.0f},
      // The timed message's shadow, then the text offset by the shadow shift times the scale.
      {"Hello", 200.0f, 300.0f, kOverlayBlack, 2.0f},
      {"Hello", 200.0f - 2.5f, 300.0f - 5.0f, 0xFFFFFFFF, 2.0f},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[i].text, expected[i].text) << i;
    EXPECT_EQ(texts[i].x, Pixel(expected[i].x)) << i;
    EXPECT_EQ(texts[i].y, Pixel(expected[i].y)) << i;
    EXPECT_EQ(texts[i].color, expected[i].color) << i;
    EXPECT_FLOAT_EQ(texts[i].scale, expected[i].scale) << i;
  }
  // The batch is emptied after the frame.
  EXPECT_TRUE(app->m_Text.GetQueue().empty());
}

TEST_F(FrameOverlays, FrameRateTextIsPaddedToFourCharactersAndNeverCut) {
  MakeApp();
  app->m_bShowFPS = TRUE;
  const struct {
    float fps;
    const char* text;
  } cases[] = {{7.0f, "FPS:  7.0"}, {123.0f, "FPS: 123.0"}, {29.96f, "FPS: 30.0"}};
  for (const auto& c : cases) {
    app->m_fFPS = c.fps;
    journal->Clear();
    app->Render();
    ASSERT_EQ(TextDraws().size(), 1u) << c.text;
    EXPECT_EQ(TextsOf(TextDraws()[0]).at(0).text, c.text);
  }
  // Switched off: no text, no draw.
  app->m_bShowFPS = FALSE;
  journal->Clear();
  app->Render();
  EXPECT_TRUE(TextDraws().empty());
}

TEST_F(FrameOverlays, WidescreenEmulationClearsBlackBarsAroundTheScenesColour) {
  MakeApp(1024, 768);
  app->m_bWidescreenEmulation = true;
  app->m_vpScene.Y = 64;
  app->m_vpScene.Height = 640;
  app->m_bShowFPS = TRUE;
  app->m_dwClearColor = 0xFF204060;
  journal->Clear();
  app->Render();
  EXPECT_EQ(BackBufferPixel(10, 10), kOverlayBlack);
  EXPECT_EQ(BackBufferPixel(10, 63), kOverlayBlack);
  EXPECT_EQ(BackBufferPixel(10, 64), 0xFF204060u);
  EXPECT_EQ(BackBufferPixel(1000, 703), 0xFF204060u);
  EXPECT_EQ(BackBufferPixel(10, 704), kOverlayBlack);
  // The scene draws in its area; the overlays in the whole picture again.
  EXPECT_EQ(app->sceneViewport.Y, 64u);
  EXPECT_EQ(app->sceneViewport.Height, 640u);
  ASSERT_EQ(TextDraws().size(), 1u);
  EXPECT_EQ(TextDraws()[0].viewport.Y, 0u);
  EXPECT_EQ(TextDraws()[0].viewport.Height, 768u);
  // Depth and stencil are cleared with the target.
  for (const platform_testing::JournalCall& call : journal->CallsNamed("Clear"))
    EXPECT_EQ(call.args[2], static_cast<uint64_t>(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));

  // With a black clear colour (0) one clear covers all.
  app->m_dwClearColor = 0;
  journal->Clear();
  app->Render();
  EXPECT_EQ(Count("Clear"), 1u);
}

TEST_F(FrameOverlays, OnASuperWideMonitorTheOverlaysStayInsideThePillarbox) {
  MakeApp(3840, 1080);
  app->m_bWidescreenMonitor = true;
  app->m_vpScene = {60, 0, 3720, 1080, 0.0f, 1.0f};
  app->m_bShowFPS = TRUE;
  app->m_fFPS = 30.0f;
  journal->Clear();
  app->Render();
  EXPECT_EQ(app->sceneViewport.X, 60u);
  ASSERT_EQ(TextDraws().size(), 1u);
  EXPECT_EQ(TextDraws()[0].viewport.X, 60u);
  EXPECT_EQ(TextDraws()[0].viewport.Width, 3720u);
}

TEST_F(FrameOverlays, TuningEditorIsDrawnInTheBatchOnlyWhenDrawingAndControlAreBothOn) {
  MakeApp();
  *app->m_Tuning.GetValue("Tuning.FontScale") = 2.0f;
  *app->m_Tuning.GetValue("Tuning.Pos.y") = 400.0f;
  app->m_fTextScale = 1.5f;
  const struct {
    float draw, control;
    bool shown;
  } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {0.5f, 1, false}};
  for (const auto& c : cases) {
    *app->m_Tuning.GetValue("Tuning.EnableDraw") = c.draw;
    *app->m_Tuning.GetValue("EnableControl") = c.control;
    journal->Clear();
    app->Render();
    const std::vector<DrawRecord> draws = TextDraws();
    bool editorLine = false;
    for (const DrawRecord& d : draws)
      for (const DrawnText& t : TextsOf(d))
        if (t.text.find("--------") != std::string::npos) {
          editorLine = true;
          EXPECT_FLOAT_EQ(t.scale, 3.0f);  // the editor's font scale times the text scale
          EXPECT_EQ(d.pixelShader, nullptr);
        }
    EXPECT_EQ(editorLine, c.shown) << c.draw << " " << c.control;
    EXPECT_EQ(draws.size(), c.shown ? 1u : 0u);
  }
}

TEST_F(FrameOverlays, FirstFrameSetsTheFlagAndLogsTheVideoMemoryOnce) {
  MakeApp();
  CDeviceStateManager* manager = CDeviceStateManager::Instance();
  // The font's page is the only loaded texture so far.
  const int loaded = manager->GetLoadedTextureMemory();
  manager->AddCreatedTextureMemory(3 * 1048576);
  manager->AddLoadedTextureMemory(1048576 / 2 - loaded);
  EXPECT_FALSE(app->m_bFirstFrameRendered);
  app->Render();
  EXPECT_TRUE(app->m_bFirstFrameRendered);
  EXPECT_EQ(app->sceneCalls, 1);
  // Megabytes with one decimal; the text batch's buffers count as vertex and index buffers.
  char vertexLine[64], indexLine[64], totalLine[64];
  std::snprintf(vertexLine, sizeof(vertexLine), " vertex buffers: %.1f",
                manager->GetVertexBufferMemory() / 1048576.0);
  std::snprintf(indexLine, sizeof(indexLine), " index buffers: %.1f",
                manager->GetIndexBufferMemory() / 1048576.0);
  std::snprintf(totalLine, sizeof(totalLine), "Total video memory used: %.1f",
                manager->GetTotalMemory() / 1048576.0);
  for (const char* line :
       {static_cast<const char*>(totalLine), static_cast<const char*>(vertexLine),
        static_cast<const char*>(indexLine), " created textures: 3.0", " loaded textures: 0.5"})
    EXPECT_TRUE(HasLine(line)) << line;
  app->Render();
  EXPECT_EQ(MemoryLogs(), 1);
}

TEST_F(FrameOverlays, FailedBeginSceneSkipsTheFrameButStillLogsTheMemory) {
  MakeApp();
  app->m_bShowFPS = TRUE;
  app->m_fFPS = 20.0f;
  // A scene already begun makes the frame's BeginScene fail.
  app->m_pd3dDevice->BeginScene();
  journal->Clear();
  EXPECT_EQ(app->Render(), S_OK);
  app->m_pd3dDevice->EndScene();
  EXPECT_FALSE(app->m_bFirstFrameRendered);
  EXPECT_EQ(app->sceneCalls, 0);
  EXPECT_EQ(Count("Clear"), 0u);
  EXPECT_EQ(Count("EndScene"), 1u);  // the test's own
  EXPECT_TRUE(journal->Draws().empty());
  EXPECT_EQ(app->m_dwStatFrames, 0u);
  EXPECT_EQ(MemoryLogs(), 1);
  // The next frame draws.
  app->Render();
  EXPECT_TRUE(app->m_bFirstFrameRendered);
  EXPECT_EQ(app->m_dwStatFrames, 1u);
}

TEST_F(FrameOverlays, FrameRateStatisticsRunOnTheRunTimerAlone) {
  MakeApp();
  Advance(5.0);  // the run timer reads 5 at the first frame
  const float rates[] = {0.5f, 20.0f, 10.0f, 30.0f, 25.0f};
  for (float fps : rates) {
    app->m_fFPS = fps;
    app->Render();
    Advance(0.5);
  }
  EXPECT_FLOAT_EQ(app->m_fStatStartTime, 5.0f);
  EXPECT_EQ(app->m_dwStatFrames, 5u);
  // Rates at or below 1 are no sample.
  EXPECT_FLOAT_EQ(app->m_fStatLowestFPS, 10.0f);
  EXPECT_FLOAT_EQ(app->m_fStatHighestFPS, 30.0f);
  // Five frames over the 2.5 seconds since the first one.
  EXPECT_NEAR(app->GetAverageFPS(), 2.0f, 1e-4);
}

TEST_F(FrameOverlays, NoFrameRateAboveOneLeavesTheExtremesAtZero) {
  MakeApp();
  app->m_fFPS = 1.0f;
  app->Render();
  app->Render();
  EXPECT_EQ(app->m_fStatLowestFPS, 0.0f);
  EXPECT_EQ(app->m_fStatHighestFPS, 0.0f);
  EXPECT_EQ(app->GetAverageFPS(), 0.0f);  // no time has passed
}

TEST_F(FrameOverlays, TextScaleByBackBufferWidth) {
  MakeApp();
  const struct {
    UINT width;
    float scale;
  } cases[] = {{320, 1.5f},  {640, 1.5f},  {641, 1.35f}, {800, 1.35f},
               {1024, 1.2f}, {1280, 1.1f}, {1281, 1.0f}, {3840, 1.0f}};
  for (const auto& c : cases) {
    app->m_d3dpp.BackBufferWidth = c.width;
    EXPECT_EQ(app->GetTextScaleByWidth(), c.scale) << c.width;
  }
}

TEST_F(FrameOverlays, TheRunningScreensaverShowsItsMeasuredFrameRateAndLogsTheAverageAtTheEnd) {
  // The interface font is the cell font; the frame-rate text is allowed and switched on.
  const std::string root = getenv("VELLIN_ROOT");
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  const std::string bytes = CellFont().Bytes();
  HANDLE file =
      CreateFileA((root + "/newfont.fnt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableShowFPS", "1", true),
            S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", "ShowFPS",
                                "2: 1", true),
            S_OK);

  app = std::make_unique<OverlayApp>();
  ASSERT_EQ(app->Create(nullptr), S_OK);
  EXPECT_FALSE(app->m_bFirstFrameRendered);
  journal = std::make_unique<platform_testing::Journal>(app->m_pd3dDevice);
  std::vector<DrawnText> lastTexts;
  // Each frame's scene reads the texts of the frame before; the run ends after three seconds.
  app->onScene = [&](OverlayApp& a) {
    const std::vector<DrawRecord> draws = TextDraws();
    if (!draws.empty()) lastTexts = TextsOf(draws.back());
    journal->Clear();
    if (GetGlobalTimer()->GetTime() >= 3.0) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app->Run(), 0);

  EXPECT_TRUE(app->m_bFirstFrameRendered);
  ASSERT_EQ(lastTexts.size(), 2u);
  float fps = 0.0f;
  ASSERT_EQ(std::sscanf(lastTexts[1].text.c_str(), "FPS: %f", &fps), 1) << lastTexts[1].text;
  EXPECT_NEAR(fps, 30.0f, 2.0f);  // the limit of a 60 Hz monitor
  EXPECT_EQ(lastTexts[0].color, kOverlayBlack);
  EXPECT_EQ(lastTexts[0].x, Pixel(8.0f * 1920.0f / 1024.0f));
  // Frames over the span of the run timer, the same clock the start was taken from.
  float average = 0.0f, lowest = 0.0f, highest = 0.0f;
  bool logged = false;
  for (const std::string& line : LogLines())
    logged = logged || std::sscanf(line.c_str(), "Average FPS: %f (lowest: %f, highest: %f)", &average,
                                   &lowest, &highest) == 3;
  ASSERT_TRUE(logged) << LogText();
  EXPECT_NEAR(average, fps, 2.0f);
  EXPECT_LE(lowest, highest);
  EXPECT_GT(lowest, 1.0f);
  EXPECT_EQ(MemoryLogs(), 1);
}

}  // namespace
