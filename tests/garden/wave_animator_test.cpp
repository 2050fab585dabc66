// The wave mesh animator: four waves that fade in and out and are replaced when they expire, and the
// heights and normals it writes into a small grid mesh.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Camera.h"
#include "GradientNoise.h"
#include "Scene/mesh_fixture.h"
#include "Timer.h"
#include "WaterWaveAnimator.h"

namespace {

class WaveAnimatorTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    ResetGlobalTimers();
  }
  void TearDown() override {
    ResetGlobalTimers();
    MeshFixture::TearDown();
  }

  // A grid of 3 x 2 quads (4 x 3 vertices) as the first mesh of a scene object, every vertex at
  // height 0.7 with the normal (1, 0, 0), each column `skew` higher in y than the one before.
  GeomObject* MakeWater(float skew) {
    GeomObject* pObject = new GeomObject("Water");
    Mesh* pMesh = new Mesh(Grid(3, 2), scene.get(), pObject, 0, false);
    pObject->AddMesh(pMesh);
    scene->AddObject(pObject);
    uint8_t* pData = static_cast<uint8_t*>(pMesh->GetVertexHandle()->GetData(true));
    for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i) {
      MeshVertex* v = reinterpret_cast<MeshVertex*>(pData + i * pMesh->GetStride());
      v->y += v->x * skew;
      v->z = 0.7f;
      v->nx = 1, v->ny = 0, v->nz = 0;
    }
    return pObject;
  }
  static MeshVertex VertexOf(GeomObject* pObject, unsigned i) {
    Mesh* pMesh = pObject->GetMesh(0);
    MeshVertex v;
    std::memcpy(&v, static_cast<uint8_t*>(pMesh->GetVertexHandle()->GetData(false)) + i * pMesh->GetStride(),
                sizeof v);
    return v;
  }
  static void SetTime(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

TEST_F(WaveAnimatorTest, KeepsFourRandomWavesThatFadeInAndOutAndReplacesTheFirstExpired) {
  GeomObject* pWater = MakeWater(0);
  WaterWaveAnimator animator;
  Camera camera("Cam");
  animator.Update(&camera);  // not a geometry object
  EXPECT_TRUE(animator.GetWaves().empty());

  SetTime(0);
  srand(5);
  animator.Update(pWater);
  std::vector<WaterWave>& waves = animator.GetWaves();
  ASSERT_EQ(waves.size(), 4u);
  for (WaterWave& w : waves) {
    EXPECT_NEAR(D3DXVec3Length(&w.m_vDirection), 1.f, 1e-5f);
    EXPECT_EQ(w.m_vDirection.z, 0.f);
    EXPECT_TRUE(w.m_fLength >= 3 && w.m_fLength <= 6) << w.m_fLength;
    EXPECT_TRUE(w.m_fSpeed >= 4 && w.m_fSpeed <= 8) << w.m_fSpeed;
    EXPECT_TRUE(w.m_fLifetime >= 5 && w.m_fLifetime <= 10) << w.m_fLifetime;
    EXPECT_TRUE(w.m_fNoiseSeed >= 0 && w.m_fNoiseSeed <= 1000) << w.m_fNoiseSeed;
    EXPECT_TRUE(w.m_fNoiseScale >= 0.1f && w.m_fNoiseScale <= 0.3f) << w.m_fNoiseScale;
    EXPECT_EQ(w.m_fAmplitude, 0.f);
    EXPECT_EQ(w.m_Noise[3][7], GradientNoise3(3 * w.m_fNoiseScale, 7 * w.m_fNoiseScale, w.m_fNoiseSeed));
  }
  EXPECT_NE(waves[0].m_fLifetime, waves[1].m_fLifetime);
  // The numbers come from the layer's generator: the same seed makes the same waves.
  srand(5);
  const WaterWave again;
  EXPECT_EQ(again.m_fLifetime, waves[0].m_fLifetime);
  EXPECT_EQ(again.m_fNoiseSeed, waves[0].m_fNoiseSeed);

  // The first wave fades in over its first quarter and out over its last.
  const float lifetime = waves[0].m_fLifetime;
  struct FadeCase {
    float part;  // of the lifetime
    float fade;
  };
  for (const FadeCase& c : {FadeCase{0.125f, 0.5f}, FadeCase{0.25f, 1}, FadeCase{0.5f, 1}, FadeCase{0.8125f, 0.75f},
                            FadeCase{0.875f, 0.5f}}) {
    SetTime(lifetime * c.part);
    animator.Update(pWater);
    ASSERT_EQ(waves.size(), 4u);
    EXPECT_EQ(waves[0].m_fLifetime, lifetime);
    EXPECT_NEAR(waves[0].m_fFade, c.fade, 1e-4f) << c.part;
  }

  // All four expired: one call removes the first only and adds a fresh wave at the end.
  std::vector<float> lifetimes;
  for (const WaterWave& w : waves) lifetimes.push_back(w.m_fLifetime);
  SetTime(25.f);
  animator.Update(pWater);
  ASSERT_EQ(waves.size(), 4u);
  EXPECT_EQ(waves[0].m_fLifetime, lifetimes[1]);
  EXPECT_EQ(waves[2].m_fLifetime, lifetimes[3]);
  EXPECT_EQ(waves[3].GetAge(), 0.0);
  animator.Update(pWater);
  ASSERT_EQ(waves.size(), 4u);
  EXPECT_EQ(waves[0].m_fLifetime, lifetimes[2]);
  EXPECT_EQ(waves[2].GetAge(), 0.0);
  EXPECT_EQ(waves[3].GetAge(), 0.0);
  SetTime(25.5f);
  EXPECT_EQ(waves[3].GetAge(), 0.5);
}

TEST_F(WaveAnimatorTest, NeighboursOnTheSameRowAndColumnGiveTheNormals) {
  struct Case {
    float skew;
    bool bRows;  // whether +x neighbours are found
  };
  for (const Case& c : {Case{0, true}, Case{0.05f, true}, Case{0.15f, false}}) {
    GeomObject* pWater = MakeWater(c.skew);
    WaterWaveAnimator animator;
    animator.Update(pWater);
    const std::vector<WaterWaveAnimator::Vertex>& vertices = animator.GetVertices();
    ASSERT_EQ(vertices.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      const int x = i % 4, y = i / 4;
      // The diagonal corner of a quad shares triangles with the vertex but is neither neighbour.
      EXPECT_EQ(vertices[i].nextX, c.bRows && x < 3 ? i + 1 : -1) << c.skew << " vertex " << i;
      EXPECT_EQ(vertices[i].nextY, y < 2 ? i + 4 : -1) << c.skew << " vertex " << i;
      // The amplitude stays 0: the waves flatten the mesh. A vertex with both neighbours faces up
      // (+x across +y); the others keep their normal.
      const MeshVertex v = VertexOf(pWater, i);
      EXPECT_EQ(v.z, 0.f);
      const bool bBoth = vertices[i].nextX >= 0 && vertices[i].nextY >= 0;
      EXPECT_NEAR(v.nx, bBoth ? 0.f : 1.f, 1e-6f) << c.skew << " vertex " << i;
      EXPECT_NEAR(v.nz, bBoth ? 1.f : 0.f, 1e-6f) << c.skew << " vertex " << i;
      EXPECT_EQ(v.u, float(x) / 3);  // the rest of the vertex stays
    }
    scene->RemoveObject(pWater);
    delete pWater;
  }
}

}  // namespace
