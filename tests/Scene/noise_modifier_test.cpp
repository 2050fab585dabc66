/*
 * Checks gradient noise that changes with time, and the modifiers that use it to move objects and
 * mesh vertices. The first group sets the debug timer by hand, samples a noise source and compares
 * the result with GradientNoise3 evaluated at coordinates worked out in the test. Object modifiers
 * are then applied to world matrices, directly or through a hierarchy update. The vertex group
 * advances the timer in fixed steps and compares the vertex buffer with positions computed from a
 * saved rest pose. Samples come back through one vector shared by all sources, so the tests reset
 * it and copy values that must outlive the next sample.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "GradientNoise.h"
#include "Log.h"
#include "Mesh.h"
#include "NoiseModifiers.h"
#include "Object.h"
#include "Timer.h"
#include "mesh_fixture.h"

namespace {

const float kPi = 3.14159265f;

// Gives each test a timer that stands still unless the test moves it. The debug timer has to be
// enabled before SetTime, and the time is 0 when the test body starts, so sources built there
// count from 0.
class NoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
    // The shared result vector outlives any single source, so it is cleared on both sides of a
    // test to keep one test's last sample out of the next.
    CNoiseCoord::ResetSharedNoise();
  }
  void TearDown() override {
    CNoiseCoord::ResetSharedNoise();
    ResetGlobalTimers();
    ResetMainLog();
    platform_testing::ResetAll();
  }
  static void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }
  // A noise that is exactly v (a range from v to v) before the fade; a zero axis stays off and so
  // reads 0.5 x the fade.
  static void Constant(CNoiseCoord& n, const D3DXVECTOR3& v) { n.SetRange(v, v); }
};

// The default tolerance suits values that are copied or scaled. Callers pass 1e-5 where products
// of several noise terms or rotations add rounding.
void ExpectVector(const D3DXVECTOR3& v, float x, float y, float z, const std::string& what, float tolerance = 1e-6f) {
  EXPECT_NEAR(v.x, x, tolerance) << what;
  EXPECT_NEAR(v.y, y, tolerance) << what;
  EXPECT_NEAR(v.z, z, tolerance) << what;
}

void ExpectMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, const std::string& what, float tolerance = 1e-6f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

TEST_F(NoiseTest, AxesSwitchOnAboveTheThresholdAndStayOn) {
  // A zero range maps an enabled axis to 0 and leaves a disabled one at the unsigned 0.5.
  const D3DXVECTOR3 zero(0, 0, 0);
  // Each setUp prepares a fresh source at time 0, and the sample is taken at 1.37 s. The expected
  // values follow from which axes are on, not from the noise field, because both ends of the range
  // are zero.
  struct Case {
    const char* what;
    std::function<void(CNoiseCoord&)> setUp;
    D3DXVECTOR3 expected;
  } cases[] = {
      {"never set, with clocks and offsets", [](CNoiseCoord& n) {
         n.SetFrequency(3.0f);
         n.SetOffset(7.5f);
       }, {0, 0, 0}},
      {"zero range on a fresh source", [&](CNoiseCoord& n) { n.SetRange(zero, zero); }, {0.5f, 0.5f, 0.5f}},
      {"disabled unsigned axes follow the fade",
       [&](CNoiseCoord& n) {
         n.SetRange(zero, zero);
         // A duration of zero sets the factor at once, so the disabled axes read 0.5 x 0.4 = 0.2.
         n.StartFade(0.4f, 0.0f);
       }, {0.2f, 0.2f, 0.2f}},
      {"0.0000005 does not switch x on",
       [&](CNoiseCoord& n) {
         // This value and the 0.000002 of the next case bracket the switch-on threshold from below
         // and above.
         n.SetStrength(0.0000005f, 0, 0);
         n.SetRange(zero, zero);
       }, {0.5f, 0.5f, 0.5f}},
      {"0.000002 switches x on, and back to 0 keeps it on",
       [&](CNoiseCoord& n) {
         n.SetStrength(0.000002f, 0, 0);
         // The one-argument form sets the strength of all three axes. It does not switch x off
         // again, so x maps onto the zero range and reads 0, while y and z were never on and read
         // 0.5.
         n.SetStrength(0.0f);
         n.SetRange(zero, zero);
       },
       {0.0f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    // The time goes back before the source is built, otherwise the 1.37 s left by the previous
    // case would be its starting point.
    At(0.0f);
    CNoiseCoord n;
    c.setUp(n);
    At(1.37f);
    ExpectVector(n.GetNoise(), c.expected.x, c.expected.y, c.expected.z, c.what);
  }

  // The tiny strength does scale a live axis.
  At(0.0f);
  CNoiseCoord n;
  n.SetOffset(0.3f);
  n.SetStrength(0.000002f, 0, 0);
  At(1.37f);
  const float x = n.GetNoise().x;
  EXPECT_NE(x, 0.0f);
  // With no position set, the two spatial coordinates are 0, and the third is the elapsed time
  // plus the offset: 1.37 + 0.3 = 1.67.
  EXPECT_FLOAT_EQ(x, GradientNoise3(0, 0, 1.37f + 0.3f) * 0.000002f);
}

TEST_F(NoiseTest, EachAxisWalksItsOwnCoordinateOfTheField) {
  // Per-axis clocks, a spatial position and scale, and the offset taken as the start.
  const D3DXVECTOR3 position(1.3f, -0.7f, 2.1f), scale(0.5f, 2.0f, 1.5f), offset(10.25f, -3.5f, 42.75f);
  const D3DXVECTOR3 frequency(1.0f, 2.0f, 0.5f);
  const float t = 1.3f;
  const D3DXVECTOR3 c(position.x * scale.x, position.y * scale.y, position.z * scale.z);
  // With t = 1.3 the time coordinates are 1.3 x 1 + 10.25 = 11.55 for x, 1.3 x 2 - 3.5 = -0.9 for
  // y and 1.3 x 0.5 + 42.75 = 43.4 for z.
  const float tx = t * frequency.x + offset.x, ty = t * frequency.y + offset.y, tz = t * frequency.z + offset.z;
  // Time takes the third argument for x, the second for y and the first for z, and the position
  // fills the other two. Swapping arguments would still give plausible noise, so the exact order
  // is what this test pins down.
  const float nx = GradientNoise3(c.y, c.z, tx), ny = GradientNoise3(c.x, ty, c.z), nz = GradientNoise3(tz, c.x, c.y);
  // On z the high end lies below the low end. The mapping must keep that direction: noise -1 gives
  // 0.5 and noise +1 gives -1. On x, noise 0 lands midway, at 3 x 0.5 - 1 = 0.5.
  const D3DXVECTOR3 high(2.0f, 3.0f, -1.0f), low(-1.0f, 1.0f, 0.5f);
  struct Case {
    const char* what;
    bool range;
    D3DXVECTOR3 expected;
  } cases[] = {
      {"signed, times the strength", false, {nx * high.x, ny * high.y, nz * high.z}},
      {"mapped onto the range",
       true,
       {(high.x - low.x) * (nx + 1) * 0.5f + low.x, (high.y - low.y) * (ny + 1) * 0.5f + low.y,
        (high.z - low.z) * (nz + 1) * 0.5f + low.z}},
  };
  for (const Case& k : cases) {
    At(0.0f);
    CNoiseCoord n;
    n.SetFrequency(frequency);
    n.SetPosition(position);
    n.SetScale(scale);
    n.SetOffset(offset);
    if (k.range)
      n.SetRange(high, low);
    else
      n.SetStrength(high);
    At(t);
    ExpectVector(n.GetNoise(), k.expected.x, k.expected.y, k.expected.z, k.what, 1e-5f);
    ExpectVector(n.GetFrequency(), frequency.x, frequency.y, frequency.z, k.what);
    D3DXVECTOR3 range[2];
    n.GetRange(range);
    // Element 1 holds the high end. A plain strength is read back from the same element, so this
    // check serves both cases.
    EXPECT_EQ(range[1], high) << k.what;
  }
  // Gradient noise is zero at lattice points, where the signed case would pass whatever the
  // strength. These checks prove that the chosen coordinates avoid that.
  EXPECT_NE(nx, 0.0f);
  EXPECT_NE(ny, 0.0f);
  EXPECT_NE(nz, 0.0f);
}

TEST_F(NoiseTest, OffsetCountsOnlyUntilTheFirstSampleAndClocksStayContinuous) {
  CNoiseCoord kept, moved, late;
  for (CNoiseCoord* n : {&kept, &moved, &late}) n->SetStrength(1.0f);
  kept.SetOffset(10.4f);
  moved.SetOffset(10.4f);
  At(0.5f);
  // This sample fixes the start of moved at 10.4, so the 55.5 set next has no effect. The source
  // late has not been sampled yet and still takes the new offset.
  moved.GetNoise();
  moved.SetOffset(55.5f);
  late.SetOffset(55.5f);
  At(1.5f);
  // The three results are copied, because each GetNoise call overwrites the vector that the
  // previous one returned.
  const D3DXVECTOR3 a = kept.GetNoise();
  const D3DXVECTOR3 b = moved.GetNoise();
  const D3DXVECTOR3 c = late.GetNoise();
  ExpectVector(b, a.x, a.y, a.z, "offset changed after the first sample");
  EXPECT_NE(c.x, a.x);

  // A new speed applies from the moment it is set: 1.5 s at 1, then 1 s at 2.
  kept.SetFrequency(2.0f);
  At(2.5f);
  // The clock has gathered 1.5 x 1 + 1 x 2 = 3.5. Multiplying the whole 2.5 s by the new speed
  // would give 5 and make the noise jump at the change.
  EXPECT_FLOAT_EQ(kept.GetNoise().x, GradientNoise3(0, 0, 3.5f + 10.4f));
}

TEST_F(NoiseTest, FadeRunsFromTheCurrentFactorOverItsDuration) {
  struct Case {
    float at;
    float expected;
  } cases[] = {{0.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 0.0f}, {3.0f, 0.0f}};
  CNoiseCoord n;
  Constant(n, D3DXVECTOR3(2.0f, 4.0f, -8.0f));
  // The factor starts at 1 and falls to 0 over 2 s, so it is 0.5 at 1 s and stays at 0 once the
  // time is up.
  n.StartFade(0.0f, 2.0f);
  for (const Case& c : cases) {
    At(c.at);
    const D3DXVECTOR3 v = n.GetNoise();
    ExpectVector(v, 2.0f * c.expected, 4.0f * c.expected, -8.0f * c.expected, "at " + std::to_string(c.at));
  }
  // The next fade starts from where the last one ended; an instant fade does not stop a running one.
  n.StartFade(1.0f, 4.0f);
  At(4.0f);
  // The second fade began at 3 s with factor 0 and needs 4 s to reach 1, so one second later it
  // stands at 0.25.
  EXPECT_FLOAT_EQ(n.GetNoise().x, 2.0f * 0.25f);
  n.StartFade(0.8f, 0.0f);
  // The instant request came while the fade was still running and is dropped, not queued: at 8 s
  // the factor is the running fade's 1, not 0.8.
  EXPECT_FLOAT_EQ(n.GetNoise().x, 2.0f * 0.25f);
  At(8.0f);
  EXPECT_FLOAT_EQ(n.GetNoise().x, 2.0f);
  n.StartFade(0.8f, 0.0f);
  // The fade that began at 3 s ended at 7 s, so nothing is running now and the instant change
  // takes effect.
  EXPECT_FLOAT_EQ(n.GetNoise().x, 2.0f * 0.8f);
}

TEST_F(NoiseTest, AllSourcesShareOneResultVector) {
  CNoiseCoord a, b;
  Constant(a, D3DXVECTOR3(1, 2, 3));
  Constant(b, D3DXVECTOR3(4, 5, 6));
  // Held by reference on purpose, so that the next sample of b can be seen changing it. Code that
  // needs a sample later must copy it.
  const D3DXVECTOR3& kept = a.GetNoise();
  ExpectVector(kept, 1, 2, 3, "own values");
  b.GetNoise();
  ExpectVector(kept, 4, 5, 6, "after the other source");
  EXPECT_EQ(&kept, &b.GetNoise());
  CNoiseCoord::ResetSharedNoise();
  // The reset zeroes the vector in place, so references taken earlier stay valid and read 0.
  ExpectVector(kept, 0, 0, 0, "after the reset");
}

// World placement: turned 90 degrees about Z and moved to (5, 0, 0).
D3DXMATRIX TurnedAndMoved() {
  D3DXMATRIX turn, move;
  D3DXMatrixRotationZ(&turn, kPi / 2);
  D3DXMatrixTranslation(&move, 5, 0, 0);
  // D3DX multiplies row vectors from the left, so the left factor acts first: (1, 0, 0) turns to
  // (0, 1, 0) and then moves to (5, 1, 0).
  return turn * move;
}

D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

TEST_F(NoiseTest, RotationTurnsAboutTheOwnOriginYThenXThenZ) {
  Object object("Leaf");
  D3DXMatrixTranslation(&object.m_mWorld, 1, 2, 3);
  CNoiseRotation rotation;
  // A whole turn about Z: the axis is on, and turns nothing.
  Constant(rotation, D3DXVECTOR3(kPi / 2, kPi / 2, 2 * kPi));
  rotation.Apply(&object);
  // Y first takes +x to -z, then X takes -z to +y; the other order would end on -z.
  ExpectVector(TransformPoint(D3DXVECTOR3(1, 0, 0), object.m_mWorld), 1, 3, 3, "turned point", 1e-5f);
  // The turn is multiplied in front of the world matrix, so it acts before the translation and the
  // object's position stays put.
  ExpectVector(TransformPoint(D3DXVECTOR3(0, 0, 0), object.m_mWorld), 1, 2, 3, "own origin");
  EXPECT_EQ(rotation.GetName(), "NoiseRotation");
}

TEST_F(NoiseTest, RotationIgnoresAnglesWithinFloatEpsilon) {
  // Full-strength signs faded down to the angle; the axes left off read 0.5 x the angle.
  struct Case {
    D3DXVECTOR3 signs;
    // The fade factor, used here to shrink an axis of 1 or -1 to a tiny angle without touching the
    // on/off threshold of the axes. FLT_EPSILON is about 1.19e-7, so 1.1e-7 must be ignored and
    // 2e-7 must not. In the 2e-7 cases the axes that are off read 1e-7 and stay within the limit.
    float angle;
    bool changes;
  } cases[] = {
      {{1, 0, 0}, 1e-7f, false},  {{0, -1, 0}, 1e-7f, false}, {{0, 0, 1}, 1.1e-7f, false},
      {{1, 1, -1}, 1e-7f, false}, {{1, 0, 0}, 2e-7f, true},   {{0, -1, 0}, 2e-7f, true},
      {{0, 0, 1}, 2e-7f, true},
  };
  const D3DXMATRIX before = TurnedAndMoved();
  for (const Case& c : cases) {
    Object object("Leaf");
    object.m_mWorld = before;
    CNoiseRotation rotation;
    Constant(rotation, c.signs);
    rotation.StartFade(c.angle, 0.0f);
    rotation.Apply(&object);
    // Compared byte by byte, because a tolerance would hide a turn this small. An ignored angle
    // must leave the matrix exactly as it was.
    EXPECT_EQ(std::memcmp(&before, &object.m_mWorld, sizeof(D3DXMATRIX)) != 0, c.changes)
        << c.signs.x << " " << c.signs.y << " " << c.signs.z << " x " << c.angle;
  }
}

TEST_F(NoiseTest, TranslationShiftsAlongWorldAxesAndScalingAlongOwnAxes) {
  Object object("Leaf");
  object.m_mWorld = TurnedAndMoved();
  CNoiseTranslation translation;
  Constant(translation, D3DXVECTOR3(1, 2, 3));
  translation.Apply(&object);
  // The shift is added after the world matrix: (5, 0, 0) + (1, 2, 3) = (6, 2, 3). Along the
  // object's own axes the turn would have swapped x and y.
  ExpectVector(TransformPoint(D3DXVECTOR3(0, 0, 0), object.m_mWorld), 6, 2, 3, "shifted origin");
  ExpectVector(TransformPoint(D3DXVECTOR3(1, 0, 0), object.m_mWorld), 6, 3, 3, "turn kept", 1e-5f);
  EXPECT_EQ(translation.GetName(), "NoiseTranslation");

  object.m_mWorld = TurnedAndMoved();
  CNoiseScaling scaling;
  Constant(scaling, D3DXVECTOR3(2, 3, 4));
  scaling.Apply(&object);
  // Scaling acts first and gives (2, 3, 4), the turn makes it (-3, 2, 4), and the move ends at (2,
  // 2, 4).
  ExpectVector(TransformPoint(D3DXVECTOR3(1, 1, 1), object.m_mWorld), 5 - 3, 2, 4, "scaled before the turn", 1e-5f);
}

TEST_F(NoiseTest, RotationSamplesAtTheObjectsWorldPosition) {
  Object object("Leaf");
  D3DXMatrixTranslation(&object.m_mWorld, 3.3f, 1.7f, 0.6f);
  CNoiseRotation rotation;
  // A plain source with the same settings, given the object's position by hand. It predicts the
  // angles that the rotation should take from the world matrix by itself.
  CNoiseCoord twin;
  for (CNoiseCoord* n : {static_cast<CNoiseCoord*>(&rotation), &twin}) {
    n->SetStrength(2.0f);
    n->SetScale(0.8f);
    n->SetOffset(0.35f);
  }
  twin.SetPosition(D3DXVECTOR3(3.3f, 1.7f, 0.6f));
  At(0.6f);
  // Copied before Apply, because the rotation samples into the same shared vector.
  const D3DXVECTOR3 n = twin.GetNoise();
  rotation.Apply(&object);
  D3DXMATRIX rx, ry, rz, move;
  D3DXMatrixRotationX(&rx, n.x);
  D3DXMatrixRotationY(&ry, n.y);
  D3DXMatrixRotationZ(&rz, n.z);
  D3DXMatrixTranslation(&move, 3.3f, 1.7f, 0.6f);
  ExpectMatrix(object.m_mWorld, ry * rx * rz * move, "turned at the sampled angles", 1e-5f);
}

TEST_F(NoiseTest, ModifiersMakeAStaticObjectDynamicAndNeverAccumulate) {
  const char* names[] = {"rotation", "translation", "scaling"};
  for (const char* what : names) {
    CNoiseRotation rotation;
    CNoiseTranslation translation;
    CNoiseScaling scaling;
    const std::string kind = what;
    // The three classes each derive from both ObjectModifier and CNoiseCoord. The casts give the
    // branches of the conditional one common type, and the second chain picks the other base of
    // the same instance.
    ObjectModifier* pModifier = kind == "rotation"      ? static_cast<ObjectModifier*>(&rotation)
                                : kind == "translation" ? static_cast<ObjectModifier*>(&translation)
                                                        : static_cast<ObjectModifier*>(&scaling);
    CNoiseCoord& noise = kind == "rotation"      ? static_cast<CNoiseCoord&>(rotation)
                         : kind == "translation" ? static_cast<CNoiseCoord&>(translation)
                                                 : static_cast<CNoiseCoord&>(scaling);
    Constant(noise, D3DXVECTOR3(0.5f, 0.5f, 0.5f));
    Object root("Root"), parent("Parent"), child("Child");
    root.AddChild(&parent);
    parent.AddChild(&child);
    D3DXMatrixTranslation(&parent.m_mLocal, 1, 0, 0);
    D3DXMatrixTranslation(&child.m_mLocal, 0, 1, 0);
    // The world matrices are brought up to date before the objects are marked static, so the later
    // change comes from the modifier and not from a first update.
    parent.UpdateWorldMatrix(&root.m_mWorld);
    parent.SetStatic(true);
    child.SetStatic(true);
    parent.AddModifier(pModifier);

    // The parent's walk runs its modifiers, then its child sees the changed world matrix.
    root.UpdateHierarchy();
    // A modifier on the parent must clear the static flag of the child as well, since the child's
    // world matrix now changes with it.
    EXPECT_FALSE(parent.IsStatic()) << what;
    EXPECT_FALSE(child.IsStatic()) << what;
    const D3DXMATRIX first = parent.m_mWorld;
    // Shows that the modifier did something. Without this, the checks below would also pass for a
    // modifier that changes nothing.
    EXPECT_NE(std::memcmp(&first, &parent.m_mLocal, sizeof(D3DXMATRIX)), 0) << what;
    ExpectMatrix(child.m_mWorld, child.m_mLocal * first, what);
    // Rebuilt from the local matrix every frame.
    root.UpdateHierarchy();
    // Time stands still and the noise is constant, so a second frame must give the same matrix.
    // For the translation, a carry-over would show as another 0.5 on each axis.
    ExpectMatrix(parent.m_mWorld, first, what);
    EXPECT_EQ(parent.FindModifier(pModifier->GetName(), 0), pModifier) << what;
    // Objects and modifiers live on the stack of this loop, so the links between them are undone
    // before they go out of scope.
    parent.RemoveModifier(pModifier);
    parent.RemoveChild(&child);
    root.RemoveChild(&parent);
  }
}

TEST_F(NoiseTest, DisplacedPointFollowsTheFieldPerAxis) {
  // In order: the time speed, the spatial scale and the strengths for x, y and z. For the first
  // case u = 3.1 x 0.5 = 1.55 and s = (0.6, 3.4, -4.4).
  const float params[5] = {0.5f, 2.0f, 1.0f, -2.0f, 0.25f};
  struct Case {
    D3DXVECTOR3 p;
    float t;
  } cases[] = {{{0.3f, 1.7f, -2.2f}, 3.1f}, {{-4.1f, 0.2f, 0.9f}, 0.7f}};
  for (const Case& c : cases) {
    D3DXVECTOR3 out;
    NoiseDisplacePoint(&out, c.p, c.t, params);
    const float u = c.t * 0.5f;
    const D3DXVECTOR3 s = c.p * 2.0f;
    // Each axis reads the field at the other two coordinates plus time, so a point's own x has no
    // influence on how far it moves along x.
    ExpectVector(out, c.p.x + GradientNoise3(s.y, s.z, u), c.p.y - 2.0f * GradientNoise3(s.x, s.z, u),
                 c.p.z + 0.25f * GradientNoise3(s.x, s.y, u), "displaced point");
    EXPECT_NE(out, c.p);
  }
  // Zero strengths leave the point.
  const float none[5] = {1, 1, 0, 0, 0};
  D3DXVECTOR3 out;
  NoiseDisplacePoint(&out, D3DXVECTOR3(1.5f, 2.5f, 3.5f), 0.4f, none);
  ExpectVector(out, 1.5f, 2.5f, 3.5f, "zero strength");
}

// Vertex noise over a real mesh of a geometry object.
class VertexNoiseTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    CNoiseCoord::ResetSharedNoise();
    // The camera is static and shared by all modifiers, so it is cleared before and after each
    // test. One left behind would point at a Camera that no longer exists.
    MaxNoiseModifier::SetCamera(nullptr);
    GetGlobalTimer()->SetSpeed(0.25f);  // the debug timer's step
    // A 2 x 1 grid moved off the origin so that every vertex has its own distance.
    ScenePack::Mesh message = Grid(2, 1);
    // The vertices are edited inside the message, before the mesh is built. They are copied out
    // and back with memcpy because a byte string gives no alignment guarantee for MeshVertex.
    std::string& bytes = *message.mutable_vertices();
    for (size_t i = 0; i + sizeof(MeshVertex) <= bytes.size(); i += sizeof(MeshVertex)) {
      MeshVertex v;
      std::memcpy(&v, bytes.data() + i, sizeof v);
      v.x += 0.5f, v.y += 0.25f, v.z = float(i / sizeof(MeshVertex)) * 0.3f;
      std::memcpy(&bytes[i], &v, sizeof v);
    }
    mesh = Build(message, false);
    owner->AddMesh(mesh);
    D3DXMatrixTranslation(&owner->m_mWorld, 0, 0, 0);
    // Taken before any modifier has run. Every expected position is computed from this rest pose,
    // never from the current buffer.
    original = Bytes();
    rest = Positions();
  }
  void TearDown() override {
    MaxNoiseModifier::SetCamera(nullptr);
    MeshFixture::TearDown();
  }
  std::vector<uint8_t> Bytes() {
    const auto& handle = mesh->GetVertexHandle();
    const uint8_t* p = static_cast<const uint8_t*>(handle->GetData(false));
    return std::vector<uint8_t>(p, p + handle->GetSize());
  }
  // Reads the current positions through the mesh's own stride, so it does not depend on the vertex
  // format.
  std::vector<D3DXVECTOR3> Positions() {
    std::vector<D3DXVECTOR3> out;
    const std::vector<uint8_t> bytes = Bytes();
    for (unsigned i = 0; i < mesh->GetVertexCount(); ++i) out.push_back(Position(bytes, mesh->GetStride(), i));
    return out;
  }
  // The frame after: the debug timer moves one step.
  static void NextFrame() { GetGlobalTimer()->Update(); }

  // The positions the modifier should write.
  std::vector<D3DXVECTOR3> Expected(float scale, float t, const D3DXVECTOR3& strength, bool falloff, float fade,
                                    const D3DXVECTOR3& drift) {
    // The falloff is measured from the mesh origin and scaled by the farthest vertex. The shifted
    // grid keeps this length above zero, so the division below is defined.
    float largest = 0;
    for (const D3DXVECTOR3& p : rest) largest = std::max(largest, D3DXVec3Length(&p));
    std::vector<D3DXVECTOR3> out;
    for (const D3DXVECTOR3& r : rest) {
      // Drift is added after the scale, so it moves the sampling point through the field in noise
      // units.
      const float a = scale * r.x + drift.x, b = scale * r.y + drift.y, c = scale * r.z + drift.z;
      const float f = D3DXVec3Length(&r) / largest;
      // The falloff is squared: a vertex at half the largest distance moves with a quarter of the
      // strength.
      const float w = (falloff ? f * f : 1.0f) * fade;
      out.push_back(D3DXVECTOR3(r.x + GradientNoise3(b, c, t) * strength.x * w,
                                r.y + GradientNoise3(a, c, t) * strength.y * w,
                                r.z + GradientNoise3(a, b, t) * strength.z * w));
    }
    return out;
  }
  void ExpectPositions(const std::vector<D3DXVECTOR3>& expected, const std::string& what) {
    const std::vector<D3DXVECTOR3> now = Positions();
    // Must be an ASSERT: the loop indexes both vectors and would run past the shorter one.
    ASSERT_EQ(now.size(), expected.size());
    for (size_t i = 0; i < now.size(); ++i)
      ExpectVector(now[i], expected[i].x, expected[i].y, expected[i].z, what + " vertex " + std::to_string(i), 1e-5f);
  }

  Mesh* mesh = nullptr;
  std::vector<uint8_t> original;
  std::vector<D3DXVECTOR3> rest;
};

TEST_F(VertexNoiseTest, DisplacesOnlyPositionsWithFalloffAndMarksTheBuffer) {
  const D3DXVECTOR3 strength(0.5f, 0.25f, 1.0f);
  MaxNoiseModifier modifier;
  EXPECT_EQ(modifier.GetName(), "Undefined");
  modifier.SetParameters(0.7f, 2.0f, 0.3f, strength, true);
  // The first apply only takes the rest positions: no time has passed.
  modifier.Apply(owner);
  EXPECT_EQ(Bytes(), original);
  EXPECT_TRUE(mesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
  ASSERT_EQ(modifier.GetRestVertices().size(), 1u);
  // Distances are divided by the largest, and the last vertex is the farthest here, so its falloff
  // is exactly 1.
  EXPECT_FLOAT_EQ(modifier.GetRestVertices()[0].back().falloff, 1.0f);

  // Brings the buffer up to date first, so the stale state checked below can be put down to the
  // next Apply.
  mesh->GetVertexHandle()->GetBuffer();
  ASSERT_TRUE(mesh->GetVertexHandle()->IsUpToDate());
  NextFrame();
  modifier.Apply(owner);
  EXPECT_FLOAT_EQ(modifier.GetPhase(), 0.5f);  // one 0.25 s frame at 2 per second
  ExpectPositions(Expected(0.7f, 0.5f + 0.3f, strength, true, 1.0f, D3DXVECTOR3(0, 0, 0)), "falloff");
  EXPECT_FALSE(mesh->GetVertexHandle()->IsUpToDate());
  const std::vector<uint8_t> now = Bytes();
  const unsigned stride = mesh->GetStride();
  bool moved = false;
  for (unsigned i = 0; i < mesh->GetVertexCount(); ++i) {
    // The position fills the first 12 bytes of a vertex. The rest, such as normal and texture
    // coordinates, must come through unchanged.
    EXPECT_EQ(std::memcmp(&now[i * stride + 12], &original[i * stride + 12], stride - 12), 0) << "vertex " << i;
    moved = moved || std::memcmp(&now[i * stride], &original[i * stride], 12) != 0;
  }
  EXPECT_TRUE(moved);

  // The same time again: nothing moves. A new phase offset sets up again from the same rest.
  modifier.Apply(owner);
  EXPECT_FLOAT_EQ(modifier.GetPhase(), 0.5f);
  modifier.SetPhaseOffset(1.1f);
  modifier.SetFalloff(false);
  NextFrame();
  modifier.Apply(owner);
  // The phase keeps running through the new setup: two frames of 0.25 s at 2 per second give 1.0,
  // plus the offset 1.1. The expected positions start from the rest pose, so the earlier
  // displacement must be gone.
  ExpectPositions(Expected(0.7f, 1.0f + 1.1f, strength, false, 1.0f, D3DXVECTOR3(0, 0, 0)), "no falloff");
}

TEST_F(VertexNoiseTest, DistanceFadeAndDriftShapeTheDisplacement) {
  const D3DXVECTOR3 strength(1, 1, 1);
  Camera camera("Camera");
  struct Case {
    const char* what;
    bool camera;
    float distance;
    bool moves;
    // Full strength up to 10, none from 20 on, and linear between: at 15 it is (20 - 15) / (20 -
    // 10) = 0.5.
    float fade;
  } cases[] = {
      {"no camera", false, 0, false, 0},         {"nearer than near", true, 5, true, 1.0f},
      {"half way", true, 15, true, 0.5f},        {"at far", true, 20, false, 0},
      {"beyond far", true, 25, false, 0},
  };
  for (const Case& c : cases) {
    MaxNoiseModifier modifier;
    modifier.SetParameters(1.0f, 1.0f, 0.0f, strength, false);
    modifier.SetDistanceFade(true, 10.0f, 20.0f);
    modifier.SetDrift(D3DXVECTOR3(1, 0, -2), 0.5f);
    // The factors 0.6 and 0.8 form a 3-4-5 triangle, so the camera is exactly the given distance
    // from the object: 15 becomes (0, 9, 12).
    D3DXMatrixTranslation(&camera.m_mWorld, 0, c.distance * 0.6f, c.distance * 0.8f);
    MaxNoiseModifier::SetCamera(c.camera ? &camera : nullptr);
    modifier.Apply(owner);
    NextFrame();
    modifier.Apply(owner);
    if (!c.moves) {
      ExpectPositions(rest, c.what);
      // A frame that is skipped for distance, or for want of a camera, must not advance the drift
      // either.
      ExpectVector(modifier.GetDrift(), 0, 0, 0, c.what);
      continue;
    }
    // Drift grows once per applied frame, whatever the frame's length.
    ExpectVector(modifier.GetDrift(), 0.5f, 0, -1.0f, c.what);
    ExpectPositions(Expected(1.0f, 0.25f, strength, false, c.fade, D3DXVECTOR3(0.5f, 0, -1.0f)), c.what);
    // A frame of 1 s moves the phase from 0.25 to 1.25, but the drift grows by the same (0.5, 0,
    // -1) as in the short frame.
    GetGlobalTimer()->SetSpeed(1.0f);
    NextFrame();
    modifier.Apply(owner);
    GetGlobalTimer()->SetSpeed(0.25f);
    ExpectVector(modifier.GetDrift(), 1.0f, 0, -2.0f, c.what);
    ExpectPositions(Expected(1.0f, 1.25f, strength, false, c.fade, D3DXVECTOR3(1.0f, 0, -2.0f)), c.what);
    // Put the mesh back for the next case.
    std::memcpy(mesh->GetVertexHandle()->GetData(true), original.data(), original.size());
  }
}

TEST_F(VertexNoiseTest, OnlyGeometryObjectsAndSafeOnAMeshAtTheOrigin) {
  MaxNoiseModifier modifier;
  modifier.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(1, 1, 1), true);
  Object plain("Plain");
  modifier.Apply(&plain);
  NextFrame();
  modifier.Apply(&plain);
  // An object without geometry gets no rest vertices, even after a second apply with time passed.
  EXPECT_TRUE(modifier.GetRestVertices().empty());

  // Every vertex at the origin: no distance to scale the falloff by, and nothing moves.
  std::vector<MeshVertex> vertices(3, MeshVertex{0, 0, 0, 0, 0, 1, 0, 0});
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x112, 3, vertices.data(), vertices.size() * sizeof(MeshVertex), {0, 1, 2});
  GeomObject* pPoint = new GeomObject("Point");
  scene->AddObject(pPoint);
  Mesh* pMesh = Build(message, false);
  pPoint->AddMesh(pMesh);
  MaxNoiseModifier falloff;
  falloff.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(1, 1, 1), true);
  falloff.Apply(pPoint);
  NextFrame();
  falloff.Apply(pPoint);
  const float* p = static_cast<const float*>(pMesh->GetVertexHandle()->GetData(false));
  // The first three floats are the position of vertex 0. Exact comparison also catches a NaN from
  // dividing by a zero largest distance, since NaN equals nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], 0.0f);
}

TEST_F(VertexNoiseTest, WobbleSwingsVerticesBetweenTargetsScaledByDistance) {
  // A fixed seed keeps the targets and speeds the same from run to run. The checks still rely on
  // bounds and not on particular random values.
  srand(7);
  // Offsets up to 0.5 on x and 0.2 on z, none on y; speeds 0.001..0.002 units per millisecond.
  const VertexWobble::Parameters parameters(0.5f, 0.0f, 0.2f, 0.001f, 0.002f);
  // An axis is live when its largest offset is not zero.
  EXPECT_TRUE(parameters.enabled[0] && !parameters.enabled[1] && parameters.enabled[2]);
  VertexWobble wobble(parameters, rest[0]);
  const std::vector<Mesh*> meshes{mesh};
  wobble.Apply(meshes);
  EXPECT_EQ(Bytes(), original);
  // A copy, because the next Apply changes the states and the start values are needed to predict
  // the first step.
  const std::vector<VertexWobble::VertexState> start = wobble.GetStates()[0];
  ASSERT_EQ(start.size(), rest.size());
  float largest = 0;
  for (const VertexWobble::VertexState& v : start) largest = std::max(largest, v.distance);
  EXPECT_FLOAT_EQ(largest, 1.0f);
  // Distances are measured from the centre passed to the constructor, here the first vertex, and
  // scaled so that the farthest vertex has 1.
  EXPECT_EQ(start[0].distance, 0.0f);
  for (const VertexWobble::VertexState& v : start) {
    EXPECT_GE(v.target[0], 0.0f);
    EXPECT_LE(v.target[0], 0.5f * v.distance);
    // Target and speed both grow with distance. The 0.999 and 1.001 factors allow for rounding at
    // the ends of the range.
    EXPECT_GE(v.speed[0], 0.001f * v.distance * 0.999f);
    EXPECT_LE(v.speed[0], 0.002f * v.distance * 1.001f);
    EXPECT_EQ(v.target[1], 0.0f);
  }

  // 0.25 s: each live axis moves elapsed x speed towards its target, or stops on it and turns.
  NextFrame();
  wobble.Apply(meshes);
  const std::vector<D3DXVECTOR3> now = Positions();
  const std::vector<VertexWobble::VertexState>& after = wobble.GetStates()[0];
  for (size_t i = 0; i < rest.size(); ++i) {
    for (int axis : {0, 2}) {
      // 0.25 s is 250 ms. At distance 1 and speed 0.001 an axis can travel 0.25, so a target of
      // 0.4 is not reached, while a target of 0.1 stops it there.
      const float reach = std::min(250.0f * start[i].speed[axis], start[i].target[axis]);
      EXPECT_NEAR(after[i].offset[axis], reach, 1e-6f) << i;
      // Equality is exact because std::min returns one of its arguments. The centre vertex is left
      // out: its target is 0, so it has no direction to turn from.
      if (reach == start[i].target[axis] && start[i].target[axis] > 0) {
        EXPECT_LE(after[i].target[axis], 0.0f) << "turned " << i;
      }
    }
    ExpectVector(now[i], rest[i].x + after[i].offset[0], rest[i].y, rest[i].z + after[i].offset[2], "wobbled");
  }
  EXPECT_EQ(now[0], rest[0]);  // the centre never moves
}

}  // namespace
