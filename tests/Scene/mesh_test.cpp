// Meshes built from archive messages: checks, buffers, vertex-cache order, skin split, materials,
// copies and exports.
#include "mesh_fixture.h"

#include <dxerr.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

// Position, 16 bytes of blend data and a normal (FVF 0x101C), as the archive stores skinned vertices.
struct SkinnedVertex {
  float x, y, z;
  // Three weights share these 16 bytes with four bone slots. Building the mesh moves them into
  // skin records of their own, so the 40 bytes stored here leave a 24-byte vertex of position and
  // normal.
  float weights[3];
  // The value 255 marks a slot that no bone uses.
  uint8_t bones[4];
  float nx, ny, nz;
};

}  // namespace

TEST_F(MeshFixture, ArchiveMeshFillsItsPooledBuffersWithTheSameTrianglesInCacheOrder) {
  // A 4 by 3 grid has 5 * 4 = 20 vertices and 4 * 3 * 2 = 24 triangles, hence 72 indices. Its
  // unequal sides let the corner checks below tell x from y.
  const ScenePack::Mesh message = Grid(4, 3);
  Mesh* pMesh = Build(message);
  ASSERT_EQ(pMesh->GetStride(), 32u);
  EXPECT_EQ(pMesh->GetVertexCount(), 20u);
  EXPECT_EQ(pMesh->GetIndexCount(), 72u);
  // Reordering keeps every triangle, in the system arrays and in the buffers alike.
  const auto expected = MessageTriangles(message, 32);
  EXPECT_EQ(Triangles(pMesh->GetVertexData(), 32, pMesh->GetIndexData(), 24), expected);
  EXPECT_EQ(BufferTriangles(pMesh), expected);
  // The pooled buffer must be a byte copy of the reordered system array, 20 vertices of 32 bytes.
  // Code that reads the array and code that draws the buffer rely on one numbering.
  EXPECT_EQ(std::memcmp(pMesh->GetVertexHandle()->GetData(false), pMesh->GetVertexData().data(), 20 * 32), 0);
  EXPECT_EQ(pMesh->GetVertexHandle()->GetName(), "Obj_mesh01");
  EXPECT_EQ(pMesh->GetIndexHandle()->GetName(), "Obj_mesh01");
  EXPECT_EQ(pMesh->GetIndexHandle()->GetKey(), D3DFMT_INDEX16);
  EXPECT_EQ(pMesh->GetIndexHandle()->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
  EXPECT_EQ(pMesh->GetVertexBufferUsage(), DWORD(D3DUSAGE_WRITEONLY));
  EXPECT_EQ(pMesh->GetVertexHandle()->GetKey(), 0x112u);
  // Vertices follow first use by the faces: the vertex of the first index comes first.
  EXPECT_EQ(pMesh->GetIndex(0), 0u);

  // Corner 0 is the minimum and corner 1 the maximum; 3 takes only y from the maximum and 5 only
  // x. The grid is flat, so z is 0 throughout and these checks say nothing about the order along
  // z.
  const std::vector<D3DXVECTOR3>& c = pMesh->GetCorners();
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0], D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(c[1], D3DXVECTOR3(4, 3, 0));
  EXPECT_EQ(c[3], D3DXVECTOR3(0, 3, 0));
  EXPECT_EQ(c[5], D3DXVECTOR3(4, 0, 0));
}

TEST_F(MeshFixture, WithoutOptimisationTheArchiveOrderStays) {
  const ScenePack::Mesh message = Grid(2, 2);
  for (int variant = 0; variant < 2; ++variant) {
    // Off for this mesh (animated objects), or off process-wide.
    Mesh::SetOptimizeMeshes(variant == 1);
    // Variant 0 asks for optimisation while the process-wide switch is off, and variant 1 asks for
    // none while it is on. Either one being off is enough to keep the order. Variant 1 runs last
    // and so leaves the switch on.
    Mesh* pMesh = Build(message, variant == 0);
    EXPECT_EQ(std::string(pMesh->GetVertexData().begin(), pMesh->GetVertexData().end()), message.vertices());
    // The comparison is of raw bytes, so a changed order fails even if the triangles are the same:
    // 2 * 2 * 2 triangles give 24 indices, or 48 bytes.
    EXPECT_EQ(std::memcmp(pMesh->GetIndexHandle()->GetData(false), message.indices().data(), 48), 0);
  }
}

