// Cylinder obstacles: size from the object's bounds, the horizontal distance, inside, course and
// avoidance tests, following the object, the outline, the factory, and a boid steering around one.
#include <cmath>
#include <memory>

#include "DebugInfo.h"
#include "fish/CylinderObstacle.h"
#include "fish_fixture.h"

class CylinderObstacleTest : public FishFixture {
 protected:
  // A rock 6 wide (x), 4 deep (y) and 5 high at (10, 20, 1): radius 2, height 5.
  void SetUp() override {
    FishFixture::SetUp();
    rock = AddFish("Rock", D3DXVECTOR3(10, 20, 1), true, D3DXVECTOR3(-3, -2, 0), D3DXVECTOR3(3, 2, 5));
    cylinder = std::make_unique<CylinderObstacle>(rock);
  }

  GeomObject* rock = nullptr;
  std::unique_ptr<CylinderObstacle> cylinder;
};

namespace {

struct PointCase {
  D3DXVECTOR3 p;
  float distance;
  bool inside;
};

struct CourseCase {
  D3DXVECTOR3 p, heading;
  bool onCourse;
};

struct SideCase {
  D3DXVECTOR3 p, heading, away;
};

}  // namespace

TEST_F(CylinderObstacleTest, SizeComesFromTheBoundsAndTestsIgnoreHeight) {
  EXPECT_FLOAT_EQ(cylinder->GetRadius(), 2.0f);  // half the y extent; x is not used
  EXPECT_FLOAT_EQ(cylinder->GetHeight(), 5.0f);
  EXPECT_EQ(cylinder->GetPosition(), D3DXVECTOR3(10, 20, 1));
  const PointCase cases[] = {
      {{10, 20, 1}, -2.0f, true},     // on the axis
      {{12, 20, 1}, 0.0f, false},     // on the surface
      {{10, 21, -50}, -1.0f, true},   // far below the box: as at its height
      {{13, 24, 99}, 3.0f, false},    // above
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
    EXPECT_FLOAT_EQ(cylinder->GetDistance(c.p), c.distance);
    EXPECT_EQ(cylinder->IsInside(c.p), c.inside);
  }
}

TEST_F(CylinderObstacleTest, CollisionCourseAndAvoidanceSide) {
  // From 10 units away the cylinder covers atan(2 / 10) = 0.197 rad either side.
  const CourseCase courses[] = {
      {{0, 20, 0}, {1, 0, 0}, true},        {{0, 20, 0}, {1, 0.15f, 5}, true},  // z is ignored
      {{0, 20, 0}, {1, 0.25f, 0}, false},   {{0, 20, 0}, {0, 1, 0}, false},
      {{0, 20, 0}, {-1, 0, 0}, false},      {{10, 20, 3}, {0, 1, 0}, true},     // on the axis
  };
  for (const CourseCase& c : courses) {
    SCOPED_TRACE(testing::Message() << c.heading.x << " " << c.heading.y << " from " << c.p.x);
    EXPECT_EQ(cylinder->IsOnCollisionCourse(c.p, c.heading), c.onCourse);
  }
  // The side of the heading that points away from the axis, horizontal and of unit length.
  const SideCase sides[] = {
      {{0, 21, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 19, 0}, {1, 0, 0.5f}, {0, -1, 0}},
      {{10, 10, 0}, {0, 1, 0}, {-1, 0, 0}},  // straight at the axis: a right angle, the left-hand side
      {{14, 20, 0}, {0, -1, 0}, {1, 0, 0}},
      {{0, 21, 0}, {0, 0, 1}, {0, 0, 0}},   // no horizontal heading: no turn
  };
  for (const SideCase& c : sides) {
    SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " heading " << c.heading.x << " " << c.heading.y);
    D3DXVECTOR3 away(9, 9, 9);
    cylinder->GetAvoidanceDirection(c.p, c.heading, &away);
    ExpectNear(away, c.away, 1e-6f);
  }
}

