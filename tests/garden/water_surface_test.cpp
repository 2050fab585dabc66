// The water surface mesh: a world-space copy of the water object's first mesh in the pooled buffers,
// and its draw, also after a device reset.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Scene/mesh_fixture.h"
#include "WaterSurfaceObject.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// Helpers for the tests of the world-space copy: WaterObject makes the source, Build on the
// surface copies its first mesh, DrawFrame records what the copy draws, and DrawnVertices reads
// back the vertices such a record points at.
class WaterSurfaceTest : public MeshFixture {
 protected:
  // A geometry object of the scene with the meshes of the messages, placed by the world matrix.
  GeomObject* WaterObject(const char* name, const std::vector<ScenePack::Mesh>& messages,
                          const D3DXMATRIX& world) {
    // The object goes to the scene and is not deleted here. Its world matrix must be in place
    // before a surface is built from it, because Build bakes the matrix into the copied positions;
    // a later change shows only after another Build.
    GeomObject* object = new GeomObject(name);
    scene->AddObject(object);
    for (const ScenePack::Mesh& message : messages)
      object->AddMesh(new Mesh(message, scene.get(), object, 0, false));
    object->m_mWorld = world;
    return object;
  }
  // The bytes are copied out, not cast, so the source needs no particular alignment. It must hold
  // at least count * 32 bytes.
  static std::vector<MeshVertex> Vertices(const void* data, size_t count) {
    std::vector<MeshVertex> out(count);
    std::memcpy(out.data(), data, count * sizeof(MeshVertex));
    return out;
  }
  // What the device's buffers hold at a draw: the vertices of the bound range.
  static std::vector<MeshVertex> DrawnVertices(const DrawRecord& draw, size_t count) {
    void* p = nullptr;
    IDirect3DVertexBuffer9* buffer = draw.streams[0].buffer;
    // The lock starts at the stream's byte offset, so index 0 of the result is the first vertex of
    // the drawn mesh and not of the shared buffer. A missing buffer or failed lock gives an empty
    // vector, so callers check the size before comparing.
    if (!buffer ||
        FAILED(buffer->Lock(draw.streams[0].offset, UINT(count * sizeof(MeshVertex)), &p, D3DLOCK_READONLY)))
      return {};
    std::vector<MeshVertex> out = Vertices(p, count);
    buffer->Unlock();
    return out;
  }
  std::vector<DrawRecord> DrawFrame(WaterSurfaceObject& surface) {
    Journal journal(device);
    // Clearing first keeps earlier draws out of the result, so an empty vector means that this
    // frame drew nothing.
    journal.Clear();
    // The vertex format is set here, before Draw, from the surface's own answer; the fvf in the
    // draw record is therefore this value.
    device->SetFVF(surface.GetFVF());
    device->BeginScene();
    surface.Draw();
    device->EndScene();
    return journal.Draws();
  }
};

