// One frame of a scene drawn between BeginScene and EndScene, as the device journal saw it.
#pragma once

#include <platform_testing.h>

#include "Scene.h"

inline platform_testing::Journal RenderSceneFrame(IDirect3DDevice9* device, Scene* scene) {
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  scene->Render();
  device->EndScene();
  return journal;
}
