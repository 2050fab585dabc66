/*
 * Exercises TuningControl, a tree of float values addressed by dotted names, from creating and
 * parsing values to the callbacks that watch them. Each test builds its own tree, fills it with
 * ParseLine or by asking for names, and inspects branches, leaves and values directly. Writing
 * through a value pointer notifies nobody, so the callback tests announce a change with
 * OnValueChanged or one of the CallChangeHandlers methods and check what was recorded. Registering
 * a callback also calls it at once, which is why several tests clear their record or counter
 * before the part they measure.
 */
#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"

namespace {

// Records every call it sees, change handler and callbacks alike, in order.
struct CallLog : TuningControl::CChangeHandler {
  // Logs the number behind the pointer at the time of the call, so a line keeps its value even if
  // the storage changes later.
  void OnTuningChanged(const std::string& strName, float* pValue) override {
    Add("handler " + strName, {*pValue});
  }
  void Add(const std::string& what, std::vector<float> values) {
    std::string line = what;
    // std::to_string prints six decimals and the cut keeps four characters, so 0.25 becomes "0.25"
    // and 9 becomes "9.00". Digits are dropped, not rounded, and two decimals remain only for
    // values from 0 up to, but not including, 10.
    for (float v : values) line += " " + std::to_string(v).substr(0, 4);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST(TuningTree, GetValueCreatesMissingNamesWithZero) {
  TuningControl tuning;
  EXPECT_FALSE(tuning.Exists("Boids.NumGroups"));
  float* pValue = tuning.GetValue("Boids.NumGroups");
  EXPECT_EQ(0.0f, *pValue);
  EXPECT_TRUE(tuning.Exists("Boids.NumGroups"));
  EXPECT_FALSE(tuning.Exists("Boids"));  // a branch is not a value
  ASSERT_EQ(1u, tuning.GetRoot().m_Branches.size());
  EXPECT_EQ("Boids", tuning.GetRoot().m_Branches[0].first);
  // Readers keep the pointer; it sees later changes and the same name gives the same storage.
  *pValue = 3;
  EXPECT_EQ(pValue, tuning.GetValue("Boids.NumGroups"));
  EXPECT_EQ(3.0f, *tuning.GetValue("Boids.NumGroups"));
  EXPECT_FALSE(tuning.Exists("Boids.Other"));
  // Still one leaf: asking Exists about "Boids.Other" must not create it, unlike GetValue.
  EXPECT_EQ(1u, tuning.GetRoot().m_Branches[0].second->m_Leaves.size());
}

TEST(TuningTree, DottedNamesKeepEmptyParts) {
  TuningControl tuning;
  tuning.GetValue("A..B");
  tuning.GetValue("Trailing.");
  tuning.GetValue("Plain");
  TuningControl::CBranch& root = tuning.GetRoot();
  // "A..B" splits into "A", "" and "B", so the empty middle part is a branch of its own. In
  // "Trailing." the empty part comes last and is therefore the leaf's name.
  TuningControl::CBranch* pEmpty = root.FindBranch("A")->FindBranch("");
  ASSERT_NE(nullptr, pEmpty);
  EXPECT_NE(nullptr, pEmpty->FindLeaf("B"));
  EXPECT_NE(nullptr, root.FindBranch("Trailing")->FindLeaf(""));
  EXPECT_NE(nullptr, root.FindLeaf("Plain"));
}

TEST(TuningTree, AskingForADisabledValueEnablesItAndKeepsItsValue) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.ParseLine("#Debug.DrawLabels 4.0000000000", 2));
  // This lookup leaves the leaf disabled, which shows that the enabling checked below comes from
  // GetValue.
  TuningControl::CLeaf* pLeaf = tuning.GetLeaf("Debug.DrawLabels", false);
  EXPECT_TRUE(pLeaf->IsDisabled());
  EXPECT_EQ(4.0f, *tuning.GetValue("Debug.DrawLabels"));
  EXPECT_FALSE(pLeaf->IsDisabled());
  EXPECT_TRUE(pLeaf->m_Values[0].m_bUsed);
}

TEST(TuningTree, DefaultsApplyOnlyToNewValuesAndCountAsModified) {
  TuningControl tuning;
  EXPECT_FALSE(tuning.IsModified());
  EXPECT_EQ(1.0f, *tuning.GetValueWithDefault("Tuning.FontScale", 1));
  EXPECT_TRUE(tuning.IsModified());
  // The name exists by now, so the default 7 is ignored and the 1 from the first call stays.
  EXPECT_EQ(1.0f, *tuning.GetValueWithDefault("Tuning.FontScale", 7));

  ASSERT_TRUE(tuning.ParseLine("#Loaded.Value 2", 2));
  // The default comes first and the name second here, the reverse of GetValueWithDefault.
  TuningControl::CValue* pValue = tuning.GetValueObjectWithDefault(5, "Loaded.Value");
  EXPECT_EQ(2.0f, pValue->m_fCurrent);
  EXPECT_FALSE(pValue->m_bUsed);  // only a created value is marked used
  EXPECT_FALSE(tuning.GetLeaf("Loaded.Value", false)->IsDisabled());
  TuningControl::CValue* pCreated = tuning.GetValueObjectWithDefault(5, "Created.Value");
  EXPECT_EQ(5.0f, pCreated->m_fCurrent);
  // A created value starts with a saved value of 0 while its current value is the default, and
  // this difference is what counts as a modification.
  EXPECT_EQ(0.0f, pCreated->m_fSaved);
  EXPECT_TRUE(pCreated->m_bUsed);
}

TEST(TuningTree, ModificationIgnoresValuesHiddenByTheFilterAndTinyChanges) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.ParseLine("Water.Level 1", 2));
  ASSERT_TRUE(tuning.ParseLine("Water.Colors[] 1; 2", 2));
  *tuning.GetValue("Water.Level") = 1.0f + 1e-8f;
  EXPECT_FALSE(tuning.IsModified());
  // One changed element is enough: the array was loaded as 1; 2 and only its second value differs
  // now.
  tuning.GetLeaf("Water.Colors", true)->m_Values[1].m_fCurrent = 3;
  EXPECT_TRUE(tuning.IsModified());
  // The changed color is still in the tree. Hiding the branch above it is enough to take it out of
  // the answer.
  tuning.GetRoot().FindBranch("Water")->SetFilterVisible(false);
  EXPECT_FALSE(tuning.IsModified());
}

