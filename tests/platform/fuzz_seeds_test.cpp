// Replays the kept inputs of the shader, effect and registry hive fuzz targets: each must end
// without a crash (a hive that reads must also survive its round trip).
#include <gtest/gtest.h>
#include <platform_testing.h>

#include "../fuzz/registry_inputs.h"
#include "../fuzz/seed_files.h"
#include "../fuzz/shader_inputs.h"

namespace {

TEST(FuzzSeeds, ShaderInputsEndWithoutACrash) {
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("shader", fuzz_inputs::Shader));
}

TEST(FuzzSeeds, EffectInputsEndWithoutACrash) {
  platform_testing::UseFreshRoot();
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("effect", fuzz_inputs::Effect));
  fuzz_inputs::ReleaseDevice();
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
}

TEST(FuzzSeeds, HiveInputsEndWithoutACrashAndRoundTrip) {
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("hive", fuzz_inputs::HiveRoundTrip));
}

}  // namespace
