// Feeds arbitrary bytes to scene loading as an archive: parsed, loaded into a scene and destroyed.
#include <cstddef>
#include <cstdint>

#include "DeviceStateManager.h"
#include "fuzz_device.h"
#include "scene_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* device = [] {
    IDirect3DDevice9* created = CreateFuzzDevice();
    CDeviceStateManager::Instance()->SetDevice(created);
    return created;
  }();
  if (size > (1u << 16)) return 0;  // keep runs short
  fuzz_inputs::SceneArchive(device, data, size);
  return 0;
}
