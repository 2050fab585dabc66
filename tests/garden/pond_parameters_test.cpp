// The pond's tuning values: the defaults of missing keys and the built-in text's values, the groups
// each option binds, the effect parameters the handlers set, and one registration per pond however
// often the device is lost.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"
#include "pond_fixture.h"

namespace {

// These tests bind a pond to a tree of tuning keys and follow each value from the tree through the
// pond's change handlers into the compiled effect. A table lists the keys with their defaults,
// their values in the built-in text and what the effect should receive, and two tests walk through
// it. The order is the same throughout: load the text if wanted, set the pond's options, call
// Init, then draw a frame before the effect is read. Further tests check which groups of keys the
// options bind, that an edit arrives without another frame, and that lost devices add no second
// handler.
typedef CWaterfallPond P;  // the tables name parameters

class PondParametersTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    // This effect declares every parameter of the pond, so each value can be read back by its enum
    // entry.
    WriteEffect("every.fx", EveryParameterEffect());
  }
  // A pond of the built-in shape: every option of the garden on, bound to the tuning tree.
  void BindFullPond() {
    // The options, the depth size and the lights are set before Init, which binds the key groups
    // according to them.
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetEffectFileName("every.fx");
    pond->SetOptions(true, true, false);
    pond->SetRefractionEnabled(true);
    pond->SetDepthTextureSize(16, 16);
    pond->SetLightList(OneLight());
    pond->EnableSpecularLightSource();
    pond->Init("Water", tuning.get(), true);
  }
  // Called before the pond is bound, so that binding finds the text's values in place and fills in
  // defaults only for keys the text lacks.
  void LoadBuiltInText() { ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2)); }

  // The pond holds only a raw pointer to this tree. At the end of a test TearDown destroys the
  // pond before this member goes.
  std::unique_ptr<TuningControl> tuning{new TuningControl()};
};

