// Drawing grass surfaces: the drawing way for each choice of shaders and shadow options with its
// stage table in force at the draws, culling and draw distance per sub-area, the shader constants,
// the farthest-first order, depth sorting and the debug lines.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Camera.h"
#include "DebugInfo.h"
#include "TriangleTree.h"
#include "grass_fixture.h"

namespace {

using platform_testing::DrawRecord;

// Draws grass through a journalled device and compares the states, textures, constants and index
// ranges recorded at each draw with expected values. The set-up builds one ground, one sample mesh
// and three textures and places the camera; a test then makes a controller, adds a surface to it
// or lets the tuning do so, and passes a drawing callback to the frame helper, which returns the
// draws in the order they were issued. Camera placement and surface options have to come before
// that call, since the records show what was in force when the callback ran. The remaining tests
// look at what a frame leaves behind: sorted index data, surface order and debug line counts.
class GrassRenderTest : public GrassFixture {
 protected:
  void SetUp() override {
    GrassFixture::SetUp();
    // Ground from (-5, 10, -1) to (5, 20, -1), ahead of the camera at the origin looking down +y.
    ground = AddGround("Grass_Surface01", D3DXVECTOR3(-5, 10, -1));
    sample = AddSample("Grass_Sample01");
    bladeTexture = Hold(MakeTexture(4, 4, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0xFF00FF00u; }));
    lightTexture = Hold(MakeTexture(4, 4, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0xFFFFFFFFu; }));
    shadowTexture = Hold(MakeTexture(4, 4, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0xFF404040u; }));
    Material* pBlade = sample->GetMesh(0)->GetMaterial();
    pBlade->GetDiffuseAlphaMap().AddTexture(bladeTexture);
    // The two axes get different address modes, and the alpha reference an uncommon value, so that
    // the checks on sampler 3 and on the alpha reference can tell the sample material's own
    // settings from defaults or from swapped axes.
    pBlade->GetDiffuseAlphaMap().SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER);
    pBlade->SetAlphaRef(77);
    ground->GetMesh(0)->GetMaterial()->GetLightMap().AddTexture(lightTexture);
    Place(0);
  }
  // The camera at (0, y, 0) looking down +y with z up (a camera looks along its negative local z),
  // publishing its culling planes.
  void Place(float y) {
    // The rows are the camera's local axes in the world: x stays x, local y becomes world z, and
    // local z becomes world -y, so that the view along negative local z runs along +y. The last
    // row is the position.
    camera->m_mWorld = D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, y, 0, 1);
    camera->Apply();
  }

  // A controller without tuning and one surface of 2 x 2 sub-areas over the ground.
  GrassSurface* MakeSurface(GrassController& grass, float perCell = 1) {
    GrassGenerationParams params = Params(sample, ground);
    params.m_pWalkableSurface = Grid(ground);
    params.m_fGrassPerCell = perCell;
    GrassSurface* pSurface = grass.AddSurface(params);
    // A fatal assertion cannot be used in a function that returns a value, so a failed creation is
    // only recorded here and null goes back to the caller.
    EXPECT_NE(pSurface, nullptr);
    return pSurface;
  }
  std::vector<DrawRecord> Frame(const std::function<void()>& draw) {
    platform_testing::Journal journal(device);
    // Cleared before the scene begins, so the result holds the callback's draws and none from
    // set-up or an earlier frame.
    journal.Clear();
    device->BeginScene();
    draw();
    device->EndScene();
    return journal.Draws();
  }
  // The first index of each draw, as a blade number.
  static std::vector<UINT> StartBlades(const GrassSurface& grass, const std::vector<DrawRecord>& draws) {
    std::vector<UINT> out;
    // A blade is two triangles, hence six indices. The surface's own start element is taken off
    // first, as its range may begin inside a larger buffer: with a start element of 60, a draw
    // from index 78 begins at blade 3.
    for (const DrawRecord& d : draws) out.push_back((d.startIndex - grass.GetIndexHandle()->GetStartElement()) / 6);
    return out;
  }

  GeomObject* ground = nullptr;
  GeomObject* sample = nullptr;
  IDirect3DTexture9 *bladeTexture = nullptr, *lightTexture = nullptr, *shadowTexture = nullptr;
};

