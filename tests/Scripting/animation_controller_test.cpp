// The animation controller: records by name over key-matrix, mesh-frame and skeletal animations,
// their starts, speeds, lengths and progress, the skinning bindings it makes and takes down, and
// its script methods.
#include "AnimationController.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Log.h"
#include "LuaBinding.h"
#include "Mesh.h"
#include "Scene.h"
#include "skinned_scene_fixture.h"
#include "ScenePackBuilder.h"
#include "SkeletalAnimationModifier.h"
#include "Timer.h"

namespace {

size_t ControllerLogCount(const std::string& text) {
  const std::string log = GetMainLog()->GetText();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class AnimationControllerTest : public SkinnedSceneFixture {
 protected:
  void SetUp() override {
    SkinnedSceneFixture::SetUp();
    controller.reset(new AnimationController);  // its timer runs over this test's global timer
  }
  void TearDown() override {
    controller.reset();
    SkinnedSceneFixture::TearDown();
  }

  // An archive object whose keys at 0, 500 and 1000 ms move it to x = 0, 1 and 2 (frames 0, 15, 30).
  GeomObject* AddWalker(const std::string& name) {
    ScenePack::GeomObject message;
    scenepack::SetObject(message.mutable_object(), name, "", scenepack::EvenKeys(3, 500));
    GeomObject* pObject = new GeomObject(message, scene.get());
    scene->AddObject(pObject);
    return pObject;
  }
  // An archive object with mesh frames at 0, 500 and 1000 ms.
  GeomObject* AddMorpher(const std::string& name) {
    ScenePack::GeomObject message;
    scenepack::SetObject(message.mutable_object(), name, "", {{0, scenepack::Identity()}});
    for (int k = 0; k < 3; ++k) {
      ScenePack::MeshFrame* frame = message.add_meshframe();
      frame->set_time(500 * k);
      scenepack::SetGridMesh(frame->add_mesh(), "M", 0x112, 1, 1);
    }
    GeomObject* pObject = new GeomObject(message, scene.get());
    scene->AddObject(pObject);
    return pObject;
  }
  std::unique_ptr<AnimationController> controller;
};

TEST_F(AnimationControllerTest, MatrixAnimationsPlayTheirFrameRanges) {
  GeomObject* pWalker = AddWalker("Walker");
  GeomObject* pOther = AddWalker("Other");
  controller->AddMatrixAnimation("first half", pWalker, 0, 15);
  controller->AddMatrixAnimation("whole", pWalker,
                                 AnimationController::kObjectRangeStart, AnimationController::kObjectRangeEnd);
  controller->AddMatrixAnimation("twice", pWalker, 0, 30);
  controller->AddMatrixAnimation("twice", pOther, 0, 30);

  // The markers stand for the object's own range: at 0.75 s the whole range is at x = 1.5; the
  // first half has looped to x = 0.6 at 0.8 s.
  ASSERT_TRUE(controller->Start(0.0f, "whole", -1, true, false));
  At(0.75f);
  UpdateScene();
  EXPECT_NEAR(pWalker->m_mLocal._41, 1.5f, 1e-4f);
  At(0.0f);
  ASSERT_TRUE(controller->Start(0.0f, "first half", -1, true, false));
  At(0.8f);
  UpdateScene();
  EXPECT_NEAR(pWalker->m_mLocal._41, 0.6f, 1e-4f);

  // Two cycles with reset on end: the range twice, then the first frame. The first record of a
  // name is the one started.
  At(1.0f);
  ASSERT_TRUE(controller->Start(0.0f, "twice", 2, true, true));
  struct Step {
    float t;
    float x;
    bool started;
  };
  for (const Step& step : {Step{1.5f, 1.0f, true}, Step{2.5f, 1.0f, true}, Step{3.5f, 0.0f, false}}) {
    At(step.t);
    UpdateScene();
    EXPECT_NEAR(pWalker->m_mLocal._41, step.x, 1e-4f) << step.t;
    EXPECT_EQ(controller->IsAnimationStarted("twice"), step.started) << step.t;
  }
  EXPECT_FALSE(pOther->IsAnimationStarted(false));
  EXPECT_EQ(controller->GetCurrent()->object, pWalker);

  // Stop halts the first record's object where it is.
  At(4.0f);
  ASSERT_TRUE(controller->Start(0.0f, "twice", -1, true, false));
  At(4.25f);
  UpdateScene();
  controller->Stop("twice");
  At(4.75f);
  UpdateScene();
  EXPECT_NEAR(pWalker->m_mLocal._41, 0.5f, 1e-4f);
  EXPECT_EQ(pOther->GetAnimationSpeed(), 1.0f);
}

TEST_F(AnimationControllerTest, LengthsSpeedsAndProgress) {
  GeomObject* pWalker = AddWalker("Walker");
  controller->AddMatrixAnimation("walk", pWalker, 0, 30);
  controller->AddMatrixAnimation("run", pWalker, 0, 30);
  controller->AddMatrixAnimation("empty", pWalker, 10, 10);

  // A record that is not current keeps its speed for its next start.
  controller->SetAnimationSpeed("run", 2.0f);
  EXPECT_FLOAT_EQ(controller->GetAnimationLength("run"), 0.5f);
  EXPECT_FLOAT_EQ(controller->GetAnimationLength("walk"), 1.0f);
  ASSERT_TRUE(controller->Start(0.0f, "walk", -1, true, false));
  controller->SetAnimationSpeed("run", 3.0f);
  EXPECT_EQ(pWalker->GetAnimationSpeed(), 1.0f);
  // The current one changes the running animation too.
  controller->SetAnimationSpeed("walk", 0.5f);
  EXPECT_EQ(pWalker->GetAnimationSpeed(), 0.5f);
  At(0.5f);
  EXPECT_NEAR(controller->GetAnimationProgress("walk"), 0.25f, 1e-4f);

  // Speed 0 and empty ranges give 0, not infinities or NaN.
  controller->SetAnimationSpeed("run", 0.0f);
  EXPECT_EQ(controller->GetAnimationLength("run"), 0.0f);
  ASSERT_TRUE(controller->Start(0.0f, "run", -1, true, false));
  EXPECT_EQ(controller->GetDuration(), 0.0f);
  At(0.75f);
  const float progress = controller->GetAnimationProgress("run");
  EXPECT_TRUE(progress >= 0.0f && progress <= 1.0f) << progress;
  controller->SetAnimationSpeed("empty", 0.0f);
  EXPECT_EQ(controller->GetAnimationLength("empty"), 0.0f);
  EXPECT_EQ(controller->GetAnimationProgress("empty"), 0.0f);
}

TEST_F(AnimationControllerTest, UnknownNamesAndParametersAreLogged) {
  GeomObject* pWalker = AddWalker("Walker");
  controller->AddMatrixAnimation("walk", pWalker, 0, 30);
  AnimationStartParams params;
  EXPECT_FALSE(controller->StartWithParameters(params));
  EXPECT_FALSE(controller->Start(0.0f, "fly", -1, true, false));
  EXPECT_FALSE(controller->StartBlended(0.5f, "fly", -1, 0.0f, true, false));
  controller->Stop("fly");
  controller->SetAnimationSpeed("fly", 2.0f);
  EXPECT_EQ(controller->GetAnimationLength("fly"), 0.0f);
  EXPECT_FALSE(controller->IsAnimationStarted("fly"));
  EXPECT_FALSE(controller->IsAnyAnimationStarted());
  const char* const lines[] = {
      "Error at function AnimationController::Start wrong animation parameters.\n",
      "Error at function AnimationController::Start no animation with given name \"fly\".\n",
      "Error at function AnimationController::StartBlended no animation with given name \"fly\".\n",
      "Error at function AnimationController::Stop no animation with given name \"fly\".\n",
      "Error at function AnimationController::SetAnimationSpeed no animation with given name \"fly\".\n",
      "Error at function AnimationController::GetAnimationLength no animation with name \"fly\".\n",
      ("ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
       "animation \"fly\".\n"),
  };
  for (const char* line : lines) EXPECT_EQ(ControllerLogCount(line), 1u) << line;

  // Parameters with a blend time start blended and give the start time.
  At(2.0f);
  params.name = "walk";
  params.blendTime = 0.25f;
  EXPECT_TRUE(controller->StartWithParameters(params));
  EXPECT_EQ(params.startTime, 2.0f);
  EXPECT_TRUE(pWalker->GetTrack().blending);
  EXPECT_TRUE(controller->IsAnyAnimationStarted());
}

TEST_F(AnimationControllerTest, MeshAnimationsCannotBlend) {
  GeomObject* pMorpher = AddMorpher("Morpher");
  controller->AddMeshAnimation("morph", pMorpher, 0, 30);
  At(1.0f);
  EXPECT_FALSE(controller->StartBlended(0.5f, "morph", -1, 0.0f, true, false));
  EXPECT_EQ(ControllerLogCount("Error at function AnimationController::StartBlended impossible to start mesh "
                               "animation with blending.\n"),
            1u);
  // The record became current before the refusal.
  ASSERT_NE(controller->GetCurrent(), nullptr);
  EXPECT_EQ(controller->GetCurrent()->name, "morph");
  EXPECT_EQ(controller->GetStartMark(), 1.0f);
  EXPECT_FLOAT_EQ(controller->GetDuration(), 1.0f);
  EXPECT_FALSE(controller->IsAnimationStarted("morph"));
  // Without blending the mesh frames play.
  EXPECT_TRUE(controller->Start(0.0f, "morph", -1, true, false));
  EXPECT_TRUE(controller->IsAnimationStarted("morph"));
  At(1.5f);
  EXPECT_NEAR(controller->GetAnimationProgress("morph"), 0.5f, 1e-3f);
}

// A skeletal animation binds the strip to its bones once, plays the bone chain with the strip
// following it, and the controller's end takes the modifier off and turns culling back on.
TEST_F(AnimationControllerTest, SkeletalAnimationBindsAndTakesDownItsModifier) {
  GeomObject* pStrip = LoadStrip();
  Mesh* pMesh = pStrip->GetMesh(0);
  controller->AddSkeletalAnimation("bend", 0, 30, scene.get(), "StripBone0", "Strip");
  controller->AddSkeletalAnimation("bend again", 0, 15, scene.get(), "StripBone0", "Strip");
  EXPECT_EQ(controller->GetBindingCount(), 1u);
  EXPECT_EQ(controller->GetAnimationCount(), 2u);
  ASSERT_NE(pStrip->FindModifier("SkeletalAnimationModifierSSE", 0), nullptr);
  EXPECT_EQ(pStrip->FindModifier("SkeletalAnimationModifierSSE", 1), nullptr);
  EXPECT_FALSE(pMesh->GetFrustumCulling());
  EXPECT_FALSE(scene->GetGeomObject("StripBone2")->IsVisible());

  ASSERT_TRUE(controller->Start(0.0f, "bend", -1, true, false));
  EXPECT_TRUE(controller->IsAnimationStarted("bend"));  // the bones below the root are animated
  At(1.0f - 1e-3f);
  UpdateScene();
  // The tip of row y = 0 follows the last bone, turned by 60 degrees at each of two joints.
  const D3DXVECTOR3 tip = [&] {
    const std::vector<uint8_t>& bound = pMesh->GetVertexData();
    for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i) {
      D3DXVECTOR3 p;
      std::memcpy(&p, &bound[i * pMesh->GetStride()], 12);
      if (p.x == 6.0f && p.y == 0.0f) {
        std::memcpy(&p, static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false)) + i * pMesh->GetStride(), 12);
        return p;
      }
    }
    return D3DXVECTOR3(-1, -1, -1);
  }();
  // Joints at (2, 0) and (2 + 2 cos 60, 2 sin 60); the tip 2 further at 120 degrees.
  EXPECT_NEAR(tip.x, 2.0f + 1.0f - 1.0f, 0.02f);
  EXPECT_NEAR(tip.y, 1.7320508f + 1.7320508f, 0.02f);

  controller->SetSkinningEnabled(false);
  auto* pModifier = static_cast<SkeletalAnimationModifierSSE*>(pStrip->FindModifier("SkeletalAnimationModifierSSE", 0));
  EXPECT_FALSE(pModifier->IsEnabled());
  controller.reset();
  EXPECT_EQ(pStrip->GetModifierCount(), 0);
  EXPECT_TRUE(pMesh->GetFrustumCulling());
}

