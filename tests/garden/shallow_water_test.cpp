// The water surface's set-up: its clip planes, the diffuse texture it hands on, the screen mapping
// switch.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>

#include "RenderQueueObject.h"
#include "ShallowWater.h"
#include "TuningControl.h"
#include "pond_fixture.h"

namespace {

// Checks the set-up of the water surface from the outside. The plain tests call its setters and
// read planes, textures and the pond's mapping back at once. The set-up tests write tuning values,
// run Init and then look at the render targets, blurs and clear colour, and at what the pond
// handed its effect. A pond frame has to run before effect parameters are read, because that frame
// compiles the effect. The surface works on objects of the fixture, so it is made after the base
// SetUp and dropped before the base TearDown.
class ShallowWaterTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    // The tests work on the pond inside the surface, reached through GetPond(), so the fixture's
    // own pond is dropped first.
    pond.reset();
    surface.reset(new ShallowWater());
  }
  void TearDown() override {
    surface.reset();
    PondFixture::TearDown();
  }
  // Compares the four coefficients one by one, with the tolerance of EXPECT_FLOAT_EQ, so a failure
  // names both the plane and the coefficient that is off.
  static void ExpectPlane(const D3DXPLANE& actual, const D3DXPLANE& expected, const char* what) {
    EXPECT_FLOAT_EQ(actual.a, expected.a) << what;
    EXPECT_FLOAT_EQ(actual.b, expected.b) << what;
    EXPECT_FLOAT_EQ(actual.c, expected.c) << what;
    EXPECT_FLOAT_EQ(actual.d, expected.d) << what;
  }

  std::unique_ptr<ShallowWater> surface;
};

// A plane a, b, c, d keeps the points where ax + by + cz + d is not negative. With the water at z
// 1.5 and a shift of 3 the reflection plane has d = -1.5 + 3 = 1.5 and keeps z from -1.5 up; the
// refraction plane faces down with d = 1.5 + 3 = 4.5 and keeps z up to 4.5.
TEST_F(ShallowWaterTest, ClipPlanesFollowTheWaterObjectAndTheShift) {
  // No water object: the planes stay as they were.
  surface->SetClipPlaneShift(3);
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 0, 0), "without an object");

  // The shift of 3 was set while there was no object; it is remembered and applied as soon as the
  // object arrives.
  surface->SetWaterObjects(water, water);  // at z 1.5
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 1, -1.5f), "water");
  ExpectPlane(surface->GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, 1.5f), "reflection, 3 below");
  ExpectPlane(surface->GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, 4.5f), "refraction, 3 above");

  // The object moved, then the shift changed: both measured from where the water is now.
  D3DXMatrixTranslation(&water->m_mWorld, 7, 8, -2);
  // Setting the shift reads the object's matrix again. At z -2 the water plane's d is 2, the
  // reflection's 2 + 0.5 = 2.5 and the refraction's -2 + 0.5 = -1.5. The moves in x and y leave no
  // trace, since the planes are horizontal.
  surface->SetClipPlaneShift(0.5f);
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 1, 2), "moved water");
  ExpectPlane(surface->GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, 2.5f), "moved reflection");
  ExpectPlane(surface->GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, -1.5f), "moved refraction");
}

