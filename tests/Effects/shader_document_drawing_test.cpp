// Built-in documents whose shaders are HLSL draw the pixels their source computes: the water depth
// pass (the depth below the water and the clip plane) and the waterfall's depth pass, worked out by
// hand.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>

#include "effects_fixture.h"

namespace {

class ShaderDocumentDrawingTest : public DrawingEffectsFixture {
 protected:
  // The first technique of a depth document: identity transforms, the eye 2 units in front of the
  // quad (z = 0.5), no depth test and no culling.
  Technique DepthTechnique(const Effect& effect, float factor) {
    Technique depth = effect.GetTechnique(0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    depth.SetMatrix("ViewProjectionMatrix", identity);
    depth.SetMatrix("WorldMatrix", identity);
    depth.SetVector("EyePosition", D3DXVECTOR4(0, 0, -1.5f, 0));
    depth.SetVector("DepthFactor", D3DXVECTOR4(factor, 0, 0, 0));
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    return depth;
  }

  // The quad over the target cleared to blue, drawn with the pass; pixel (8, 8) of it.
  DWORD Draw(Technique& depth) {
    const float positions[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
    depth.ApplyPass(0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, positions, sizeof(positions[0])), S_OK);
    device->EndScene();
    return Pixel32(target, 8, 8);
  }

  // Pixel (8, 8) is at (1/16, -1/16, 1/2): 2.00195 from the eye.
  static float EyeDistance() { return std::sqrt(2 * (1 / 16.f) * (1 / 16.f) + 4.f); }
};

TEST_F(ShaderDocumentDrawingTest, TheWaterDepthPassDrawsTheDepthBelowTheWater) {
  Effect* found = effects->FindWaterDepthEffect();
  ASSERT_NE(found, nullptr);
  Technique depth = DepthTechnique(*found, 0.25f);
  // The water level half-way between the eye and the quad: the depth is 0.5 x 0.25 x the distance.
  depth.SetVector("WaterPosition", D3DXVECTOR4(0, 0, -0.5f, 0));
  depth.SetVector("ClipPlane", D3DXVECTOR4(0, 0, 1, 0));
  const DWORD kept = Draw(depth);
  EXPECT_NEAR(static_cast<int>((kept >> 16) & 0xFF), static_cast<int>(std::lround(0.5f * 0.25f * EyeDistance() * 255)), 1);
  EXPECT_EQ(kept & 0xFF00FFFF, 0xFF000000u);
  // A plane the quad is behind clips every pixel: the clear colour stays.
  depth.SetVector("ClipPlane", D3DXVECTOR4(0, 0, -1, 0));
  EXPECT_EQ(Draw(depth), 0xFF0000FFu);
}

TEST_F(ShaderDocumentDrawingTest, TheWaterfallDepthPassDrawsTheDistanceFromTheEye) {
  Effect* found = effects->FindMetaEffect({}, "Water.*");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->GetName(), "WaterfallDepth");
  Technique depth = DepthTechnique(*found, 0.1f);
  const DWORD pixel = Draw(depth);
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>(std::lround(0.1f * EyeDistance() * 255)), 1);
  EXPECT_EQ(pixel & 0xFF00FFFF, 0xFF000000u);
}

}  // namespace