TEST_F(AnimationControllerTest, SkeletalAnimationOfMissingObjects) {
  LoadStrip();
  controller->AddSkeletalAnimation("none", 0, 30, scene.get(), "StripBone0", "Nothing");
  EXPECT_EQ(ControllerLogCount("Error while adding animation no GeomObject with name \"Nothing\"\n"), 1u);
  controller->AddSkeletalAnimation("rootless", 0, 30, scene.get(), "Nobody", "Strip");
  EXPECT_EQ(ControllerLogCount("Error while adding animation no object with name \"Nobody\"\n"), 1u);
  EXPECT_EQ(controller->GetAnimationCount(), 0u);
  EXPECT_EQ(controller->GetBindingCount(), 1u);
}

// An actor class binding a controller to one object, for the script methods.
struct ControllerActor {
  static const char* const kLuaClassName;
  static const LuaMethod<ControllerActor> kLuaMethods[];
  static Object* s_pObject;
  int AddAnimation(lua_State* L) { return controller.AddAnimation(L, s_pObject); }
  int Start(lua_State* L) { return controller.Start(L); }
  int Stop(lua_State* L) { return controller.Stop(L); }
  int GetAnimationLength(lua_State* L) { return controller.GetAnimationLength(L); }
  AnimationController controller;
};
Object* ControllerActor::s_pObject = nullptr;
const char* const ControllerActor::kLuaClassName = "ControllerActor";
const LuaMethod<ControllerActor> ControllerActor::kLuaMethods[] = {
    {"AddAnimation", &ControllerActor::AddAnimation},
    {"Start", &ControllerActor::Start},
    {"Stop", &ControllerActor::Stop},
    {"GetAnimationLength", &ControllerActor::GetAnimationLength},
    {nullptr, nullptr}};