TEST_F(GrassRenderTest, DrawingWayFollowsShadersAndShadowOptions) {
  struct Case {
    bool grassShader, shadowShader, projected, doublePass, texture;
    // The expected way: 1 is one pass with the grass shader, 2 one pass with the shadow shader, 3
    // a grass pass followed by a shadow pass, and 4 drawing without a vertex shader.
    int way;
  };
  // Shadows need both the projection option and a texture; lacking either, the rows with both
  // shaders stay at way 1 even when double pass is set. With both given, a single pass needs just
  // the shadow shader, while a double pass needs both shaders. A missing shader then leads to way
  // 4, not back to way 1.
  const Case cases[] = {
      {true, true, false, false, false, 1}, {true, true, true, false, false, 1}, {true, true, false, true, true, 1},
      {true, true, true, false, true, 2},   {false, true, true, false, true, 2}, {true, false, true, false, true, 4},
      {true, true, true, true, true, 3},    {false, true, true, true, true, 4},  {true, false, true, true, true, 4},
      {false, false, false, false, false, 4},
  };
  for (const Case& c : cases) {
    // Labels a failure with the row's five flags in field order: the first row of way 2 reads
    // 11101.
    const std::string what = std::to_string(c.grassShader) + std::to_string(c.shadowShader) +
                             std::to_string(c.projected) + std::to_string(c.doublePass) + std::to_string(c.texture);
    // The cases share one folder, so a shader written for an earlier row has to go before this
    // row's controller is made. The numbers given to the files written next are the ids checked at
    // the draws.
    RemoveFile("GrassFogLinear.vsh");
    RemoveFile("GrassProjShadowsFogLinear.vsh");
    if (c.grassShader) WriteShader("GrassFogLinear.vsh", 1);
    if (c.shadowShader) WriteShader("GrassProjShadowsFogLinear.vsh", 4);
    GrassController grass(scene.get(), &caps);
    GrassSurface* pSurface = MakeSurface(grass);
    ASSERT_NE(pSurface, nullptr);
    pSurface->SetUseProjectionShadows(c.projected);
    pSurface->SetUseDoublePassRendering(c.doublePass);
    pSurface->SetProjectionShadowTexture(c.texture ? shadowTexture : nullptr);
    D3DXMATRIX projection;
    // The values make a missing transpose visible. Transposed, the first register holds 2, 0, 0, 5
    // and the second 0, 3, 0, 0; sent as it stands, the matrix would leave 0 in the first
    // register's last component.
    D3DXMatrixScaling(&projection, 2, 3, 4);
    projection._41 = 5;
    pSurface->SetProjectionTextureMatrix(projection);
    // Differs from the no-culling state that ways 2 and 3 draw with, so the check at the end of
    // the loop can see whether the state was restored.
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    manager->SetRenderState(D3DRS_AMBIENT, 0xFF123456);  // the scene's own (none loaded: 0) replaces it
    const std::vector<DrawRecord> draws = Frame([&] { pSurface->Render(); });
    // Fatal, because the code below reads draw 0 and, for way 3, draw 4. The surface's rendered
    // count adds up over passes: way 3 reports 8 for its four sub-areas.
    ASSERT_EQ(draws.size(), c.way == 3 ? 8u : 4u) << what;  // every pass draws the four sub-areas
    EXPECT_EQ(pSurface->GetRenderedSubAreaCount(), int(draws.size())) << what;
    EXPECT_EQ(manager->GetPushDepth(), 0) << what;
    for (const DrawRecord& d : draws) {
      EXPECT_EQ(d.indices, pSurface->GetIndexHandle()->GetBuffer()) << what;
      EXPECT_EQ(d.streams[0].buffer, pSurface->GetVertexHandle()->GetBuffer()) << what;
      // Six floats: a position of three and a texture coordinate of three, the same layout that
      // the vertex format of way 4 spells out.
      EXPECT_EQ(d.streams[0].stride, 24u) << what;
      EXPECT_EQ(d.numVertices, UINT(pSurface->GetTotalVertices())) << what;
      EXPECT_EQ(d.renderStates[D3DRS_LIGHTING], DWORD(TRUE)) << what;
      EXPECT_EQ(d.renderStates[D3DRS_AMBIENT], scene->GetAmbient()) << what;
      if (c.way != 4) {
        EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(TRUE)) << what;
      }
      for (DWORD stage = 0; stage < 4; ++stage) EXPECT_EQ(d.stageStates[stage][D3DTSS_TEXCOORDINDEX], stage) << what;
    }
    const DrawRecord& d = draws[0];
    const float* c27 = d.VertexConstant(27);
    switch (c.way) {
      case 1:
        EXPECT_EQ(ShaderId(d.vertexShader), 1) << what;
        EXPECT_EQ(d.declaration, grass.GetVertexDeclaration()) << what;
        EXPECT_EQ(d.textures[1], lightTexture) << what;
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE4X)) << what;
        EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_MODULATE)) << what;
        EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE2X)) << what;
        EXPECT_EQ(d.stageStates[1][D3DTSS_COLORARG2], DWORD(D3DTA_TEXTURE)) << what;
        EXPECT_EQ(d.samplerStates[1][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_MIRROR)) << what;
        EXPECT_EQ(d.stageStates[2][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_ZWRITEENABLE], DWORD(TRUE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(FALSE)) << what;
        EXPECT_EQ(c27[2], 1.f) << what;
        break;
      case 2:
        EXPECT_EQ(ShaderId(d.vertexShader), 4) << what;
        // The light map is bound twice, at stages 0 and 2, around the shadow texture. That moves
        // the blade texture to stage 3, and the material's address modes must move with it to
        // sampler 3.
        EXPECT_EQ(d.textures[0], lightTexture) << what;
        EXPECT_EQ(d.textures[1], shadowTexture) << what;
        EXPECT_EQ(d.textures[2], lightTexture) << what;
        EXPECT_EQ(d.textures[3], bladeTexture) << what;
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1)) << what;
        EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_SUBTRACT)) << what;
        EXPECT_EQ(d.samplerStates[1][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_CLAMP)) << what;
        EXPECT_EQ(d.stageStates[2][D3DTSS_COLOROP], DWORD(D3DTOP_SUBTRACT)) << what;
        EXPECT_EQ(d.samplerStates[2][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_MIRROR)) << what;
        EXPECT_EQ(d.stageStates[3][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE2X)) << what;
        EXPECT_EQ(d.samplerStates[3][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_CLAMP)) << what;
        EXPECT_EQ(d.samplerStates[3][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_BORDER)) << what;
        EXPECT_EQ(d.stageStates[4][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE4X)) << what;
        EXPECT_EQ(d.stageStates[4][D3DTSS_COLORARG2], DWORD(D3DTA_DIFFUSE)) << what;
        EXPECT_EQ(d.stageStates[5][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_ALPHAREF], 77u) << what;
        EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA)) << what;
        // c27 to c30: the projection matrix, transposed.
        EXPECT_EQ(c27[3], 5.f) << what;
        EXPECT_EQ(d.VertexConstant(28)[1], 3.f) << what;
        break;
      case 3: {
        EXPECT_EQ(ShaderId(d.vertexShader), 1) << what;
        EXPECT_EQ(d.textures[0], bladeTexture) << what;
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE)) << what;
        EXPECT_EQ(d.samplerStates[0][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_BORDER)) << what;
        EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE)) << what;
        EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA)) << what;
        EXPECT_EQ(c27[2], 1.f) << what;
        // The passes are not interleaved per sub-area: draws 0 to 3 are the grass pass and draws 4
        // to 7 the shadow pass, so this is the second pass's first draw.
        const DrawRecord& s = draws[4];
        EXPECT_EQ(ShaderId(s.vertexShader), 4) << what;
        EXPECT_EQ(s.textures[1], shadowTexture) << what;
        EXPECT_EQ(s.textures[3], bladeTexture) << what;
        // Selecting the current colour hands the result of the earlier stages on unchanged, so the
        // blade texture bound here adds no colour to the shadow pass.
        EXPECT_EQ(s.stageStates[3][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1)) << what;
        EXPECT_EQ(s.stageStates[3][D3DTSS_COLORARG1], DWORD(D3DTA_CURRENT)) << what;
        EXPECT_EQ(s.stageStates[4][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << what;
        EXPECT_EQ(s.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE)) << what;
        // Together with the destination factor below, this gives source x destination +
        // destination x source, twice their product. A source of 0.5 leaves the picture as it was,
        // and 0.25 halves it.
        EXPECT_EQ(s.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_DESTCOLOR)) << what;
        EXPECT_EQ(s.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_SRCCOLOR)) << what;
        EXPECT_EQ(s.VertexConstant(27)[3], 5.f) << what;
        break;
      }
      case 4:
        EXPECT_EQ(d.vertexShader, nullptr) << what;
        EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0))) << what;
        EXPECT_EQ(D3DXMATRIX(d.Transform(D3DTS_WORLD)), ground->m_mWorld) << what;
        // Read after the frame has ended: unlike the cull mode, the world transform stays set to
        // the ground's.
        EXPECT_EQ(*manager->GetTransform(D3DTS_WORLD), ground->m_mWorld) << what;
        EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(FALSE)) << what;
        break;
    }
    // The frame's states are taken back.
    EXPECT_EQ(manager->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW)) << what;
  }
}

