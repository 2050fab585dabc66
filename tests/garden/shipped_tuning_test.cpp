// The built-in tuning text: it reads without a message and holds the values the garden ships with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Log.h"
#include "TuningControl.h"

namespace shipped_tuning_test {

// No step check: the row leaves the editor's step to the file.
constexpr int kAnyStep = 99;

// One expected leaf of the tuning text. ShippedKeys() builds the rows, and the test looks each one
// up in the tree loaded from the control file, comparing value, disabled flag and, where a row
// gives one, the editor's step. A row with only a key and a value therefore also claims that the
// key is enabled.
struct ShippedKey {
  std::string key;
  float value;
  int stepExp = kAnyStep;  // the editor's step as a power of ten, 0 for a key without a step
  bool disabled = false;   // a "#" line
};

// The keys the garden reads with the value it ships, the foliage, fish and leaf-fall keys
// spelled out per section, group and area word.
std::vector<ShippedKey> ShippedKeys() {
  // Starts with the keys that are written out in full; the blocks below append those built from a
  // prefix and a suffix. The order of rows doesn't matter, since each is looked up by its own key.
  // The one row marked as disabled still has its value checked, because a "#" line is loaded with
  // its value.
  std::vector<ShippedKey> rows = {
      // Background and sky box.
      {"BackgroundColor.R", 0.3999999166f},
      {"BackgroundColor.G", 0.4899999201f},
      {"BackgroundColor.B", 0.5999999046f},
      {"Skybox.RotationAngle", 0.0000986234f},
      // Frame set-up.
      {"MipMapLODBias", 0},
      {"Ambient.r", 0.6014096737f},
      {"Ambient.g", 0.6697986126f},
      {"Ambient.b", 0.8098039627f},
      {"Fog.Color.r", 1},
      {"Fog.Color.g", 1},
      {"Fog.Color.b", 1},
      {"Fog.Mode", 1},
      {"Fog.Density", 0},
      {"Fog.LinearStart", 14000},
      {"Fog.LinearEnd", 46000},
      {"CameraSelector.BlackTime", 3, kAnyStep, true},
      {"ControlledCamera.Enable", 0},
      // Cameras.
      {"ControlledCamera.NearPlane", 11},
      {"ControlledCamera.FarPlane", 817000},
      {"CameraSelector.InitialCameraGroup", -1},
      // Sounds.
      {"Sounds.Ambient.MaxVolume", 30},
      {"Sounds.Waterfall.MinDistance", 200},
      {"Sounds.Waterfall.MaxDistance", 100000},
      {"Sounds.RolloffFactor", 1.6f},
      // Fish.
      {"Boids.NumGroups", 5},
      // Leaves flow.
      {"LeavesFlow.LeavesPerSecond", 0.51f},
      {"LeavesFlow.MoveSpeed", 15},
      {"LeavesFlow.Scale", 1},
      {"LeavesFlow.PositionNoise.Strength", 20},
      {"LeavesFlow.PositionNoise.Scale", 0.01f},
      // Waterfall.
      {"Waterfall.ReflectDepthFadeFactor", 250},
      // Shadow volumes of group 0.
      {"ShadowVolumes.MinFactor_01", 1},
      {"ShadowVolumes.FadeTime_01", 5},
      // Sun rays.
      {"SunRays.LifeTime.Min", 100},
      {"SunRays.LifeTime.Max", 150},
      {"SunRays.ShowTime.Min", 3},
      {"SunRays.ShowTime.Max", 4},
      {"SunRays.HideTime.Min", 3},
      {"SunRays.HideTime.Max", 4},
      {"SunRays.NumSimulateousRays.Min", 55},
      {"SunRays.NumSimulateousRays.Max", 85},
      {"SunRays.MaxOpacity", 0.3999999166f},
      {"SunRays.HideCameraDistance.Min", 100},
      {"SunRays.HideCameraDistance.Max", 200},
      // Fog of the foliage leaves (not the grass's "Fog.Color." keys).
      {"Fog.ColorR", 0.34f},
      {"Fog.ColorG", 0.43f},
      {"Fog.ColorB", 0.5f},
  };

  // Foliage wind of the section "Tree".
  struct WindRow {
    // Appended to "Leaves.Tree", so it brings its own leading dot.
    const char* suffix;
    // Either one value for a plain key, or up to four for a key per component.
    std::vector<float> values;
  };
  const WindRow wind[] = {
      {".WaveDistortX", {1, 1, 1, 1}},
      {".WaveDistortY", {1, 1, 1, 1}},
      {".WaveDistortZ", {1, 1, 1, 1}},
      {".WaveDirX", {-0.004f, 0.021f, 0.025f, 0.048f}},
      {".WaveDirY", {0.044f, -0.119f, 0.015f, -0.052f}},
      {".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}},
      {".LightingWaveScale", {0.4f, 0.2f, 0.1f, 0}},
      {".LightingScaleBias", {0, 1, 0.0000000447f, 0}},
      {".WaveFrequency", {1}},
      {".Wind.ChangeFrequency", {0.2f}},
      {".Wind.MaxScale", {1}},
      {".Wind.MinScale", {0.6f}},
  };
  const char* const kComponents[] = {".X", ".Y", ".Z", ".W"};
  for (const WindRow& row : wind) {
    const std::string key = std::string("Leaves.Tree") + row.suffix;
    // The number of values decides the form of the key. ".WaveFrequency" has one and becomes
    // "Leaves.Tree.WaveFrequency"; ".WaveDirX" has four and becomes "Leaves.Tree.WaveDirX.X" with
    // -0.004 through "Leaves.Tree.WaveDirX.W" with 0.048.
    if (row.values.size() == 1) {
      rows.push_back({key, row.values[0]});
      continue;
    }
    // The index also picks the component name, so a row must not hold more values than kComponents
    // has names.
    for (size_t i = 0; i < row.values.size(); ++i) rows.push_back({key + kComponents[i], row.values[i]});
  }

  // Fish groups: what differs per group, then what every group shares.
  struct GroupRow {
    // Position and dimension are in x, y, z order, matching kAxes below.
    float position[3], dimension[3], centerOfMass;
    float numBoids5;
  };
  // The place in this table is the group's number less one. A new group needs a row here, a higher
  // loop bound below and a new value in the "Boids.NumGroups" row.
  const GroupRow groups[] = {
      {{-550, -500, -100}, {450, 450, 20}, 0.3f, 10}, {{720, -440, -100}, {450, 450, 20}, 0.3f, 10},
      {{0, 860, -100}, {510, 270, 20}, 0.6f, 6},      {{650, 290, -100}, {400, 260, 20}, 0.5f, 6},
      {{0, -790, -100}, {800, 300, 20}, 0.4f, 10},
  };
  // Each entry is added once per group, so a value that starts to differ between groups has to
  // move from here to GroupRow.
  const std::vector<std::pair<const char*, float>> shared = {
      {".SetUsageSmoothedUpdate", 0},
      {".MaxUpdateDelta", 0},
      {".MaxUpdates", 0},
      {".SetToAll.FlockSpeedFactor", 0.8f},
      {".SetToAll.CollisionFactor", 0.7f},
      {".SetToAll.CollisionCheckRadius", 40},
      {".SetToAll.AreaDimensionsFactor", 1},
      {".SetToAll.FlockDirectionFactor", 0.1f},
      {".SetToAll.FlockDirectionCheckRadius", 50},
      {".SetToAll.ZAxizMovementFactor", 0.3f},
      {".SetToAll.ObstacleCheckDistance", 1},
      {".SetToAll.ObstacleCorrectionFactor", 30},
      {".SetToAll.Speed", 40},
      {".SetToAll.ScaleMin", 0.1f},
      {".SetToAll.ScaleMax", 0.12f},
      {".AnimationSpeed", 2},
      {".Noise.Scale.x", 0},
      {".Noise.Scale.y", 0},
      {".Noise.Scale.z", 0},
      {".Noise.Frequency.x", 0},
      {".Noise.Frequency.y", 0},
      {".Noise.Frequency.z", 0},
  };
  // These keys spell the axes in lower case, unlike the components of the wind keys.
  const char* const kAxes[] = {".x", ".y", ".z"};
  // Adds 34 rows per group: six for the area, one for the centre of mass, five fish counts and the
  // 22 shared ones.
  for (int g = 0; g < 5; ++g) {
    char name[32];
    // Names count from 1 and are padded to two digits: g = 2 gives "Boids.FishGroup03", whose area
    // lies at 0, 860, -100.
    snprintf(name, sizeof(name), "Boids.FishGroup%02d", g + 1);
    const std::string group = name;
    for (int a = 0; a < 3; ++a) {
      rows.push_back({group + ".AreaPosition" + kAxes[a], groups[g].position[a]});
      rows.push_back({group + ".AreaDimension" + kAxes[a], groups[g].dimension[a]});
    }
    rows.push_back({group + ".SetToAll.CenterOfMassFactor", groups[g].centerOfMass});
    // The first four counts are 10 in each group; only the fifth varies, being 6 in groups 3 and 4
    // and 10 in the others.
    for (int q = 1; q <= 4; ++q) rows.push_back({group + ".NumBoids_" + std::to_string(q), 10});
    rows.push_back({group + ".NumBoids_5", groups[g].numBoids5});
    for (const auto& row : shared) rows.push_back({group + row.first, row.second});
  }

  // The leaf fall of the area word "Vellin", with the editor's steps (0: none).
  const ShippedKey fall[] = {
      {"Max.NumLeaves", 60, 1},
      {"Max.MinInterval", 0, 0},
      {"Max.MaxInterval", 1, -1},
      {"Max.LeavesTime", 10, 0},
      {"Min.NumLeaves", 20, 1},
      {"Min.MinInterval", 0, 0},
      {"Min.MaxInterval", 1, -1},
      {"Min.LeavesTime", 10, 0},
      {"Med.NumLeaves", 40, 1},
      {"Med.MinInterval", 0, 0},
      {"Med.MaxInterval", 1, -1},
      {"Med.LeavesTime", 10, 0},
      {"BaseFallDirection.Strength.x", 0, 0},
      {"BaseFallDirection.Strength.y", 0, 0},
      {"BaseFallDirection.Strength.z", 0, 0},
      {"BaseFallDirection.Frequency.x", 0, 0},
      {"BaseFallDirection.Frequency.y", 0, 0},
      {"BaseFallDirection.Frequency.z", 0, 0},
      {"BaseFallDirection.x", 0, 0},
      {"BaseFallDirection.y", 0, 0},
      {"BaseFallDirection.z", -1, 0},
      {"Rotation.Strength.x", 300, 2},
      {"Rotation.Strength.y", 300, 2},
      {"Rotation.Strength.z", 100, 1},
      {"Rotation.Frequency.x", 0.0199999399f, -2},
      {"Rotation.Frequency.y", 0.0199999399f, -2},
      {"Rotation.Frequency.z", 0.0199999399f, -2},
      {"Translation.Strength.x", 50, 1},
      {"Translation.Strength.y", 50, 1},
      {"Translation.Strength.z", 0, 1},
      {"Translation.Frequency.x", 1, 0},
      {"Translation.Frequency.y", 1, 0},
      {"Translation.Frequency.z", 1, 0},
      {"AreaRadius", 500, 2},
      {"MinSpeed", 100, 2},
      {"MaxSpeed", 150, 1},
      {"Scale", 1.0099999905f, 0},
      {"DestHeight", -200, 1},
  };
  // Takes each row by value, because the table is const and the prefix is put in front of the
  // copy's key: "Max.NumLeaves" becomes "Leaffalls.Vellin.Max.NumLeaves".
  for (ShippedKey row : fall) {
    row.key = "Leaffalls.Vellin." + row.key;
    rows.push_back(row);
  }
  return rows;
}

// Keys the file holds although nothing takes a value from them.
const char* const kHeldKeys[] = {
    "ShadowVolumes.DestAmbient_01.r",          "ShadowVolumes.DestAmbient_01.g",
    "ShadowVolumes.DestAmbient_01.b",          "ShadowVolumes.Render",
    "Waterfall.TexturesPreview.Refraction.Enable", "Waterfall.TexturesPreview.Depth.Enable",
};

// Loads the text anew for each test, so no test sees what another did to the tree.
class ShippedTuningText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied before loading, so that whatever the log holds afterwards was written during the
    // load. The other way round, the reader's messages would be lost and the log test would pass
    // for nothing.
    ResetMainLog();
    // A failed load is fatal in SetUp, and GoogleTest then skips the test body, so no test runs on
    // an empty tree.
    ASSERT_TRUE(m_Tuning.LoadFromFile(CONTROL_FILE, 2));
  }

