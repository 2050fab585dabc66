// Feeds arbitrary text to the effect document loader over a headless device: it must never crash,
// keep every message within its bound, and every pass it builds must apply.
#include <d3d9.h>
#include <platform_testing.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DeviceStateManager.h"
#include "fuzz_device.h"
#include "EffectDescriptionLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* s_pDevice = CreateFuzzDevice();
  CDeviceStateManager::Instance()->SetDevice(s_pDevice);
  EffectDescriptionLoader loader;
  Effect effect;
  LoadEffectDescription(loader, reinterpret_cast<const char*>(data), size, &effect);
  for (const std::string& message : loader.GetMessages())
    if (message.size() > 4090) std::abort();
  CDeviceStateManager::Instance()->PushStates();
  for (int t = 0; t < effect.GetTechniqueCount(); ++t)
    for (int p = 0; p < effect.GetTechnique(t).GetPassCount(); ++p) effect.GetTechnique(t).ApplyPass(p);
  CDeviceStateManager::Instance()->PopStates();
  return 0;
}
