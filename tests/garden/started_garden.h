// The garden started through the framework as the program starts it, and a fixture that gives
// each such test fresh singletons, storage and a manual clock.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Material.h"
#include "Storage.h"
#include "SystemUtils.h"
#include "TexMap.h"
#include "TimedMessages.h"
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

// The back buffer's pixels (width x height), row by row; empty when they cannot be read.
inline std::vector<DWORD> ReadBackBuffer(IDirect3DDevice9* device, UINT width, UINT height) {
  std::vector<DWORD> pixels;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < height; ++y) {
        const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch);
        pixels.insert(pixels.end(), row, row + width);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (back) back->Release();
  return pixels;
}

// The share of the texels of a 16-bit float picture that hold neither its clear's 1 nor the 0 of a
// picture never written: what a pass drew into it (0 when it cannot be read).
inline double DrawnShare(IDirect3DDevice9* device, IDirect3DTexture9* texture) {
  double share = 0;
  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* copy = nullptr;
  D3DSURFACE_DESC desc{};
  if (texture && SUCCEEDED(texture->GetSurfaceLevel(0, &level)) && SUCCEEDED(level->GetDesc(&desc)) &&
      desc.Format == D3DFMT_R16F &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(level, copy))) {
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
      const WORD kOne = 0x3C00;
      size_t drawn = 0;
      for (UINT y = 0; y < desc.Height; ++y) {
        const WORD* row = reinterpret_cast<const WORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch);
        for (UINT x = 0; x < desc.Width; ++x) drawn += row[x] != kOne && (row[x] & 0x7FFF) != 0;
      }
      share = double(drawn) / (double(desc.Width) * desc.Height);
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (level) level->Release();
  return share;
}

// The share of pixels whose colour differs by more than `tolerance` in a channel (1 when the two
// cannot be compared).
inline double DifferingShare(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int tolerance) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > tolerance) {
        ++differing;
        break;
      }
  return double(differing) / double(a.size());
}

// The program's resources: the test program's own, and the pond's depth document, which the test
// program leaves out for the pond tests that bring their own.
class StartedGardenFixture : public GardenFixture {
 protected:
  void SetUp() override {
    GardenFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGardenSingletons();
    ResetMainStorage();
    const std::string folder = root + "/pond";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(RESOURCE_DIR "/effects/WATERDEPTH.XML", folder + "/WATERDEPTH.XML");
    pondDocuments.SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(&pondDocuments, false);
  }
  void TearDown() override {
    Material::ResetMapTypeFilter();
    ResetGardenSingletons();
    GetMainStorage()->RemoveStorage(&pondDocuments);
    ResetMainStorage();
    GardenFixture::TearDown();
  }
  // The one monitor in a width x height mode, the garden set to run in it (the desktop's mode).
  static bool RunInDesktopMode(UINT width, UINT height) {
    platform_testing::DisplayConfiguration display;
    display.adapters[0].monitors[0].current.width = width;
    display.adapters[0].monitors[0].current.height = height;
    platform_testing::SetDisplayConfiguration(display);
    return WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                               "UseDesktopRes0", "2: 1", true) == S_OK;
  }
  static void ResetGardenSingletons() {
    DestroyDebugInfo();
    CBufferManager<IDirect3DVertexBuffer9*>::DestroyInstance();
    CBufferManager<IDirect3DIndexBuffer9*>::DestroyInstance();
    EffectManager::DestroyInstance();
    g_pTextureSizeModifier = nullptr;
    CDeviceStateManager::DestroyInstance();
    ResetTimedMessages();  // its timer runs on the global timer, which each test makes anew
  }

  Storage::CDiskStorage pondDocuments;
};
