// "Overlay.psh", as the program carries it, assembles through the shader stand-in, and run on a
// sampled colour it gives the BT.601 studio-range Y, V and U in red, green and blue.
#include <gtest/gtest.h>
#include <platform_testing.h>

namespace {

TEST(OverlayShader, BuiltInShaderGivesStudioRangeYuv) {
  platform_testing::UseFreshRoot();
  using platform_testing::ShaderVector;
  for (const ShaderVector& c : {ShaderVector{0, 0, 0, 1}, ShaderVector{1, 1, 1, 1}, ShaderVector{1, 0, 0, 1},
                                ShaderVector{0.2f, 0.5f, 0.8f, 1}}) {
    platform_testing::ShaderRunInput input;
    for (UINT stage = 0; stage < 4; ++stage) input.samples[stage] = c;
    const platform_testing::ShaderRunResult run = platform_testing::RunShaderResource("Overlay.psh", input);
    ASSERT_TRUE(run.ok) << run.error;
    const ShaderVector out = run.Output("oC0");
    EXPECT_NEAR(out[0], 0.257f * c[0] + 0.504f * c[1] + 0.098f * c[2] + 0.062f, 1e-5f);
    EXPECT_NEAR(out[1], 0.439f * c[0] - 0.368f * c[1] - 0.071f * c[2] + 0.5f, 1e-5f);
    EXPECT_NEAR(out[2], -0.148f * c[0] - 0.291f * c[1] + 0.439f * c[2] + 0.5f, 1e-5f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);
  }
}

}  // namespace
