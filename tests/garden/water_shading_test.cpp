// The water's pixels: the pond drawn with each built-in water effect file over one-colour reflection,
// environment and refraction inputs and a flat bump map, read back and compared with the Fresnel mix
// lerp(refraction, reflection, F) that each file computes for the view ray of the pixel.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "pond_fixture.h"
#include "support/renderer.h"

namespace {

// Fully apart in every channel, so that F shows in each at full scale.
constexpr DWORD kReflectionColour = 0xFFFF00FF;
constexpr DWORD kRefractionColour = 0xFF00FF00;
constexpr float kFresnelPower = 2;
constexpr double kFresnelScale = 0.85741376962, kFresnelBias = 0.14258623038;
// Pixel centres lie on whole screen coordinates, as on the platform: pixel 16 of 32 sees the axis.
constexpr UINT kSize = 32;

// The weight w of the Fresnel term F = w * scale + bias for a unit view ray v meeting a flat water.
double WaterFxWeight(const D3DXVECTOR3& v) {
  // saturate(pow(1 - dot(n, -v), power)) with n = (0, 0, 1).
  return std::min(1.0, std::pow(1.0 + v.z, kFresnelPower));
}
double GardenWaterFxWeight(const D3DXVECTOR3& v) {
  // pow(saturate(dot(r, v)), power) with r the ray mirrored at the water, (x, y, -z).
  const double mirrored = double(v.x) * v.x + double(v.y) * v.y - double(v.z) * v.z;
  return std::pow(std::max(0.0, mirrored), kFresnelPower);
}

class WaterShadingTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    SKIP_UNLESS_DEVICE_DRAWS(device);
    target = LockableTarget(kSize, kSize);
    ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
    // A water far wider than the view.
    pool = new GeomObject("Pool");
    scene->AddObject(pool);
    pool->AddMesh(new Mesh(Grid(2, 2), scene.get(), pool, 0, false));
    D3DXMATRIX scale, move;
    D3DXMatrixScaling(&scale, 100, 100, 1);
    D3DXMatrixTranslation(&move, -100, -100, 1.5f);
    D3DXMatrixMultiply(&pool->m_mWorld, &scale, &move);
  }
  void TearDown() override {
    if (target) target->Release();
    target = nullptr;
    PondFixture::TearDown();
  }

  void LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    camera->SetPosition(eye);
    camera->SetTargetPoint(at);
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    camera->UpdateWorldMatrix(&root);
    camera->UpdateViewMatrix();
  }

  // A pond of the effect file with flat, unfogged water between the two one-colour inputs; its
  // environment shows the reflection's colour.
  void MakePond(const char* file) {
    pond.reset(new CWaterfallPond());
    pond->SetEffectFileName(file);
    pond->SetWaterObject(pool);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(true);
    pond->SetOptions(false, true, false);  // no depth pass: the refraction is not attenuated here
    pond->SetReflectionTexture(Texture(kReflectionColour));
    pond->SetRefractionTexture(Texture(kRefractionColour));
    pond->SetEnvironmentTexture(FilledCube(kReflectionColour));
    pond->SetBumpTexture(0, Texture(0xFF8080FF));
    pond->SetBumpTile(1);
    pond->SetReflectIntensity(0);  // the bump map does not tilt the water's normal
    pond->SetRefractIntensity(0);
    pond->SetRefractAttenuation(0);
    pond->SetReflectShadeColor(1, 1, 1);
    pond->SetRefractShadeColor(1, 1, 1);
    pond->SetFogDensity(0);
    pond->SetPlanarVsCubemapFactor(0);
    pond->SetFresnelPower(kFresnelPower);
    pond->SetProjectionScale(1, 1, 1, 1);
  }

  IDirect3DCubeTexture9* FilledCube(DWORD colour) {
    IDirect3DCubeTexture9* cube = Cube();
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), S_OK);
      *static_cast<DWORD*>(locked.pBits) = colour;
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    return cube;
  }

  void Draw() {
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    device->BeginScene();
    pond->Render();
    device->EndScene();
    ASSERT_NE(pond->GetEffect(), nullptr) << pond->GetCompileErrors();
  }

  // The unit ray from the eye through the pixel, by the matrix the effect drew with;
  // false when it misses the water plane in front of the eye.
  bool ViewRay(UINT x, UINT y, D3DXVECTOR3* ray) {
    const D3DXMATRIX drawn = Matrix(P::kMatrixWorldViewProjection);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &drawn);
    const float nx = float(x) / kSize * 2 - 1, ny = 1 - float(y) / kSize * 2;
    const D3DXVECTOR3 nearNdc(nx, ny, 0), farNdc(nx, ny, 1);
    D3DXVECTOR3 nearPoint, farPoint;
    D3DXVec3TransformCoord(&nearPoint, &nearNdc, &inverse);
    D3DXVec3TransformCoord(&farPoint, &farNdc, &inverse);
    const D3DXVECTOR3 direction = farPoint - nearPoint;
    if (direction.z >= 0) return false;
    const D3DXVECTOR3 water = nearPoint + direction * ((1.5f - nearPoint.z) / direction.z);
    if (std::abs(water.x) > 90 || std::abs(water.y) > 90) return false;
    D3DXVECTOR3 depth;
    D3DXVec3TransformCoord(&depth, &water, &drawn);
    if (depth.z < 0.01f || depth.z > 0.99f) return false;  // clipped by the near or far plane
    const float* eye = camera->GetWorldPosition();
    D3DXVECTOR3 v = water - D3DXVECTOR3(eye[0], eye[1], eye[2]);
    D3DXVec3Normalize(ray, &v);
    return true;
  }

  // Every pixel that sees the water against lerp(refraction, reflection, F); returns how many.
  int ExpectFresnelMix(double (*weight)(const D3DXVECTOR3&), double* fMin, double* fMax) {
    int checked = 0, wrong = 0;
    *fMin = 1, *fMax = 0;
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) {
        D3DXVECTOR3 v;
        if (!ViewRay(x, y, &v)) continue;
        const double f = weight(v) * kFresnelScale + kFresnelBias;
        *fMin = std::min(*fMin, f), *fMax = std::max(*fMax, f);
        const DWORD pixel = Pixel32(target, x, y);
        ++checked;
        for (int shift = 0; shift < 24; shift += 8) {
          const double refraction = (kRefractionColour >> shift) & 0xFF, reflection = (kReflectionColour >> shift) & 0xFF;
          const double expected = refraction + (reflection - refraction) * f;
          const int actual = static_cast<int>((pixel >> shift) & 0xFF);
          if (std::abs(actual - expected) > 1.5 && ++wrong <= 5)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << shift / 8 << ": " << actual
                          << ", expected " << expected << " (F = " << f << ")";
        }
      }
    return checked;
  }

  IDirect3DSurface9* target = nullptr;
  GeomObject* pool = nullptr;
};

