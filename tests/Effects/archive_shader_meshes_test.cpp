// Meshes of a builder archive whose materials choose shader documents: each mesh finds its
// material in the scene by name and draws it with the document's shader technique on the default
// (shader model 3) caps, built one by one and in an archive the scene loads and draws.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "Scene/mesh_fixture.h"
#include "Storage.h"
#include "effects_fixture.h"

namespace {

using platform_testing::DrawRecord;

class ArchiveShaderMeshesTest : public MeshFixture {
 protected:
  // The archive's material record made into the scene's material of that name; the scene owns it.
  Material* SceneMaterial(const ScenePack::Material& record) {
    Material* material = new Material(record, images, scene.get());
    scene->SetMaterial(record.name(), material);
    return material;
  }
};

TEST_F(ArchiveShaderMeshesTest, MeshesDrawTheirMaterialsShaderTechniques) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), S_OK);
  ASSERT_GE(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  ASSERT_GE(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("l.bmp", 0xFF404040);
  AddPicture("b.bmp", 0xFF8080FF);
  EnableWhitePointLight(manager);

  ScenePack::Scene archive;
  // A bump-mapped bark lit per light by the assembly shaders its Lua libraries print, and a moss
  // whose colour-mix metadata picks the HLSL document.
  Material* bark = SceneMaterial(*Record(&archive, "Bark", {{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}}));
  ScenePack::Material* mossRecord = Record(&archive, "Moss", {{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}});
  mossRecord->set_metadata("{\"diffuseMixMode\": \"SCREEN\", \"diffuseMixIndex\": 0}");
  Material* moss = SceneMaterial(*mossRecord);
  Mesh* barkMesh = Build(Grid(1, 1, "Bark"));
  Mesh* mossMesh = Build(Grid(1, 1, "Moss"));
  EXPECT_EQ(barkMesh->GetMaterial(), bark);
  EXPECT_EQ(mossMesh->GetMaterial(), moss);

  const std::vector<DrawRecord> barkDraws = Frame(barkMesh);
  ASSERT_NE(bark->GetTechnique(), nullptr);
  EXPECT_EQ(bark->GetMaterialEffect().GetEffect().GetName(), "BasicDiffuseBumpOmni");
  EXPECT_EQ(bark->GetTechnique()->GetName(), "OmniPass");
  ASSERT_EQ(barkDraws.size(), 2u);  // the ambient pass, then the light's
  EXPECT_EQ(barkDraws[0].vertexShader, nullptr);
  EXPECT_NE(barkDraws[1].vertexShader, nullptr);
  EXPECT_NE(barkDraws[1].pixelShader, nullptr);
  EXPECT_NE(barkDraws[1].declaration, nullptr);
  // The light pass reads the mesh's tangents from stream 1 and the maps from stages 0 and 1.
  ASSERT_TRUE(barkMesh->GetTangentHandle());
  EXPECT_EQ(barkDraws[1].streams[1].buffer, barkMesh->GetTangentHandle()->GetBuffer());
  EXPECT_EQ(barkDraws[1].textures[0], bark->GetMaterialEffect().GetDiffuseMap().GetTexture());
  EXPECT_EQ(barkDraws[1].textures[1], bark->GetMaterialEffect().GetBumpMap().GetTexture());
  EXPECT_FLOAT_EQ(barkDraws[1].VertexConstant(8)[0], 10.f);  // the light's position

  const std::vector<DrawRecord> mossDraws = Frame(mossMesh);
  EXPECT_EQ(moss->GetMaterialEffect().GetEffect().GetName(), "MatDiffMix_DiffuseLight");
  ASSERT_EQ(mossDraws.size(), 1u);
  EXPECT_NE(mossDraws[0].pixelShader, nullptr);
  EXPECT_EQ(mossDraws[0].vertexShader, nullptr);  // the fixed-function vertex pipeline feeds it
  EXPECT_EQ(mossDraws[0].textures[0], moss->GetMaterialEffect().GetDiffuseMap().GetTexture());
  EXPECT_EQ(mossDraws[0].textures[1], moss->GetMaterialEffect().GetLightMap().GetTexture());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

// The same materials from an archive of the builder loaded whole: images, materials, objects whose
// meshes name them, a light and a camera. One frame of the scene draws each with its shader technique.
TEST_F(ArchiveShaderMeshesTest, ALoadedArchiveDrawsItsShaderMaterialsInTheScenesFrame) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), S_OK);
  ASSERT_GE(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  ScenePack::Scene archive;
  const struct {
    const char* name;
    D3DCOLOR colour;
  } images[] = {{"bark.dds", 0xFF808080}, {"moss.dds", 0xFF608060}, {"light.dds", 0xFF404040}, {"bump.dds", 0xFF8080FF}};
  for (const auto& image : images)
    scenepack::AddDdsImage(&archive, device, image.name, 4, 4, D3DFMT_A8R8G8B8, image.colour, m_strRoot);
  Record(&archive, "Bark", {{"Diffuse", "bark.dds", 0}, {"Bump", "bump.dds", 0}});
  Record(&archive, "Moss", {{"Diffuse", "moss.dds", 0}, {"Light", "light.dds", 0}})
      ->set_metadata("{\"diffuseMixMode\": \"SCREEN\", \"diffuseMixIndex\": 0}");
  for (const char* name : {"Bark", "Moss"}) {
    ScenePack::GeomObject* object = scenepack::AddTriangleObject(&archive, std::string(name) + "Object", name);
    *object->mutable_meshframe(0)->mutable_mesh(0) = Grid(1, 1, name);
  }
  ScenePack::Light* lamp = scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Translation(10, 0, 0));
  lamp->set_range(100.0f);
  lamp->set_attenconst(1.0f);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 100.0f);
  scenepack::AddCamera(&archive, "Eye", {{0, scenepack::Translation(0.5f, 0.5f, 5.0f)}}, projection);
  ASSERT_TRUE(scenepack::WriteArchive(archive, m_strRoot + "/shaders.sss"));
  Storage::CDiskStorage archives;
  archives.SetRoot(m_strRoot.c_str());
  GetMainStorage()->AddStorage(&archives, false);
  scene->Load("shaders.sss", nullptr);
  GetMainStorage()->RemoveStorage(&archives);

  Material* bark = scene->GetMaterial("Bark");
  Material* moss = scene->GetMaterial("Moss");
  GeomObject* barkObject = scene->GetGeomObject("BarkObject");
  GeomObject* mossObject = scene->GetGeomObject("MossObject");
  ASSERT_TRUE(bark && moss && barkObject && mossObject);
  ASSERT_EQ(barkObject->GetMesh(0)->GetMaterial(), bark);
  ASSERT_EQ(mossObject->GetMesh(0)->GetMaterial(), moss);

  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  scene->Render();
  device->EndScene();
  ASSERT_NE(bark->GetTechnique(), nullptr);
  EXPECT_EQ(bark->GetTechnique()->GetName(), "OmniPass");
  EXPECT_EQ(moss->GetMaterialEffect().GetEffect().GetName(), "MatDiffMix_DiffuseLight");
  // Each material's draws, told apart by their diffuse map.
  IDirect3DBaseTexture9* barkDiffuse = bark->GetMaterialEffect().GetDiffuseMap().GetTexture();
  IDirect3DBaseTexture9* mossDiffuse = moss->GetMaterialEffect().GetDiffuseMap().GetTexture();
  ASSERT_TRUE(barkDiffuse && mossDiffuse);
  std::vector<DrawRecord> barkDraws, mossDraws;
  for (const DrawRecord& draw : journal.Draws()) {
    if (draw.textures[0] == barkDiffuse) barkDraws.push_back(draw);
    if (draw.textures[0] == mossDiffuse) mossDraws.push_back(draw);
  }
  ASSERT_EQ(journal.Draws().size(), 3u);
  ASSERT_EQ(barkDraws.size(), 2u);  // the ambient pass, then the lamp's
  EXPECT_EQ(barkDraws[0].vertexShader, nullptr);
  EXPECT_NE(barkDraws[1].vertexShader, nullptr);
  EXPECT_NE(barkDraws[1].pixelShader, nullptr);
  EXPECT_EQ(barkDraws[1].streams[1].buffer, barkObject->GetMesh(0)->GetTangentHandle()->GetBuffer());
  EXPECT_EQ(barkDraws[1].textures[1], bark->GetMaterialEffect().GetBumpMap().GetTexture());
  EXPECT_NE(barkDraws[1].textures[1], nullptr);
  EXPECT_FLOAT_EQ(barkDraws[1].VertexConstant(8)[0], 10.f);  // the lamp's position
  ASSERT_EQ(mossDraws.size(), 1u);
  EXPECT_NE(mossDraws[0].pixelShader, nullptr);
  EXPECT_NE(mossDraws[0].pixelShader, barkDraws[1].pixelShader);  // each its own, not one left in force
  EXPECT_EQ(mossDraws[0].vertexShader, nullptr);
  EXPECT_EQ(mossDraws[0].textures[1], moss->GetMaterialEffect().GetLightMap().GetTexture());
  EXPECT_NE(mossDraws[0].textures[1], nullptr);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

}  // namespace

