// Grass generation: the record's checks, the blade budget within the device's limits, placement by
// the height map over the walkable grid, the sub-areas, the blade geometry in the pooled buffers, and
// the failures.
#include <cmath>
#include <string>
#include <vector>

#include "grass_fixture.h"

namespace {

class GrassGenerationTest : public GrassFixture {
 protected:
  void SetUp() override {
    GrassFixture::SetUp();
    ground = AddGround("Grass_Surface01", D3DXVECTOR3(100, 200, 5));
    sample = AddSample("Grass_Sample01");
  }
  // A created surface from the record with the fixture's grid.
  std::unique_ptr<GrassSurface> Make(GrassGenerationParams params) {
    if (!params.m_pWalkableSurface) params.m_pWalkableSurface = Grid(ground);
    std::unique_ptr<GrassSurface> grass(new GrassSurface(nullptr, scene.get(), &caps));
    grass->Create(params);
    return grass;
  }

  GeomObject* ground = nullptr;
  GeomObject* sample = nullptr;
};

TEST_F(GrassGenerationTest, RecordReportsItsFirstFailureOnly) {
  struct Case {
    const char* what;
    std::function<void(GrassGenerationParams&)> change;
    const char* message;  // after "Error while generating grass. "
  };
  const Case cases[] = {
      {"no instance, no surface", [](GrassGenerationParams& p) { p.m_pInstance = p.m_pSurface = nullptr; },
       "Grass instance is NULL.\n"},
      {"no surface, no cells", [](GrassGenerationParams& p) { p.m_pSurface = nullptr, p.m_nHeightCells = 0; },
       "Grass surface is NULL.\n"},
      {"no rows, no columns", [](GrassGenerationParams& p) { p.m_nHeightCells = 0, p.m_nWidthCells = -1; },
       "Surface height cells must be > 0. \n"},
      {"no columns", [](GrassGenerationParams& p) { p.m_nWidthCells = 0, p.m_fGrassPerCell = 0; },
       "Surface width cells must be > 0. \n"},
      {"no grass", [](GrassGenerationParams& p) { p.m_fGrassPerCell = 0, p.m_strHeightMapFile = "none.jpg"; },
       "Grasses per cell must be > 0. \n"},
      {"no sub-area columns", [](GrassGenerationParams& p) { p.m_nWidthSubAreas = 0, p.m_nHeightSubAreas = 0; },
       "Width sub areas must be greater than 0. \n"},
      {"no sub-area rows", [](GrassGenerationParams& p) { p.m_nHeightSubAreas = -2, p.m_nMinHeight = 300; },
       "Height sub areas must be greater than 0. \n"},
      {"negative minimum", [](GrassGenerationParams& p) { p.m_nMinHeight = -1; },
       "Grass min height must be in range [0..255].\n"},
      {"minimum above 255", [](GrassGenerationParams& p) { p.m_nMinHeight = 256; },
       "Grass min height must be in range [0..255].\n"},
  };
  for (const Case& c : cases) {
    GrassGenerationParams params = Params(sample, ground);
    c.change(params);
    ResetMainLog();
    EXPECT_FALSE(params.IsValid()) << c.what;
    EXPECT_EQ(LogMessages(), std::vector<std::string>{std::string("Error while generating grass. ") + c.message})
        << c.what;
    params.ReleaseHeightMap();
  }

  // The height map is loaded when the record has none; a missing file logs twice.
  GrassGenerationParams params = Params(sample, ground);
  ResetMainLog();
  EXPECT_TRUE(params.IsValid());
  ASSERT_NE(params.m_pHeightMap, nullptr);
  D3DSURFACE_DESC desc;
  params.m_pHeightMap->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(params.m_pHeightMap->GetLevelCount(), 1u);
  params.ReleaseHeightMap();
  params.m_strHeightMapFile = "none.jpg";
  EXPECT_FALSE(params.IsValid());
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Error while generating grass. Failed to open file for height map \"none.jpg\"\n",
                                      "Error while generating grass. Failed to load height map. \n"}));
}

