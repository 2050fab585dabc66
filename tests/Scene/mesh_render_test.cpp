// Meshes drawn pass by pass: what the device holds at each draw, the counters, the bone stream and
// the render-information dump.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DeviceStateDump.h"
#include "mesh_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// Each test prepares materials and effects first, then builds a mesh and draws it with Frame,
// which returns the recorded draws. A record holds the device state at the moment of its draw, so
// states put back afterwards can still be checked.
class MeshRenderTest : public MeshFixture {
 protected:
  // A material of the scene drawn by two passes, each with its own texture factor.
  Material* TwoPassMaterial(const std::string& name) {
    // The passes differ only in the texture factor, 0x11 and then 0x22, so a draw can be matched
    // to its pass.
    WriteEffect("TWO.XML", Document("BasicTwo", {}, TechniqueText("T", {RenderState("TEXTUREFACTOR", "0x11"),
                                                                      RenderState("TEXTUREFACTOR", "0x22")})));
    Material* pMaterial = new Material();
    pMaterial->SetName(name);
    // A mesh finds its material by this name, so the tests register it before calling Build.
    scene->SetMaterial(name, pMaterial);
    return pMaterial;
  }
};

}  // namespace

TEST_F(MeshRenderTest, EachPassDrawsThePooledRangesWithThePassStatesThenPutsThemBack) {
  TwoPassMaterial("Stone");
  Build(Grid(3, 1, "Stone"), true, 0);  // takes the start of both pools
  Mesh* pMesh = Build(Grid(2, 2, "Stone"));
  pMesh->SetCullMode(D3DCULL_CW);
  // 0x99 is neither pass's value. Finding it again after the frame shows that the pass states were
  // put back, not just left as the last pass set them.
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0x99);
  const std::vector<DrawRecord> draws = Frame(pMesh);

  ASSERT_EQ(draws.size(), 2u);
  const auto& vb = pMesh->GetVertexHandle();
  const auto& ib = pMesh->GetIndexHandle();
  // With both ranges away from the pool start, the offset checks below cannot pass merely because
  // an offset was dropped and left at zero.
  ASSERT_NE(vb->GetOffset(), 0u);
  ASSERT_NE(ib->GetStartElement(), 0u);
  const DWORD factors[] = {0x11, 0x22};
  for (size_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const DrawRecord& d = draws[pass];
    EXPECT_EQ(d.call, "DrawIndexedPrimitive");
    EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], factors[pass]);
    EXPECT_EQ(d.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_CW));
    EXPECT_EQ(d.streams[0].buffer, vb->GetBuffer());
    EXPECT_EQ(d.streams[0].offset, vb->GetOffset());
    EXPECT_EQ(d.streams[0].stride, 32u);
    EXPECT_EQ(d.streams[1].buffer, nullptr);
    EXPECT_EQ(d.streams[2].buffer, nullptr);
    EXPECT_EQ(d.fvf, 0x112u);
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.indices, ib->GetBuffer());
    // The vertex range is reached through the stream offset in bytes, so the base vertex stays 0;
    // the index range is reached through the start index in elements. Adding the vertex offset
    // here as well would count it twice.
    EXPECT_EQ(d.baseVertexIndex, 0);
    EXPECT_EQ(d.startIndex, ib->GetStartElement());
    // A 2 by 2 grid has 3 * 3 = 9 vertices and 4 * 2 = 8 triangles.
    EXPECT_EQ(d.numVertices, 9u);
    EXPECT_EQ(d.primitiveCount, 8u);
  }
  EXPECT_EQ(DeviceRenderState(D3DRS_TEXTUREFACTOR), 0x99u);
  // The counters count per pass: 8 triangles drawn twice make 16, in two draw calls.
  EXPECT_EQ(Mesh::GetTriangleCounter(), 16u);
  EXPECT_EQ(Mesh::GetDrawCallCounter(), 2u);
}

