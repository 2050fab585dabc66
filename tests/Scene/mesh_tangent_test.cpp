// The tangent stream of bump-mapped meshes: made at the first draw of a technique with a Tangent
// input, the mesh's buffers and arrays in the mended numbering, and the cache files.
#include <filesystem>
#include <fstream>

#include "mesh_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// A vertex shader reading a position from stream 0 and a tangent from stream 1.
std::string TangentShader() {
  return "<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
         "</Stream><Stream><Register Number=\"1\" Type=\"Float4\" Semantics=\"Tangent\"/></Stream></Declaration>"
         "<Code><![CDATA[vs.1.1\ndcl_position v0\ndcl_tangent v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n]]></Code>"
         "</VertexShader>";
}

class MeshTangentTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    Mesh::EnableTangentCacheForTests(false);
  }
  void TearDown() override {
    Mesh::EnableTangentCacheForTests(false);
    MeshFixture::TearDown();
  }
  // A bump material of the scene whose one pass reads tangents; the Bump map on the set given.
  Material* BumpMaterial(const std::string& name, uint16_t bumpSet = 0) {
    WriteEffect("BUMP.XML", Document("BasicBump", {}, TechniqueText("T", {TangentShader()})));
    Material* pMaterial = new Material();
    pMaterial->SetName(name);
    pMaterial->GetBumpMap().SetTexCoordIndex(bumpSet);
    scene->SetMaterial(name, pMaterial);
    return pMaterial;
  }
  // Tangent record i of the stream of the current set.
  static const float* Record(Mesh* pMesh, unsigned i) {
    return static_cast<const float*>(pMesh->GetTangentHandle()->GetData(false)) + i * 8;
  }
  static void ExpectRecord(Mesh* pMesh, unsigned i, D3DXVECTOR3 tangent, D3DXVECTOR3 binormal) {
    const float* r = Record(pMesh, i);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(r[k], tangent[k], 1e-5f) << "vertex " << i << " tangent " << k;
      EXPECT_NEAR(r[4 + k], binormal[k], 1e-5f) << "vertex " << i << " binormal " << k;
    }
    EXPECT_EQ(r[3], 1.0f);
    EXPECT_EQ(r[7], 0.0f);
  }
};

// Two quads side by side, the right one's texture mirrored in s: a seam of two shared vertices.
ScenePack::Mesh MirroredPair(const std::string& material) {
  const MeshVertex vertices[] = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1},
                                 {1, 1, 0, 0, 0, 1, 1, 1}, {2, 0, 0, 0, 0, 1, 0, 0}, {2, 1, 0, 0, 0, 1, 0, 1}};
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, material, 0x112, 6, vertices, sizeof(vertices), {0, 1, 2, 2, 1, 3, 1, 4, 3, 3, 4, 5});
  return message;
}

}  // namespace

TEST_F(MeshTangentTest, FirstTangentDrawBuildsTheStreamAndBindsItAsStreamOne) {
  BumpMaterial("Bump");
  Mesh* pMesh = Build(Grid(1, 1, "Bump"), false);
  const std::vector<DrawRecord> draws = Frame(pMesh);
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_TRUE(pMesh->GetTangentHandle());
  EXPECT_EQ(draws[0].streams[1].buffer, pMesh->GetTangentHandle()->GetBuffer());
  EXPECT_EQ(draws[0].streams[1].offset, pMesh->GetTangentHandle()->GetOffset());
  EXPECT_EQ(draws[0].streams[1].stride, 32u);
  EXPECT_EQ(pMesh->GetTangentHandle()->GetKey(), 0xA0200u);
  // The flat quad keeps its four vertices; u runs along x and v along y.
  EXPECT_EQ(pMesh->GetVertexCount(), 4u);
  for (unsigned i = 0; i < 4; ++i) ExpectRecord(pMesh, i, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0));
  // A second frame makes nothing new.
  const auto stream = pMesh->GetTangentHandle();
  Frame(pMesh);
  EXPECT_EQ(pMesh->GetTangentHandle(), stream);
}

TEST_F(MeshTangentTest, MirroredSeamSplitsItsVerticesAndEveryQueryFollowsTheMendedNumbering) {
  BumpMaterial("Bump");
  const ScenePack::Mesh message = MirroredPair("Bump");
  Mesh* pMesh = Build(message, false);
  const auto before = BufferTriangles(pMesh);
  const std::vector<DrawRecord> draws = Frame(pMesh);
  ASSERT_EQ(draws.size(), 1u);
  // Vertices 1 and 3 lie on the seam and get one copy each; the triangles stay.
  EXPECT_EQ(pMesh->GetVertexCount(), 8u);
  EXPECT_EQ(draws[0].numVertices, 8u);
  EXPECT_EQ(pMesh->GetTriangleCount(), 4u);
  EXPECT_EQ(draws[0].primitiveCount, 4u);
  EXPECT_EQ(BufferTriangles(pMesh), before);
  // Index data, vertex data and exports agree with the buffers.
  EXPECT_EQ(Triangles(pMesh->GetVertexData(), 32, pMesh->GetIndexData(), 4), before);
  std::vector<uint8_t> exported(8 * 32);
  EXPECT_EQ(pMesh->CopyVertices(exported.data(), unsigned(exported.size()), 0), 8u);
  std::vector<uint16_t> indices(12);
  pMesh->CopyIndices(indices.data(), 24);
  EXPECT_EQ(Triangles(exported, 32, indices, 4), before);
  EXPECT_EQ(pMesh->GetMax(), D3DXVECTOR3(2, 1, 0));
  // The left quad's corners carry +x, the right quad's -x.
  for (unsigned t = 0; t < 4; ++t)
    for (unsigned c = 0; c < 3; ++c) {
      const uint16_t v = pMesh->GetIndex(t * 3 + c);
      ExpectRecord(pMesh, v, D3DXVECTOR3(t < 2 ? 1.0f : -1.0f, 0, 0), D3DXVECTOR3(0, 1, 0));
    }
}