TEST_F(GrassGenerationTest, BladeBudgetKeepsWithinTheDeviceLimits) {
  // A sample of 100 vertices and 162 triangles, a white map, every attempt on the grid.
  GeomObject* big = AddSample("Grass_Sample02", 9);
  struct Case {
    float perCell;
    DWORD maxIndex, maxPrimitives;
    int blades;
    D3DFORMAT format;
  };
  const Case cases[] = {
      {1.5f, 65535, 0x7FFFFFFF, 150, D3DFMT_INDEX16},     // 10 x 1.5 x 10
      {100, 65535, 0x7FFFFFFF, 655, D3DFMT_INDEX16},      // 65535 / 100
      {100, 1048575, 0x7FFFFFFF, 10000, D3DFMT_INDEX32},  // past 16 bits: the whole budget
      {200, 1048575, 0x7FFFFFFF, 10485, D3DFMT_INDEX32},  // 1048575 / 100
      {100, 65535, 16200, 100, D3DFMT_INDEX16},           // 16200 / 162 triangles
      {100, 40000, 0x7FFFFFFF, 400, D3DFMT_INDEX16},      // 40000 / 100
  };
  for (const Case& c : cases) {
    caps.MaxVertexIndex = c.maxIndex;
    caps.MaxPrimitiveCount = c.maxPrimitives;
    GrassGenerationParams params = Params(big, ground);
    params.m_fGrassPerCell = c.perCell;
    std::unique_ptr<GrassSurface> grass = Make(params);
    ASSERT_TRUE(grass->IsCreated()) << c.perCell << " " << c.maxIndex;
    EXPECT_EQ(BladeCount(*grass), c.blades) << c.perCell << " " << c.maxIndex;
    EXPECT_EQ(grass->GetTotalVertices(), 100 * c.blades);
    EXPECT_EQ(grass->GetTotalTriangles(), 162 * c.blades);
    EXPECT_EQ(grass->GetIndexFormat(), c.format);
    const int indexSize = c.format == D3DFMT_INDEX32 ? 4 : 2;
    EXPECT_EQ(grass->GetIndexHandle()->GetKey(), c.format);
    EXPECT_EQ(grass->GetIndexHandle()->GetSize(), unsigned(162 * 3 * 2 * c.blades * indexSize / 2));
    EXPECT_EQ(grass->GetVertexHandle()->GetSize(), unsigned(24 * 100 * c.blades));
    // The last blade's indices reach the last vertex, widened past 16 bits where needed.
    const std::vector<uint32_t> indices = Indices(*grass);
    uint32_t highest = 0;
    for (uint32_t i : indices) highest = std::max(highest, i);
    EXPECT_EQ(highest, uint32_t(100 * c.blades - 1));
  }
}

