/*
 * Checks how a path is built as a polyline, line, circle or spline and how it then answers a
 * length with a point and a heading. A builder replaces the old geometry and reports success.
 * GetPositionAtLength takes the length by reference, may wrap it on a looped path, and also leaves
 * its result in the path for GetPosition and GetDirection, so the order of queries on one path
 * matters. The main log and the debug line queue are shared by the tests here, which reset them or
 * note a starting mark before judging their contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "Log.h"
#include "Object.h"
#include "Path.h"
#include "vector_expect.h"

namespace {

using PV3 = D3DXVECTOR3;

bool PathFinite(const PV3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Searches everything logged since the last reset, so a message from an earlier case would also
// match; callers reset the log before the step they test.
bool PathLogged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

const float kPathPi = 3.14159265f;

}  // namespace

// Positions and headings of each kind; -1 in "length" stands for the path's own total.
TEST(PathTest, EachKindAnswersPositionsAndHeadings) {
  CPath polyline, line, circleCcw, circleCw, spline;
  // BuildCustomPath picks the kind by the number of points: these three stay a polyline, the four
  // given to the spline below are smoothed. The two kind asserts guard the table, whose expected
  // values depend on that choice.
  ASSERT_TRUE(polyline.BuildCustomPath({PV3(0, 0, 0), PV3(10, 0, 0), PV3(10, 10, 0)}));
  ASSERT_EQ(polyline.GetKind(), PathKindPolyline);
  ASSERT_TRUE(line.BuildLine(PV3(0, 0, 0), PV3(3, 4, 0)));
  ASSERT_TRUE(circleCcw.BuildCircle(PV3(10, 0, 0), PV3(0, 0, 0), 2, kPathPi));
  ASSERT_TRUE(circleCw.BuildCircle(PV3(10, 0, 0), PV3(0, 0, 0), 1, kPathPi));
  ASSERT_TRUE(spline.BuildCustomPath({PV3(0, 0, 0), PV3(0, 10, 0), PV3(10, 10, 0), PV3(10, 0, 0)}));
  ASSERT_EQ(spline.GetKind(), PathKindSpline);
  // Arc length is radius times angle: 10.1 · π / 2 ≈ 15.87 is half of the span of π and brings the
  // point from (10.1, 0) to (0, 10.1) or (0, -10.1).
  const float quarter = 10.1f * kPathPi / 2.0f;  // the circle's radius is 1% above the distance
  // The rows share their paths and must keep their order. A refused circle query leaves the
  // heading alone, so the row at the circle's span still expects the (-1, 0, 0) set by the quarter
  // row of the same circle.
  struct Case {
    const char* what;
    CPath* path;
    float length;
    bool result;
    PV3 position, direction;
    float tol;  // of the heading; a resampled spline only heads roughly along its legs
  } cases[] = {
      {"polyline first leg", &polyline, 5.0f, true, PV3(5, 0, 0), PV3(1, 0, 0), 1e-5f},
      {"polyline second leg", &polyline, 15.0f, true, PV3(10, 5, 0), PV3(0, 1, 0), 1e-5f},
      {"polyline below 0 extrapolates", &polyline, -2.0f, true, PV3(-2, 0, 0), PV3(1, 0, 0), 1e-5f},
      {"polyline just below total", &polyline, 19.99f, true, PV3(10, 9.99f, 0), PV3(0, 1, 0), 1e-4f},
      {"polyline at total", &polyline, 20.0f, false, PV3(10, 10, 0), PV3(0, 1, 0), 0.0f},
      {"polyline past total", &polyline, 25.0f, false, PV3(10, 10, 0), PV3(0, 1, 0), 0.0f},
      {"line inside", &line, 2.5f, true, PV3(1.5f, 2, 0), PV3(0.6f, 0.8f, 0), 1e-5f},
      {"line at its length", &line, 5.0f, false, PV3(3, 4, 0), PV3(0.6f, 0.8f, 0), 0.0f},
      {"circle turn 2, quarter", &circleCcw, quarter, true, PV3(0, 10.1f, 7), PV3(-1, 0, 0), 1e-4f},
      {"circle turn 1, quarter", &circleCw, quarter, true, PV3(0, -10.1f, 7), PV3(-1, 0, 0), 1e-4f},
      {"circle at its span", &circleCcw, 10.1f * kPathPi, false, PV3(7, 7, 7), PV3(-1, 0, 0), 0.0f},
      {"spline start", &spline, 0.0f, true, PV3(0, 0, 0), PV3(0, 1, 0), 0.8f},
      {"spline end", &spline, -1.0f, true, PV3(10, 0, 0), PV3(0, -1, 0), 0.8f},
  };
  for (const Case& c : cases) {
    // Only the spline's negative length is replaced by its total; the polyline's -2 goes through
    // as it is, to test the extrapolation before the first point.
    float length = c.length < 0.0f && c.path == &spline ? spline.GetLength() : c.length;
    // The sevens show what a query leaves unwritten: a circle sets x and y but not z, hence the 7
    // in its expected points, and at its span it writes nothing at all.
    PV3 out(7, 7, 7);
    EXPECT_EQ(c.path->GetPositionAtLength(length, &out), c.result) << c.what;
    ExpectVectorNear(out, c.position, 1e-3f, c.what);
    // The floor of 1e-3 governs all rows but the two of the spline, whose 0.8 is larger.
    ExpectVectorNear(c.path->GetDirection(), c.direction, std::max(c.tol, 1e-3f), c.what);
    // Compared only after success, because a refused query need not store what it wrote to the
    // caller: the circle at its span leaves the sevens in place.
    if (c.result) ExpectVectorNear(c.path->GetPosition(), out, 0.0f, c.what);
  }
  // Past its end a spline answers false at its end; below 0 true with the last position.
  PV3 out;
  float past = spline.GetLength() + 1.0f;
  EXPECT_FALSE(spline.GetPositionAtLength(past, &out));
  ExpectVectorNear(out, PV3(10, 0, 0), 1e-3f, "spline past its end");
  float before = -1.0f;
  // Overwrites the end point left by the query before, so finding it again proves that this query
  // wrote it.
  out = PV3(7, 7, 7);
  EXPECT_TRUE(spline.GetPositionAtLength(before, &out));
  ExpectVectorNear(out, PV3(10, 0, 0), 1e-3f, "spline below 0 keeps the last position");
  EXPECT_FLOAT_EQ(polyline.GetLength(), 20.0f);
  EXPECT_FLOAT_EQ(line.GetLength(), 5.0f);
  EXPECT_FLOAT_EQ(circleCcw.GetLength(), 10.1f * kPathPi);
}

TEST(PathTest, LoopedPathWrapsAndWritesTheLengthBack) {
  CPath path;
  ASSERT_TRUE(path.BuildCustomPath({PV3(0, 0, 0), PV3(10, 0, 0), PV3(10, 10, 0)}));
  path.SetLoop(true);
  // The total is 20, so 50 wraps twice to 10, which is the corner between the two legs. The
  // wrapped value must come back in the caller's variable.
  float length = 50.0f;
  PV3 out;
  EXPECT_TRUE(path.GetPositionAtLength(length, &out));
  EXPECT_FLOAT_EQ(length, 10.0f);
  ExpectVectorNear(out, PV3(10, 0, 0), 1e-5f, "wrapped");
  // Every builder switches looping off.
  path.BuildLine(PV3(0, 0, 0), PV3(1, 0, 0));
  EXPECT_FALSE(path.IsLoop());
}

// A script adding a point twice, or a circle built round its own start: finite answers, no wrap.
TEST(PathTest, ZeroLengthPathsAnswerTheirPoint) {
  const PV3 p(3, 4, 5);
  // The counts lie on both sides of the step from polyline (three points) to spline (four), so
  // both kinds meet a total of 0.
  for (size_t count : {2u, 3u, 4u, 6u}) {
    const std::string what = std::to_string(count) + " equal points";
    CPath path;
    ASSERT_TRUE(path.BuildCustomPath(std::vector<PV3>(count, p))) << what;
    path.SetLoop(true);
    // With looping on, both lengths are at or past the end of a path of length 0. Wrapping by 0
    // has no result, so the answer must be false with the length left as given.
    for (float at : {0.0f, 1.0f}) {
      float length = at;
      PV3 out(0, 0, 0);
      EXPECT_FALSE(path.GetPositionAtLength(length, &out)) << what;
      EXPECT_EQ(length, at) << what;
      ExpectVectorNear(out, p, 1e-4f, what);
      // Equal points define no heading, so only its finiteness is asked; dividing a zero vector by
      // its own length would give NaN.
      EXPECT_TRUE(PathFinite(path.GetDirection())) << what;
    }
  }
  CPath circle;
  // A radius of 0 makes the builder itself fail, and the later query leaves the output untouched.
  // The line below differs: its query also answers false, yet writes the point.
  EXPECT_FALSE(circle.BuildCircle(p, p, 1, kPathPi));
  float zero = 0.0f;
  PV3 out(0, 0, 0);
  EXPECT_FALSE(circle.GetPositionAtLength(zero, &out));
  ExpectVectorNear(out, PV3(0, 0, 0), 0.0f, "failed circle");
  CPath line;
  line.BuildLine(p, p);
  EXPECT_FALSE(line.GetPositionAtLength(zero, &out));
  ExpectVectorNear(out, p, 0.0f, "line of no length");
}

TEST(PathTest, CustomPointsAreChecked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // The bad value sits in the last point, once in x and once in y, so checking just the first
    // point or one coordinate would not catch it.
    std::vector<PV3> points;
    // The end of the logged line; the loop puts the name of the builder in front of it.
    const char* message;
  } cases[] = {
      {"none", {}, "not enough points, must be at least 2.\n"},
      {"one", {PV3(1, 2, 3)}, "not enough points, must be at least 2.\n"},
      {"not a number", {PV3(0, 0, 0), PV3(nan, 0, 0)}, "a point is not a finite number.\n"},
      {"infinite", {PV3(0, 0, 0), PV3(1, 1, 1), PV3(2, 2, 2), PV3(0, inf, 0)}, "a point is not a finite number.\n"},
  };
  for (const Case& c : cases) {
    for (bool polyline : {false, true}) {
      ResetMainLog();
      CPath path;
      // Starts from a valid line so that PathKindNone afterwards proves the refused build dropped
      // the old path; a new path could have had that kind all along.
      ASSERT_TRUE(path.BuildLine(PV3(0, 0, 0), PV3(1, 0, 0)));
      const bool built = polyline ? path.BuildCustomPathPolyline(c.points) : path.BuildCustomPath(c.points);
      EXPECT_FALSE(built) << c.what;
      EXPECT_EQ(path.GetKind(), PathKindNone) << c.what;
      const std::string function = polyline ? "CPath::BuildCustomPathPolyline " : "CPath::BuildCustomPath ";
      EXPECT_TRUE(PathLogged("Error at function " + function + c.message)) << c.what << GetMainLog()->GetText();
      float length = 0.0f;
      PV3 out;
      EXPECT_FALSE(path.GetPositionAtLength(length, &out)) << c.what;
    }
  }
  CPath path;
  // Four points would become a spline in BuildCustomPath; the polyline builder keeps the straight
  // legs, so the length is exactly 1 + 1 + 1.
  ASSERT_TRUE(path.BuildCustomPathPolyline({PV3(0, 0, 0), PV3(1, 0, 0), PV3(2, 0, 0), PV3(3, 0, 0)}));
  EXPECT_EQ(path.GetKind(), PathKindPolyline);
  EXPECT_FLOAT_EQ(path.GetLength(), 3.0f);
}

TEST(PathTest, NearestPositionAndIntermediatePaths) {
  // 15.75 / 30 · 30 rounds below 15.75, so the last sample lies inside the line; at 10 it does not.
  CPath target, ten;
  target.BuildLine(PV3(0, 10, 0), PV3(15.75f, 10, 0));
  ten.BuildLine(PV3(0, 10, 0), PV3(10, 10, 0));
  PV3 q;
  float lq = -1.0f;
  // A line answers false at its full length, and that one refused sample makes the whole search
  // fail.
  EXPECT_FALSE(ten.GetNearestPosition(&q, &lq, PV3(4, 0, 0)));
  // 4 / 0.525 ≈ 7.6, so sample 8 at x = 4.2, 0.2 away along the line, beats sample 7 at 3.675,
  // which is 0.325 away.
  ASSERT_TRUE(target.GetNearestPosition(&q, &lq, PV3(4, 0, 0)));
  ExpectVectorNear(q, PV3(4.2f, 10, 0), 1e-4f, "nearest of 31 samples, 0.525 apart");
  EXPECT_FLOAT_EQ(lq, 8.0f * 0.525f);

  CPath path;
  path.BuildLine(PV3(0, 0, 0), PV3(10, 0, 0));
  // The last argument is the length already walked on this path, here giving (4, 0, 0). With a
  // blend of 0 the result is a straight line from there to the nearest sample (4.2, 10, 0). The
  // path is both source and result, so its old geometry is gone afterwards and has to be rebuilt
  // before the next call.
  EXPECT_TRUE(path.BuildIntermediatePath(&target, nullptr, 0.0f, 4.0f));
  EXPECT_EQ(path.GetKind(), PathKindLine);
  PV3 out;
  float at = 0.0f;
  path.GetPositionAtLength(at, &out);
  ExpectVectorNear(out, PV3(4, 0, 0), 1e-5f, "line from the old position");
  ExpectVectorNear(path.GetDirection(), PV3(0.2f, 10, 0) / std::hypot(0.2f, 10.0f), 1e-5f, "towards the sample");

  // A blend makes one Bezier segment from the old position onto the new path further on.
  path.BuildLine(PV3(0, 0, 0), PV3(10, 0, 0));
  float outLength = -1.0f;
  // With a blend of 6 the new path is joined at 4.2 + 6 = 10.2, which is also the length handed
  // back for walking on. The inner control points lie 2 from the ends, a third of the blend: x = 4
  // + 2 on the old line and 10.2 - 2 = 8.2 on the new one.
  ASSERT_TRUE(path.BuildIntermediatePath(&target, &outLength, 6.0f, 4.0f));
  EXPECT_EQ(path.GetKind(), PathKindSpline);
  EXPECT_FLOAT_EQ(outLength, lq + 6.0f);
  const auto& points = path.GetCurve().GetPoints();
  ASSERT_EQ(points.size(), 4u);
  ExpectVectorNear(points[0], PV3(4, 0, 0), 1e-5f, "start");
  ExpectVectorNear(points[1], PV3(6, 0, 0), 1e-5f, "along the old heading");
  ExpectVectorNear(points[2], PV3(lq + 4.0f, 10, 0), 1e-4f, "against the new heading");
  ExpectVectorNear(points[3], PV3(lq + 6.0f, 10, 0), 1e-4f, "on the new path");

  struct Failure {
    const char* what;
    CPath* newPath;
    // The length walked on the path being replaced, which is 10 long: 1 is valid, so the other
    // rows fail for their own reason, while 20 lies beyond the end.
    float current;
    const char* message;
  } failures[] = {
      {"no new path", nullptr, 1.0f, "new path is null.\n"},
      {"past this path", &target, 20.0f, "failed to get initial position on this path.\n"},
      {"no nearest", &ten, 1.0f, "failed to get nearest position on new path.\n"},
  };
  for (const Failure& f : failures) {
    ResetMainLog();
    path.BuildLine(PV3(0, 0, 0), PV3(10, 0, 0));
    EXPECT_FALSE(path.BuildIntermediatePath(f.newPath, nullptr, 1.0f, f.current)) << f.what;
    EXPECT_TRUE(PathLogged(std::string("Error at function CPath::BuildIntermediatePath, ") + f.message)) << f.what;
  }
  ResetMainLog();
  // From (15, 0, 0) the nearest sample is number 29 at 15.225. Adding the blend of 10 gives
  // 25.225, past the target's 15.75, so the joining point cannot be found and the path ends up
  // empty.
  path.BuildLine(PV3(15, 0, 0), PV3(16, 0, 0));
  EXPECT_FALSE(path.BuildIntermediatePath(&target, nullptr, 10.0f, 0.0f));
  EXPECT_TRUE(PathLogged("failed to get additional position on new path.\n"));
  EXPECT_EQ(path.GetKind(), PathKindNone);
}

TEST(PathTest, RoundPathTurnsAroundThePivot) {
  struct Case {
    const char* what;
    PV3 to;
    float side;  // sign of y of the inner way points
  } cases[] = {
      {"counter-clockwise", PV3(0, 10, 0), 1.0f},
      {"clockwise", PV3(0, -10, 0), -1.0f},
  };
  for (const Case& c : cases) {
    CPath path;
    ASSERT_TRUE(path.BuildRoundPath(PV3(10, 0, 0), PV3(0, 0, 0), c.to));
    const auto& points = path.GetCurve().GetPoints();
    // Ten equal steps over the quarter turn, 9 degrees each, with both ends included.
    ASSERT_EQ(points.size(), 11u) << c.what;
    ExpectVectorNear(points.front(), PV3(10, 0, 0), 0.0f, c.what);
    ExpectVectorNear(points.back(), c.to, 0.0f, c.what);
    for (size_t i = 1; i < 10; ++i) {
      EXPECT_NEAR(std::hypot(points[i].x, points[i].y), 10.0f, 1e-4f) << c.what << i;
      // Multiplying y by the side mirrors the clockwise turn onto the counter-clockwise one, so
      // one formula serves both: point 5 is expected at 5 · π / 20, which is 45 degrees.
      EXPECT_NEAR(std::atan2(c.side * points[i].y, points[i].x), kPathPi / 20.0f * i, 1e-5f) << c.what << i;
    }
    float at = 0.0f;
    PV3 out;
    EXPECT_TRUE(path.GetPositionAtLength(at, &out));
    ExpectVectorNear(out, PV3(10, 0, 0), 1e-4f, c.what);
  }
}

TEST(PathTest, RoundPathBetweenObjectsRunsFromOneToTheOther) {
  Object a("A"), b("B");
  // The objects' places are read from the translation of their world matrices, so setting the
  // matrix is all the set-up needed.
  D3DXMatrixTranslation(&a.m_mWorld, 10, 0, 3);
  D3DXMatrixTranslation(&b.m_mWorld, 0, 20, 3);
  const PV3 pivot(0, 0, 3);
  CPath path, reference;
  path.SetLoop(true);
  ASSERT_TRUE(path.BuildRoundPathBetweenObjects(pivot, &a, &b));
  // Built from the same three points given as vectors; the comparison below has a tolerance of 0,
  // so both builders must go through the same arithmetic.
  ASSERT_TRUE(reference.BuildRoundPath(PV3(10, 0, 3), pivot, PV3(0, 20, 3)));
  EXPECT_FALSE(path.IsLoop());
  EXPECT_EQ(path.GetKind(), PathKindSpline);
  const auto& points = path.GetCurve().GetPoints();
  ASSERT_EQ(points.size(), 11u);
  for (size_t i = 0; i < points.size(); ++i)
    ExpectVectorNear(points[i], reference.GetCurve().GetPoints()[i], 0.0f, "way point " + std::to_string(i));
  // Half way round the turn the radius is half way from 10 to 20.
  ExpectVectorNear(points[5], PV3(15 * std::cos(kPathPi / 4), 15 * std::sin(kPathPi / 4), 3), 1e-4f, "middle");
  // Each round leaves out one end: for null the second object is absent, for b the first one is,
  // and b itself is passed as the second.
  for (Object* missing : {static_cast<Object*>(nullptr), &b}) {
    path.SetLoop(true);
    EXPECT_FALSE(missing ? path.BuildRoundPathBetweenObjects(pivot, nullptr, missing)
                         : path.BuildRoundPathBetweenObjects(pivot, &a, nullptr));
    EXPECT_EQ(path.GetKind(), PathKindNone);
    EXPECT_FALSE(path.IsLoop());
  }
}

TEST(PathTest, EndsWithinAndPathsFromPaths) {
  CPath line;
  line.BuildLine(PV3(0, 0, 0), PV3(10, 0, 0));
  EXPECT_TRUE(line.EndsWithin(-1.0f, 4));
  EXPECT_FALSE(line.EndsWithin(5.0f, 0));
  EXPECT_FALSE(line.EndsWithin(5.0f, 5));
  // Stays on for the copies below: BuildFromPath takes over the flag and, because of it, appends
  // the first sample again at the end.
  line.SetLoop(true);
  EXPECT_TRUE(line.EndsWithin(20.0f, 4));  // the last probe reaches the end
  EXPECT_TRUE(line.IsLoop());

  CPath copy;
  EXPECT_FALSE(copy.BuildFromPath(line, 2));
  // Five samples over a length of 10 lie 2.5 apart, at 0, 2.5, 5, 7.5 and 10; the closing one
  // makes six, enough for a spline.
  ASSERT_TRUE(copy.BuildFromPath(line, 5));
  EXPECT_TRUE(copy.IsLoop());
  EXPECT_EQ(copy.GetKind(), PathKindSpline);
  ASSERT_EQ(copy.GetCurve().GetPoints().size(), 6u);  // the loop closes with the first sample
  ExpectVectorNear(copy.GetCurve().GetPoints()[2], PV3(5, 0, 0), 1e-5f, "third sample");
  ExpectVectorNear(copy.GetCurve().GetPoints()[4], PV3(10, 0, 0), 0.0f, "the end sample");
  ExpectVectorNear(copy.GetCurve().GetPoints()[5], PV3(0, 0, 0), 0.0f, "closing sample");
}

TEST(PathTest, DebugDrawQueuesMarkersAndPieces) {
  struct Case {
    const char* what;
    // Selects the builder in the loop below; it is not a PathKind value.
    int kind;
    size_t lines;
  } cases[] = {
      {"polyline: two markers and two pieces", 0, 7 * 2 + 2},
      {"line: one piece", 1, 1},
      {"circle: nine pieces", 2, 9},
  };
  for (const Case& c : cases) {
    // Dropping the queue gives each case an empty one, so the vertex count, two per line, belongs
    // to this path alone.
    DestroyDebugInfo();
    CPath path;
    if (c.kind == 0) path.BuildCustomPath({PV3(0, 0, 0), PV3(10, 0, 0), PV3(10, 10, 0)});
    if (c.kind == 1) path.BuildLine(PV3(0, 0, 0), PV3(10, 0, 0));
    if (c.kind == 2) path.BuildCircle(PV3(10, 0, 0), PV3(0, 0, 0), 2, kPathPi);
    path.DebugDraw(GetDebugInfo());
    const auto& v = GetDebugInfo()->GetWorldLines().GetVertices();
    ASSERT_EQ(v.size(), 2 * c.lines) << c.what;
    if (c.kind == 0) {
      // The marker stands 100 high on the first point; the pieces alternate blue and red.
      EXPECT_EQ(v[0].color, 0xFFFF0000u);
      ExpectVectorNear(PV3(v[1].x, v[1].y, v[1].z), PV3(0, 0, 100), 0.0f, c.what);
      ExpectVectorNear(PV3(v[3].x, v[3].y, v[3].z), PV3(25, 0, 100), 0.0f, c.what);
      // A marker takes 7 lines, or 14 vertices, so the pieces start at vertex 14, between the two
      // markers: 14 and 15 are the first leg, 16 and 17 the second.
      EXPECT_EQ(v[14].color, 0xFF0000FFu);
      EXPECT_EQ(v[16].color, 0xFFFF0000u);
      ExpectVectorNear(PV3(v[17].x, v[17].y, v[17].z), PV3(10, 10, 0), 0.0f, c.what);
    }
    if (c.kind == 2) {
      EXPECT_EQ(v[0].color, 0xFF00FF00u);
      // The circle is drawn on its enlarged radius, so it starts at 10.1 and not at the point it
      // was built from.
      ExpectVectorNear(PV3(v[0].x, v[0].y, v[0].z), PV3(10.1f, 0, 0), 1e-5f, c.what);
    }
  }
  DestroyDebugInfo();
}

// A spline path whose way points resample into one point logs the short spline once, not at every
// query; no kind answers an infinite or undefined length, and the caller's length and position
// stay as they were.
TEST(PathTest, ShortSplineLogsOnceAndNonFiniteLengthsAreRefused) {
  const std::string shortSpline = "Error: spline must have more than one point!";
  // Taken before the build, so that the count covers a message logged while building as well as
  // those from the queries.
  const size_t mark = GetMainLog()->GetText().size();
  CPath point;
  ASSERT_TRUE(point.BuildCustomPath(std::vector<PV3>(4, PV3(3, 4, 5))));
  point.SetLoop(true);
  for (int i = 0; i < 3; ++i) {
    float length = 1.0f;
    PV3 out(0, 0, 0);
    point.GetPositionAtLength(length, &out);
    EXPECT_EQ(point.GetLength(), 0.0f);
  }
  const std::string log = GetMainLog()->GetText().substr(mark);
  size_t count = 0;
  for (size_t at = log.find(shortSpline); at != std::string::npos; at = log.find(shortSpline, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << log;

  CPath spline, polyline, line, circle;
  ASSERT_TRUE(spline.BuildCustomPath({PV3(0, 0, 0), PV3(10, 0, 0), PV3(10, 10, 0), PV3(0, 10, 0)}));
  ASSERT_TRUE(polyline.BuildCustomPath({PV3(0, 0, 0), PV3(10, 0, 0), PV3(10, 10, 0)}));
  ASSERT_TRUE(line.BuildLine(PV3(0, 0, 0), PV3(5, 0, 0)));
  ASSERT_TRUE(circle.BuildCircle(PV3(1, 0, 0), PV3(0, 0, 0), 1, kPathPi));
  const float inf = std::numeric_limits<float>::infinity();
  // One path of each kind, tried with and without looping. Subtracting the total never brings an
  // infinite length into range, so such values have to be refused before the wrap.
  for (CPath* path : {&spline, &polyline, &line, &circle}) {
    for (bool loop : {false, true}) {
      path->SetLoop(loop);
      for (float value : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE("kind " + std::to_string(path->GetKind()) + (loop ? " looped at " : " at ") +
                     std::to_string(value));
        float length = value;
        PV3 out(7, 7, 7);
        EXPECT_FALSE(path->GetPositionAtLength(length, &out));
        // NaN is not equal to itself, so an unchanged NaN has to be recognised by isnan.
        EXPECT_TRUE(std::isnan(value) ? std::isnan(length) : length == value);
        ExpectVectorNear(out, PV3(7, 7, 7), 0.0f, "untouched");
      }
    }
  }
}
