// A built-in document whose shaders are HLSL draws the pixels its source computes: the water
// depth pass, with the depth below the water and the clip plane worked out by hand.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>

#include "effects_fixture.h"

namespace {

using ShaderDocumentDrawingTest = DrawingEffectsFixture;

TEST_F(ShaderDocumentDrawingTest, TheWaterDepthPassDrawsTheDepthBelowTheWater) {
  Effect* found = effects->FindWaterDepthEffect();
  ASSERT_NE(found, nullptr);
  Technique depth = found->GetTechnique(0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The eye 2 units in front of the quad (z = 0.5), the water level half-way between them.
  const D3DXVECTOR4 eye(0, 0, -1.5f, 0), factor(0.25f, 0, 0, 0), water(0, 0, -0.5f, 0);
  depth.SetMatrix("ViewProjectionMatrix", identity);
  depth.SetMatrix("WorldMatrix", identity);
  depth.SetVector("EyePosition", eye);
  depth.SetVector("DepthFactor", factor);
  depth.SetVector("WaterPosition", water);
  manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const float positions[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  auto draw = [&](const D3DXVECTOR4& plane) {
    depth.SetVector("ClipPlane", plane);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
    depth.ApplyPass(0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, positions, sizeof(positions[0])), S_OK);
    device->EndScene();
    return Pixel32(target, 8, 8);
  };
  // Pixel (8, 8) is at (1/16, -1/16, 1/2): the ray from the eye is 2.00195 long and crosses the
  // water half-way, so the depth is 0.5 x 0.25 x 2.00195 = 0.25024 of full red.
  const float ray = std::sqrt(2 * (1 / 16.f) * (1 / 16.f) + 4.f);
  const int red = static_cast<int>(std::lround(0.5f * 0.25f * ray * 255));
  const DWORD kept = draw(D3DXVECTOR4(0, 0, 1, 0));
  EXPECT_NEAR(static_cast<int>((kept >> 16) & 0xFF), red, 1);
  EXPECT_EQ(kept & 0xFF00FFFF, 0xFF000000u);
  // A plane the quad is behind clips every pixel: the clear colour stays.
  EXPECT_EQ(draw(D3DXVECTOR4(0, 0, -1, 0)), 0xFF0000FFu);
}

}  // namespace