// The lists are filled in reverse order of preference, so each step shows which one wins. The
// optional second argument reports the map the texture came from, and stays null when none is
// found.
TEST_F(ShallowWaterTest, TheDiffuseTextureComesFromTheDiffuseMapElseTheDiffuseAlphaMap) {
  IDirect3DTexture9* diffuse = Texture(0xFF102030);
  IDirect3DTexture9* diffuseAlpha = Texture(0x80405060);
  Material* material = NewMaterial("Water");
  water->GetMesh(0)->SetMaterial(material);
  DiffuseMap* map = nullptr;

  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), nullptr) << "both lists empty";
  EXPECT_EQ(map, nullptr);

  material->GetDiffuseAlphaMap().AddTexture(diffuseAlpha);
  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), diffuseAlpha);
  EXPECT_EQ(map, &material->GetDiffuseAlphaMap());

  // The alpha map still holds its texture here, so this shows that the diffuse map is preferred
  // when both are filled.
  material->GetDiffuseMap().AddTexture(diffuse);
  EXPECT_EQ(surface->GetDiffuseTexture(water, &map), diffuse);
  EXPECT_EQ(map, &material->GetDiffuseMap());

  GeomObject* bare = new GeomObject("Bare");
  scene->AddObject(bare);
  EXPECT_EQ(surface->GetDiffuseTexture(bare), nullptr) << "no mesh";

  EXPECT_EQ(surface->GetDiffuseTexture(nullptr), nullptr);
  // A count of exactly one also shows that the earlier empty lists and the object without a mesh
  // did not log this line; only the null object does.
  EXPECT_EQ(CountLines("Failed to setup diffuse texture to water: Can't find water object!\n"), 1);
}

TEST_F(ShallowWaterTest, SwitchingTheScreenMappingOffGivesThePondTheWholeScreen) {
  CWaterfallPond& p = surface->GetPond();
  // Starts from a scale and shift that differ from the whole-screen values, otherwise the reset
  // below could not be seen.
  p.SetProjectionScale(3, 4, 1, 1);
  p.SetProjectionShift(0.5f, 0.25f);
  surface->SetUseTextureSpaceOptimization(true);
  EXPECT_EQ(p.m_vProjectionScale, D3DXVECTOR4(3, 4, 1, 1)) << "on leaves the mapping to the passes";
  surface->SetUseTextureSpaceOptimization(false);
  EXPECT_FALSE(surface->UsesTextureSpaceOptimization());
  EXPECT_EQ(p.m_vProjectionScale, D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(p.m_vProjectionShift, D3DXVECTOR4(0, 0, 0, 0));
}

}  // namespace

