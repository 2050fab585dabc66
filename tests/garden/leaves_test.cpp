// Leaves objects: what is in force at their draws (constants, shaders, states) in each variant, the
// wind, the sort distance and the frustum.
#include <cfloat>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GradientNoise.h"
#include "leaves_fixture.h"
#include "support/renderer.h"

namespace {

using platform_testing::DrawRecord;

// Draw renders one leaves object on its own and returns its records, and the Expect helpers
// compare shader constants in such a record. The tests use DrawFrame instead where the manager's
// order matters.
class LeavesTest : public LeavesFixture {
 protected:
  // One manager with the linear-fog shaders of Fog(0) loaded and one leaves object "Bush01" at y = 10.
  Leaves* MakeLeaves(LeavesManager& leaves, const std::string& name = "Bush01",
                     D3DXVECTOR3 at = D3DXVECTOR3(0, 10, 0)) {
    // Two meshes, so a visible leaves object gives two draw records.
    AddLeafObject(name, 2, at);
    Leaves* pLeaves = leaves.AddLeaves(name);
    // Comes after AddLeaves because shaders are loaded for leaves that exist. Calling it again for
    // a second object on the same manager gives that one its shader too.
    leaves.SetFog(Fog(0));
    return pLeaves;
  }
  // Goes past the manager, so nothing is sorted here. The journal is cleared first, which leaves
  // just this object's draws in the result.
  std::vector<DrawRecord> Draw(Leaves* pLeaves) {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pLeaves->Render();
    device->EndScene();
    return journal.Draws();
  }
  // Marks registers so that a draw shows which ones the leaves left alone.
  void MarkConstants(std::initializer_list<UINT> registers) {
    // Written straight to the device. The value -7 is one that no test gives to the leaves, so
    // finding it in a draw means the register was not touched.
    const float mark[4] = {-7, -7, -7, -7};
    for (UINT r : registers) device->SetVertexShaderConstantF(r, mark, 1);
  }
  static void ExpectConstant(const DrawRecord& d, UINT reg, const D3DXVECTOR4& v) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d.VertexConstant(reg)[i], v[i]) << "c" << reg << "[" << i << "]";
  }
  // Compares four registers in a row, one matrix row in each. The caller passes the matrix as the
  // shader sees it, that is, already transposed. The tolerance is absolute because the products
  // carry rounding.
  static void ExpectMatrix(const DrawRecord& d, UINT reg, const D3DXMATRIX& m) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(d.VertexConstant(reg + r)[c], m(r, c), 1e-5f) << "c" << reg + r;
  }
};

