/*
 * Checks how simple meshes turn the vertices and indices added to them into draws from pooled
 * buffers. A mesh is filled first; Draw then makes or reuses buffers and issues an indexed draw
 * call if there are indices. The tests read that call's parameters from the journal and lock the
 * bound buffers to see the bytes that arrived.
 */
#include "SimpleMesh.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graphics_fixture.h"

namespace {

class SimpleMeshDraw : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // Direct3D draws belong between BeginScene and EndScene, so each test runs inside an open
    // scene, which TearDown closes while the device still exists.
    device->BeginScene();
  }
  void TearDown() override {
    device->EndScene();
    GraphicsFixture::TearDown();
  }

  template <class Mesh>
  static void AddLineVertices(Mesh* mesh, UINT vertices, UINT indices) {
    for (UINT i = 0; i < vertices; ++i)
      mesh->AddVertex(SimpleMeshVertex(D3DXVECTOR3(float(i), 0.f, 1.f), D3DXCOLOR(1.f, 0.5f, 0.f, 1.f)));
    // Indices wrap round, so more indices than vertices still name existing ones: 7 over 4
    // vertices gives 0 1 2 3 0 1 2.
    for (UINT i = 0; i < indices; ++i) mesh->AddIndex(i % vertices);
  }
};

TEST_F(SimpleMeshDraw, VerticesWithoutIndicesDrawNothing) {
  SimpleLineMesh mesh;
  AddLineVertices(&mesh, 4, 0);
  platform_testing::Journal journal(device);
  mesh.Draw();
  EXPECT_TRUE(journal.Draws().empty());
  // Capacity 0 shows that no vertex buffer was asked for when there was nothing to draw.
  EXPECT_EQ(mesh.GetVertexCapacity(), 0u);
}

TEST_F(SimpleMeshDraw, BuffersGrowByATwentiethBeyondTheNeedAndNeverShrink) {
  SimpleLineMesh mesh;
  platform_testing::Journal journal(device);
  AddLineVertices(&mesh, 10, 10);
  mesh.Draw();
  // A twentieth of 10 is only 0.5, yet the expected capacity is two above the need, as it is for
  // 13, which gives 15.
  EXPECT_EQ(mesh.GetVertexCapacity(), 12u);
  EXPECT_EQ(mesh.GetIndexCapacity(), 12u);
  EXPECT_EQ(journal.CallsNamed("CreateVertexBuffer").size(), 1u);

  mesh.Clear();
  // 12 fits the buffer exactly and reuses it; 13 below is one too many and makes a second one.
  AddLineVertices(&mesh, 12, 12);
  mesh.Draw();
  EXPECT_EQ(mesh.GetVertexCapacity(), 12u);
  EXPECT_EQ(journal.CallsNamed("CreateVertexBuffer").size(), 1u);

  mesh.Clear();
  AddLineVertices(&mesh, 13, 13);
  mesh.Draw();
  EXPECT_EQ(mesh.GetVertexCapacity(), 15u);
  EXPECT_EQ(mesh.GetIndexCapacity(), 15u);
  EXPECT_EQ(journal.CallsNamed("CreateVertexBuffer").size(), 2u);

  mesh.Clear();
  AddLineVertices(&mesh, 2, 2);
  mesh.Draw();
  EXPECT_EQ(mesh.GetVertexCapacity(), 15u);
  ASSERT_EQ(journal.Draws().size(), 4u);
}

TEST_F(SimpleMeshDraw, MeshOutlivingThePoolsDrawsFromNewBuffers) {
  SimpleLineMesh mesh;
  AddLineVertices(&mesh, 10, 10);
  mesh.Draw();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  platform_testing::Journal journal(device);
  journal.Clear();
  // The mesh still has its vertices and indices, but its buffers went with the pools, so it has to
  // fetch new ones and fill them again; 10 indices make 5 lines.
  mesh.Draw();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].primitiveCount, 5u);
  EXPECT_NE(journal.Draws()[0].streams[0].buffer, nullptr);
  EXPECT_EQ(mesh.GetVertexCapacity(), 12u);
}

