// Camera selection on the manual clock: cameras sorted by their names, groups in turn, the least
// shown camera of a group, the black fade, and how each camera's animation runs while it is shown.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Camera.h"
#include "BufferManager.h"
#include "CameraSelector.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "Timer.h"
#include "GardenCameras.h"
#include "TuningControl.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

namespace {

// The garden's cameras over a scene of their own, with the built-in tuning values.
struct CameraGarden {
  // The built-in values are loaded before InitCameras can run, so a test that wants another value
  // writes it through GetValue between this constructor and Build.
  CameraGarden() { m_Tuning.LoadFromResource(); }
  ~CameraGarden() {
    // The selector's entries hold plain pointers to cameras that were added to the scene, so they
    // are dropped before the scene is deleted.
    cameras.Clear();
    delete m_pMainScene;
  }
  void InitCameras() { cameras.InitCameras(m_pMainScene, m_fAspectRatio); }
  CGardenCameras& GetCameras() { return cameras; }

  // Declared before cameras, whose initializer takes its address; since members are destroyed in
  // reverse order, the tuning also outlives the cameras.
  TuningControl m_Tuning;
  // Null until a test or Build creates a scene; the destructor deletes it, which does nothing when
  // it is still null.
  Scene* m_pMainScene = nullptr;
  float m_fAspectRatio = 4.0f / 3.0f;
  CGardenCameras cameras{&m_Tuning};
};

// The application, whose tuning dispatch reaches the cameras.
class DispatchGarden : public CVellinGarden {
 public:
  DispatchGarden() : CVellinGarden("") {
    m_Tuning.LoadFromResource();
    // The handler is what carries m_Tuning.OnValueChanged into the application; CameraGarden sets
    // none, so tests of a value change need this class.
    m_Tuning.SetChangeHandler(this);
  }
  using CVellinGarden::m_pMainScene;
  using CVellinGarden::m_Tuning;
};

class CameraSelectionTest : public GardenFixture {
 protected:
  void SetUp() override {
    GardenFixture::SetUp();
    // The manual clock has to be in place before the global timers are reset, or they would start
    // from real time and the exact times expected below would not hold.
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    // A fixed seed makes the random choices repeat from run to run; tests that want several
    // sequences seed again themselves.
    std::srand(11);
  }
  // A scene loaded without a device leaves the process-wide buffer and state holders behind:
  // they go with the test, so that a later test's device reset finds none of them.
  void TearDown() override {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CDeviceStateManager::DestroyInstance();
    GardenFixture::TearDown();
  }

  // A camera whose animation runs from 0 to endMs, moving along x by one unit a second.
  static Camera* NewCamera(const std::string& name, int endMs) {
    ScenePack::Camera message;
    ScenePack::ObjectProperties* pObject = message.mutable_object();
    pObject->set_name(name);
    pObject->set_animtimestart(0);
    pObject->set_animtimeend(endMs);
    // Two keyframes suffice for a straight move: with endMs 6000 the camera goes from x = 0 at 0
    // ms to x = 6 at 6000 ms. An endMs of 0 would put both frames at the same time.
    for (int t : {0, endMs}) {
      ScenePack::MatrixFrame* pFrame = pObject->add_matrixframe();
      pFrame->set_time(t);
      D3DXMATRIX m;
      D3DXMatrixTranslation(&m, t * 0.001f, 0, 0);
      for (int i = 0; i < 16; ++i) pFrame->mutable_matrix()->add_values(m[i]);
    }
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 100.0f);
    for (int i = 0; i < 16; ++i) message.mutable_projectionmatrix()->add_values(projection[i]);
    // The caller takes the new camera and has to hand it to a scene with AddObject, since nothing
    // here deletes it.
    return new Camera(message);
  }
  // A garden whose main scene holds cameras of these names and animation ends, sorted by InitCameras.
  template <class Garden>
  void Build(Garden& garden, const std::map<std::string, int>& cameras) {
    // Works for both garden types because each exposes m_pMainScene and InitCameras. A test sets
    // the initial group and the aspect ratio before this call, so that InitCameras finds them.
    garden.m_pMainScene = new Scene(nullptr);
    // The map yields its entries sorted by name, whatever order the test lists them in, so the
    // cameras enter the scene in name order and a repeated name gives one camera.
    for (const auto& c : cameras) garden.m_pMainScene->AddObject(NewCamera(c.first, c.second));
    garden.InitCameras();
  }
  static void Advance(double seconds) {
    platform_testing::AdvanceClockMs(seconds * 1000.0);
    // The global timer is updated after the clock has moved, so that what reads the timer sees the
    // new time without a frame loop running.
    GetGlobalTimer()->Update();
  }
  // The camera shown after each switch: the clock runs on by each shown camera's duration.
  static std::vector<std::string> Showings(CameraSelector& selector, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      Camera* pCamera = selector.Update();
      names.push_back(pCamera ? pCamera->GetName() : "");
      // The clock also runs on after the last showing, so a switch is already due on return and a
      // second call carries on with the next camera.
      Advance(selector.GetDuration());
    }
    return names;
  }
  // Skips the six letters of "Camera" and reads digits up to the underscore: "Camera05_10_a" gives
  // 5. The name must have at least six characters.
  static int Group(const std::string& name) { return std::atoi(name.c_str() + 6); }
  Camera* Find(CameraGarden& garden, const std::string& name) { return garden.m_pMainScene->GetCamera(name); }
};