TEST_F(GrassGenerationTest, BladesSitOnTheGroundRelativeToItWithTheirScale) {
  // White reads as 1 give or take the picture's coding: scales of 2 at most.
  for (const float delta : {0.f, 1.f}) {
    srand(5);
    GrassGenerationParams params = Params(sample, ground);
    params.m_fTotalScale = 2;
    params.m_fMaxScaleDelta = delta;
    params.m_fGrassPerCell = 2;
    std::unique_ptr<GrassSurface> grass = Make(params);
    ASSERT_TRUE(grass->IsCreated());
    ASSERT_EQ(BladeCount(*grass), 200);
    EXPECT_EQ(grass->GetVertexFormat(), DWORD(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0)));
    EXPECT_EQ(grass->GetVertexHandle()->GetName(), "GrassArea");
    EXPECT_EQ(grass->GetIndexHandle()->GetName(), "GrassArea");
    EXPECT_EQ(grass->GetVertexHandle()->GetKey(), grass->GetVertexFormat());
    const std::vector<float> v = Vertices(*grass);
    const std::vector<uint32_t> indices = Indices(*grass);
    float lowest = 1e9f, highest = -1e9f;
    for (int k = 0; k < 200; ++k) {
      const float* blade = &v[k * 4 * 6];
      const float scale = blade[5];
      lowest = std::min(lowest, scale);
      highest = std::max(highest, scale);
      // Vertex 0 is the blade's foot: on the ground, relative to the ground object at (100, 200, 5).
      EXPECT_GE(blade[0], 0.f);
      EXPECT_LE(blade[0], 10.f);
      EXPECT_GE(blade[1], 0.f);
      EXPECT_LE(blade[1], 10.f);
      EXPECT_NEAR(blade[2], 0.f, 1e-5f);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(blade[i * 6 + 5], scale) << k;
      // The top corner stands the scale high and turns about z only; the texture coordinates stay.
      EXPECT_NEAR(blade[3 * 6 + 2] - blade[2], scale, 1e-4f);
      EXPECT_NEAR(std::hypot(blade[6] - blade[0], blade[7] - blade[1]), 0.2f * scale, 1e-4f);
      EXPECT_EQ(blade[3 * 6 + 3], 1.f);
      EXPECT_EQ(blade[3 * 6 + 4], 1.f);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[k * 6 + i], uint32_t(k * 4) + indices[i]) << k;
    }
    if (delta == 0.f) {
      EXPECT_EQ(lowest, highest);
      EXPECT_NEAR(highest, 2.f, 0.02f);
    } else {
      EXPECT_GE(lowest, 0.f);
      EXPECT_LE(highest, 2.f);
      EXPECT_GT(highest - lowest, 1.5f);
    }
  }
}

TEST_F(GrassGenerationTest, HeightMapDecidesWhereGrassGrowsAndSubAreasWithoutBladesGo) {
  // White only in the top-left quarter of the picture: low x and, v running down, high y.
  WriteHeightMap("quarter.jpg", [](UINT x, UINT y) { return x < 32 && y < 32 ? 0xFFFFFFFFu : 0xFF000000u; });
  GrassGenerationParams params = Params(sample, ground, "quarter.jpg");
  params.m_nMinHeight = 0;  // 0 still grows nothing
  params.m_fGrassPerCell = 4;
  std::unique_ptr<GrassSurface> grass = Make(params);
  ASSERT_TRUE(grass->IsCreated());
  // Of the 2 x 2 sub-areas only the one of low x, high y is left.
  ASSERT_EQ(grass->GetSubAreaCount(), 1u);
  const GrassSubArea* pArea = grass->GetSubArea(0);
  EXPECT_EQ(pArea->GetMinX(), 100.f);
  EXPECT_EQ(pArea->GetMinY(), 205.f);
  EXPECT_GT(pArea->GetBladeCount(), 40);
  const std::vector<float> v = Vertices(*grass);
  for (int k = 0; k < pArea->GetBladeCount(); ++k) {
    EXPECT_LE(v[k * 24], 5.f);
    EXPECT_GE(v[k * 24 + 1], 5.f);
  }
  // The box: the blades' rectangle widened by half the sample's 0.2 width, up by its height 1.
  const D3DXVECTOR3* corners = pArea->GetCorners();
  EXPECT_FLOAT_EQ(corners[0].x, 99.9f);
  EXPECT_FLOAT_EQ(corners[0].y, 204.9f);
  EXPECT_FLOAT_EQ(corners[0].z, 5.f);
  EXPECT_FLOAT_EQ(corners[6].x, 105.1f);
  EXPECT_FLOAT_EQ(corners[6].y, 210.1f);
  EXPECT_FLOAT_EQ(corners[6].z, 6.f);
  EXPECT_EQ(corners[1], D3DXVECTOR3(corners[6].x, corners[0].y, corners[0].z));
  EXPECT_EQ(corners[7], D3DXVECTOR3(corners[0].x, corners[6].y, corners[6].z));

  // A minimum height above the map's white grows nothing at all.
  ResetMainLog();
  params.m_nMinHeight = 255;
  WriteHeightMap("grey.jpg", 0xFF808080);
  params.m_strHeightMapFile = "grey.jpg";
  EXPECT_FALSE(Make(params)->IsCreated());
  EXPECT_TRUE(Logged("Error while generating grass. No grass were added to surface \"Grass_Surface01\". \n"));
}

