// The kept inputs of the outside-text fuzz targets (command line, meta-effect documents, object
// lists, effect name patterns), replayed as the targets run them.
#include <gtest/gtest.h>

#include "Scene/mesh_fixture.h"
#include "fuzz/outside_text_inputs.h"
#include "fuzz/seed_files.h"

namespace {

class OutsideTextSeedsTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    fuzz_inputs::WriteOutsideTextFiles(effectFolder);
    fuzz_inputs::AddListObjects(*scene);
  }
};

TEST_F(OutsideTextSeedsTest, KeptInputsReplayWithoutFault) {
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("scene_command_line", fuzz_inputs::SceneCommandLine));
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("meta_effect_document", fuzz_inputs::MetaEffectDocument));
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("object_list", [this](const uint8_t* data, size_t size) {
    fuzz_inputs::ObjectListFile(*scene, effectFolder, data, size);
  }));
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("effect_name", fuzz_inputs::EffectNamePattern));
}

}  // namespace
