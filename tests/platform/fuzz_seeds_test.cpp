// Replays the kept inputs of the shader, effect, registry hive and MIDI fuzz targets: each must end
// without a crash (a hive that reads must also survive its round trip).
#include <gtest/gtest.h>
#include <platform_testing.h>

#include "../fuzz/registry_inputs.h"
#include "../fuzz/seed_files.h"
#include "../fuzz/shader_inputs.h"
#include "dshow/midi.h"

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

TEST(FuzzSeeds, MidiInputsEndWithoutACrash) {
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("midi", [](const uint8_t* data, size_t size) {
    layer::midi::ScanFile(data, size);
  }));
}

}  // namespace
