// A fresh layer root and fresh core singletons for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <platform_testing.h>

#include "Localization.h"
#include "Log.h"
#include "Storage.h"
#include "support/environment.h"

class UtilsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    ResetSingletons();
  }
  void TearDown() override { ResetSingletons(); }

  static void ResetSingletons() {
    ResetMainLog();
    ResetMainStorage();
    ResetLocalization();
  }

  // Writes a file below the root; returns its path in the platform's form.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(root + "/" + name, std::ios::binary) << text;
    return root + "\\" + name;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root;
};

// Log tests: a manual clock at 2024-01-01 00:00:00.042 UTC, so every stamp reads "00:00:00:0042".
class LogFixture : public UtilsFixture {
 protected:
  static const uint64_t kMoment = 133485408000000000ull + 42 * 10000ull;
  void SetUp() override {
    UtilsFixture::SetUp();
    platform_testing::UseManualClock(kMoment);
  }
  const ScopedEnvironmentVariable utc_{"TZ", "UTC"};
};
