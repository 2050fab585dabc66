// The CPU shader runner of the testing seams: the documented results of the vertex and pixel
// instructions, the special cases included, and the checks a real card makes.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using platform_testing::RunShaderText;
using platform_testing::ShaderRunInput;
using platform_testing::ShaderRunResult;
using platform_testing::ShaderVector;

const float kInfinity = std::numeric_limits<float>::infinity();

// Runs "vs.1.1" + body with c0 = (x, 0, 0, 0) x as its only input; returns oT0.
ShaderVector RunScalar(const std::string& body, float x) {
  // The value goes in through a constant, so no input declaration is needed. The closing mov is
  // there because a vertex shader has to write oPos.
  ShaderRunInput input;
  input.constants[0] = {x, 0, 0, 0};
  const ShaderRunResult run = RunShaderText("vs.1.1\n" + body + "\nmov oPos, c0\n", input);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(run.ok) << body << ": " << run.error;
  return run.Output("oT0");
}

struct ScalarCase {
  const char* body;
  float in;
  float out;  // every component
};

TEST(ShaderRunner, ScalarInstructionsGiveTheirDocumentedSpecialCases) {
  // The cases where plain arithmetic would differ: rcp of -0 gives positive infinity, log of 0
  // gives the lowest finite float rather than negative infinity, and rsq and log take the absolute
  // value first, so -4 gives 1 / sqrt(4) = 0.5 and -8 gives log2(8) = 3.
  const ScalarCase cases[] = {
      {"rcp oT0, c0.x", 0.0f, kInfinity},   {"rcp oT0, c0.x", -0.0f, kInfinity},  {"rcp oT0, c0.x", 1.0f, 1.0f},
      {"rcp oT0, c0.x", 4.0f, 0.25f},  {"rcp oT0, c0.x", kInfinity, 0.0f},   {"rsq oT0, c0.x", 0.0f, kInfinity},
      {"rsq oT0, c0.x", 1.0f, 1.0f},   {"rsq oT0, c0.x", -4.0f, 0.5f},  {"log oT0, c0.x", 0.0f, -FLT_MAX},
      {"log oT0, c0.x", -8.0f, 3.0f},  {"exp oT0, c0.x", 3.0f, 8.0f},   {"exp oT0, c0.x", -1.0f, 0.5f},
      {"exp oT0, c0.x", 0.0f, 1.0f},   {"exp oT0, c0.x", 0.3f, std::exp2(0.3f)},
  };
  for (const ScalarCase& c : cases) {
    const ShaderVector out = RunScalar(c.body, c.in);
    // A scalar result is copied to all four lanes, so each is checked, and exactly.
    for (float f : out) EXPECT_EQ(f, c.out) << c.body << " of " << c.in;
  }
}

TEST(ShaderRunner, ScalarSourceWithoutSwizzleReadsW) {
  ShaderRunInput input;
  // Four different values tell the lanes apart: without a swizzle rcp must give 1 / 8 from w, and
  // with .y it must give 1 / 3.
  input.constants[0] = {2, 3, 4, 8};
  const ShaderRunResult run = RunShaderText("vs.1.1\nrcp oT0, c0\nrcp oT1, c0.y\nmov oPos, c0\n", input);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.Output("oT0")[0], 0.125f);
  EXPECT_FLOAT_EQ(run.Output("oT1")[0], 1.0f / 3.0f);
}

TEST(ShaderRunner, PartialPrecisionInstructionsOfVs1GiveFourParts) {
  // expp splits 2.5 into 2 to the power of its floor, 4, and its fraction, 0.5. The third part is
  // the approximate full result, about 5.657, and the fourth is 1.
  const ShaderVector e = RunScalar("expp oT0, c0.x", 2.5f);
  EXPECT_EQ(e[0], 4.0f);
  EXPECT_EQ(e[1], 0.5f);
  EXPECT_NEAR(e[2], std::exp2(2.5f), 1e-3f);
  uint32_t bits;
  // The float's bits are copied out to see that the lowest eight mantissa bits are cleared, which
  // the tolerance above would not show.
  std::memcpy(&bits, &e[2], 4);
  EXPECT_EQ(bits & 0xFFu, 0u) << "reduced precision";
  EXPECT_EQ(e[3], 1.0f);
  // The floor of -0.25 is -1, so the first part is 0.5 and the fraction is -0.25 + 1 = 0.75, not
  // negative.
  const ShaderVector negative = RunScalar("expp oT0, c0.x", -0.25f);
  EXPECT_EQ(negative[0], 0.5f);
  EXPECT_EQ(negative[1], 0.75f);

  // The sign is dropped and 12 is split as 1.5 * 2^3.
  const ShaderVector l = RunScalar("logp oT0, c0.x", -12.0f);
  EXPECT_EQ(l[0], 3.0f);   // exponent of |-12|
  EXPECT_EQ(l[1], 1.5f);   // mantissa in [1, 2)
  EXPECT_NEAR(l[2], std::log2(12.0f), 1e-3f);
  EXPECT_EQ(l[3], 1.0f);
  const ShaderVector zero = RunScalar("logp oT0, c0.x", 0.0f);
  EXPECT_EQ(zero[0], -std::numeric_limits<float>::max());
  EXPECT_EQ(zero[1], 1.0f);
}

