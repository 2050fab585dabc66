// The kept inputs of a fuzz target (tests/fuzz/seeds/<kind>/), for the tests that replay them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_inputs {

// FUZZ_SEEDS is tests/fuzz/seeds, set by the tests' build.
inline std::string SeedDir(const std::string& kind) { return std::string(FUZZ_SEEDS) + "/" + kind; }

// Paths of every seed of the kind, sorted.
inline std::vector<std::string> SeedFiles(const std::string& kind) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SeedDir(kind), ec))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string SeedBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs `feed` over each seed of the kind; false when the kind has none.
template <typename Feed>
bool ReplaySeeds(const std::string& kind, Feed feed) {
  std::vector<std::string> files = SeedFiles(kind);
  for (const std::string& f : files) {
    std::string bytes = SeedBytes(f);
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return !files.empty();
}

}  // namespace fuzz_inputs