TEST_F(CameraSelectionTest, TheFadeEasesToBlackAroundEachSwitch) {
  CameraGarden garden;
  Build(garden, {{"Camera01_10_a", 1000}});
  CameraSelector& selector = garden.GetCameras().Selector();
  // The first Update takes the camera and starts its 10 seconds, against which the fade is
  // measured.
  ASSERT_NE(selector.Update(), nullptr);
  selector.SetBlackTime(3.0f);
  // Each row is a time since the switch and the expected factor, where 0 is black and 1 is the
  // full picture. With 3 s of black time in a 10 s showing, the picture eases in until 3 s and out
  // from 7 s; 1.5 s from either end is halfway, 0.5.
  const double table[][2] = {{0, 0}, {1.5, 0.5}, {3, 1}, {5, 1}, {7, 1}, {8.5, 0.5}, {10, 0}};
  double now = 0;
  for (const auto& row : table) {
    // The rows hold absolute times, so the clock moves by the difference: from 1.5 to 3 it
    // advances 1.5 s.
    Advance(row[0] - now);
    now = row[0];
    EXPECT_NEAR(selector.GetFadeFactor(), row[1], 1e-4) << "t = " << row[0];
  }
  // A black time above half the duration: the fade-in rules until it is over.
  selector.GetTimer().SetTime(5.0f);
  selector.SetBlackTime(6.0f);
  // Five seconds into a fade of six gives sin(5/6 π − π/2) = sin(π/3), about 0.866, and so a
  // factor of about 0.933.
  EXPECT_NEAR(selector.GetFadeFactor(), (std::sin(5.0 / 6.0 * M_PI - M_PI / 2) + 1) / 2, 1e-4);
}

TEST_F(CameraSelectionTest, AGroupShowsEachCameraOnceBeforeAnyTwiceAndNeverOneTwiceRunning) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    CameraGarden garden;
    Build(garden, {{"Camera01_10_a", 1000}, {"Camera01_10_b", 1000}, {"Camera01_10_c", 1000}});
    const std::vector<std::string> shown = Showings(garden.GetCameras().Selector(), 12);
    std::map<std::string, int> counts;
    for (size_t i = 0; i < shown.size(); ++i) {
      ASSERT_FALSE(shown[i].empty());
      if (i > 0) {
        EXPECT_NE(shown[i], shown[i - 1]) << i;
      }
      ++counts[shown[i]];
      // The lowest starts above any possible count. Looking up a camera not shown yet enters it
      // with 0, so it takes part in the comparison.
      int lowest = 1 << 30, highest = 0;
      for (const char* name : {"Camera01_10_a", "Camera01_10_b", "Camera01_10_c"}) {
        lowest = std::min(lowest, counts[name]);
        highest = std::max(highest, counts[name]);
      }
      // After the first showing the counts are 1, 0, 0, a spread of 1. A camera shown twice while
      // another still waits would make the spread 2.
      EXPECT_LE(highest - lowest, 1) << i;
    }
  }
}

