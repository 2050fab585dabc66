// The class "Unit" as scripts see it: each method's bad-argument line and fallback, what the
// methods do to the unit, its coroutines, and units whose userdata outlives, loses or never had
// their unit.
#include <gtest/gtest.h>

#include <string>

#include "unit_script_fixture.h"

namespace unit_script_test {

// Units U0, U1 and U2 on D0..D2 whose coroutine waits.
class UnitScriptTest : public UnitScriptFixture {
 protected:
  // Each test starts from three units and a fresh log mark, so a count made before the test's own
  // first MarkLog covers everything logged since this point.
  void SetUp() override {
    UnitScriptFixture::SetUp();
    // AddUnit also leaves each unit in a global of its own name: the tests write U0 or U1 without
    // ever assigning them. Vector has to exist as a table because a later row compares the
    // metatable of a returned position with it.
    ASSERT_TRUE(Run(R"(
      Vector = {}
      for i = 0, 2 do Units:AddUnit("D" .. i, "M" .. i, "U" .. i, "Idle") end)"));
    // An ASSERT, because the tests below reach straight for these units and would dereference a
    // null pointer if one were absent.
    ASSERT_EQ(manager->GetUnitCount(), 3);
    MarkLog();
  }
};

// Every row makes one bad call on the same U0, then checks the returned values, the logged text
// and whether the unit's name was logged too. The unit is checked once at the end, so a call that
// is refused but still changes position or speed is caught there.
TEST_F(UnitScriptTest, BadArgumentsLogTheRowTextAndGiveTheFallback) {
  const struct {
    // Lua source placed after "U0:", so a row can build its own arguments, such as an empty
    // lua_Object() or an object looked up in the scene.
    const char* call;
    // Matched to the letter, including spaces before the newline, so rewording a message in the
    // class means changing its row here.
    const char* text;
    // True where a second line with the unit's name must accompany the message, false where that
    // line must be absent; both cases are checked.
    bool named;
    // What Describe gives for the call: the number of returned values, then the values. "0" means
    // nothing came back, while "1 false" and "1 nil" mean one value did, so a method that returns
    // nothing is told apart from one that returns nil.
    const char* results;
  } rows[] = {
      {"SetPosition(1, 2)", "Units Error: bad parameters at function Unit::SetPosition\n", true, "0"},
      {"ForceSetPosition()", "Units Error: bad parameters at function Unit::ForceSetPosition\n", true, "0"},
      {"SetRandomPosition(1, 2, 3, 'r')",
       "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n", true, "1 false"},
      {"SetRandomPosition('x', 2, 3, 4)",
       "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n", true, "1 false"},
      {"AddSkeletalAnimation('a', 'b', 'c', 1)", "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n",
       true, "0"},
      {"AddMeshAnimation('a', 1, 1e12)", "Units Error: bad parameters at function Unit::AddMeshAnimation\n", true, "0"},
      {"AddMatrixAnimation(1, 2)", "Units Error: bad parameters at function Unit::AddMatrixAnimation\n", true, "0"},
      {"StartUnblockedAnimation('A', 1, true, 'x')",
       "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n", true, "0"},
      {"StartUnblockedAnimation('A', 1, true)",
       "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n", true, "0"},
      {"StartUnblockedAnimation('A', 'x', true, false)",
       "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n", true, "0"},
      {"StartUnblockedAnimationBlending('A', 1, 0.5, true, 'x')",
       "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n", true, "0"},
      {"StartUnblockedAnimationBlending('A', 1, 0.5, true)",
       "Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n", true, "0"},
      {"StartUnblockedAnimationBlending(1, 0.5, true, false)",
       "Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n", true, "0"},
      {"GetAnimationLength()", "Units Error: bad parameters at function AnimationController::GetAnimationLength\n",
       false, "1 0"},
      {"StopAnimation('A')", "Units Error: bad parameters at function Unit::StopAnimation\n", true, "0"},
      {"BuildPath(1)", "Units Error: bad parameters at function Unit::BuildPath\n", true, "0"},
      {"FollowPath(1, 2, 'z')", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n", true, "0"},
      {"FollowRoundPath(MainScene:GetObject('D2'), 5)",
       "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n", false, "0"},
      {"FollowRoundPath(5, MainScene:GetObject('D2'))",
       "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n", false, "0"},
      {"FollowRoundPathPos(1, 2, 3, 4, 5, 'a')",
       "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n", true, "0"},
      {"MoveTo()", "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n", true, "0"},
      {"TurnToObject(3)", "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n", true, "1 false"},
      {"c_TurnToUnit()", "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n", true, "1 false"},
      {"TurnToPosition(1, 2)", "Units Error: bad parameters at function Unit::TurnToPosition (TurnTo)\n", true, "0"},
      {"TurnToPositionAtOnce(1, 'y', 3)",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n", false, "0"},
      {"TurnToPathDirection()",
       "Units Error: bad parameters at function Unit::TurnToPathDirection (TurnAlongPath)\n", true, "1 false"},
      {"GetDistanceToUnit(7)", "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n", true, "1 false"},
      {"GetDistanceToObject()", "Units Error: bad parameters at function Unit::GetDistanceToObject()\n", true,
       "1 false"},
      {"Link(1)", "Units Error: bad parameters at function Unit::Link\n", true, "0"},
      {"Link(lua_Object())", "CUnit::Link lua_Object does not have attached Object\n", true, "0"},
      {"Unlink('x')", "Units Error: bad parameters at function Unit::UnLink\n", true, "0"},
      {"Unlink(lua_Object())", "CUnit::Unlink lua_Object does not have attached Object\n", true, "0"},
      {"SetSpeed('fast')", "Units Error: bad parameters at function Unit::SetSpeed \n", true, "0"},
      {"SetUseSmoothRotation(1)",
       "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n", true, "0"},
      {"SetRotationSpeed()", "Units Error: bad parameters at function Unit::SetRotationSpeed \n", true, "0"},
      {"SetZPosChangeSpeed(nil)",
       "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n", true, "0"},
      {"SetZPosChangeSpeed(-1)", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n", false, "0"},
      {"SetRadius({})", "Units Error: bad parameters at function Unit::SetRadius \n", true, "0"},
      {"SetGetPositionFromSurface(0)",
       "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n", true, "0"},
      {"SetAnimationSpeed('A')",
       "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n", true, "0"},
      {"SetAnimationSpeed({}, 2)",
       "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n", true, "0"},
      {"OutputDebugInfo(nil)", "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n",
       true, "0"},
      {"AddDebugString()", "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n", true, "0"},
      {"SetVisible('yes')", "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n", true,
       "0"},
      {"SetAccelerationDist(true)",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n", true, "0"},
      {"SetAccelerationType(true)",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n", true, "0"},
      {"SetAccelerationType('automatic')",
       "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
       "Manual).\n",
       false, "0"},
      {"SetDestSpeed()", "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n", true, "0"},
      {"IsValidSurfacePosition(1, 2)", "Units Error: bad parameter(1) at function Unit::IsValidSurfacePosition\n",
       true, "1 false"},
      {"GetRandomSurfacePosition('x')",
       "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n", true, "0"},
      {"GetRandomSurfacePositionEx(1, 2, 3, 4)",
       "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePositionEx expected number \n", true, "0"},
      {"SetPositionOnPath()", "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n", true,
       "0"},
      {"SetCustomPath()", "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n", true, "0"},
      {"SetPathLoop('x')", "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n", true, "0"},
      {"BuildIntermediatePath('p')",
       "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n", true, "0"},
      {"AddSpeedDependentAnimation(2, 'A')",
       "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected number.\n", true, "0"},
      {"IsInFOV(1)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n", true, "1 false"},
      {"SetFOV()", "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", true, "0"},
      {"SetVariable('a')", "Error at function CUnit::SetVariable bad parameter 1, expected string.\n", true, "0"},
      {"SetVariable('a', {})", "Error at function CUnit::SetVariable bad parameter 2, expected string.\n", true, "0"},
      {"GetVariable()", "Error at function CUnit::GetVariable bad parameter 1, expected string.\n", true, "1 nil"},
      {"SetCollisionExternalAnimation('A', 1, 0.5, true, 1)",
       "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n", true, "0"},
      {"SetCollisionExternalAnimation('A', 1, 'x', true, true)",
       "Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n", true, "0"},
      {"EnableCollisionExtarnalAnimation()",
       "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n", true, "0"},
      {"GetRandomSurfacePositionCollection()",
       "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n", true, "0"},
      {"SetScale('x')", "Error at function CUnit::SetScale bad parameter 1, expected float.\n", true, "0"},
      {"SetUseAnimationSet(1)", "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
       true, "0"},
      {"AddAnimationToSet()", "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n", true,
       "0"},
      {"AddSetAnimationParameters('A', 1)",
       "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n", true, "0"},
      {"AddSetAnimationParameters(1, 2, 'x')",
       "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n", true, "0"},
      {"GetAnimationSpeed()", "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n", true,
       "0"},
      {"SetAnimationSetLoop('x')", "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
       true, "0"},
      {"GetNumAnimationsInSetName()",
       "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n", true, "0"},
      {"AddCoroutine(nil)", "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n", true, "0"},
      {"SetUserAngles(1, 2)", "Units Error: bad parameters at function Unit::SetUserAngles\n", true, "0"},
      {"SetUserAngleZ()", "Units Error: bad parameters at function Unit::SetUserAngleZ \n", true, "0"},
      {"TurnByAngle()", "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n", true, "0"},
  };
  size_t namedRows = 0;
  for (const auto& row : rows) {
    // Marking per row keeps the counts separate. The name line is the same text for every named
    // row, so without a new mark the second such row would already count 2.
    MarkLog();
    // The checks in this loop are EXPECTs carrying the call as their message, so one failing
    // method doesn't hide the rows after it.
    EXPECT_EQ(Text(std::string("Describe(U0:") + row.call + ")"), row.results) << row.call;
    // Exactly one: a method that logs its complaint twice fails just like one that stays silent.
    EXPECT_EQ(LogCount(row.text), 1u) << row.call << "\n" << LogSinceMark();
    EXPECT_EQ(LogCount("\tUnit name: \"U0\"\n"), row.named ? 1u : 0u) << row.call;
    // The bool adds 0 or 1, so this counts the rows that expect the name line.
    namedRows += row.named;
  }
  // Guards the table itself: if no row expected the name line, the check for it would only ever
  // prove its absence.
  EXPECT_GT(namedRows, 0u);
  // The failed calls changed nothing.
  EXPECT_EQ(manager->FindUnit("U0")->GetPosition(), D3DXVECTOR3(4, 4, 0));
  // The speed U0 was created with; the rejected SetSpeed('fast') must not have replaced it.
  EXPECT_EQ(Text("U0:GetSpeed()"), "10");
}

// Both tables run top to bottom on the same U0 and each row keeps what earlier rows did, so their
// order matters. The distances, for example, are read while U0 still stands at (4, 4), before
// SetPosition moves it to (6, 5).
TEST_F(UnitScriptTest, MethodsActOnTheUnitAndAnswerInScriptTerms) {
  // Positions and directions are indexed from 1 in scripts: at (4, 4) the sum x + 10 * y gives 4 +
  // 40 = 44. Turning from there towards (4, 10) points along +y, so the second component of the
  // direction is 1. The refused -1 for the height speed leaves the 4 set just before it.
  const struct {
    // Run before the expression; an empty string changes nothing, so the row reads the state left
    // by the rows above.
    const char* code;
    const char* expression;
    double value;
  } numbers[] = {
      {"U0:SetRotationSpeed(90)", "U0:GetRotationSpeed()", 90.0},
      {"U0:SetSpeed(3)", "U0:GetCurrentMoveSpeed()", 3.0},
      {"U0:SetRadius(2.5)", "U0:GetRadius()", 2.5},
      {"U0:SetZPosChangeSpeed(4) U0:SetZPosChangeSpeed(-1)", "U0:GetZPosChangeSpeed()", 4.0},
      {"", "U0:GetDistanceToUnit(U1)", 8.0},
      {"", "U0:GetDistanceToObject(MainScene:GetObject('D2'))", 8.0},
      {"", "U0:GetPosition()[1] + 10 * U0:GetPosition()[2]", 44.0},
      {"U0:TurnToPositionAtOnce(4, 10, 0)", "U0:GetDirection()[2]", 1.0},
      {"U0:SetPosition(6, 5, 0)", "U0:GetPosition()[1]", 6.0},
      {"U0:SetPositionFromObject(MainScene:GetObject('D2'))", "U0:GetPosition()[2]", 12.0},
      {"", "#U0:GetRandomSurfacePositionCollection('none') + U0:GetRandomSurfacePositionCollection('none')[3]", 3.0},
  };
  for (const auto& row : numbers) {
    // An ASSERT, since a script that failed here would leave the wrong state for every later row.
    ASSERT_TRUE(Run(row.code)) << row.code;
    // A tolerance is needed because values pass through single precision, and the rotation speed
    // also goes from degrees to radians and back.
    EXPECT_NEAR(Number(row.expression), row.value, 1e-4) << row.expression;
  }
  // The first row puts U0 back at (4, 4), undoing the moves of the number table. U1 and U2 are
  // then both 8 away, and U1 is the one expected as nearest. After the turn to U1, U2 lies 90
  // degrees aside, 1.571 radians: out of view at first, in view once the field is 3.2, whose half
  // is 1.6. The rawequal row asks for the very same userdata, not merely another one for the same
  // unit.
  const struct {
    const char* code;
    const char* expression;
    const char* text;
  } texts[] = {
      {"U0:ForceSetPosition(4, 4, 0)", "U0:GetName() .. U0:GetRootDummyName() .. U0:GetGeomObjectName()", "U0D0M0"},
      {"", "U0:GetUnitState()", "Moving"},
      {"", "getmetatable(U0:GetPosition()) == Vector", "true"},
      {"U0:SetVariable('n', 12)", "U0:GetVariable('n')", "12"},
      {"", "U0:GetVariable('never')", "nil"},
      {"", "rawequal(U0:GetNearestUnit(), U1)", "true"},
      {"", "U0:IsInFOV(U0)", "false"},
      {"U0:SetUseSmoothRotation(false)", "U0:c_TurnToUnit(U1)", "true"},
      {"", "U0:IsInFOV(U1)", "true"},
      {"", "U0:IsInFOV(U2)", "false"},
      {"U0:SetFOV(3.2)", "U0:IsInFOV(U2)", "true"},
      {"", "U0:IsValidSurfacePosition(5, 5, 0)", "true"},
      {"", "U0:IsValidSurfacePosition(100, 5, 0)", "false"},
      {"", "U0:OnPosition()", "true"},
      {"", "U0:WasCollisionDetected()", "false"},
  };
  for (const auto& row : texts) {
    ASSERT_TRUE(Run(row.code)) << row.code;
    EXPECT_EQ(Text(row.expression), row.text) << row.expression;
  }
  // From here the results are read through the C++ object, which shows the stored units and
  // precision that the script getters convert away.
  CUnit* pUnit = manager->FindUnit("U0");
  // 90 degrees times 0.017453294 in single precision: 1.5707964897 (0.017453292 would give 1.5707963705).
  ASSERT_TRUE(Run("U0:SetRotationSpeed(90)"));
  // An exact comparison on purpose: a tolerance would hide the difference between the two
  // conversion factors named above.
  EXPECT_EQ(pUnit->GetRotationSpeed(), 1.5707964897155762f);
  EXPECT_NEAR(pUnit->GetDirection().x, 1.0f, 1e-5f);  // turned to U1 at once
  EXPECT_FLOAT_EQ(pUnit->GetFOV(), 3.2f);
  // Speeds in radians are kept as given: the maximum comes back as the rotation speed once the
  // rotation acceleration goes off.
  ASSERT_TRUE(Run("U0:SetMaxRotSpeed(90) U0:SetScale(2) U0:AddDebugString('hello')"));
  // Switching the acceleration on and then off is what copies the maximum into the rotation speed,
  // where it can be read.
  ASSERT_TRUE(Run("U0:SetUseRotAcceleration(true) U0:SetUseRotAcceleration(false)"));
  // 90 and not 1.57: unlike SetRotationSpeed, SetMaxRotSpeed does no conversion from degrees.
  EXPECT_FLOAT_EQ(pUnit->GetRotationSpeed(), 90.0f);
  EXPECT_FLOAT_EQ(pUnit->GetScale(), 2.0f);
  // Must hold before element 0 is read. No frame has run since AddDebugString, so the string is
  // still waiting for the unit's update.
  ASSERT_EQ(pUnit->GetDebugStrings().size(), 1u);
  EXPECT_EQ(pUnit->GetDebugStrings()[0], "hello");
  // The first letter is left out so that both "Stack" and "stack" match. The mark dates from
  // SetUp, so this covers all the calls of the test.
  EXPECT_EQ(LogSinceMark().find("tack size error"), std::string::npos);
}

// The arguments are chosen so that a swap shows: cycles, blend times and speeds differ from each
// other, and the two trailing booleans are false, true in one call and true, false in the other.
TEST_F(UnitScriptTest, AnimationMethodsHandTheirArgumentsOnInOrder) {
  CUnit* pUnit = manager->FindUnit("U0");
  // Before is stored in the middle of the script, after the animations are added but before one is
  // started, because the state can no longer be asked for once the script has ended.
  ASSERT_TRUE(Run(R"(
    U0:AddMatrixAnimation("A", 0, 10)
    U0:AddMatrixAnimation("B", 0, 10)
    Before = U0:IsAnimationStarted()
    U0:StartUnblockedAnimationBlending("A", 2, 0.25, false, true)
    U0:SetCollisionExternalAnimation("B", 3, 0.5, true, false)
    U0:AddSetAnimationParameters("A", 2, 6)
    U0:AddSpeedDependentAnimation("B", 4)
    U0:SetAnimationSpeed("B", 1.5)
    for _, name in ipairs({"A", "A", "B"}) do U0:AddAnimationToSet(name) end)"));
  EXPECT_EQ(Text("Before"), "false");
  const AnimationStartParams& last = pUnit->GetLastStartedAnimation();
  EXPECT_EQ(last.name, "A");
  EXPECT_EQ(last.cycles, 2);
  EXPECT_FLOAT_EQ(last.blendTime, 0.25f);
  EXPECT_FALSE(last.startChildAnimation);
  EXPECT_TRUE(last.resetOnEnd);
  const AnimationStartParams& collision = pUnit->GetCollisionAnimation();
  EXPECT_EQ(collision.name, "B");
  EXPECT_EQ(collision.cycles, 3);
  EXPECT_FLOAT_EQ(collision.blendTime, 0.5f);
  EXPECT_TRUE(collision.startChildAnimation);
  EXPECT_FALSE(collision.resetOnEnd);
  // The script made no separate enabling call; setting the collision animation is enough. It is
  // switched off again further down.
  EXPECT_TRUE(pUnit->IsCollisionAnimationEnabled());
  EXPECT_FLOAT_EQ(pUnit->GetSetAnimationParameters("A").startSpeed, 2.0f);
  EXPECT_FLOAT_EQ(pUnit->GetSetAnimationParameters("A").endSpeed, 6.0f);
  ASSERT_EQ(pUnit->GetSpeedDependentAnimations().size(), 1u);
  EXPECT_FLOAT_EQ(pUnit->GetSpeedDependentAnimations()[0].referenceSpeed, 4.0f);
  // The expression joining two counts gives text, not a sum: "20" is 2 for A followed by 0 for B.
  // The last row passes a table where a name would go and still gets exactly one false.
  const struct {
    const char* expression;
    const char* text;
  } rows[] = {
      {"U0:GetAnimationSpeed('B')", "1.5"},
      {"U0:GetAnimationLength('A') > 0", "true"},
      {"U0:GetNumAnimationsInSet()", "3"},
      {"U0:GetNumAnimationsInSetName('A') .. U0:GetNumAnimationsInSetName('B')", "20"},
      {"U0:GetCurrentSetAnimation()", "A"},
      {"Describe(U0:IsAnimationStarted({}))", "1 false"},
  };
  for (const auto& row : rows) EXPECT_EQ(Text(row.expression), row.text) << row.expression;
  ASSERT_TRUE(Run("U0:EnableCollisionExtarnalAnimation(false) U0:ClearAnimationSet()"));
  EXPECT_FALSE(pUnit->IsCollisionAnimationEnabled());
  EXPECT_EQ(pUnit->GetNumAnimationsInSet(), 0);
  EXPECT_EQ(LogSinceMark().find("tack size error"), std::string::npos);
}

// Follows four coroutines of V and one extra of U1 through three frames. They cover a loop that
// reads its argument again at each resume, functions that end at once, and one that fails with an
// error.
TEST_F(UnitScriptTest, CoroutinesAreNamedInOrderGetTheUnitAndFinishedOnesLogEachFrame) {
  // The functions live in different places: Walker and Short are globals, Counter is in the class
  // table and Own is a field of V alone, so AddCoroutine has to find a name in all three. Walker
  // takes u again from coroutine.yield(), which shows that the unit is passed at every resume and
  // not only at the first.
  ASSERT_TRUE(Run(R"(
    Seen = {}
    function Walker(u) while true do Seen[#Seen + 1] = rawequal(u, V) u = coroutine.yield() end end
    function Short(u) ShortSawUnit = rawequal(u, V) end
    function Unit:Counter() while true do Count = (Count or 0) + 1 coroutine.yield() end end
    Units:AddUnit("D0", "M0", "V", "Walker")
    V:AddCoroutine("Short")
    V:AddCoroutine("Counter")
    V.Own = function(u) OwnRan = true end
    V:AddCoroutine("Own")
    function Wrong(u) u:c_TurnToUnit(MainScene:GetObject("D2")) end
    U1:AddCoroutine("Wrong"))"));
  // The first coroutine's global has no number and the following ones count from 2, in the order
  // they were added.
  EXPECT_EQ(Text("type(V_coroutine) .. type(V_coroutine2) .. type(V_coroutine3) .. type(V_coroutine4)"),
            "threadthreadthreadthread");
  // U1 already has its Idle coroutine from SetUp, so Wrong becomes its second.
  EXPECT_EQ(Text("type(U1_coroutine2)"), "thread");
  for (int frame = 0; frame < 3; ++frame) Frame();
  EXPECT_EQ(Number("#Seen"), 3.0);
  // A Lua "and" chain gives its first false or nil operand, otherwise the last one, so "true"
  // means that all five held.
  EXPECT_EQ(Text("Seen[1] and Seen[2] and Seen[3] and ShortSawUnit and OwnRan"), "true");
  EXPECT_EQ(Number("Count"), 3.0);
  // Finished coroutines stay listed: frames 2 and 3 log them again.
  EXPECT_EQ(LogCount("Error while updating units (coroutine V_coroutine2).\n"), 2u);
  EXPECT_EQ(LogCount("Error while updating units (coroutine V_coroutine4).\n"), 2u);
  // Three coroutines are dead after frame 1: Short, Own and Wrong. Each is resumed again in frames
  // 2 and 3, so 3 * 2 = 6 lines.
  EXPECT_EQ(LogCount("LUA: cannot resume dead coroutine\n"), 6u);
  // An instance of the wrong class ends the coroutine with the argument error.
  EXPECT_EQ(LogCount("Error while updating units (coroutine U1_coroutine2).\n"), 3u);
  // Only the first resume reaches the faulty call; afterwards the coroutine is dead and its body
  // no longer runs.
  EXPECT_EQ(LogCount("Unit expected"), 1u) << LogSinceMark();
  // Counts the two finished coroutines as well as the two still running.
  EXPECT_EQ(manager->FindUnit("V")->GetCoroutineCount(), 4u);
}

TEST_F(UnitScriptTest, ACoroutineThatCannotBeMadeIsLoggedAndListed) {
  // The script itself succeeds although no function has this name: the failure goes to the log and
  // is not raised as a Lua error.
  ASSERT_TRUE(Run("U0:AddCoroutine('Nowhere')"));
  EXPECT_TRUE(Logged("Error in CUnit::AddCoroutine (unit: U0, coroutine: Nowhere).\n"));
  EXPECT_TRUE(Logged("LUA: bad argument #1"));
  // Idle and the failed entry. The failed one still uses up a number, hence U0_coroutine2 in the
  // frame below.
  EXPECT_EQ(manager->FindUnit("U0")->GetCoroutineCount(), 2u);
  MarkLog();
  Frame();
  EXPECT_EQ(LogCount("Error while updating units (coroutine U0_coroutine2).\n"), 1u);
}

// ---- userdata and units that part ----

TEST_F(UnitScriptTest, DeletedUnitsLeaveDetachedUserdataThatLogsAndFallsBack) {
  // Old keeps the userdata alive past the deletion, and the tag shows that it carries script
  // fields of its own.
  ASSERT_TRUE(Run("Old = U0 Old.tag = 1 Units:DeleteUnit('U0')"));
  EXPECT_EQ(manager->FindUnit("U0"), nullptr);
  EXPECT_EQ(manager->GetUnitCount(), 2);
  MarkLog();
  // These four calls cover the kinds of fallback: nil for a name, 0 for a number, false for a
  // yes-or-no answer, and no value at all for a setter.
  EXPECT_EQ(Text("Describe(Old:GetName())"), "1 nil");
  EXPECT_EQ(Text("Describe(Old:GetSpeed())"), "1 0");
  EXPECT_EQ(Text("Describe(Old:OnPosition())"), "1 false");
  EXPECT_EQ(Text("Describe(Old:SetSpeed(4))"), "0");
  EXPECT_EQ(LogCount("Error at function Unit::GetName: the object was deleted.\n"), 1u);
  // Every method of the class answers, one line each.
  MarkLog();
  // The loop walks the class table, so a newly added method is covered without a change here.
  // There is no pcall: a method that raises an error on a detached unit makes Run fail.
  ASSERT_TRUE(Run(R"(
    Methods = 0
    for name, method in pairs(Unit) do
      if name ~= "new" then Methods = Methods + 1 method(Old, 1, 2, 3) end
    end)"));
  // The expected number comes from the same loop, so one method that logs nothing or logs twice
  // breaks the equality.
  EXPECT_EQ(LogCount("the object was deleted.\n"), static_cast<size_t>(Number("Methods")));
  EXPECT_EQ(Text("Describe(Units:GetUnit('U0'))"), "1 nil");
  EXPECT_TRUE(Logged("Error at function UnitManager::GetUnit no unit with name U0.\n"));
  // Fields can still be written after the unit is gone. Then every script reference is dropped,
  // the coroutine's global included, so that collecting the detached userdata is exercised too; it
  // must not touch the remaining units.
  ASSERT_TRUE(Run("Old.tag = 2 Old = nil U0 = nil U0_coroutine = nil collectgarbage('collect')"));
  EXPECT_EQ(manager->GetUnitCount(), 2);
}

TEST_F(UnitScriptTest, CollectedUserdataLeavesTheManagersUnitReachable) {
  CUnit* pUnit = manager->FindUnit("U0");
  // The coroutine's global goes as well, since its thread could keep the unit's userdata
  // reachable. Lua runs an object's finalizer in one collection and frees its memory in a later
  // one, hence two.
  ASSERT_TRUE(Run("U0 = nil U0_coroutine = nil collectgarbage('collect') collectgarbage('collect')"));
  // The same pointer, not just a unit of that name: the collection neither deleted nor replaced
  // what the manager holds.
  EXPECT_EQ(manager->FindUnit("U0"), pUnit);
  // Units reach scripts from their reference, whatever happened to the global.
  EXPECT_EQ(Text("Units:GetUnit('U0'):GetName()"), "U0");
  Frame();
  // Two different ways to the unit must hand out one and the same userdata, or fields set by
  // scripts would seem to vanish.
  EXPECT_EQ(Text("rawequal(U1:GetNearestUnit(), Units:GetUnit('U0'))"), "true");
}

TEST_F(UnitScriptTest, ScriptMadeUnitsAndManagersHaveNoPartsYetEveryMethodAnswers) {
  // Bare and BareManager are made by the script, through both forms of constructor. Each method
  // gets numbers, nothing, objects and an ordinary unit, and U1's methods get Bare as their
  // argument. Errors are allowed, so pcall swallows them; what matters is that each call returns
  // to the script.
  ASSERT_TRUE(Run(R"(
    Bare, BareManager = Unit(), UnitManager.new()
    local object = MainScene:GetObject("D2")
    for name, method in pairs(Unit) do
      if name ~= "new" then
        pcall(method, Bare, 1, 2, 3) pcall(method, Bare) pcall(method, Bare, object, object)
        pcall(method, Bare, U1) pcall(method, U1, Bare)
      end
    end
    for name, method in pairs(UnitManager) do
      if name ~= "new" then pcall(method, BareManager, "D0", "M0", "X", "Idle") pcall(method, BareManager) end
    end)"));
  EXPECT_EQ(Text("Describe(Bare:GetRootDummyName())"), "1 nil");
  EXPECT_TRUE(Logged("Error at function CUnit::GetRootDummyName: the unit has no objects.\n"));
  EXPECT_EQ(Text("Describe(Bare:GetNearestUnit())"), "1 nil");
  // D0 does exist in the host's scene, but this manager was given no scene, so the name isn't
  // found and nil comes back.
  EXPECT_EQ(Text("Describe(BareManager:AddUnit('D0', 'M0', 'X', 'Idle'))"), "1 nil");
  EXPECT_TRUE(Logged("Error while adding unit. Unit dummy name \"D0\" is incorrect\n"));
  EXPECT_EQ(Text("BareManager:Clone('U0', '_c', 'Idle')"), "false");
  // Nothing reached the host's scene or manager; collecting frees them.
  EXPECT_EQ(manager->GetUnitCount(), 3);
  EXPECT_EQ(scene->GetObject("D0_01", Object::kObject), nullptr);
  ASSERT_TRUE(Run("Bare, BareManager = nil, nil collectgarbage('collect')"));
}

TEST_F(UnitScriptTest, TheHostsManagerOutlivesItsUserdataAndDetachesItWhenDeleted) {
  // With the global gone, Keep is the only script reference to the manager's userdata, and it must
  // go on working under that name.
  ASSERT_TRUE(Run("Keep = Units Units = nil collectgarbage('collect')"));
  EXPECT_EQ(Text("Keep:GetUnit('U1'):GetName()"), "U1");
  ASSERT_TRUE(Run("Keep = nil collectgarbage('collect')"));
  // The last script reference has just been collected, yet the manager still creates units: it
  // belongs to the host, not to its userdata.
  EXPECT_NE(manager->CreateUnit("D2", "M2", "Host"), nullptr);
  // A manager can be exposed again after its first userdata is gone, and under another global
  // name.
  manager->Expose(L, "Again");
  // Fetched while the manager still exists, so that a unit's userdata is at hand when its owner is
  // destroyed.
  ASSERT_TRUE(Run("Old = Again:GetUnit('U1')"));
  // The manager goes first: its userdata and its units' userdata are detached.
  manager.reset();
  MarkLog();
  EXPECT_EQ(Text("Describe(Again:GetUnit('U1'))"), "1 nil");
  EXPECT_EQ(Text("Describe(Old:GetName())"), "1 nil");
  // One line from each of the two calls above, the manager's and the unit's.
  EXPECT_EQ(LogCount("the object was deleted.\n"), 2u);
}

}  // namespace unit_script_test