TEST(TuningTree, GetValuesReadsWholeArrays) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.ParseLine("#Grass.Heights[] 1; 2; 3", 2));
  EXPECT_EQ((std::vector<float>{1, 2, 3}), tuning.GetValues("Grass.Heights"));
  TuningControl::CLeaf* pLeaf = tuning.GetLeaf("Grass.Heights", false);
  EXPECT_FALSE(pLeaf->IsDisabled());
  for (const TuningControl::CValue& value : pLeaf->m_Values) EXPECT_TRUE(value.m_bUsed);
  // A missing name is created as an array with a single zero, so the result is not empty.
  EXPECT_EQ((std::vector<float>{0}), tuning.GetValues("Grass.Missing"));
  EXPECT_TRUE(tuning.GetLeaf("Grass.Missing", false)->m_Info.m_bIsArray);
}

TEST(TuningTree, SetValueAppliesRangeAndBoolRules) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.ParseLine("A.Range 0.5 <0, 1>", 2));
  ASSERT_TRUE(tuning.ParseLine("A.Flag 1 (bool)", 2));
  ASSERT_TRUE(tuning.ParseLine("A.Int 1 <2, > (int)", 2));
  // A.Range clamps to its ends: 2 gives 1 and -1 gives 0. A.Flag turns 0.3 and -2 into 1, but
  // 1e-11 is close enough to zero to give 0. A.Int has only a lower bound, so 1 is raised to 2,
  // and 7.5 stays 7.5 because "(int)" does not make SetValue round.
  struct {
    const char* name;
    float in, out;
  } const cases[] = {{"A.Range", 2, 1}, {"A.Range", -1, 0},    {"A.Range", 0.25f, 0.25f}, {"A.Flag", 0.3f, 1},
                     {"A.Flag", -2, 1}, {"A.Flag", 1e-11f, 0}, {"A.Int", 7.5f, 7.5f},     {"A.Int", 1, 2}};
  for (const auto& c : cases) {
    TuningControl::CValue& value = tuning.GetLeaf(c.name, false)->m_Values[0];
    value.SetValue(c.in);
    EXPECT_EQ(c.out, value.m_fCurrent) << c.name << " " << c.in;
  }
}

