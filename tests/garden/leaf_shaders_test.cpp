// The leaf vertex shaders the scene program carries, run for one vertex: the sway, its weight by the
// texture's v, the sine series at its ends, the colour, the projected coordinates and the fog.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <string>
#include <vector>

#include "leaf_shader_input.h"

namespace {

using platform_testing::ShaderRunInput;
using platform_testing::ShaderRunResult;
using platform_testing::ShaderVector;

const char* const kLit[] = {"LEAVESFOGEXP.VSH", "LEAVESFOGEXP2.VSH", "LEAVESFOGLINEAR.VSH"};
const char* const kUnlit[] = {"LEAVESNOLIGHTINGFOGEXP.VSH", "LEAVESNOLIGHTINGFOGEXP2.VSH",
                              "LEAVESNOLIGHTINGFOGLINEAR.VSH"};
const char* const kShadow[] = {"LEAVESPROJSHADOWSFOGEXP.VSH", "LEAVESPROJSHADOWSFOGEXP2.VSH",
                               "LEAVESPROJSHADOWSFOGLINEAR.VSH"};

std::vector<std::string> AllTexts() {
  std::vector<std::string> all;
  for (const char* const* group : {kLit, kUnlit, kShadow})
    for (int i = 0; i < 3; ++i) all.push_back(group[i]);
  return all;
}

ShaderRunResult RunText(const std::string& text, const ShaderRunInput& input) {
  ShaderRunResult run = platform_testing::RunShaderResource(text, input);
  EXPECT_TRUE(run.ok) << text << ": " << run.error;
  return run;
}

TEST(LeafShaders, SwayIsWeightedBySquareOfOneMinusV) {
  platform_testing::UseFreshRoot();
  const ShaderVector p{1.5f, -2.0f, 3.0f, 1.0f};
  for (const std::string& text : AllTexts()) {
    ShaderRunInput in = LeafVertexInput(p, 0.0f);
    in.constants[1] = {0.7f, 0, 0, 0};  // some time into the waves
    const ShaderVector full = RunText(text, in).Output("oPos");
    in.inputs[7][1] = 0.5f;
    const ShaderVector half = RunText(text, in).Output("oPos");
    in.inputs[7][1] = 1.0f;
    const ShaderVector still = RunText(text, in).Output("oPos");
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(std::fabs(full[i] - p[i]), 0.01f) << text << " lane " << i;
      EXPECT_NEAR(half[i] - p[i], (full[i] - p[i]) / 4, 1e-5f) << text << " lane " << i;
      EXPECT_EQ(still[i], p[i]) << text << " lane " << i;
    }
    EXPECT_EQ(full[3], 1.0f) << text;
  }
}

TEST(LeafShaders, SineSeriesAtThePhaseEndsAndMiddle) {
  platform_testing::UseFreshRoot();
  ShaderRunInput in = LeafVertexInput({1, 0, 0, 1}, 0.0f);
  in.constants[14] = {0.0f, 0.99999f, 0.5f, 0.0f};  // the phases, with x = 1 and no time
  in.constants[15] = {0, 0, 0, 0};
  for (const std::string& text : AllTexts()) {
    const ShaderVector pos = RunText(text, in).Output("oPos");
    EXPECT_NEAR(pos[0] - 1.0f, -0.1635f, 5e-4f) << text;  // angle -pi
    // Angle 1.14 pi: the series gives -0.16499 there, "about -0.161" only loosely.
    EXPECT_NEAR(pos[1], -0.16499f, 5e-4f) << text;
    EXPECT_NEAR(pos[1], -0.161f, 5e-3f) << text;
    EXPECT_NEAR(pos[2], 0.2182f, 5e-4f) << text;          // angle 0.07 pi
  }
}

