// The scene program run with a user's playlist, as the settings store it: the music files a test
// makes for it, and what the program's log says of the music, the frames and the time.
#pragma once

#include <gtest/gtest.h>

#include <platform_testing.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/wave_fixture.h"
#include "SystemUtils.h"
#include "child_program.h"
#include "support/mp3_encode.h"

namespace playlist_run {

// Written once the scene has loaded, just before the first frame; the music starts with it.
constexpr char kFirstFrame[] = "Total video memory used";
// Written when a playlist entry begins to sound.
inline std::string Playing(const std::string& path) { return "CMusicPlayer: playing " + path; }

// The playlist as the settings store it, in the registry of the test's root.
inline void StorePlaylist(const std::vector<std::string>& entries) {
  const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "UsePlaylist", "2: 1", true), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", text, true), S_OK);
}

// `count` names for one file: the file and hard links to it in `folder`.
inline std::vector<std::string> LinksTo(const std::string& file, const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  const std::string extension = std::filesystem::path(file).extension().string();
  std::vector<std::string> names = {file};
  for (int i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d", i);
    names.push_back(folder + name + extension);
    if (link(file.c_str(), names.back().c_str()) != 0) return {};
  }
  return names;
}

// The log's lines, without their line ends.
inline std::vector<std::string> LinesOf(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A log line's time stamp ("hh:mm:ss:mmmm - "), in seconds of the day; -1 without one.
inline double StampOf(const std::string& line) {
  unsigned h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(line.c_str(), "%2u:%2u:%2u:%4u - ", &h, &m, &s, &ms) != 4) return -1;
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

// The time stamp of the first line that holds `text` after the line stamped `after` or later
// (-1: any); -1 when there is none. A stamp before `after` comes from the next day.
inline double LoggedAt(const std::string& log, const std::string& text, double after = -1) {
  for (const std::string& line : LinesOf(log)) {
    if (line.find(text) == std::string::npos) continue;
    double stamp = StampOf(line);
    if (stamp < 0) continue;
    if (after >= 0 && stamp < after) {
      if (after - stamp < 12 * 3600) continue;
      stamp += 24 * 3600;
    }
    return stamp;
  }
  return -1;
}

// How many lines hold `text`.
inline int LinesWith(const std::string& log, const std::string& text) {
  int n = 0;
  for (const std::string& line : LinesOf(log)) n += line.find(text) != std::string::npos;
  return n;
}

// The longest real time between two frames that the program logged at its end; -1 when it did not.
inline double LongestFrame(const std::string& log) {
  const std::string label = "Longest time between two frames: ";
  const size_t at = log.find(label);
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + label.size());
}

// The most memory the process held at once (VmHWM), in MB; 0 for a process that is gone.
inline double PeakMemoryMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
  return 0;
}

// The median of a few measures.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Until the child's log holds the text, at most `seconds`: false when they passed or the child
// ended first.
inline bool WaitForLogWithin(ChildProgram& child, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (child.Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until || child.HasEnded()) return child.Log().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A test with a fresh root and a folder for its music files.
class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    music_ = root_ + "/music";
    std::filesystem::create_directories(music_);
  }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string LogPath(const std::string& root) const { return root + "/windows/system32/Vellin Garden.log"; }
  void RemoveLog() const { std::remove(LogPath(root_).c_str()); }

  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = music_ + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  // A whole Ogg Vorbis track of this many seconds.
  std::string Ogg(const std::string& name, double seconds) const {
    return File(name, EncodeOgg(MakeTone(static_cast<size_t>(seconds * 22050), 1, 22050), 1, 22050));
  }
  std::vector<uint8_t> Wave(double seconds) const {
    WaveSpec spec;
    spec.channels = 2;
    spec.rate = 44100;
    return MakeWave(Bytes(MakeTone(static_cast<size_t>(seconds * 44100), 2, 44100)), spec);
  }
  // The first 8 KiB of a WAVE file, then zero bytes never written up to `size`.
  std::string BrokenOffWave(const std::string& name, uint64_t size) const {
    const std::vector<uint8_t> wave = Wave(10);
    const std::string path = music_ + "/" + name;
    EXPECT_TRUE(MakeSparseFile(path, size, std::string(wave.begin(), wave.begin() + 8192)));
    return path;
  }
  // The first 8 KiB of an Ogg file, a stretch never written, then a whole page of another stream.
  std::string OggWithAHoleAndAForeignPage(const std::string& name, uint64_t size) const {
    const std::vector<uint8_t> page = LastPageOfAnotherStream();
    const std::string path = music_ + "/" + name;
    EXPECT_TRUE(MakeBrokenOffOgg(path, size - page.size()));
    AppendBytes(path, page);
    return path;
  }
  // An MP3 track of this many seconds; empty without an encoder.
  std::string Mp3(const std::string& name, double seconds) const {
    if (!Mp3EncoderReady()) return std::string();
    const std::string mp3 = music_ + "/" + name;
    EXPECT_TRUE(EncodeMp3(File(name + ".wav", Wave(seconds)), mp3));
    return mp3;
  }
  // An MP3 track followed by zero bytes never written up to `size`; empty without an encoder.
  std::string Mp3WithZerosBehind(const std::string& name, uint64_t size) const {
    const std::string mp3 = Mp3(name, 2);
    if (!mp3.empty()) {
      EXPECT_EQ(truncate(mp3.c_str(), static_cast<off_t>(size)), 0);
    }
    return mp3;
  }

  std::string root_, music_;
};

}  // namespace playlist_run
