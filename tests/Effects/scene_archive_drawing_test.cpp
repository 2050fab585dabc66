// A builder archive loaded into a scene and drawn by Scene::Render over the built-in documents: a
// point light, two cameras, Diffuse, DiffuseAlpha and Light maps, images in the archive and in its
// loose texture folder, and an object that plays its key track.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Material.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Timer.h"
#include "Scene/archive_fixture.h"
#include "Scene/scene_frame.h"
#include "effects_fixture.h"
#include "support/renderer.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// Image colours (A8R8G8B8).
constexpr D3DCOLOR kStone = 0xFF3060C0;  // in the archive
constexpr D3DCOLOR kLeaf = 0xFFC06030;   // loose, a DiffuseAlpha map
constexpr D3DCOLOR kMoss = 0xFF60C040;   // loose
constexpr D3DCOLOR kShadow = 0xFF404040;  // in the archive: a light map that halves what it lights

class SceneArchiveDrawingTest : public ArchiveFixture {
 protected:
  void ReleaseSharedObjects() override {
    ArchiveFixture::ReleaseSharedObjects();
    if (target) target->Release();
    target = nullptr;
  }

  // A white, two-sided material with its maps (type, image, texture set).
  static void AddLitMaterial(ScenePack::Scene* archive, const std::string& name,
                             const std::vector<std::pair<const char*, const char*>>& maps) {
    ScenePack::Material* material = scenepack::AddMaterial(archive, name);
    scenepack::SetColor(material->mutable_diffuse(), 1, 1, 1, 1);
    material->set_twosided(true);
    int set = 0;
    for (const auto& map : maps) scenepack::AddTextureMap(material, map.first, map.second, set++);
  }
  // A 4 x 4 grid of the material (two texture sets) with its keys.
  static void AddGrid(ScenePack::Scene* archive, const std::string& name, const std::string& material,
                      const std::vector<scenepack::Key>& keys) {
    ScenePack::GeomObject* object = archive->add_geomobject();
    scenepack::SetObject(object->mutable_object(), name, "", keys);
    ScenePack::MeshFrame* frame = object->add_meshframe();
    frame->set_time(0);
    scenepack::SetGridMesh(frame->add_mesh(), material, 0x212, 4, 4);
  }
  static std::vector<scenepack::Key> At(float x, float y) { return {{0, scenepack::Translation(x, y, 0)}}; }

  // One frame drawn by the scene into the target, target cleared to black and depth to the far plane first.
  Journal Frame() {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    return RenderSceneFrame(device, scene.get());
  }
  // The draw whose world transform places the object at (x, y); null when there is none.
  static const DrawRecord* DrawAt(const Journal& journal, float x, float y) {
    for (const DrawRecord& draw : journal.Draws()) {
      const D3DMATRIX world = draw.Transform(D3DTS_WORLD);
      if (std::abs(world._41 - x) < 1e-3f && std::abs(world._42 - y) < 1e-3f) return &draw;
    }
    return nullptr;
  }
  // The target's pixel under the middle of the grid drawn by the draw.
  DWORD MiddlePixel(const DrawRecord& draw) {
    const D3DXVECTOR3 middle(2, 2, 0);
    const D3DMATRIX world = draw.Transform(D3DTS_WORLD), view = draw.Transform(D3DTS_VIEW),
                    projection = draw.Transform(D3DTS_PROJECTION);
    D3DXVECTOR3 screen;
    D3DXVec3Project(&screen, &middle, &draw.viewport, reinterpret_cast<const D3DXMATRIX*>(&projection),
                    reinterpret_cast<const D3DXMATRIX*>(&view), reinterpret_cast<const D3DXMATRIX*>(&world));
    return Pixel32(target, UINT(screen.x), UINT(screen.y));
  }

  IDirect3DSurface9* target = nullptr;
};

