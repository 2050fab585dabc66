// Replays the kept inputs of the shader and effect fuzz targets: each must end without a crash.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/shader_inputs.h"

namespace {

std::vector<std::string> SeedFiles(const std::string& kind) {
  // The seed root comes from the build, since __FILE__ may be a relative path.
  std::string dir = std::string(FUZZ_SEED_ROOT) + "/" + kind;
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry.path().string());
  return files;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(FuzzSeeds, ShaderInputsEndWithoutACrash) {
  std::vector<std::string> files = SeedFiles("shader");
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    std::string bytes = Bytes(f);
    fuzz_inputs::Shader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzSeeds, EffectInputsEndWithoutACrash) {
  platform_testing::UseFreshRoot();
  std::vector<std::string> files = SeedFiles("effect");
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    std::string bytes = Bytes(f);
    fuzz_inputs::Effect(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace
