// The built-in effect documents as the scene program carries them: this test program links the
// program's own resource manifest, so the effect manager finds them over the main storage.
#pragma once

#include <platform_testing.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EffectManager.h"
#include "Engine/Effect.h"
#include "LuaEnvironment.h"
#include "Storage.h"
#include "Graphics/graphics_fixture.h"
#include "support/renderer.h"

inline int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

inline std::string Rgb(DWORD c) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%06X", static_cast<unsigned>(c & 0xFFFFFF));
  return text;
}

// The red, green and blue of a pixel each within the tolerance of the expected colour's.
inline ::testing::AssertionResult NearRgb(DWORD actual, DWORD expected, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance)
      return ::testing::AssertionFailure() << Rgb(actual) << " is not near " << Rgb(expected);
  return ::testing::AssertionSuccess();
}

// A white point light at (10, 0, 0), range 100, without fall-off, enabled in slot 0.
inline void EnableWhitePointLight(CDeviceStateManager* manager) {
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Position = {10.f, 0.f, 0.f};
  light.Diffuse = {1.f, 1.f, 1.f, 1.f};
  light.Range = 100.f;
  light.Attenuation0 = 1.f;
  EXPECT_EQ(manager->SetLight(0, &light), S_OK);
  EXPECT_EQ(manager->LightEnable(0, TRUE), S_OK);
}

class BuiltInEffectsFixture : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    EffectManager::DestroyInstance();
    ResetLuaTextState();
    ResetMainStorage();
    EnterFreshRoot();  // no loose documents beside the built-in ones
    effects = EffectManager::GetInstance(GetMainStorage());
  }
  void TearDown() override {
    GraphicsFixture::TearDown();
    EffectManager::DestroyInstance();
    ResetMainStorage();
    ResetLuaTextState();
  }
  // Effects hold shaders of the device: they go before it.
  void ReleaseSharedObjects() override {
    GraphicsFixture::ReleaseSharedObjects();
    EffectManager::DestroyInstance();
  }

  // The lines of the log that report loader messages, with the messages after them.
  static std::vector<std::string> LoaderMessageLines() {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : LogMessages()) {
      if (line.rfind("Messages on load", 0) == 0) inside = true;
      if (inside) lines.push_back(line);
    }
    return lines;
  }

  EffectManager* effects = nullptr;
};

// A drawing device with a 16 x 16 target that the tests read back.
class DrawingEffectsFixture : public BuiltInEffectsFixture {
 protected:
  void SetUp() override {
    BuiltInEffectsFixture::SetUp();
    SKIP_UNLESS_DEVICE_DRAWS(device);
    target = LockableTarget(16, 16);
    ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  }
  void ReleaseSharedObjects() override {
    BuiltInEffectsFixture::ReleaseSharedObjects();
    if (target) target->Release();
    target = nullptr;
    for (IUnknown* p : held) p->Release();
    held.clear();
  }

  // A texture of rows of texels, released with the device's other objects.
  IDirect3DTexture9* HeldTexture(UINT w, UINT h, const std::vector<DWORD>& texels) {
    IDirect3DTexture9* texture = FilledTexture(w, h, texels);
    if (texture) held.push_back(texture);
    return texture;
  }

  IDirect3DSurface9* target = nullptr;
  std::vector<IUnknown*> held;
};