namespace {

using platform_testing::Journal;
using platform_testing::JournalCall;

// The set-up from the tuning values, on a water of the fixture's scene.
class WaterSetupTest : public ShallowWaterTest {
 protected:
  void SetUp() override {
    ShallowWaterTest::SetUp();
    // The file has to exist and be named before the pond's first frame. A test that replaces the
    // surface and then renders the pond must name it again, as the new surface knows nothing of
    // it.
    WriteEffect("every.fx", EveryParameterEffect());
    surface->SetWaterObjects(water, water);
    surface->SetEffectFileName("every.fx");
  }
  void LoadBuiltInText() { ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2)); }
  // A tuning edit: the value, then its handlers.
  void Set(const std::string& name, float value) {
    *tuning->GetValue(name) = value;
    // Writing through the pointer tells nobody, so the handlers are called by hand. Before Init
    // this only stores the value for Init to read; afterwards it also reaches the live water.
    // Tests use it on an empty control too, so it relies on GetValue giving a place for a new key.
    tuning->CallChangeHandlers(name);
  }
  // The colour the reflection target clears to.
  D3DCOLOR ReflectionClearColour() {
    // The journal is emptied first, so the first Clear found is the one BeginRender(true) makes.
    // The colour is the fourth argument of the device's Clear, hence index 3.
    Journal journal(device);
    journal.Clear();
    CRenderToTexture& target = surface->GetReflectionTarget();
    EXPECT_EQ(target.BeginRender(true), S_OK);
    target.EndRender();
    for (const JournalCall& call : journal.Calls())
      if (call.name == "Clear") return static_cast<D3DCOLOR>(call.args[3]);
    // The returned 0 has no alpha, while the expected colours are opaque, so the caller's
    // comparison fails as well.
    ADD_FAILURE() << "no clear";
    return 0;
  }
  // One frame of the pond, which compiles its effect.
  void PondFrame() {
    // Direct3D 9 takes draw calls only between BeginScene and EndScene, and the pond needs its
    // camera before it renders.
    CWaterfallPond& p = surface->GetPond();
    p.SetCamera(camera);
    device->BeginScene();
    p.Render();
    device->EndScene();
  }
  D3DXVECTOR4 EffectVector(P::Parameter parameter) {
    CWaterfallPond& p = surface->GetPond();
    // Starts at -1 so that a vector the effect never filled in cannot pass for an expected one.
    D3DXVECTOR4 v(-1, -1, -1, -1);
    if (!p.GetEffect()) {
      ADD_FAILURE() << "no effect";
      return v;
    }
    EXPECT_EQ(p.GetEffect()->GetVector(p.GetParameterHandle(parameter), &v), S_OK);
    return v;
  }
  // Call it after PondFrame, once the effect exists. The pointer it returns is meant for comparing
  // only.
  IDirect3DBaseTexture9* EffectTexture(P::Parameter parameter) {
    CWaterfallPond& p = surface->GetPond();
    IDirect3DBaseTexture9* t = nullptr;
    EXPECT_EQ(p.GetEffect()->GetTexture(p.GetParameterHandle(parameter), &t), S_OK);
    // GetTexture of the effect adds a reference, which is given back here; the texture lives on
    // through its real owner.
    if (t) t->Release();
    return t;
  }
  // A blur set to the level, to compare what a level makes of a blur.
  static void ExpectBlurLevel(CRandomBlur* blur, int level) {
    ASSERT_NE(blur, nullptr);
    // The expected numbers come from a second blur set to the same level, so the test doesn't
    // repeat the rule that turns a level into passes, samples and radius.
    CRandomBlur reference(nullptr, nullptr, 4, false);
    reference.SetBlurLevel(level);
    EXPECT_EQ(blur->GetPasses(), reference.GetPasses()) << "level " << level;
    EXPECT_EQ(blur->GetSamples(), reference.GetSamples()) << "level " << level;
    EXPECT_FLOAT_EQ(blur->GetRadius(), reference.GetRadius()) << "level " << level;
  }
  // The description starts zeroed, so a null texture gives a width of 0 and fails the size check
  // instead of crashing.
  static UINT TextureWidth(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc{};
    if (texture) texture->GetLevelDesc(0, &desc);
    return desc.Width;
  }

  // Outlives the surface in a test: TearDown drops the surface, and this member goes only with the
  // fixture object. The surface can therefore still take its handlers off.
  std::unique_ptr<TuningControl> tuning{new TuningControl()};
};

