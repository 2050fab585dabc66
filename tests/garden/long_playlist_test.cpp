// The scene program with a long playlist and with tracks that cannot be played, watched from
// outside: 10,000 entries load as fast as a plain start and hold no more threads or files; a signal
// while a damaged track is opened ends the program through its release; no frame waits for a
// track; a list where nothing plays names each entry once and the garden runs on.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Audio/wave_fixture.h"
#include "SystemUtils.h"
#include "child_program.h"
#include "support/mp3_encode.h"
#include "support/process_counts.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Threads and open files a playlist may add to a plain start's, whatever its length: the player's
// worker, and the back ends of the track that plays and the next.
constexpr int kFewMore = 12;

constexpr char kFirstFrame[] = "Total video memory used";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The playlist as the settings store it, in the registry of the test's root.
void StorePlaylist(const std::vector<std::string>& entries) {
  const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "UsePlaylist", "2: 1", true), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", text, true), S_OK);
}

// `count` names for one file: the file and hard links to it.
std::vector<std::string> LinksTo(const std::string& file, const std::string& folder, int count) {
  fs::create_directories(folder);
  const std::string extension = fs::path(file).extension().string();
  std::vector<std::string> names = {file};
  for (int i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d", i);
    names.push_back(folder + name + extension);
    if (link(file.c_str(), names.back().c_str()) != 0) return {};
  }
  return names;
}

struct Fps {
  double average = 0, lowest = 0;
};

// The frame rates the log gives at the end; zeros when it gives none.
Fps FpsOf(const std::string& log) {
  Fps fps;
  const size_t at = log.find("Average FPS: ");
  double highest = 0;
  if (at != std::string::npos)
    std::sscanf(log.c_str() + at, "Average FPS: %lf (lowest: %lf, highest: %lf)", &fps.average, &fps.lowest, &highest);
  return fps;
}

// The log's lines that name `path`, without their time, each with how often it was written.
std::map<std::string, int> LinesNaming(const std::string& log, const std::string& path) {
  std::map<std::string, int> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.find(path) == std::string::npos) continue;
    const size_t text = line.find(" - ");
    ++lines[text == std::string::npos ? line : line.substr(text + 3)];
  }
  return lines;
}

class LongPlaylist : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    music_ = root_ + "/music";
    fs::create_directories(music_);
  }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = music_ + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  // A whole Ogg Vorbis track of this many seconds.
  std::string Ogg(const std::string& name, int seconds) const {
    return File(name, EncodeOgg(MakeTone(static_cast<size_t>(seconds) * 22050, 1, 22050), 1, 22050));
  }
  std::vector<uint8_t> Wave(int seconds) const {
    WaveSpec spec;
    spec.channels = 2;
    spec.rate = 44100;
    return MakeWave(Bytes(MakeTone(static_cast<size_t>(seconds) * 44100, 2, 44100)), spec);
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
  // An MP3 track followed by zero bytes never written up to `size`; empty without an encoder.
  std::string Mp3WithZerosBehind(const std::string& name, uint64_t size) const {
    if (!Mp3EncoderReady()) return std::string();
    const std::string mp3 = music_ + "/" + name;
    EXPECT_TRUE(EncodeMp3(File("for_mp3.wav", Wave(2)), mp3));
    EXPECT_EQ(truncate(mp3.c_str(), static_cast<off_t>(size)), 0);
    return mp3;
  }

  void RemoveLog() const { std::remove((root_ + "/windows/system32/Vellin Garden.log").c_str()); }

  struct LoadedRun {
    double loadSeconds = 0;
    ProcessCounts most;  // after the first frame
  };
  // Runs the program to its first frame, watches its threads and open files while the music starts,
  // and ends it.
  void RunToTheFirstFrame(LoadedRun* run) const {
    RemoveLog();
    ChildProgram child(root_);
    const auto started = Clock::now();
    ASSERT_TRUE(child.Start({}, "none"));
    ASSERT_TRUE(child.WaitForLog(kFirstFrame)) << child.Log();
    run->loadSeconds = SecondsSince(started);
    // The music starts within a second of the first frame.
    const auto watched = Clock::now();
    while (SecondsSince(watched) < ScaledSeconds(2)) {
      const ProcessCounts now = CountsOf(std::to_string(child.Pid()));
      run->most.threads = std::max(run->most.threads, now.threads);
      run->most.files = std::max(run->most.files, now.files);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ExpectEndThroughTheRelease(child, SIGTERM);
  }

  std::string root_, music_;
};

TEST_F(LongPlaylist, TenThousandEntriesLoadLikeAPlainStartAndHoldNoMoreThreadsOrFiles) {
  LoadedRun plain;
  ASSERT_NO_FATAL_FAILURE(RunToTheFirstFrame(&plain));
  // Through libvorbis, and through the filter graph.
  const std::string kinds[] = {Ogg("one.ogg", 2), File("one.wav", Wave(2))};
  for (const std::string& file : kinds) {
    SCOPED_TRACE(file);
    const std::vector<std::string> entries = LinksTo(file, music_ + "/" + fs::path(file).extension().string(), 10000);
    ASSERT_EQ(entries.size(), 10000u);
    ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
    LoadedRun run;
    ASSERT_NO_FATAL_FAILURE(RunToTheFirstFrame(&run));
    EXPECT_LE(run.loadSeconds, ScaledSeconds(1.5 * plain.loadSeconds + 1)) << "a plain start: " << plain.loadSeconds;
    EXPECT_LE(run.most.threads, plain.most.threads + kFewMore) << "a plain start: " << plain.most.threads;
    EXPECT_LE(run.most.files, plain.most.files + kFewMore) << "a plain start: " << plain.most.files;
  }
}

TEST_F(LongPlaylist, ASignalWhileATrackIsOpenedEndsTheProgramThroughItsRelease) {
  const std::string whole = Ogg("whole.ogg", 2);
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> entries;
    const char* after;  // the log line the signal follows
    int signal;
  };
  const Case cases[] = {
      {"a WAVE file that goes on with 20 MB of zeros", [&] { return std::vector<std::string>{BrokenOffWave("a.wav", 20 << 20), whole}; },
       kFirstFrame, SIGTERM},
      {"a WAVE file that goes on with 1 GB of zeros", [&] { return std::vector<std::string>{BrokenOffWave("b.wav", 1ull << 30), whole}; },
       kFirstFrame, SIGINT},
      {"an .OGG file with a 1 GB stretch and a page of another stream",
       [&] { return std::vector<std::string>{OggWithAHoleAndAForeignPage("c.OGG", 1ull << 30), whole}; }, kFirstFrame,
       SIGHUP},
      {"an MP3 file followed by 1 GB of zeros",
       [&] {
         const std::string mp3 = Mp3WithZerosBehind("d.mp3", 1ull << 30);
         return mp3.empty() ? std::vector<std::string>() : std::vector<std::string>{mp3, whole};
       },
       kFirstFrame, SIGTERM},
      {"200 .ogg files with a 1 GB stretch and a page of another stream",
       [&] {
         std::vector<std::string> entries = LinksTo(OggWithAHoleAndAForeignPage("e.ogg", 1ull << 30), music_ + "/e", 200);
         entries.push_back(whole);
         return entries;
       },
       kFirstFrame, SIGINT},
      {"10,000 entries, while they are added",
       [&] { return LinksTo(Ogg("f.ogg", 2), music_ + "/f", 10000); }, "Init sounds", SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> entries = c.entries();
    if (entries.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", c.name, test_mp3::kMissing);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
    RemoveLog();
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start({}, "none"));
    ASSERT_TRUE(child.WaitForLog(c.after)) << child.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(child, c.signal));
  }
}

