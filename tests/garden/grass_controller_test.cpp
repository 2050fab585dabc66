// The grass controller: finding the surface and sample objects, the enabling keys, quality levels,
// height-map files, the grid cache, the shaders by fog mode, rebuilding, and the tuning bindings.
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "grass_fixture.h"

namespace {

// The objects, keys and pictures have to be in place before Make(), because the constructor
// already builds the grass. Later changes to the pictures or the generation keys show only after
// Init().
class GrassControllerTest : public GrassFixture {
 protected:
  // The key must already exist, since the pointer from GetValue is written through without a
  // check.
  void Set(const std::string& key, float value) {
    *tuning.GetValue(key) = value;
    // The write above goes straight into the stored float, so the bound handlers run only because
    // of this call.
    tuning.OnValueChanged(key, value);
  }
  // The fixture keeps ownership of the scene, caps and tuning, which the controller gets as plain
  // pointers. Holding the controller by unique_ptr lets a test destroy it while those three live
  // on.
  std::unique_ptr<GrassController> Make(int quality = 0, const std::string& ambient = "Ambient.Grass") {
    return std::unique_ptr<GrassController>(new GrassController(scene.get(), &caps, &tuning, "Grass", quality, ambient));
  }
  // Looks the object up by name and then compares addresses, so a different object of the same
  // name does not pass.
  bool InScene(GeomObject* pObject) {
    return scene->GetObject(pObject->GetName(), Object::kGeomObject) == pObject;
  }
  // Each surface with sample 01 enabled and a white picture.
  void EnableWithFirstSample(const std::vector<std::string>& surfaces) {
    // "Grass_Surface01" gives the key "Grass.Generation.Grass_Surface01.Grass_Sample01" and the
    // picture "Grass_Surface01_01.jpg". ShowSurface is left undefined here, so these grounds end
    // up hidden.
    for (const std::string& surface : surfaces) {
      tuning.GetValueWithDefault("Grass.Generation." + surface + ".Grass_Sample01", 1);
      WriteHeightMap(surface + "_01.jpg", 0xFFFFFFFF);
    }
  }
  // Returns -1 for a key that does not exist, which tells an undefined key apart from one defined
  // as 0.
  float Value(const std::string& key) { return tuning.Exists(key) ? *tuning.GetValue(key) : -1.f; }
  static const char* const kGridMissing;
};

// Logged when the ground has no saved grid file. The grid is then generated instead, so tests that
// build grass successfully still expect this line.
const char* const GrassControllerTest::kGridMissing =
    "Error loading grass surface Grass_Surface01.bin at GrassController::GetSurface.\n";

TEST_F(GrassControllerTest, ObjectsAreFoundByNumberAndMissingKeysHideAndDisable) {
  GeomObject* first = AddGround("Grass_Surface01");
  GeomObject* child = AddGround("Pebbles");
  first->AddChild(child);
  // Number 02 is left out on purpose: the search stops at the first gap, so this ground is not
  // found, stays in the scene and gets no keys.
  GeomObject* third = AddGround("Grass_Surface03");
  GeomObject* sample1 = AddSample("Grass_Sample01");
  GeomObject* sample2 = AddSample("Grass_Sample02");
  // With the picture present, only the missing pair keys can explain that no grass is made.
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  std::unique_ptr<GrassController> grass = Make();

  EXPECT_EQ(grass->GetSurfaceObjects(), std::vector<GeomObject*>{first});
  EXPECT_EQ(grass->GetSampleObjects(), (std::vector<GeomObject*>{sample1, sample2}));
  // Without its key the surface is defined hidden: out of the scene, itself and its child unseen.
  EXPECT_EQ(Value("Grass.Generation.Grass_Surface01.ShowSurface"), 0.f);
  EXPECT_FALSE(InScene(first));
  EXPECT_FALSE(first->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  EXPECT_TRUE(InScene(third));
  EXPECT_TRUE(third->IsVisible());
  EXPECT_FALSE(InScene(sample1));
  EXPECT_FALSE(InScene(sample2));
  // Pairs without keys are off.
  EXPECT_EQ(Value("Grass.Generation.Grass_Surface01.Grass_Sample01"), 0.f);
  EXPECT_EQ(Value("Grass.Generation.Grass_Surface01.Grass_Sample02"), 0.f);
  // -1 is the mark for an undefined key: a ground that was not found gets no defaults.
  EXPECT_EQ(Value("Grass.Generation.Grass_Surface03.Grass_Sample01"), -1.f);
  EXPECT_EQ(grass->GetGrassSurfaceCount(), 0u);
  // Not even the missing-grid message appears, so no grid is requested while every pair is off.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

// The two kinds of key treat one half differently: ShowSurface at 0.5 counts as on, while a pair
// at 0.5 is off and needs more, as sample 02 has with 0.51.
TEST_F(GrassControllerTest, HalfIsVisibleForSurfacesAndOffForPairs) {
  GeomObject* ground = AddGround("Grass_Surface01");
  AddSample("Grass_Sample01");
  GeomObject* sample2 = AddSample("Grass_Sample02");
  // This sample gets no key, so its pair falls to the default of 0 and adds no second grass
  // surface.
  AddSample("Grass_Sample03");
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.ShowSurface", 0.5f);
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 0.5f);
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample02", 0.51f);
  // Pair 2 has no picture of its own and takes pair 1's.
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  std::unique_ptr<GrassController> grass = Make();

  EXPECT_TRUE(InScene(ground));
  EXPECT_TRUE(ground->IsVisible());
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
  // The index counts the grass surfaces that were built, not the sample numbers: index 0 holds
  // sample 02 here.
  GrassSurface* pSurface = grass->GetGrassSurface(0);
  EXPECT_EQ(pSurface->GetInstanceObject(), sample2);
  EXPECT_EQ(pSurface->GetParams().m_strHeightMapFile, "Grass_Surface01_01.jpg");
  EXPECT_EQ(grass->FindGrassSurface("Grass_Surface01"), pSurface);
  EXPECT_EQ(grass->FindGrassSurface("Grass_Surface02"), nullptr);
  // An index outside the built surfaces, on either side, gives null.
  EXPECT_EQ(grass->GetGrassSurface(1), nullptr);
  EXPECT_EQ(grass->GetGrassSurface(-1), nullptr);
  // The enabled pair's levels and the surface's subdivisions are defined with their defaults.
  for (int q = 0; q <= 4; ++q) {
    // The suffix 02 is the sample number. All five levels get their defaults, although only level
    // 0 is used by this build.
    const std::string base = "Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_02";
    EXPECT_EQ(Value(base + ".GrassPerCell"), 1.f);
    EXPECT_EQ(Value(base + ".MinHeight"), 10.f);
    EXPECT_EQ(Value(base + ".TotalScale"), 100.f);
    EXPECT_EQ(Value(base + ".MaxScaleDelta"), 10.f);
    EXPECT_EQ(Value(base + ".UseSoftGrass"), 0.f);
    // A pair that is off gets no level keys.
    EXPECT_FALSE(tuning.Exists("Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_01.MinHeight"));
  }
  const std::string cells = "Grass.Generation.Grass_Surface01.Subdivisions";
  EXPECT_EQ(Value(cells + ".HeightSubAreas"), 3.f);
  EXPECT_EQ(Value(cells + ".WidthSubAreas"), 3.f);
  // Ten cells by ten, with one blade per cell at the default level, make the 100 blades checked
  // below.
  EXPECT_EQ(Value(cells + ".HeightCells"), 10.f);
  EXPECT_EQ(Value(cells + ".WidthCells"), 10.f);
  // The default record: 100 blades, 10 % scale delta of a full scale of 1, 3 x 3 sub-areas.
  EXPECT_EQ(BladeCount(*pSurface), 100);
  EXPECT_EQ(pSurface->GetSubAreaCount(), 9u);
  // The scale keys are percentages: TotalScale 100 becomes 1, and MaxScaleDelta 10 becomes 0.1 of
  // it.
  EXPECT_EQ(pSurface->GetParams().m_fTotalScale, 1.f);
  EXPECT_FLOAT_EQ(pSurface->GetParams().m_fMaxScaleDelta, 0.1f);
  EXPECT_EQ(pSurface->GetParams().m_nMinHeight, 10);
  EXPECT_FALSE(pSurface->GetUseSoftGrass());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{kGridMissing});
}

TEST_F(GrassControllerTest, PairPicturesFallBackToTheFirstSampleOnly) {
  AddGround("Grass_Surface01");
  AddSample("Grass_Sample01");
  AddSample("Grass_Sample02");
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.ShowSurface", 1);
  // Only pair 2 is on, so a grass surface could come from nowhere else.
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample02", 1);
  // Pair 2's own black picture wins over pair 1's white one.
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  // A black picture grows no blades, and a pair without blades leaves no grass surface behind. Had
  // pair 1's white picture been used, the count would be 1.
  WriteHeightMap("Grass_Surface01_02.jpg", 0xFF000000);
  std::unique_ptr<GrassController> grass = Make();
  EXPECT_EQ(grass->GetGrassSurfaceCount(), 0u);
  EXPECT_TRUE(Logged("Error while generating grass. No grass were added to surface \"Grass_Surface01\". \n"));

  // Without either picture the pair fails with the height-map messages.
  RemoveFile("Grass_Surface01_01.jpg");
  RemoveFile("Grass_Surface01_02.jpg");
  ResetMainLog();
  // Init reads the pictures again, so removing the files takes effect without a new controller.
  grass->Init(0);
  EXPECT_EQ(grass->GetGrassSurfaceCount(), 0u);
  const std::string missing =
      "Error while generating grass. Failed to open file for height map \"Grass_Surface01_01.jpg\"\n";
  // Both open failures name pair 1's picture: the fallback name is already in place when the load
  // is tried, and pair 2's own file is never reported.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{missing, missing,
                                                     "Error while generating grass. Failed to load height map. \n",
                                                     "Error while generating grass. Bad parameters passed.\n"}));
}

