// Clipping a mesh against the camera frustum: what the output buffers hold, read back in world
// space against the planes the camera published.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "Camera.h"
#include "FrustumClipping.h"
#include "mesh_fixture.h"

namespace {

D3DXMATRIX Placement(float scale, float x, float y, float z) {
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, scale, scale, 1);
  D3DXMatrixTranslation(&t, x, y, z);
  return s * t;
}

}  // namespace

class FrustumClippingTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    // At the origin looking down -Z; at 10 units ahead the view is the rectangle |x| <= halfWidth,
    // |y| <= halfHeight.
    camera = new Camera("Camera01");
    scene->AddObject(camera);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(100.0f);
    camera->Apply();
    halfWidth = 10.0f / std::fabs(camera->GetProjection()._11);
    halfHeight = 10.0f / std::fabs(camera->GetProjection()._22);
  }

  FrustumClipping* Clipper(Mesh* pMesh) {
    clipping.Init(pMesh->GetVertexHandle(), pMesh->GetIndexHandle());
    clipping.SetCamera(camera);
    return &clipping;
  }
  // The output triangles in world space.
  std::vector<std::array<D3DXVECTOR3, 3>> Output(const D3DXMATRIX& world) {
    const auto vb = clipping.GetVertexBuffer();
    const auto ib = clipping.GetIndexBuffer();
    EXPECT_GE(vb->GetSize(), clipping.GetVertexCount() * vb->GetElementSize());
    EXPECT_GE(ib->GetSize(), clipping.GetIndexCount() * 2);
    EXPECT_EQ(clipping.GetIndexCount() % 3, 0u);
    const uint16_t* pIndices = static_cast<const uint16_t*>(ib->GetData(false));
    const uint8_t* pVertices = static_cast<const uint8_t*>(vb->GetData(false));
    std::vector<std::array<D3DXVECTOR3, 3>> out;
    for (uint32_t i = 0; i + 3 <= clipping.GetIndexCount(); i += 3) {
      std::array<D3DXVECTOR3, 3> t;
      for (int k = 0; k < 3; ++k) {
        EXPECT_LT(pIndices[i + k], clipping.GetVertexCount());
        D3DXVECTOR3 p;
        std::memcpy(&p, pVertices + size_t(pIndices[i + k]) * vb->GetElementSize(), 12);
        D3DXVec3TransformCoord(&t[k], &p, &world);
      }
      out.push_back(t);
    }
    return out;
  }
  // Total area of the triangles; every corner must lie in the view (within rounding).
  float CheckedArea(const std::vector<std::array<D3DXVECTOR3, 3>>& triangles) {
    const D3DXPLANE* planes = Camera::GetCullingPlanes();
    float area = 0.0f;
    for (const auto& t : triangles) {
      for (const D3DXVECTOR3& p : t)
        for (int i = 0; i < 6; ++i) {
          D3DXPLANE unit;
          D3DXPlaneNormalize(&unit, &planes[i]);
          EXPECT_GT(D3DXPlaneDotCoord(&unit, &p), -1e-3f) << "plane " << i << " at " << p.x << ", " << p.y;
        }
      D3DXVECTOR3 cross;
      const D3DXVECTOR3 u = t[1] - t[0], v = t[2] - t[0];
      D3DXVec3Cross(&cross, &u, &v);
      area += 0.5f * D3DXVec3Length(&cross);
    }
    return area;
  }

  Camera* camera = nullptr;
  float halfWidth = 0.0f, halfHeight = 0.0f;
  FrustumClipping clipping;
};

