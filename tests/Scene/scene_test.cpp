/*
 * Exercises the camera's projection and view, and the scene as owner and index of named objects.
 * Objects are made with new and handed to AddObject; the scene then finds them by name and type,
 * visits them by regular expression and deletes them when it is destroyed, unless they were
 * refused or removed first. The last tests cover load hooks, which are also chosen by whole-name
 * patterns, and the hash of parsed archives. The log is shared, so the fixture resets it around
 * each test, and some tests look for their messages in it.
 */
#include <windows.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Object.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Utils/tuning_test_log.h"

namespace {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    // An empty log lets the duplicate-name test compare the whole list of messages.
    ResetMainLog();
  }
  void TearDown() override {
    ResetMainLog();
    platform_testing::ResetAll();
  }
};

// Counts its deletions, to see what the scene releases.
struct Counted : Object {
  Counted(const std::string& name, int* pDeleted) : Object(name), pDeleted(pDeleted) {}
  ~Counted() override { ++*pDeleted; }
  // The counter must outlive the object, so tests declare it before the block that holds the
  // scene.
  int* pDeleted;
};

TEST_F(SceneTest, ProjectionFollowsFieldOfViewAspectAndCorrection) {
  // At this angle the vertical scale is cot(45 degrees) = 1, which leaves _11 as 1 / aspect
  // without correction. With correction _11 stays 0.75 and _22 becomes 0.75 x aspect: 0.75 x
  // 1.7778 = 1.3333.
  const float kHalfPi = 1.5707964f;
  struct Case {
    float aspect;
    bool correction;
    float p11, p22;
  } cases[] = {
      {1.3333334f, false, 0.75f, 1.0f},
      {1.3333334f, true, 0.75f, 1.0f},  // 4:3 is the reference picture
      {1.7777778f, false, 0.5625f, 1.0f},
      {1.7777778f, true, 0.75f, 1.3333334f},  // wider: the vertical view shrinks, width kept
      {1.25f, true, 0.75f, 0.9375f},          // narrower: the vertical view grows
  };
  for (const Case& c : cases) {
    Camera camera("Camera01");
    camera.SetFov(kHalfPi);
    camera.SetFovCorrection(c.correction);
    camera.SetAspectRatio(c.aspect);
    const D3DXMATRIX& p = camera.GetProjection();
    EXPECT_NEAR(p._22, c.p22, 1e-5) << c.aspect << " " << c.correction;
    EXPECT_NEAR(p._11, c.p11, 1e-5) << c.aspect << " " << c.correction;
    EXPECT_FLOAT_EQ(camera.GetAspectRatio(), c.aspect);
    // Near 10 and far 10000 of a camera built by name.
    EXPECT_NEAR(p._33, 10000.0f / 9990.0f, 1e-6);
    EXPECT_NEAR(p._43, -10.0f * 10000.0f / 9990.0f, 1e-3);
  }
}

TEST_F(SceneTest, OrthographicCameraIgnoresFieldOfViewAndAspect) {
  Camera camera("Top");
  // The sizes give the scales 2 / 200 and 2 / 100. Depth is scaled by 1 / (101 - 1) and shifted by
  // -1 / 100, so the near plane lands on 0. With _44 = 1 and _34 = 0 there is no perspective
  // divide.
  camera.SetOrthoSize(200.0f, 100.0f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(101.0f);
  camera.SetOrthographic(true);
  camera.SetFovCorrection(true);
  camera.SetAspectRatio(3.0f);
  const D3DXMATRIX& p = camera.GetProjection();
  EXPECT_FLOAT_EQ(p._11, 0.01f);
  EXPECT_FLOAT_EQ(p._22, 0.02f);
  EXPECT_FLOAT_EQ(p._33, 0.01f);
  EXPECT_FLOAT_EQ(p._43, -0.01f);
  EXPECT_FLOAT_EQ(p._44, 1.0f);
  EXPECT_FLOAT_EQ(p._34, 0.0f);
}

TEST_F(SceneTest, CameraLooksAlongNegativeLocalZOrAtItsTarget) {
  Camera camera("Camera01");
  camera.UpdateViewMatrix();
  D3DXVECTOR3 look = camera.GetLookDirection();
  EXPECT_FLOAT_EQ(look.z, -1.0f);
  EXPECT_FLOAT_EQ(camera.GetUpVector().y, 1.0f);

  // The direction follows the target with no further UpdateViewMatrix call and has unit length:
  // (0, 10, 0) reads as (0, 1, 0).
  camera.SetTargetPoint(D3DXVECTOR3(0.0f, 10.0f, 0.0f));
  look = camera.GetLookDirection();
  EXPECT_NEAR(look.x, 0.0f, 1e-6);
  EXPECT_NEAR(look.y, 1.0f, 1e-6);
  EXPECT_NEAR(look.z, 0.0f, 1e-6);
  EXPECT_NEAR(camera.GetUpVector().z, 1.0f, 1e-6);  // Z up while looking at a target
  camera.ClearTarget();
  EXPECT_FLOAT_EQ(camera.GetLookDirection().z, -1.0f);
}

TEST_F(SceneTest, SwappedCameraReportsAndTakesPositionsWithYAndZExchanged) {
  Camera camera("Camera01");
  camera.SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(camera.GetWorldPosition(), &camera.m_mWorld._41);
  camera.SetSwapYZ(true);
  camera.SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  EXPECT_FLOAT_EQ(camera.m_mLocal._42, 3.0f);
  EXPECT_FLOAT_EQ(camera.m_mLocal._43, 2.0f);
  // SetPosition was checked on the local matrix, so the world row is filled by hand to test
  // reading apart from writing.
  camera.m_mWorld._41 = 4.0f, camera.m_mWorld._42 = 5.0f, camera.m_mWorld._43 = 6.0f;
  const float* p = camera.GetWorldPosition();
  EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{4.0f, 6.0f, 5.0f}));
}

