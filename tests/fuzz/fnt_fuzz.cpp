// Feeds arbitrary bytes to the "fnt0" reader over a headless device: it must refuse or load
// without reading past the block, and a loaded font must hold 256 entries of four corners or none.
#include <d3d9.h>
#include <platform_testing.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "BitmapFont.h"
#include "DeviceStateManager.h"
#include "fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* s_pDevice = CreateFuzzDevice();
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