// A key, its default, its value in the built-in text, and what the effect receives for each.
struct KeyRow {
  const char* key;
  // What the tree holds after binding, without and with the built-in text.
  float byDefault, inFile;
  P::Parameter parameter;  // kParameterCount: no parameter of its own
  // Which of the four floats of the parameter the key sets; keys such as Fog.ColorR, G and B share
  // one parameter.
  int component;
  // Kept apart from the key's own value because the pond may convert it on the way. Ignored when
  // the row has no parameter.
  float effectByDefault, effectInFile;
};
// In most rows the effect receives the key's value unchanged. Projection scale X and Y arrive
// halved, 1 as 0.5 and 0.9 as 0.45, while Z and W pass as they are. Reflection alpha stays 1 in
// the effect even though the text sets the key to 0.
const KeyRow kKeys[] = {
    {"Water.Bump.TexCoord.Tile", 5, 2, P::kBumpTexCoordTile, 0, 5, 2},
    {"Water.Bump.TexCoord.Correction_X", 0.5f, 0.5f, P::kBumpCorrection, 0, 0.5f, 0.5f},
    {"Water.Bump.TexCoord.Correction_Y", 0.5f, 0.5f, P::kBumpCorrection, 1, 0.5f, 0.5f},
    {"Water.Bump.Attenuation_HiQuality.Min", 0, 0, P::kBumpAttenuationMin, 0, 0, 0},
    {"Water.Bump.Attenuation_HiQuality.Max", 100000, 58000, P::kBumpAttenuationMax, 0, 100000, 58000},
    {"Water.Bump.TexCoord.Displ_X", 0.1f, 0, P::kParameterCount, 0, 0, 0},
    {"Water.Bump.TexCoord.Displ_Y", 0.1f, -0.0100000007f, P::kParameterCount, 0, 0, 0},
    {"Water.Bump.TexCoord.Displ_2X", 0.1f, -0.0049999999f, P::kParameterCount, 0, 0, 0},
    {"Water.Bump.TexCoord.Displ_3Y", 0.1f, -0.008999953f, P::kParameterCount, 0, 0, 0},
    {"Fog.WaterDensity", 0.00001f, 0.00001f, P::kFogDensity, 0, 0.00001f, 0.00001f},
    {"Fog.ColorR", 1, 0.34f, P::kFogColor, 0, 1, 0.34f},
    {"Fog.ColorG", 0, 0.43f, P::kFogColor, 1, 0, 0.43f},
    {"Fog.ColorB", 0, 0.5f, P::kFogColor, 2, 0, 0.5f},
    {"Water.WireframeMode", 0, 0, P::kParameterCount, 0, 0, 0},
    {"Water.Refraction.Intensity", 0.2f, 0.1800000668f, P::kRefractIntensityPixel, 0, 0.2f, 0.1800000668f},
    {"Water.Refraction.DepthFactor", 0.0002f, 0.0021999553f, P::kParameterCount, 0, 0, 0},
    {"Water.Refraction.FogColor.R", 0, 0.07802286f, P::kRefractFogColor, 0, 0, 0.07802286f},
    {"Water.Refraction.FogColor.G", 1, 0.0833333135f, P::kRefractFogColor, 1, 1, 0.0833333135f},
    {"Water.Refraction.FogColor.B", 0, 0.0825747252f, P::kRefractFogColor, 2, 0, 0.0825747252f},
    {"Water.Refraction.FogColor.A", 1, 1, P::kRefractFogColor, 3, 1, 1},
    {"Water.Refraction.Attenuation", 0, 5, P::kRefractAttenuation, 0, 0, 5},
    {"Water.Refraction.ShadeColor.R", 0, 1, P::kRefractShadeColor, 0, 0, 1},
    {"Water.Refraction.ShadeColor.G", 1, 0.9999960661f, P::kRefractShadeColor, 1, 1, 0.9999960661f},
    {"Water.Refraction.ShadeColor.B", 0, 0.7999899387f, P::kRefractShadeColor, 2, 0, 0.7999899387f},
    {"Water.Reflection.Intensity", 0.1f, 0.0299999397f, P::kReflectIntensityPixel, 0, 0.1f, 0.0299999397f},
    {"Water.Reflection.FresnelPow", 3, 6, P::kFresnelPow, 0, 3, 6},
    {"Water.Reflection.Color.R", 1, 1, P::kReflectShadeColor, 0, 1, 1},
    {"Water.Reflection.Color.G", 0, 1, P::kReflectShadeColor, 1, 0, 1},
    {"Water.Reflection.Color.B", 0, 1, P::kReflectShadeColor, 2, 0, 1},
    {"Water.Reflection.Color.A", 1, 0, P::kReflectShadeColor, 3, 1, 1},  // no handler: alpha stays 1
    {"Water.Reflection.Contrast", 1, 1, P::kReflectionContrast, 0, 1, 1},
    {"Water.Reflection.Brightness", 1, 1, P::kReflectionBrightness, 0, 1, 1},
    {"Water.Reflection.PlanarVsCubemapFactor", 2, 0.5f, P::kPlanarVsCubemapFactor, 0, 2, 0.5f},
    {"Water.ProjectionScale.X", 1, 0.8999999762f, P::kProjectionScale, 0, 0.5f, 0.45f},
    {"Water.ProjectionScale.Y", 1, 0.8999999762f, P::kProjectionScale, 1, 0.5f, 0.45f},
    {"Water.ProjectionScale.Z", 1, 1, P::kProjectionScale, 2, 1, 1},
    {"Water.ProjectionScale.W", 1, 1, P::kProjectionScale, 3, 1, 1},
    {"Water.Specular.Power", 40, 1000, P::kSpecularPower, 0, 40, 1000},
    {"Water.Specular.Level", 2, 1, P::kSpecularLevel, 0, 2, 1},
    {"Water.Specular.Intensity", 1, 1, P::kSpecularIntensityPixel, 0, 1, 1},
    {"Water.ClipPlaneShift", 0, 3, P::kParameterCount, 0, 0, 0},
};