TEST(LeafShaders, LitColourScalesRedAndBlueByXAndGreenByZ) {
  platform_testing::UseFreshRoot();
  ShaderRunInput in = LeafVertexInput({1, 0, 0, 1}, 0.0f);
  in.constants[14] = {0.5f, 0, 0, 0};  // wave 0 at sine 0.2182
  in.constants[15] = {0, 0, 0, 0};
  in.constants[18] = {1, 0, 0, 0};
  in.constants[19] = {0.5f, 0.9f, 0.25f, 7.0f};
  in.constants[26] = {0.5f, 1.0f, 2.0f, 0.3f};
  const float w = 0.2182f;
  for (const char* text : kLit) {
    const ShaderRunResult run = RunText(text, in);
    const ShaderVector d = run.Output("oD0");
    EXPECT_NEAR(d[0], (0.9f - 0.5f * w) * 0.5f, 5e-4f) << text;
    EXPECT_NEAR(d[1], (0.9f - 0.25f * w) * 1.0f, 5e-4f) << text;
    EXPECT_NEAR(d[2], (0.9f - 0.5f * w) * 2.0f, 5e-4f) << text;
    EXPECT_EQ(run.outputs.at("oD0").written, 0x7u) << text << ": alpha is not written";
    EXPECT_EQ(run.Output("oT0"), in.inputs[7]) << text;
    EXPECT_EQ(run.Output("oT1"), in.inputs[8]) << text;
  }
  // The shipped values of "Tree" leave the custom ambient practically as it is.
  in.constants[19] = {0, 1, 0.0000000447f, 0};
  const ShaderVector d = RunText(kLit[0], in).Output("oD0");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], in.constants[26][i], 1e-6f);
  for (const char* text : kUnlit) {
    const ShaderRunResult run = RunText(text, in);
    EXPECT_EQ(run.Output("oD0"), in.constants[26]) << text;
    EXPECT_EQ(run.outputs.at("oD0").written, 0xFu) << text;
    EXPECT_EQ(run.Output("oT0"), in.inputs[7]) << text;
    EXPECT_EQ(run.Output("oT1"), in.inputs[8]) << text;
  }
}

TEST(LeafShaders, ProjectedShadowTextsGiveProjectedCoordinatesAndNoColour) {
  platform_testing::UseFreshRoot();
  ShaderRunInput in = LeafVertexInput({1, 2, 4, 1}, 1.0f);  // v = 1: not displaced
  // r = q x P with P scaling x and y by 2 and putting z into w; c26..c29 hold P transposed.
  in.constants[26] = {2, 0, 0, 0};
  in.constants[27] = {0, 2, 0, 0};
  in.constants[28] = {0, 0, 1, 0};
  in.constants[29] = {0, 0, 1, 0};
  in.constants[22] = {0, 1, 0, 3};  // world x view moves y by 3: q = (1, 5, 4, 1)
  for (const char* text : kShadow) {
    const ShaderRunResult run = RunText(text, in);
    EXPECT_FLOAT_EQ(run.Output("oT1")[0], 2.0f / 4.0f) << text;
    EXPECT_FLOAT_EQ(run.Output("oT1")[1], 10.0f / 4.0f) << text;
    EXPECT_EQ(run.Output("oT0"), in.inputs[8]) << text;
    EXPECT_EQ(run.Output("oT2"), in.inputs[8]) << text;
    EXPECT_EQ(run.Output("oT3"), in.inputs[7]) << text;
    EXPECT_FALSE(run.Has("oD0")) << text;
    EXPECT_EQ(run.Output("oPos"), (ShaderVector{1, 2, 4, 1})) << text;
  }
}

struct FogCase {
  int mode;     // index into the groups: 0 exponential, 1 squared exponential, 2 linear
  float depth;  // camera distance of the vertex
  float fog;
};

TEST(LeafShaders, FogFactorOfEachModeByCameraDistance) {
  platform_testing::UseFreshRoot();
  // density 0.1, linear from 10 to 50
  const FogCase cases[] = {
      {0, 0, 1.0f},  {0, 10, 0.5f},     {0, 30, 0.125f},
      {1, 0, 1.0f},  {1, 10, 0.5f},     {1, 20, 1.0f / 16},
      {2, 0, 1.25f}, {2, 30, 0.5f},     {2, 50, 0.0f},
  };
  for (const FogCase& c : cases) {
    for (const char* const* group : {kLit, kUnlit, kShadow}) {
      // The distance counts in all three axes; the sway does not move the fog.
      ShaderRunInput in = LeafVertexInput({c.depth * 0.6f, 0, c.depth * 0.8f, 1}, 0.0f);
      in.constants[1] = {0.4f, 0, 0, 0};
      const ShaderRunResult run = RunText(group[c.mode], in);
      EXPECT_NEAR(run.Output("oFog")[0], c.fog, 1e-5f) << group[c.mode] << " at " << c.depth;
    }
  }
}

}  // namespace
