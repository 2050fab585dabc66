// What the module's tests share: a fresh machine for the settings dialog, the stored settings, and
// waiting on what another process does.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Localization.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "support/ddraw_double.h"

// Stores a raw settings text ("2: 75") under the product key.
inline void Store(const char* name, const std::string& text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true), S_OK) << name;
}

struct Machine {
  uint32_t vendor = 0x10DE;
  DWORD pixelShader = D3DPS_VERSION(3, 0);
  uint64_t memoryMB = 512;
  DWORD directDrawMB = 0;  // 0: the system's DirectDraw
  bool fullScreenGamma = true;
};

// A fresh root whose one adapter has this vendor, pixel-shader version, memory (WMI reads it, which
// finds the adapter's display device through DirectDraw's enumeration) and gamma capability; the
// module's languages. Gives the root.
inline std::string FreshMachine(const Machine& machine = Machine()) {
  platform_testing::ResetAll();
  const std::string root = platform_testing::UseFreshRoot();
  platform_testing::DisplayConfiguration config;
  config.adapters[0].vendorId = machine.vendor;
  config.adapters[0].videoMemoryBytes = machine.memoryMB << 20;
  platform_testing::SetDisplayConfiguration(config);
  D3DCAPS9 caps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  caps.PixelShaderVersion = machine.pixelShader;
  if (!machine.fullScreenGamma) caps.Caps2 &= ~static_cast<DWORD>(D3DCAPS2_FULLSCREENGAMMA);
  platform_testing::SetDeviceCaps(caps);
  ddraw_double::Install(machine.directDrawMB << 20);
  return root;
}

// The tests of the settings dialog: each starts on a fresh machine with the module's languages.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLocalizationResourceId(11);
    root_ = FreshMachine();
  }
  void TearDown() override {
    ResetLocalization();
    platform_testing::ResetAll();
  }
  std::string root_;
};

// The reload notice waiting for this window, with its parameters; false when none came.
inline bool TookNotice(HWND window, WPARAM* wParam = nullptr, LPARAM* lParam = nullptr) {
  const UINT message = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  MSG msg;
  if (!PeekMessageA(&msg, window, message, message, PM_REMOVE)) return false;
  if (wParam) *wParam = msg.wParam;
  if (lParam) *lParam = msg.lParam;
  return true;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done` holds (another process's doing), at most `seconds`.
template <typename Done>
bool WaitFor(Done done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
