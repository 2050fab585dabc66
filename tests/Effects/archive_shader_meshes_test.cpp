// Meshes of a builder archive whose materials choose shader documents: each mesh finds its
// material in the scene by name and draws it with the document's shader technique on the default
// (shader model 3) caps.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "Scene/mesh_fixture.h"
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

}  // namespace