TEST_F(CameraSelectionTest, GroupsTakeTurnsInOrderPassingOverGroupsWithoutCameras) {
  CameraGarden garden;
  // Group 4 has no camera; a lone camera is shown every time its group's turn comes.
  Build(garden, {{"Camera01_10_a", 1000}, {"Camera02_10_a", 1000}, {"Camera02_10_b", 1000},
                 {"Camera03_10_a", 1000}, {"Camera05_10_a", 1000}});
  // The count follows the highest group number, so the empty group 4 is included.
  ASSERT_EQ(garden.GetCameras().Selector().GetGroupCount(), 5);
  const std::vector<std::string> shown = Showings(garden.GetCameras().Selector(), 12);
  const std::vector<int> order = {1, 2, 3, 5};
  // No initial group is set here, so the first showing decides where in the order the comparison
  // begins.
  const auto first = std::find(order.begin(), order.end(), Group(shown[0]));
  // The offset below is only meaningful for a group that was found, so the test stops here
  // otherwise.
  ASSERT_NE(first, order.end()) << shown[0];
  // Starting at group 3 the offset is 2, and the expected groups run 3, 5, 1, 2, 3 and so on.
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(Group(shown[i]), order[(static_cast<size_t>(first - order.begin()) + i) % order.size()]) << i;
  // Twelve showings over four filled groups give each group three turns, and group 5 has only this
  // camera to show.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Camera05_10_a"), 3);
}

TEST_F(CameraSelectionTest, TheInitialGroupComesFirstAndAgainAfterAnyCameraSelectorChange) {
  DispatchGarden garden;
  *garden.m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = 2.0f;
  Build(garden, {{"Camera01_10_a", 1000}, {"Camera02_10_a", 1000}, {"Camera03_10_a", 1000}});
  EXPECT_EQ(Showings(garden.GetCameras().Selector(), 2), (std::vector<std::string>{"Camera02_10_a", "Camera03_10_a"}));
  // Without the change the next turn would go to group 1, after group 3. Black time has nothing to
  // do with groups, which shows that a change to another CameraSelector value restarts the order
  // too.
  garden.m_Tuning.OnValueChanged("CameraSelector.BlackTime", 2.0f);
  EXPECT_EQ(Showings(garden.GetCameras().Selector(), 2), (std::vector<std::string>{"Camera02_10_a", "Camera03_10_a"}));
  // Out of range: the turn goes on.
  *garden.m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = 4.0f;
  garden.m_Tuning.OnValueChanged("CameraSelector.InitialCameraGroup", 4.0f);
  // There are only three groups, so 4 is not taken; group 3 was shown last and the turn wraps
  // round to group 1.
  EXPECT_EQ(Showings(garden.GetCameras().Selector(), 1), (std::vector<std::string>{"Camera01_10_a"}));
}

TEST_F(CameraSelectionTest, StatisticsCountTheChangesAndEachCamerasShowings) {
  CameraGarden garden;
  *garden.m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = 1.0f;
  Build(garden, {{"Camera01_10_a", 1000}, {"Camera01_10_b", 1000}, {"Camera02_10_a", 1000}});
  // Groups 1, 2, 1, 2: each camera of group 1 once, the one of group 2 twice.
  Showings(garden.GetCameras().Selector(), 4);
  // Drops what building and the showings logged, so that the text holds the statistics alone.
  ResetMainLog();
  garden.GetCameras().Selector().PrintStatistics();
  std::vector<std::string> lines;
  const std::string text = GetMainLog()->GetText();
  // Each log line is a stamp, " - " and the message; the cut starts three characters past the
  // separator and ends before the line break.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const size_t stamp = text.find(" - ", start);
    lines.push_back(text.substr(stamp + 3, end - stamp - 3));
  }
  // The first camera, taken when nothing was shown before, counts as a change as well: 1 + 1 + 2
  // showings make 4.
  EXPECT_EQ(lines, (std::vector<std::string>{"============== Camera statistics ==============",
                                             "Num camera changes 4.",
                                             "============== Other cameras     ==============",
                                             "Camera01_10_a, (1)", "Camera01_10_b, (1)", "Camera02_10_a, (2)",
                                             "==============================================="}));
}

