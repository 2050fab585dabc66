// What the splines and paths draw: the immediate lines in the device journal, the queued ones in the
// debug overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "Graphics/graphics_fixture.h"
#include "Path.h"
#include "Spline.h"
#include "vector_expect.h"

namespace {

using DV3 = D3DXVECTOR3;

// Copies the i-th position out of the raw vertex bytes, taking them as tightly packed 12-byte
// vectors. It checks no bounds, so the caller must first assert the stride and the byte count.
DV3 DrawnVertex(const platform_testing::DrawRecord& draw, size_t i) {
  DV3 v;
  std::memcpy(&v, draw.vertexData.data() + i * sizeof(DV3), sizeof v);
  return v;
}

struct DrawnLine {
  DV3 from, to;
};

// The overlay's queued lines.
std::vector<DrawnLine> QueuedLines() {
  // Each line takes two consecutive vertices, so line n comes from vertices 2n and 2n + 1. Writing
  // the bound as i + 1 < size keeps an empty list from wrapping the unsigned count.
  std::vector<DrawnLine> lines;
  const auto& v = GetDebugInfo()->GetWorldLines().GetVertices();
  for (size_t i = 0; i + 1 < v.size(); i += 2)
    lines.push_back({DV3(v[i].x, v[i].y, v[i].z), DV3(v[i + 1].x, v[i + 1].y, v[i + 1].z)});
  return lines;
}

DWORD QueuedColour(size_t line) { return GetDebugInfo()->GetWorldLines().GetVertices()[2 * line].color; }

float DrawnDistance(const DV3& a, const DV3& b) {
  const DV3 d = b - a;
  return D3DXVec3Length(&d);
}

// The 12 edges of a wire cube round the point: they reach exactly half the edge to either side in
// the ground plane and 1.5 times that up and down.
void ExpectCubeAround(const std::vector<DrawnLine>& lines, size_t first, const DV3& centre, const std::string& what) {
  // The bounds start from a real vertex, not from zero, so a cube away from the origin isn't
  // stretched towards it. The caller must have checked that 12 lines exist from first on.
  DV3 lo = lines[first].from, hi = lo;
  for (size_t i = first; i < first + 12; ++i)
    for (const DV3& p : {lines[i].from, lines[i].to}) {
      D3DXVec3Minimize(&lo, &lo, &p);
      D3DXVec3Maximize(&hi, &hi, &p);
    }
  // An edge of 5 gives 2.5 to either side, and 1.5 times that is 3.75 up and down.
  ExpectVectorNear(lo, centre - DV3(2.5f, 2.5f, 3.75f), 1e-5f, what + " low corner");
  ExpectVectorNear(hi, centre + DV3(2.5f, 2.5f, 3.75f), 1e-5f, what + " high corner");
}

class SplineDrawTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // The overlay outlives a single test, so it is dropped here and again in TearDown; otherwise
    // lines queued earlier would shift the counts and indices.
    DestroyDebugInfo();
  }
  void TearDown() override {
    DestroyDebugInfo();
    GraphicsFixture::TearDown();
  }

  // States the draws must leave as they found them.
  void SetOuterStates() {
    // Each value differs from what the draws are expected to set (blending off, SELECTARG1, stage
    // 1 disabled), so a state that isn't restored shows up afterwards.
    manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    // The lines are drawn in world space, whatever world the caller had set.
    D3DXMATRIX elsewhere;
    D3DXMatrixTranslation(&elsewhere, 1, 2, 3);
    manager->SetTransform(D3DTS_WORLD, &elsewhere);
  }
  void ExpectOuterStates(const std::string& what) {
    EXPECT_EQ(DeviceRenderState(D3DRS_TEXTUREFACTOR), 0x12345678u) << what;
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE)) << what;
    DWORD op = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE)) << what;
    device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_ADD)) << what;
  }
};