const struct WaterFile {
  const char* name;
  double (*weight)(const D3DXVECTOR3&);
} kWaterFiles[] = {{"water.fx", WaterFxWeight}, {"GardenWater.fx", GardenWaterFxWeight}};

// Looking straight down F is the bias alone: the middle pixel is 0.14258623038 of the reflection.
TEST_F(WaterShadingTest, StraightDownTheWaterShowsTheFresnelBiasOfTheReflection) {
  LookFrom(D3DXVECTOR3(0, 0, 21.5f), D3DXVECTOR3(0, 0.0001f, 1.5f));
  for (const WaterFile& file : kWaterFiles) {
    SCOPED_TRACE(file.name);
    MakePond(file.name);
    Draw();
    D3DXVECTOR3 v;
    ASSERT_TRUE(ViewRay(kSize / 2, kSize / 2, &v));
    EXPECT_NEAR(file.weight(v), 0, 1e-6);
    const DWORD middle = Pixel32(target, kSize / 2, kSize / 2);
    EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 255 * kFresnelBias, 1) << std::hex << middle;
    EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 255 * (1 - kFresnelBias), 1) << std::hex << middle;
    double fMin = 0, fMax = 0;
    EXPECT_EQ(ExpectFresnelMix(file.weight, &fMin, &fMax), int(kSize * kSize));
  }
}

// From the side F grows towards the horizon, each file by its own formula.
TEST_F(WaterShadingTest, FromTheSideTheReflectionGrowsTowardsTheHorizon) {
  LookFrom(D3DXVECTOR3(0, -40, 20), D3DXVECTOR3(0, 0, 1.5f));
  for (const WaterFile& file : kWaterFiles) {
    SCOPED_TRACE(file.name);
    MakePond(file.name);
    Draw();
    double fMin = 0, fMax = 0;
    EXPECT_GT(ExpectFresnelMix(file.weight, &fMin, &fMax), int(kSize * kSize / 2));
    EXPECT_GT(fMax - fMin, 0.2) << "the view spans a range of F";
  }
}

}  // namespace
