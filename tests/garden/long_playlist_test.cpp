// The scene program with a long playlist and with tracks that cannot be played, watched from
// outside: 10,000 entries load as fast as a plain start and hold no more threads, files or much more
// memory; a signal while a damaged track is opened ends the program through its release; no frame
// waits for a track, and a damaged track costs the music little silence; a list where nothing plays
// names each entry once and the garden runs on.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "playlist_run.h"
#include "support/process_counts.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace playlist_run;
using Clock = std::chrono::steady_clock;

// Threads and open files a playlist may add to a plain start's, whatever its length: the player's
// worker, and the back ends of the track that plays and the next.
constexpr int kFewMore = 12;
// Memory a playlist may add to a plain start's, whatever its length.
constexpr double kMoreMemoryMb = 60;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  for (const std::string& line : LinesOf(log)) {
    if (line.find(path) == std::string::npos) continue;
    const size_t text = line.find(" - ");
    ++lines[text == std::string::npos ? line : line.substr(text + 3)];
  }
  return lines;
}

class LongPlaylist : public PlaylistTest {
 protected:
  struct LoadedRun {
    double loadSeconds = 0;
    ProcessCounts most;  // after the first frame
    double peakMb = 0;   // the most memory held, by the end of the watch
  };
  // Runs the program of `root` to its first frame, watches its threads and open files while the
  // music starts, and ends it.
  void RunToTheFirstFrame(const std::string& root, LoadedRun* run) const {
    std::remove(LogPath(root).c_str());
    ChildProgram child(root);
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
    run->peakMb = PeakMemoryMb(child.Pid());
    ExpectEndThroughTheRelease(child, SIGTERM);
  }
};

// Each long run beside a plain start, in turns that change which of them starts first, so that both
// meet the same load. The loads are compared pair by pair: the first pair whose long run loads within
// twice its plain start's and a second more ends the turns, so that a busy moment of the machine does
// not decide; a list that slows the load slows it in every pair. Threads, files and memory are
// compared over every run made.
TEST_F(LongPlaylist, TenThousandEntriesLoadLikeAPlainStartAndHoldNoMoreThreadsOrFiles) {
  constexpr int kMostTurns = 3;
  const std::string plainRoot = root_ + "/plain";
  fs::create_directories(plainRoot);
  // Through libvorbis, and through the filter graph.
  const std::string kinds[] = {Ogg("one.ogg", 2), File("one.wav", Wave(2))};
  for (const std::string& file : kinds) {
    SCOPED_TRACE(file);
    const std::vector<std::string> entries = LinksTo(file, music_ + "/" + fs::path(file).extension().string(), 10000);
    ASSERT_EQ(entries.size(), 10000u);
    ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
    std::vector<double> plainPeaks, longPeaks;
    ProcessCounts plainMost, longMost;
    double plainLoad = 0, longLoad = 0;
    for (int turn = 0; turn < kMostTurns; ++turn) {
      LoadedRun plain, run;
      for (const bool plainFirst : {turn % 2 == 0, turn % 2 != 0}) {
        if (plainFirst) {
          ASSERT_NO_FATAL_FAILURE(RunToTheFirstFrame(plainRoot, &plain));
        } else {
          ASSERT_NO_FATAL_FAILURE(RunToTheFirstFrame(root_, &run));
        }
      }
      plainLoad = plain.loadSeconds;
      longLoad = run.loadSeconds;
      plainPeaks.push_back(plain.peakMb);
      longPeaks.push_back(run.peakMb);
      plainMost.threads = std::max(plainMost.threads, plain.most.threads);
      plainMost.files = std::max(plainMost.files, plain.most.files);
      longMost.threads = std::max(longMost.threads, run.most.threads);
      longMost.files = std::max(longMost.files, run.most.files);
      std::printf("[ %s ] turn %d: load %.2f s against %.2f s\n", fs::path(file).extension().c_str(), turn + 1,
                  longLoad, plainLoad);
      if (longLoad <= ComparedBound(plainLoad, 2, 1)) break;
    }
    const double plainPeak = Median(plainPeaks), longPeak = Median(longPeaks);
    std::printf("[ %s ] peak memory %.1f MB against %.1f MB, threads %d against %d, files %d against %d\n",
                fs::path(file).extension().c_str(), longPeak, plainPeak, longMost.threads, plainMost.threads,
                longMost.files, plainMost.files);
    EXPECT_LE(longLoad, ComparedBound(plainLoad, 2, 1)) << "a plain start beside it: " << plainLoad;
    EXPECT_LE(longPeak, plainPeak + kMoreMemoryMb) << "a plain start: " << plainPeak;
    EXPECT_GT(plainPeak, 0);
    EXPECT_LE(longMost.threads, plainMost.threads + kFewMore) << "a plain start: " << plainMost.threads;
    EXPECT_LE(longMost.files, plainMost.files + kFewMore) << "a plain start: " << plainMost.files;
  }
}

