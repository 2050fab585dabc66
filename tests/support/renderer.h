// Tests whose pixels need the OpenGL renderer. Without it (VELLIN_RENDERER=none, or OpenGL could
// not start) they skip what only pixels show; with VELLIN_REQUIRE_RENDERER=1 (scripts/test.sh sets
// it) a device that draws nothing fails them instead, so a machine whose renderer broke cannot pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "testing/device.h"

namespace test_renderer {

inline bool Required() {
  const char* value = std::getenv("VELLIN_REQUIRE_RENDERER");
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace test_renderer

// Ends the test (from its body or its fixture's SetUp) when nothing was drawn: skipped, or failed
// under VELLIN_REQUIRE_RENDERER. A failure here is fatal, so a SetUp's test body does not run.
#define SKIP_UNLESS_DRAWN(drawn)                                                              \
  do {                                                                                        \
    if (drawn) break;                                                                         \
    if (::test_renderer::Required())                                                          \
      GTEST_FAIL() << "no OpenGL renderer on this machine, and VELLIN_REQUIRE_RENDERER is set"; \
    GTEST_SKIP() << "no OpenGL renderer on this machine";                                     \
  } while (0)
#define SKIP_UNLESS_DEVICE_DRAWS(device) SKIP_UNLESS_DRAWN(::platform_testing::DeviceDraws(device))