TEST(ShaderRunner, VectorInstructionsComputeLaneByLane) {
  ShaderRunInput input;
  input.inputs[0] = {1.25f, -0.25f, 3.0f, 1.0f};
  input.constants[0] = {1, 2, 3, 4};
  input.constants[1] = {0.5f, 0.25f, 2.0f, 2.0f};
  input.constants[4] = {1, 0, 0, 10};  // a matrix in c4..c7, translation in w
  input.constants[5] = {0, 2, 0, 20};
  input.constants[6] = {0, 0, 3, 30};
  input.constants[7] = {0, 0, 0, 1};
  // c10 and c11 differ so that the relative read shows which register it hit: a0.x = 1 plus 10
  // must fetch the nines.
  input.constants[10] = {7, 7, 7, 7};
  input.constants[11] = {9, 9, 9, 9};
  // c1 is copied to r4 before dst because one instruction may read only one constant register, and
  // dst also needs c0. The add likewise works on two temporaries to fold both comparisons into a
  // single output.
  const ShaderRunResult run = RunShaderText(
      "vs.1.1\n"
      "dcl_position v0\n"
      "frc r0.xy, v0\n"             // 0.25, 0.75
      "m4x4 oPos, v0, c4\n"         // (11.25, 19.5, 39, 1)
      "dp3 r1, v0, c0\n"            // 1.25 - 0.5 + 9 = 9.75
      "mov oT0, r1\n"
      "slt r2, v0, c1\n"            // (0, 1, 0, 1)
      "sge r3, v0, c1\n"            // (1, 0, 1, 0)
      "add oT1, r2, -r3\n"
      "lit oT2, c1\n"               // (1, 0.5, 0.25^2, 1)
      "mov r4, c1\n"
      "dst oT3, c0, r4\n"           // (1, 2 * 0.25, 3, 2)
      "mov a0.x, v0.x\n"            // rounds to the nearest: a0.x = 1
      "mov oT4, c[a0.x + 10]\n"
      "sub oT5.xz, c0, v0\n"
      "mov oD0.xyz, c0\n",
      input);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.Output("oPos"), (ShaderVector{11.25f, 19.5f, 39.0f, 1.0f}));
  EXPECT_EQ(run.Output("oT0"), (ShaderVector{9.75f, 9.75f, 9.75f, 9.75f}));
  EXPECT_EQ(run.Output("oT1"), (ShaderVector{-1, 1, -1, 1}));
  EXPECT_EQ(run.Output("oT2"), (ShaderVector{1, 0.5f, 0.0625f, 1}));
  EXPECT_EQ(run.Output("oT3"), (ShaderVector{1, 0.5f, 3, 2}));
  EXPECT_EQ(run.Output("oT4"), (ShaderVector{9, 9, 9, 9}));
  // The mask has one bit per component, x lowest, so .xz is 1 + 4 = 5 and .xyz below is 7.
  EXPECT_EQ(run.outputs.at("oT5").written, 0x5u);
  EXPECT_EQ(run.Output("oT5")[0], -0.25f);
  EXPECT_EQ(run.Output("oT5")[2], 0.0f);
  EXPECT_EQ(run.outputs.at("oD0").written, 0x7u) << "alpha not written";
  EXPECT_FALSE(run.Has("oFog"));
}