TEST_F(GrassRenderTest, SubAreasBeyondTheDistanceOrOutOfViewAreSkippedButCounted) {
  GrassController grass(scene.get(), &caps);
  GrassSurface* pSurface = MakeSurface(grass, 3);
  ASSERT_EQ(pSurface->GetSubAreaCount(), 4u);
  std::vector<UINT> blades;
  for (unsigned i = 0; i < 4; ++i) blades.push_back(UINT(pSurface->GetSubArea(i)->GetBladeCount()));

  // The first two are beyond the distance: the third's draw starts after their blades.
  pSurface->SetMaxDrawDistance(100);
  // The limit is exclusive: a sub-area at exactly 100 is skipped, while one at 99.9 is drawn. The
  // fourth keeps the distance it already had. With 12 blades in each, the two remaining draws
  // would start at blades 24 and 36.
  pSurface->GetSubArea(0)->SetDistance(100);
  pSurface->GetSubArea(1)->SetDistance(FLT_MAX);
  pSurface->GetSubArea(2)->SetDistance(99.9f);
  std::vector<DrawRecord> draws = Frame([&] { pSurface->Render(); });
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(StartBlades(*pSurface, draws), (std::vector<UINT>{blades[0] + blades[1], blades[0] + blades[1] + blades[2]}));
  EXPECT_EQ(draws[0].primitiveCount, 2 * blades[2]);
  EXPECT_EQ(pSurface->GetRenderedSubAreaCount(), 2);

  // An earlier frame's visible flag does not count without frustum culling.
  pSurface->UpdateDistances(D3DXVECTOR3(0, 0, 0));
  pSurface->GetSubArea(3)->SetVisible(false);
  EXPECT_EQ(Frame([&] { pSurface->Render(); }).size(), 4u);

  // With culling, the surface box outside one plane draws nothing.
  pSurface->SetUseFrustumCulling(true);
  EXPECT_EQ(Frame([&] { pSurface->Render(); }).size(), 4u);
  EXPECT_TRUE(pSurface->IsInView());
  Place(30);  // past the ground, looking away from it
  EXPECT_TRUE(Frame([&] { pSurface->Render(); }).empty());
  EXPECT_FALSE(pSurface->IsInView());
  // The count belongs to the latest frame and must drop to 0 even when the whole surface is
  // rejected, not keep the 4 of the frame before.
  EXPECT_EQ(pSurface->GetRenderedSubAreaCount(), 0);
}

