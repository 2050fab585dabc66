// The loading screen shown while the scene loads inside InitDeviceObjects.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "device_objects_fixture.h"
#include "support/renderer.h"

namespace {

using platform_testing::DrawRecord;

// A 24-bit bitmap file of the given size (the loader reads pictures by their content).
void WritePicture(const std::string& path, int width, int height) {
  const int row = (width * 3 + 3) & ~3;
  const uint32_t size = 54 + row * height;
  std::vector<unsigned char> bytes(size, 0x80);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, size);
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put32(26, 1 | (24u << 16));
  for (size_t at = 30; at < 54; at += 4) put32(at, 0);
  put32(34, row * height);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class LoadingScreenTest : public DeviceObjectsTest {
 protected:
  LoadingScreenTest() {
    root = platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(10000000ull * 3600);
    SetCurrentDirectoryA(root.c_str());
  }

  // Each item 60 ms after the one before, so that every percentage is due.
  static void Paced(DeviceObjectsApp& app) {
    app.beforeItem = [](int) { platform_testing::AdvanceClockMs(60); };
  }

  std::string root;
};

TEST_F(LoadingScreenTest, DrawsLogoProgressAndTextPerItemAndTheLastPictureIntoTheSplash) {
  WritePicture(root + "/logo.jpg", 512, 256);
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 4;
  Paced(app);
  ASSERT_EQ(app.Create(nullptr), S_OK);

  // 25, 50 and 75 % reach the screen; 100 % goes into the splash target; the final step draws nothing.
  EXPECT_EQ(app.journal->PresentCount(), 3u);
  ASSERT_EQ(app.pictures.size(), 4u);
  const char* const kTexts[] = {"Loading... 25%", "Loading... 50%", "Loading... 75%", "Loading... 100%"};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_FALSE(app.pictures[i].empty());
    EXPECT_EQ(app.pictures[i][0], kTexts[i]);
  }
  EXPECT_EQ(app.m_nLoadingCount, 100004);
  EXPECT_FALSE(HasLine("Loading index: 4 of 4 (diff. 0)"));

