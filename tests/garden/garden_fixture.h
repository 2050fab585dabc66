// A fresh layer root, log and timers around each garden test.
#pragma once

#include <gtest/gtest.h>

#include <platform_testing.h>

#include <string>

#include "Log.h"
#include "Timer.h"

class GardenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    ResetMainLog();
    ResetGlobalTimers();
  }
  void TearDown() override {
    ResetMainLog();
    ResetGlobalTimers();
  }

  std::string root;  // the test's own folder
};