TEST_F(MeshFixture, EitherFailedOptimisationIsLoggedAndKeepsTheOrderReachedSoFar) {
  const ScenePack::Mesh message = Grid(3, 3);
  const std::string error = DXGetErrorStringA(E_OUTOFMEMORY);
  // Faces failing leaves everything in archive order; vertices failing keeps the face order only.
  platform_testing::FailNext("D3DXOptimizeFaces", 1, E_OUTOFMEMORY);
  // The injected failure covers one call only, so it is used up by this build and the second half
  // of the test can arm its own.
  Mesh* pFaces = Build(message);
  EXPECT_TRUE(Logged("FAILED to optimize mesh (parent object Obj) index buffer: " + error + "\n"));
  EXPECT_EQ(std::string(pFaces->GetVertexData().begin(), pFaces->GetVertexData().end()), message.vertices());
  EXPECT_EQ(std::memcmp(pFaces->GetIndexData().data(), message.indices().data(), 108), 0);
  EXPECT_EQ(BufferTriangles(pFaces), MessageTriangles(message, 32));

  // Without this reset the "index buffer" line of the first build would still be counted below,
  // where no such line may appear.
  ResetMainLog();
  platform_testing::FailNext("D3DXOptimizeVertices", 1, E_OUTOFMEMORY);
  Mesh* pVertices = Build(message);
  EXPECT_TRUE(Logged("FAILED to optimize mesh (parent object Obj) vertex buffer: " + error + "\n"));
  EXPECT_EQ(CountLogged("index buffer"), 0);
  // The vertices are compared byte for byte, but the indices only as triangles, because the face
  // pass succeeded and may have moved them.
  EXPECT_EQ(std::string(pVertices->GetVertexData().begin(), pVertices->GetVertexData().end()), message.vertices());
  EXPECT_EQ(BufferTriangles(pVertices), MessageTriangles(message, 32));
}

TEST_F(MeshFixture, DamagedArchiveMeshIsLoggedAndBuiltEmptyInItsPlace) {
  // The sound mesh has 4 vertices and 6 indices, and the size cases miss by the least amount: 127
  // vertex bytes instead of 128, 11 index bytes instead of 12. Byte 10 is the low byte of the last
  // index, and 4 is the first value past the vertices.
  const ScenePack::Mesh sound = Grid(1, 1);
  struct Case {
    // This text is also the reason expected between the brackets of the log line, so it must match
    // the mesh's wording exactly.
    const char* what;
    std::function<void(ScenePack::Mesh*)> damage;
  } cases[] = {
      {"too few vertex bytes", [](ScenePack::Mesh* m) { m->mutable_vertices()->resize(3 * 32 + 31); }},
      {"too few index bytes", [](ScenePack::Mesh* m) { m->mutable_indices()->resize(11); }},
      {"index past the vertices", [](ScenePack::Mesh* m) { (*m->mutable_indices())[10] = 4; }},
      {"negative vertex count", [](ScenePack::Mesh* m) { m->set_numvertices(-1); }},
      {"negative index count", [](ScenePack::Mesh* m) { m->set_numindices(-6); }},
      {"vertex format without a position", [](ScenePack::Mesh* m) { m->set_vertexformat(0x100); }},
      {"vertex format too small for its blend data", [](ScenePack::Mesh* m) { m->set_vertexformat(0x1006); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetMainLog();
    // Each case damages a fresh copy, so one fault cannot hide behind another left by an earlier
    // case.
    ScenePack::Mesh message = sound;
    c.damage(&message);
    // The place 3 comes back in two forms, as Obj[3] in the log line and as 03 at the end of the
    // buffer name.
    Mesh* pMesh = Build(message, true, 3);
    EXPECT_TRUE(Logged(std::string("ERROR: Object Obj[3] mesh data damaged (") + c.what +
                       "); the mesh is left empty\n"));
    EXPECT_EQ(pMesh->GetVertexCount(), 0u);
    EXPECT_EQ(pMesh->GetIndexCount(), 0u);
    // Still a mesh of its own place, with its material, so the object's lists stay aligned.
    EXPECT_EQ(pMesh->GetVertexHandle()->GetName(), "Obj_mesh03");
    EXPECT_EQ(pMesh->GetMaterial()->GetName(), "M");
  }
}

TEST_F(MeshFixture, MoreThan65535VerticesIsLoggedOnceAndBuilt) {
  // 65536 is the smallest count over the limit, and its last vertex, 65535, can still be reached
  // by a 16-bit index. The mesh is therefore drawable and is only logged.
  std::vector<float> vertices(65536 * 3);
  for (unsigned i = 0; i < 65536; ++i) vertices[i * 3] = float(i);
  ScenePack::Mesh message;
  // All vertices lie on the x axis, so this triangle has no area. It must still reach the buffer,
  // and its third index proves that the last vertex can be addressed.
  scenepack::SetMesh(&message, "M", D3DFVF_XYZ, 65536, vertices.data(), vertices.size() * 4, {0, 1, 65535});
  Mesh* pMesh = Build(message);
  EXPECT_EQ(CountLogged("ERROR: Object Obj contain more than 65535 vertices\n"), 1);
  EXPECT_EQ(pMesh->GetVertexHandle()->GetSize(), 65536u * 12);
  EXPECT_EQ(BufferTriangles(pMesh), MessageTriangles(message, 12));
  EXPECT_EQ(pMesh->GetMax().x, 65535.0f);
}

TEST_F(MeshFixture, IndicesPastTheLastWholeTriangleStayInTheDataButOutOfTheBuffer) {
  ScenePack::Mesh message = Grid(1, 1);
  // Seven indices make 7 / 3 = 2 whole triangles with one left over. The data keeps all seven,
  // while the buffer takes 6 indices of 2 bytes, the 12 bytes checked at the end.
  std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3, 3};
  message.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), 14));
  message.set_numindices(7);
  Mesh* pMesh = Build(message);
  EXPECT_EQ(pMesh->GetTriangleCount(), 2u);
  EXPECT_EQ(pMesh->GetIndexCount(), 6u);
  EXPECT_EQ(pMesh->GetIndexData().size(), 7u);
  EXPECT_EQ(pMesh->GetIndexData()[6], 3u);
  EXPECT_EQ(pMesh->GetIndexHandle()->GetSize(), 12u);
}