// The texture sizes, blur, clear colour, shift and mapping for no "Water." key and for the built-in
// text in both shader modes.
TEST_F(WaterSetupTest, ShaderModesTakeTheirSizesBlursAndColoursFromTheTuningValues) {
  // What one set-up should lead to. Targets are square, so one number stands for width and height.
  struct Case {
    const char* name;
    int mode;
    bool builtIn;
    UINT reflection, refraction, depth, specular;
    int blurLevel;  // 0: no blur
    UINT blurSize;
    D3DCOLOR clear;
    float shift;
  };
  // Without keys the defaults apply: 512 for each size, no blur, opaque black and no shift. The
  // built-in text gives each mode its own sizes and blur, while colour and shift are the same in
  // both.
  const Case cases[] = {
      {"no keys", 2, false, 512, 512, 512, 512, 0, 0, D3DCOLOR_ARGB(255, 0, 0, 0), 0},
      {"built-in, high", 2, true, 1024, 1024, 512, 1024, 10, 1024, D3DCOLOR_ARGB(255, 196, 196, 214), 3},
      {"built-in, low", 1, true, 512, 512, 512, 512, 55, 512, D3DCOLOR_ARGB(255, 196, 196, 214), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old water goes before the old tuning control, so its handlers are removed from a control
    // that still exists. Keep these two lines in this order.
    surface.reset(new ShallowWater());
    tuning.reset(new TuningControl());
    if (c.builtIn) LoadBuiltInText();
    surface->SetWaterObjects(water, water);
    surface->SetEffectFileName("every.fx");
    surface->SetMode(c.mode);
    EXPECT_EQ(surface->Init(tuning.get()), 0);
    // An unchanged mode shows that the targets were made; a failure would have dropped it to the
    // simple mode.
    EXPECT_EQ(surface->GetMode(), c.mode);

    EXPECT_EQ(surface->GetReflectionTarget().GetWidth(), c.reflection);
    EXPECT_EQ(surface->GetReflectionTarget().GetHeight(), c.reflection);
    EXPECT_EQ(surface->GetRefractionTarget().GetWidth(), c.refraction);
    EXPECT_EQ(surface->GetRefractionTarget().GetHeight(), c.refraction);
    EXPECT_EQ(TextureWidth(surface->GetDepthTexture()), c.depth);
    // The specular size is read from the tuning values even though no target is made without a
    // light object.
    EXPECT_EQ(surface->GetSpecularWidth(), c.specular);
    EXPECT_FALSE(surface->GetSpecularTarget().IsValid()) << "no light object, no specular target";
    EXPECT_EQ(surface->GetSpecularBlur(), nullptr);

    if (c.blurLevel) {
      ExpectBlurLevel(surface->GetReflectionBlur(), c.blurLevel);
      EXPECT_EQ(TextureWidth(surface->GetReflectionBlur()->GetTarget(0)), c.blurSize);
      // With a blur, the texture handed on is the blur's output; without one it is the reflection
      // target itself.
      EXPECT_EQ(surface->GetReflectionTexture(), surface->GetReflectionBlur()->Render());
    } else {
      EXPECT_EQ(surface->GetReflectionBlur(), nullptr);
      EXPECT_EQ(surface->GetReflectionTexture(), surface->GetReflectionTarget().GetTexture());
    }
    EXPECT_EQ(ReflectionClearColour(), c.clear);

    EXPECT_FLOAT_EQ(surface->GetClipPlaneShift(), c.shift);
    // The water lies at z 1.5. A shift of 3 gives 1.5 and 4.5 here, and no shift gives -1.5 and
    // 1.5, which puts both planes at the water level.
    EXPECT_FLOAT_EQ(surface->GetReflectionClipPlane().d, -1.5f + c.shift);
    EXPECT_FLOAT_EQ(surface->GetRefractionClipPlane().d, 1.5f + c.shift);
    EXPECT_FALSE(surface->UsesTextureSpaceOptimization());

    // The pond: its inputs and options.
    CWaterfallPond& p = surface->GetPond();
    EXPECT_TRUE(p.IsDepthEnabled());
    EXPECT_TRUE(p.IsRefractionEnabled());
    PondFrame();
    EXPECT_EQ(EffectTexture(P::kTextureRefraction), surface->GetRefractionTarget().GetTexture());
    EXPECT_EQ(EffectTexture(P::kTextureReflection), surface->GetReflectionTexture());
    EXPECT_EQ(EffectTexture(P::kTextureSpecular), nullptr);
  }
}

// The water's handler sets the whole screen when the mapping is off, yet the scale from the
// built-in text must be the one that reaches the effect.
TEST_F(WaterSetupTest, TheBuiltInProjectionScaleHoldsAfterTheWatersOwnHandler) {
  LoadBuiltInText();
  surface->Init(tuning.get());
  PondFrame();
  ExpectVector(EffectVector(P::kProjectionScale), D3DXVECTOR4(0.45f, 0.45f, 1, 1), "ProjectionScale");
  ExpectVector(EffectVector(P::kProjectionShift), D3DXVECTOR4(0, 0, 0, 0), "ProjectionShift");

  // Switched on and off again at run time: the whole screen until the pond binds its keys anew.
  Set("Water.UseTextureSpaceOptimization", 1);
  EXPECT_TRUE(surface->UsesTextureSpaceOptimization());
  Set("Water.UseTextureSpaceOptimization", 0);
  // Switching off sets the pond's scale to 1, 1, which the effect receives as 0.5, 0.5. No frame
  // runs in between, so the change reaches the compiled effect directly.
  ExpectVector(EffectVector(P::kProjectionScale), D3DXVECTOR4(0.5f, 0.5f, 1, 1), "whole screen");
}

TEST_F(WaterSetupTest, RunTimeChangesMoveThePlanesAndRecolourTheReflection) {
  LoadBuiltInText();
  surface->Init(tuning.get());
  // Moving the object notifies nobody; the shift's handler below picks the new height up. At z 4
  // with a shift of 0.25 this gives -4 + 0.25 = -3.75 and 4 + 0.25 = 4.25.
  D3DXMatrixTranslation(&water->m_mWorld, 0, 0, 4);
  Set("Water.ClipPlaneShift", 0.25f);
  ExpectPlane(surface->GetWaterPlane(), D3DXPLANE(0, 0, 1, -4), "water");
  ExpectPlane(surface->GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, -3.75f), "reflection");
  ExpectPlane(surface->GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, 4.25f), "refraction");
  // Only the green key's handler runs, and the other two channels must keep their loaded values.
  Set("Water.ReflectionTexture.BackgroundColor.g", 0);
  EXPECT_EQ(ReflectionClearColour(), D3DCOLOR_ARGB(255, 196, 0, 214));
  Set("Water.ReflectionTexture.Smooth.TotalBlur", 30);
  ExpectBlurLevel(surface->GetReflectionBlur(), 30);
}

