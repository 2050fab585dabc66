// Sound fixtures made on the spot (PCM tones, WAVE files, Ogg Vorbis through vorbisenc) and a test
// base with a fresh layer, a window for the device and the main log.
#pragma once

#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DirectSoundDevice.h"
#include "Log.h"
#include "SoundObject.h"
#include "Timer.h"
#include "Utils/tuning_test_log.h"
#include "wave_fixture.h"

inline bool Logged(const std::string& line) {
  for (const std::string& m : LogMessages())
    if (m == line) return true;
  return false;
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    ResetMainLog();
    ResetGlobalTimers();
    hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    ReleaseDirectSound();
    DestroyWindow(hWnd);
    ResetMainLog();
  }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  // A file of the given bytes in the test's root; returns its path.
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
    WriteBytes(Path(name), bytes);
    return Path(name);
  }

  std::string root;
  HWND hWnd = nullptr;
};
