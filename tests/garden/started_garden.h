// The garden started through the framework as the program starts it, and a fixture that gives
// each such test fresh singletons, storage and a manual clock.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <string>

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

// The same, with the water's targets at 256 x 256 in place of 1024 x 1024: the same steps, less
// for the software rasteriser to fill.
class SmallWaterGarden : public StartedGarden {
 public:
  HRESULT LoadScene() override {
    for (const char* texture : {"Reflection", "Refraction", "Depth", "Specular"})
      for (const char* side : {"Width", "Height"})
        *m_Tuning.GetValue(std::string("Water.") + texture + "Texture.Hi." + side) = 256.0f;
    *m_Tuning.GetValue("Water.ReflectionTexture.Smooth.Size") = 256.0f;
    return CVellinGarden::LoadScene();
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
