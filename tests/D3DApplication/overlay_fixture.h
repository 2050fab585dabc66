// A screensaver application on a windowed test device with a font whose glyphs each have a cell of
// their own on the page, so that the drawn quads tell which texts came out, where and in which
// colour.
#pragma once

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "CachedText.h"
#include "DeviceStateManager.h"
#include "Graphics/font_fixture.h"
#include "TimedMessages.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

class OverlayApp : public TestScreensaverApp {
 public:
  using TestScreensaverApp::TestScreensaverApp;

  HRESULT RenderScene() override {
    ++sceneCalls;
    m_pd3dDevice->GetViewport(&sceneViewport);
    if (onScene) onScene(*this);
    return S_OK;
  }

  using CScreensaverApp::m_bFirstFrameRendered;
  using CScreensaverApp::m_bReady;
  using CScreensaverApp::m_bShowFPS;
  using CScreensaverApp::m_bWidescreenEmulation;
  using CScreensaverApp::m_bWidescreenMonitor;
  using CScreensaverApp::m_d3dpp;
  using CScreensaverApp::m_dwClearColor;
  using CScreensaverApp::m_dwMinStencilBits;
  using CScreensaverApp::m_dwStatFrames;
  using CScreensaverApp::m_fFPS;
  using CScreensaverApp::m_fScaleX;
  using CScreensaverApp::m_fStatHighestFPS;
  using CScreensaverApp::m_fStatLowestFPS;
  using CScreensaverApp::m_fStatStartTime;
  using CScreensaverApp::m_RunTimer;
  using CScreensaverApp::m_TextScaleByWidth;
  using CScreensaverApp::m_vpFull;
  using CScreensaverApp::m_vpScene;
  using CScreensaverApp::RegisterHotKeys;

  int sceneCalls = 0;
  D3DVIEWPORT9 sceneViewport = {};
  std::function<void(OverlayApp&)> onScene;
};

// One text as it was drawn: consecutive quads of one colour on one line.
struct DrawnText {
  std::string text;
  float x, y;  // top-left of the first glyph
  D3DCOLOR color;
  float scale;
};

// Some tests run Create, which installs the crash path.
class OverlayFixture : public ScreensaverCreateFixture {
 protected:
  static const UINT kPage = 256;
  static const int kCell = 16, kGlyphWidth = 8, kGlyphHeight = 10, kAdvance = 9;

  OverlayFixture() {
    platform_testing::UseManualClock(10000000ull * 3600);
    Reset();
  }
  ~OverlayFixture() override {
    journal.reset();
    app.reset();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    platform_testing::UseRealClock();
  }

  // An application with a device of the given back-buffer size, the cell font and text scale 1.
  void MakeApp(UINT width = 1024, UINT height = 768) {
    app = std::make_unique<OverlayApp>();
    app->m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(width, height);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    app->m_d3dpp = pp;
    ASSERT_EQ(
        app->m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &app->m_d3dpp, &app->m_pd3dDevice),
        S_OK);
    app->m_dwMinStencilBits = 8;
    CDeviceStateManager::Instance()->SetDevice(app->m_pd3dDevice);
    app->m_pd3dDevice->GetViewport(&app->m_vpFull);
    app->m_vpScene = app->m_vpFull;
    app->m_fScaleX = width / 1024.0f;
    app->m_fScaleY = height / 768.0f;
    const std::string bytes = CellFont().Bytes();
    ASSERT_TRUE(app->m_Font.LoadFromMemory(bytes.data(), bytes.size()));
    app->m_Text.SetFont(&app->m_Font);
    app->m_fTextScale = 1.0f;
    journal = std::make_unique<platform_testing::Journal>(app->m_pd3dDevice);
  }

  // Every printable character in a cell of its own.
  static FontBlock CellFont() {
    FontBlock font;
    font.page = kPage;
    font.lineHeight = 12;
    for (uint32_t c = 32; c < 127; ++c)
      font.glyphs.push_back({c, 0, 0, static_cast<int32_t>(c % 16) * kCell,
                             static_cast<int32_t>(c / 16) * kCell, kGlyphWidth, kGlyphHeight, kAdvance});
    return font;
  }

  // The texts of one draw of the cell font.
  static std::vector<DrawnText> TextsOf(const platform_testing::DrawRecord& draw) {
    const std::vector<CachedText::TVertex> v = ReadDrawnVertices<CachedText::TVertex>(draw, draw.numVertices);
    std::vector<DrawnText> texts;
    float nextX = 0.0f;
    for (size_t q = 0; q + 3 < v.size(); q += 4) {
      const CachedText::TVertex& corner = v[q];
      const int column = static_cast<int>(std::lround(corner.u * kPage / kCell));
      const int row = static_cast<int>(std::lround(corner.v * kPage / kCell));
      const char c = static_cast<char>(row * 16 + column);
      const float scale = (v[q + 1].x - corner.x) / kGlyphWidth;
      const bool same = !texts.empty() && texts.back().color == corner.color && texts.back().y == corner.y &&
                        std::fabs(corner.x - nextX) < 0.01f;
      if (!same) texts.push_back({std::string(), corner.x, corner.y, corner.color, scale});
      texts.back().text += c;
      nextX = corner.x + kAdvance * scale;
    }
    return texts;
  }

  // The draws of the frame's text batch (the cell font's page bound).
  std::vector<platform_testing::DrawRecord> TextDraws() const {
    std::vector<platform_testing::DrawRecord> draws;
    for (const platform_testing::DrawRecord& d : journal->Draws())
      if (d.textures[0] == app->m_Font.GetTexture()) draws.push_back(d);
    return draws;
  }

  static void Advance(double seconds) {
    platform_testing::AdvanceClockMs(seconds * 1000.0);
    GetGlobalTimer()->Update();
  }

  // Where CachedText puts a text given at x.
  static float Pixel(float x) { return std::floor(x) + 0.5f; }

  std::unique_ptr<OverlayApp> app;
  std::unique_ptr<platform_testing::Journal> journal;
};