TEST_F(CameraSelectionTest, APlainCameraRunsItsWholeAnimationInItsDurationFromTheStartEachTime) {
  CameraGarden garden;
  *garden.m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = 3.0f;
  // Six seconds of animation over a 12 s showing run at half speed: 1500 ms after 3 s and 4500 ms
  // after 9 s.
  Build(garden, {{"Camera03_12_x", 6000}, {"Camera04_20_y", 4000}});
  CameraSelector& selector = garden.GetCameras().Selector();
  Camera* pCamera = Find(garden, "Camera03_12_x");
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    ASSERT_EQ(selector.Update(), pCamera);
    Advance(3);
    EXPECT_NEAR(pCamera->GetAnimationTimeMs(), 1500, 2);
    Advance(6);
    EXPECT_NEAR(pCamera->GetAnimationTimeMs(), 4500, 2);
    Advance(3);
    // The other camera's full turn lies between the two showings. The second pass expects 1500 ms
    // again, so the animation started over instead of going on from its end.
    ASSERT_EQ(selector.Update(), Find(garden, "Camera04_20_y"));
    Advance(20);
  }
}

TEST_F(CameraSelectionTest, AContinuousCameraResumesWhereItWasHeldAndFirstStartsAtARandomPoint) {
  std::set<int> firstStarts;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    // The pass before moved the clock on by 60 seconds, so the timers are reset for every seed.
    ResetGlobalTimers();
    CameraGarden garden;
    *garden.m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = 1.0f;
    Build(garden, {{"Camera01_30c200_01", 200000}, {"Camera02_20_01", 20000}});
    CameraSelector& selector = garden.GetCameras().Selector();
    Camera* pLong = Find(garden, "Camera01_30c200_01");
    ASSERT_EQ(selector.Update(), pLong);
    const float start = pLong->GetAnimationTimeMs();
    EXPECT_GE(start, 0.0f);
    EXPECT_LT(start, 200000.0f);
    firstStarts.insert(static_cast<int>(start));
    Advance(30);
    const float held = pLong->GetAnimationTimeMs();
    // The animation wraps at its end: a start at 190000 ms is held at 20000 ms after 30 s.
    EXPECT_NEAR(held, std::fmod(start + 30000.0f, 200000.0f), 5);  // 200 s of animation over 200 s
    ASSERT_EQ(selector.Update(), Find(garden, "Camera02_20_01"));
    Advance(20);
    ASSERT_EQ(selector.Update(), pLong);
    // The 20 seconds of the other camera's turn do not count for this one.
    EXPECT_NEAR(pLong->GetAnimationTimeMs(), held, 5);
    Advance(10);
    EXPECT_NEAR(pLong->GetAnimationTimeMs(), std::fmod(held + 10000.0f, 200000.0f), 5);
  }
  // A fixed starting point would leave a single entry in the set for all six seeds.
  EXPECT_GT(firstStarts.size(), 1u);
}

