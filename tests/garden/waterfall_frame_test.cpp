// The garden's own frame from a waterfall camera, in pixels: the fall shows the rock behind it,
// bent and whitened by its moving normal map, and the foam at its foot moves.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Preview.h"
#include "Scene.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "started_garden.h"
#include "support/renderer.h"

namespace waterfall_frame {

const UINT kWidth = 640, kHeight = 480;

class FallGarden : public SmallWaterGarden {
 public:
  // One frame of the scene as the program draws it, without the overlays.
  void Frame() {
    GetGlobalTimer()->Update();
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_dwClearColor, 1.0f, 0);
    RenderScene();
    m_pd3dDevice->EndScene();
  }
  using CVellinGarden::m_dwClearColor;
  using CVellinGarden::m_pd3dDevice;
  using CVellinGarden::m_pMainScene;
};

// What the frame drew: the picture in the device's render target.
garden::FramePicture ReadPicture(IDirect3DDevice9* device) {
  IDirect3DSurface9* back = nullptr;
  device->GetRenderTarget(0, &back);
  garden::FramePicture picture = back ? garden::ReadBack(device, back) : garden::FramePicture();
  if (back) back->Release();
  return picture;
}

// The pixels of a rectangle given in 0..1 of a picture.
garden::PictureRegion Box(const garden::FramePicture& picture, const float box[4]) {
  garden::PictureRegion region(picture.pixels.size(), 0);
  for (UINT y = UINT(box[1] * picture.height); y < UINT(box[3] * picture.height) && y < picture.height; ++y)
    for (UINT x = UINT(box[0] * picture.width); x < UINT(box[2] * picture.width) && x < picture.width; ++x)
      region[size_t(y) * picture.width + x] = 1;
  return region;
}

// The middle of an object's box on the screen, in 0..1 of the picture: `inner` of its width and
// height, around its centre.
void ScreenBox(GeomObject* object, const Camera* camera, float inner, float box[4]) {
  float x0, y0, x1, y1;
  object->GetScreenBounds(camera, &x0, &y0, &x1, &y1);
  const float cx = (x0 + x1) / 2 / kWidth, cy = (y0 + y1) / 2 / kHeight;
  const float hw = (x1 - x0) / 2 / kWidth * inner, hh = (y1 - y0) / 2 / kHeight * inner;
  box[0] = std::max(0.0f, cx - hw);
  box[1] = std::max(0.0f, cy - hh);
  box[2] = std::min(1.0f, cx + hw);
  box[3] = std::min(1.0f, cy + hh);
}

class WaterfallFrameTest : public StartedGardenFixture {};

TEST_F(WaterfallFrameTest, TheFallShowsTheWallsBehindItAndBothItAndItsFoamMove) {
  platform_testing::DisplayConfiguration display;
  display.adapters[0].monitors[0].current.width = kWidth;
  display.adapters[0].monitors[0].current.height = kHeight;
  platform_testing::SetDisplayConfiguration(display);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                "UseDesktopRes0", "2: 1", true),
            S_OK);
  auto garden = std::make_unique<FallGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  SKIP_UNLESS_DEVICE_DRAWS(device);
  GetGlobalTimer()->Resume();
  ASSERT_NE(garden->GetWaterfall().GetWaterfall(), nullptr);

  // A waterfall camera, held where its flight has brought it.
  garden->GetCameras().Selector().SetInitialGroup(2);
  std::srand(3);
  garden->Frame();
  Camera* camera = garden->m_pMainScene->GetCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->GetName().rfind("Camera02_", 0), 0u) << camera->GetName();
  camera->SetAnimationSpeed(0.0f);
  garden->Frame();
  const garden::FramePicture first = ReadPicture(device);
  IDirect3DSurface9* refraction = nullptr;
  ASSERT_EQ(garden->GetWaterfall().GetRefraction().GetTexture()->GetSurfaceLevel(0, &refraction), S_OK);
  const garden::FramePicture walls = garden::ReadBack(device, refraction);
  refraction->Release();
  ASSERT_FALSE(first.pixels.empty());
  ASSERT_FALSE(walls.pixels.empty());

  float fall[4], foam[4];
  ScreenBox(garden->GetWaterfall().GetWaterfall(), camera, 0.5f, fall);
  ScreenBox(garden->m_pMainScene->GetGeomObject("WaterfallFoam01"), camera, 0.8f, foam);
  ASSERT_GT((fall[2] - fall[0]) * (fall[3] - fall[1]), 0.01f) << "the fall is in view";

  // The rock behind the fall is in the refraction picture (the same place of it, drawn with the same
  // camera), shaded under the lip; the fall over it is tinted toward its whitened depth colour,
  // mixed with the reflection and streaked with white water: lighter than the rock by at least 25
  // in luminance, yet not a flat white.
  const double wall = garden::MeanLuma(walls, Box(walls, fall)), water = garden::MeanLuma(first, Box(first, fall));
  EXPECT_GT(wall, 12.0);
  EXPECT_GT(water, wall + 25.0);
  EXPECT_LT(water, 235.0);

  // Half a second later the fall and the foam have moved.
  platform_testing::AdvanceClockMs(500);
  garden->Frame();
  const garden::FramePicture later = ReadPicture(device);
  EXPECT_GT(garden::Compare(later, first, Box(first, fall), 8.0).share, 0.05);
  EXPECT_GT(garden::Compare(later, first, Box(first, foam), 8.0).share, 0.1);
  // The frame is the program's: the pond's depth and reflection-depth pictures were drawn.
  CWaterfallPond& pond = garden->GetWater().Surface().GetPond();
  EXPECT_GT(DrawnShare(device, pond.GetDepthTexture()), 0.05);
  EXPECT_GT(DrawnShare(device, pond.GetReflectionDepthTexture()), 0.05);
}

}  // namespace waterfall_frame