TEST_F(MeshRenderTest, WithoutAMaterialOnePassDrawsAndWithNoPassesNothingDoes) {
  TwoPassMaterial("Stone");
  WriteEffect("NONE.XML", Document("BasicNone", {}, TechniqueText("T", {})));
  Material* pEmpty = new Material();
  pEmpty->SetEffectNamePattern("BasicNone");
  scene->SetMaterial("Empty", pEmpty);
  scene->AddMeshPattern("Obj");

  Mesh* pBare = Build(Grid(1, 1, "Stone"));
  pBare->SetMaterial(nullptr);
  // With no material to set the factor, the single draw must show this value unchanged.
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0x99);
  std::vector<DrawRecord> draws = Frame(pBare);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].renderStates[D3DRS_TEXTUREFACTOR], 0x99u);
  EXPECT_EQ(draws[0].fvf, 0x112u);

  // Use-material off draws one pass the same way; no passes still selects the vertex set.
  Mesh* pStone = Build(Grid(1, 1, "Stone"));
  pStone->SetUseMaterial(false);
  EXPECT_EQ(Frame(pStone).size(), 1u);
  Mesh* pNone = Build(Grid(1, 1, "Empty"));
  ASSERT_EQ(pNone->GetMaterial(), pEmpty);
  ASSERT_EQ(pEmpty->GetPassCount(), 0);
  // A vertex set is still selected from the previous frame, so the change checked after the
  // pass-less frame must come from that frame.
  ASSERT_TRUE(pNone->GetCurrentVertexSet());
  EXPECT_TRUE(Frame(pNone).empty());
  EXPECT_FALSE(pNone->GetCurrentVertexSet());
  // The counter runs on over the three frames: one draw, one draw and none.
  EXPECT_EQ(Mesh::GetDrawCallCounter(), 2u);
}

TEST_F(MeshRenderTest, EmptyAndOddIndexMeshesDrawOnlyWholeTriangles) {
  TwoPassMaterial("Stone");
  ScenePack::Mesh odd = Grid(1, 1, "Stone");
  // Seven indices hold two whole triangles and one left over, which must not reach the primitive
  // count. The byte length of 14 is 7 indices of 2 bytes.
  const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3, 3};
  odd.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), 14));
  odd.set_numindices(7);
  std::vector<DrawRecord> draws = Frame(Build(odd));
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].primitiveCount, 2u);

  ScenePack::Mesh damaged = Grid(1, 1, "Stone");
  // The message claims five vertices but carries data for four. Such a mesh must be built without
  // failing and then draw nothing.
  damaged.set_numvertices(5);
  EXPECT_TRUE(Frame(Build(damaged)).empty());
}

TEST_F(MeshRenderTest, MeshOfMoreThan65535VerticesIsDrawnWithAllOfThem) {
  TwoPassMaterial("Stone");
  std::vector<float> vertices(65536 * 3, 0.0f);
  ScenePack::Mesh message;
  // Index 65535 is the highest that 16 bits can hold and it is used here, so the vertex count is
  // 65536. Kept in 16 bits, that count would wrap to 0.
  scenepack::SetMesh(&message, "Stone", D3DFVF_XYZ, 65536, vertices.data(), vertices.size() * 4, {0, 1, 65535});
  const std::vector<DrawRecord> draws = Frame(Build(message));
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].numVertices, 65536u);
}

TEST_F(MeshRenderTest, FailedPoolLockLeavesTheRangeForTheNextFrame) {
  // The material's first update draws on its own; it is done before the fault is set.
  TwoPassMaterial("Stone")->Update();
  Mesh* pMesh = Build(Grid(1, 1, "Stone"), false);
  // Every lock of the frame fails: the range stays stale, and the next frame uploads it.
  platform_testing::FailNext("IDirect3DVertexBuffer9::Lock", 1000, D3DERR_INVALIDCALL);
  // The frame has to survive the failed locks. The range must not be marked as uploaded, or the
  // missing data would never be sent.
  Frame(pMesh);
  EXPECT_FALSE(pMesh->GetVertexHandle()->IsUpToDate());
  // The fault is set for 1000 locks, so what is left of it has to be cleared before the next
  // frame.
  platform_testing::ClearFaults();
  Frame(pMesh);
  ASSERT_TRUE(pMesh->GetVertexHandle()->IsUpToDate());
  void* p = nullptr;
  IDirect3DVertexBuffer9* vb = pMesh->GetVertexHandle()->GetBuffer();
  // 128 bytes are the four vertices of 32 bytes, read at the mesh's own offset because the buffer
  // is shared. Comparing the contents proves the upload, which the flag alone would not.
  ASSERT_EQ(vb->Lock(pMesh->GetVertexHandle()->GetOffset(), 128, &p, D3DLOCK_READONLY), S_OK);
  EXPECT_EQ(std::memcmp(p, pMesh->GetVertexData().data(), 128), 0);
  vb->Unlock();
}