TEST_F(MeshTangentTest, BumpMapOnSetOneTakesTheSecondTextureSet) {
  BumpMaterial("Bump", 1);
  // Set 0 along x, set 1 along y: the tangent follows y.
  struct Vertex {
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
  };
  const Vertex vertices[] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 0, 0, 0, 1, 1, 0}};
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Bump", 0x212, 3, vertices, sizeof(vertices), {0, 1, 2});
  Mesh* pMesh = Build(message, false);
  Frame(pMesh);
  // Zero normals count as (0, 0, 1).
  for (unsigned i = 0; i < 3; ++i) ExpectRecord(pMesh, i, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(1, 0, 0));
}

TEST_F(MeshTangentTest, FormatWithoutTheTextureSetDrawsWithoutTangentsLoggedOnce) {
  BumpMaterial("Bump");
  const float vertices[] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Bump", 0x12, 3, vertices, sizeof(vertices), {0, 1, 2});
  Mesh* pMesh = Build(message);
  Frame(pMesh);
  // The pass is drawn with stream 1 empty (the device refuses a declaration without its stream).
  Journal journal(device);
  journal.Clear();
  pMesh->RenderPasses(device);
  EXPECT_EQ(journal.CallsNamed("DrawIndexedPrimitive").size(), 1u);
  const auto streams = journal.CallsNamed("SetStreamSource");
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0].args[0], 1u);
  EXPECT_EQ(streams[0].args[1], 0u);
  EXPECT_FALSE(pMesh->GetTangentHandle());
  EXPECT_EQ(CountLogged("ERROR: Object Obj[1] has no texture set 0 for its tangents\n"), 1);
}

TEST_F(MeshTangentTest, MendedCountAbove65536KeepsThePreviousBuffers) {
  BumpMaterial("Bump");
  // 21845 triangles of three vertices of their own meet only at points, so nothing splits there;
  // one more triangle, mirrored in s across the first triangle's long edge, shares two of its
  // vertices and splits both: 65536 become 65538.
  const unsigned triangles = 21845;
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
  for (unsigned t = 0; t < triangles; ++t) {
    const float x = float(t);
    vertices.push_back({x, 0, 0, 0, 0, 1, 0, 0});
    vertices.push_back({x + 1, 0, 0, 0, 0, 1, 1, 0});
    vertices.push_back({x, 1, 0, 0, 0, 1, 0, 1});
    indices.insert(indices.end(), {uint16_t(t * 3), uint16_t(t * 3 + 1), uint16_t(t * 3 + 2)});
  }
  vertices.push_back({1, 1, 0, 0, 0, 1, -1, 1});
  indices.insert(indices.end(), {1, 65535, 2});
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Bump", 0x112, int32_t(vertices.size()), vertices.data(),
                     vertices.size() * sizeof(MeshVertex), indices);
  Mesh* pMesh = Build(message, false);
  const auto vb = pMesh->GetVertexHandle();
  const auto ib = pMesh->GetIndexHandle();
  Frame(pMesh);
  EXPECT_TRUE(LoggedLineEnding("more than 65536; drawn without them\n"));
  EXPECT_EQ(pMesh->GetVertexHandle(), vb);
  EXPECT_EQ(pMesh->GetIndexHandle(), ib);
  EXPECT_FALSE(pMesh->GetTangentHandle());
  EXPECT_EQ(pMesh->GetVertexData().size(), vertices.size() * 32);
}