TEST_F(GrassControllerTest, QualityPicksItsKeysAndAboveFourMakesNoGrass) {
  GeomObject* ground = AddGround("Grass_Surface01");
  GeomObject* sample = AddSample("Grass_Sample01");
  // The pair is on for every quality. Only level 2 gets values of its own, so the other levels
  // show the defaults.
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 1);
  tuning.GetValueWithDefault("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell", 3);
  tuning.GetValueWithDefault("Grass.Generation.Quality2.Grass_Surface01_01.UseSoftGrass", 1);
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);

  // Quality 5 has no level keys. The enabled pair is passed over without a message, and the number
  // asked for is still what GetQuality returns.
  std::unique_ptr<GrassController> grass = Make(5);
  EXPECT_EQ(grass->GetGrassSurfaceCount(), 0u);
  EXPECT_EQ(grass->GetQuality(), 5);
  // The objects were still taken out of the scene.
  EXPECT_FALSE(InScene(ground));
  EXPECT_FALSE(InScene(sample));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});

  grass->Init(2);
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
  // Three blades in each of the default 10 x 10 cells make 300.
  EXPECT_EQ(BladeCount(*grass->GetGrassSurface(0)), 300);
  EXPECT_TRUE(grass->GetGrassSurface(0)->GetUseSoftGrass());
  // Going back to level 0 must restore one blade per cell and hard grass, so nothing of level 2
  // may linger.
  grass->Init(0);
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
  EXPECT_EQ(BladeCount(*grass->GetGrassSurface(0)), 100);
  EXPECT_FALSE(grass->GetGrassSurface(0)->GetUseSoftGrass());
}