TEST_F(MeshRenderTest, SkinnedMeshBindsItsBoneStreamAndSendsTheBoneRows) {
  WriteEffect("SKIN.XML", Document("SkinnedPlain", {},
                                   TechniqueText("T", {PositionShader() +
                                                       "<VertexShaderConstant Register=\"4\" Type=\"MatrixArray4x3\" "
                                                       "ArraySize=\"2\" Value=\"Variable:BoneMatrices\"/>"})));
  Material* pMaterial = new Material();
  pMaterial->SetEffectNamePattern("Skinned.*");
  scene->SetMaterial("Skin", pMaterial);
  struct SkinnedVertex {
    float x, y, z, weights[3];
    uint8_t bones[4];
    float nx, ny, nz;
  };
  const std::vector<SkinnedVertex> vertices(3, SkinnedVertex{0, 0, 0, {1, 0, 0}, {1, 255, 255, 255}, 0, 0, 1});
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Skin", 0x101C, 3, vertices.data(), vertices.size() * sizeof(SkinnedVertex),
                     {0, 1, 2});
  ScenePack::Bone* bone = message.add_bone();
  bone->set_name("Arm");
  // The bone takes slot 1 and is tied to the scene object of the same name, whose world matrix it
  // follows. Slot 0 is left without a bone on purpose of the identity check below.
  bone->set_index(1);
  Object* pArm = new Object("Arm");
  scene->AddObject(pArm);
  pArm->m_mWorld = scenepack::Translation(2, 0, 0);
  Mesh* pMesh = Build(message);
  pMesh->SetSkinned(true);
  const std::vector<DrawRecord> draws = Frame(pMesh);
  ASSERT_EQ(draws.size(), 1u);
  const DrawRecord& d = draws[0];
  EXPECT_EQ(d.streams[1].buffer, pMesh->GetBoneInfoHandle()->GetBuffer());
  EXPECT_EQ(d.streams[1].offset, pMesh->GetBoneInfoHandle()->GetOffset());
  // Three weights of 4 bytes and four bone numbers of 1 byte make 16.
  EXPECT_EQ(d.streams[1].stride, 16u);
  EXPECT_EQ(d.streams[2].buffer, nullptr);
  // Bone 0 names nothing (identity); bone 1 moves by its world matrix: transposed 4x3 rows from c4.
  const float expected[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                {1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Two bones of three rows fill registers 4 to 9, so at least ten registers of four floats must
  // have been recorded before they are read.
  ASSERT_GE(d.vertexConstantsF.size(), 10u * 4);
  for (int row = 0; row < 6; ++row)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d.VertexConstant(4 + row)[k], expected[row][k]) << row << " " << k;
}

TEST_F(MeshRenderTest, RenderInformationSwitchDumpsEveryPassIntoOneSafeFolder) {
  // This comes before TwoPassMaterial, whose effect file has to be written under the new root.
  const std::string root = EnterFreshRootWithEffects();
  TwoPassMaterial("Stone");
  Mesh* pMesh = Build(Grid(1, 1, "Stone"));
  // The owner's name contains a step to the parent folder, so using it unchanged in a path would
  // write outside the root.
  GeomObject outside("..\\Up");
  pMesh->SetOwner(&outside, 2);
  Frame(pMesh);
  EXPECT_EQ(CountLogged("Out render information"), 0);

  pMesh->SetDumpRenderInfo(true);
  Frame(pMesh);
  // The message appears once per pass and keeps the name as it is; only the folder name is
  // changed.
  EXPECT_EQ(CountLogged("Out render information 2 mesh of ..\\Up object\n"), 2);
  for (const char* pass : {"..\\Up_Mesh02_Pass00", "..\\Up_Mesh02_Pass01"}) {
    const std::filesystem::path folder = std::filesystem::path(root) / MakeSafeFileName(pass);
    std::ifstream info(folder / "MeshInfo.txt", std::ios::binary);
    std::stringstream text;
    text << info.rdbuf();
    EXPECT_EQ(text.str(), "Effect: BasicTwo; Technique: T [2]\n") << pass;
    EXPECT_TRUE(std::filesystem::exists(folder / "RenderStates.txt")) << pass;
  }
  // This is where the first pass would have landed if the raw name had been joined to the root.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "Up_Mesh02_Pass00"));
}