TEST_F(WaterSetupTest, AdvancedBlurSettingsWithoutIterationsMakeNoBlur) {
  LoadBuiltInText();
  // The flag is set before Init, which then goes by the advanced keys and ignores the total blur
  // of the built-in text.
  Set("Water.ReflectionTexture.Smooth.UseAdvancedSettings", 1);
  surface->Init(tuning.get());
  EXPECT_EQ(surface->GetReflectionBlur(), nullptr);
  PondFrame();
  EXPECT_EQ(EffectTexture(P::kTextureReflection), surface->GetReflectionTarget().GetTexture());

  // With iterations the advanced keys drive the blur.
  surface.reset(new ShallowWater());
  tuning.reset(new TuningControl());
  Set("Water.ReflectionTexture.Smooth.UseAdvancedSettings", 1);
  // The fraction is cut off, not rounded: 3.9 makes 3 passes.
  Set("Water.ReflectionTexture.Smooth.IterNum", 3.9f);
  Set("Water.ReflectionTexture.Smooth.StepNum", 5);
  Set("Water.ReflectionTexture.Smooth.Disp", 0.125f);
  surface->SetWaterObjects(water, water);
  surface->Init(tuning.get());
  ASSERT_NE(surface->GetReflectionBlur(), nullptr);
  EXPECT_EQ(surface->GetReflectionBlur()->GetPasses(), 3);
  EXPECT_EQ(surface->GetReflectionBlur()->GetSamples(), 5);
  EXPECT_FLOAT_EQ(surface->GetReflectionBlur()->GetRadius(), 0.125f);
}

TEST_F(WaterSetupTest, WithoutRefractionNoRefractionOrDepthTargetIsMade) {
  surface->SetRefractionEnabled(false);
  surface->Init(tuning.get());
  EXPECT_FALSE(surface->GetRefractionTarget().IsValid());
  EXPECT_EQ(surface->GetRefractionWidth(), 0u);
  EXPECT_EQ(surface->GetDepthWidth(), 0u);
  // The key is not even created, so Init skips reading the sizes altogether when refraction is
  // off. The depth target goes with it.
  EXPECT_FALSE(tuning->Exists("Water.RefractionTexture.Hi.Width"));
  CWaterfallPond& p = surface->GetPond();
  EXPECT_FALSE(p.IsDepthEnabled());
  EXPECT_FALSE(p.IsRefractionEnabled());
  EXPECT_EQ(p.GetDepthTexture(), nullptr);
  PondFrame();
  EXPECT_EQ(EffectTexture(P::kTextureRefraction), nullptr);
  EXPECT_EQ(EffectTexture(P::kTextureReflection), surface->GetReflectionTarget().GetTexture());
}