TEST_F(MeshFixture, MaterialsComeFromTheSceneOrAreMadeByName) {
  Material* pAlpha = new Material();
  pAlpha->SetName("Glass");
  pAlpha->SetMapPresent(MapAlpha, true);
  scene->SetMaterial("Glass", pAlpha);
  Material* pDiffuseAlpha = new Material();
  // This material is given no name of its own, so the mesh can find it only by the key under which
  // the scene holds it. Its flag differs from that of Glass, and either flag makes a mesh
  // transparent.
  pDiffuseAlpha->SetMapPresent(MapDiffuseAlpha, true);
  scene->SetMaterial("Leaf", pDiffuseAlpha);

  Mesh* pGlass = Build(Grid(1, 1, "Glass"));
  EXPECT_EQ(pGlass->GetMaterial(), pAlpha);
  EXPECT_TRUE(pGlass->IsTransparent());
  EXPECT_TRUE(Build(Grid(1, 1, "Leaf"))->IsTransparent());
  // Null keeps the previous transparency; an opaque material clears it.
  pGlass->SetMaterial(nullptr);
  EXPECT_TRUE(pGlass->IsTransparent());

  // An unknown name: a default material of that name, not in the scene, freed with the scene.
  Mesh* pUnknown = Build(Grid(1, 1, "Nowhere"));
  ASSERT_NE(pUnknown->GetMaterial(), nullptr);
  EXPECT_EQ(pUnknown->GetMaterial()->GetName(), "Nowhere");
  EXPECT_FALSE(pUnknown->IsTransparent());
  EXPECT_EQ(scene->GetMaterial("Nowhere"), nullptr);
  pGlass->SetMaterial(pUnknown->GetMaterial());
  EXPECT_FALSE(pGlass->IsTransparent());
}

TEST_F(MeshFixture, DefaultMaterialOfASceneLessMeshLivesWithTheMeshAndItsCopies) {
  Mesh* pMesh = new Mesh(Grid(1, 1, "Loose"), nullptr, owner, 0, true);
  // These meshes are made without the fixture's Build, so the test takes and releases their
  // references itself.
  pMesh->AddRef();
  Mesh* pCopy = new Mesh(*pMesh);
  pCopy->AddRef();
  // The source goes before its copy. With no scene to hold the default material, the copy alone
  // must now keep it alive, and the last Release below must free it.
  pMesh->Release();
  // The sanitizer build reports the material if nothing frees it.
  ASSERT_NE(pCopy->GetMaterial(), nullptr);
  EXPECT_EQ(pCopy->GetMaterial()->GetName(), "Loose");
  pCopy->Release();
}