TEST_F(LeavesTest, NormalDrawHasEveryConstantShaderAndStateInForce) {
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = MakeLeaves(leaves);
  // The components differ within each vector, and neighbouring vectors differ too, so a swapped
  // lane or a swapped register shows up.
  pLeaves->SetWaveDistortX(D3DXVECTOR4(1, 2, 3, 4));
  pLeaves->SetWaveDistortY(D3DXVECTOR4(5, 6, 7, 8));
  pLeaves->SetWaveDistortZ(D3DXVECTOR4(9, 10, 11, 12));
  pLeaves->SetWaveDirX(D3DXVECTOR4(0.1f, 0.2f, 0.3f, 0.4f));
  pLeaves->SetWaveDirY(D3DXVECTOR4(0.5f, 0.6f, 0.7f, 0.8f));
  pLeaves->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
  pLeaves->SetLightingWaveScale(D3DXVECTOR4(0.4f, 0.2f, 0.1f, 0));
  pLeaves->SetLightingScaleBias(D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
  pLeaves->SetWaveFrequency(0.02f);
  pLeaves->SetCustomAmbient(D3DXVECTOR4(0.5f, 0.6f, 0.7f, 0.8f));
  // Moves the clock 2.5 seconds on from where it stands, and c1.x has to show those 2.5. SetTime
  // takes a float, hence the tolerance in that check.
  GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + 2.5));
  MarkConstants({2, 3, 9});
  // Reversed indices: 7 - stage equals stage for none of the eight stages, so every stage has to
  // be reset by the leaves to pass the check below.
  for (DWORD stage = 0; stage < 8; ++stage) manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 7 - stage);

  const std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_EQ(draws.size(), 2u);  // one per mesh
  D3DXMATRIX wv, wvp;
  // World x view is needed by itself for c21 and as a factor of the full product, so both products
  // are formed before either is transposed. Transposing wv first would spoil wvp.
  D3DXMatrixMultiply(&wv, &pLeaves->GetObject()->m_mWorld, manager->GetTransform(D3DTS_VIEW));
  D3DXMatrixMultiply(&wvp, &wv, manager->GetTransform(D3DTS_PROJECTION));
  D3DXMatrixTranspose(&wv, &wv);
  D3DXMatrixTranspose(&wvp, &wvp);
  for (const DrawRecord& d : draws) {
    ExpectConstant(d, 0, D3DXVECTOR4(0, 0.5f, 1, 2));
    EXPECT_NEAR(d.VertexConstant(1)[0], 2.5f, 1e-4f);
    ExpectMatrix(d, 4, wvp);
    ExpectConstant(d, 8, D3DXVECTOR4(-0.16161616f, 0.0083333f, -0.00019841f, 0.000002755731f));
    ExpectConstant(d, 10, D3DXVECTOR4(1.07f, 0, 0, 0));
    // Wind change frequency 0 and the wind scales of construction: the distortion as it was set.
    ExpectConstant(d, 11, D3DXVECTOR4(1, 2, 3, 4));
    ExpectConstant(d, 12, D3DXVECTOR4(5, 6, 7, 8));
    ExpectConstant(d, 13, D3DXVECTOR4(9, 10, 11, 12));
    ExpectConstant(d, 14, D3DXVECTOR4(0.1f, 0.2f, 0.3f, 0.4f));
    ExpectConstant(d, 15, D3DXVECTOR4(0.5f, 0.6f, 0.7f, 0.8f));
    ExpectConstant(d, 16, D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
    ExpectConstant(d, 17, D3DXVECTOR4(4, D3DX_PI / 2, D3DX_PI, 2 * D3DX_PI));
    ExpectConstant(d, 18, D3DXVECTOR4(0.4f, 0.2f, 0.1f, 0));
    ExpectConstant(d, 19, D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
    // Linear fog from 10 to 50: start, end and the reciprocal of the range, 1 / (50 - 10) = 1/40,
    // which spares the shader a division.
    ExpectConstant(d, 20, D3DXVECTOR4(10, 50, 1.0f / 40, 0.1f));
    ExpectMatrix(d, 21, wv);
    ExpectConstant(d, 25, D3DXVECTOR4(0.02f, 0.01f, 0.001f, 0.0001f));
    ExpectConstant(d, 26, D3DXVECTOR4(0.5f, 0.6f, 0.7f, 0.8f));
    // The marks survive, so the leaves do not write these three registers.
    for (UINT r : {2u, 3u, 9u}) EXPECT_EQ(d.VertexConstant(r)[0], -7.f) << "c" << r;
    EXPECT_EQ(ShaderKind(d.vertexShader), "LeavesFogLinear");
    EXPECT_NE(d.declaration, nullptr);
    // The leaves bring a vertex shader and no pixel shader; the texture stages do the pixel work.
    EXPECT_EQ(d.pixelShader, nullptr);
    for (DWORD stage = 0; stage < 8; ++stage) EXPECT_EQ(d.stageStates[stage][D3DTSS_TEXCOORDINDEX], stage);
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  }
  // The states go through the manager's cache, so that a pop restores them.
  DWORD blend = 0;
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  EXPECT_EQ(blend, static_cast<DWORD>(TRUE));
}

// In pixels: an unlit leaf drawn by its shader (the custom ambient as its colour) with a material of
// the built-in diffuse document whose texture's alpha is tested: the opaque half shows texture x
// ambient, the half below the reference is cut away.
TEST_F(LeavesTest, TheLeafShaderColoursTheTextureAndTheAlphaTestCutsItsHoles) {
  // The pixel checks below need a device that really rasterises.
  SKIP_UNLESS_DEVICE_DRAWS(device);
  IDirect3DSurface9* target = LockableTarget(16, 16);
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  // The shipped document is copied to where the test's effects are written, so the material finds
  // the real diffuse effect there.
  std::ifstream document(RESOURCE_DIR "/effects/DIFFUSE.XML", std::ios::binary);
  std::ostringstream text;
  text << document.rdbuf();
  WriteEffect("DIFFUSE.XML", text.str());
  // Texels 0-3 opaque, 4-7 below the reference.
  std::vector<DWORD> texels(4, 0xFF40C080);
  // Adds four texels of alpha 0x40. They are pure red, so a hole that was drawn by mistake would
  // stand out against the black target.
  texels.resize(8, 0x40FF0000);
  IDirect3DTexture9* texture = FilledTexture(8, 1, texels);
  Material* material = NewMaterial("Leaf", {MapDiffuseAlpha});
  material->GetDiffuseAlphaMap().AddTexture(texture);
  // The reference lies between the two alphas: 0xFF passes and 0x40 is cut.
  material->SetAlphaRef(0x80);

  GeomObject* bush = AddLeafObject("Bush01", 1, D3DXVECTOR3(0, 1.5f, 0));  // close: the quad fills the view's middle
  bush->GetMesh(0)->SetMaterial(material);
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = leaves.AddLeaves("Bush01");
  // Set before SetFog so that the unlit text is the one asked for when the shaders are loaded.
  leaves.SetLighting(false);
  leaves.SetFog(Fog(0));  // from 10 on: none here
  // Without distortion the vertices stay where the mesh has them, and the points projected below
  // hit the intended texels.
  pLeaves->SetWaveDistort(D3DXVECTOR3(0, 0, 0));
  pLeaves->SetCustomAmbient(D3DXVECTOR4(0.5f, 0.75f, 1, 1));
  // Cleared to black, so a cut pixel and a pixel outside the leaf both read as 0 in the colour
  // checks.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  const std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(ShaderKind(draws[0].vertexShader), "LeavesNoLightingFogLinear");
  EXPECT_EQ(draws[0].textures[0], texture);

  // Where the middles of texel 2 and texel 5 (u = 5/16 and 11/16, x = 2u - 1) show.
  D3DVIEWPORT9 viewport = draws[0].viewport;
  // Identity, because the points are already given in world space, with the object's height of 1.5
  // included. They lie at x = -0.375 and x = 0.375, one in each half of the quad.
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  const auto pixel = [&](float u) {
    const D3DXVECTOR3 point(2 * u - 1, 1.5f, 0);
    D3DXVECTOR3 screen;
    D3DXVec3Project(&screen, &point, &viewport, manager->GetTransform(D3DTS_PROJECTION),
                    manager->GetTransform(D3DTS_VIEW), &world);
    return Pixel32(target, UINT(screen.x), UINT(screen.y)) & 0xFFFFFF;
  };
  const DWORD opaque = pixel(5.f / 16), cut = pixel(11.f / 16);
  const DWORD expected[3] = {0x20, 0x90, 0x80};  // (0x40, 0xC0, 0x80) x (0.5, 0.75, 1)
  // The shifts 16, 8 and 0 pick red, green and blue in turn. A difference of 3 allows for rounding
  // in the interpolation and the blend.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(int((opaque >> (16 - 8 * c)) & 0xFF), int(expected[c]), 3) << std::hex << opaque;
  EXPECT_EQ(cut, 0u) << std::hex << cut;
  EXPECT_EQ(Pixel32(target, 0, 0) & 0xFFFFFF, 0u) << "outside the leaf";
  target->Release();
  texture->Release();
}

TEST_F(LeavesTest, WindScalesTheDistortionBetweenItsMinimumAndMaximum) {
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = MakeLeaves(leaves);
  pLeaves->SetWaveDistort(D3DXVECTOR3(1, 2, 3));
  // Later times are set relative to this moment, so the test does not depend on how long the clock
  // has been running.
  const double start = GetGlobalTimer()->GetTime();
  // Change frequency 0 reads the noise at its lattice point (0): the scale is the minimum.
  pLeaves->SetWindMinScale(0.6f);
  // The scale is min + noise x (max - min). With frequency 0 the noise position stays 0 after
  // three seconds just as at the start, which leaves min: 2 x 0.6 = 1.2 in each lane of the Y
  // distortion.
  pLeaves->SetWindMaxScale(1.0f);
  GetGlobalTimer()->SetTime(static_cast<float>(start + 3));
  ASSERT_EQ(Draw(pLeaves).size(), 2u);
  EXPECT_FLOAT_EQ(pLeaves->GetCurrentDistortY().w, 2 * 0.6f);

  // The shipped values: 0.6 + 0.4 n, below 0.6 while the noise is negative.
  pLeaves->SetWindChangeFrequency(0.2f);
  bool bBelowMinimum = false;
  // Multiplied by 0.2 these give 0.26, 0.58, 0.82, 1.54, 1.88 and 2.52. None is a whole number,
  // where gradient noise is zero and the check would say little.
  for (float seconds : {1.3f, 2.9f, 4.1f, 7.7f, 9.4f, 12.6f}) {
    GetGlobalTimer()->SetTime(static_cast<float>(start + seconds));
    const std::vector<DrawRecord> draws = Draw(pLeaves);
    ASSERT_EQ(draws.size(), 2u);
    // One position serves all three axes, so the noise is read along the diagonal. The product is
    // formed in double and narrowed afterwards.
    const float t = static_cast<float>(seconds * 0.2);
    const float scale = 0.6f + GradientNoise3(t, t, t) * 0.4f;
    EXPECT_NEAR(draws[0].VertexConstant(11)[0], 1 * scale, 1e-4f) << seconds;
    EXPECT_NEAR(draws[0].VertexConstant(13)[2], 3 * scale, 1e-4f) << seconds;
    EXPECT_NEAR(pLeaves->GetCurrentDistortY().x, 2 * scale, 1e-4f) << seconds;
    // At least one of the samples has to fall below 0.6. This shows that the minimum is the middle
    // of the swing and not a limit that the scale is clamped to.
    bBelowMinimum = bBelowMinimum || scale < 0.6f;
  }
  EXPECT_TRUE(bBelowMinimum);
}

TEST_F(LeavesTest, FarthestLeavesDrawFirstAndNoCameraKeepsTheDistance) {
  LeavesManager leaves(scene.get());
  Leaves* pNear = MakeLeaves(leaves, "Near", D3DXVECTOR3(0, 10, 0));
  Leaves* pFar = MakeLeaves(leaves, "Far", D3DXVECTOR3(0, 20, 0));
  // Until the first update the distance is this start value and says nothing about the position.
  EXPECT_EQ(pNear->GetSortDistance(), FLT_MAX);
  const std::vector<DrawRecord> draws = DrawFrame(leaves);
  // The distance is stored negated. An object 20 away gets -20, which is less than -10, so going
  // from small to large draws the farthest first, as blending needs.
  EXPECT_FLOAT_EQ(pNear->GetSortDistance(), -10.f);
  EXPECT_FLOAT_EQ(pFar->GetSortDistance(), -20.f);
  // Sorting rearranges the manager's own list. An index into it does not name the same leaves from
  // one frame to the next; FindLeaves goes by name.
  EXPECT_EQ(leaves.GetLeaves(0), pFar);
  ASSERT_EQ(draws.size(), 4u);
  // Far's world x view puts it 20 ahead.
  EXPECT_FLOAT_EQ(draws[0].VertexConstant(23)[3], 20.f);
  // Far's two meshes come first and Near's last. c23 is the third row of the transposed world x
  // view matrix at c21, so its fourth lane is the shift along the viewing direction.
  EXPECT_FLOAT_EQ(draws[3].VertexConstant(23)[3], 10.f);

  scene->SetCamera(nullptr);
  // The height is written into the world matrix directly. If the distance were computed again it
  // would move away from -10, so the unchanged value shows that the update was passed over.
  pNear->GetObject()->m_mWorld._42 = 30;
  leaves.UpdateSortDistances();
  EXPECT_FLOAT_EQ(pNear->GetSortDistance(), -10.f);
}

TEST_F(LeavesTest, UnlitLeavesLeaveTheLightingConstantsAndShadowsUploadThem) {
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = MakeLeaves(leaves);
  // Real values are set before the marks, so an upload by the unlit variant would visibly replace
  // the -7.
  pLeaves->SetLightingWaveScale(D3DXVECTOR4(0.4f, 0.2f, 0.1f, 0));
  pLeaves->SetLightingScaleBias(D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
  pLeaves->SetLighting(false);
  MarkConstants({18, 19});
  std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws[0].VertexConstant(18)[0], -7.f);
  EXPECT_EQ(draws[0].VertexConstant(19)[3], -7.f);

  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 2.0f, 300.0f);
  // The shadow projection takes c26 to c29. In the normal variant c26 holds the custom ambient, so
  // what that register means depends on the variant being drawn.
  pLeaves->SetProjectionMatrix(projection);
  // Lighting is still switched off here. The shadow variant uploads c18 and c19 regardless of that
  // flag.
  pLeaves->SetProjectedShadows(true);
  // Index 6 at stage 3 and blending off are the opposite of what a normal draw sets, so they
  // reveal whether the shadow variant touches the states.
  manager->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 6);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  draws = Draw(pLeaves);
  ASSERT_EQ(draws.size(), 2u);
  ExpectConstant(draws[0], 18, D3DXVECTOR4(0.4f, 0.2f, 0.1f, 0));
  ExpectConstant(draws[0], 19, D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
  D3DXMATRIX transposed;
  D3DXMatrixTranspose(&transposed, &projection);
  ExpectMatrix(draws[0], 26, transposed);
  EXPECT_EQ(ShaderKind(draws[0].vertexShader), "LeavesProjShadowsFogLinear");
  // The shadow variant changes no state, and the meshes keep the shadow shader bound.
  EXPECT_EQ(draws[0].stageStates[3][D3DTSS_TEXCOORDINDEX], 6u);
  EXPECT_EQ(draws[0].renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(ShaderKind(draws[1].vertexShader), "LeavesProjShadowsFogLinear");
}

TEST_F(LeavesTest, LeavesOutsideTheFrustumComputeAndDrawNothing) {
  LeavesManager leaves(scene.get());
  // The view runs along positive y from near the origin: this one lies behind it, and the next one
  // is ahead but far to the side.
  Leaves* pBehind = MakeLeaves(leaves, "Behind", D3DXVECTOR3(0, -10, 0));
  Leaves* pAside = MakeLeaves(leaves, "Aside", D3DXVECTOR3(50, 10, 0));
  Leaves* pEdge = MakeLeaves(leaves, "Edge", D3DXVECTOR3(10.5f, 10, 0));  // its box reaches into view
  // A distortion other than zero, so that a wind calculation would leave a trace in the current
  // distortion.
  for (Leaves* p : {pBehind, pAside, pEdge}) p->SetWaveDistort(D3DXVECTOR3(1, 1, 1));
  EXPECT_TRUE(Draw(pBehind).empty());
  EXPECT_TRUE(Draw(pAside).empty());
  // Still zero: the frustum test comes before the wind, and leaves out of view skip both. Their
  // current distortion is therefore no guide to what was set.
  EXPECT_EQ(pBehind->GetCurrentDistortX().x, 0.f);
  EXPECT_EQ(Draw(pEdge).size(), 2u);
  // With the wind settings of construction the distortion comes through unscaled, so 1 stays 1.
  EXPECT_EQ(pEdge->GetCurrentDistortX().x, 1.f);
  // The object draws its meshes itself: hidden, it draws none.
  pEdge->GetObject()->SetVisible(false, false);
  EXPECT_TRUE(Draw(pEdge).empty());
}

TEST_F(LeavesTest, WithoutAShaderMeshesKeepTheirOwnFormatAndTheStatesAreSet) {
  // MakeLeaves is not used here because its SetFog would load the shaders.
  AddLeafObject("Bush01", 2);
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = leaves.AddLeaves("Bush01");  // nothing loaded yet: a null shader
  // Set to the opposite first, so that the TRUE found in the draw must come from the leaves.
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  const std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2));
    EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(d.stageStates[5][D3DTSS_TEXCOORDINDEX], 5u);
  }
  // With the shader the meshes draw through it, and set their own format again afterwards.
  leaves.SetFog(Fog(0));
  // Looks at the second mesh: the shader has to stay bound from one mesh to the next.
  EXPECT_EQ(ShaderKind(Draw(pLeaves).at(1).vertexShader), "LeavesFogLinear");
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  // Draws the mesh by itself right after the leaves, without going through them. It must not
  // inherit their shader, so it has to set its own format and clear the shader.
  pLeaves->GetObject()->GetMesh(0)->RenderPasses(device);
  device->EndScene();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].vertexShader, nullptr);
  EXPECT_EQ(journal.Draws()[0].fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2));
}