  IDirect3DSurface9* pBack = nullptr;
  ASSERT_EQ(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), S_OK);
  std::vector<const DrawRecord*> logos, bars;
  for (const DrawRecord& draw : app.journal->Draws()) {
    if (draw.call == "DrawPrimitiveUP") logos.push_back(&draw);
    if (IsProgressBar(draw)) bars.push_back(&draw);
  }
  ASSERT_EQ(logos.size(), 4u);
  ASSERT_EQ(bars.size(), 8u);
  // The logo, 1:1 on a 1080-line screen, centred: (704, 412)-(1216, 668), blended by its alpha.
  const std::vector<float> logo = VertexFloats(*logos[0]);
  EXPECT_FLOAT_EQ(logo[0], 704 - 0.5f);
  EXPECT_FLOAT_EQ(logo[1], 412 - 0.5f);
  EXPECT_FLOAT_EQ(logo[14], 1216 - 0.5f);  // the bottom-right corner (7 values a vertex)
  EXPECT_FLOAT_EQ(logo[15], 668 - 0.5f);
  EXPECT_NE(logos[0]->textures[0], nullptr);
  EXPECT_EQ(logos[0]->renderStates[D3DRS_ALPHABLENDENABLE], TRUE);

  // Window 1920 x 1080: sx 2.4, sy 1.8. Background 330..470 x sx, foreground to p% of 140 x sx.
  for (size_t picture = 0; picture < 4; ++picture) {
    const DrawRecord& back = *bars[picture * 2];
    const DrawRecord& fore = *bars[picture * 2 + 1];
    const std::vector<float> b = VertexFloats(back), f = VertexFloats(fore);
    EXPECT_FLOAT_EQ(b[0], 792.0f);
    EXPECT_FLOAT_EQ(b[5], 1128.0f);
    EXPECT_NEAR(b[1], 898.2f, 1e-3);
    EXPECT_NEAR(b[11] - b[1], 2.16f, 1e-3);  // 0.2 % of the back-buffer height
    EXPECT_NEAR(f[5], 792.0f + (picture + 1) * 0.25f * 336.0f, 1e-3);
    const DWORD backColor = 0xFF000000 | 140 << 16 | 140 << 8 | 140;  // 0.549 packed
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(&back.vertexData[16]), backColor);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(&fore.vertexData[16]), 0xFFFFFFFFu);
    for (const DrawRecord* bar : {&back, &fore}) {
      EXPECT_EQ(bar->renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
      EXPECT_EQ(bar->renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE));
      EXPECT_EQ(bar->renderStates[D3DRS_COLORWRITEENABLE], 7u);
      EXPECT_EQ(bar->stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
      EXPECT_EQ(bar->stageStates[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_DIFFUSE));
      EXPECT_EQ(bar->stageStates[0][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_DISABLE));
      EXPECT_EQ(bar->stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
      EXPECT_EQ(bar->textures[0], nullptr);
      EXPECT_EQ(bar->vertexShader, nullptr);
      EXPECT_EQ(bar->pixelShader, nullptr);
      EXPECT_EQ(bar->renderTargets[0] == pBack, picture < 3) << picture;
    }
  }
  pBack->Release();

  // The last picture is drawn into the splash target: the grey logo in the middle and the full
  // white bar below it (when the device draws).
  IDirect3DSurface9* splash = bars[7]->renderTargets[0];
  const bool drawn = platform_testing::DeviceDraws(app.m_pd3dDevice);
  if (drawn) {
    EXPECT_EQ(platform_testing::SurfacePixel(splash, 960, 540) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(platform_testing::SurfacePixel(splash, 1100, 899) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(platform_testing::SurfacePixel(splash, 960, 300) & 0xFFFFFF, 0u);
  }

  // The frame's states are back as they were after the last picture.
  EXPECT_EQ(CDeviceStateManager::Instance()->GetPushDepth(), 0);
  EXPECT_NE(CDeviceStateManager::Instance()->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
  // Each picture starts from a black target.
  for (const platform_testing::JournalCall& call : app.journal->CallsNamed("Clear"))
    EXPECT_EQ(call.args[3], 0xFF000000u);
  SKIP_UNLESS_DRAWN(drawn);  // the splash's pixels went unchecked
}

TEST_F(LoadingScreenTest, HotKeyListIsDrawnInScreensaverModeOnly) {
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 1;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  // 1920 x 1080: the W key is not registered on this wide monitor, F not without EnableShowFPS.
  const std::vector<std::string> expected = {
      "Loading... 100%", "F1", "- Help", "M", "- Mute", "P", "- Take a screenshot to My Pictures", "S",
      "- Open settings"};
  ASSERT_EQ(app.pictures.size(), 1u);
  EXPECT_EQ(app.pictures[0], expected);
  // Scale 1920 / 1024 across and 1080 / 768 down: names at x 69, help at 106, rows 23 apart from
  // 907 (each at its pixel's centre), bottom-aligned; in the help colour 0.549.
  const std::vector<CachedText::TTextRecord>& q = app.lastQueue;
  ASSERT_EQ(q.size(), expected.size());
  for (size_t line = 0; line < 4; ++line) {
    const CachedText::TTextRecord& name = q[1 + line * 2];
    const CachedText::TTextRecord& help = q[2 + line * 2];
    EXPECT_FLOAT_EQ(name.m_fX, 69.5f);
    EXPECT_FLOAT_EQ(help.m_fX, 106.5f);
    EXPECT_FLOAT_EQ(name.m_fY, 907.5f + 23.0f * line);
    EXPECT_FLOAT_EQ(help.m_fY, name.m_fY);
    EXPECT_NEAR(name.m_Color[0], 0.549f, 0.002f);
  }

  // The same picture for the wallpaper leaves the list out.
  app.m_bWallpaperMode = true;
  app.m_nLoadingCount = 0;
  app.m_nLoadingTotal = 1;
  app.m_Loading.nLastPercent = 0;
  app.DrawLoadingScreen(1);
  ASSERT_EQ(app.pictures.size(), 2u);
  EXPECT_EQ(app.pictures[1], std::vector<std::string>{"Loading... 100%"});
  app.m_bWallpaperMode = false;
}

TEST_F(LoadingScreenTest, MessagesPostedDuringLoadingAreDispatchedBetweenItems) {
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 3;
  app.beforeItem = [&app](int i) {
    // What was posted before the previous item has been handled by now.
    EXPECT_EQ(app.appMessages.size(), static_cast<size_t>(i));
    PostMessageA(app.m_hWnd, WM_APP + 1, static_cast<WPARAM>(i), 0);
  };
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.appMessages, (std::vector<int>{0, 1, 2}));
}

TEST_F(LoadingScreenTest, CloseRequestDuringLoadingEndsTheProcess) {
  platform_testing::InterceptExitProcess();
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 3;
  app.beforeItem = [&app](int i) {
    platform_testing::AdvanceClockMs(60);
    if (i == 1) PostMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  };
  EXPECT_THROW(app.Create(nullptr), platform_testing::ExitProcessCalled);
  EXPECT_EQ(app.pictures.size(), 2u);  // nothing after the item that found the request
}

// The layer ends a process told to go with a quit message carrying 128 + the signal.
TEST_F(LoadingScreenTest, QuitDuringLoadingStopsItAndTheRunEndsWithItsCodeAfterTheRelease) {
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 4;
  app.beforeItem = [&app](int i) {
    platform_testing::AdvanceClockMs(60);
    if (i == 1) {
      PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 143, 0);
      PostMessageA(app.m_hWnd, WM_APP + 1, 1, 0);
    }
  };
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.pictures.size(), 2u);  // nothing after the item that took the quit
  EXPECT_TRUE(app.LoadingStopped());
  EXPECT_TRUE(app.appMessages.empty());  // nothing is taken after the quit
  EXPECT_TRUE(HasLine("Loading stopped by a quit message: exit code 143"));
  EXPECT_EQ(app.deleteSceneCalls, 0);

  EXPECT_EQ(app.Run(), 143);
  EXPECT_EQ(app.deleteSceneCalls, 1);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_TRUE(HasLine("FinalCleanup"));
}