TEST_F(GrassControllerTest, InitRebuildsTheSameGrassWithoutHidingAgain) {
  GeomObject* ground = AddGround("Grass_Surface01");
  GeomObject* sample = AddSample("Grass_Sample01");
  AddSample("Grass_Sample02");
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 1);
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample02", 1);
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  // Blade placement draws on rand(), so the same seed right before each build is what makes the
  // vertices comparable.
  srand(3);
  std::unique_ptr<GrassController> grass = Make();
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 2u);
  // The vertices are copied out before the rebuild, because Init replaces the grass surfaces and
  // pointers to the old ones must not be used afterwards.
  const std::vector<float> first = Vertices(*grass->GetGrassSurface(0));
  const std::vector<float> second = Vertices(*grass->GetGrassSurface(1));

  // Put back by hand: the rebuild does not take them out again.
  scene->AddObject(ground);
  ground->SetVisible(true, true);
  scene->AddObject(sample);
  // Changed before the rebuild, so that the new surfaces can be seen to take the current value and
  // not the default 0.3.
  Set("Grass.WaveSpeed.Y", 0.7f);
  srand(3);
  // Drops the messages of the first build, so the check at the end counts only what Init logs.
  ResetMainLog();
  grass->Init(0);
  EXPECT_TRUE(InScene(ground));
  EXPECT_TRUE(ground->IsVisible());
  EXPECT_TRUE(InScene(sample));
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 2u);
  EXPECT_EQ(Vertices(*grass->GetGrassSurface(0)), first);
  EXPECT_EQ(Vertices(*grass->GetGrassSurface(1)), second);
  // The new surfaces have the values in force; the grid was made again, once for both pairs.
  EXPECT_EQ(grass->GetGrassSurface(1)->GetWaveSpeed(), D3DXVECTOR4(0.3f, 0.7f, 0.3f, 0.3f));
  EXPECT_EQ(grass->GetGrassSurface(0)->GetMaxDrawDistance(), 1000.f);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{kGridMissing});
}