TEST_F(FrustumClippingTest, TrianglesInsideStayOutsideGoAndAcrossAreCutToTheView) {
  Mesh* pMesh = Build(Grid(10, 10));  // 10 x 10 units, 200 triangles
  ASSERT_LT(halfWidth, 15.0f);
  ASSERT_LT(halfHeight, 15.0f);
  const struct {
    const char* what;
    D3DXMATRIX world;
    int triangles;  // -1: cut, counted by area only
    float area;
  } cases[] = {
      {"small, ahead", Placement(0.05f, -0.25f, -0.25f, -10), 200, 0.25f},
      {"behind", Placement(1, -5, -5, 20), 0, 0},
      {"off to the right", Placement(1, 50, -5, -10), 0, 0},
      {"across the right edge", Placement(0.1f, halfWidth - 0.45f, -0.5f, -10), -1, 0.45f},
      {"across the whole view", Placement(3, -15, -15, -10), -1, 4 * halfWidth * halfHeight},
  };
  for (const auto& c : cases) {
    Clipper(pMesh)->Clip(c.world);
    const auto triangles = Output(c.world);
    if (c.triangles >= 0) {
      EXPECT_EQ(triangles.size(), size_t(c.triangles)) << c.what;
      EXPECT_EQ(clipping.GetVertexCount(), pMesh->GetVertexHandle()->GetElementCount()) << c.what;
    } else {
      EXPECT_GT(clipping.GetVertexCount(), pMesh->GetVertexHandle()->GetElementCount()) << c.what;
    }
    EXPECT_NEAR(CheckedArea(triangles), c.area, 1e-3f * std::max(1.0f, c.area)) << c.what;
  }
  // Without a camera nothing is clipped.
  FrustumClipping idle;
  idle.Init(pMesh->GetVertexHandle(), pMesh->GetIndexHandle());
  idle.Clip(Placement(1, -5, -5, -10));
  EXPECT_EQ(idle.GetIndexCount(), 0u);
}

TEST_F(FrustumClippingTest, AClipNeedingMoreThanTheFirstBuffersGrowsThem) {
  // One triangle around the whole view: the first buffers hold 4 vertices and 4 indices; the cut
  // leaves the view's rectangle, two triangles over new vertices. Texture coordinates and normals
  // vary linearly with x and y, so every new vertex must carry the values of its place.
  const auto u = [](float x, float y) { return 0.5f + 0.001f * x - 0.0005f * y; };
  const auto nx = [](float x, float y) { return 0.002f * x + 0.001f * y; };
  std::vector<MeshVertex> v;
  for (const D3DXVECTOR2& p : {D3DXVECTOR2(-1000, -1000), D3DXVECTOR2(1000, -1000), D3DXVECTOR2(0, 1000)})
    v.push_back({p.x, p.y, 0, nx(p.x, p.y), 0, 1, u(p.x, p.y), 0.25f});
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x112, 3, v.data(), v.size() * sizeof(MeshVertex), {0, 1, 2});
  Mesh* pMesh = Build(message);
  const D3DXMATRIX world = Placement(1, 0, 0, -10);
  Clipper(pMesh)->Clip(world);
  EXPECT_GT(clipping.GetVertexCapacity(), 4);
  EXPECT_GE(clipping.GetVertexCapacity(), int32_t(clipping.GetVertexCount()));
  EXPECT_GE(clipping.GetIndexCapacity(), 6);
  EXPECT_EQ(clipping.GetIndexCount(), 6u);
  EXPECT_EQ(clipping.GetVertexBuffer()->GetName(), "FrustumClipping");
  EXPECT_EQ(clipping.GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_DYNAMIC));
  EXPECT_EQ(clipping.GetIndexBuffer()->GetPool(), D3DPOOL_SYSTEMMEM);
  EXPECT_NEAR(CheckedArea(Output(world)), 4 * halfWidth * halfHeight, 1e-3f * 4 * halfWidth * halfHeight);
  const auto vb = clipping.GetVertexBuffer();
  const MeshVertex* pOut = static_cast<const MeshVertex*>(vb->GetData(false));
  for (uint32_t i = 0; i < clipping.GetVertexCount(); ++i) {
    const MeshVertex& p = pOut[i];
    EXPECT_NEAR(p.u, u(p.x, p.y), 1e-4f) << i;
    EXPECT_NEAR(p.nx, nx(p.x, p.y), 1e-4f) << i;
    EXPECT_EQ(p.v, 0.25f) << i;
    EXPECT_EQ(p.nz, 1.0f) << i;
  }
  // The next frame starts from the grown buffers and gives the same.
  const uint32_t vertices = clipping.GetVertexCount();
  clipping.Clip(world);
  EXPECT_EQ(clipping.GetVertexCount(), vertices);
  EXPECT_EQ(clipping.GetIndexCount(), 6u);
}