// Without a renderer (VELLIN_RENDERER=none) the journal is checked and the pixels are not.
TEST_F(SceneArchiveDrawingTest, ABuilderArchiveLoadsWithProgressAndDrawsLitWithItsMaps) {
  const bool pixels = platform_testing::DeviceDraws(device);
  target = LockableTarget(32, 32);  // inside the device's depth surface
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);

  ScenePack::Scene archive;
  scenepack::AddDdsImage(&archive, device, "stone.dds", 4, 4, D3DFMT_A8R8G8B8, kStone, m_strRoot);
  scenepack::AddDdsImage(&archive, device, "shadow.dds", 4, 4, D3DFMT_A8R8G8B8, kShadow, m_strRoot);
  CreateDirectoryA((m_strRoot + "/garden.textures").c_str(), nullptr);
  scenepack::WriteDdsImage(device, 4, 4, D3DFMT_A8R8G8B8, kLeaf, m_strRoot + "/garden.textures/leaf.dds");
  scenepack::WriteDdsImage(device, 4, 4, D3DFMT_A8R8G8B8, kMoss, m_strRoot + "/garden.textures/moss.dds");
  AddLitMaterial(&archive, "Stone", {{"Diffuse", "stone.dds"}});
  AddLitMaterial(&archive, "Leaf", {{"DiffuseAlpha", "leaf.dds"}});
  AddLitMaterial(&archive, "Moss", {{"Diffuse", "moss.dds"}, {"Light", "shadow.dds"}});
  AddGrid(&archive, "Rock", "Stone", At(-14, -2));
  AddGrid(&archive, "Bush", "Leaf", At(-8, -2));
  AddGrid(&archive, "Lawn", "Moss", At(-2, -2));
  AddGrid(&archive, "Shade", "Stone", At(4, -2));  // the light leaves it out
  AddGrid(&archive, "Swing", "Stone", {{0, scenepack::Translation(10, -10, 0)}, {1000, scenepack::Translation(10, 6, 0)}});
  // Far above, so that every vertex is fully lit.
  ScenePack::Light* sun = scenepack::AddLight(&archive, "Sun", ScenePack::Light::POINT, scenepack::Translation(0, 0, 1000));
  sun->set_range(5000);
  sun->set_attenconst(1);
  sun->add_excludedobject("Shade");
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.f, 1.f, 1000.f);
  scenepack::AddCamera(&archive, "Front", {{0, scenepack::Translation(0, 0, 40)}}, projection);
  scenepack::AddCamera(&archive, "Near", {{0, scenepack::Translation(0, 0, 30)}}, projection);
  scenepack::SetColor(archive.mutable_environment()->mutable_ambient(), 0.2f, 0.2f, 0.2f, 1);
  Save("garden.sss", archive);

  Progress progress;
  scene->Load("garden.sss", &progress);
  // 2 images, 3 materials, 5 objects, 2 cameras and the light.
  EXPECT_EQ(progress.reports, Counting(13));
  ASSERT_EQ(scene->GetCamera(), scene->GetCamera("Front"));
  scene->GetGeomObject("Swing")->Object::StartAnimation(0, 1000, 1.f, -1, false, false, 0.f);

  const struct Case {
    const char* object;
    float x, y;
    const char* material;
    const char* effect;
    DWORD stage1;   // colour operation of stage 1: the light map's, else the end of the chain
    BOOL lit;       // the sun in force
    DWORD colour;   // RGB in the middle of the grid
  } cases[] = {
      {"Rock", -14, -2, "Stone", "BasicDiffuse", D3DTOP_DISABLE, TRUE, kStone},
      {"Bush", -8, -2, "Leaf", "BasicDiffuse", D3DTOP_DISABLE, TRUE, kLeaf},
      {"Lawn", -2, -2, "Moss", "BasicDiffuseLight", D3DTOP_MODULATE2X, TRUE, 0x306020},
      {"Shade", 4, -2, "Stone", "BasicDiffuse", D3DTOP_DISABLE, FALSE, 0x000000},
      {"Swing", 10, -10, "Stone", "BasicDiffuse", D3DTOP_DISABLE, TRUE, kStone},
  };
  GetGlobalTimer()->SetTime(0.f);
  Journal journal = Frame();
  ASSERT_EQ(journal.Draws().size(), 5u);
  Camera* front = scene->GetCamera("Front");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const DrawRecord* draw = DrawAt(journal, c.x, c.y);
    ASSERT_NE(draw, nullptr);
    Material* material = scene->GetMaterial(c.material);
    ASSERT_NE(material, nullptr);
    MaterialEffect& effect = material->GetMaterialEffect();
    EXPECT_EQ(effect.GetEffect().GetName(), c.effect);
    IDirect3DBaseTexture9* diffuse =
        effect.IsMapPresent(MapDiffuseAlpha) ? effect.GetDiffuseAlphaMap().GetTexture() : effect.GetDiffuseMap().GetTexture();
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(draw->textures[0], diffuse);
    EXPECT_EQ(draw->stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(draw->stageStates[1][D3DTSS_COLOROP], c.stage1);
    if (c.stage1 == D3DTOP_MODULATE2X) {
      ASSERT_NE(effect.GetLightMap().GetTexture(), nullptr);
      EXPECT_EQ(draw->textures[1], effect.GetLightMap().GetTexture());
      EXPECT_EQ(draw->stageStates[1][D3DTSS_TEXCOORDINDEX], 1u);
    }
    EXPECT_EQ(draw->pixelShader, nullptr);
    EXPECT_EQ(draw->vertexShader, nullptr);
    EXPECT_EQ(draw->renderStates[D3DRS_LIGHTING], static_cast<DWORD>(TRUE));
    EXPECT_EQ(draw->renderStates[D3DRS_AMBIENT], 0xFF333333u);
    EXPECT_EQ(draw->lightEnabled[0], c.lit);
    EXPECT_EQ(draw->lights[0].Type, D3DLIGHT_POINT);
    EXPECT_EQ(draw->lights[0].Position.z, 1000.f);
    EXPECT_EQ(draw->lights[0].Range, 5000.f);
    EXPECT_EQ(D3DXMATRIX(draw->Transform(D3DTS_VIEW)), front->GetView());
    EXPECT_EQ(D3DXMATRIX(draw->Transform(D3DTS_PROJECTION)), front->GetProjection());
    if (pixels) {
      EXPECT_TRUE(NearRgb(MiddlePixel(*draw), c.colour, 4));
    }
  }

  // Half-way through its track the object has moved up, and the other camera sees it.
  scene->SetCamera(scene->GetCamera("Near"));
  GetGlobalTimer()->SetTime(0.5f);
  journal = Frame();
  ASSERT_EQ(journal.Draws().size(), 5u);
  const DrawRecord* swing = DrawAt(journal, 10, -2);
  ASSERT_NE(swing, nullptr);
  EXPECT_EQ(D3DXMATRIX(swing->Transform(D3DTS_VIEW)), scene->GetCamera("Near")->GetView());
  EXPECT_NE(scene->GetCamera("Near")->GetView(), front->GetView());
  if (pixels) {
    EXPECT_TRUE(NearRgb(MiddlePixel(*swing), kStone, 4));
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
  SKIP_UNLESS_DRAWN(pixels);  // the pixels went unchecked
}

}  // namespace