TEST_F(MeshTangentTest, CacheWrittenAndReadBackGivesTheSameBuffers) {
  const std::string root = EnterFreshRootWithEffects();
  BumpMaterial("Bump");
  Mesh* pComputed = Build(MirroredPair("Bump"), false);
  Frame(pComputed);
  pComputed->SaveTangents(false);
  ASSERT_TRUE(std::filesystem::exists(root + "/Tangents/Obj1.mend"));
  ASSERT_EQ(std::filesystem::file_size(root + "/Tangents/Obj1.tbn"), 8u * 32);

  Mesh::EnableTangentCacheForTests(true);
  Mesh* pLoaded = Build(MirroredPair("Bump"), false);
  Frame(pLoaded);
  EXPECT_EQ(pLoaded->GetVertexCount(), pComputed->GetVertexCount());
  EXPECT_EQ(pLoaded->GetIndexData(), pComputed->GetIndexData());
  EXPECT_EQ(pLoaded->GetVertexData(), pComputed->GetVertexData());
  EXPECT_EQ(std::memcmp(pLoaded->GetTangentHandle()->GetData(false), pComputed->GetTangentHandle()->GetData(false),
                        8 * 32),
            0);

  // Damaged caches leave the mesh as built, and it computes its own.
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"no second file", [&] { std::filesystem::remove(root + "/Tangents/Obj1.tbn"); }},
      {"short second file", [&] { std::filesystem::resize_file(root + "/Tangents/Obj1.tbn", 7 * 32); }},
      {"short first file", [&] { std::filesystem::resize_file(root + "/Tangents/Obj1.mend", 20); }},
      {"count past the bytes", [&] {
         std::fstream f(root + "/Tangents/Obj1.mend", std::ios::in | std::ios::out | std::ios::binary);
         const uint32_t huge = 0x40000000;
         f.write(reinterpret_cast<const char*>(&huge), 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pComputed->SaveTangents(false);
    c.damage();
    Mesh* pMesh = Build(MirroredPair("Bump"), false);
    EXPECT_FALSE(pMesh->LoadTangents(false));
    EXPECT_EQ(pMesh->GetVertexCount(), 6u);
    EXPECT_FALSE(pMesh->GetTangentHandle());
    Frame(pMesh);
    EXPECT_EQ(pMesh->GetVertexCount(), 8u);
  }

  // A cache file that cannot be created is skipped.
  std::filesystem::remove_all(root + "/Tangents");
  platform_testing::FailNext("CreateFileA", 1, ERROR_ACCESS_DENIED);
  pComputed->SaveTangents(false);
  EXPECT_FALSE(std::filesystem::exists(root + "/Tangents/Obj1.mend"));
  EXPECT_TRUE(std::filesystem::exists(root + "/Tangents/Obj1.tbn"));
}

TEST_F(MeshTangentTest, RayTestsAfterGenerationMeetTheMendedTriangles) {
  BumpMaterial("Bump");
  Mesh* pMesh = Build(MirroredPair("Bump"), false);
  D3DXMATRIX world, moved = scenepack::Translation(3, -2, 1);
  D3DXMatrixRotationYawPitchRoll(&world, 0.3f, 0.5f, -0.2f);
  D3DXMatrixMultiply(&world, &world, &moved);
  // The corners of a triangle of the mesh's index and vertex data, in a canonical order.
  auto corners = [pMesh](unsigned t) {
    std::vector<std::array<float, 3>> c;
    for (unsigned k = 0; k < 3; ++k) {
      const D3DXVECTOR3 p = Position(pMesh->GetVertexData(), 32, pMesh->GetIndex(t * 3 + k));
      c.push_back({p.x, p.y, p.z});
    }
    std::sort(c.begin(), c.end());
    return c;
  };
  const D3DXVECTOR2 points[] = {{0.3f, 0.4f}, {0.8f, 0.7f}, {1.2f, 0.3f}, {1.7f, 0.9f}};
  // A slanting ray through the point of the mesh's plane, placed by the world.
  auto cast = [&](const D3DXVECTOR2& at, D3DXVECTOR3* hit, unsigned* triangle) {
    D3DXVECTOR3 direction(0.1f, -0.2f, -1), origin = D3DXVECTOR3(at.x, at.y, 0) - 4 * direction;
    D3DXVec3TransformCoord(&origin, &origin, &world);
    D3DXVec3TransformNormal(&direction, &direction, &world);
    return pMesh->IntersectRay(hit, triangle, origin, direction, world);
  };
  std::vector<D3DXVECTOR3> hitsBefore;
  std::vector<std::vector<std::array<float, 3>>> cornersBefore;
  for (const D3DXVECTOR2& at : points) {
    D3DXVECTOR3 hit;
    unsigned triangle = 99;
    ASSERT_TRUE(cast(at, &hit, &triangle));
    hitsBefore.push_back(hit);
    cornersBefore.push_back(corners(triangle));
  }

  Frame(pMesh);
  ASSERT_EQ(pMesh->GetVertexCount(), 8u);
  for (size_t i = 0; i < hitsBefore.size(); ++i) {
    D3DXVECTOR3 hit;
    unsigned triangle = 99;
    ASSERT_TRUE(cast(points[i], &hit, &triangle)) << i;
    const D3DXVECTOR3 miss = hit - hitsBefore[i];
    EXPECT_LT(D3DXVec3Length(&miss), 1e-4f) << i;
    EXPECT_EQ(corners(triangle), cornersBefore[i]) << i;
  }
  pMesh->BuildTriangleTree();
  EXPECT_EQ(pMesh->GetTreePositions().size(), 8u);
  for (size_t i = 0; i < hitsBefore.size(); ++i) {
    D3DXVECTOR3 hit;
    ASSERT_TRUE(cast(points[i], &hit, nullptr)) << i;
    const D3DXVECTOR3 miss = hit - hitsBefore[i];
    EXPECT_LT(D3DXVec3Length(&miss), 1e-4f) << i;
  }
}