// The garden beside a plain start, both at once so that both meet the same load: the one whose
// playlist comes to two damaged tracks draws as steadily. A second pair runs only when the first
// falls short, so that one busy second of the machine does not decide; a frame that waits for the
// tracks falls short in both.
TEST_F(LongPlaylist, NoFrameWaitsForADamagedTrack) {
  ASSERT_NO_FATAL_FAILURE(StorePlaylist({Ogg("short.ogg", 1), BrokenOffWave("broken.wav", 20 << 20),
                                         OggWithAHoleAndAForeignPage("broken.OGG", 1ull << 30),
                                         Ogg("whole.ogg", 5)}));
  const std::string plainRoot = root_ + "/plain";
  fs::create_directories(plainRoot);
  Fps withDamaged, alone;
  for (int pair = 0; pair < 2; ++pair) {
    RemoveLog();
    std::remove((plainRoot + "/windows/system32/Vellin Garden.log").c_str());
    ChildProgram damaged(root_), plain(plainRoot);
    ASSERT_TRUE(damaged.Start({}, "none"));
    ASSERT_TRUE(plain.Start({}, "none"));
    ASSERT_TRUE(damaged.WaitForLog(kFirstFrame)) << damaged.Log();
    ASSERT_TRUE(plain.WaitForLog(kFirstFrame)) << plain.Log();
    // The short track ends a second after the music starts; both damaged tracks come up after it.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(damaged, SIGTERM));
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(plain, SIGTERM));
    withDamaged = FpsOf(damaged.Log());
    alone = FpsOf(plain.Log());
    ASSERT_GT(alone.lowest, 0) << plain.Log();
    if (withDamaged.lowest >= alone.lowest * 2 / 3 && withDamaged.average >= alone.average * 2 / 3) break;
  }
  EXPECT_GE(withDamaged.lowest, alone.lowest * 2 / 3) << "a plain start's lowest: " << alone.lowest;
  EXPECT_GE(withDamaged.average, alone.average * 2 / 3) << "a plain start's average: " << alone.average;
}

TEST_F(LongPlaylist, AListWhereNoEntryPlaysNamesEachOnceAndTheGardenRunsOn) {
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c', '\n'};
  const std::string brokenOff = music_ + "/broken.OGG";
  ASSERT_TRUE(MakeBrokenOffOgg(brokenOff, 1ull << 30));
  const std::vector<std::string> entries = {brokenOff, OggWithAHoleAndAForeignPage("broken.ogg", 1ull << 30),
                                            File("notes.mp3", text), File("notes.wav", text)};
  ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
  RemoveLog();
  ChildProgram child(root_);
  ASSERT_TRUE(child.Start({}, "none"));
  ASSERT_TRUE(child.WaitForLog(kFirstFrame)) << child.Log();
  // Long enough for the list to come round many times if it were tried again.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(child, SIGTERM));
  const std::string log = child.Log();
  EXPECT_GT(FpsOf(log).average, 0) << log;
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    const std::map<std::string, int> lines = LinesNaming(log, entry);
    EXPECT_FALSE(lines.empty()) << log;
    for (const auto& [line, times] : lines) EXPECT_EQ(times, 1) << line;
  }
}

}  // namespace