TEST_F(GrassControllerTest, TuningReachesEverySurfaceLaneByLane) {
  AddGround("Grass_Surface01");
  AddGround("Grass_Surface02");
  AddSample("Grass_Sample01");
  EnableWithFirstSample({"Grass_Surface01", "Grass_Surface02"});
  std::unique_ptr<GrassController> grass = Make(0, "");
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 2u);

  for (unsigned i = 0; i < 2; ++i) {
    const GrassSurface* s = grass->GetGrassSurface(i);
    EXPECT_EQ(s->GetWaveDistortX(), D3DXVECTOR4(1, 1, 1, 1));
    // The four defaults differ, so lanes bound in the wrong order would show up here.
    EXPECT_EQ(s->GetWaveDirX(), D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.008f));
    EXPECT_EQ(s->GetWaveDirY(), D3DXVECTOR4(0.004f, 0.001f, 0.005f, -0.002f));
    EXPECT_EQ(s->GetWaveSpeed(), D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
    EXPECT_EQ(s->GetLightingWaveScale(), D3DXVECTOR4(0.1f, 0.1f, 0.1f, 0.1f));
    EXPECT_EQ(s->GetLightingScaleBias(), D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
    EXPECT_EQ(s->GetAmbient(), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
    EXPECT_EQ(s->GetMaxDrawDistance(), 1000.f);
    EXPECT_FALSE(s->GetUseFrustumCulling());
    EXPECT_FALSE(s->GetUseProjectionShadows());
  }
  // Changes one lane only. The other three, and the whole of WaveDirY, must keep their defaults.
  Set("Grass.WaveDirX.W", 0.5f);
  Set("Grass.WaveDistort.Y", 2.f);
  Set("Ambient.B", 0.75f);  // an empty ambient prefix binds "Ambient"
  // The switches turn on above one half: 0.6 is on, while 0.5 for the culling below stays off.
  Set("Grass.UseProjectionShadows", 0.6f);
  Set("Grass.UseFrustumCulling", 0.5f);
  for (unsigned i = 0; i < 2; ++i) {
    const GrassSurface* s = grass->GetGrassSurface(i);
    EXPECT_EQ(s->GetWaveDirX(), D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.5f));
    EXPECT_EQ(s->GetWaveDirY(), D3DXVECTOR4(0.004f, 0.001f, 0.005f, -0.002f));
    EXPECT_EQ(s->GetWaveDistortX(), D3DXVECTOR4(1, 1, 1, 1));
    // The single Y key fills all four lanes of its vector, while the X vector stays at 1.
    EXPECT_EQ(s->GetWaveDistortY(), D3DXVECTOR4(2, 2, 2, 2));
    // The B key feeds the third and the fourth lane alike, so one change to 0.75 shows up in both.
    EXPECT_EQ(s->GetAmbient(), D3DXVECTOR4(0.25f, 0.25f, 0.75f, 0.75f));
    EXPECT_TRUE(s->GetUseProjectionShadows());
    EXPECT_TRUE(s->IsChanged());
    EXPECT_FALSE(s->GetUseFrustumCulling());
  }
  // With an empty prefix, the keys of the usual "Ambient.Grass" prefix must not be created on the
  // side.
  EXPECT_FALSE(tuning.Exists("Ambient.Grass.R"));
}