TEST_F(GrassGenerationTest, BorderPointsBelongToTheFirstSubArea) {
  GrassGenerationParams params = Params(sample, ground);
  params.m_nWidthSubAreas = 3;
  params.m_nHeightSubAreas = 2;
  params.m_fGrassPerCell = 5;
  std::unique_ptr<GrassSurface> grass = Make(params);
  ASSERT_EQ(grass->GetSubAreaCount(), 6u);
  // Column by column: (0, 0), (0, 1), (1, 0), ...
  const float dx = 10.f / 3;
  EXPECT_EQ(grass->GetSubArea(1)->GetMinX(), 100.f);
  EXPECT_EQ(grass->GetSubArea(1)->GetMinY(), 205.f);
  EXPECT_FLOAT_EQ(grass->GetSubArea(2)->GetMinX(), 100.f + dx);
  EXPECT_EQ(grass->GetSubArea(2)->GetMinY(), 200.f);
  EXPECT_EQ(grass->FindSubArea(D3DXVECTOR3(100.f + dx, 201, 0)), grass->GetSubArea(0));
  EXPECT_EQ(grass->FindSubArea(D3DXVECTOR3(101, 205, 0)), grass->GetSubArea(0));
  EXPECT_EQ(grass->FindSubArea(D3DXVECTOR3(101, 205.5f, 0)), grass->GetSubArea(1));
  EXPECT_EQ(grass->FindSubArea(D3DXVECTOR3(99, 205, 0)), nullptr);
  int total = 0;
  for (unsigned i = 0; i < 6; ++i) total += grass->GetSubArea(i)->GetBladeCount();
  EXPECT_EQ(total, 500);
}

TEST_F(GrassGenerationTest, UnlockableHeightMapGivesFullScaleBlades) {
  // A black map grows nothing, unless it cannot be read: every point then reads 1.
  WriteHeightMap("black.jpg", 0xFF000000);
  GrassGenerationParams params = Params(sample, ground, "black.jpg");
  params.m_fTotalScale = 3;
  ResetMainLog();
  EXPECT_FALSE(Make(params)->IsCreated());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "Error while generating grass. No grass were added to surface \"Grass_Surface01\". \n"});

  ASSERT_TRUE(params.LoadHeightMap());
  IDirect3DTexture9* pMap = params.m_pHeightMap;
  pMap->AddRef();
  D3DLOCKED_RECT held;
  ASSERT_EQ(pMap->LockRect(0, &held, nullptr, 0), D3D_OK);
  std::unique_ptr<GrassSurface> grass = Make(params);
  pMap->UnlockRect(0);
  params.ReleaseHeightMap();  // the record's own reference
  EXPECT_EQ(pMap->Release(), 0u);  // the surface let go of its copy's
  ASSERT_TRUE(grass->IsCreated());
  EXPECT_EQ(BladeCount(*grass), 100);
  const std::vector<float> v = Vertices(*grass);
  for (size_t i = 5; i < v.size(); i += 6) ASSERT_EQ(v[i], 3.f);
}

TEST_F(GrassGenerationTest, SameSeedGivesTheSameBlades) {
  auto make = [&](unsigned seed) {
    srand(seed);
    GrassGenerationParams params = Params(sample, ground);
    params.m_fMaxScaleDelta = 0.5f;
    return Vertices(*Make(params));
  };
  const std::vector<float> first = make(11);
  EXPECT_EQ(make(11), first);
  EXPECT_NE(make(12), first);
}

