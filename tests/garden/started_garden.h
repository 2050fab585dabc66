// The garden started through the framework as the program starts it, and a fixture that gives
// each such test fresh singletons, storage and a manual clock.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <platform_testing.h>

#include "BufferManager.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Material.h"
#include "Storage.h"
#include "TexMap.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

// Started with Create; Cleanup and release as the program's run ends them.
class StartedGarden : public CVellinGarden {
 public:
  StartedGarden() : CVellinGarden("") {}
  ~StartedGarden() override {
    if (m_pd3dDevice) Cleanup3DEnvironment();
    for (HANDLE h : {m_hInstanceMutex, m_hInstanceEvent, m_hPauseEvent})
      if (h) CloseHandle(h);
    ReleaseDeviceAndWindow();
  }
};

class StartedGardenFixture : public GardenFixture {
 protected:
  void SetUp() override {
    GardenFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGardenSingletons();
    ResetMainStorage();
  }
  void TearDown() override {
    Material::ResetMapTypeFilter();
    ResetGardenSingletons();
    ResetMainStorage();
    GardenFixture::TearDown();
  }
  static void ResetGardenSingletons() {
    DestroyDebugInfo();
    CBufferManager<IDirect3DVertexBuffer9*>::DestroyInstance();
    CBufferManager<IDirect3DIndexBuffer9*>::DestroyInstance();
    EffectManager::DestroyInstance();
    g_pTextureSizeModifier = nullptr;
    CDeviceStateManager::DestroyInstance();
  }
};