TEST_F(SceneTest, TypesComeFromTheFirstVirtualOperation) {
  Object node("Node");
  Camera camera("Cam");
  Object* asObject = &camera;
  EXPECT_EQ(node.GetType(), 3);
  EXPECT_EQ(asObject->GetType(), 2);
}

TEST_F(SceneTest, DuplicateNameIsRefusedWithALogLineAndTheFirstObjectStays) {
  int deleted = 0;
  // Made before the block because it has to outlive the scene that refuses it.
  Counted* second = new Counted("Tree", &deleted);
  {
    Scene scene(nullptr);
    Object* first = new Object("Tree");
    scene.AddObject(first);
    scene.AddObject(second);
    EXPECT_EQ(scene.GetObject("Tree", 3), first);
    EXPECT_EQ(scene.GetObjects().size(), 1u);
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"ERROR: object \"Tree\" already exists in the scene!\n"}));
    EXPECT_EQ(first->GetParent(), scene.GetRoot());
  }
  EXPECT_EQ(deleted, 0);  // the caller still owns the refused object
  delete second;
}

TEST_F(SceneTest, LookupsCheckTheType) {
  Scene scene(nullptr);
  Camera* camera = new Camera("Camera01");
  GeomObject* rock = new GeomObject("Rock01");
  ScenePack::Scene archive;
  Light* lamp = new Light(*scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity()));
  for (Object* o : {static_cast<Object*>(camera), static_cast<Object*>(rock), static_cast<Object*>(lamp)})
    scene.AddObject(o);
  scene.AddObject(new Object("Dummy"));
  EXPECT_EQ(scene.GetCamera("Camera01"), camera);
  // Type 3 accepts an object of another type, while type 0 turns the camera away.
  EXPECT_EQ(scene.GetObject("Camera01", 3), camera);
  EXPECT_EQ(scene.GetObject("Camera01", 0), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Camera01"), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Rock01"), rock);
  EXPECT_EQ(scene.GetLight("Lamp"), lamp);
  EXPECT_EQ(scene.GetLight("Rock01"), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Dummy"), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Nothing"), nullptr);
  EXPECT_EQ(scene.GetCamera("Dummy"), nullptr);
  EXPECT_EQ(scene.GetCamera("camera01"), nullptr);  // names compare with case
}

TEST_F(SceneTest, MatchingVisitsWholeNameMatchesInByteOrder) {
  Scene scene(nullptr);
  // The names are added out of order. Byte order puts upper case before lower case and digits
  // before the underscore, so Camera10 precedes Camera_Top and camera2 comes last.
  for (const char* name : {"camera2", "Camera10", "Camera01", "MyCamera", "Camera_Top", "Zed"})
    scene.AddObject(new Object(name));
  auto visit = [&scene](const std::string& pattern) {
    std::vector<std::string> names;
    scene.ForEachObjectMatching(pattern, [&names](Object* o) { names.push_back(o->GetName()); });
    return names;
  };
  EXPECT_EQ(visit(".*"),
            (std::vector<std::string>{"Camera01", "Camera10", "Camera_Top", "MyCamera", "Zed", "camera2"}));
  EXPECT_EQ(visit("Camera.*"), (std::vector<std::string>{"Camera01", "Camera10", "Camera_Top"}));
  EXPECT_EQ(visit("Camera\\d+"), (std::vector<std::string>{"Camera01", "Camera10"}));

  // The second overload passes the data pointer on to the callback; one match adds the 7 once.
  int calls = 0, step = 7;
  scene.ForEachObjectMatching(
      "Zed", [&calls](Object*, void* data) { calls += *static_cast<int*>(data); }, &step);
  EXPECT_EQ(calls, 7);
  // A bad pattern is logged and visits nothing.
  EXPECT_TRUE(visit("Camera(").empty());
  EXPECT_NE(GetMainLog()->GetText().find("Error: bad regular expression \"Camera(\""), std::string::npos);
}