// A signal while a damaged entry is being read ends the program through its release. The moment is
// made: the entry's reads stall partway through its damaged part (the layer's stalled reads, as of
// a share that stopped answering, which no abort reaches), and the signal comes once the log named
// the entry (refused, or passed over), with its read still under way.
TEST_F(LongPlaylist, ASignalWhileATrackIsOpenedEndsTheProgramThroughItsRelease) {
  const std::string whole = Ogg("whole.ogg", 2);
  constexpr uint64_t kMb = 1 << 20;
  // Past the 8 KiB of sound the damaged files begin with, in the first reads of what follows.
  constexpr uint64_t kPastTheSound = 12 << 10;
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> entries;  // the damaged entry first
    std::function<uint64_t(const std::string&)> stallAfter;
    int signal;
  };
  const auto into = [](uint64_t bytes) { return [bytes](const std::string&) { return bytes; }; };
  const Case cases[] = {
      {"a WAVE file that goes on with 20 MB of zeros",
       [&] { return std::vector<std::string>{BrokenOffWave("a.wav", 20 << 20), whole}; }, into(kPastTheSound), SIGTERM},
      {"a WAVE file that goes on with 1 GB of zeros",
       [&] { return std::vector<std::string>{BrokenOffWave("b.wav", 1ull << 30), whole}; }, into(kPastTheSound), SIGINT},
      {"an .OGG file with a 1 GB stretch and a page of another stream",
       [&] { return std::vector<std::string>{OggWithAHoleAndAForeignPage("c.OGG", 1ull << 30), whole}; },
       into(kPastTheSound), SIGHUP},
      // Its sound opens; the zeros are read while it plays.
      {"an MP3 file followed by 1 GB of zeros",
       [&] {
         const std::string mp3 = Mp3WithZerosBehind("d.mp3", 1ull << 30);
         return mp3.empty() ? std::vector<std::string>() : std::vector<std::string>{mp3, whole};
       },
       [&](const std::string&) { return fs::file_size(music_ + "/d.mp3.wav") / 8 + kMb; }, SIGTERM},
      {"200 .ogg files with a 1 GB stretch and a page of another stream",
       [&] {
         std::vector<std::string> entries = LinksTo(OggWithAHoleAndAForeignPage("e.ogg", 1ull << 30), music_ + "/e", 200);
         entries.push_back(whole);
         return entries;
       },
       into(kMb), SIGINT},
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
    setenv("VELLIN_TEST_STALL_FILE", entries.front().c_str(), 1);
    setenv("VELLIN_TEST_STALL_AFTER", std::to_string(c.stallAfter(entries.front())).c_str(), 1);
    const bool started = child.Start({}, "none");
    unsetenv("VELLIN_TEST_STALL_FILE");
    unsetenv("VELLIN_TEST_STALL_AFTER");
    ASSERT_TRUE(started);
    // Refused or passed over, its read still stalled; the MP3 file plays, its decoding stalled in
    // the zeros behind its sound.
    const bool plays = std::string(c.name).find("MP3") != std::string::npos;
    const auto named = [&] {
      const std::string log = child.Log();
      return plays ? LinesWith(log, Playing(entries.front())) > 0
                   : LinesWith(log, entries.front()) > LinesWith(log, Playing(entries.front()));
    };
    // The frames run (a signal as the first frame comes is another moment).
    ASSERT_TRUE(child.WaitForLog("Deleting splash screen")) << child.Log();
    const auto until = Clock::now() + std::chrono::duration<double>(ScaledSeconds(10));
    while (!named() && !child.HasEnded() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(named()) << "the entry was not given up\n" << child.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(child, c.signal));
  }
}

// While the entries are added: the program holds at the line that begins the sounds until the
// signal arrives.
TEST_F(LongPlaylist, ASignalWhileTenThousandEntriesAreAddedEndsTheProgramThroughItsRelease) {
  ASSERT_NO_FATAL_FAILURE(StorePlaylist(LinksTo(Ogg("f.ogg", 2), music_ + "/f", 10000)));
  RemoveLog();
  const std::unique_ptr<ChildProgram> child = StartHeldAt(root_, {}, "none", "Init sounds");
  ASSERT_TRUE(child);
  ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(*child, SIGHUP));
}