TEST_F(WaterSurfaceTest, PositionsAreInWorldSpaceAndEveryOtherElementIsTheMeshs) {
  const ScenePack::Mesh grid = Grid(2, 1);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, 0, 7.5f);
  // The second mesh has 4 vertices and 2 triangles. Were it copied too, the counts below would be
  // 10 and 6 instead of 6 and 4.
  GeomObject* object = WaterObject("Water", {grid, Grid(1, 1)}, world);

  WaterSurfaceObject surface;
  ASSERT_EQ(surface.Build(object), S_OK);
  EXPECT_EQ(surface.GetPosition(), D3DXVECTOR3(0, 0, 7.5f));
  // 0x112 is position, normal and one texture coordinate set: 3 + 3 + 2 floats, hence the stride
  // of 32 bytes.
  EXPECT_EQ(surface.GetFVF(), 0x112u);
  EXPECT_EQ(surface.GetStride(), 32u);
  EXPECT_EQ(surface.GetVertexCount(), 6u);
  EXPECT_EQ(surface.GetTriangleCount(), 4u);
  ASSERT_TRUE(surface.GetVertexBuffer() && surface.GetIndexBuffer());
  EXPECT_EQ(surface.GetVertexBuffer()->GetName(), "WaterSurfaceObject_Vertices");
  EXPECT_EQ(surface.GetIndexBuffer()->GetName(), "WaterSurfaceObject_Indices");
  EXPECT_EQ(surface.GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
  EXPECT_EQ(surface.GetIndexBuffer()->GetKey(), D3DFMT_INDEX16);

  const std::vector<MeshVertex> source = Vertices(grid.vertices().data(), 6);
  const std::vector<MeshVertex> copy = Vertices(surface.GetVertexBuffer()->GetData(false), 6);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy[i].x, source[i].x);
    EXPECT_EQ(copy[i].y, source[i].y);
    EXPECT_EQ(copy[i].z, source[i].z + 7.5f);
    // The five floats from nx on are the normal's three and the texture coordinate's two, compared
    // bit for bit.
    EXPECT_EQ(std::memcmp(&copy[i].nx, &source[i].nx, 5 * sizeof(float)), 0)
        << "normal and texture coordinate";
  }
  // Rotation and scale reach the positions only.
  D3DXMATRIX turn, scale;
  D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
  D3DXMatrixScaling(&scale, 2, 2, 2);
  // Row vectors take the left matrix first: vertex 1 at (1, 0) is scaled to (2, 0), then turned by
  // 90 degrees to (0, 2).
  D3DXMatrixMultiply(&world, &scale, &turn);
  object->m_mWorld = world;
  ASSERT_EQ(surface.Build(object), S_OK);
  const std::vector<MeshVertex> turned = Vertices(surface.GetVertexBuffer()->GetData(false), 6);
  EXPECT_NEAR(turned[1].x, 0.0f, 1e-6f);
  EXPECT_NEAR(turned[1].y, 2.0f, 1e-6f);
  // A turn about z leaves nz alone, but the scale would make it 2 if normals went through the
  // matrix.
  EXPECT_EQ(turned[1].nz, 1.0f);
  EXPECT_EQ(turned[1].u, source[1].u);
}

TEST_F(WaterSurfaceTest, ARebuildReplacesBothHandlesAndDropsTheOldOnes) {
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  GeomObject* first = WaterObject("First", {Grid(1, 1)}, world);
  GeomObject* second = WaterObject("Second", {Grid(3, 2)}, world);
  WaterSurfaceObject surface;
  ASSERT_EQ(surface.Build(first), S_OK);
  // Weak pointers do not keep the old buffers alive, so they expire only if the rebuild leaves no
  // other owner.
  std::weak_ptr<CManagedVertexBuffer> oldVertices = surface.GetVertexBuffer();
  std::weak_ptr<CManagedIndexBuffer> oldIndices = surface.GetIndexBuffer();
  ASSERT_EQ(surface.Build(second), S_OK);
  EXPECT_TRUE(oldVertices.expired());
  EXPECT_TRUE(oldIndices.expired());
  // A 3 by 2 grid has 4 * 3 = 12 vertices of 32 bytes, and 12 triangles of three 16-bit indices, 6
  // bytes each.
  EXPECT_EQ(surface.GetVertexBuffer()->GetSize(), 12u * 32u);
  EXPECT_EQ(surface.GetIndexBuffer()->GetSize(), 12u * 6u);
  EXPECT_EQ(surface.GetTriangleCount(), 12u);
}

TEST_F(WaterSurfaceTest, TheIndexCopyIsCutToTheTriangleCount) {
  ScenePack::Mesh message = Grid(1, 1);  // six indices
  // Only the count changes; the message still carries all 12 index bytes. The copy must follow the
  // count: 3 / 3 = 1 triangle, 6 bytes.
  message.set_numindices(3);             // of which one triangle counts
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  WaterSurfaceObject surface;
  ASSERT_EQ(surface.Build(WaterObject("Water", {message}, world)), S_OK);
  ASSERT_EQ(surface.GetIndexBuffer()->GetSize(), 6u);
  const uint16_t* indices = static_cast<const uint16_t*>(surface.GetIndexBuffer()->GetData(false));
  const std::string& bytes = message.indices();
  EXPECT_EQ(std::memcmp(indices, bytes.data(), 6), 0);
}

TEST_F(WaterSurfaceTest, NothingIsBuiltWithoutADeviceOrAMesh) {
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  GeomObject* empty = WaterObject("Empty", {}, world);
  WaterSurfaceObject surface;
  EXPECT_EQ(surface.Build(empty), E_FAIL);
  EXPECT_FALSE(surface.GetVertexBuffer());
  EXPECT_FALSE(surface.GetIndexBuffer());
  // Drawing after a failed Build is allowed and issues no draw call.
  EXPECT_TRUE(DrawFrame(surface).empty());

  manager->SetDevice(nullptr);
  WaterSurfaceObject noDevice;
  EXPECT_EQ(noDevice.Build(WaterObject("Water", {Grid(1, 1)}, world)), E_FAIL);
  EXPECT_FALSE(noDevice.GetVertexBuffer());
  // The device goes back before the frame is drawn, so the empty result comes from the surface
  // having no buffers and not from a missing device.
  manager->SetDevice(device);
  EXPECT_TRUE(DrawFrame(noDevice).empty());
}