TEST(ShaderRunner, FractionKeepsNegativeInputsInZeroToOne) {
  ShaderRunInput input;
  // The fraction is x minus its floor, so -0.25 gives -0.25 + 1 = 0.75. The -2 gives 0 in r0.y,
  // which the second frc then replaces with the fraction of 0.999.
  input.constants[0] = {-0.25f, -2.0f, 0.999f, 0};
  const ShaderRunResult run = RunShaderText("vs.1.1\nfrc r0.xy, c0\nfrc r0.y, c0.z\nmov oT0.xy, r0\nmov oPos, c0\n", input);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.Output("oT0")[0], 0.75f);
  EXPECT_NEAR(run.Output("oT0")[1], 0.999f, 1e-6f);
}

// A program that must be refused, with a fragment that has to appear in the error message.
struct RefusedCase {
  const char* text;
  const char* error;
};

TEST(ShaderRunner, RefusesWhatARealCardRefuses) {
  // The register limits count different registers of one kind within a single instruction. The
  // fourth case writes only r0.x, so the swizzle's y has no value yet.
  const RefusedCase cases[] = {
      {"vs.1.1\nfrc r0, c0\nmov oPos, r0\n", "frc (instruction 1): vs_1_x frc writes only .y or .xy"},
      {"vs.1.1\nadd oPos, c0, c1\n", "add (instruction 1): reads more than one constant register"},
      {"vs.1.1\ndcl_position v0\ndcl_normal v3\nadd oPos, v0, v3\n", "reads more than one input register"},
      {"vs.1.1\nmov r0.x, c0\nmov oPos, r0.xyyy\n", "mov (instruction 2): reads r0.y before it is written"},
      {"vs.1.1\nmov oPos, c0\nbadop r0, r1\n", "unknown instruction"},
  };
  for (const RefusedCase& c : cases) {
    const ShaderRunResult run = RunShaderText(c.text, ShaderRunInput());
    EXPECT_FALSE(run.ok) << c.text;
    EXPECT_NE(run.error.find(c.error), std::string::npos) << c.text << " gave: " << run.error;
  }
  // One constant read twice is one read port.
  EXPECT_TRUE(RunShaderText("vs.1.1\nmul oPos, c0, c0.x\n", ShaderRunInput()).ok);
}

TEST(ShaderRunner, PixelShader1RunsModifiersCoissueAndClampedConstants) {
  // Some values lie outside the range pixel shader 1 keeps, to show the clamping: c0 is read as
  // (1, -1, 0.5, 0.5) and t1 as (1, 0, 0.25, 1).
  ShaderRunInput input;
  input.samples[0] = {0.75f, 0.25f, 1.0f, 0.5f};
  input.texcoords[1] = {1.5f, -0.5f, 0.25f, 9.0f};
  input.inputs[0] = {0.2f, 0.4f, 0.6f, 0.8f};
  input.constants[0] = {2.0f, -3.0f, 0.5f, 0.5f};  // clamped to [-1, 1] when read
  // r1 is reused for the cnd: after mul_x2 its colour is (0.2, 0.4, 0.6), since c0.a = 0.5 cancels
  // the doubling. A wrong choice by cnd would therefore show up in the output.
  const ShaderRunResult run = RunShaderText(
      "ps.1.1\n"
      "tex t0\n"
      "texcoord t1\n"                  // clamped coordinates, w = 1
      "mul r1, t0_bx2, c0\n"           // (0.5, 0.5 * -1, 1, 0) ... bx2 then times clamped c0
      "add_sat r0.rgb, r1, t1\n"
      "+mov r0.a, v0_bias\n"           // co-issued: 0.8 - 0.5
      "mul_x2 r1, v0, c0.a\n"
      "cnd r0.rgb, r0.a, r1, r0\n",     // r0.a = 0.3 is not above 0.5: keeps r0
      input);
  ASSERT_TRUE(run.ok) << run.error;
  // A ps.1.1 program has no output register to write; its colour is what r0 holds at the end, and
  // the runner gives it as oC0.
  const ShaderVector out = run.Output("oC0");
  EXPECT_FLOAT_EQ(out[0], 1.0f);   // 0.5 * 1 + 1 saturated
  EXPECT_FLOAT_EQ(out[1], 0.5f);   // -0.5 * -1 + 0
  EXPECT_FLOAT_EQ(out[2], 0.75f);  // 1 * 0.5 + 0.25
  EXPECT_FLOAT_EQ(out[3], 0.3f);
}

}  // namespace
