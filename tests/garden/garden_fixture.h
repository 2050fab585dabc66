// A fresh layer root, log and timers around each garden test.
#pragma once

#include <gtest/gtest.h>

#include <platform_testing.h>

#include "Log.h"
#include "Timer.h"

class GardenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    ResetGlobalTimers();
  }
  void TearDown() override {
    ResetMainLog();
    ResetGlobalTimers();
  }
};