TEST_F(LeavesTest, MaterialEffectTakesTheWaveVariablesAndNamesTheMissingOnes) {
  // The pass reads the distortion and the speed but not the directions.
  WriteEffect("WAVE.XML", Document("BasicLeafWave", {"Diffuse3", "Projection"}, TechniqueText("T", {PositionShader() + VertexConstant(11, "waveDistortx") +
                                                                      VertexConstant(12, "waveDistorty") +
                                                                      VertexConstant(13, "waveDistortz") +
                                                                      VertexConstant(16, "waveSpeed")})));
  Material* pMaterial = new Material();
  pMaterial->SetName("Wave");
  // These are the two maps that the document above is declared for, and they lead the material to
  // that effect. The effect name in the log messages below confirms it.
  pMaterial->GetMaterialEffect().SetMapPresent(MapDiffuse3, true);
  pMaterial->GetMaterialEffect().SetMapPresent(MapProjection, true);
  scene->SetMaterial("Wave", pMaterial);
  GeomObject* pObject = AddLeafObject("Bush01", 2);
  for (Mesh* pMesh : pObject->GetMeshes()) pMesh->SetMaterial(pMaterial);
  LeavesManager leaves(scene.get());
  // Set on the manager before any leaves exist: AddLeaves passes the setting on to the new object.
  leaves.SetUseMaterialEffect(true);
  Leaves* pLeaves = leaves.AddLeaves("Bush01");
  ASSERT_TRUE(pLeaves->GetUseMaterialEffect());
  leaves.SetFog(Fog(0));  // loads nothing for leaves drawn with their material
  pLeaves->SetWaveDistort(D3DXVECTOR3(1, 2, 3));
  pLeaves->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
  // The effect has no variable for this. The direction must be reported as missing without keeping
  // the other values from their registers.
  pLeaves->SetWaveDirX(D3DXVECTOR4(1, 1, 1, 1));
  // Drops messages from the setup, since the whole log is compared after the draw.
  ResetMainLog();
  const std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_EQ(draws.size(), 2u) << ::testing::PrintToString(LogMessages());
  for (const DrawRecord& d : draws) {
    // SetWaveDistort spreads each component over all four lanes of its own vector: 1 fills c11, 2
    // fills c12 and 3 fills c13.
    ExpectConstant(d, 11, D3DXVECTOR4(1, 1, 1, 1));
    ExpectConstant(d, 12, D3DXVECTOR4(2, 2, 2, 2));
    ExpectConstant(d, 13, D3DXVECTOR4(3, 3, 3, 3));
    ExpectConstant(d, 16, D3DXVECTOR4(0.3f, 0.4f, 0.5f, 0.6f));
    // The kind "other" means none of the leaves' own texts: the pass draws with the shader of its
    // effect.
    EXPECT_EQ(ShaderKind(d.vertexShader), "other");
  }
  EXPECT_EQ(LiveCount("VertexShader"), 1);  // the effect's own
  // One line per missing name, per mesh, per drawn frame.
  const std::string dirx = "Error: Can't find variable \"waveDirx\" in effect \"BasicLeafWave\"\n";
  const std::string diry = "Error: Can't find variable \"waveDiry\" in effect \"BasicLeafWave\"\n";
  // Two meshes with two missing names each make four lines, grouped by mesh.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{dirx, diry, dirx, diry}));
}