TEST_F(LoadingScreenTest, PicturesFollowTheCountAndTheClock) {
  const struct {
    const char* name;
    int expected, reported;
    double stepMs;
    std::vector<std::string> texts;  // one per picture
    size_t presents;
  } cases[] = {
      // No expected total: every step is past the end before anything was drawn.
      {"no total", 0, 3, 60, {}, 0},
      // Items closer than 50 ms: the first is due (the clock starts a second back), then only 100 %.
      {"fast items", 10, 10, 4, {"Loading... 10%", "Loading... 100%"}, 1},
      // More items than expected: 100 % once, into the splash, then nothing.
      {"too many", 2, 5, 60, {"Loading... 50%", "Loading... 100%"}, 1},
      // Fewer: the final step draws 100 %.
      {"too few", 4, 2, 60, {"Loading... 25%", "Loading... 50%", "Loading... 100%"}, 2},
  };
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(10000000ull * 3600);
    DeviceObjectsApp app;
    app.expectedItems = c.expected;
    app.reportedItems = c.reported;
    const double step = c.stepMs;
    app.beforeItem = [step](int) { platform_testing::AdvanceClockMs(step); };
    ASSERT_EQ(app.Create(nullptr), S_OK) << c.name;
    std::vector<std::string> texts;
    for (const auto& picture : app.pictures) texts.push_back(picture.empty() ? "" : picture[0]);
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(app.journal->PresentCount(), c.presents) << c.name;
    const bool differ = c.expected != c.reported;
    char line[80];
    std::snprintf(line, sizeof(line), "Loading index: %d of %d (diff. %d)", c.reported, c.expected,
                  c.reported - c.expected);
    EXPECT_EQ(HasLine(line), differ) << c.name;
  }
}

TEST_F(LoadingScreenTest, LostDeviceSkipsThePictureAndARestorableOneIsResetFirst) {
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 4;
  app.beforeItem = [&app](int i) {
    platform_testing::AdvanceClockMs(60);
    if (i == 1) platform_testing::LoseDevice(app.m_pd3dDevice);
    if (i == 2) platform_testing::MakeDeviceRestorable(app.m_pd3dDevice);
  };
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_TRUE(HasLine("DrawLoadingScreen FAILED: D3DERR_DEVICELOST")) << LogText();
  EXPECT_TRUE(HasLine("DrawLoadingScreen: RestoreDeviceObjects")) << LogText();
  // The lost item is neither drawn nor counted.
  std::vector<std::string> texts;
  for (const auto& picture : app.pictures) texts.push_back(picture[0]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Loading... 25%", "Loading... 50%", "Loading... 75%",
                                             "Loading... 100%"}));
  EXPECT_TRUE(HasLine("Loading index: 3 of 4 (diff. -1)"));
  EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
}

TEST_F(LoadingScreenTest, LogoScalesWithTheScreenHeightAndComesFromTheResourceWithoutTheFile) {
  UseDesktop(1280, 1024);
  for (bool file : {true, false}) {
    Reset();
    if (file) WritePicture(root + "/logo.jpg", 512, 256);
    DeviceObjectsApp app;
    app.expectedItems = app.reportedItems = 1;
    app.m_bShowSplash = false;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.logoWidths, std::vector<UINT>{512}) << file;  // the built-in logo has the file's size
    // k = 1024 / 1080: 485 x 242, centred.
    const RECT& rc = app.m_Loading.rcLogo;
    EXPECT_EQ(rc.right - rc.left, 485);
    EXPECT_EQ(rc.bottom - rc.top, 242);
    EXPECT_EQ(rc.left, (1280 - 485) / 2);
    EXPECT_EQ(rc.top, (1024 - 242) / 2);
    // Without a splash target 100 % is shown on the screen.
    ASSERT_EQ(app.pictures.size(), 1u);
    EXPECT_EQ(app.pictures[0][0], "Loading... 100%");
    EXPECT_EQ(app.journal->PresentCount(), 1u);
    DeleteFileA((root + "/logo.jpg").c_str());
  }
}

TEST_F(LoadingScreenTest, ProgressTextFollowsTheTranslationButNeverAStrayConversion) {
  const struct {
    const char* translation;
    const char* shown;
  } cases[] = {
      {"Chargement... %.1i%%", "Chargement... 100%"},
      {"%s %i", "Loading... 100%"},
      {"%i %i", "Loading... 100%"},
      {"no number", "Loading... 100%"},
  };
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    DeviceObjectsApp app;
    app.expectedItems = app.reportedItems = 1;
    app.translations["Loading... %.1i%%"] = c.translation;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_EQ(app.pictures.size(), 1u) << c.translation;
    EXPECT_EQ(app.pictures[0][0], c.shown) << c.translation;
  }
}

}  // namespace