TEST_F(SceneTest, DestructorDeletesEveryRegisteredObject) {
  int deleted = 0;
  {
    Scene scene(nullptr);
    for (const char* name : {"a", "b", "c"}) scene.AddObject(new Counted(name, &deleted));
    Counted* unregistered = new Counted("d", &deleted);
    scene.AddObject(unregistered);
    // Removal does not delete the object, so the count stays 0 until the caller's own delete. That
    // one and the three still registered make 4.
    scene.RemoveObject(unregistered);
    EXPECT_EQ(scene.GetObject("d", 3), nullptr);
    EXPECT_EQ(deleted, 0);
    delete unregistered;
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 4);
}

TEST_F(SceneTest, AspectRatioReachesEveryCameraThroughMatching) {
  Scene scene(nullptr);
  Camera* a = new Camera("Camera01");
  Camera* b = new Camera("Camera02");
  scene.AddObject(a);
  scene.AddObject(b);
  scene.AddObject(new Object("Dummy"));
  scene.ForEachObjectMatching(".*", [](Object* o) {
    // The pattern also visits the plain object, so the type is checked before the downcast.
    if (o->GetType() == Object::kCamera) static_cast<Camera*>(o)->SetAspectRatio(1.6f);
  });
  for (Camera* c : {a, b}) {
    EXPECT_FLOAT_EQ(c->GetAspectRatio(), 1.6f);
    EXPECT_NEAR(c->GetProjection()._11, 1.0f / 1.6f, 1e-6);
  }
}

}  // namespace

TEST_F(SceneTest, LoadHooksRunInPatternOrderOnWholeNameMatches) {
  Scene scene(nullptr);
  std::vector<std::string> calls;
  auto hook = [&calls](const char* tag) {
    // The tag is captured by value because the parameter is gone by the time the hook runs; the
    // list is captured by reference.
    return [&calls, tag](bool beginning) { calls.push_back(std::string(tag) + (beginning ? "+" : "-")); };
  };
  scene.SetLoadHook("Tree.*", hook("tree"));
  scene.SetLoadHook(".*01", hook("any01"));
  scene.SetLoadHook("Tree", hook("exact"));
  // Hooks run in the order of the pattern text, not of setting: ".*01" sorts before "Tree.*". The
  // pattern "Tree" stays out because it would have to match the whole name.
  scene.RunLoadHooks("Tree01", true);
  scene.RunLoadHooks("MyTree01", false);
  EXPECT_EQ(calls, (std::vector<std::string>{"any01+", "tree+", "any01-"}));

  calls.clear();
  // Setting a pattern again replaces its hook. The name "Tree" matches both "Tree" and "Tree.*",
  // and the shorter pattern sorts first.
  scene.SetLoadHook("Tree.*", hook("replaced"));
  scene.RunLoadHooks("Tree", true);
  EXPECT_EQ(calls, (std::vector<std::string>{"exact+", "replaced+"}));

  // An empty function is stored without complaint and throws when a load runs it.
  scene.SetLoadHook("Empty", std::function<void(bool)>());
  EXPECT_THROW(scene.RunLoadHooks("Empty", true), std::bad_function_call);
  calls.clear();
  scene.SetLoadHook("(", hook("bad"));
  // The name equals the pattern's text, yet a pattern that does not compile matches nothing.
  scene.RunLoadHooks("(", true);
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(GetMainLog()->GetText().find("Error: bad regular expression \"(\""), std::string::npos);
}

TEST_F(SceneTest, ParsedArchivesAreHashedWithFnv1a) {
  const Scene::Fnv1aHash hash;
  EXPECT_EQ(hash(""), 0x811c9dc5u);
  EXPECT_EQ(hash("a"), 0xe40c292cu);
  EXPECT_EQ(hash("foobar"), 0xbf9cf968u);
  // A signed char would widen 0xff to 0xffffffff and change the upper bits before the
  // multiplication.
  EXPECT_EQ(hash("\xff"), (0x811c9dc5u ^ 0xffu) * 16777619u);  // bytes are unsigned
}