TEST_F(CameraSelectionTest, NamesGiveGroupsDurationsAndSpeedsAndBadNamesAreLeftOut) {
  CameraGarden garden;
  // Set before Build, because InitCameras passes the ratio on to the cameras.
  garden.m_fAspectRatio = 1.6f;
  Build(garden, {{"Camera02_25_a", 5000},
                 {"Camera02_40c80_b", 8000},
                 {"Top", 1000},
                 {"Camera00_10_z", 1000},
                 {"Camera03_0_z", 1000},
                 {"Camera03_10c0_z", 1000},
                 {"Camera99999999999_10_z", 1000}});
  const std::string log = GetMainLog()->GetText();
  // Two messages are told apart: a name that does not have the pattern at all, and one that has it
  // but carries a zero or a number too large for an int.
  EXPECT_NE(log.find("FAILED to match camera name: Top\n"), std::string::npos);
  for (const char* bad : {"Camera00_10_z", "Camera03_0_z", "Camera03_10c0_z", "Camera99999999999_10_z"})
    EXPECT_NE(log.find(std::string("Bad camera ") + bad + ".\n"), std::string::npos) << bad;
  const auto& groups = garden.GetCameras().Selector().GetGroups();
  // The rejected names of group 3 and beyond do not lengthen the list, and group 1 exists only as
  // an empty place before group 2.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0]->Empty());
  ASSERT_EQ(groups[1]->GetMembers().size(), 2u);
  const TCameraInfo& plain = groups[1]->GetMembers()[0];
  const TCameraInfo& continuous = groups[1]->GetMembers()[1];
  EXPECT_EQ(plain.camera->GetName(), "Camera02_25_a");
  EXPECT_FLOAT_EQ(plain.duration, 25.0f);
  // 5 s of animation over 25 s shown give 0.2.
  EXPECT_FLOAT_EQ(plain.speed, 0.2f);
  EXPECT_FALSE(plain.continuous);
  EXPECT_FLOAT_EQ(continuous.duration, 40.0f);
  // For a continuous camera the number after the "c" sets the pace, not the time shown: 8 s of
  // animation over 80 s give 0.1, although a showing lasts 40 s.
  EXPECT_FLOAT_EQ(continuous.speed, 0.1f);
  EXPECT_TRUE(continuous.continuous);
  // Every camera gets the aspect ratio and the planes, matched or not.
  for (const char* name : {"Camera02_25_a", "Top"}) {
    EXPECT_FLOAT_EQ(Find(garden, name)->GetAspectRatio(), 1.6f) << name;
    EXPECT_FLOAT_EQ(Find(garden, name)->GetNearPlane(), 11.0f) << name;
    EXPECT_FLOAT_EQ(Find(garden, name)->GetFarPlane(), 817000.0f) << name;
  }
}

TEST_F(CameraSelectionTest, WithoutCamerasTheSelectorKeepsWhatItShows) {
  CameraGarden garden;
  Build(garden, {{"Top", 1000}});
  CameraSelector& selector = garden.GetCameras().Selector();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(selector.Update(), nullptr);
    Advance(1);
  }
  // A camera added later is taken at the next due switch; the empty group before it is passed over.
  Camera* pCamera = NewCamera("Camera02_10_a", 1000);
  garden.m_pMainScene->AddObject(pCamera);
  // Filled by hand, since InitCameras has already run and would not see this camera; only the
  // camera and its group are set.
  TCameraInfo info;
  info.camera = pCamera;
  info.group = 2;
  selector.AddCamera(info);
  EXPECT_EQ(selector.Update(), pCamera);
  EXPECT_FLOAT_EQ(selector.GetDuration(), 10.0f);
  // With a single camera in a single filled group, each due switch has to take the same one again.
  for (int i = 0; i < 3; ++i) {
    Advance(10);
    EXPECT_EQ(selector.Update(), pCamera);
  }
}

TEST_F(CameraSelectionTest, TheBuiltInGardenSortsItsCamerasIntoNineGroups) {
  CameraGarden garden;
  // The scene is made here and not by Build, because its cameras come from the scene file.
  garden.m_pMainScene = new Scene(nullptr);
  garden.m_pMainScene->Load("vellingarden.SSS", nullptr);
  garden.InitCameras();
  const std::string log = GetMainLog()->GetText();
  EXPECT_EQ(log.find("FAILED to match camera name"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bad camera"), std::string::npos) << log;
  std::vector<size_t> sizes;
  int cameras = 0;
  for (const auto& pGroup : garden.GetCameras().Selector().GetGroups()) {
    sizes.push_back(pGroup->GetMembers().size());
    for (const TCameraInfo& info : pGroup->GetMembers()) {
      ++cameras;
      EXPECT_FLOAT_EQ(info.camera->GetNearPlane(), 11.0f);
      EXPECT_FLOAT_EQ(info.camera->GetFarPlane(), 817000.0f);
      // Only the first group's cameras carry their animation on from one showing to the next.
      EXPECT_EQ(info.continuous, info.group == 1) << info.camera->GetName();
      EXPECT_GE(info.duration, 20.0f);
      EXPECT_LE(info.duration, 80.0f);
    }
  }
  EXPECT_EQ(cameras, 22);
  // The nine sizes add up to the 22 cameras counted above, and no group is empty.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 2, 4, 2, 2, 2, 2, 2}));
}

}  // namespace