TEST_F(PondParametersTest, MissingKeysTakeTheirDefaultsAndTheBuiltInTextItsValuesAndBothReachTheEffect) {
  for (bool bFile : {false, true}) {
    SCOPED_TRACE(bFile ? "built-in text" : "no keys");
    // A new tree per round, so the keys made in the first round can't pass for values of the text.
    tuning.reset(new TuningControl());
    if (bFile) LoadBuiltInText();
    BindFullPond();
    // The water alone: no depth object is added to this pond.
    ASSERT_EQ(Frame().size(), 1u);
    ASSERT_NE(pond->GetEffect(), nullptr);
    for (const KeyRow& row : kKeys) {
      SCOPED_TRACE(row.key);
      // Holds in the round without the text too, because binding creates the keys that are
      // missing.
      ASSERT_TRUE(tuning->Exists(row.key));
      const float value = bFile ? row.inFile : row.byDefault;
      EXPECT_FLOAT_EQ(*tuning->GetValue(row.key), value);
      if (row.parameter != P::kParameterCount) {
        EXPECT_FLOAT_EQ(Vector(row.parameter)[row.component], bFile ? row.effectInFile : row.effectByDefault);
      }
    }
    // Values the pond keeps for its other passes.
    EXPECT_FLOAT_EQ(Vector(P::kFogDensity2)[0], 0.00001f * 0.00001f);
    // The depth factor has no parameter in this effect, so it is read from the pond.
    EXPECT_FLOAT_EQ(pond->GetDepthFactor(), bFile ? 0.0021999553f : 0.0002f);
    // The water level plus the shift: 1.5 by default and 1.5 + 3 = 4.5 with the text.
    EXPECT_FLOAT_EQ(pond->GetClipPlane().d, 1.5f + (bFile ? 3.0f : 0.0f));
    EXPECT_FALSE(pond->IsWireframe());
  }
}