TEST_F(SplineDrawTest, ImmediateLinesDrawInTheColourWithStatesPoppedAfter) {
  CSpline straight;
  straight.AddPoint(DV3(0, 0, 0));
  straight.AddPoint(DV3(10, 0, 0));
  CSpline rising;
  rising.AddPoint(DV3(0, 0, 5));
  rising.AddPoint(DV3(0, 0, 25));
  CSpline::TSplineSegment segment;
  // Doubled end inputs give a straight but uneven curve: a quarter of the way in its parameter, x
  // is only 1.625. The expected joints at 2, 4 and 6 therefore require equal steps of length, not
  // of parameter.
  segment.Init(DV3(0, 0, 0), DV3(0, 0, 0), DV3(8, 0, 0), DV3(8, 0, 0));
  // Channels outside 0 to 1 test the clamping: 0.5 becomes 0x80, 1.5 becomes 0xFF and -0.25
  // becomes 0x00, which with full alpha gives 0xFF80FF00.
  const float orange[4] = {0.5f, 1.5f, -0.25f, 1.0f};
  // Alpha 0.2 times 255 is 51, the 0x33 on top of the expected factor.
  const float faintBlue[4] = {0.0f, 0.0f, 1.0f, 0.2f};
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // An empty list of lines means that the case must draw nothing; its factor is then not compared.
  struct Case {
    const char* what;
    std::function<void()> draw;
    DWORD factor;  // the colour as ARGB, channels clamped and rounded
    std::vector<DrawnLine> lines;
  } cases[] = {
      {"heading at 4 of a straight spline", [&] { straight.DrawDirection(4.0f, 2.0f, orange); }, 0xFF80FF00u,
       {{DV3(4, 0, 0), DV3(6, 0, 0)}}},
      {"heading of a rising spline", [&] { rising.DrawDirection(5.0f, 3.0f, faintBlue); }, 0x330000FFu,
       {{DV3(0, 0, 10), DV3(0, 0, 13)}}},
      {"segment in four pieces", [&] { segment.Draw(4, red); }, 0xFFFF0000u,
       {{DV3(0, 0, 0), DV3(2, 0, 0)}, {DV3(2, 0, 0), DV3(4, 0, 0)}, {DV3(4, 0, 0), DV3(6, 0, 0)},
        {DV3(6, 0, 0), DV3(8, 0, 0)}}},
      {"heading past the spline's end", [&] { straight.DrawDirection(10.5f, 2.0f, red); }, 0, {}},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so that nothing left by one draw can hide or cause a failure in the
    // next.
    SetOuterStates();
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    c.draw();
    device->EndScene();
    const auto& draws = journal.Draws();
    // Stops the test on a mismatch, because the loop below indexes the expected lines by draw
    // number.
    ASSERT_EQ(draws.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < draws.size(); ++i) {
      const platform_testing::DrawRecord& d = draws[i];
      const std::string what = std::string(c.what) + ", line " + std::to_string(i);
      EXPECT_EQ(d.call, "DrawPrimitiveUP") << what;
      EXPECT_EQ(d.primitiveType, D3DPT_LINELIST) << what;
      EXPECT_EQ(d.primitiveCount, 1u) << what;
      // These two are assertions because DrawnVertex reads 2 x 12 = 24 bytes unchecked.
      ASSERT_EQ(d.upStride, 12u) << what;
      ASSERT_EQ(d.vertexData.size(), 24u) << what;
      EXPECT_EQ(d.fvf, DWORD(D3DFVF_XYZ)) << what;
      EXPECT_EQ(d.vertexShader, nullptr) << what;
      EXPECT_EQ(d.textures[0], nullptr) << what;
      EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], c.factor) << what;
      EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(FALSE)) << what;
      EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(FALSE)) << what;
      EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], DWORD(D3DTA_TFACTOR)) << what;
      EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1)) << what;
      EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << what;
      EXPECT_EQ(d.stageStates[1][D3DTSS_ALPHAOP], DWORD(D3DTOP_DISABLE)) << what;
      D3DXMATRIX identity, world(d.Transform(D3DTS_WORLD));
      D3DXMatrixIdentity(&identity);
      EXPECT_TRUE(world == identity) << what;
      // The tolerance leaves room for positions looked up by length, which come from a table and
      // are only approximate.
      ExpectVectorNear(DrawnVertex(d, 0), c.lines[i].from, 0.01f, what + " from");
      ExpectVectorNear(DrawnVertex(d, 1), c.lines[i].to, 0.01f, what + " to");
    }
    ExpectOuterStates(c.what);
  }

  // Without a device nothing is drawn.
  CDeviceStateManager::DestroyInstance();
  // The device itself still exists and records, so an empty journal shows that the draws were
  // skipped once the state manager was gone.
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  straight.DrawDirection(4.0f, 2.0f, red);
  segment.Draw(4, red);
  device->EndScene();
  EXPECT_TRUE(journal.Draws().empty());
  // The fixture's pointer referred to the destroyed instance, so it is fetched again and given the
  // device before teardown.
  manager = CDeviceStateManager::Instance();
  manager->SetDevice(device);
}

