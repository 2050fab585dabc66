// maker_pictures FILE...: reads each picture back through D3DX and fails (1) when one is missing
// or cannot be read, or when more than half of it is near black, as a garden that was not drawn is.
// maker_pictures --renderer: 0 when the device draws; otherwise 77 (skip), or 1 under
// VELLIN_REQUIRE_RENDERER.
#include <d3d9.h>
#include <platform_testing.h>

#include <cstdio>
#include <cstring>

#include "Preview.h"
#include "ToolDevice.h"
#include "support/renderer.h"

namespace {

int CheckRenderer(IDirect3DDevice9* device) {
  if (platform_testing::DeviceDraws(device)) return 0;
  if (test_renderer::Required()) {
    std::printf("no OpenGL renderer on this machine, and VELLIN_REQUIRE_RENDERER is set\n");
    return 1;
  }
  std::printf("no OpenGL renderer on this machine\n");
  return 77;
}

int CheckPictures(IDirect3DDevice9* device, int count, char** paths) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    const garden::FramePicture picture = garden::ReadPictureFile(device, paths[i]);
    if (picture.pixels.empty()) {
      std::printf("%s: missing or not a picture\n", paths[i]);
      status = 1;
      continue;
    }
    const double dark = garden::NearBlackShare(picture);
    std::printf("%s: %ux%u, near-black %.4f\n", paths[i], picture.width, picture.height, dark);
    if (dark > 0.5) {
      std::printf("%s: mostly near black\n", paths[i]);
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: maker_pictures --renderer | FILE...\n");
    return 2;
  }
  IDirect3DDevice9* device = CreateToolDevice();
  if (!device) {
    std::fprintf(stderr, "maker_pictures: no Direct3D device\n");
    return 1;
  }
  const int status = std::strcmp(argv[1], "--renderer") == 0 ? CheckRenderer(device)
                                                              : CheckPictures(device, argc - 1, argv + 1);
  device->Release();
  return status;
}
