// The pond's depth passes: found in the journal by their event, drawn into their targets with the
// "WaterDepth" technique and the values the pond writes, and the messages when the document or
// one of its variables is missing.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pond_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;
using platform_testing::JournalCall;

std::string BuiltInDepthDocument() {
  std::ifstream in(RESOURCE_DIR "/effects/WATERDEPTH.XML", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

class PondDepthTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    stone = new GeomObject("Stone");
    scene->AddObject(stone);
    Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), stone, 0, false);
    stone->AddMesh(mesh);
    D3DXMatrixTranslation(&stone->m_mWorld, 0.5f, 0.25f, -2);
    outline = Texture(0x80FFFFFF);
    Material* material = NewMaterial("Stone");
    material->GetDiffuseMap().AddTexture(outline);
    mesh->SetMaterial(material);
  }
  // A pond drawing the stone into its depth texture.
  void DepthPond() {
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(true);
    pond->SetDepthTextureSize(16, 16);
    pond->AddDepthObject(stone);
  }
  // The calls and draws of one frame between the named event and its end.
  struct Pass {
    std::vector<JournalCall> calls;
    std::vector<DrawRecord> draws;
    bool found = false;
  };
  Pass DepthFrame() {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pond->Render();
    device->EndScene();
    Pass pass;
    bool inside = false;
    for (const JournalCall& call : journal.Calls()) {
      if (call.name == "D3DPERF_BeginEvent" && call.text == "Render_water_depth_texture") {
        inside = pass.found = true;
        continue;
      }
      if (call.name == "D3DPERF_EndEvent") inside = false;
      if (!inside) continue;
      pass.calls.push_back(call);
      if (call.draw >= 0) pass.draws.push_back(journal.Draws()[call.draw]);
    }
    return pass;
  }
  static void ExpectRegisters(const float* actual, const float* expected, int count, const char* what) {
    for (int i = 0; i < count * 4; ++i)
      EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
  }

  GeomObject* stone = nullptr;
  IDirect3DTexture9* outline = nullptr;
};

TEST_F(PondDepthTest, TheDepthPassDrawsTheListWithTheWaterDepthTechniqueIntoTheDepthTarget) {
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  DepthPond();
  pond->SetClipPlaneShift(3);
  pond->SetProjectionScale(0.5f, 0.5f, 1, 1);
  pond->SetProjectionShift(0.25f, 0.125f);
  const Pass pass = DepthFrame();
  ASSERT_TRUE(pass.found);
  ASSERT_TRUE(pond->IsDepthEnabled());
  ASSERT_EQ(pass.draws.size(), 1u);

  // Cleared white, depth 1, before the draw.
  ASSERT_FALSE(pass.calls.empty());
  EXPECT_EQ(pass.calls[0].name, "Clear");
  const DrawRecord& d = pass.draws[0];
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(pond->GetDepthTexture()->GetSurfaceLevel(0, &target), S_OK);
  EXPECT_EQ(d.renderTargets[0], target);
  target->Release();
  EXPECT_EQ(d.textures[0], outline);
  EXPECT_EQ(d.renderStates[D3DRS_ALPHAREF], 100u);
  EXPECT_NE(d.vertexShader, nullptr);
  EXPECT_EQ(d.primitiveCount, 2u);

  D3DXMATRIX scale, shift, viewProjection;
  D3DXMatrixScaling(&scale, 0.5f, 0.5f, 1);
  D3DXMatrixTranslation(&shift, 0.25f, -0.125f, 0);
  D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &shift);
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &scale);
  ExpectRegisters(d.VertexConstant(0), Transposed(viewProjection), 4, "ViewProjectionMatrix");
  ExpectRegisters(d.VertexConstant(4), Transposed(stone->m_mWorld), 4, "WorldMatrix");
  const float eye[4] = {1, -20, 10, 0}, factor[4] = {0.01f, 0, 0, 0}, water[4] = {0, 0, 1.5f, 0},
              plane[4] = {0, 0, -1, 1.5f + 3};  // keeps what lies below the water + shift
  ExpectRegisters(d.PixelConstant(0), eye, 1, "EyePosition");
  ExpectRegisters(d.PixelConstant(1), factor, 1, "DepthFactor");
  ExpectRegisters(d.PixelConstant(2), water, 1, "WaterPosition");
  ExpectRegisters(d.PixelConstant(3), plane, 1, "ClipPlane");

  // The next frame draws the pass again, then the water.
  EXPECT_EQ(Frame().size(), 2u);
}

TEST_F(PondDepthTest, ADeviceLossBindsTheDepthEffectAgainWithoutPilingUpRecords) {
  WriteEffect("WATERDEPTH.XML", BuiltInDepthDocument());
  DepthPond();
  DepthFrame();
  ASSERT_EQ(pond->GetDepthBindings().size(), 4u);
  for (int loss = 0; loss < 2; ++loss) {
    ASSERT_TRUE(LoseAndReset());
    const Pass pass = DepthFrame();
    ASSERT_EQ(pass.draws.size(), 1u);
    ExpectRegisters(pass.draws[0].VertexConstant(4), Transposed(stone->m_mWorld), 4, "WorldMatrix");
  }
  EXPECT_EQ(pond->GetDepthBindings().size(), 4u);
}

TEST_F(PondDepthTest, AMissingDocumentOrWaterPositionIsLogged) {
  struct Case {
    const char* name;
    bool document;
    const char* message;
    bool depthKept;
  } const cases[] = {
      {"no document", false, "ERROR: Can't find WaterDepth effect\n", false},
      {"no WaterPosition", true, "Error: Can't find variable \"WaterPosition\" in effect \"WaterDepth\"\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    EffectManager::DestroyInstance();
    std::string document = BuiltInDepthDocument();
    for (size_t at = document.find("WaterPosition"); at != std::string::npos;
         at = document.find("WaterPosition"))
      document.replace(at, 13, "WaterLevelXYZ");
    if (c.document) WriteEffect("WATERDEPTH.XML", document);
    DepthPond();
    const Pass pass = DepthFrame();
    EXPECT_EQ(CountLines(c.message), 1);
    EXPECT_EQ(pond->IsDepthEnabled(), c.depthKept);
    EXPECT_EQ(pass.found, c.depthKept);
    std::remove((effectFolder + "/WATERDEPTH.XML").c_str());
  }
}

}  // namespace
