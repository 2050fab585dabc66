// The Direct3D test device handed to a fresh device-state manager, for the rendering tests.
#pragma once

#include <d3d9.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "BufferManager.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ObjectInfoOverlay.h"
#include "Utils/tuning_test_log.h"
#include "platform/d3d9_fixture.h"

class GraphicsFixture : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    previousFolder = folder;
    ResetMainLog();
    // What an earlier test kept alive (DXUtilPoolsAtExitTest keeps the pools, as the program does
    // to its end) is registered with an older manager and would not hear of this device's loss.
    DestroySharedObjects();
    CDeviceStateManager::DestroyInstance();
    ASSERT_EQ(Create(), S_OK);
    manager = CDeviceStateManager::Instance();
    manager->SetDevice(device);
  }

  // The base checks that the device holds no live resource before it goes. The current folder
  // (where fonts and values files are looked for) is left as the test found it.
  void TearDown() override {
    ReleaseSharedObjects();
    D3D9Test::TearDown();
    CDeviceStateManager::DestroyInstance();
    ResetMainLog();
    SetCurrentDirectoryA(previousFolder.c_str());
  }

  // Process-wide holders of device resources let go of them before the device goes: the buffer
  // managers, and the two overlays whose fonts come from the current folder (any geometry object
  // makes the object-information overlay).
  virtual void ReleaseSharedObjects() { DestroySharedObjects(); }
  static void DestroySharedObjects() {
    ObjectInfoOverlay::DestroyInstance();
    DestroyDebugInfo();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
  }

  // A new device in place of the fixture's one (after the caps or the display changed).
  void RecreateDevice() { RecreateDevice(Windowed()); }
  void RecreateDevice(D3DPRESENT_PARAMETERS pp) {
    device->Release();
    device = nullptr;
    ASSERT_EQ(Create(pp), S_OK);
    manager->SetDevice(device);
  }

  // Loses the device, makes it restorable and resets it through the manager.
  bool LoseAndReset() {
    platform_testing::LoseDevice(device);
    platform_testing::MakeDeviceRestorable(device);
    D3DPRESENT_PARAMETERS pp = params;
    return manager->Reset(&pp);
  }

  // A fresh root that is also the current folder, where fonts and values files are looked for.
  static std::string EnterFreshRoot() {
    const std::string root = platform_testing::UseFreshRoot();
    SetCurrentDirectoryA(root.c_str());
    return root;
  }

  // The value of a state that the device holds now.
  DWORD DeviceRenderState(D3DRENDERSTATETYPE state) {
    DWORD value = 0;
    device->GetRenderState(state, &value);
    return value;
  }

  static bool Logged(const std::string& message) {
    for (const std::string& m : LogMessages())
      if (m == message) return true;
    return false;
  }
  // Whether a line of the log ends with the text.
  static bool LoggedLineEnding(const std::string& ending) {
    for (const std::string& m : LogMessages())
      if (m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    return false;
  }

  CDeviceStateManager* manager = nullptr;
  std::string previousFolder;
};