TEST_F(LeavesTest, EqualLinearFogStartAndEndGiveAFiniteSteepSlope) {
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = MakeLeaves(leaves);
  FogParameters fog = Fog(0);
  // With start equal to end the range is 30 - 30 = 0, and a plain reciprocal of it would be
  // infinite.
  fog.m_fLinearStart = fog.m_fLinearEnd = 30;
  leaves.SetFog(fog);
  const std::vector<DrawRecord> draws = Draw(pLeaves);
  ASSERT_FALSE(draws.empty());
  const float slope = draws[0].VertexConstant(20)[2];
  EXPECT_TRUE(std::isfinite(slope));
  EXPECT_GT(slope, 1e20f);
  // The shader's fog then steps at the end distance: full before it, none beyond, 0 at it.
  for (float depth : {29.f, 30.f, 31.f}) {
    // The shader text is run on a single vertex at the given depth along the view. No device draw
    // is involved, so the fog output can be read directly.
    platform_testing::ShaderRunInput in = LeafVertexInput({0, depth, 0, 1}, 1.0f);
    // Takes the slope that the leaves really uploaded, so the two halves of the test are checked
    // against each other.
    in.constants[20] = {30, 30, slope, 0};
    const platform_testing::ShaderRunResult run = platform_testing::RunShaderResource("LEAVESFOGLINEAR.VSH", in);
    ASSERT_TRUE(run.ok) << run.error;
    const float f = run.Output("oFog")[0];
    // Linear fog is (end - depth) x slope. Depth 29 gives 1 x slope, far above 1, and 31 gives -1
    // x slope, far below 0. The bounds are inequalities because the output is read before any
    // clamping to the range 0 to 1.
    if (depth < 30) {
      EXPECT_GE(f, 1.f);
    } else if (depth == 30) {
      EXPECT_TRUE(std::isfinite(f)) << f;  // an infinite slope made NaN here
    } else {
      EXPECT_LE(f, 0.f);
    }
  }
}

}  // namespace
