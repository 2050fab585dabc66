// The headless device with the journal off (as in the program's run), made the state manager's
// device; the buffer pools and the state manager go with it.
#pragma once

#include <d3d9.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include "BufferManager.h"
#include "DeviceStateManager.h"

struct HeadlessDevice {
  // `depth` other than D3DFMT_UNKNOWN gives the device an automatic depth-stencil surface.
  explicit HeadlessDevice(UINT width = 640, UINT height = 480, D3DFORMAT depth = D3DFMT_UNKNOWN) {
    platform_testing::UseFreshRoot();
    platform_testing::JournalEveryDevice(false);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(width, height);
    if (depth != D3DFMT_UNKNOWN) {
      pp.EnableAutoDepthStencil = TRUE;
      pp.AutoDepthStencilFormat = depth;
    }
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CDeviceStateManager::Instance()->SetDevice(device);
    device->GetDeviceCaps(&caps);
  }
  ~HeadlessDevice() {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CDeviceStateManager::DestroyInstance();
    device->Release();
    d3d->Release();
  }
  HeadlessDevice(const HeadlessDevice&) = delete;
  HeadlessDevice& operator=(const HeadlessDevice&) = delete;

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DCAPS9 caps{};
};