TEST_F(GrassRenderTest, ShaderConstantsAndFiniteFogSlopes) {
  WriteAllShaders();
  // The returned values are ignored; the calls are there to put the keys in the tuning. The
  // controller creates its surface from them in its constructor, with no surface added by hand, so
  // the keys and the height map have to exist first.
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 1);
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.ShowSurface", 1);
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  GrassController grass(scene.get(), &caps, &tuning, "Grass", 0, "Ambient.Grass");
  ASSERT_EQ(grass.GetGrassSurfaceCount(), 1u);
  GetGlobalTimer()->SetTime(2.5f);
  struct Case {
    float start, end;
    float slope;
  };
  // The slope is 1 / (end - start): 1 / (50 - 10) = 0.025. Equal ends would divide by zero, and
  // 1e30 stands in to keep the constant finite. Both cases use one controller, so the second also
  // shows that new fog reaches the constants.
  for (const Case& c : {Case{10, 50, 1.f / 40}, Case{30, 30, 1e30f}}) {
    FogParameters fog;
    fog.m_dwColor = 0xFF336699;
    fog.m_fLinearStart = c.start;
    fog.m_fLinearEnd = c.end;
    fog.m_fDensity = 0.25f;
    grass.SetFog(fog);
    const std::vector<DrawRecord> draws = Frame([&] { grass.Render(); });
    ASSERT_FALSE(draws.empty());
    const DrawRecord& d = draws[0];
    auto row = [&](UINT reg) {
      const float* v = d.VertexConstant(reg);
      return D3DXVECTOR4(v[0], v[1], v[2], v[3]);
    };
    EXPECT_EQ(row(0), D3DXVECTOR4(0, 0.5f, 1, 2));
    EXPECT_EQ(row(1).x, float(GetGlobalTimer()->GetTime()) - 0.f);
    EXPECT_EQ(row(8), D3DXVECTOR4(-0.161616161f, 0.00833330024f, -0.000198409994f, 0.00000275573097f));
    EXPECT_EQ(row(10), D3DXVECTOR4(1.07f, 0, 0, 0));
    EXPECT_EQ(row(11), D3DXVECTOR4(1, 1, 1, 1));
    EXPECT_EQ(row(14), D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.008f));
    EXPECT_EQ(row(16), D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
    EXPECT_EQ(row(17), D3DXVECTOR4(4, D3DX_PI / 2, D3DX_PI, 2 * D3DX_PI));
    EXPECT_EQ(row(19), D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
    // The grid is 10 x 10 at height -1 under the ground at z -1.
    EXPECT_EQ(row(20), D3DXVECTOR4(0.1f, 0.1f, 1, 0));
    EXPECT_EQ(row(21), D3DXVECTOR4(10, 10, 0, 0));
    EXPECT_EQ(row(22), D3DXVECTOR4(c.start, c.end, c.slope, 0.25f));
    EXPECT_EQ(row(27), D3DXVECTOR4(0, 0, 1, 0));
    EXPECT_EQ(row(28), D3DXVECTOR4(0.999f, c.end, c.slope, 1));
    // No secondary fog: start and end 0, a finite slope all the same.
    EXPECT_EQ(row(29), D3DXVECTOR4(0.999f, 0, 1e30f, 0));
    // The comparison is exact, so the expected value uses the factor itself, not a division by
    // 255. The bytes 51, 102 and 153 come to about 0.2, 0.4 and 0.6.
    EXPECT_EQ(row(30), D3DXVECTOR4(0x33 * 0.003921569f, 0x66 * 0.003921569f, 0x99 * 0.003921569f, 1));
    EXPECT_EQ(row(31), D3DXVECTOR4(0, 0, 0, 1));
    EXPECT_EQ(row(32), D3DXVECTOR4(0, 0, 0, 0));
    EXPECT_EQ(row(37), D3DXVECTOR4(0, 0.001f, 1000, 1000));
    EXPECT_EQ(row(38), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
    // Also covers registers without an expected value above, where an infinity or a NaN would
    // otherwise go unnoticed.
    for (UINT reg = 0; reg <= 38; ++reg)
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(d.VertexConstant(reg)[i])) << reg;
    // World, world x view and world x view x projection, transposed.
    D3DXMATRIX wv, wvp, t;
    D3DXMatrixMultiply(&wv, &ground->m_mWorld, manager->GetTransform(D3DTS_VIEW));
    D3DXMatrixMultiply(&wvp, &wv, manager->GetTransform(D3DTS_PROJECTION));
    // Each matrix fills four registers in a row, 4 to 7, 23 to 26 and 33 to 36, so the index below
    // runs on through 16 floats from the first of them.
    for (const auto& m : {std::make_pair(4u, wvp), std::make_pair(23u, wv), std::make_pair(33u, ground->m_mWorld)}) {
      D3DXMatrixTranspose(&t, &m.second);
      for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(d.VertexConstant(m.first)[i], t[i]) << m.first << " " << i;
    }
  }
}

