/*
 * Checks scene objects built from archive records: resampling of their keys, playback, blending,
 * events, hierarchy, modifiers, billboards and records with bad data. A fixture puts the log, the
 * global timers and the current camera into a known state. Tests then build records whose key
 * number can be read back from the X translation, set the global timer and walk the tree from its
 * root, so a single float shows which keys were blended. Time comes only from that timer, which
 * has to be set before the walk. The last test covers the matrix helpers alone and runs without
 * the fixture.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <string>
#include <vector>

#include "Camera.h"
#include "Log.h"
#include "Object.h"
#include "ScenePackBuilder.h"
#include "Timer.h"

namespace {

using scenepack::Key;

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    ResetGlobalTimers();
    EnableDebugTimer();
    // Starting at 0 makes the absolute times passed to UpdateAt equal to the time elapsed since a
    // StartAnimation called before the first update.
    GetGlobalTimer()->SetTime(0.0f);
    SetCurrentCamera(nullptr);
  }
  void TearDown() override {
    // The billboard test leaves its local Camera as the current one when it returns, so the
    // pointer is cleared here, before the next test can use it.
    SetCurrentCamera(nullptr);
    ResetGlobalTimers();
    ResetMainLog();
    platform_testing::ResetAll();
  }

  // An archive object whose key i is translated by (i, 0, 0), at the given record times.
  static ScenePack::ObjectProperties Record(const std::string& name, const std::vector<int32_t>& times,
                                            int32_t animTimeEnd) {
    std::vector<Key> keys;
    for (size_t i = 0; i < times.size(); ++i)
      keys.push_back({times[i], scenepack::Translation(static_cast<float>(i), 0.0f, 0.0f)});
    ScenePack::ObjectProperties properties;
    // The parent name is only text at this point. An object built from the record reports "Scene
    // Root" until AddChild replaces the name with that of the real parent.
    scenepack::SetObject(&properties, name, "Scene Root", keys, animTimeEnd);
    return properties;
  }
  // The root's walk at global time t.
  static void UpdateAt(Object& root, float t) {
    GetGlobalTimer()->SetTime(t);
    root.UpdateHierarchy();
  }
};

// Exposes the child flag.
struct Probe : Object {
  using Object::Object;
  bool HasChildren() const { return m_bHasChildren; }
};

// Counts its calls in applied and, for a nonzero x, overwrites the world X translation. An x of 0
// means "leave the matrix alone", so such modifiers can follow another one without hiding its
// effect.
struct NamedModifier : ObjectModifier {
  explicit NamedModifier(const std::string& name, float x = 0) : name(name), x(x) {}
  void Apply(Object* pObject) override {
    ++applied;
    if (x != 0) pObject->m_mWorld._41 = x;
  }
  std::string GetName() override { return name; }
  std::string name;
  float x;
  int applied = 0;
};

// The table has one entry per time slot, holding the last key reached by then. For keys at 0, 33
// and 100 ms the grid has slots 0 to 3, and slot 2 repeats key 1 because key 2 only arrives at
// slot 3. In these rows the slot length is animTimeEnd divided by the steps in the table, as in
// 400 / 2 = 200. That is no general rule: the 500 ms record in the past-the-table test keeps 33 ms
// slots. Key times are moved onto the grid, which is why 34 becomes 33.
TEST_F(ObjectTest, KeyRecordsResampleToTheFrameGrid) {
  struct Case {
    std::vector<int32_t> times;
    int32_t animTimeEnd;
    std::vector<int32_t> table;
    float frameDuration;
    std::vector<int> keyTimesMs;  // whole milliseconds, kept as seconds
  } cases[] = {
      {{0, 33, 67, 100}, 100, {0, 1, 2, 3}, 33.333332f, {0, 33, 67, 100}},
      {{0, 33, 100}, 100, {0, 1, 1, 2}, 33.333332f, {0, 33, 100}},
      {{0, 34, 67, 100}, 100, {0, 1, 2, 3}, 33.333332f, {0, 33, 67, 100}},
      {{0, 100, 200}, 200, {0, 1, 2}, 100.0f, {0, 100, 200}},
      {{0, 100, 200}, 400, {0, 1, 2}, 200.0f, {0, 200, 400}},
      {{0, 100, 300}, 300, {0, 1, 1, 2}, 100.0f, {0, 100, 300}},
  };
  for (const Case& c : cases) {
    Object object(Record("Box01", c.times, c.animTimeEnd));
    EXPECT_EQ(object.GetFrameTable(), c.table) << c.times.size() << " keys, end " << c.animTimeEnd;
    EXPECT_FLOAT_EQ(object.GetFrameDuration(), c.frameDuration) << c.animTimeEnd;
    std::vector<float> keyTimes;
    // The vectors are compared exactly, so the expected seconds are formed by a float product from
    // whole milliseconds; a decimal literal could differ in the last bit.
    for (int ms : c.keyTimesMs) keyTimes.push_back(ms * 0.001f);
    EXPECT_EQ(object.GetKeyTimes(), keyTimes) << c.animTimeEnd;
    ASSERT_EQ(object.GetMatrixFrameCount(), c.times.size());
    // Key i is translated by i, so the last matrix must hold the key count minus one. This shows
    // that resampling kept the final key.
    EXPECT_EQ(object.GetKeyMatrices().back()._41, static_cast<float>(c.times.size() - 1));
    EXPECT_TRUE(object.IsAnimated());
    // The frame time is the same in every row, even where the slot length is 100 or 200 ms, so the
    // two values must not be confused.
    EXPECT_FLOAT_EQ(object.GetFrameTime(), 0.033333335f);
    EXPECT_EQ(object.GetParentName(), "Scene Root");
    EXPECT_TRUE(object.IsBillboardAxial());
  }
}

// The arguments of StartAnimation are, in order, start and end in milliseconds, speed, loop count
// (-1 repeats without end), whether children start too, and whether to rewind when the loops run
// out.
TEST_F(ObjectTest, PlayHeadInterpolatesBetweenTheKeysOfItsSlot) {
  Object root("root");
  Object* object = new Object(Record("Box01", {0, 33, 100}, 100));
  root.AddChild(object);
  object->StartAnimation(0, 100, 1.0f, -1, false, false, 0.0f);
  UpdateAt(root, 0.05f);
  // Slot 1 maps to key 1, so the blend runs from key 1 (0.033 s) to key 2 (0.1 s).
  EXPECT_NEAR(object->m_mLocal._41, 1.0f + (0.05f - 0.033f) / (0.1f - 0.033f), 1e-5);
  EXPECT_NEAR(object->GetAnimationTimeMs(), 50.0f, 1e-3);
  EXPECT_NEAR(object->GetAnimationProgress(), 0.5f, 1e-5);
  // A timer that moved by at most 0.00001 s changes nothing.
  object->m_mLocal._41 = -1;
  UpdateAt(root, 0.050005f);
  // The step was 0.000005 s, below the threshold, so the -1 written by hand survives. A recomputed
  // pose would have replaced it with about 1.25.
  EXPECT_EQ(object->m_mLocal._41, -1.0f);
  // Looping: 0.17 s is 0.07 s into the second pass.
  UpdateAt(root, 0.17f);
  // 0.07 s falls in slot 2, which also maps to key 1, so the same pair of keys is blended: 1 +
  // 0.037 / 0.067 is about 1.55.
  EXPECT_NEAR(object->m_mLocal._41, 1.0f + (0.07f - 0.033f) / (0.1f - 0.033f), 1e-4);
  // The root keeps an identity transform, so the child's world and local matrices agree.
  EXPECT_EQ(object->m_mWorld._41, object->m_mLocal._41);
  delete object;
}

TEST_F(ObjectTest, PlayHeadPastTheTableOrTheEndHoldsTheLastKey) {
  Object root("root");
  // animTimeEnd beyond the slots of the keys: 500 ms over three 33-ms slots.
  Object* object = new Object(Record("Box01", {0, 33, 67}, 500));
  root.AddChild(object);
  object->StartAnimation(0, 500, 1.0f, -1, false, false, 0.0f);
  // 0.3 s is about slot 9, while the table ends at slot 2. The last key, with X = 2, is held
  // instead of reading beyond the table.
  UpdateAt(root, 0.3f);
  EXPECT_EQ(object->m_mLocal._41, 2.0f);
  UpdateAt(root, 0.6f);  // 0.1 s into the second pass: slot 3, past the table
  EXPECT_EQ(object->m_mLocal._41, 2.0f);
  UpdateAt(root, 1.02f);  // 0.02 s: inside the table again
  // The head is in slot 0 again and blends from key 0 to key 1 at 0.033 s, giving about 0.61.
  // Holding the last key is therefore not a lasting state.
  EXPECT_NEAR(object->m_mLocal._41, 0.02f / 0.033f, 1e-4);
  root.RemoveChild(object);
  delete object;

  Object* atEnd = new Object(Record("Box02", {0, 33, 67, 100}, 100));
  root.AddChild(atEnd);
  // Playback starts at the current timer value of 1.02 s with the head at 50 ms. After another
  // 0.06 s the head is at 0.05 + 0.06 = 0.11 s, still within the 50 to 150 ms range but beyond the
  // last key at 0.1 s.
  atEnd->StartAnimation(50, 150, 1.0f, -1, false, false, 0.0f);
  UpdateAt(root, 1.02f + 0.06f);  // play head 0.11 s, past animTimeEnd
  EXPECT_EQ(atEnd->m_mLocal._41, 3.0f);
  delete atEnd;
}

// Two loops of 100 ms end at 0.2 s. At 0.15 s the second pass is still running; at 0.2 s the
// animation stops and leaves either the last key (X = 3) or, with rewind, the first (X = 0).
TEST_F(ObjectTest, LoopCountStopsAtTheEndOrRewinds) {
  for (bool rewind : {false, true}) {
    // The previous round left the timer at 0.25 s, so it goes back to 0 to make the times below
    // count from the start again.
    GetGlobalTimer()->SetTime(0.0f);
    Object root("root");
    Object* object = new Object(Record("Box01", {0, 33, 67, 100}, 100));
    root.AddChild(object);
    object->StartAnimation(0, 100, 1.0f, 2, false, rewind, 0.0f);
    UpdateAt(root, 0.15f);
    EXPECT_TRUE(object->IsAnimationStarted(false));
    UpdateAt(root, 0.2f);
    EXPECT_FALSE(object->IsAnimationStarted(false)) << rewind;
    EXPECT_EQ(object->m_mLocal._41, rewind ? 0.0f : 3.0f) << rewind;
    UpdateAt(root, 0.25f);  // stopped: the pose stays
    EXPECT_EQ(object->m_mLocal._41, rewind ? 0.0f : 3.0f) << rewind;
    delete object;
  }
}

TEST_F(ObjectTest, BlendStartsFromFourOrFiveMilliseconds) {
  Object root("root");
  Object* object = new Object(Record("Box01", {0, 100, 200}, 200));
  root.AddChild(object);
  // An X of 10 matches none of the keys, so the pose that the blend starts from can be told apart
  // from the track.
  object->m_mLocal._41 = 10.0f;
  object->StartAnimationBlended(0, 200, 1.0f, 0.004f, -1, false, false, 0.0f);
  EXPECT_FALSE(object->GetTrack().blending);
  object->StartAnimationBlended(0, 200, 1.0f, 0.005f, -1, false, false, 0.0f);
  EXPECT_TRUE(object->GetTrack().blending);
  // The local matrix is captured when the blended start is called, before any update has run.
  EXPECT_EQ(object->GetTrack().blendFrom._41, 10.0f);

  // 0.2 s of blend toward the key after the start key.
  object->StartAnimationBlended(0, 200, 1.0f, 0.2f, -1, false, false, 0.0f);
  UpdateAt(root, 0.1f);
  // Half of the 0.2 s blend has passed, so both sides weigh 0.5: 10 * 0.5 + 1 * 0.5 = 5.5. The
  // target is key 1; blending toward key 0 would give 5.
  EXPECT_NEAR(object->m_mLocal._41, 10.0f * 0.5f + 1.0f * 0.5f, 1e-5);
  // Past the blend: the timer moves back by the blend time and plays from the start.
  UpdateAt(root, 0.25f);
  EXPECT_FALSE(object->GetTrack().blending);
  // 0.25 s less the 0.2 s blend leaves 0.05 s of playback, halfway from key 0 to key 1 at 0.1 s.
  EXPECT_NEAR(object->m_mLocal._41, 0.5f, 1e-5);
  EXPECT_EQ(object->GetTrack().blendFrom, scenepack::Identity());
  delete object;
}

// The pass lasts 0.1 s, and an update fires the events that the head crossed since the previous
// one. The event at 0 does not fire on the first update at 0.03 s, only when a wrap brings the
// head back to the start, as at 0.12 s.
TEST_F(ObjectTest, EventsFireOncePerPassIncludingAcrossTheWrap) {
  Object root("root");
  Object* object = new Object(Record("Box01", {0, 33, 67, 100}, 100));
  root.AddChild(object);
  std::vector<std::pair<int, float>> fired;
  auto record = [&fired](int argument, Object*, float time) { fired.push_back({argument, time}); };
  object->AddAnimationEvent(0.0f, record, 1);   // the start of the pass
  object->AddAnimationEvent(0.06f, record, 2);
  object->AddAnimationEvent(0.5f, record, 3);   // outside the pass: never
  object->StartAnimation(0, 100, 1.0f, -1, false, false, 0.0f);
  const float times[] = {0.03f, 0.07f, 0.09f, 0.12f, 0.15f, 0.23f};
  // The last step runs from 0.05 s in one pass to 0.03 s in the next. It crosses event 2 before
  // the wrap and event 1 at the wrap, yet 1 is listed first: events crossed in one update fire in
  // the order they were added, not in order of time.
  std::vector<std::vector<int>> expected = {{}, {2}, {}, {1}, {}, {1, 2}};
  for (size_t i = 0; i < 6; ++i) {
    fired.clear();
    UpdateAt(root, times[i]);
    std::vector<int> arguments;
    for (auto& f : fired) arguments.push_back(f.first);
    EXPECT_EQ(arguments, expected[i]) << "at " << times[i];
  }
  delete object;
}

// A single key gives nothing to interpolate, so the parent itself does not start, but it still
// hands a recursive start to its children. The disabled child is skipped by that start.
TEST_F(ObjectTest, SingleKeyObjectsNeverAnimateButPassRecursiveStartsOn) {
  Object parent(Record("Parent", {0}, 0));
  Object* child = new Object(Record("Child", {0, 33, 67}, 67));
  Object* disabled = new Object(Record("Disabled", {0, 33, 67}, 67));
  disabled->SetAnimationEnabled(false, false);
  parent.AddChild(child);
  parent.AddChild(disabled);
  EXPECT_FALSE(parent.IsAnimated());
  parent.StartAnimation(0, 67, 1.0f, -1, true, false, 0.0f);
  EXPECT_FALSE(parent.IsAnimationStarted(false));
  // With true, the query also looks at the children, so it reports the running child although the
  // parent is idle.
  EXPECT_TRUE(parent.IsAnimationStarted(true));
  EXPECT_TRUE(child->IsAnimationStarted(false));
  EXPECT_FALSE(disabled->IsAnimationStarted(false));
  parent.SetAnimationSpeed(2.0f);
  // Speed is passed down without a recursive flag and reaches disabled children as well.
  EXPECT_EQ(disabled->GetAnimationSpeed(), 2.0f);
  // A recursive stop reaches the disabled child too; the reset puts the first key back.
  disabled->StartAnimation(0, 67, 1.0f, -1, false, false, 0.0f);
  child->m_mLocal._41 = 5;
  parent.StopAnimation(true, true);
  EXPECT_FALSE(parent.IsAnimationStarted(true));
  EXPECT_EQ(child->m_mLocal._41, 0.0f);
  delete child;
  delete disabled;
}

// Copying with a new name puts the copy under the source's parent and shares the key storage, so
// reversing either object changes both. DetachTracks gives the copy its own keys.
TEST_F(ObjectTest, DoubleReversalReversesOnceAndCopiesShareKeysUntilDetached) {
  Object root("root");
  Object* source = new Object(Record("Box01", {0, 100, 300}, 300));
  root.AddChild(source);
  Object* copy = new Object(*source, "Box01_copy");
  EXPECT_EQ(copy->GetParent(), &root);
  EXPECT_EQ(copy->GetParentName(), "root");
  EXPECT_EQ(root.GetChildCount(), 2u);
  EXPECT_EQ(&copy->GetKeyMatrices(), &source->GetKeyMatrices());

  copy->SetReversed(true);
  // SetReversed sets a state and does not toggle it. If it flipped the keys on every call, this
  // second call would put them back in forward order.
  copy->SetReversed(true);
  EXPECT_TRUE(copy->IsReversed());
  // Reversal mirrors each time about the end, so the key at 0.1 s moves to 0.3 - 0.1. It is
  // written as a subtraction because the comparison is exact.
  const std::vector<float> reversedTimes = {0.0f, 0.3f - 0.1f, 0.3f};
  EXPECT_EQ(source->GetKeyTimes(), reversedTimes);  // shared: the source sees it
  EXPECT_EQ(source->GetKeyMatrices()[0]._41, 2.0f);
  copy->SetReversed(false);
  EXPECT_EQ(source->GetKeyMatrices()[0]._41, 0.0f);

  copy->DetachTracks();
  copy->SetReversed(true);
  EXPECT_EQ(copy->GetKeyMatrices()[0]._41, 2.0f);
  EXPECT_EQ(source->GetKeyMatrices()[0]._41, 0.0f);
  EXPECT_EQ(source->GetFirstMatrixFrame().matrix._41, 0.0f);
  EXPECT_EQ(copy->GetFirstMatrixFrame().matrix._41, 2.0f);
  Object empty("empty");
  EXPECT_EQ(empty.GetFirstMatrixFrame().matrix, scenepack::Identity());

  // A source without a parent gives a copy without one.
  Object* orphan = new Object(root, "root_copy");
  EXPECT_EQ(orphan->GetParent(), nullptr);
  // The root has two children here, but copying it does not bring them along.
  EXPECT_EQ(orphan->GetChildCount(), 0u);
  delete orphan;
  delete copy;
  delete source;
}

// CopyFrom replaces the name and takes the modifier list, whereas the copying constructor that is
// given a name starts with an empty list.
TEST_F(ObjectTest, CopyFromTakesEveryField) {
  Object source(Record("Box01", {0, 33, 67}, 67));
  NamedModifier modifier("Noise");
  source.AddModifier(&modifier);
  source.QueueModifier(&modifier);
  source.SetStatic(true);
  source.SetShowDebugInfo(true);
  source.SetAnimationSpeed(3.0f);
  source.m_mWorld._42 = 4.0f;
  Object copy("other");
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetName(), "Box01");
  EXPECT_EQ(copy.GetModifierCount(), 1);
  EXPECT_TRUE(copy.IsStatic());
  EXPECT_TRUE(copy.GetShowDebugInfo());
  EXPECT_EQ(copy.GetAnimationSpeed(), 3.0f);
  EXPECT_EQ(copy.m_mWorld._42, 4.0f);
  EXPECT_EQ(copy.GetFrameTable(), source.GetFrameTable());
  EXPECT_EQ(copy.GetFrameDuration(), source.GetFrameDuration());
  EXPECT_TRUE(copy.IsBillboardAxial());
  // The named copy drops the modifiers but keeps the queue.
  Object root("root");
  // The source must have a parent before it is copied, because the named copy joins that parent;
  // both are unlinked from root at the end.
  root.AddChild(&source);
  Object named(source, "Box02");
  EXPECT_EQ(named.GetModifierCount(), 0);
  UpdateAt(root, 0.0f);
  named.UpdateHierarchy();
  // The one modifier comes from the copied queue and was adopted during an update, which proves
  // that the queue was kept.
  EXPECT_EQ(named.GetModifierCount(), 1);
  root.RemoveChild(&named);
  root.RemoveChild(&source);
}

TEST_F(ObjectTest, HierarchyOperations) {
  Probe a("a"), b("b");
  Object child("child"), stranger("stranger");
  a.AddChild(&child);
  EXPECT_TRUE(a.HasChildren());
  // Removing an object that is not a child changes nothing.
  a.RemoveChild(&stranger);
  EXPECT_EQ(a.GetChildCount(), 1u);
  b.AddChild(&child);  // moves it
  EXPECT_FALSE(a.HasChildren());
  EXPECT_EQ(a.GetChildCount(), 0u);
  EXPECT_EQ(child.GetParent(), &b);
  EXPECT_EQ(child.GetParentName(), "b");
  EXPECT_EQ(b.GetChild(1), nullptr);
  EXPECT_EQ(b.GetChild(0), &child);

  Object grand("grand");
  child.AddChild(&grand);
  b.PrintHierarchy("");
  EXPECT_NE(GetMainLog()->GetText().find("b\n"), std::string::npos);
  EXPECT_NE(GetMainLog()->GetText().find("\tchild\n"), std::string::npos);
  EXPECT_NE(GetMainLog()->GetText().find("\t\tgrand\n"), std::string::npos);

  // Both flags are set first so that clearing them can be seen. SetTransform clears the flag on
  // the children too, while SetPosition clears it only on the object itself.
  child.SetStatic(true);
  grand.SetStatic(true);
  child.SetTransform(scenepack::Translation(1, 2, 3));
  EXPECT_FALSE(grand.IsStatic());
  grand.SetStatic(true);
  child.SetPosition(D3DXVECTOR3(4, 0, 0));
  EXPECT_FALSE(child.IsStatic());
  EXPECT_TRUE(grand.IsStatic());
  b.UpdateHierarchy();
  EXPECT_EQ(child.m_mWorld._41, 4.0f);
  // The child is at (4, 0, 0), so the offset is (0, 3, 4) and its length is 5.
  EXPECT_NEAR(child.DistanceToWorldPosition(4, 3, 4), 5.0f, 1e-3);
  EXPECT_NEAR(child.DistanceToLocalPosition(4, 2, 0), 2.0f, 1e-3);
  EXPECT_EQ(grand.m_mWorld._41, 0.0f);  // static: not recomputed
  child.RemoveChild(&grand);
  b.RemoveChild(&child);
}

// An object's modifiers run after its world matrix is computed and before its children are walked.
// The 99 written into the child's X therefore gives the grandchild 99 + 1 = 100 in the same
// update.
TEST_F(ObjectTest, ModifiersRunInOrderAndTheirWorldChangesReachChildrenThatFrame) {
  Object root("root"), child("child"), grand("grand");
  root.AddChild(&child);
  child.AddChild(&grand);
  grand.SetPosition(D3DXVECTOR3(1, 0, 0));
  NamedModifier first("Noise", 99.0f), second("Noise"), other("Shake");
  child.AddModifier(&first);
  child.AddModifier(&other);
  child.AddModifier(&second);
  EXPECT_EQ(child.FindModifier("Noise", 0), &first);
  // The index counts only modifiers of that name. Occurrence 1 of "Noise" is at list position 2,
  // since "Shake" stands between the two.
  EXPECT_EQ(child.FindModifier("Noise", 1), &second);
  EXPECT_EQ(child.FindModifier("Noise", 2), nullptr);
  EXPECT_EQ(child.FindModifier("Noise", -1), nullptr);
  EXPECT_EQ(child.FindModifier("Wave", 0), nullptr);
  EXPECT_EQ(child.GetModifier(-1), nullptr);
  EXPECT_EQ(child.GetModifier(3), nullptr);
  EXPECT_EQ(child.GetModifier(1), &other);

  root.UpdateHierarchy();
  EXPECT_EQ(child.m_mWorld._41, 99.0f);
  EXPECT_EQ(grand.m_mWorld._41, 100.0f);
  child.RemoveModifier(&first);
  EXPECT_EQ(child.FindModifier("Noise", 0), &second);

  NamedModifier queued("Late");
  // The queue is taken over only after a pass, so a queued modifier misses the update that adopts
  // it and first runs in the following one.
  child.QueueModifier(&queued);
  root.UpdateHierarchy();  // adopted after this pass
  EXPECT_EQ(queued.applied, 0);
  root.UpdateHierarchy();
  EXPECT_EQ(queued.applied, 1);
  child.RemoveChild(&grand);
  root.RemoveChild(&child);
}

// Only a lowercase "bb3" at the start of the name turns the billboard on; "bb" alone, capitals or
// a later position do not.
TEST_F(ObjectTest, BillboardNamesAndTurns) {
  struct NameCase {
    const char* name;
    bool upAligned;
  } names[] = {{"bb3", true}, {"bb3Fern", true}, {"bb", false}, {"BB3Fern", false}, {"xbb3", false}};
  for (const NameCase& c : names) {
    Object object(Record(c.name, {0}, 0));
    EXPECT_EQ(object.IsBillboard(), c.upAligned) << c.name;
    EXPECT_EQ(object.IsBillboardUpAligned(), c.upAligned) << c.name;
  }

  Camera camera("Camera01");
  Object root("root");
  // Matrices use row vectors, so rows 0 to 2 are the object's axes in world space and row 3 is its
  // position.
  auto row = [](const D3DXMATRIX& m, int r) { return D3DXVECTOR3(m.m[r][0], m.m[r][1], m.m[r][2]); };
  auto near = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d) < 1e-5f;
  };

  // Without a current camera the plain world matrix stays.
  Object* axial = new Object(Record("Fern", {0}, 0));
  axial->SetBillboard();
  axial->SetPosition(D3DXVECTOR3(0, 5, 0));
  root.AddChild(axial);
  root.UpdateHierarchy();
  EXPECT_EQ(axial->m_mWorld, scenepack::Translation(0, 5, 0));

  // Axial: the local +Y axis faces the camera, turning about Z.
  camera.m_mWorld = scenepack::Translation(10, 5, 3);
  SetCurrentCamera(&camera);
  root.UpdateHierarchy();
  // The camera is offset by (10, 0, 3) from the object. Turning about Z ignores the height,
  // leaving (1, 0, 0).
  EXPECT_TRUE(near(row(axial->m_mWorld, 1), D3DXVECTOR3(1, 0, 0)));
  EXPECT_TRUE(near(row(axial->m_mWorld, 2), D3DXVECTOR3(0, 0, 1)));
  EXPECT_TRUE(near(row(axial->m_mWorld, 3), D3DXVECTOR3(0, 5, 0)));

  // Free: Y at the camera, Z along its up, the object's own rotation dropped and its scale kept.
  Object* free = new Object(Record("Leaf", {0}, 0));
  free->SetBillboard();
  free->SetBillboardFree();
  D3DXMATRIX scale, turn;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixRotationZ(&turn, 0.7f);
  D3DXMatrixMultiply(&free->m_mLocal, &scale, &turn);
  root.AddChild(free);
  // Camera at (0, -10, 0) looking along +Y with +Z up.
  camera.m_mWorld = D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -10, 0, 1);
  root.UpdateHierarchy();
  EXPECT_TRUE(near(row(free->m_mWorld, 1), D3DXVECTOR3(0, -2, 0)));
  EXPECT_TRUE(near(row(free->m_mWorld, 2), D3DXVECTOR3(0, 0, 2)));
  // X is the cross product of the new Y and Z axes, (0, -1, 0) x (0, 0, 1) = (-1, 0, 0), times the
  // scale of 2. The 0.7 rad turn leaves no trace in any row.
  EXPECT_TRUE(near(row(free->m_mWorld, 0), D3DXVECTOR3(-2, 0, 0)));

  // Up-aligned: Y against the camera's up as seen in the object's XY plane.
  Object* up = new Object(Record("bb3Grass", {0}, 0));
  root.AddChild(up);
  camera.m_mWorld = scenepack::Translation(0, 0, 10);  // looking down, +Y up
  root.UpdateHierarchy();
  EXPECT_TRUE(near(row(up->m_mWorld, 1), D3DXVECTOR3(0, -1, 0)));
  EXPECT_TRUE(near(row(up->m_mWorld, 0), D3DXVECTOR3(-1, 0, 0)));
  // The camera at the origin: the plain world matrix, no NaN.
  camera.m_mWorld = scenepack::Identity();
  root.UpdateHierarchy();
  // The camera and the object share one position, so there is no direction to turn toward.
  EXPECT_EQ(up->m_mWorld, scenepack::Identity());
  delete axial;
  delete free;
  delete up;
}

// A record with bad data does not stop construction: the object falls back to fewer keys, an
// identity matrix or null metadata.
TEST_F(ObjectTest, DamagedRecordsStillBuildAnObject) {
  // No key: identity and no track.
  ScenePack::ObjectProperties bare;
  bare.set_name("Locator01");
  Object locator(bare);
  EXPECT_EQ(locator.m_mLocal, scenepack::Identity());
  EXPECT_EQ(locator.GetMatrixFrameCount(), 0u);
  locator.StartAnimation(0, 100, 1, -1, false, false, 0);
  EXPECT_FALSE(locator.IsAnimationStarted(false));

  // Times that do not increase: the first key only, logged.
  for (std::vector<int32_t> times : {std::vector<int32_t>{0, 33, 33, 67}, std::vector<int32_t>{0, 100, 50}}) {
    // The log is emptied for every record so that the name found below comes from this object's
    // own message.
    ResetMainLog();
    Object object(Record("Box01", times, 100));
    EXPECT_EQ(object.GetMatrixFrameCount(), 1u);
    EXPECT_EQ(object.GetFrameTable(), std::vector<int32_t>{0});
    EXPECT_FALSE(object.IsAnimated());
    EXPECT_NE(GetMainLog()->GetText().find("Box01"), std::string::npos);
  }

  // A key of 15 values: identity, logged with the object's name.
  ResetMainLog();
  ScenePack::ObjectProperties shortKey = Record("Box02", {0}, 0);
  ScenePack::Matrix* values = shortKey.mutable_matrixframe(0)->mutable_matrix();
  // The 9s would show up in the matrix if the 15 remaining values were partly copied; identity
  // proves that the whole key is dropped.
  for (int i = 0; i < 16; ++i) values->set_values(i, 9.0f);
  values->mutable_values()->RemoveLast();
  Object object(shortKey);
  EXPECT_EQ(object.m_mLocal, scenepack::Identity());
  EXPECT_NE(GetMainLog()->GetText().find("Box02"), std::string::npos);

  // Metadata: JSON is kept, anything else is logged and leaves it null.
  ScenePack::ObjectProperties withMeta = Record("Box03", {0}, 0);
  withMeta.set_metadata("{\"sway\": 0.5}");
  EXPECT_EQ(Object(withMeta).GetMetadata()["sway"], 0.5);
  ResetMainLog();
  withMeta.set_metadata("{sway: // not JSON");
  Object badMeta(withMeta);
  EXPECT_TRUE(badMeta.GetMetadata().is_null());
  EXPECT_NE(GetMainLog()->GetText().find("Box03"), std::string::npos);
}

// This test does not use the fixture, so it resets the log itself before and after printing.
TEST(MatrixHelpers, LerpDecomposeAndPrint) {
  D3DXMATRIX a = scenepack::Identity(), b = scenepack::Translation(4, 8, 12), out;
  LerpMatrix(a, b, 0.25f, &out);
  EXPECT_EQ(out._41, 1.0f);
  EXPECT_EQ(out._11, 1.0f);

  D3DXMATRIX scale, turn, move, m, T, S, R;
  D3DXMatrixScaling(&scale, 2, 3, 4);
  D3DXMatrixRotationZ(&turn, 0.5f);
  D3DXMatrixTranslation(&move, 7, 8, 9);
  D3DXMatrixMultiply(&m, &scale, &turn);
  D3DXMatrixMultiply(&m, &m, &move);
  DecomposeMatrix(m, &T, &S, &R);
  EXPECT_EQ(T, move);
  // Column lengths of the upper 3x3 (a rotation about Z mixes the X and Y scales).
  for (int j = 0; j < 3; ++j) {
    // The first column is (2 cos 0.5, -3 sin 0.5), with a length of about 2.27 rather than the
    // original 2. Row lengths would return 2, 3 and 4, so the scales match the inputs only where
    // the rotation does not mix axes, as for Z.
    float length = std::sqrt(m.m[0][j] * m.m[0][j] + m.m[1][j] * m.m[1][j] + m.m[2][j] * m.m[2][j]);
    EXPECT_NEAR(S.m[j][j], length, 1e-5);
  }
  EXPECT_NEAR(S.m[2][2], 4.0f, 1e-6);
  EXPECT_EQ(R._44, 1.0f);
  EXPECT_EQ(R._41, 0.0f);

  ResetMainLog();
  PrintMatrix(GetMainLog(), b);
  EXPECT_NE(GetMainLog()->GetText().find("4.000000 8.000000 12.000000 1.000000\n"), std::string::npos);
  ResetMainLog();
}

}  // namespace
