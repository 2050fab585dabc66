// A windowed headless device for the Direct3D tests.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <vector>

// A test starts with no device and calls Create itself; TearDown skips whichever pointer is still
// null. Resources a test makes on the device have to be released before TearDown runs.
class D3D9Test : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override {
    if (device) {
      // The check for leftovers needs a live device, so it precedes Release. A count of 0 from
      // Release then shows that nothing else holds the device.
      EXPECT_TRUE(platform_testing::LiveResources(device).empty()) << "resources leaked by the test";
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    platform_testing::ResetAll();
  }

  static D3DPRESENT_PARAMETERS Windowed(UINT w = 64, UINT h = 32, bool depth = true) {
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(w, h);
    pp.EnableAutoDepthStencil = depth;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
  }

  HRESULT Create(D3DPRESENT_PARAMETERS pp = Windowed(),
                 DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    if (!d3d) d3d = Direct3DCreate9(D3D_SDK_VERSION);
    params = pp;
    // CreateDevice may write back to the structure it is given, so it gets the member copy, which
    // keeps the resulting values for the test.
    return d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, behavior | D3DCREATE_FPU_PRESERVE, &params,
                             &device);
  }

  // A surface the test can read back, filled with one colour.
  IDirect3DSurface9* LockableTarget(UINT w, UINT h, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, format, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr), S_OK);
    return s;
  }

  // A managed texture of one level filled from rows of 32-bit texels; the caller releases it.
  IDirect3DTexture9* FilledTexture(UINT w, UINT h, const std::vector<DWORD>& texels,
                                   D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    // Rows are copied one at a time because Pitch may exceed w * 4. The vector needs w * h entries
    // and the format 4 bytes per texel.
    for (UINT y = 0; y < h; ++y) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &texels[y * w], w * 4);
    t->UnlockRect(0);
    return t;
  }

  // One pixel as LockRect shows it; all ones when the surface cannot be locked.
  template <typename T>
  static T PixelAt(IDirect3DSurface9* s, UINT x, UINT y) {
    D3DLOCKED_RECT lr{};
    if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != S_OK) return static_cast<T>(~T(0));
    T v;
    // With DWORD pixels, x = 3, y = 1 and a pitch of 256, the pixel starts at byte 256 + 12 = 268.
    // T must have the size of the format's pixel.
    std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * sizeof(T), sizeof(T));
    s->UnlockRect();
    return v;
  }
  static DWORD Pixel32(IDirect3DSurface9* s, UINT x, UINT y) { return PixelAt<DWORD>(s, x, y); }
  static WORD Pixel16(IDirect3DSurface9* s, UINT x, UINT y) { return PixelAt<WORD>(s, x, y); }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS params{};
};

// Gives the bits of a float for calls that take a DWORD: 1.0f becomes 0x3F800000.
inline DWORD FloatDword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
