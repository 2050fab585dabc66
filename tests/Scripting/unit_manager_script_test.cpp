// The class "UnitManager" as scripts see it: its rows' bad-argument lines and fallbacks, the
// names of repeated units, clones of units and object trees, and changes to the unit list that
// coroutines make while the manager walks it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GeomObject.h"
#include "Mesh.h"
#include "Object.h"
#include "Path.h"
#include "RegularNet.h"
#include "unit_script_fixture.h"

namespace unit_manager_script_test {

// Runs Lua snippets against the manager exposed as "Units" and then checks the outcome from both
// sides: through Lua expressions turned into text, and through the C++ manager, scene and surface.
// Each test starts from the fixture's fresh scene, where dummies D0 to D2 carry meshes M0 to M2,
// with the unit name counter reset, so generated names can be written out literally. Log checks
// cover only what was written since the last MarkLog, so a mark has to come before the call under
// test. Coroutines of units advance only when a test calls Frame, which lets the last two tests
// change the unit list from inside the manager's own walk.
class UnitManagerScriptTest : public UnitScriptFixture {
 protected:
  // Asking for kObject also finds geometry objects: the dummies D0 to D2 are stored as such and
  // are looked up through here.
  Object* Find(const std::string& name) { return scene->GetObject(name, Object::kObject); }
};

TEST_F(UnitManagerScriptTest, BadArgumentsLogTheRowTextAndGiveTheFallback) {
  // U0 has to exist first: the Clone rows need a real source to get past the name check, and the
  // row with dummy "Gone" reuses the name U0 to reach the repeated-name case.
  ASSERT_TRUE(Run("Units:AddUnit('D0', 'M0', 'U0', 'Idle')"));
  // The results column is what Describe returns: the number of results, then each as text. "0"
  // means the call returned nothing at all, which a script can tell apart from "1 nil", a single
  // nil.
  const struct {
    const char* call;
    const char* text;
    const char* results;
  } rows[] = {
      {"AddUnit('D0', 'M0', 'U9')", "Units Error: bad parameters at function UnitManager::AddUnit\n", "0"},
      {"AddUnit('D0', 'Nope', 'U9', 'Idle')", "Error while adding unit. Unit mesh name \"Nope\" is incorrect\n",
       "1 nil"},
      {"AddUnit('Gone', 'M1', 'U0', 'Idle')", "Error while adding unit. Unit dummy name \"Gone\" is incorrect\n",
       "1 nil"},
      {"SetUsageFrustumCulling(1)",
       "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n", "0"},
      {"SetBoundingBoxScale('x')",
       "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n", "0"},
      {"OutputDebugInfo()", "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n",
       "0"},
      {"Clone('U0', '_c', {})", "Error at function UnitManager::Clone() bad parameter 3 string expected.\n", "1 false"},
      {"Clone('U0', nil, 'Idle')", "Error at function UnitManager::Clone() bad parameter 2 string expected.\n",
       "1 false"},
      {"Clone('_c', 'Idle')", "Error at function UnitManager::Clone() bad parameter 1 string expected.\n", "1 false"},
      {"Clone('Nope', '_c', 'Idle')", "Error at function UnitManager::Clone no unit with name Nope.\n", "1 false"},
      {"Clone('U0', '', 'Idle')",
       "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n", "1 false"},
      {"Clone('U0', '_c', '')",
       "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n", "1 false"},
      {"GetUnit()", "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n", "1 nil"},
      {"GetUnit('Nope')", "Error at function UnitManager::GetUnit no unit with name Nope.\n", "1 nil"},
      {"AddCustomPathPoint(1, 2)", "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n",
       "0"},
      {"AddCustomPathPoint(1, 2, 'z')",
       "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n", "0"},
      {"BuildCustomPath('p', {})", "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n",
       "0"},
      {"BuildCustomPath('Points')", "Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n",
       "0"},
      {"RebuildCustomPath()", "Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n",
       "0"},
      {"SetPathLoop('p')", "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n", "0"},
      {"SetPathLoop({}, true)", "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n", "0"},
      {"GetCustomPathLength()",
       "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n", "0"},
      {"GetCustomPathLength('none')", "Error at function UnitManager::GetCustomPathLength no path with name none\n",
       "1 0"},
      {"AddNodesToCollectionByBoundingBox('set', 'Nope')",
       "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name Nope.\n", "0"},
      {"AddNodesToCollectionByBoundingBox('set', 'M0')",
       "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n", "0"},
      {"SetCloneUnitMeshes('no')",
       "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n", "0"},
      {"DeleteUnit('Nope', 'U0')", "Error while deleting unit. No unit with name. \"Nope\"\n", "0"},
  };
  // Text gives "<failed>" when the snippet raises a Lua error, so a row also proves that bad
  // arguments do not stop the script. The message must occur exactly once, with its trailing
  // spaces and newline matching too.
  for (const auto& row : rows) {
    MarkLog();
    EXPECT_EQ(Text(std::string("Describe(Units:") + row.call + ")"), row.results) << row.call;
    EXPECT_EQ(LogCount(row.text), 1u) << row.call << "\n" << LogSinceMark();
  }
  // A first argument that is no string deletes nothing and says nothing.
  MarkLog();
  ASSERT_TRUE(Run("Units:DeleteUnit({}, 'U0')"));
  EXPECT_EQ(LogSinceMark(), "");
  // Still one unit: U0 survived the last call, and no failing row left a unit behind.
  EXPECT_EQ(manager->GetUnitCount(), 1);
  // Searches the whole log rather than the part since the mark. Leaving out the first letter
  // matches the message in either case.
  EXPECT_EQ(GetMainLog()->GetText().find("tack size error"), std::string::npos);
}

TEST_F(UnitManagerScriptTest, PathAndNodeMethodsBuildWhatUnitsWalk) {
  // The points are collected first and belong to no path until BuildCustomPath names one, so the
  // reversal has to come before it. The second AddNodesToCollectionByPosition call leaves out the
  // radius on purpose.
  ASSERT_TRUE(Run(R"(
    Units:AddCustomPathPoint(2, 2, 0)
    Units:AddCustomPathPoint(8, 2, 0)
    Units:AddCustomPathPoint(8, 10, 0)
    Units:ReversePathPoints()
    Units:BuildCustomPath("route", "Polyline")
    Units:SetPathLoop("route", true)
    Length = Units:GetCustomPathLength("route")
    Units:AddNodesToCollectionByPosition("near", 4, 4, 0, 1.5)
    Units:AddNodesToCollectionByPosition("silent", 4, 4, 0)
    Units:AddUnit("D0", "M0", "U0", "Idle")
    U0:SetCustomPath("route")
    Start = U0:GetPathLength())"));
  // The legs are 6, from (2, 2) to (8, 2), and 8, from (8, 2) to (8, 10), which makes 14. Looping
  // is already on, yet the closing leg of 10 is not counted.
  EXPECT_NEAR(Number("Length"), 14.0, 1e-4);
  EXPECT_NEAR(Number("Start"), 14.0, 1e-4);
  CPath* pPath = manager->FindCustomPath("route");
  ASSERT_NE(pPath, nullptr);
  EXPECT_TRUE(pPath->IsLoop());
  // Reversed: the route starts at the last point added.
  D3DXVECTOR3 p;
  float start = 0.0f;
  ASSERT_TRUE(pPath->GetPositionAtLength(start, &p));
  EXPECT_NEAR(p.x, 8.0f, 1e-4f);
  EXPECT_NEAR(p.y, 10.0f, 1e-4f);
  NodeCollection& nodes = surface->GetNet().GetCollection();
  ASSERT_NE(nodes.FindSet("near"), nullptr);
  // Four is a cautious lower bound. On a grid with spacing 1, a circle of radius 1.5 holds nine
  // nodes when centred on a node and four when centred between nodes.
  EXPECT_GE(nodes.FindSet("near")->GetNodes().size(), 4u);
  // Without a radius the call creates no set, not even an empty one.
  EXPECT_EQ(nodes.FindSet("silent"), nullptr);
  const D3DXVECTOR3 q = manager->GetRandomPositionInCollection("near");
  EXPECT_LE(std::hypot(q.x - 4.0f, q.y - 4.0f), 1.5f);
}

TEST_F(UnitManagerScriptTest, RepeatedUnitNamesCloneTheDummysTreeAndCountEveryCall) {
  // The first call takes the name as given. Later ones become "_", the mesh name and a two-digit
  // count of the earlier calls, so the third call gives "_M0_02".
  ASSERT_TRUE(Run("for i = 1, 3 do Last = Units:AddUnit('D0', 'M0', 'U', 'Idle') end"));
  ASSERT_EQ(manager->GetUnitCount(), 3);
  const struct {
    const char* unit;
    const char* dummy;
    const char* mesh;
  } expected[] = {{"U", "D0", "M0"}, {"_M0_01", "D0_01", "M0_01"}, {"_M0_02", "D0_02", "M0_02"}};
  for (int i = 0; i < 3; ++i) {
    CUnit* pUnit = manager->GetUnitAt(i);
    EXPECT_EQ(pUnit->GetName(), expected[i].unit);
    EXPECT_EQ(pUnit->GetRootObject()->GetName(), expected[i].dummy);
    EXPECT_EQ(pUnit->GetGeomObject()->GetName(), expected[i].mesh);
    // The mesh copy hangs under the dummy copy, which sits beside its source.
    EXPECT_EQ(pUnit->GetGeomObject()->GetParent(), pUnit->GetRootObject());
    // Comparing with the parent of D0 shows that the copied tree is a sibling of its source and
    // not nested in it.
    EXPECT_EQ(pUnit->GetRootObject()->GetParent(), Find("D0")->GetParent());
    EXPECT_EQ(Text(std::string(expected[i].unit) + ":GetName()"), expected[i].unit);
  }
  EXPECT_LT(manager->GetUnitAt(1)->GetPriority(), manager->GetUnitAt(2)->GetPriority());
  // The value returned by AddUnit and the global named after the unit are the same Lua object, so
  // a script may use either.
  EXPECT_EQ(Text("rawequal(Last, _M0_02)"), "true");
  // A repeated name whose dummy does not exist makes nothing.
  MarkLog();
  EXPECT_EQ(Text("Describe(Units:AddUnit('Gone', 'M0', 'U', 'Idle'))"), "1 nil");
  EXPECT_TRUE(Logged("Error while adding unit. Unit dummy name \"Gone\" is incorrect\n"));
  EXPECT_EQ(manager->GetUnitCount(), 3);
  // Failed calls count too: the fifth call takes "_04".
  ASSERT_TRUE(Run("Units:AddUnit('D0', 'M0', 'U', 'Idle')"));
  // The failed fourth call used up "_03", so that name is skipped.
  EXPECT_NE(manager->FindUnit("_M0_04"), nullptr);
  // A mesh outside the dummy's tree is copied on its own, beside its source.
  ASSERT_TRUE(Run("Units:AddUnit('D1', 'M2', 'W', 'Idle') Units:AddUnit('D1', 'M2', 'W', 'Idle')"));
  // W gets "_01" on its second call although five calls were made for U before it, so the two
  // counts are separate.
  CUnit* pW = manager->FindUnit("_M2_01");
  ASSERT_NE(pW, nullptr);
  EXPECT_EQ(pW->GetRootObject(), Find("D1_01"));
  EXPECT_EQ(pW->GetGeomObject()->GetParent(), Find("D2"));
  // The whole tree of D1 is copied, so M1 gets a copy as well even though the unit displays M2.
  EXPECT_NE(Find("M1_01"), nullptr);
}

TEST_F(UnitManagerScriptTest, ClonesCopyTreesAndSettingsAndComeLaterInPriority) {
  // Speed and scale are set to distinct values, 3 and 2, so that a clone holding them must have
  // taken them from its source. The variable is set to show the opposite: it stays with U0.
  ASSERT_TRUE(Run("Units:AddUnit('D0', 'M0', 'U0', 'Idle') U0:SetSpeed(3) U0:SetScale(2) U0:SetVariable('a', 'b')"));
  EXPECT_EQ(Text("Units:Clone('U0', '_c', 'Idle')"), "true");
  CUnit* pSource = manager->FindUnit("U0");
  CUnit* pClone = manager->FindUnit("U0_c");
  ASSERT_NE(pClone, nullptr);
  EXPECT_EQ(pClone->GetRootObject(), Find("D0_c"));
  EXPECT_EQ(pClone->GetGeomObject(), Find("M0_c"));
  EXPECT_EQ(pClone->GetGeomObject()->GetParent(), pClone->GetRootObject());
  EXPECT_GT(pClone->GetPriority(), pSource->GetPriority());
  EXPECT_EQ(manager->GetUnitAt(1), pClone);
  EXPECT_FLOAT_EQ(pClone->GetSpeed(), 3.0f);
  EXPECT_FLOAT_EQ(pClone->GetScale(), 2.0f);
  EXPECT_EQ(Text("U0_c:GetVariable('a')"), "nil");
  // The clone's coroutine is reachable as a global made of the unit's name and "_coroutine".
  EXPECT_EQ(Text("type(U0_c_coroutine)"), "thread");
  MarkLog();
  EXPECT_EQ(Text("Units:Clone('U0', '_c', 'Idle')"), "false");
  EXPECT_TRUE(Logged(
      "Error at function UnitManager::Clone bad clone name postfix (unit with name U0_c already exist).\n"));
  // Copies of taken names stay linked and belong to the scene.
  MarkLog();
  // Unlike Clone, this call does not stop at a taken name. It logs one error for each object in
  // the tree, here D0 and M0.
  manager->CloneObjectHierarchy(Find("D0"), "_c");
  EXPECT_EQ(LogCount("[Clone] ERROR: Scene already contains object with name D0_c\n"), 1u);
  EXPECT_EQ(LogCount("[Clone] ERROR: Scene already contains object with name M0_c\n"), 1u);
  // Lookup by name still returns the earlier object, so the existing clone keeps its dummy.
  EXPECT_EQ(Find("D0_c"), pClone->GetRootObject());
  // The form without scripting clones as well.
  CUnit* pPlain = manager->CloneUnit("U0", "_p");
  ASSERT_NE(pPlain, nullptr);
  EXPECT_EQ(pPlain->GetGeomObject()->GetName(), "M0_p");
  EXPECT_EQ(pPlain->GetLuaReference(), -1);
}

TEST_F(UnitManagerScriptTest, CloneObjectHierarchyCopiesPlainAndGeometryObjects) {
  Object* pExtra = new Object("Helper");
  // The child link lets the hierarchy copy reach the helper, while adding it to the scene makes it
  // known there. The tree of D0 now has two children, M0 and Helper.
  Find("D0")->AddChild(pExtra);
  scene->AddObject(pExtra);
  GeomObject* pMesh = scene->GetGeomObject("M0");
  // Guards the last comparison, which would also hold for two objects without any meshes.
  ASSERT_GT(pMesh->GetMeshCount(), 0u);
  manager->SetCloneUnitMeshes(false);
  manager->CloneObjectHierarchy(Find("D0"), "_x");
  Object* pHelper = Find("Helper_x");
  ASSERT_NE(pHelper, nullptr);
  EXPECT_EQ(pHelper->GetType(), Object::kObject);
  EXPECT_EQ(pHelper->GetParent(), Find("D0_x"));
  EXPECT_EQ(pHelper->GetParentName(), "D0_x");
  // Two children on each side: the copy is complete, and the source neither lost a child nor
  // gained a copied one.
  EXPECT_EQ(Find("D0_x")->GetChildCount(), 2u);
  EXPECT_EQ(Find("D0")->GetChildCount(), 2u);
  GeomObject* pCopy = scene->GetGeomObject("M0_x");
  ASSERT_NE(pCopy, nullptr);
  EXPECT_EQ(pCopy->GetMeshCount(), pMesh->GetMeshCount());
}

TEST_F(UnitManagerScriptTest, ListChangesDuringTheUpdateTakeEffectAfterItInCallOrder) {
  // Boss belongs to the first unit, so its calls are made before U1 has had its turn. It clones
  // and then deletes its own unit, deletes a unit still to come, and adds two, one of which it
  // deletes again at once. The loop after that records names only, so later frames change nothing.
  ASSERT_TRUE(Run(R"(
    Ran = {}
    function Boss(u)
      Units:Clone("U0", "_c", "Late")
      Units:DeleteUnit("U0")
      Units:DeleteUnit("U1")
      Added = Units:AddUnit("D2", "M2", "U2", "Late")
      Units:AddUnit("D2", "M2", "Gone", "Late")
      Units:DeleteUnit("Gone")
      SawU1, SawU2 = Units:GetUnit("U1"), Units:GetUnit("U2")
      SelfName = u:GetName()
      while true do Ran[#Ran + 1] = u:GetName() u = coroutine.yield() end
    end
    function Other(u) while true do Ran[#Ran + 1] = u:GetName() coroutine.yield() end end
    function Late(u) while true do Ran[#Ran + 1] = u:GetName() coroutine.yield() end end
    Units:AddUnit("D0", "M0", "U0", "Boss")
    Units:AddUnit("D1", "M1", "U1", "Other"))"));
  MarkLog();
  Frame();
  // During the walk: the deleted units ran on, the new ones waited.
  EXPECT_EQ(Text("table.concat(Ran, ' ')"), "U0 U1");
  EXPECT_EQ(Text("SelfName"), "U0");
  // To scripts the changes show at once: U1 can no longer be found although it still gets its turn
  // in this walk, and U2 can be found although it does not run yet.
  EXPECT_EQ(Text("SawU1"), "nil");
  EXPECT_EQ(Text("rawequal(SawU2, Added)"), "true");
  // After it, in call order.
  ASSERT_EQ(manager->GetUnitCount(), 2);
  EXPECT_EQ(manager->GetUnitAt(0)->GetName(), "U0_c");
  EXPECT_EQ(manager->GetUnitAt(1)->GetName(), "U2");
  EXPECT_EQ(manager->FindUnit("Gone"), nullptr);
  // Deleting "Gone" in the walk that added it must find the unit although it has not joined the
  // list yet.
  EXPECT_EQ(LogCount("Error while deleting unit."), 0u);
  // The global U0 outlives its unit, and its methods then answer nil instead of raising an error.
  EXPECT_EQ(Text("Describe(U0:GetName())"), "1 nil");
  // The coroutines look up the global Ran on every pass, so a new table separates the second frame
  // from the first.
  ASSERT_TRUE(Run("Ran = {}"));
  Frame();
  EXPECT_EQ(Text("table.concat(Ran, ' ')"), "U0_c U2");
  EXPECT_EQ(GetMainLog()->GetText().find("tack size error"), std::string::npos);
}

// A unit added during the walk that met one deleted in the same walk keeps no pointer to it.
TEST_F(UnitManagerScriptTest, AUnitAddedDuringTheWalkForgetsOneDeletedInIt) {
  // U1 is deleted first but stays in the walk, standing at (12, 4). N is put at (12, 6.5), 2.5
  // away, where two units of radius 1 come close without touching, and its FollowPath calls run
  // while U1 is still there.
  ASSERT_TRUE(Run(R"(
    function Meet(u)
      Units:DeleteUnit("U1")
      local n = Units:AddUnit("D2", "M2", "N", "Idle")
      n:ForceSetPosition(12, 6.5, 0)
      n:FollowPath(12, 12, 0)
      n:FollowPath(12, 12, 0)
      while true do coroutine.yield() end
    end
    Units:AddUnit("D0", "M0", "U0", "Meet")
    Units:AddUnit("D1", "M1", "U1", "Idle"))"));
  // Taken before the frame because the unit cannot be looked up afterwards. From then on only the
  // address is compared and the pointer must not be dereferenced.
  const CUnit* pGone = manager->FindUnit("U1");
  Frame();
  ASSERT_EQ(manager->FindUnit("U1"), nullptr);
  CUnit* pNew = manager->FindUnit("N");
  ASSERT_NE(pNew, nullptr);
  EXPECT_EQ(pNew->GetNearUnits().count(const_cast<CUnit*>(pGone)), 0u);
  for (const CUnit* pColliding : pNew->GetCollidingUnits()) EXPECT_NE(pColliding, pGone);
}

}  // namespace unit_manager_script_test