TEST_F(AnimationControllerTest, ScriptMethodsCheckTheirArguments) {
  ControllerActor::s_pObject = AddWalker("Walker");
  lua_State* L = InitLuaState();
  ASSERT_NE(L, nullptr);
  RegisterLuaClass<ControllerActor>(L);
  ASSERT_TRUE(RunLuaText(L, "actor = ControllerActor()", "make"));
  lua_getglobal(L, "actor");
  ControllerActor* pActor = CheckLuaInstance<ControllerActor>(L, -1);
  lua_settop(L, 0);

  struct Case {
    const char* code;
    const char* logged;  // the bad-parameter line, or null
  };
  const std::string bad = "Units Error: bad parameters at function AnimationController::";
  const Case cases[] = {
      {"actor:AddAnimation('walk', 0, 30)", nullptr},
      {"actor:AddAnimation('walk', 0)", "AddAnimation"},
      {"actor:AddAnimation('walk', 0, 0/0)", "AddAnimation"},
      {"actor:AddAnimation('walk', 1e12, 30)", "AddAnimation"},
      {"actor:AddAnimation({}, 0, 30)", "AddAnimation"},
      {"actor:Start('walk', 1, true)", "Start"},
      {"actor:Start('walk', 1, 1, false)", "Start"},
      {"actor:Start('walk', 1/0, true, false)", "Start"},
      {"actor:Start('walk', -1, true, false)", nullptr},
      {"actor:Stop('walk')", "Stop"},
      {"actor:Stop('walk', nil)", "Stop"},
      {"assert(actor:GetAnimationLength({}) == 0)", "GetAnimationLength"},
      {"assert(math.abs(actor:GetAnimationLength('walk') - 1) < 1e-5)", nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = c.logged ? ControllerLogCount(bad + c.logged + "\n") : 0;
    EXPECT_TRUE(RunLuaText(L, c.code, "case")) << c.code;
    if (c.logged) {
      EXPECT_EQ(ControllerLogCount(bad + c.logged + "\n"), before + 1) << c.code;
    }
  }
  EXPECT_EQ(pActor->controller.GetAnimationCount(), 1u);
  EXPECT_TRUE(ControllerActor::s_pObject->IsAnimationStarted(false));
  EXPECT_TRUE(RunLuaText(L, "actor:Stop('walk', true)", "stop"));
  EXPECT_EQ(ControllerActor::s_pObject->GetAnimationSpeed(), 0.0f);
  EXPECT_EQ(ControllerLogCount("stack size error"), 0u);
  CloseLuaState(L);
}

}  // namespace
