// A windowed headless device handed to a fresh device-state manager, for the rendering tests.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "Log.h"

class GraphicsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    CDeviceStateManager::DestroyInstance();
    ASSERT_EQ(CreateDevice(), S_OK);
    manager = CDeviceStateManager::Instance();
    manager->SetDevice(device);
  }

  void TearDown() override {
    ReleaseSharedObjects();
    if (device) {
      for (const auto& r : platform_testing::LiveResources(device))
        ADD_FAILURE() << "resource left alive: " << r.kind << " " << r.width << "x" << r.height;
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    CDeviceStateManager::DestroyInstance();
    ResetMainLog();
    platform_testing::ResetAll();
  }

  // Process-wide holders of device resources let go of them before the device goes.
  virtual void ReleaseSharedObjects() {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
  }

  // A new device in place of the fixture's one (after the caps or the display changed).
  void RecreateDevice() { RecreateDevice(Windowed()); }
  void RecreateDevice(D3DPRESENT_PARAMETERS pp) {
    device->Release();
    d3d->Release();
    device = nullptr;
    ASSERT_EQ(CreateDevice(pp), S_OK);
    manager->SetDevice(device);
  }

  static D3DPRESENT_PARAMETERS Windowed(UINT w = 64, UINT h = 32, bool depth = true) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = reinterpret_cast<HWND>(0x1234);
    pp.EnableAutoDepthStencil = depth;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
  }

  HRESULT CreateDevice(D3DPRESENT_PARAMETERS pp = Windowed()) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    params = pp;
    return d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                             D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &params, &device);
  }

  // Loses the device, makes it restorable and resets it through the manager.
  bool LoseAndReset() {
    platform_testing::LoseDevice(device);
    platform_testing::MakeDeviceRestorable(device);
    D3DPRESENT_PARAMETERS pp = params;
    return manager->Reset(&pp);
  }

  // The value of a state that the device holds now.
  DWORD DeviceRenderState(D3DRENDERSTATETYPE state) {
    DWORD value = 0;
    device->GetRenderState(state, &value);
    return value;
  }

  // The main log's messages without their time stamps.
  static std::vector<std::string> LogMessages() {
    const size_t kStamp = sizeof("00:00:00:0000 - ") - 1;
    std::vector<std::string> messages;
    const std::string text = GetMainLog()->GetText();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      messages.push_back(text.substr(start + kStamp, end - start - kStamp));
      start = end;
    }
    return messages;
  }
  // Whether a line of the log ends with the text.
  static bool LoggedLineEnding(const std::string& ending) {
    for (const std::string& m : LogMessages())
      if (m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0) return true;
    return false;
  }
  static bool Logged(const std::string& message) {
    for (const std::string& m : LogMessages())
      if (m == message) return true;
    return false;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS params{};
  CDeviceStateManager* manager = nullptr;
};

inline DWORD FloatDword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