// A damaged archive can leave the water's mesh without vertices or triangles: the copy has nothing
// to take (the sanitizer build reports a copy from the empty data) and no triangle is drawn.
TEST_F(WaterSurfaceTest, AnEmptyMeshBuildsWithoutCopyingAndDrawsNoTriangle) {
  const struct {
    const char* name;
    void (*damage)(ScenePack::Mesh*);
  } cases[] = {
      {"no vertices and no indices",
       [](ScenePack::Mesh* m) {
         m->set_numvertices(0);
         // Count and bytes are emptied together, so the message stays consistent with itself.
         m->clear_vertices();
         m->set_numindices(0);
         m->clear_indices();
       }},
      {"vertices but no indices",
       [](ScenePack::Mesh* m) {
         m->set_numindices(0);
         m->clear_indices();
       }},
  };
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScenePack::Mesh message = Grid(1, 1);
    c.damage(&message);
    WaterSurfaceObject surface;
    EXPECT_EQ(surface.Build(WaterObject(c.name, {message}, world)), S_OK);
    EXPECT_EQ(surface.GetTriangleCount(), 0u);
    // Primitives are summed instead of counting calls, so a draw call with zero triangles is
    // accepted as well.
    UINT triangles = 0;
    for (const DrawRecord& draw : DrawFrame(surface)) triangles += draw.primitiveCount;
    EXPECT_EQ(triangles, 0u);
  }
}

TEST_F(WaterSurfaceTest, DrawsTheWorldCopyAndAgainAfterADeviceResetWithoutARebuild) {
  Build(Grid(2, 2), true, 0);  // another mesh takes the start of both pools
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, 0, 2);
  const ScenePack::Mesh grid = Grid(2, 1);
  WaterSurfaceObject surface;
  ASSERT_EQ(surface.Build(WaterObject("Water", {grid}, world)), S_OK);

  std::vector<MeshVertex> expected = Vertices(grid.vertices().data(), 6);
  for (MeshVertex& v : expected) v.z += 2;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first draw" : "after the reset");
    // The second round resets the device and does not call Build, so the same surface object has
    // to draw the same vertices from its restored buffers.
    if (round == 1) {
      ASSERT_TRUE(LoseAndReset());
    }
    const std::vector<DrawRecord> draws = DrawFrame(surface);
    ASSERT_EQ(draws.size(), 1u);
    const DrawRecord& d = draws[0];
    EXPECT_EQ(d.call, "DrawIndexedPrimitive");
    EXPECT_EQ(d.primitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.streams[0].buffer, surface.GetVertexBuffer()->GetBuffer());
    // A zero offset would let a draw that ignores the pool position pass unnoticed; the mesh built
    // first rules that out.
    EXPECT_NE(d.streams[0].offset, 0u);
    EXPECT_EQ(d.streams[0].offset, surface.GetVertexBuffer()->GetOffset());
    EXPECT_EQ(d.streams[0].stride, 32u);
    EXPECT_EQ(d.indices, surface.GetIndexBuffer()->GetBuffer());
    EXPECT_NE(d.startIndex, 0u);
    EXPECT_EQ(d.startIndex, surface.GetIndexBuffer()->GetStartElement());
    // The stream offset already moves vertex 0 to the start of this mesh. A base vertex on top of
    // it would shift the vertices twice, whereas the indices are placed by startIndex alone.
    EXPECT_EQ(d.baseVertexIndex, 0);
    EXPECT_EQ(d.minVertexIndex, 0u);
    EXPECT_EQ(d.numVertices, 6u);
    EXPECT_EQ(d.primitiveCount, 4u);
    EXPECT_EQ(d.fvf, 0x112u);
    const std::vector<MeshVertex> drawn = DrawnVertices(d, 6);
    // This must stop the test on a failed lock, as the comparison below reads six vertices.
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(std::memcmp(drawn.data(), expected.data(), 6 * sizeof(MeshVertex)), 0);
  }
}

}  // namespace