TEST(TuningTree, NamedValuesMatchWithinHalfThePrecision) {
  TuningControl tuning;
  // The precision (-1) stands for steps of 0.1, so a name matches within 0.05. The loaded 1.5 is
  // 0.17 from A and 0.28 from B and matches neither. Later 1.75 is 0.03 from B and gives index 1,
  // while 1.70 is 0.08 away and gives -1.
  ASSERT_TRUE(tuning.ParseLine("Cam.Aspect 1.5 (-1) {A = 1.33} {B = 1.78}", 2));
  TuningControl::CValue& value = tuning.GetLeaf("Cam.Aspect", false)->m_Values[0];
  EXPECT_FALSE(value.m_bNamedMode);
  EXPECT_EQ(-1, value.FindNamedValue());
  value.m_fCurrent = 1.30f;  // within 0.05 of 1.33
  EXPECT_EQ(0, value.FindNamedValue());
  value.m_fCurrent = 1.75f;
  EXPECT_EQ(1, value.FindNamedValue());
  value.m_fCurrent = 1.70f;
  EXPECT_EQ(-1, value.FindNamedValue());
}

TEST(TuningTree, MultiNameHandlerCreatesLastNameFirstAndReceivesValuesInNameOrder) {
  TuningControl tuning;
  CallLog log;
  tuning.SetChangeHandler(&log);
  // None of the three names exists yet. Registration creates them with zero and calls the callback
  // once, which gives the first "rgb" line.
  tuning.AddChangeHandler3("Fog.Color.r", "Fog.Color.g", "Fog.Color.b", [&](float r, float g, float b) {
    log.Add("rgb", {r, g, b});
  });
  const auto& leaves = tuning.GetRoot().FindBranch("Fog")->FindBranch("Color")->m_Leaves;
  ASSERT_EQ(3u, leaves.size());
  EXPECT_EQ("b", leaves[0].first);
  EXPECT_EQ("g", leaves[1].first);
  EXPECT_EQ("r", leaves[2].first);
  EXPECT_EQ(std::vector<std::string>{"rgb 0.00 0.00 0.00"}, log.lines);

  log.lines.clear();
  *tuning.GetValue("Fog.Color.r") = 0.25f;
  *tuning.GetValue("Fog.Color.g") = 0.5f;
  // The two writes above leave no line in the log; only this announcement does. It names g alone,
  // yet the callback gets all three values, including the new r.
  tuning.OnValueChanged("Fog.Color.g", 0.5f);
  EXPECT_EQ((std::vector<std::string>{"handler Fog.Color.g 0.50", "rgb 0.25 0.50 0.00"}), log.lines);
}