TEST_F(CylinderObstacleTest, FollowsItsObjectButKeepsItsSize) {
  // Moved and scaled: the queries use the new place, the size stays that of construction.
  D3DXMATRIX scale, move;
  rock->m_mWorld = *D3DXMatrixScaling(&scale, 3, 3, 3) * *D3DXMatrixTranslation(&move, -5, 0, 2);
  EXPECT_FLOAT_EQ(cylinder->GetDistance(D3DXVECTOR3(-5, 10, 0)), 8.0f);
  EXPECT_EQ(cylinder->GetPosition(), D3DXVECTOR3(-5, 0, 2));
  EXPECT_FLOAT_EQ(cylinder->GetRadius(), 2.0f);
  EXPECT_FALSE(cylinder->IsInside(D3DXVECTOR3(10, 20, 1)));
  EXPECT_TRUE(cylinder->IsInside(D3DXVECTOR3(-4, 1, 0)));
}

TEST_F(CylinderObstacleTest, OutlineIsEighteenSegmentsOnTwoCirclesAndEighteenVerticals) {
  DestroyDebugInfo();
  cylinder->DebugDraw();
  const auto& v = GetDebugInfo()->GetWorldLines().GetVertices();
  ASSERT_EQ(v.size(), 108u);
  for (size_t line = 0; line < 54; ++line) {
    SCOPED_TRACE(line);
    const auto& a = v[line * 2];
    const auto& b = v[line * 2 + 1];
    EXPECT_EQ(a.color, 0xFFFFFFFFu);
    for (const auto& p : {a, b}) {
      EXPECT_NEAR(std::hypot(p.x - 10, p.y - 20), 2.0f, 1e-5f);
      EXPECT_TRUE(p.z == 1.0f || p.z == 6.0f);
    }
    const int step = int(line / 3) + 1;  // 20 degrees each
    const float angle = step * 20 * 3.1415927f / 180;
    const float prior = (step - 1) * 20 * 3.1415927f / 180;
    switch (line % 3) {
      case 0:  // bottom to top at this angle
        EXPECT_NEAR(a.x, 10 + std::cos(angle) * 2, 1e-5f);
        EXPECT_EQ(a.z, 1.0f);
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.z, 6.0f);
        break;
      case 1:  // along the bottom circle from the previous angle
      case 2:  // and along the top one
        EXPECT_NEAR(a.y, 20 + std::sin(prior) * 2, 1e-5f);
        EXPECT_NEAR(b.y, 20 + std::sin(angle) * 2, 1e-5f);
        EXPECT_EQ(a.z, line % 3 == 1 ? 1.0f : 6.0f);
        EXPECT_EQ(b.z, a.z);
        break;
    }
  }
  DestroyDebugInfo();
}

TEST_F(CylinderObstacleTest, FactoryLogsAnUnknownName) {
  ObstacleFactory factory(scene.get());
  std::unique_ptr<CylinderObstacle> made = factory.CreateCylinderObstacle("Rock");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetObject(), rock);
  EXPECT_EQ(factory.CreateCylinderObstacle("Reef"), nullptr);
  EXPECT_TRUE(Logged("Error trying to add null as cylinder obstacle. No object with name \"Reef\"\n"));
}

TEST_F(CylinderObstacleTest, BoidTurnsAwayFromANearObstacleAndOutOfAVeryNearOne) {
  auto pFlock = Flock(1);
  pFlock->AddCylinderObstacle("Rock");
  Boid* pBoid = pFlock->GetBoid(0);
  pBoid->SetObstacleCheckDistance(30.0f);
  pBoid->SetObstacleCorrectionFactor(2.0f);
  struct AvoidCase {
    D3DXVECTOR3 p;
    bool turns, pushed;
  };
  // 8 units from the surface: turned (8 <= 30) and pushed (8 <= 10); 20: only turned; 40: neither.
  const AvoidCase cases[] = {{{0, 21, 0}, true, true}, {{-10, 22, 0}, true, false}, {{-30, 21, 0}, false, false}};
  for (const AvoidCase& c : cases) {
    SCOPED_TRACE(c.p.x);
    pBoid->SetPosition(c.p);
    pBoid->SetDirection(D3DXVECTOR3(1, 0, 0));
    pBoid->AvoidObstacles(0.1f);
    D3DXVECTOR3 expected(1, 0, 0);
    if (c.turns) expected = Normalised(expected + D3DXVECTOR3(0, 1, 0) * 2.0f * 0.1f);
    if (c.pushed) expected = Normalised(expected + Normalised(c.p - D3DXVECTOR3(10, 20, 1)) * 2.0f * 0.1f);
    ExpectNear(pBoid->GetDirection(), expected);
  }
}
