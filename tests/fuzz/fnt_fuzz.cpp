// Feeds arbitrary bytes to the "fnt0" reader over a headless device: it must refuse or load
// without reading past the block, and a loaded font must hold 256 entries of four corners or none.
#include <d3d9.h>
#include <platform_testing.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "BitmapFont.h"
#include "DeviceStateManager.h"

namespace {
IDirect3DDevice9* CreateDevice() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* s_pDevice = CreateDevice();
  CDeviceStateManager::Instance()->SetDevice(s_pDevice);
  BitmapFont font;
  if (font.LoadFromMemory(data, size)) {
    for (unsigned code = 0; code < 256; ++code) {
      const BitmapFont::TGlyph& g = font.GetGlyph(code);
      if (g.m_bValid ? g.m_Corners.size() != 4 : !g.m_Corners.empty()) std::abort();
    }
  }
  return 0;
}