TEST_F(GrassGenerationTest, PreparationFailuresAndWarnings) {
  GeomObject* bare = AddObject("Bare", {}, nullptr, D3DXVECTOR3(0, 0, 0));
  GeomObject* twin = AddSample("Twin", 1, 2);
  GeomObject* unlit = AddObject("Unlit", {Grid(10, 10), Grid(10, 10)}, NewMaterial("Plain"), D3DXVECTOR3(0, 0, 0));
  struct Case {
    const char* what;
    GeomObject *pSample, *pGround;
    bool created;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"ground without meshes", sample, bare, false,
       {"Error while generating grass. Grass surface(\"Bare\") has no meshes.\n"}},
      {"sample of two meshes", twin, ground, false,
       {"Error while generating grass. Grass sample(\"Twin\") has wrong number of meshes. One mesh required.\n"}},
      {"sample without meshes", bare, ground, false,
       {"Error while generating grass. Grass sample(\"Bare\") has wrong number of meshes. One mesh required.\n"}},
      {"ground of two meshes without light map", sample, unlit, true,
       {"Warning. Grass surface must have a lightmap.\n", "Warning. No lightmap on grass surface. \"Unlit\"\n",
        "Warning. Grass surface must contain one mesh. \"Unlit\"\n"}},
  };
  for (const Case& c : cases) {
    GrassGenerationParams params = Params(c.pSample, c.pGround);
    params.m_pWalkableSurface = Grid(ground);
    ResetMainLog();
    EXPECT_EQ(Make(params)->IsCreated(), c.created) << c.what;
    EXPECT_EQ(LogMessages(), c.log) << c.what;
  }
  // A sample material without a diffuse-alpha map is only a warning.
  sample->GetMesh(0)->SetMaterial(NewMaterial("NoAlpha"));
  ResetMainLog();
  EXPECT_TRUE(Make(Params(sample, ground))->IsCreated());
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "Warning. Diffuse and alpha textures must be in one map in grass instance material.\n"});

  // Bad parameters are logged after the failing check; nothing is left to draw.
  GrassGenerationParams params = Params(sample, ground);
  params.m_nWidthCells = 0;
  ResetMainLog();
  std::unique_ptr<GrassSurface> grass = Make(params);
  EXPECT_FALSE(grass->IsCreated());
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Error while generating grass. Surface width cells must be > 0. \n",
                                                     "Error while generating grass. Bad parameters passed.\n"}));
  EXPECT_EQ(grass->GetVertexHandle(), nullptr);
  EXPECT_EQ(LiveCount("Texture"), 0);
}

// Each record holds its own reference to the height map: copies, assignments and the surface made from
// one each give theirs back once, and a record that never reached a surface does too.
TEST_F(GrassGenerationTest, EveryCopyOfARecordGivesItsHeightMapBackOnce) {
  const auto heightMaps = [&] {
    int count = 0;
    for (const platform_testing::LiveResource& r : platform_testing::LiveResources(device))
      count += r.kind == "Texture" && r.pool == D3DPOOL_SYSTEMMEM;
    return count;
  };
  WriteHeightMap("white.jpg", 0xFFFFFFFF);
  {
    GrassGenerationParams loaded(sample, ground, "white.jpg", 10, 10, 1.f, 2, 2, 0, 1.f, 0.f);
    ASSERT_NE(loaded.m_pHeightMap, nullptr);
    GrassGenerationParams copy = loaded;
    GrassGenerationParams assigned;
    assigned = copy;
    GrassGenerationParams& same = assigned;
    assigned = same;  // assigned to itself
    std::unique_ptr<GrassSurface> grass = Make(copy);
    EXPECT_TRUE(grass->IsCreated());
    loaded.ReleaseHeightMap();
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(assigned.m_pHeightMap->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(heightMaps(), 1);
  }
  EXPECT_EQ(heightMaps(), 0);
}

}  // namespace
