// Files that the scene program writes when a test runs it as a child process.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <platform_testing.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Picture `number` of a run, as A8R8G8B8 pixels (empty when it cannot be read); `draws` tells
// whether this machine's device rasterises.
inline std::vector<DWORD> RunPicture(const std::string& folder, int number, UINT* width,
                                     bool* draws = nullptr) {
  std::vector<DWORD> pixels;
  const std::string path = folder + "/Vellin Garden0" + std::to_string(number) + ".jpg";
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileA(path.c_str(), &info))) return pixels;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(16, 16);
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* surface = nullptr;
  if (SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8,
                                                    D3DPOOL_SYSTEMMEM, &surface, nullptr)) &&
      SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE,
                                         0, nullptr))) {
    D3DLOCKED_RECT lr;
    surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    for (UINT y = 0; y < info.Height; ++y) {
      const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
      pixels.insert(pixels.end(), row, row + info.Width);
    }
    surface->UnlockRect();
    *width = info.Width;
  }
  if (draws) *draws = device && platform_testing::DeviceDraws(device);
  if (surface) surface->Release();
  if (device) device->Release();
  d3d->Release();
  return pixels;
}
