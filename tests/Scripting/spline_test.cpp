#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Log.h"
#include "Spline.h"
#include "SplinePathCurve.h"
#include "vector_expect.h"

namespace {

using V3 = D3DXVECTOR3;

bool FiniteV3(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

size_t CountInLog(const std::string& text) {
  const std::string log = GetMainLog()->GetText();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

CSpline MakeSplineOf(const std::vector<V3>& points) {
  CSpline spline;
  for (const V3& p : points) spline.AddPoint(p);
  return spline;
}

const char kOnePointError[] = "Error: spline must have more than one point!\n";

// The Catmull-Rom curve of p1..p2 as its cubic, in double precision.
V3 CubicAt(const V3& p0, const V3& p1, const V3& p2, const V3& p3, double s) {
  double out[3];
  for (int i = 0; i < 3; ++i) {
    const double a = p0[i], b = p1[i], c = p2[i], d = p3[i];
    out[i] = 0.5 * (2 * b + (c - a) * s + (2 * a - 5 * b + 4 * c - d) * s * s + (3 * b - a - 3 * c + d) * s * s * s);
  }
  return V3(float(out[0]), float(out[1]), float(out[2]));
}

// Nineteen chords: from s = 0 to 0.1, then in steps of 0.05 to 1.
double NineteenChords(const V3& p0, const V3& p1, const V3& p2, const V3& p3) {
  double sum = 0;
  V3 prev = p1;
  for (int j = 0; j <= 18; ++j) {
    const V3 cur = CubicAt(p0, p1, p2, p3, 0.1 + 0.05 * j);
    const V3 d = cur - prev;
    sum += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    prev = cur;
  }
  return sum;
}

// Each segment's four inputs as indices into the points, against the spline's own.
void ExpectLayout(const CSpline& spline, const std::vector<V3>& points, const std::vector<std::vector<int>>& layout) {
  ASSERT_EQ(spline.GetSegmentCount(), layout.size());
  for (size_t k = 0; k < layout.size(); ++k)
    for (uint32_t i = 0; i < 4; ++i)
      ExpectVectorNear(spline.GetSegment(k).GetControlPoint(i), points[layout[k][i]], 0.0f,
                       "segment " + std::to_string(k) + " input " + std::to_string(i));
}

}  // namespace

// A straight two-point spline has doubled end points and a monotonic curve, so its length is the
// distance between the points and it passes through both ends.
TEST(SplineTest, QueriesByArcLength) {
  struct Case {
    const char* what;
    float length;
    bool found;
    V3 expected;
  } cases[] = {
      {"start", 0.0f, true, V3(0, 0, 0)},
      {"inside", 4.0f, true, V3(4, 0, 0)},  // the 11-entry table is good to about 0.003
      {"total", -1.0f, true, V3(10, 0, 0)},  // -1: the spline's own total
      {"above total", 10.01f, false, V3(7, 7, 7)},
      {"below zero", -0.01f, false, V3(7, 7, 7)},
  };
  CSpline spline = MakeSplineOf({V3(0, 0, 0), V3(10, 0, 0)});
  const float total = spline.GetLength();
  EXPECT_NEAR(total, 10.0f, 1e-4f);
  ASSERT_EQ(spline.GetSegmentCount(), 1u);
  ExpectVectorNear(spline.GetSegment(0).GetControlPoint(0), V3(0, 0, 0), 0.0f);
  ExpectVectorNear(spline.GetSegment(0).GetControlPoint(3), V3(10, 0, 0), 0.0f);
  ExpectVectorNear(spline.GetSegment(0).GetControlPoint(9), V3(0, 0, 0), 0.0f);
  for (const Case& c : cases) {
    V3 out(7, 7, 7);
    EXPECT_EQ(spline.GetPosition(c.length < 0.0f && c.found ? total : c.length, &out), c.found) << c.what;
    ExpectVectorNear(out, c.expected, 5e-3f, c.what);
    if (c.found && c.length > 0.0f) ExpectVectorNear(spline.m_Direction, V3(1, 0, 0), 1e-3f, c.what);
  }
}

TEST(SplineTest, ThreePointsMakeTwoSegmentsWithLengthsInThePoints) {
  CSpline spline = MakeSplineOf({V3(0, 0, 0), V3(10, 0, 0), V3(10, 10, 0)});
  const float total = spline.GetLength();
  ASSERT_EQ(spline.GetSegmentCount(), 2u);
  EXPECT_EQ(spline.GetPoint(0).m_fLength, 0.0f);
  EXPECT_EQ(spline.GetPoint(1).m_fLength, spline.GetSegment(0).GetLength());
  EXPECT_FLOAT_EQ(total, spline.GetSegment(0).GetLength() + spline.GetSegment(1).GetLength());
  EXPECT_GT(total, 20.0f);  // the curve bulges past the corner
  V3 out;
  ASSERT_TRUE(spline.GetPosition(spline.GetPoint(1).m_fLength, &out));
  ExpectVectorNear(out, V3(10, 0, 0), 1e-3f, "middle point");
  ASSERT_TRUE(spline.GetPosition(total, &out));
  ExpectVectorNear(out, V3(10, 10, 0), 1e-3f, "end");
  ExpectVectorNear(spline.m_Direction, V3(0, 1, 0), 0.05f, "heading at the end");

  // Clear keeps no points; two new points are rebuilt on the next query.
  spline.Clear();
  spline.AddPoint(V3(0, 0, 5));
  spline.AddPoint(V3(0, 0, 25));
  ASSERT_TRUE(spline.GetPosition(5.0f, &out));
  ExpectVectorNear(out, V3(0, 0, 10), 0.02f, "after clear");
  EXPECT_NEAR(spline.GetLength(), 20.0f, 1e-3f);
}

// Five points: the end segments double their end points, the middle ones take both neighbours;
// each segment measures nineteen chords of its curve.
TEST(SplineTest, MiddleSegmentsTakeBothNeighboursAndMeasureNineteenChords) {
  const std::vector<V3> points = {V3(0, 0, 0), V3(10, 0, 0), V3(10, 10, 0), V3(0, 10, 0), V3(0, 20, 5)};
  CSpline spline = MakeSplineOf(points);
  const float total = spline.GetLength();
  const std::vector<std::vector<int>> layout = {{0, 0, 1, 2}, {0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 4}};
  ExpectLayout(spline, points, layout);
  double sum = 0;
  for (size_t k = 0; k < layout.size(); ++k) {
    const std::vector<int>& q = layout[k];
    sum += NineteenChords(points[q[0]], points[q[1]], points[q[2]], points[q[3]]);
    EXPECT_NEAR(spline.GetPoint(k + 1).m_fLength, sum, 3e-5 * (k + 1)) << k;
    V3 at;
    ASSERT_TRUE(spline.GetPosition(spline.GetPoint(k + 1).m_fLength, &at));
    ExpectVectorNear(at, points[k + 1], 1e-4f, "point " + std::to_string(k + 1));
  }
  EXPECT_EQ(total, spline.GetPoint(4).m_fLength);
}

TEST(SplineTest, RemovingAPointRebuildsWithoutIt) {
  const std::vector<V3> points = {V3(0, 0, 0), V3(10, 0, 0), V3(10, 10, 0), V3(0, 10, 0)};
  CSpline spline = MakeSplineOf(points);
  spline.GetLength();
  spline.RemovePoint(1);
  EXPECT_TRUE(spline.IsDirty());
  ASSERT_EQ(spline.GetPointCount(), 3u);
  const std::vector<V3> left = {points[0], points[2], points[3]};
  for (uint32_t i = 0; i < 3; ++i) ExpectVectorNear(spline.GetPoint(i).m_Position, left[i], 0.0f);
  const double expected = NineteenChords(left[0], left[0], left[1], left[2]) + NineteenChords(left[0], left[1], left[2], left[2]);
  EXPECT_NEAR(spline.GetLength(), expected, 6e-5);
  ExpectLayout(spline, left, {{0, 0, 1, 2}, {0, 1, 2, 2}});
  // An index past the end removes nothing.
  spline.RemovePoint(3);
  EXPECT_EQ(spline.GetPointCount(), 3u);
  // Down to one point: the spline has no positions.
  spline.RemovePoint(0);
  spline.RemovePoint(0);
  V3 out;
  EXPECT_FALSE(spline.GetPosition(0.0f, &out));
}

TEST(SplineTest, FewerThanTwoPointsLogOnEveryQuery) {
  ResetMainLog();
  CSpline spline = MakeSplineOf({V3(1, 2, 3)});
  V3 out(7, 7, 7);
  EXPECT_EQ(spline.GetLength(), 0.0f);
  EXPECT_FALSE(spline.GetPosition(0.0f, &out));
  ExpectVectorNear(out, V3(7, 7, 7), 0.0f);
  EXPECT_TRUE(spline.IsDirty());
  EXPECT_EQ(CountInLog(kOnePointError), 2u);
  CSpline empty;
  EXPECT_EQ(empty.GetLength(), 0.0f);
  empty.GetPointAtDistance(0.0f, 1.0f, &out);  // no points: nothing to answer, no crash
  EXPECT_EQ(CountInLog(kOnePointError), 4u);
}

// A script that adds a point twice: every query answers the point, with finite numbers.
TEST(SplineTest, ZeroLengthSplineAnswersItsPoint) {
  CSpline spline = MakeSplineOf({V3(3, 4, 5), V3(3, 4, 5)});
  EXPECT_NEAR(spline.GetLength(), 0.0f, 1e-4f);  // rounding in the curve sums
  V3 out;
  ASSERT_TRUE(spline.GetPosition(0.0f, &out));
  ExpectVectorNear(out, V3(3, 4, 5), 0.0f);
  EXPECT_TRUE(FiniteV3(spline.m_Direction));
  V3 far(0, 0, 0);
  spline.GetPointAtDistance(0.0f, 2.0f, &far);
  ExpectVectorNear(far, V3(3, 4, 5), 0.0f);
}

TEST(SplineTest, PointAtDistanceFindsTheChordPointOrFallsBack) {
  struct Case {
    const char* what;
    bool bent;
    float distance;
    bool fallsBack;
  } cases[] = {
      {"straight", false, 3.0f, false},
      {"round the corner", true, 5.0f, false},
      {"spline ends first", false, 100.0f, true},
      {"spline ends first, bent", true, 30.0f, true},
      {"distance zero is the start point", false, 0.0f, false},
  };
  for (const Case& c : cases) {
    CSpline spline = c.bent ? MakeSplineOf({V3(0, 0, 0), V3(10, 0, 0), V3(10, 10, 0)})
                            : MakeSplineOf({V3(0, 0, 0), V3(10, 0, 0)});
    spline.GetLength();
    const float start = c.bent ? spline.GetPoint(1).m_fLength : 2.0f;
    V3 centre, out(7, 7, 7);
    ASSERT_TRUE(spline.GetPosition(start, &centre)) << c.what;
    spline.GetPointAtDistance(start, c.distance, &out);
    if (c.fallsBack) {
      ExpectVectorNear(out, spline.GetPoint(spline.GetPointCount() - 1).m_Position, 0.0f, c.what);
      continue;
    }
    V3 d = out - centre;
    EXPECT_NEAR(D3DXVec3Length(&d), c.distance, 1e-3f) << c.what;
    // On the curve ahead of the start: the chord point lies between two samples 5% of d apart.
    const float along = c.bent ? out.y : out.x - centre.x;
    EXPECT_GE(along, c.bent ? 4.0f : c.distance - 0.01f) << c.what;
  }
}

TEST(SplineTest, ChordPointAtDistanceSolvesTheSphereAndLine) {
  // C at height 3 over the line y = 0, its foot at x = 0 behind A = (2, 0); the 3-4-5 triangle
  // puts the point at distance 5 at x = 4.
  const V3 C(0, 3, 0), A(2, 0, 0), B(10, 0, 0);
  const float b = std::sqrt(13.0f), a = std::sqrt(109.0f);
  ExpectVectorNear(ChordPointAtDistance(A, b, B, a, C, 5.0f), V3(4, 0, 0), 1e-5f);
  // A at C: straight along the chord.
  ExpectVectorNear(ChordPointAtDistance(A, 0.0f, B, 8.0f, A, 2.0f), V3(4, 0, 0), 1e-6f);
}

// Tangents equal to the chord make the Hermite curve a straight line at even speed.
TEST(SplineTest, HermiteSegmentByArcLength) {
  struct Case {
    const char* what;
    float spacing;
    uint32_t count;
  } cases[] = {
      {"spacing 1", 1.0f, 9u},  // 100 chords stop just short of the end: length 9.99...
      {"spacing above the length", 50.0f, 1u},
      {"spacing zero", 0.0f, 1u},
  };
  const V3 p1(0, 0, 0), t(10, 0, 0), p2(10, 0, 0);
  for (const Case& c : cases) {
    THermiteSegment h(p1, t, p2, t, c.spacing);
    EXPECT_NEAR(h.GetLength(), 10.0f, 1e-3f) << c.what;
    EXPECT_EQ(h.GetCount(), c.count) << c.what;
    for (float u : {0.0f, 0.5f, 1.0f, 0.25f, 2.0f}) {
      V3 out(7, 7, 7);
      h.GetPosition(u, &out);
      ExpectVectorNear(out, V3(10.0f * std::min(u, 1.0f), 0, 0), 2e-3f, std::string(c.what) + " u=" + std::to_string(u));
      ExpectVectorNear(h.GetDirection(), V3(1, 0, 0), 1e-3f, c.what);
    }
  }
  THermiteSegment still(p1, V3(0, 0, 0), p1, V3(0, 0, 0), 1.0f);
  V3 out(7, 7, 7);
  still.GetPosition(0.5f, &out);
  EXPECT_TRUE(FiniteV3(out));
  ExpectVectorNear(out, p1, 0.0f);
}

TEST(SplineTest, BezierPointAndLength) {
  const V3 c0(0, 0, 0), c1(0, 10, 0), c2(10, 10, 0), c3(10, 0, 0);
  ExpectVectorNear(BezierPoint(c0, c1, c2, c3, 0.0), c0, 0.0f);
  ExpectVectorNear(BezierPoint(c0, c1, c2, c3, 1.0), c3, 0.0f);
  ExpectVectorNear(BezierPoint(c0, c1, c2, c3, 0.5), V3(5, 7.5f, 0), 1e-6f);
  // 20 chords of this arch; the true length is about 20.0.
  const float len = BezierSegmentLength(c0, c1, c2, c3);
  EXPECT_GT(len, 19.8f);
  EXPECT_LT(len, 20.0f);
  EXPECT_NEAR(BezierSegmentLength(c0, V3(1, 0, 0), V3(2, 0, 0), V3(3, 0, 0)), 3.0f, 1e-5f);
}

TEST(SplinePathCurveTest, OneSegmentRunsFromFirstToLastPoint) {
  SplinePathCurve curve;
  const V3 p[4] = {V3(0, 0, 0), V3(0, 10, 0), V3(10, 10, 0), V3(10, 0, 0)};
  for (const V3& q : p) curve.AddPoint(q);
  ASSERT_EQ(curve.GetSegments().size(), 1u);
  EXPECT_FLOAT_EQ(curve.GetBezierLength(), BezierSegmentLength(p[0], p[1], p[2], p[3]));
  const float length = curve.GetLength();
  EXPECT_LE(length, curve.GetBezierLength());
  EXPECT_GT(length, 0.85f * curve.GetBezierLength());  // a few samples cut the arch's corners
  V3 out;
  ASSERT_TRUE(curve.GetPosition(0.0f, &out));
  ExpectVectorNear(out, p[0], 1e-4f, "start");
  ASSERT_TRUE(curve.GetPosition(length, &out));
  ExpectVectorNear(out, p[3], 1e-3f, "end");
  EXPECT_LT(curve.GetDirection().y, -0.5f);  // heading down the last leg
  EXPECT_FALSE(curve.GetPosition(length + 0.01f, &out));
  // Density 3: the start, one or two samples, then the last way point.
  const uint32_t points = curve.GetSpline().GetPointCount();
  EXPECT_TRUE(points == 3u || points == 4u) << points;
}

TEST(SplinePathCurveTest, FifthPointSplitsAtTheMidpoint) {
  SplinePathCurve curve;
  const V3 p[5] = {V3(0, 0, 0), V3(0, 10, 0), V3(10, 10, 0), V3(10, 0, 0), V3(20, -10, 0)};
  for (const V3& q : p) curve.AddPoint(q);
  const auto& segs = curve.GetSegments();
  ASSERT_EQ(segs.size(), 2u);
  const float m = segs[1].m_fStartLength;
  EXPECT_FLOAT_EQ(m, segs[0].m_fEndLength * 0.5f);
  EXPECT_FLOAT_EQ(curve.GetBezierLength(), segs[1].m_fEndLength);
  const V3 x = BezierPoint(p[0], p[1], p[2], p[3], 0.5);
  ExpectVectorNear(segs[1].m_C[0], x, 1e-5f, "split point");
  ExpectVectorNear(segs[1].m_C[2], p[3], 0.0f);
  ExpectVectorNear(segs[1].m_C[3], p[4], 0.0f);

  V3 at, before;
  ASSERT_TRUE(curve.GetBezierPosition(m, &at));
  ExpectVectorNear(at, x, 1e-5f, "position at the split");
  const V3 headingAt = curve.GetDirection();
  ASSERT_TRUE(curve.GetBezierPosition(m - 0.01f, &before));
  const V3 headingBefore = curve.GetDirection();
  EXPECT_GT(D3DXVec3Dot(&headingAt, &headingBefore), 0.999f);

  // Inside the overlap the newer segment answers.
  const float inside = 0.5f * (m + segs[0].m_fEndLength);
  ASSERT_TRUE(curve.GetBezierPosition(inside, &at));
  const double t = (inside - m) / (segs[1].m_fEndLength - m);
  ExpectVectorNear(at, BezierPoint(segs[1].m_C[0], segs[1].m_C[1], segs[1].m_C[2], segs[1].m_C[3], t), 1e-5f);
  EXPECT_FALSE(curve.GetBezierPosition(-0.01f, &at));
  EXPECT_FALSE(curve.GetBezierPosition(curve.GetBezierLength() + 0.01f, &at));
}

TEST(SplinePathCurveTest, DensityOneLeavesTheOnePointSpline) {
  ResetMainLog();
  SplinePathCurve curve;
  for (const V3& q : {V3(0, 0, 0), V3(0, 10, 0), V3(10, 10, 0), V3(10, 0, 0)}) curve.AddPoint(q);
  curve.SetDensity(1);
  ASSERT_EQ(curve.GetSpline().GetPointCount(), 1u);
  ExpectVectorNear(curve.GetSpline().GetPoint(0).m_Position, V3(10, 0, 0), 0.0f);
  V3 out;
  EXPECT_FALSE(curve.GetPosition(0.0f, &out));
  EXPECT_EQ(curve.GetLength(), 0.0f);
  EXPECT_GE(CountInLog(kOnePointError), 1u);
}

// Builds of a curve without way points, with too few, or with a density below 1 end with a
// bounded spline.
TEST(SplinePathCurveTest, DegenerateBuildsEnd) {
  SplinePathCurve empty;
  empty.Build();
  EXPECT_EQ(empty.GetSpline().GetPointCount(), 0u);
  EXPECT_EQ(empty.GetLength(), 0.0f);

  for (int density : {0, -3}) {
    SplinePathCurve curve;
    for (const V3& q : {V3(0, 0, 0), V3(0, 10, 0), V3(10, 10, 0), V3(10, 0, 0)}) curve.AddPoint(q);
    curve.SetDensity(density);
    EXPECT_LE(curve.GetSpline().GetPointCount(), 2u) << density;
    EXPECT_TRUE(std::isfinite(curve.GetLength())) << density;
  }
  SplinePathCurve three;
  for (const V3& q : {V3(0, 0, 0), V3(0, 10, 0), V3(10, 10, 0)}) three.AddPoint(q);
  EXPECT_EQ(three.GetLength(), 0.0f);
  ASSERT_EQ(three.GetSpline().GetPointCount(), 1u);
  ExpectVectorNear(three.GetSpline().GetPoint(0).m_Position, V3(10, 10, 0), 0.0f);
}
