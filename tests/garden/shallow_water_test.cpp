// The water surface's set-up: its clip planes, the diffuse texture it hands on, the screen mapping
// switch.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>

#include "ShallowWater.h"
#include "TuningControl.h"
#include "pond_fixture.h"

namespace {

class ShallowWaterTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    pond.reset();
    surface.reset(new ShallowWater());
  }
  void TearDown() override {
    surface.reset();
    PondFixture::TearDown();
  }
  static void ExpectPlane(const D3DXPLANE& actual, const D3DXPLANE& expected, const char* what) {
    EXPECT_FLOAT_EQ(actual.a, expected.a) << what;
    EXPECT_FLOAT_EQ(actual.b, expected.b) << what;
    EXPECT_FLOAT_EQ(actual.c, expected.c) << what;
    EXPECT_FLOAT_EQ(actual.d, expected.d) << what;
  }

  std::unique_ptr<ShallowWater> surface;
};

TEST_F(ShallowWaterTest, ClipPlanesFollowTheWaterObjectAndTheShift) {
  // No water object: the planes stay as they were.
  surface->SetClipPlaneShift(3);
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 0, 0), "without an object");

  surface->SetWaterObjects(water, water);  // at z 1.5
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 1, -1.5f), "water");
  ExpectPlane(surface->GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, 1.5f), "reflection, 3 below");
  ExpectPlane(surface->GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, 4.5f), "refraction, 3 above");

  // The object moved, then the shift changed: both measured from where the water is now.
  D3DXMatrixTranslation(&water->m_mWorld, 7, 8, -2);
  surface->SetClipPlaneShift(0.5f);
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 1, 2), "moved water");
  ExpectPlane(surface->GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, 2.5f), "moved reflection");
  ExpectPlane(surface->GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, -1.5f), "moved refraction");
}

TEST_F(ShallowWaterTest, TheDiffuseTextureComesFromTheDiffuseMapElseTheDiffuseAlphaMap) {
  IDirect3DTexture9* diffuse = Texture(0xFF102030);
  IDirect3DTexture9* diffuseAlpha = Texture(0x80405060);
  Material* material = NewMaterial("Water");
  water->GetMesh(0)->SetMaterial(material);
  DiffuseMap* map = nullptr;

  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), nullptr) << "both lists empty";
  EXPECT_EQ(map, nullptr);

  material->GetDiffuseAlphaMap().AddTexture(diffuseAlpha);
  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), diffuseAlpha);
  EXPECT_EQ(map, &material->GetDiffuseAlphaMap());

  material->GetDiffuseMap().AddTexture(diffuse);
  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), diffuse);
  EXPECT_EQ(map, &material->GetDiffuseMap());

  GeomObject* bare = new GeomObject("Bare");
  scene->AddObject(bare);
  EXPECT_EQ(surface->GetDiffuseTexture(bare), nullptr) << "no mesh";

  EXPECT_EQ(surface->GetDiffuseTexture(nullptr), nullptr);
  EXPECT_EQ(CountLines("Failed to setup diffuse texture to water: Can't find water object!\n"), 1);
}

TEST_F(ShallowWaterTest, SwitchingTheScreenMappingOffGivesThePondTheWholeScreen) {
  CWaterfallPond& p = surface->GetPond();
  p.SetProjectionScale(3, 4, 1, 1);
  p.SetProjectionShift(0.5f, 0.25f);
  surface->SetUseTextureSpaceOptimization(true);
  EXPECT_EQ(p.m_vProjectionScale, D3DXVECTOR4(3, 4, 1, 1)) << "on leaves the mapping to the passes";
  surface->SetUseTextureSpaceOptimization(false);
  EXPECT_FALSE(surface->UsesTextureSpaceOptimization());
  EXPECT_EQ(p.m_vProjectionScale, D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(p.m_vProjectionShift, D3DXVECTOR4(0, 0, 0, 0));
}

}  // namespace