TEST_F(GrassControllerTest, GridsAreLoadedElseGeneratedAndCached) {
  // The offset makes the loaded grid recognisable: its smallest x has to come back as 3.
  GeomObject* ground = AddGround("Grass_Surface01", D3DXVECTOR3(3, 4, 0));
  GeomObject* other = AddGround("Grass_Surface02");
  WalkableSurface saved;
  ASSERT_TRUE(saved.Generate(ground, 4, 4));
  // The controller looks in the effect folder for the object's name with ".bin" added, so the file
  // must be saved under exactly that name.
  ASSERT_TRUE(saved.Save(effectFolder + "\\Grass_Surface01.bin"));
  // Without tuning this controller serves only direct calls, so no grass build adds to the log or
  // the cache.
  GrassController grass(scene.get(), &caps);

  WalkableSurface* pLoaded = grass.GetSurface(ground, 4, 4);
  ASSERT_NE(pLoaded, nullptr);
  EXPECT_EQ(pLoaded->GetNet().GetCellsX(), 4);
  EXPECT_EQ(pLoaded->GetMinX(), 3.f);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
  // A hit whatever the cells asked for.
  EXPECT_EQ(grass.GetSurface(ground, 9, 9), pLoaded);

  // Unequal cell counts reveal a mix-up of the two axes.
  WalkableSurface* pMade = grass.GetSurface(other, 6, 5);
  ASSERT_NE(pMade, nullptr);
  EXPECT_EQ(pMade->GetNet().GetCellsX(), 6);
  EXPECT_EQ(pMade->GetNet().GetCellsY(), 5);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "Error loading grass surface Grass_Surface02.bin at GrassController::GetSurface.\n"});

  // Neither loaded nor made: both messages, every time, and nothing kept.
  for (int i = 0; i < 2; ++i) {
    ResetMainLog();
    // A null object contributes no name, which is why the message shows a bare ".bin".
    EXPECT_EQ(grass.GetSurface(nullptr, 4, 4), nullptr);
    EXPECT_TRUE(Logged("Error loading grass surface .bin at GrassController::GetSurface.\n"));
    EXPECT_TRUE(
        Logged("Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n"));
  }
}

TEST_F(GrassControllerTest, GroundWithoutMeshesIsSkippedForTheNext) {
  // The empty mesh list is what gets this ground rejected. It is still found by number, so the
  // search goes on to 02.
  AddObject("Grass_Surface01", {}, nullptr, D3DXVECTOR3(0, 0, 0));
  AddGround("Grass_Surface02");
  AddSample("Grass_Sample01");
  // Both pairs are on and have pictures, leaving the missing meshes as the only reason for losing
  // the first ground.
  EnableWithFirstSample({"Grass_Surface01", "Grass_Surface02"});
  std::unique_ptr<GrassController> grass = Make();
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
  EXPECT_EQ(grass->GetGrassSurface(0)->GetName(), "Grass_Surface02");
  EXPECT_TRUE(Logged("Error while generating grass. Grass surface(\"Grass_Surface01\") has no meshes.\n"));
}

TEST_F(GrassControllerTest, ShadersFollowTheFogMode) {
  WriteAllShaders();
  GrassController grass(scene.get(), &caps);
  struct Case {
    int mode;
    int grassId, shadowId;
  };
  // Mode 7 is unknown and gets the same shaders as mode 0. The last case returns to mode 1 after
  // others were in use, so its shaders have to be loaded anew.
  for (const Case& c : {Case{0, 1, 4}, Case{1, 2, 5}, Case{2, 3, 6}, Case{7, 1, 4}, Case{1, 2, 5}}) {
    FogParameters fog;
    fog.m_nMode = c.mode;
    fog.m_fLinearEnd = 10;
    grass.SetFog(fog);
    // Kept for comparison after the second SetFog, which changes only the fog distance and must
    // not replace the shader.
    IDirect3DVertexShader9* pShader = grass.GetGrassShader();
    EXPECT_EQ(ShaderId(pShader), c.grassId) << c.mode;
    EXPECT_EQ(ShaderId(grass.GetShadowShader()), c.shadowId) << c.mode;
    // The same mode keeps the shaders.
    fog.m_fLinearEnd = 20;
    grass.SetFog(fog);
    EXPECT_EQ(grass.GetGrassShader(), pShader);
    EXPECT_EQ(grass.GetFog().m_fLinearEnd, 20.f);
  }
  // Only the current grass and shadow shaders are still alive after five mode changes; any left
  // unreleased would raise the count.
  EXPECT_EQ(LiveCount("VertexShader"), 2);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});

  IDirect3DVertexDeclaration9* pDeclaration = grass.GetVertexDeclaration();
  ASSERT_NE(pDeclaration, nullptr);
  EXPECT_EQ(grass.GetVertexDeclaration(), pDeclaration);
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  UINT count = 0;
  ASSERT_EQ(pDeclaration->GetDeclaration(elements, &count), D3D_OK);
  // Two real elements and the closing end marker, which Direct3D counts too.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(elements[0].Type, D3DDECLTYPE_FLOAT3);
  EXPECT_EQ(elements[0].Usage, D3DDECLUSAGE_POSITION);
  // The position's three floats take 12 bytes, so the next element starts there.
  EXPECT_EQ(elements[1].Offset, 12);
  EXPECT_EQ(elements[1].Type, D3DDECLTYPE_FLOAT3);
  EXPECT_EQ(elements[1].Usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(elements[1].UsageIndex, 0);
}

