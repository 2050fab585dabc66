// The test command's renderer switch (VELLIN_REQUIRE_RENDERER): a pixel test on a machine without a
// renderer fails under it and skips without it. Each case runs this test again in a process of its
// own with the renderer switched off, where it is a pixel test as any other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "d3d9_fixture.h"
#include "support/bounded_child.h"
#include "support/renderer.h"

namespace {

using RendererSwitchTest = D3D9Test;

TEST_F(RendererSwitchTest, APixelTestWithoutARendererFailsUnderTheSwitchAndSkipsWithoutIt) {
  if (InOwnProcess()) {
    ASSERT_EQ(Create(Windowed(8, 8, false)), S_OK);
    SKIP_UNLESS_DEVICE_DRAWS(device);
    ADD_FAILURE() << "the device draws with VELLIN_RENDERER=none";
    return;
  }
  const char kSkipped[] = "no OpenGL renderer on this machine";
  const char kFailed[] = "no OpenGL renderer on this machine, and VELLIN_REQUIRE_RENDERER is set";
  const struct {
    const char* required;  // the switch's value, or null for none
    bool fails;
  } cases[] = {{"1", true}, {"yes", true}, {nullptr, false}, {"", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required ? std::string("VELLIN_REQUIRE_RENDERER=") + c.required : "no VELLIN_REQUIRE_RENDERER");
    const BoundedChildResult run = RunCurrentTestInOwnProcess(
        std::chrono::seconds(120), {{"VELLIN_RENDERER", "none"}, {"VELLIN_REQUIRE_RENDERER", c.required}});
    ASSERT_FALSE(run.timedOut) << run.Describe();
    if (c.fails) {
      EXPECT_EQ(run.exitCode, 1) << run.Describe();
      EXPECT_FALSE(run.skipped);
      EXPECT_NE(run.output.find(kFailed), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("\n[  FAILED  ] 1 test"), std::string::npos) << run.output;
    } else {
      EXPECT_TRUE(run.ended && run.skipped) << run.Describe();
      EXPECT_EQ(run.skipReason, kSkipped);
    }
  }
}

}  // namespace