TEST_F(WaterSetupTest, ASpecularLightObjectSharesTheReflectionTargetsDepthSurface) {
  RenderQueueObject* light = water;
  // The reflection target is 256 wide and high. At 256 the specular target can share its depth
  // surface; at 128 it must have one of its own.
  for (const UINT specularSize : {256u, 128u}) {
    SCOPED_TRACE(specularSize);
    surface.reset(new ShallowWater());
    tuning.reset(new TuningControl());
    Set("Water.ReflectionTexture.Hi.Width", 256);
    Set("Water.ReflectionTexture.Hi.Height", 256);
    Set("Water.SpecularTexture.Hi.Width", specularSize);
    Set("Water.SpecularTexture.Hi.Height", specularSize);
    Set("Water.SpecularTexture.Smooth.TotalBlur", 20);
    surface->SetWaterObjects(water, water);
    surface->SetSpecularLightObject(light);
    surface->Init(tuning.get());
    CRenderToTexture& specular = surface->GetSpecularTarget();
    ASSERT_TRUE(specular.IsValid());
    EXPECT_EQ(specular.GetWidth(), specularSize);
    IDirect3DSurface9* depth = specular.GetDepthSurface();
    ASSERT_NE(depth, nullptr);
    D3DSURFACE_DESC desc{};
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Width, specularSize) << "a depth surface of the target's own size";
    EXPECT_EQ(depth == surface->GetReflectionTarget().GetDepthSurface(), specularSize == 256u);
    ExpectBlurLevel(surface->GetSpecularBlur(), 20);
  }
}

// The render targets fail: high quality tries twice, low quality once, then the simple mode.
TEST_F(WaterSetupTest, TargetsThatCannotBeMadeFallBackToTheSimpleMode) {
  struct Case {
    int mode, failures, modeAfter;
  };
  // In high quality one failure is made good by the second try and the mode stays 2, while two
  // failures end in mode 0. Low quality has no second try, so one failure is enough.
  const Case cases[] = {{2, 1, 2}, {2, 2, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", failures " << c.failures);
    surface.reset(new ShallowWater());
    tuning.reset(new TuningControl());
    surface->SetWaterObjects(water, water);
    surface->SetMode(c.mode);
    // Set right before Init, so that the count falls on the textures Init creates.
    platform_testing::FailNext("IDirect3DDevice9::CreateTexture", c.failures, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(surface->Init(tuning.get()), 0);
    // Drops failures that were not used up, so they cannot leak into the next case.
    platform_testing::ClearFaults();
    EXPECT_EQ(surface->GetMode(), c.modeAfter);
    EXPECT_EQ(surface->GetReflectionTarget().IsValid(), c.modeAfter != 0);
    // The simple mode binds none of the shader modes' keys and leaves the pond alone.
    EXPECT_EQ(tuning->GetChangeHandlerCount("Water.ClipPlaneShift"), c.modeAfter ? 2u : 0u);
    EXPECT_EQ(surface->GetPond().GetEffect(), nullptr);
  }
}

// The water and its pond take their handlers with them: edits and a run of every handler after the
// water went reach nothing of it.
TEST_F(WaterSetupTest, AGoneWaterTakesItsHandlersWithIt) {
  LoadBuiltInText();
  surface->Init(tuning.get());
  PondFrame();
  const char* const keys[] = {"Water.ClipPlaneShift", "Water.ReflectionTexture.BackgroundColor.g",
                              "Water.ReflectionTexture.Smooth.TotalBlur", "Water.UseTextureSpaceOptimization",
                              "Water.WireframeMode"};
  // Makes sure there are handlers to lose; without this the zeros below would prove nothing.
  for (const char* key : keys) EXPECT_GT(tuning->GetChangeHandlerCount(key), 0u) << key;
  surface.reset();
  for (const char* key : keys) EXPECT_EQ(tuning->GetChangeHandlerCount(key), 0u) << key;
  // A handler left behind would now run on the destroyed water.
  tuning->CallAllChangeHandlers();
  Set("Water.ClipPlaneShift", 0.5f);
}

}  // namespace