TEST_F(PondParametersTest, TheOptionsChooseTheGroupsThatAreBound) {
  // Keys in bound must have exactly one handler and those in unbound none. The two numbers show
  // which source won. Simple diffuse takes alpha 0.7 by default and 1.0 from the text. Low quality
  // reads its own attenuation key, hence 100000 and not 58000, and leaves alpha at 0 because the
  // diffuse group is not bound.
  struct Case {
    const char* name;
    bool simpleDiffuse, lowQuality, file;
    std::vector<const char*> bound, unbound;
    float attenuationMax, diffuseAlpha;
  } const cases[] = {
      {"simple diffuse",
       true,
       false,
       false,
       {"Water.Diffuse.Texture.Tiling_X", "Water.Diffuse.Texture.Speed_Y", "Water.Diffuse.Alpha"},
       {"Water.Refraction.Intensity", "Water.Refraction.ShadeColor.R", "Water.Reflection.Intensity",
        "Water.ProjectionScale.X"},
       100000,
       0.7f},
      // A key disabled in the text keeps its file value once bound.
      {"simple diffuse, built-in text",
       true,
       false,
       true,
       {"Water.Diffuse.Alpha"},
       {"Water.Refraction.Intensity", "Water.Reflection.Intensity", "Water.ProjectionScale.X"},
       58000,
       1.0f},
      {"low quality, built-in text",
       false,
       true,
       true,
       {"Water.Bump.Attenuation_LowQuality.Max", "Water.Reflection.Intensity"},
       {"Water.Bump.Attenuation_HiQuality.Max", "Water.Diffuse.Alpha"},
       100000,
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuning.reset(new TuningControl());
    if (c.file) LoadBuiltInText();
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetEffectFileName("every.fx");
    pond->SetOptions(false, true, c.simpleDiffuse);
    // Set before Init, since it decides which of the two attenuation groups is bound.
    pond->SetLowQuality(c.lowQuality);
    pond->Init("Water", tuning.get(), true);
    // The draws don't matter here; the frame is needed so that the effect read below exists and
    // holds the values.
    Frame();
    for (const char* key : c.bound) EXPECT_EQ(tuning->GetChangeHandlerCount(key), 1u) << key;
    for (const char* key : c.unbound) EXPECT_EQ(tuning->GetChangeHandlerCount(key), 0u) << key;
    // Checked only without the text, which can itself bring in keys that the pond leaves unbound.
    if (!c.file) {
      for (const char* key : c.unbound) EXPECT_FALSE(tuning->Exists(key)) << key;
    }
    EXPECT_FLOAT_EQ(Vector(P::kBumpAttenuationMax)[0], c.attenuationMax);
    EXPECT_FLOAT_EQ(pond->GetDiffuseAlpha(), c.diffuseAlpha);
  }
}

TEST_F(PondParametersTest, AnEditReachesThePondAndItsEffectAtOnce) {
  LoadBuiltInText();
  BindFullPond();
  // Loads the effect, so the edits below have one to reach.
  Frame();
  *tuning->GetValue("Fog.WaterDensity") = 0.001f;
  // The value is written through a plain pointer, so the handlers have to be called by key. No
  // frame follows before the checks, which shows that the handler itself writes to the effect.
  tuning->CallChangeHandlers("Fog.WaterDensity");
  EXPECT_FLOAT_EQ(Vector(P::kFogDensity)[0], 0.001f);
  // One key feeds two parameters; the second is the square, 0.001 x 0.001 = 0.000001.
  EXPECT_FLOAT_EQ(Vector(P::kFogDensity2)[0], 0.000001f);

  *tuning->GetValue("Water.ClipPlaneShift") = 5;
  tuning->CallChangeHandlers("Water.ClipPlaneShift");
  const D3DXPLANE& plane = pond->GetClipPlane();
  EXPECT_FLOAT_EQ(plane.c, -1.0f);
  EXPECT_FLOAT_EQ(plane.d, 1.5f + 5.0f);  // keeps what lies below the level water + 5

  *tuning->GetValue("Water.WireframeMode") = 1;
  tuning->CallChangeHandlers("Water.WireframeMode");
  EXPECT_TRUE(pond->IsWireframe());
}

TEST_F(PondParametersTest, EachHandlerIsRegisteredOnceHoweverOftenTheDeviceIsLost) {
  LoadBuiltInText();
  BindFullPond();
  Frame();
  // A frame after each reset makes the pond bind a new effect, which is when a handler could be
  // registered a second time.
  for (int loss = 0; loss < 3; ++loss) {
    ASSERT_TRUE(LoseAndReset());
    ASSERT_EQ(Frame().size(), 1u);
  }
  for (const KeyRow& row : kKeys) {
    const std::string key = row.key;
    // Matches Water.Refraction.FogColor.A and Water.Reflection.Color.A. Each key in the table is
    // longer than two characters, so the subtraction can't wrap.
    const bool alphaOnly = key.compare(key.size() - 2, 2, ".A") == 0;  // defaults without a handler
    EXPECT_EQ(tuning->GetChangeHandlerCount(row.key), alphaOnly ? 0u : 1u) << row.key;
  }
  // The rebound effect has the text's values, and an edit reaches it once.
  EXPECT_FLOAT_EQ(Vector(P::kRefractIntensityPixel)[0], 0.1800000668f);
  *tuning->GetValue("Water.Refraction.Intensity") = 0.5f;
  tuning->CallChangeHandlers("Water.Refraction.Intensity");
  EXPECT_FLOAT_EQ(Vector(P::kRefractIntensityPixel)[0], 0.5f);
  // A value edited while the device is away reaches the next effect.
  ASSERT_TRUE(LoseAndReset());
  *tuning->GetValue("Water.Reflection.FresnelPow") = 7;
  // The handler runs after the reset but before a new frame, so the 7 has to be remembered until
  // Frame brings the effect back.
  tuning->CallChangeHandlers("Water.Reflection.FresnelPow");
  Frame();
  EXPECT_FLOAT_EQ(Vector(P::kFresnelPow)[0], 7.0f);
}

}  // namespace
