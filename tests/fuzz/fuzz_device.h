// The headless device that the fuzz targets draw on, made once per process.
#pragma once

#include <d3d9.h>
#include <platform_testing.h>

inline IDirect3DDevice9* CreateFuzzDevice() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}