TEST_F(GrassRenderTest, ControllerDrawsSurfacesFarthestFirst) {
  GeomObject* far = AddGround("Grass_Surface02", D3DXVECTOR3(-5, 40, -1));
  GrassController grass(scene.get(), &caps);
  // The near surface is added first, so the far one can come first in the draws only if the
  // controller reorders them.
  GrassSurface* pNear = MakeSurface(grass);
  GrassGenerationParams params = Params(sample, far);
  params.m_pWalkableSurface = Grid(far);
  GrassSurface* pFar = grass.AddSurface(params);
  ASSERT_TRUE(pNear && pFar);
  const std::vector<DrawRecord> draws = Frame([&] { grass.Render(); });
  ASSERT_EQ(draws.size(), 8u);
  EXPECT_EQ(draws[0].streams[0].offset, pFar->GetVertexHandle()->GetOffset());
  EXPECT_EQ(draws[4].streams[0].offset, pNear->GetVertexHandle()->GetOffset());
  // Drawing reorders the controller's own list, so an index taken before a frame may name another
  // surface after it.
  EXPECT_EQ(grass.GetGrassSurface(0), pFar);
  // The distance is measured to the ground's origin corner at (-5, 40, -1), about 40.3, not to its
  // nearest point or its centre.
  EXPECT_FLOAT_EQ(pFar->GetDistance(), std::hypot(5.f, 40.f, 1.f));
  EXPECT_EQ(pNear->GetEye(), D3DXVECTOR3(0, 0, 0));
}