  // The leaf as loaded; looking it up creates nothing and activates nothing.
  TuningControl::CLeaf* Find(const std::string& key) {
    // The search starts at the root, so the full dotted key is needed. A key that isn't there
    // comes back as null, which the checks below rely on.
    TuningControl::CPathFinder finder(&m_Tuning.GetRoot());
    return finder.Find(key);
  }

  TuningControl m_Tuning;
};

// Compares the whole log text, so a line of any kind fails the test, not only errors.
TEST_F(ShippedTuningText, LoadsWithoutAReaderMessage) { EXPECT_EQ(GetMainLog()->GetText(), ""); }

TEST_F(ShippedTuningText, HoldsEveryShippedValue) {
  for (const ShippedKey& row : ShippedKeys()) {
    SCOPED_TRACE(row.key);
    const TuningControl::CLeaf* leaf = Find(row.key);
    // Every row is reported, not only the first one that fails.
    if (leaf == nullptr || leaf->m_Values.size() != 1) {
      // Tells a missing key from one with no value or several. Moving on to the next row also
      // keeps the lines below from reading through a null leaf or past an empty list.
      ADD_FAILURE() << (leaf ? "not a single value" : "missing");
      continue;
    }
    // Compares with a tolerance of a few float steps, so the decimal spelling in the table need
    // not match the file digit for digit.
    EXPECT_FLOAT_EQ(leaf->m_Values[0].m_fCurrent, row.value);
    // Checked in both directions: a row not marked as disabled fails if the file has its line
    // switched off.
    EXPECT_EQ(leaf->IsDisabled(), row.disabled);
    // Only the leaf-fall rows give a step; the others carry kAnyStep and are skipped here.
    if (row.stepExp != kAnyStep) {
      EXPECT_EQ(leaf->m_Info.m_nStepExp, row.stepExp);
    }
  }
  // Only their presence is checked; their values may change freely.
  for (const char* key : kHeldKeys) EXPECT_NE(Find(key), nullptr) << key;
}

}  // namespace shipped_tuning_test
