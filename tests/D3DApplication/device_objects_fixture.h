// A screensaver application whose scene reports loading items, started through Create on the
// manual clock, and helpers that read the loading pictures back from the device journal.
#pragma once

#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderToTexture.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

// Tests set the fields and callbacks before Create, because the overrides run while it loads the
// scene, and read the recorded vectors afterwards. The using declarations open base members to the
// tests without changing them.
class DeviceObjectsApp : public TestScreensaverApp {
 public:
  explicit DeviceObjectsApp(const std::string& cmdLine = std::string()) : TestScreensaverApp(cmdLine) {}

  // Opens the journal here, where the device exists, so it is ready before the first report. The
  // total grows by expectedItems but progress is reported reportedItems times: with 3 and 2 the
  // load ends one item short of its total.
  HRESULT LoadScene() override {
    journal = std::make_unique<platform_testing::Journal>(m_pd3dDevice);
    m_nLoadingTotal += expectedItems;
    for (int i = 0; i < reportedItems; ++i) {
      // Runs ahead of the report with the same index, so a test can change something between two
      // reports.
      if (beforeItem) beforeItem(i);
      OnLoadingProgress(static_cast<uint32_t>(i), static_cast<uint32_t>(reportedItems));
    }
    return S_OK;
  }
  void DeleteSceneObjects() override { ++deleteSceneCalls; }
  void InitSounds() override {
    // The base version is not called: without a callback no sound is set up.
    if (initSounds) initSounds();
  }
  // One entry per picture drawn: the texts queued for it.
  void DrawLoadingScreenExtras() override {
    std::vector<std::string> texts;
    for (const CachedText::TTextRecord& record : m_Text.GetQueue()) texts.push_back(record.m_strText);
    pictures.push_back(texts);
    lastQueue = m_Text.GetQueue();
    // Zeroed so that a missing logo records width 0. One width is added per picture, which keeps
    // logoWidths and pictures in step by index.
    D3DSURFACE_DESC desc = {};
    if (m_Loading.pLogo) m_Loading.pLogo->GetLevelDesc(0, &desc);
    logoWidths.push_back(desc.Width);
  }
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    // Recorded and still passed on, so the base class handles the message as usual.
    if (uMsg == WM_APP + 1) appMessages.push_back(static_cast<int>(wParam));
    return CScreensaverApp::MsgProc(hWnd, uMsg, wParam, lParam);
  }
  std::string GetLocalizedText(const std::string& text) override {
    // Looks before indexing, since operator[] would add an empty entry for an unknown text; such a
    // text comes back unchanged.
    return translations.count(text) ? translations[text] : text;
  }

  using CScreensaverApp::DrawLoadingScreen;
  using CScreensaverApp::m_bNoWidescreenKey;
  using CScreensaverApp::m_bShowFPS;
  using CScreensaverApp::m_bShowFPSChanged;
  using CScreensaverApp::m_bShowSplash;
  using CScreensaverApp::m_bSoundOk;
  using CScreensaverApp::m_bWallpaperMode;
  using CScreensaverApp::m_bWidescreenChanged;
  using CScreensaverApp::m_bWidescreenEmulation;
  using CScreensaverApp::m_bWidescreenMonitor;
  using CScreensaverApp::m_d3dpp;
  using CScreensaverApp::m_dwStatFrames;
  using CScreensaverApp::m_fAspectRatio;
  using CScreensaverApp::m_fGamma;
  using CScreensaverApp::m_fRefreshRate;
  using CScreensaverApp::m_fStatHighestFPS;
  using CScreensaverApp::m_fStatLowestFPS;
  using CScreensaverApp::m_fStatStartTime;
  using CScreensaverApp::m_fWidescreenAspect;
  using CScreensaverApp::m_hInstanceEvent;
  using CScreensaverApp::m_Loading;
  using CScreensaverApp::m_nLoadingCount;
  using CScreensaverApp::m_nLoadingTotal;
  using CScreensaverApp::m_pSplash;
  using CScreensaverApp::m_RunTimer;
  using CScreensaverApp::m_vpFull;
  using CScreensaverApp::m_vpScene;

  int expectedItems = 0;
  int reportedItems = 0;
  std::function<void(int)> beforeItem;
  std::function<void()> initSounds;
  // Null until LoadScene has run.
  std::unique_ptr<platform_testing::Journal> journal;
  std::vector<std::vector<std::string>> pictures;
  std::vector<UINT> logoWidths;  // 0: no logo
  std::vector<CachedText::TTextRecord> lastQueue;
  std::vector<int> appMessages;
  std::map<std::string, std::string> translations;
  int deleteSceneCalls = 0;
};

class DeviceObjectsTest : public AppFixture {
 protected:
  // Set before a test body makes its application, so the application's timers start on the manual
  // clock.
  DeviceObjectsTest() { platform_testing::UseManualClock(10000000ull * 3600); }

  // Values carry a type in front: "2: 1" is the whole number 1, "3: wide" is text. A failed ASSERT
  // leaves only this helper, not the calling test.
  static void StoreProduct(const char* name, const char* text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", name, text,
                                  true),
              S_OK);
  }
  // One key above the product's, where values are plain text without a type, such as "40".
  static void StoreRoot(const char* name, const char* text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", name, text, true), S_OK);
  }
  // One monitor showing the given desktop mode, which the application takes.
  static void UseDesktop(uint32_t width, uint32_t height) {
    platform_testing::DisplayConfiguration display;
    display.adapters[0].monitors[0].current.width = width;
    display.adapters[0].monitors[0].current.height = height;
    platform_testing::SetDisplayConfiguration(display);
    // Writes a setting besides the display, so the loops call this after UseFreshRoot and before
    // Create.
    StoreProduct("UseDesktopRes0", "2: 1");
  }
};

// The vertices of a draw from memory, as floats.
inline std::vector<float> VertexFloats(const platform_testing::DrawRecord& draw) {
  // Whole floats only: 18 bytes would give 4 values and drop the last 2 bytes.
  std::vector<float> values(draw.vertexData.size() / sizeof(float));
  // Copied bytewise, because a byte buffer need not be aligned for floats.
  std::memcpy(values.data(), draw.vertexData.data(), values.size() * sizeof(float));
  return values;
}

// Told by its draw call and vertex format. A vertex of this format is four floats and a packed
// colour, so in VertexFloats the fifth value of each is colour bits and not a usable number.
inline bool IsProgressBar(const platform_testing::DrawRecord& draw) {
  return draw.call == "DrawIndexedPrimitiveUP" && draw.fvf == (D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
}