TEST(TuningTree, ChangeNotificationOrder) {
  TuningControl tuning;
  CallLog log;
  tuning.SetChangeHandler(&log);
  // The tag is captured by value because the returned callback outlives the call that made it; the
  // log is captured by reference so that all callbacks write to the same one.
  auto one = [&](const char* tag) { return [&log, tag](float v) { log.Add(tag, {v}); }; };
  // The registrations are mixed on purpose, with the five-name callback first. The expected order
  // below then shows that the number of names decides the order, and that registration order
  // counts only among callbacks with one name.
  tuning.AddChangeHandler5("V", "A", "B", "C", "D",
                           [&](float v, float, float, float, float) { log.Add("five", {v}); });
  tuning.AddChangeHandler2("A", "V", [&](float a, float v) { log.Add("two", {a, v}); });
  tuning.AddChangeHandler("V", one("first"));
  tuning.AddChangeHandler4("V", "A", "B", "C", [&](float v, float, float, float) { log.Add("four", {v}); });
  tuning.AddChangeHandler("V", one("second"));
  tuning.AddChangeHandler3("V", "A", "B", [&](float v, float, float) { log.Add("three", {v}); });
  tuning.AddChangeHandler("Other", one("other"));
  EXPECT_EQ(7u, log.lines.size());  // each registration calls once at once

  log.lines.clear();
  *tuning.GetValue("V") = 2;
  // The announced 9 differs from the stored 2 to show where each callback gets its value. The
  // change handler and the one-name callbacks receive 9, while callbacks with more names read the
  // tree and receive 2.
  tuning.OnValueChanged("V", 9);
  EXPECT_EQ((std::vector<std::string>{"handler V 9.00", "first 9.00", "second 9.00", "two 0.00 2.00",
                                      "three 2.00", "four 2.00", "five 2.00"}),
            log.lines);

  // Announced changes skip the change handler and pass the current value.
  log.lines.clear();
  tuning.CallChangeHandlers("V");
  EXPECT_EQ((std::vector<std::string>{"first 2.00", "second 2.00", "two 0.00 2.00", "three 2.00", "four 2.00",
                                      "five 2.00"}),
            log.lines);

  // Everything, once per map entry: one-name entries in key order, then the larger maps.
  log.lines.clear();
  tuning.CallAllChangeHandlers();
  // There are 17 calls: three from one-name entries, then 2 + 3 + 4 + 5, since a callback with
  // several names has an entry under each of them.
  EXPECT_EQ((std::vector<std::string>{"other 0.00", "first 2.00", "second 2.00", "two 0.00 2.00",
                                      "two 0.00 2.00", "three 2.00", "three 2.00", "three 2.00", "four 2.00",
                                      "four 2.00", "four 2.00", "four 2.00", "five 2.00", "five 2.00",
                                      "five 2.00", "five 2.00", "five 2.00"}),
            log.lines);
}

TEST(TuningTree, RemovingHandlersLeavesTheFiveNameMap) {
  TuningControl tuning;
  int calls = 0;
  auto count1 = [&](float) { ++calls; };
  tuning.AddChangeHandler("Water.Level", count1);
  tuning.AddChangeHandler2("Water.A", "Sky.B", [&](float, float) { ++calls; });
  tuning.AddChangeHandler("Sky.Level", count1);
  tuning.AddChangeHandler5("Water.A", "Water.B", "Water.C", "Water.D", "Water.E",
                           [&](float, float, float, float, float) { ++calls; });
  // The pattern is tested against the name of each entry. The two-name callback loses its entry
  // under "Water.A" but keeps the one under "Sky.B".
  tuning.RemoveChangeHandlers("Water\\..*");
  calls = 0;
  tuning.CallChangeHandlers("Water.Level");
  tuning.CallChangeHandlers("Water.A");  // only the five-name handler is left under it
  EXPECT_EQ(1, calls);
  tuning.CallChangeHandlers("Sky.B");  // the two-name record under its other name stays
  tuning.CallChangeHandlers("Sky.Level");
  EXPECT_EQ(3, calls);
  // "Sky" matches neither "Sky.B" nor "Sky.Level" as a whole, so nothing is removed and the next
  // call raises the count from 3 to 4.
  tuning.RemoveChangeHandlers("Sky");  // whole names only
  tuning.CallChangeHandlers("Sky.Level");
  EXPECT_EQ(4, calls);
}

TEST(TuningTree, EmptyCallableRaisesBadFunctionCall) {
  TuningControl tuning;
  // The exception comes out of the registration itself, because the callable is invoked there.
  EXPECT_THROW(tuning.AddChangeHandler("X", TuningControl::Handler1()), boost::bad_function_call);
}

