// A bump-mapped mesh drawn per light in pixels: the built-in bump document lights the diffuse map
// through the normal map in the tangent space of the stream the mesh made, once for each of two
// device lights, added on top of the ambient pass.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Camera.h"
#include "Scene/mesh_fixture.h"
#include "effects_fixture.h"
#include "support/renderer.h"

namespace {

// A unit vector at `tilt` degrees from +z, turned `turn` degrees about z from +x.
D3DXVECTOR3 Direction(double tilt, double turn) {
  const double a = tilt * D3DX_PI / 180, b = turn * D3DX_PI / 180;
  return D3DXVECTOR3(float(std::sin(a) * std::cos(b)), float(std::sin(a) * std::sin(b)), float(std::cos(a)));
}

double Saturate(double v) { return std::min(1.0, std::max(0.0, v)); }

class PerLightDrawingTest : public MeshFixture {
 protected:
  void ReleaseSharedObjects() override {
    MeshFixture::ReleaseSharedObjects();
    if (target) target->Release();
    target = nullptr;
  }

  // A point light far off along the direction from the origin, in the slot.
  void FarLight(DWORD slot, const D3DXVECTOR3& direction) {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Position = {direction.x * 1e5f, direction.y * 1e5f, direction.z * 1e5f};
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 1e6f;
    light.Attenuation0 = 1;
    ASSERT_EQ(manager->SetLight(slot, &light), S_OK);
    ASSERT_EQ(manager->LightEnable(slot, TRUE), S_OK);
  }

  IDirect3DSurface9* target = nullptr;
};

// The unit quad of a grid, centred on the origin, seen from far off at 60 degrees; two far lights. In
// the grid's tangent space (u along x, v along y, the normal z) the shader's colour for each light is
// diffuse x sat(N.L) + sat(N.H) with N the map's normal as it unpacks.
// Without a renderer the passes are checked and the pixels are not.
TEST_F(PerLightDrawingTest, TwoLightPassesAddTheirBumpLightingToTheAmbientPass) {
  target = LockableTarget(16, 16);
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);

  const DWORD diffuse = 0xFF804000, normal = 0xFFCC80E6, ambient = 0xFF202020;
  AddPicture("bark.bmp", diffuse);
  AddPicture("bump.bmp", normal);
  ScenePack::Scene archive;
  Material* bark = new Material(*Record(&archive, "Bark", {{"Diffuse", "bark.bmp", 0}, {"Bump", "bump.bmp", 0}}),
                                images, scene.get());
  scene->SetMaterial("Bark", bark);
  Mesh* mesh = Build(Grid(1, 1, "Bark"));
  ASSERT_EQ(mesh->GetMaterial(), bark);
  mesh->SetCullMode(D3DCULL_NONE);

  const D3DXVECTOR3 eye = Direction(60, 150), lights[2] = {Direction(20, 120), Direction(60, 120)};
  Camera* camera = new Camera("Eye");
  scene->AddObject(camera);
  camera->SetPosition(eye * 1000);
  camera->SetTargetPoint(D3DXVECTOR3(0, 0, 0));
  D3DXMATRIX identity, world;
  D3DXMatrixIdentity(&identity);
  camera->UpdateWorldMatrix(&identity);
  camera->SetAspectRatio(1);
  camera->SetNearPlane(500);
  camera->SetFarPlane(2000);
  camera->SetFov(0.0002f);  // the view sees well inside the quad
  camera->Apply();
  D3DXMatrixTranslation(&world, -0.5f, -0.5f, 0);
  manager->SetTransform(D3DTS_WORLD, &world);
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, ambient);
  SetMultipassDepthBias(-0.00001f);
  FarLight(0, lights[0]);
  FarLight(1, lights[1]);
  // A disabled slot between: the second light pass takes slot 3.
  FarLight(3, lights[1]);
  ASSERT_EQ(manager->LightEnable(1, FALSE), S_OK);

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  const std::vector<platform_testing::DrawRecord> draws = Frame(mesh);
  ASSERT_EQ(bark->GetMaterialEffect().GetEffect().GetName(), "BasicDiffuseBumpOmni");
  ASSERT_EQ(draws.size(), 3u) << "the ambient pass and one pass for each light";
  ASSERT_TRUE(mesh->GetTangentHandle());
  EXPECT_EQ(draws[1].streams[1].buffer, mesh->GetTangentHandle()->GetBuffer());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
  SKIP_UNLESS_DEVICE_DRAWS(device);

  // The normal map's texel unpacked by _bx2, unnormalised as the shader uses it.
  const double n[3] = {2 * 0xCC / 255.0 - 1, 2 * 0x80 / 255.0 - 1, 2 * 0xE6 / 255.0 - 1};
  const double tf = 0x20 / 255.0, colour[3] = {0x80 / 255.0, 0x40 / 255.0, 0};
  double expected[3];
  for (int c = 0; c < 3; ++c) {
    expected[c] = colour[c] * tf;
    for (const D3DXVECTOR3& l : lights) {
      D3DXVECTOR3 h = l + eye;
      D3DXVec3Normalize(&h, &h);
      const double nDotL = n[0] * l.x + n[1] * l.y + n[2] * l.z, nDotH = n[0] * h.x + n[1] * h.y + n[2] * h.z;
      expected[c] += Saturate(colour[c] * Saturate(nDotL) + Saturate(nDotH));
    }
  }
  const DWORD want = static_cast<DWORD>(std::lround(expected[0] * 255)) << 16 |
                     static_cast<DWORD>(std::lround(expected[1] * 255)) << 8 |
                     static_cast<DWORD>(std::lround(expected[2] * 255));
  ASSERT_LT(expected[0], 0.9) << "no channel saturates";
  for (UINT y : {0u, 5u, 8u, 15u})
    for (UINT x : {0u, 7u, 12u, 15u}) EXPECT_TRUE(NearRgb(Pixel32(target, x, y), want, 3)) << x << ", " << y;
}

}  // namespace