TEST_F(MeshFixture, LightMapOfAMeshWithOneTextureSetReadsSetZero) {
  struct Case {
    DWORD fvf;
    DWORD expected;
  } cases[] = {{0x112, 0}, {0x212, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fvf);
    Material* pMaterial = new Material();
    // The format is part of the name in decimal, Lit274 and Lit530, so each case gets a material
    // of its own.
    scene->SetMaterial("Lit" + std::to_string(c.fvf), pMaterial);
    pMaterial->SetMapPresent(MapLight, true);
    Map& light = pMaterial->GetLightMap();
    light.SetTexCoordIndex(2);
    // The result is dropped on purpose: reading the mark clears what SetTexCoordIndex left, so the
    // check after Build sees only a change made by the build.
    light.IsChanged();
    // A second texture set of eight bytes for 0x212.
    std::vector<float> vertices(3 * (c.fvf == 0x112 ? 8 : 10), 0.0f);
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "Lit" + std::to_string(c.fvf), c.fvf, 3, vertices.data(), vertices.size() * 4,
                       {0, 1, 2});
    Build(message);
    EXPECT_EQ(light.GetTexCoordIndex(), c.expected);
    // Only the mesh with one texture set moves the index from 2 to 0 and marks the map as changed.
    // With two sets the index stays 2 and the map unmarked.
    EXPECT_EQ(light.IsChanged(), c.expected == 0);
  }
}