TEST_F(SimpleMeshDraw, WorldLinesDrawOneLinePerPairOfIndices) {
  SimpleLineMesh mesh;
  AddLineVertices(&mesh, 4, 7);  // the odd index is left out
  platform_testing::Journal journal(device);
  mesh.Draw();
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.call, "DrawIndexedPrimitive");
  EXPECT_EQ(draw.primitiveType, D3DPT_LINELIST);
  EXPECT_EQ(draw.primitiveCount, 3u);
  EXPECT_EQ(draw.numVertices, 4u);
  EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  // Three floats and a packed colour: 12 + 4 bytes.
  EXPECT_EQ(draw.streams[0].stride, 16u);
  EXPECT_EQ(draw.vertexShader, nullptr);
  ASSERT_NE(draw.indices, nullptr);
  D3DINDEXBUFFER_DESC desc;
  draw.indices->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_INDEX32);
}

TEST_F(SimpleMeshDraw, TrianglesTakeThreeIndicesEach) {
  SimpleTriangleMesh mesh;
  AddLineVertices(&mesh, 3, 7);
  platform_testing::Journal journal(device);
  mesh.Draw();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].primitiveType, D3DPT_TRIANGLELIST);
  EXPECT_EQ(journal.Draws()[0].primitiveCount, 2u);
}

TEST_F(SimpleMeshDraw, ScreenLinesCarryRhwAndThePackedColour) {
  SimpleScreenLineMesh mesh;
  EXPECT_EQ(mesh.AddVertex(SimpleMeshScreenVertex(D3DXVECTOR2(10.f, 20.f), D3DXCOLOR(1.5f, 0.5f, -1.f, 1.f))),
            0u);
  EXPECT_EQ(mesh.AddVertex(SimpleMeshScreenVertex(D3DXVECTOR2(30.f, 40.f), D3DXCOLOR(0.f, 0.f, 1.f, 0.f))),
            1u);
  mesh.AddIndex(0);
  mesh.AddIndex(1);
  platform_testing::Journal journal(device);
  mesh.Draw();
  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(draw.streams[0].stride, 20u);

  // What the device received: the pool buffer at the handle's offset.
  IDirect3DVertexBuffer9* vb = draw.streams[0].buffer;
  void* p = nullptr;
  // The stream offset is in bytes, and 40 covers two vertices of 20: four floats and the packed
  // colour.
  ASSERT_EQ(vb->Lock(draw.streams[0].offset, 40, &p, D3DLOCK_READONLY), S_OK);
  SimpleMeshScreenVertex v[2];
  std::memcpy(v, p, sizeof(v));
  vb->Unlock();
  EXPECT_EQ(v[0].x, 10.f);
  EXPECT_EQ(v[0].z, 0.f);
  EXPECT_EQ(v[0].rhw, 1.f);
  EXPECT_EQ(v[0].color, 0xFFFF8000u);  // clamped, x 255 + 0.5
  EXPECT_EQ(v[1].color, 0x000000FFu);

  // Indices start where the handle lies in the shared index buffer.
  void* q = nullptr;
  // startIndex counts indices while Lock takes bytes, hence the 4 of a 32-bit index.
  ASSERT_EQ(draw.indices->Lock(draw.startIndex * 4, 8, &q, D3DLOCK_READONLY), S_OK);
  UINT indices[2];
  std::memcpy(indices, q, sizeof(indices));
  draw.indices->Unlock();
  // Indices count from the mesh's own first vertex; the stream offset, not the index values,
  // accounts for where the vertices lie in the buffer.
  EXPECT_EQ(indices[0], 0u);
  EXPECT_EQ(indices[1], 1u);
}

TEST_F(SimpleMeshDraw, TwoMeshesShareTheIndexBufferButNotTheVertexBuffer) {
  SimpleLineMesh first, second;
  AddLineVertices(&first, 2, 2);
  AddLineVertices(&second, 2, 4);
  platform_testing::Journal journal(device);
  first.Draw();
  second.Draw();
  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& a = journal.Draws()[0];
  const platform_testing::DrawRecord& b = journal.Draws()[1];
  EXPECT_NE(a.streams[0].buffer, b.streams[0].buffer);
  EXPECT_EQ(a.indices, b.indices);
  // One index buffer with two start positions: each mesh has to draw from its own range.
  EXPECT_NE(a.startIndex, b.startIndex);
}

}  // namespace