TEST(TuningTree, BoundMemberCallbacksSeeEveryChange) {
  struct Receiver {
    void SetLevel(float f) { fLevel = f; }
    float fLevel = -1;
  } receiver;
  TuningControl tuning;
  ASSERT_TRUE(tuning.ParseLine("Water.Level 3", 2));
  // The bound callback holds the receiver's address, so the receiver must outlive the tree; being
  // declared first, it is destroyed last. Its level goes from -1 to the loaded 3 during this call.
  tuning.AddChangeHandler("Water.Level",
                          boost::bind(&Receiver::SetLevel, &receiver, boost::placeholders::_1));
  EXPECT_EQ(3.0f, receiver.fLevel);
  tuning.OnValueChanged("Water.Level", 4);  // no change handler set: the callbacks still run
  EXPECT_EQ(4.0f, receiver.fLevel);
}

TEST(TuningTree, AliasesShareOneValueForAFamilyOfNames) {
  TuningControl tuning;
  std::vector<std::string> seen;
  auto record = [&](const char* tag) {
    return [&seen, tag](float v) { seen.push_back(tag + std::to_string(int(v))); };
  };
  tuning.AddChangeHandler("Scene.Materials.bump_Stone_01.Shininess", record("a"));
  tuning.AddChangeHandler("Scene.Materials.Bump_Stone_02.Shininess", record("b"));
  tuning.AddChangeHandler("Scene.Materials.Wood.Shininess", record("c"));
  // The shared name gets its value before the rule exists, so the callbacks that move there can be
  // seen to receive 7.
  ASSERT_TRUE(tuning.ParseLine("BumpMaterials.Stone.Shininess 7", 2));
  seen.clear();

  // For "Scene.Materials.bump_Stone_01.Shininess" the lazy first group stops at "Stone" and the
  // second takes "Shininess", which gives "BumpMaterials.Stone.Shininess". "Bump_Stone_02" leads
  // to the same name, and "Wood" does not match and stays where it is.
  tuning.AddRegexAliases(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
  // Moved in key order of the old names: "Bump_" sorts before "bump_".
  EXPECT_EQ((std::vector<std::string>{"b7", "a7"}), seen);
  EXPECT_TRUE(tuning.GetLeaf("Scene.Materials.bump_Stone_01.Shininess", false)->IsDisabled());
  EXPECT_FALSE(tuning.GetLeaf("Scene.Materials.Wood.Shininess", false)->IsDisabled());
  TuningControl::CLeaf* pAlias = tuning.GetLeaf("BumpMaterials.Stone.Shininess", false);
  EXPECT_FALSE(pAlias->IsDisabled());
  EXPECT_TRUE(pAlias->m_Values[0].m_bUsed);

  seen.clear();
  tuning.OnValueChanged("BumpMaterials.Stone.Shininess", 9);
  tuning.OnValueChanged("Scene.Materials.bump_Stone_01.Shininess", 1);  // moved away
  tuning.OnValueChanged("Scene.Materials.Wood.Shininess", 2);
  EXPECT_EQ((std::vector<std::string>{"b9", "a9", "c2"}), seen);
}

TEST(TuningTree, AliasFormatSubstitution) {
  TuningControl tuning;
  tuning.AddRegexAliases("(a+)(b*)x", "[&|\\1|\\2|\\3|\\&|\\\\]");
  EXPECT_EQ("[aabx|aa|b||&|\\]", tuning.FindAlias("aabx"));
  EXPECT_EQ("", tuning.FindAlias("aabxy"));  // whole names only
  tuning.AddRegexAliases("q", "first");
  tuning.AddRegexAliases("q", "second");
  // When several rules match a name, the one added first wins.
  EXPECT_EQ("first", tuning.FindAlias("q"));
}

// Handlers added under an owner, of every arity, go with it; the others stay. An owner whose tree went
// first forgets it, and a tree that loses an owner calls nothing of it.
TEST(TuningTree, OwnedHandlersGoWithTheirOwner) {
  std::vector<std::string> calls;
  auto record = [&calls](const char* tag) { return [&calls, tag](float) { calls.push_back(tag); }; };
  TuningControl tuning;
  tuning.AddChangeHandler("A", record("free"));
  // Held by pointer so that the test can end this owner while the tree lives on.
  auto pOwner = std::make_unique<TuningControl::CHandlerOwner>();
  TuningControl::CHandlerOwner other;
  {
    // Callbacks registered while the scope is open belong to its owner. "free" was added before it
    // and so has none.
    TuningControl::COwnerScope scope(&tuning, pOwner.get());
    tuning.AddChangeHandler("A", record("one"));
    tuning.AddChangeHandler2("A", "B", [&calls](float, float) { calls.push_back("two"); });
    tuning.AddChangeHandler3("A", "B", "C", [&calls](float, float, float) { calls.push_back("three"); });
    tuning.AddChangeHandler4("A", "B", "C", "D", [&calls](float, float, float, float) { calls.push_back("four"); });
    tuning.AddChangeHandler5("A", "B", "C", "D", "E",
                             [&calls](float, float, float, float, float) { calls.push_back("five"); });
    {
      // A nested scope owns only what it adds.
      TuningControl::COwnerScope inner(&tuning, &other);
      tuning.AddChangeHandler("A", record("other"));
    }
    tuning.AddRegexAliases("A", "Z");  // moved to an alias, still owned
  }
  EXPECT_EQ(pOwner->GetTuning(), &tuning);
  calls.clear();
  tuning.CallAllChangeHandlers();
  // The 3 is for the one-name records "free", "one" and "other", which now sit under "Z". The
  // others are called once for each of their 2, 3, 4 and 5 names.
  EXPECT_EQ(calls.size(), 3u + 2 + 3 + 4 + 5);  // each record once per name it watches

  pOwner.reset();
  for (const char* name : {"Z", "B", "C", "D", "E"}) {
    calls.clear();
    tuning.CallChangeHandlers(name);
    // Only "free" and the record of the other owner remain, both under "Z". The names B to E have
    // lost every record, since the destroyed owner held all of them.
    EXPECT_EQ(calls, name == std::string("Z") ? (std::vector<std::string>{"free", "other"})
                                              : std::vector<std::string>{})
        << name;
  }
  // Removing by test still sees an owned handler as it was given.
  tuning.RemoveChangeHandlersIf([](const TuningControl::Handler1& fn) { return !fn.empty(); });
  EXPECT_EQ(tuning.GetChangeHandlerCount("Z"), 0u);

  // The tree goes first: the owner is left with nothing to remove.
  auto pTree = std::make_unique<TuningControl>();
  {
    TuningControl::COwnerScope scope(pTree.get(), &other);
    pTree->AddChangeHandler("A", record("late"));
  }
  // The same owner served the first tree before; opening a scope on another tree and adding to it
  // there makes it point to the new one.
  EXPECT_EQ(other.GetTuning(), pTree.get());
  pTree.reset();
  EXPECT_EQ(other.GetTuning(), nullptr);
  // Releasing an owner whose tree is gone must be harmless, because it no longer has a tree to
  // reach.
  other.Release();
}

TEST(TuningTree, AnAliasRuleGivenAgainIsKeptOnceAndStillMovesNewHandlers) {
  TuningControl tuning;
  int calls = 0;
  // Each round adds a new name that fits the rule and then gives the rule again. The repeat must
  // not add a second rule, yet all three callbacks have to end up under the shared name.
  for (int i = 0; i < 3; ++i) {
    tuning.AddChangeHandler("Scene.Materials.Bump_Stone_" + std::to_string(i) + ".Shine", [&calls](float) { ++calls; });
    tuning.AddRegexAliases(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
  }
  EXPECT_EQ(tuning.GetAliasRuleCount(), 1u);
  EXPECT_EQ(tuning.GetChangeHandlerCount("BumpMaterials.Stone.Shine"), 3u);
  // The three registrations have already raised the counter, so it restarts here to count only the
  // calls made through the shared name.
  calls = 0;
  tuning.CallChangeHandlers("BumpMaterials.Stone.Shine");
  EXPECT_EQ(calls, 3);
}

}  // namespace