TEST_F(MeshFixture, BlendDataSplitIntoSkinRecordsWithADynamicBufferAndArchiveOrder) {
  std::vector<SkinnedVertex> vertices;
  for (int i = 0; i < 4; ++i)
    vertices.push_back({float(i), float(i % 2), 0, {0.5f, 0.25f, 0.25f}, {uint8_t(i), 1, 255, 255}, 0, 0, 1});
  ScenePack::Mesh message;
  // The list starts with vertex 3, so a numbering by first use would show at once in the checks of
  // order below.
  scenepack::SetMesh(&message, "M", 0x101C, 4, vertices.data(), vertices.size() * sizeof(SkinnedVertex),
                     {3, 1, 0, 0, 1, 2});
  ScenePack::Bone* bone = message.add_bone();
  bone->set_name("Hip");
  // Only the low byte of a bone index counts: 0x103 & 0xFF is 3, the value expected from
  // GetBoneIndex.
  bone->set_index(0x103);
  Mesh* pMesh = Build(message);
  EXPECT_EQ(pMesh->GetFVF(), 0x12u);
  EXPECT_EQ(pMesh->GetStride(), 24u);
  EXPECT_EQ(pMesh->GetVertexBufferUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  // Not reordered: archive indices and vertices as they came.
  EXPECT_EQ(pMesh->GetIndexData(), (std::vector<uint16_t>{3, 1, 0, 0, 1, 2}));
  ASSERT_EQ(pMesh->GetSkinRecords().size(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(Position(pMesh->GetVertexData(), 24, i), D3DXVECTOR3(float(i), float(i % 2), 0));
    float normal[3];
    // The normal now follows the position directly, at byte 12 of each 24-byte vertex, where the
    // blend data used to begin.
    std::memcpy(normal, pMesh->GetVertexData().data() + i * 24 + 12, 12);
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_EQ(pMesh->GetSkinRecords()[i].indices[0], i);
    EXPECT_EQ(pMesh->GetSkinRecords()[i].weights[1], 0.25f);
  }
  ASSERT_EQ(pMesh->GetBoneCount(), 1u);
  EXPECT_EQ(pMesh->GetBone(0).name, "Hip");
  EXPECT_EQ(pMesh->GetBoneIndex(0), 3u);

  // Unused influences (255) go to the bone stream as weight 0 on bone 0.
  pMesh->SetSkinned(true);
  EXPECT_FALSE(pMesh->GetFrustumCulling());
  ASSERT_TRUE(pMesh->GetBoneInfoHandle());
  EXPECT_EQ(pMesh->GetBoneInfoHandle()->GetName(), "BoneInfo");
  EXPECT_EQ(pMesh->GetBoneInfoHandle()->GetKey(), DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  // The bone stream has the layout of the skin records, 12 bytes of weights and 4 of indices,
  // which is also the size of a vertex in the buffer's position and diffuse format.
  const Mesh::SkinRecord* pInfo = static_cast<const Mesh::SkinRecord*>(pMesh->GetBoneInfoHandle()->GetData(false));
  EXPECT_EQ(pInfo[2].weights[0], 0.5f);
  // Vertex 2 came with weights 0.5, 0.25, 0.25 on bones 2, 1, 255, 255. Its third weight falls to
  // 0 with the unused bone, and the first stays 0.5, so the remaining weights are not scaled up to
  // a sum of 1.
  EXPECT_EQ(pInfo[2].weights[2], 0.0f);
  EXPECT_EQ(pInfo[2].indices[0], 2u);
  EXPECT_EQ(pInfo[2].indices[2], 0u);
  EXPECT_EQ(pInfo[2].indices[3], 0u);
}

TEST_F(MeshFixture, BoneTablesCoverTheLargestIndexAndAMissingBoneKeepsTheIdentity) {
  std::vector<SkinnedVertex> vertices(3, SkinnedVertex{0, 0, 0, {1, 0, 0}, {5, 255, 255, 255}, 0, 0, 1});
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x101C, 3, vertices.data(), vertices.size() * sizeof(SkinnedVertex), {0, 1, 2});
  for (auto [name, index] : {std::pair<const char*, int>{"Arm", 5}, {"Ghost", 1}}) {
    ScenePack::Bone* bone = message.add_bone();
    bone->set_name(name);
    bone->set_index(index);
  }
  Object* pArm = new Object("Arm");
  pArm->AddMatrixFrame(0, scenepack::Translation(2, 0, 0));
  scene->AddObject(pArm);
  owner->AddMatrixFrame(0, scenepack::Translation(0, 1, 0));
  Mesh* pMesh = Build(message);
  pMesh->BindBones();
  // Binding a second time must not repeat the complaint about Ghost, which is counted once below.
  pMesh->BindBones();
  // The tables are indexed by bone index and not by position in the bone list: two bones with a
  // largest index of 5 need 5 + 1 = 6 entries.
  ASSERT_EQ(pMesh->GetBoneObjects().size(), 6u);
  EXPECT_EQ(pMesh->GetBoneObjects()[5], pArm);
  EXPECT_EQ(pMesh->GetBoneObjects()[1], nullptr);
  // Owner's pose times the inverse of the bone's.
  EXPECT_EQ(pMesh->GetBoneOffsets()[5]._41, -2.0f);
  // The owner stands at (0, 1, 0) and the bone at (2, 0, 0), so the offset moves by (0 - 2, 1 - 0,
  // 0) = (-2, 1, 0).
  EXPECT_EQ(pMesh->GetBoneOffsets()[5]._42, 1.0f);
  EXPECT_EQ(pMesh->GetBoneOffsets()[1], scenepack::Identity());
  EXPECT_EQ(CountLogged("bone \"Ghost\" names no object"), 1);
  EXPECT_EQ(CountLogged("bone \"Arm\""), 0);

  pMesh->RenameBone("Ghost", "Arm2");
  pMesh->AddBoneNameSuffix("_b");
  EXPECT_EQ(pMesh->GetBone(0).name, "Arm_b");
  EXPECT_EQ(pMesh->GetBone(1).name, "Arm2_b");
}

TEST_F(MeshFixture, CopiesShareTheBuffersAndClonesOwnTheirVertices) {
  Mesh* pSource = Build(Grid(2, 1));
  // Set before copying, to a value the copy can be seen to have taken over.
  pSource->SetCullMode(D3DCULL_CW);
  Mesh* pCopy = HoldMesh(new Mesh(*pSource));
  EXPECT_EQ(pCopy->GetVertexHandle(), pSource->GetVertexHandle());
  EXPECT_EQ(pCopy->GetIndexHandle(), pSource->GetIndexHandle());
  // Comparing addresses shows that the copy uses the very same array, so a write to the vertices
  // of one would be seen by the other.
  EXPECT_EQ(&pCopy->GetVertexData(), &pSource->GetVertexData());
  EXPECT_EQ(pCopy->GetOccluders(), nullptr);
  EXPECT_EQ(pCopy->GetCullMode(), DWORD(D3DCULL_CW));
  EXPECT_EQ(pCopy->GetRefCount(), 1);

  // A clone separates only what may differ for each object, the vertex array and its buffer; the
  // index buffer stays shared.
  Mesh* pClone = HoldMesh(pSource->CloneForObject());
  EXPECT_NE(pClone->GetVertexHandle(), pSource->GetVertexHandle());
  EXPECT_EQ(pClone->GetVertexHandle()->GetName(), "Obj_mesh01_clone");
  EXPECT_EQ(pClone->GetVertexHandle()->GetUsage(), pSource->GetVertexHandle()->GetUsage());
  EXPECT_EQ(pClone->GetIndexHandle(), pSource->GetIndexHandle());
  EXPECT_NE(&pClone->GetVertexData(), &pSource->GetVertexData());
  EXPECT_EQ(pClone->GetVertexData(), pSource->GetVertexData());
  EXPECT_EQ(std::memcmp(pClone->GetVertexHandle()->GetData(false), pSource->GetVertexHandle()->GetData(false),
                        pSource->GetVertexHandle()->GetSize()),
            0);

  // A new usage moves the bytes to a buffer of that usage.
  pClone->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  EXPECT_EQ(pClone->GetVertexBufferUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  // The replacement buffer takes the plain mesh name, without the suffix that cloning gave.
  EXPECT_EQ(pClone->GetVertexHandle()->GetName(), "Obj_mesh01");
  EXPECT_EQ(BufferTriangles(pClone), BufferTriangles(pSource));
}

TEST_F(MeshFixture, SmoothedSetAveragesFaceNormalsOverSharedPositionsForPatternObjects) {
  // Two triangles meeting at a right angle along the y axis, their edge vertices not shared.
  const MeshVertex vertices[] = {{0, 0, 0, 9, 9, 9, 0, 0}, {0, 1, 0, 9, 9, 9, 0, 0}, {1, 0, 0, 9, 9, 9, 0, 0},
                                 {0, 0, 0, 9, 9, 9, 0, 0}, {0, 0, 1, 9, 9, 9, 0, 0}, {0, 1, 0, 9, 9, 9, 0, 0}};
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x112, 6, vertices, sizeof(vertices), {0, 1, 2, 3, 4, 5});
  // The pattern must be in the scene before the mesh is built, since the smoothed normals are
  // already expected in the buffer right after Build.
  scene->AddMeshPattern("Ob.*");
  Mesh* pMesh = Build(message, false);
  ASSERT_TRUE(pMesh->IsSmoothingWanted());
  const float* pBuffer = static_cast<const float*>(pMesh->GetVertexHandle()->GetData(false));
  // The face normals are (0, 0, 1) and (1, 0, 0). Vertices 0, 1, 3 and 5 lie on the common edge,
  // so they get the sum (1, 0, 1) divided by its length, the square root of 2. Vertices 2 and 4
  // belong to one face each and keep its normal.
  const float s = 1.0f / std::sqrt(2.0f);
  const float expected[6][3] = {{s, 0, s}, {s, 0, s}, {0, 0, 1}, {s, 0, s}, {1, 0, 0}, {s, 0, s}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pBuffer[i * 8 + 3 + k], expected[i][k], 1e-6) << i << " " << k;
  // The plain set is untouched.
  EXPECT_EQ(Position(pMesh->GetVertexData(), 32, 0), D3DXVECTOR3(0, 0, 0));
  // The normal of 9 from the archive is still in the system array, so the smoothed set lives apart
  // from it and only the buffer carries the averages.
  EXPECT_EQ(reinterpret_cast<const float*>(pMesh->GetVertexData().data())[3], 9.0f);

  // Patterns belong to one scene: a second scene knows nothing of the one added above.
  Scene other(device);
  EXPECT_FALSE(other.MatchesMeshPattern("Obj"));
}

TEST_F(MeshFixture, VerticesCopyToTheirOwnFormatOrConvertIntoAnother) {
  Mesh* pMesh = Build(Grid(1, 1), false);
  // The filler 0xCD marks bytes that no copy has touched.
  std::vector<uint8_t> out(200, 0xCD);
  // Same format, fewer bytes than the mesh: exactly that many.
  EXPECT_EQ(pMesh->CopyVertices(out.data(), 40, 0x112), 1u);
  // The 40 bytes hold one whole vertex of 32 and the first 8 bytes of the next. All 40 are copied,
  // but only the whole vertex is counted.
  EXPECT_EQ(std::memcmp(out.data(), pMesh->GetVertexData().data(), 40), 0);
  EXPECT_EQ(out[40], 0xCD);

  // Position and diffuse colour with two sets: the normal is dropped, the colour zero, set 0 kept
  // and set 1 zero; never more vertices than whole target vertices fit.
  std::fill(out.begin(), out.end(), 0xCD);
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  // The target vertex is 12 + 4 + 16 = 32 bytes, as large as the source vertex. A copy that
  // compared sizes instead of formats would put normals into the colour.
  ASSERT_EQ(D3DXGetFVFVertexSize(fvf), 32u);
  EXPECT_EQ(pMesh->CopyVertices(out.data(), 3 * 32 + 31, fvf), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    const uint8_t* v = out.data() + i * 32;
    EXPECT_EQ(std::memcmp(v, pMesh->GetVertexData().data() + i * 32, 12), 0);
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(v + 12), 0u);
    // Set 0 moves from byte 24 of the source vertex to byte 16 of the target.
    EXPECT_EQ(std::memcmp(v + 16, pMesh->GetVertexData().data() + i * 32 + 24, 8), 0);
    EXPECT_EQ(*reinterpret_cast<const float*>(v + 24), 0.0f);
  }
  // The 127 bytes given hold three vertices and a rest of 31 bytes. That rest, bytes 96 to 126, is
  // cleared and not left as it was, while byte 127 is outside the size given and keeps its filler.
  EXPECT_EQ(out[3 * 32], 0);
  EXPECT_EQ(out[3 * 32 + 30], 0);
  EXPECT_EQ(out[3 * 32 + 31], 0xCD);

  // And back into the mesh's format from a position-only mesh: normal and set zero.
  ScenePack::Mesh positions;
  const float p[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  scenepack::SetMesh(&positions, "M", D3DFVF_XYZ, 3, p, sizeof(p), {0, 1, 2});
  std::fill(out.begin(), out.end(), 0xCD);
  EXPECT_EQ(Build(positions)->CopyVertices(out.data(), 96, 0x112), 3u);
  const float* f = reinterpret_cast<const float*>(out.data());
  // A target vertex is 8 floats, so f[8] is x of the second vertex, f[11] the start of its normal
  // and f[15] its last texture coordinate.
  EXPECT_EQ(f[8], 4.0f);
  EXPECT_EQ(f[11], 0.0f);
  EXPECT_EQ(f[15], 0.0f);
}

TEST_F(MeshFixture, CopiesIntoDeviceBuffersReturnAFailedLockAndWriteNothing) {
  Mesh* pMesh = Build(Grid(1, 1), false);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(4 * 12, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  // Eight bytes hold four of the mesh's six indices, which makes the copy below stop early and
  // still return S_OK.
  ASSERT_EQ(device->CreateIndexBuffer(8, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), S_OK);

  platform_testing::FailNext("IDirect3DVertexBuffer9::Lock", 1, D3DERR_INVALIDCALL);
  platform_testing::FailNext("IDirect3DIndexBuffer9::Lock", 1, D3DERR_INVALIDCALL);
  EXPECT_EQ(pMesh->CopyVerticesToBuffer(vb), D3DERR_INVALIDCALL);
  EXPECT_EQ(pMesh->CopyIndicesToBuffer(ib), D3DERR_INVALIDCALL);
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), S_OK);
  // Float 3 is x of vertex 1, which is 1 in the mesh, so a 0 here shows that nothing was written
  // after the failed lock.
  EXPECT_EQ(static_cast<const float*>(p)[3], 0.0f);
  // The test's own lock has to end before the mesh locks the same buffer for the next copy.
  vb->Unlock();

  // Converted to the buffer's format; indices cut at the buffer's end.
  EXPECT_EQ(pMesh->CopyVerticesToBuffer(vb), S_OK);
  EXPECT_EQ(pMesh->CopyIndicesToBuffer(ib), S_OK);
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), S_OK);
  EXPECT_EQ(static_cast<const float*>(p)[3], 1.0f);  // vertex 1 at (1, 0, 0)
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_READONLY), S_OK);
  EXPECT_EQ(std::memcmp(p, pMesh->GetIndexData().data(), 8), 0);
  ib->Unlock();
  vb->Release();
  ib->Release();
}