TEST_F(GrassControllerTest, ShaderFailuresAreLoggedAtEveryRequest) {
  GrassController grass(scene.get(), &caps);
  // This file exists but cannot be assembled, as q0 is no valid register. The shadow shader's file
  // is absent, so one pass covers both kinds of failure.
  WriteEffect("GrassFogLinear.vsh", "vs.1.1\nmov oPos, q0\n");
  for (int i = 0; i < 2; ++i) {
    ResetMainLog();
    EXPECT_EQ(grass.GetGrassShader(), nullptr);
    EXPECT_EQ(grass.GetShadowShader(), nullptr);
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    // rfind with position 0 tests for a prefix, since the assembler's own text follows and is not
    // pinned down.
    EXPECT_EQ(log[0].rfind("Error while generating grass. Failed to assemble shader from file \"GrassFogLinear.vsh\": ", 0),
              0u)
        << log[0];
    EXPECT_EQ(log[1],
              "Error while generating grass. Failed to open file with shader \"GrassProjShadowsFogLinear.vsh\". \n");
  }
  WriteAllShaders();
  // The files are good now and a single creation call fails, so the message must name the creation
  // step and not the assembly.
  platform_testing::FailNext("IDirect3DDevice9::CreateVertexShader", 1, E_OUTOFMEMORY);
  ResetMainLog();
  EXPECT_EQ(grass.GetGrassShader(), nullptr);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "Error while generating grass. Failed to create vertex shader \"GrassFogLinear.vsh\".\n"});
  // A failure is not remembered: the next request tries again and succeeds.
  EXPECT_EQ(ShaderId(grass.GetGrassShader()), 1);

  platform_testing::FailNext("IDirect3DDevice9::CreateVertexDeclaration", 1, E_OUTOFMEMORY);
  ResetMainLog();
  EXPECT_EQ(grass.GetVertexDeclaration(), nullptr);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"FAILED to create grass vertex declaration: E_OUTOFMEMORY\n"});
  // The declaration is retried in the same way once creation works again.
  EXPECT_NE(grass.GetVertexDeclaration(), nullptr);
}

TEST_F(GrassControllerTest, DeviceWithoutVertexShadersLoadsNothingSilently) {
  // The profile must be set before the device is recreated, or the device would still report
  // shader support.
  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoShaders);
  RecreateDevice();
  // All the files are there, so the null shaders come from the device and not from a failed load.
  WriteAllShaders();
  GrassController grass(scene.get(), &caps);
  EXPECT_EQ(grass.GetGrassShader(), nullptr);
  EXPECT_EQ(grass.GetShadowShader(), nullptr);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

// The controller takes its handlers with it; the hidden surface and the sample it took out of the
// scene's drawing go with the scene, once.
TEST_F(GrassControllerTest, TheControllerTakesItsHandlersAndTheSceneItsObjects) {
  // Declared in the test body so that it outlives the scene, whose objects report their deletion
  // here.
  int deleted = 0;
  AddGround("Grass_Surface01", D3DXVECTOR3(0, 0, 0), 10, 1, new CountedGeomObject("Grass_Surface01", &deleted));
  AddSample("Grass_Sample01", 1, 1, new CountedGeomObject("Grass_Sample01", &deleted));
  EnableWithFirstSample({"Grass_Surface01"});
  // One key or more from each kind of binding: wave lanes, ambient, the draw distance and a
  // switch.
  const char* const keys[] = {"Grass.WaveDistort.X", "Grass.WaveSpeed.W", "Ambient.Grass.G", "Grass.MaxDrawDistance",
                              "Grass.UseDoublePassRendering"};
  {
    std::unique_ptr<GrassController> grass = Make();
    ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
    // Shows that handlers were bound at all; without this, the zero counts afterwards would prove
    // nothing.
    for (const char* key : keys) EXPECT_GT(tuning.GetChangeHandlerCount(key), 0u) << key;
  }
  for (const char* key : keys) EXPECT_EQ(tuning.GetChangeHandlerCount(key), 0u) << key;
  // The tuning outlives the controller. A handler left behind would now run against a destroyed
  // object.
  tuning.CallAllChangeHandlers();
  // Taking objects out of the scene's drawing did not pass their ownership to the controller, so
  // its end deletes neither.
  EXPECT_EQ(deleted, 0);
  scene.reset();
  // One deletion for each object: fewer would mean a leak, more a double delete.
  EXPECT_EQ(deleted, 2);
}

}  // namespace