// The curve as a strip of 1000 pieces up to 0.999 of its length, then a cube round each point.
TEST_F(SplineDrawTest, SplineDebugDrawQueuesItsCurveAndPoints) {
  const DV3 p[3] = {DV3(0, 0, 0), DV3(10, 0, 0), DV3(10, 10, 0)};
  CSpline spline;
  for (const DV3& q : p) spline.AddPoint(q);
  // Here the channels run from 0 to 255, unlike the 0 to 1 of the immediate draws.
  const float green[4] = {0.0f, 255.0f, 0.0f, 255.0f};
  spline.DebugDraw(green);
  const std::vector<DrawnLine> lines = QueuedLines();
  ASSERT_EQ(lines.size(), 1000u + 3 * 12);
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(QueuedColour(i), 0xFF00FF00u) << i;
  ExpectVectorNear(lines[0].from, p[0], 0.0f, "the strip starts at the first point");
  const float total = spline.GetLength();
  // The nearest distance starts at the full length, so the first closer piece replaces it.
  float strip = 0.0f, nearestMiddle = total;
  for (size_t i = 0; i < 1000; ++i) {
    if (i > 0) ExpectVectorNear(lines[i].from, lines[i - 1].to, 0.0f, "joined at " + std::to_string(i));
    strip += DrawnDistance(lines[i].from, lines[i].to);
    nearestMiddle = std::min(nearestMiddle, DrawnDistance(lines[i].to, p[1]));
  }
  // The strip's fine chords come out a little longer than the spline's 19-chord measure.
  EXPECT_GE(strip, 0.999f * total);
  EXPECT_LE(strip, 1.002f * total);
  EXPECT_LT(nearestMiddle, 0.001f * total);
  // The strip stops at 0.999 of the length, so the gap to the last point should be about 0.001 of
  // it; the bounds allow half to one and a half times that.
  const float shortOfEnd = DrawnDistance(lines[999].to, p[2]);
  EXPECT_GT(shortOfEnd, 0.0005f * total);
  EXPECT_LT(shortOfEnd, 0.0015f * total);
  for (size_t k = 0; k < 3; ++k) ExpectCubeAround(lines, 1000 + 12 * k, p[k], "cube " + std::to_string(k));

  // One point: no curve, its cube; no points: nothing.
  DestroyDebugInfo();
  CSpline one;
  one.AddPoint(DV3(1, 2, 3));
  one.DebugDraw(green);
  const std::vector<DrawnLine> cube = QueuedLines();
  ASSERT_EQ(cube.size(), 12u);
  ExpectCubeAround(cube, 0, DV3(1, 2, 3), "single point");
  DestroyDebugInfo();
  CSpline none;
  none.DebugDraw(green);
  EXPECT_TRUE(QueuedLines().empty());
}

// A spline path: its resampled curve in blue, then red markers 100 high at its two ends.
TEST_F(SplineDrawTest, SplinePathDebugDrawShowsTheCurveAndMarksItsEnds) {
  const DV3 p[4] = {DV3(0, 0, 0), DV3(0, 40, 0), DV3(40, 40, 0), DV3(40, 0, 0)};
  CPath path;
  ASSERT_TRUE(path.BuildCustomPath({p[0], p[1], p[2], p[3]}));
  // Even with looping on, the drawn curve must end at the last point instead of returning to the
  // first, and drawing must leave the flag set.
  path.SetLoop(true);
  path.DebugDraw(GetDebugInfo());
  EXPECT_TRUE(path.IsLoop());
  const std::vector<DrawnLine> lines = QueuedLines();
  // The number of resampled points isn't fixed here, so the expected layout is computed from it: 4
  // samples would give 1000 + 48 curve lines and 1062 in all.
  const size_t samples = path.GetCurve().GetSpline().GetPointCount();
  ASSERT_GE(samples, 3u);
  const size_t curve = 1000 + 12 * samples;
  ASSERT_EQ(lines.size(), curve + 2 * 7);
  for (size_t i = 0; i < curve; ++i) ASSERT_EQ(QueuedColour(i), 0xFF0000FFu) << i;
  for (size_t i = curve; i < lines.size(); ++i) ASSERT_EQ(QueuedColour(i), 0xFFFF0000u) << i;
  ExpectVectorNear(lines[0].from, p[0], 1e-4f, "curve start");
  // The strip stops 0.001 of the length early, so the tolerance is twice that.
  ExpectVectorNear(lines[999].to, p[3], 0.002f * path.GetLength(), "curve end");
  ExpectCubeAround(lines, curve - 12, p[3], "cube round the last sample");
  const DV3 ends[2] = {p[0], p[3]};
  for (size_t m = 0; m < 2; ++m) {
    // A marker takes 7 lines: the upright, four slanting ones from the same foot, and two across
    // the top.
    const size_t first = curve + 7 * m;
    const std::string what = "marker " + std::to_string(m);
    ExpectVectorNear(lines[first].from, ends[m], 0.02f, what);
    ExpectVectorNear(lines[first].to - lines[first].from, DV3(0, 0, 100), 1e-4f, what + " stands 100 high");
    // Four lines out to a quarter of the size, then the two joining them across.
    ExpectVectorNear(lines[first + 1].to - lines[first].from, DV3(25, 0, 100), 1e-4f, what);
    // The crossing lines join opposite tips, from 25 on one side to 25 on the other, hence 50.
    ExpectVectorNear(lines[first + 5].from - lines[first + 5].to, DV3(50, 0, 0), 1e-4f, what);
    ExpectVectorNear(lines[first + 6].from - lines[first + 6].to, DV3(0, 50, 0), 1e-4f, what);
  }
}

}  // namespace
