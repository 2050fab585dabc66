// A Direct3D device for the build-time tools, which need one for D3DX and effects: a windowed back
// buffer on the desktop window (small unless asked), never presented, with a depth buffer when
// asked. Null when the device cannot be made.
#pragma once

#include <d3d9.h>
#include <windows.h>

inline IDirect3DDevice9* CreateToolDevice(UINT width = 64, UINT height = 64, bool depth = false) {
  IDirect3DDevice9* device = nullptr;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return device;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.EnableAutoDepthStencil = depth;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = GetDesktopWindow();
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  d3d->Release();
  return device;
}