// The garden beside a plain start, both at once so that both meet the same load: the one whose
// playlist comes to a run of damaged tracks (each refused, by its log line; the short track before
// them ends while they are opened) and on to a whole one never waits between two frames twice as long
// as the plain start does and a second more. A second pair runs only when the first falls short, so
// that one busy moment of the machine does not decide; a frame that waits for a track falls short in
// both. The figures beside a plain start's are measured by scripts/measure.sh.
TEST_F(LongPlaylist, NoFrameWaitsForADamagedTrack) {
  const std::vector<std::string> holes =
      LinksTo(OggWithAHoleAndAForeignPage("broken.OGG", 1ull << 30), music_ + "/holes", 10);
  const std::string brokenWave = BrokenOffWave("broken.wav", 20 << 20), whole = Ogg("whole.ogg", 5);
  std::vector<std::string> entries = {Ogg("short.ogg", 1)};
  entries.insert(entries.end(), holes.begin(), holes.end());
  entries.push_back(brokenWave);
  entries.push_back(whole);
  ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
  const std::string plainRoot = root_ + "/plain";
  fs::create_directories(plainRoot);
  const auto allowed = [](double plain) { return ComparedBound(plain, 2, 1); };
  double withDamaged = 0, alone = 0;
  for (int pair = 0; pair < 2; ++pair) {
    RemoveLog();
    std::remove(LogPath(plainRoot).c_str());
    ChildProgram damaged(root_), plain(plainRoot);
    ASSERT_TRUE(damaged.Start({}, "none"));
    ASSERT_TRUE(plain.Start({}, "none"));
    ASSERT_TRUE(damaged.WaitForLog(kFirstFrame)) << damaged.Log();
    ASSERT_TRUE(plain.WaitForLog(kFirstFrame)) << plain.Log();
    // The damaged tracks come up after the short one.
    ASSERT_TRUE(damaged.WaitForLog(Playing(whole))) << damaged.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(damaged, SIGTERM));
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(plain, SIGTERM));
    const std::string log = damaged.Log();
    for (size_t i = 1; i + 1 < entries.size(); ++i)
      ASSERT_NE(log.find(entries[i] + " is refused"), std::string::npos) << log;
    withDamaged = LongestFrame(log);
    alone = LongestFrame(plain.Log());
    ASSERT_GT(alone, 0) << plain.Log();
    ASSERT_GT(withDamaged, 0) << log;
    std::printf("[ pair %d ] longest time between two frames: %.3f s, a plain start's %.3f s\n", pair, withDamaged,
                alone);
    if (withDamaged <= allowed(alone)) break;
  }
  EXPECT_LE(withDamaged, allowed(alone)) << "a plain start's longest: " << alone;
}

// The silence damaged entries cost the music, from the log's time stamps: from the turn they had
// (the end of the track before them, or the first frame at the head of the list) to the turn of the
// track after them. Each is refused on the music's worker while the track before it plays, or at its
// turn; either way the music goes on within a moment.
TEST_F(LongPlaylist, DamagedEntriesCostTheMusicLittleSilence) {
  constexpr double kBeforeSeconds = 2;
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c', '\n'};
  const std::vector<std::string> damaged = {BrokenOffWave("broken.wav", 20 << 20),
                                            OggWithAHoleAndAForeignPage("broken.OGG", 1ull << 30),
                                            File("notes.mp3", text)};
  const std::string before = Ogg("before.ogg", kBeforeSeconds), after = Ogg("after.ogg", 5);
  for (const bool atTheHead : {false, true}) {
    SCOPED_TRACE(atTheHead ? "at the head of the list" : "after a track");
    std::vector<std::string> entries = damaged;
    if (!atTheHead) entries.insert(entries.begin(), before);
    entries.push_back(after);
    ASSERT_NO_FATAL_FAILURE(StorePlaylist(entries));
    RemoveLog();
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start({}, "none"));
    ASSERT_TRUE(child.WaitForLog(Playing(after))) << child.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(child, SIGTERM));
    const std::string log = child.Log();
    for (const std::string& entry : damaged) EXPECT_NE(LinesWith(log, entry), 0) << entry << "\n" << log;
    const double from = atTheHead ? LoggedAt(log, kFirstFrame) : LoggedAt(log, Playing(before)) + kBeforeSeconds;
    const double silence = LoggedAt(log, Playing(after), from - kBeforeSeconds) - from;
    std::printf("[ %s ] %zu damaged entries: %.3f s of silence\n", atTheHead ? "head" : "after a track",
                damaged.size(), silence);
    // Met while a track plays, they cost nothing but a moment (1 s); at the head, each is refused at
    // its turn (2 s). The tests wait those promises' hang guards; the figures are measured.
    EXPECT_LE(silence, HangGuardSeconds(atTheHead ? 2 : 1)) << log;
  }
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
