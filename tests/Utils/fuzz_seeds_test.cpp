// Replays the kept inputs of the Utils fuzz targets: each must end without a crash and pass the
// target's own checks (written text reads back, saved files load to the same).
#include <gtest/gtest.h>

#include "../fuzz/seed_files.h"
#include "../fuzz/utils_inputs.h"
#include "Log.h"

namespace {

TEST(FuzzSeeds, UtilsInputsEndWithoutACrash) {
  const struct {
    const char* kind;
    void (*feed)(const uint8_t*, size_t);
  } targets[] = {{"tuning", fuzz_inputs::TuningText},
                 {"settings", fuzz_inputs::SettingsText},
                 {"localization", fuzz_inputs::LocalizationXml},
                 {"pack", fuzz_inputs::StoragePack},
                 {"playlist", fuzz_inputs::PlaylistText}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.kind);
    EXPECT_TRUE(fuzz_inputs::ReplaySeeds(target.kind, target.feed));
  }
  ResetMainLog();
}

}  // namespace
