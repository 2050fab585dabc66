// Checks shared by the tests of passes that draw into their own targets.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include "DeviceStateManager.h"

// The device is back as the caller had it: its render target, a depth surface, the viewport of the
// given width and no push frame left open.
inline void ExpectCallerTargetRestored(IDirect3DDevice9* device, IDirect3DSurface9* callerTarget,
                                       UINT viewportWidth) {
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* depth = nullptr;
  device->GetRenderTarget(0, &rt);
  device->GetDepthStencilSurface(&depth);
  EXPECT_EQ(rt, callerTarget);
  EXPECT_NE(depth, nullptr);
  if (rt) rt->Release();
  if (depth) depth->Release();
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, viewportWidth);
  EXPECT_EQ(CDeviceStateManager::Instance()->GetPushDepth(), 0);
}
