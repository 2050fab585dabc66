/*
 * Checks how a far object sorts, draws beyond the far plane and leaves device state behind. The
 * sort test needs no device: it fills the sort keys and compares parts directly. The rendering
 * tests share a fixture that sets a known projection through the manager and opens a scene. They
 * then read the states and transforms recorded at each draw, or compare the device before and
 * after Render.
 */
#include "FarObject.h"
#include "RenderQueue.h"

#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// A geometry object of `meshes` triangles, one per mesh, drawn in world space.
class TriangleMeshes : public FarObject::CMeshSource {
 public:
  explicit TriangleMeshes(UINT meshes, float depth = 2000.f) : m_nMeshes(meshes), m_fDepth(depth) {}
  UINT GetMeshCount() const override { return m_nMeshes; }
  void RenderMesh(IDirect3DDevice9* pDevice, UINT mesh) override {
    m_Drawn.push_back(mesh);
    const float v[9] = {-1.f, 0.f, m_fDepth, 1.f, 0.f, m_fDepth, 0.f, 1.f, m_fDepth};
    pDevice->SetFVF(D3DFVF_XYZ);
    // The stride of 12 bytes is three floats, matching the position-only vertex format.
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 12);
  }
  std::vector<UINT> m_Drawn;

 private:
  UINT m_nMeshes;
  float m_fDepth;
};

// An opaque part of the scene, for the sort.
class OpaquePart : public RenderQueueObjectPart {
 public:
  void Render() override {}
  void UpdateSortKey() override {
    m_nPriority = 100000;
    // Smaller than the far object's 0, so sorting by ascending distance alone would put this part
    // first.
    m_fDistance = -50.f;
  }
};

class FarObjectRender : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // Near plane 1 and far plane 1000, so the default triangle depth of 2000 lies outside the
    // normal range.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4.f, 2.f, 1.f, 1000.f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    device->BeginScene();
  }
  void TearDown() override {
    // The scene must be closed while the device still exists, hence before the base teardown.
    device->EndScene();
    GraphicsFixture::TearDown();
  }

  D3DMATRIX DeviceProjection() {
    D3DMATRIX m;
    device->GetTransform(D3DTS_PROJECTION, &m);
    return m;
  }

  D3DXMATRIX projection;
};

TEST(FarObjectSort, SortsWithItsLayerBeforeEveryOpaquePart) {
  TriangleMeshes sky(1);
  FarObject far(&sky);
  far.SetLayer(5);
  OpaquePart opaque;
  std::vector<RenderQueueObjectPart*> parts = {&opaque, far.GetPart(3)};
  // The keys must be filled before the sort reads them. Layer 5 gives priority 99005, below the
  // opaque part's 100000.
  for (RenderQueueObjectPart* p : parts) p->UpdateSortKey();
  EXPECT_EQ(far.GetPartCount(), 1u);
  EXPECT_EQ(far.m_nPriority, 99005);
  EXPECT_EQ(far.m_fDistance, 0.f);
  std::sort(parts.begin(), parts.end(), RenderQueue::ComparePartsLess);
  EXPECT_EQ(parts[0], static_cast<RenderQueueObjectPart*>(&far));
}

TEST_F(FarObjectRender, MeshesBeyondTheFarPlaneStayInsideTheDepthRange) {
  TriangleMeshes sky(3, 2000.f);  // twice the far distance
  FarObject far(&sky);
  Journal journal(device);
  far.Render();
  EXPECT_EQ(sky.m_Drawn, (std::vector<UINT>{0, 1, 2}));
  ASSERT_EQ(journal.Draws().size(), 3u);
  const DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], 0u);
  // Taken from the draw record because Render has already put the device's projection back by now.
  const D3DXMATRIX inForce(draw.Transform(D3DTS_PROJECTION));
  EXPECT_EQ(inForce._33, 0.f);
  EXPECT_EQ(inForce._43, 0.99999899f);
  EXPECT_EQ(inForce._11, projection._11);

  // The depth of a point at 2000 after the divide, with the usual and with the far projection.
  D3DXVECTOR4 usual, drawn;
  const D3DXVECTOR3 point(0.f, 0.f, 2000.f);
  D3DXVec3Transform(&usual, &point, &projection);
  D3DXVec3Transform(&drawn, &point, &inForce);
  // With the usual matrix z is about 2001.0 and w is 2000, giving about 1.0005. With _33 at 0, z
  // stays 0.99999899 at any distance.
  EXPECT_GT(usual.z / usual.w, 1.f);  // clipped away normally
  EXPECT_GE(drawn.z / drawn.w, 0.f);
  EXPECT_LE(drawn.z / drawn.w, 1.f);
}

TEST_F(FarObjectRender, ProjectionAndStatesAreThoseOfBeforeAfterwards) {
  TriangleMeshes sky(1);
  FarObject far(&sky);
  // A non-default value, so restoring to defaults instead of the earlier state would be noticed.
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  const D3DMATRIX before = DeviceProjection();
  far.Render();
  const D3DMATRIX after = DeviceProjection();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(D3DMATRIX)), 0);
  // The manager's own record must agree with the device, so both are compared.
  EXPECT_EQ(std::memcmp(manager->GetTransform(D3DTS_PROJECTION), &projection, sizeof(D3DMATRIX)), 0);
  EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(DeviceRenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(DeviceRenderState(D3DRS_CLIPPLANEENABLE), 1u);
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

TEST_F(FarObjectRender, ClipPlanesAreSwitchedOffOnlyWhenAsked) {
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  TriangleMeshes sky(1);
  FarObject unclipped(&sky);
  FarObject clipped(&sky, false);
  Journal journal(device);
  unclipped.Render();
  // Drawn second, so its recorded 1 also shows that the first object restored the state.
  clipped.Render();
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_CLIPPLANEENABLE], 0u);
  EXPECT_EQ(journal.Draws()[1].renderStates[D3DRS_CLIPPLANEENABLE], 1u);
}

}  // namespace