TEST_F(GrassRenderTest, SortingOrdersEachSubAreaByDepthAndSkips32BitIndices) {
  GrassController grass(scene.get(), &caps);
  GrassSurface* pSurface = MakeSurface(grass, 2);
  // A first frame brings the index data up to date, so that the flag found cleared after sorting
  // is the sort's doing. The frame at the end of the loop does the same for the second direction.
  Frame([&] { pSurface->Render(); });
  EXPECT_TRUE(pSurface->GetIndexHandle()->IsUpToDate());
  const D3DXVECTOR3 eye(0, 0, 0);
  for (bool farToNear : {true, false}) {
    grass.SortTriangles(eye, farToNear);
    EXPECT_FALSE(pSurface->GetIndexHandle()->IsUpToDate());
    const std::vector<float> v = Vertices(*pSurface);
    const std::vector<uint32_t> indices = Indices(*pSurface);
    unsigned t = 0;
    // Sorting stays inside each sub-area's index range, since the draws rely on those ranges. The
    // running triangle number t therefore moves on by two per blade, and the comparison starts
    // afresh with every sub-area.
    for (unsigned a = 0; a < pSurface->GetSubAreaCount(); ++a) {
      const unsigned count = 2 * pSurface->GetSubArea(a)->GetBladeCount();
      float previous = farToNear ? FLT_MAX : -FLT_MAX;
      for (unsigned i = t; i < t + count; ++i) {
        D3DXVECTOR3 mean(0, 0, 0);
        for (int k = 0; k < 3; ++k) {
          const float* p = &v[indices[i * 3 + k] * 6];
          mean += D3DXVECTOR3(p[0], p[1], p[2]) / 3;
        }
        // The vertices are in the ground's local space and the eye is in the world. The length
        // alone serves as the distance because the eye is at the origin; another eye would have to
        // be subtracted first.
        D3DXVec3TransformCoord(&mean, &mean, &ground->m_mWorld);
        const float distance = D3DXVec3Length(&mean);
        // The small tolerance allows for rounding, as the centres are worked out again here and
        // nearly equal distances may come out swapped.
        EXPECT_TRUE(farToNear ? distance <= previous + 1e-4f : distance >= previous - 1e-4f) << a << " " << i;
        previous = distance;
      }
      t += count;
    }
    Frame([&] { pSurface->Render(); });
  }

  // A surface of 32-bit indices is left as it is.
  GrassSurface* pWide = MakeSurface(grass, 200);
  // Fatal, because with 16-bit indices the sort would go ahead and the checks below would not test
  // the skip. If the density or the ground's size changes, the surface must stay large enough for
  // 32-bit indices.
  ASSERT_EQ(pWide->GetIndexFormat(), D3DFMT_INDEX32);
  const std::vector<uint32_t> before = Indices(*pWide);
  ResetMainLog();
  // Sorted directly and not through the controller, which also holds the 16-bit surface; the log
  // was emptied just before, so the one message expected is this surface's.
  pWide->SortTriangles(eye, true);
  EXPECT_EQ(Indices(*pWide), before);
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{"Grass surface \"Grass_Surface01\" has 32-bit indices: its triangles are not sorted.\n"});
}

TEST_F(GrassRenderTest, DebugLinesOutlineTheGridAndEveryBox) {
  GrassController grass(scene.get(), &caps);
  GrassSurface* pSurface = MakeSurface(grass);
  CDebugInfo* pDebug = GetDebugInfo();
  // Line vertices add up over calls, so each count is taken relative to this one.
  const UINT start = pDebug->GetWorldLines().GetVertexCount();
  pSurface->GetWalkableSurface()->GetNet().DebugRender(pDebug);
  const UINT net = pDebug->GetWorldLines().GetVertexCount() - start;
  EXPECT_GT(net, 0u);
  pSurface->DebugRender();
  // The grid was drawn twice, once alone to measure it and once by the surface. A box has 12 edges
  // of two vertices, and there is one for the surface and one per sub-area: with four sub-areas, 2
  // x 12 x 5 = 120 vertices on top of the grids.
  EXPECT_EQ(pDebug->GetWorldLines().GetVertexCount() - start, 2 * net + 2 * 12 * (1 + pSurface->GetSubAreaCount()));
}

}  // namespace