namespace {

// An object's own depth writes, blending and alpha test win over its material's document, for a
// document of each kind (fixed-function, Lua-printed shaders, shaders), opaque and transparent,
// drawn through the part the render queue draws; only the foam keeps its depth writes off whatever
// the object says.
TEST_F(ArchiveShaderMeshesTest, AnObjectsOwnStatesWinOverItsDocumentsPasses) {
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("a.bmp", 0x80FFFFFF);
  AddPicture("l.bmp", 0xFF404040);
  const struct {
    const char* name;
    std::vector<MapEntry> maps;
    const char* metadata;  // the material's, or null
    const char* pattern;   // an effect-name pattern set on the material, or null
    const char* effect;
    bool transparent;
    bool depthWritesOff = false;  // forced by the document
  } kinds[] = {
      {"Plain", {{"Diffuse", "d.bmp", 0}}, nullptr, nullptr, "BasicDiffuse", false},
      {"Cut", {{"Diffuse", "d.bmp", 0}, {"Alpha", "a.bmp", 0}}, nullptr, nullptr, "BasicDiffuseAlpha", true},
      {"Mixed", {{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}},
       "{\"diffuseMixMode\": \"SCREEN\", \"diffuseMixIndex\": 0}", nullptr, "MatDiffMix_DiffuseLight", false},
      {"Foam", {{"Diffuse", "d.bmp", 0}, {"Alpha", "a.bmp", 0}, {"Light", "l.bmp", 0}}, nullptr, "WaterfallFoam2",
       "WaterfallFoam2", true, true},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ScenePack::Scene archive;
    ScenePack::Material* record = Record(&archive, kind.name, kind.maps);
    if (kind.metadata) record->set_metadata(kind.metadata);
    Material* material = SceneMaterial(*record);
    if (kind.pattern) material->SetEffectNamePattern(kind.pattern);
    material->Update();
    ASSERT_EQ(material->GetMaterialEffect().GetEffect().GetName(), kind.effect);
    // Without overrides the part's states; with them, each override the other way.
    for (bool overridden : {false, true}) {
      SCOPED_TRACE(overridden ? "overridden" : "the part's");
      ScenePack::GeomObject* message =
          scenepack::AddTriangleObject(&archive, std::string(kind.name) + (overridden ? "Own" : "Plain"), kind.name);
      *message->mutable_meshframe(0)->mutable_mesh(0) = Grid(1, 1, kind.name);
      auto* object = new GeomObject(*message, scene.get());
      scene->AddObject(object);
      object->GetMesh(0)->SetFrustumCulling(false);
      if (overridden) {
        object->SetZWrite(FALSE);
        object->SetAlphaBlendEnable(!kind.transparent);
        if (kind.transparent)
          object->DisableAlphaTest();
        else
          object->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      }
      platform_testing::Journal journal(device);
      journal.Clear();
      device->BeginScene();
      object->GetPart(0)->Render();
      device->EndScene();
      ASSERT_FALSE(journal.Draws().empty());
      const DWORD on = overridden != kind.transparent ? TRUE : FALSE;
      const DWORD depthWrites = overridden || kind.depthWritesOff ? FALSE : TRUE;
      for (const DrawRecord& draw : journal.Draws()) {
        EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], depthWrites);
        EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], on);
        EXPECT_EQ(draw.renderStates[D3DRS_ALPHATESTENABLE], on);
      }
    }
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

}  // namespace
