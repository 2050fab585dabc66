// The scene program with a playlist entry whose open or read blocks for ever (a file on a share that
// stopped answering, through the layer's stalled reads; or a named pipe put in the place of a
// checked entry), at each moment: opened ahead while another track plays, at its turn, while it
// plays, and the swap after the check. The music passes to the next entry within 2 s, the blocked
// entry is named once with why, no frame waits for it, and neither the program's own end nor a
// signal's end waits for it: each comes within 2 s, through the release, with nothing of the
// program left in the runtime folder.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "playlist_run.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace playlist_run;
using Clock = std::chrono::steady_clock;
using test_time::kSanitized;

// The track before the blocked one, and so the blocked one's turn after the first frame.
constexpr double kBeforeSeconds = 2;
// The short one before a swapped entry in testing mode, whose frames run far ahead of real time.
constexpr double kShortBeforeSeconds = 0.5;
// The music passes to the next entry within this of the blocked one's turn.
constexpr double kPassSeconds = 2;
// An entry stalled while it plays stalls within this of its turn (its stalled reads are set so).
constexpr double kStallWithinSeconds = 2;

enum class Moment { kOpenedAhead, kItsTurn, kPlaying, kSwappedAfterTheCheck };

const char* NameOf(Moment m) {
  switch (m) {
    case Moment::kOpenedAhead: return "its open blocks while it is opened ahead";
    case Moment::kItsTurn: return "its open blocks at its turn";
    case Moment::kPlaying: return "its read blocks while it plays";
    case Moment::kSwappedAfterTheCheck: return "a named pipe takes its place after it was checked";
  }
  return "";
}

void PrintTo(Moment m, std::ostream* os) { *os << NameOf(m); }

// Whether the child has a file open whose path is `path`.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  bool found = false;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
    }
    closedir(d);
  }
  return found;
}

// How long the child held at its line, by its own clock (its moments' "held" and "released").
double HeldSeconds(const std::string& moments) {
  long long held = 0, released = 0;
  char how[16] = {};
  const size_t at = moments.find("released ");
  if (std::sscanf(moments.c_str(), "held %lld", &held) != 1 || at == std::string::npos ||
      std::sscanf(moments.c_str() + at, "released %15s %lld", how, &released) != 2)
    return 0;
  return double(released - held) / 1e9;
}

class BlockingTrack : public PlaylistTest, public ::testing::WithParamInterface<Moment> {
 protected:
  void TearDown() override {
    unsetenv("VELLIN_TEST_STALL_FILE");
    unsetenv("VELLIN_TEST_STALL_AFTER");
    PlaylistTest::TearDown();
  }

  struct Entry {
    std::string type;       // "WAVE", "MP3", "Ogg"
    std::string path;       // the blocked entry
    double seconds = 0;     // its length
    uint64_t stallAfter = 0;
  };

  // The blocked entry of each kind for this moment; an MP3 only with an encoder.
  std::vector<Entry> Entries(Moment moment) const {
    // While it plays: long enough to play on past its open, stalled past what the open reads.
    const bool playing = moment == Moment::kPlaying;
    const double seconds = playing ? 20 : 1;
    std::vector<Entry> entries;
    // A WAVE file's probe reads about a second of it; its decoding runs dry about a second in.
    entries.push_back({"WAVE", File("blocked.wav", Wave(seconds)), seconds, playing ? 320u << 10 : 0});
    const std::string mp3 = Mp3("blocked.mp3", seconds);
    if (!mp3.empty()) entries.push_back({"MP3", mp3, seconds, playing ? 256u << 10 : 0});
    // The Ogg reader's open reads a short file about 2.7 times over (its last pages, its start, its
    // end again for the length); the reads of its sound come after.
    const std::string ogg = Ogg("blocked.ogg", seconds);
    entries.push_back({"Ogg", ogg, seconds, playing ? static_cast<uint64_t>(2.78 * fs::file_size(ogg)) : 0});
    return entries;
  }

  // The playlist: the track before it when it is opened ahead, then the blocked entry and the next.
  std::vector<std::string> List(Moment moment, const Entry& blocked, const std::string& before,
                                const std::string& next) const {
    if (moment == Moment::kOpenedAhead || moment == Moment::kSwappedAfterTheCheck) return {before, blocked.path, next};
    return {blocked.path, next};
  }

  // Starts the child with the entry's reads stalled (not for the swap: there the file is a file
  // until the child checked it). For the swap, the child holds at its first frame, where the track
  // before the entry plays and the entry is opened ahead: once it was, a named pipe that no one
  // writes takes its place, and the child goes on (after `heldOn` seconds more, while the track
  // before it plays on: its turn then comes in the first frames).
  void Start(ChildProgram& child, Moment moment, const Entry& blocked, const std::vector<std::string>& arguments,
             double heldOn = 0) {
    const bool swap = moment == Moment::kSwappedAfterTheCheck;
    if (swap) {
      child.HoldAt(kFirstFrame);
    } else {
      setenv("VELLIN_TEST_STALL_FILE", blocked.path.c_str(), 1);
      setenv("VELLIN_TEST_STALL_AFTER", std::to_string(blocked.stallAfter).c_str(), 1);
    }
    const bool started = child.Start(arguments, "none");
    unsetenv("VELLIN_TEST_STALL_FILE");
    unsetenv("VELLIN_TEST_STALL_AFTER");
    ASSERT_TRUE(started);
    if (!swap) return;
    ASSERT_TRUE(child.WaitForHold()) << child.Log();
    const auto until = Clock::now() + std::chrono::duration<double>(ScaledSeconds(10));
    while (!HoldsOpen(child.Pid(), blocked.path) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(HoldsOpen(child.Pid(), blocked.path)) << "the entry was not opened ahead of its turn\n" << child.Log();
    ASSERT_EQ(rename(blocked.path.c_str(), (blocked.path + ".was").c_str()), 0);
    swapped_ = blocked.path;
    ASSERT_EQ(mkfifo(blocked.path.c_str(), 0600), 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(heldOn));
    child.Release();
  }
  // The swapped entry's file back in its place.
  void PutBack() {
    if (swapped_.empty()) return;
    std::remove(swapped_.c_str());
    rename((swapped_ + ".was").c_str(), swapped_.c_str());
    swapped_.clear();
  }

  void RunBesideAPlainStart(Moment moment, const Entry& blocked, const std::string& before, const std::string& next,
                            int signal, double* longest, double* plainLongest);

  std::string swapped_;
};

// Screensaver mode, beside a plain start: the music passes to the next entry, the entry is named
// once, and a signal ends the program through its release. The longest times between two frames of
// both are returned.
void BlockingTrack::RunBesideAPlainStart(Moment moment, const Entry& blocked, const std::string& before,
                                         const std::string& next, int signal, double* longest,
                                         double* plainLongest) {
  const std::string plainRoot = root_ + "/plain";
  fs::create_directories(plainRoot);
  ASSERT_NO_FATAL_FAILURE(StorePlaylist(List(moment, blocked, before, next)));
  RemoveLog();
  std::remove(LogPath(plainRoot).c_str());
  ChildProgram child(root_), plain(plainRoot);
  ASSERT_TRUE(plain.Start({}, "none"));
  ASSERT_NO_FATAL_FAILURE(Start(child, moment, blocked, {}));
  // Past the track before it and the time it may take, with room to spare.
  ASSERT_TRUE(child.WaitForLog(kFirstFrame)) << child.Log();
  ASSERT_TRUE(WaitForLogWithin(child, Playing(next),
                               ScaledSeconds(kBeforeSeconds + blocked.seconds + kStallWithinSeconds) +
                                   HangGuardSeconds(kPassSeconds)))
      << "no later track\n" << child.Log();
  // Both draw frames (their frame times are logged at the end).
  ASSERT_TRUE(plain.WaitForLog("Deleting splash screen")) << plain.Log();
  ASSERT_TRUE(child.WaitForLog("Deleting splash screen")) << child.Log();
  const std::string log = child.Log();
  // Its turn: the first frame, or the end of the track before it. Played whole, a swapped entry
  // delays the next by its own length.
  const bool after = moment == Moment::kOpenedAhead || moment == Moment::kSwappedAfterTheCheck;
  const double turn = after ? LoggedAt(log, Playing(before)) + kBeforeSeconds : LoggedAt(log, kFirstFrame);
  const double played = LoggedAt(log, Playing(blocked.path));
  // The music passes on within 2 s of its turn (the hang guard of that here; the figure is measured).
  double bound = HangGuardSeconds(kPassSeconds);
  if (moment == Moment::kSwappedAfterTheCheck && played >= 0) bound += ScaledSeconds(blocked.seconds);
  // While it plays, its reads stall within its first seconds.
  if (moment == Moment::kPlaying) bound += ScaledSeconds(kStallWithinSeconds);
  // While it plays: the moment was reached only if it began to play.
  if (moment == Moment::kPlaying) {
    ASSERT_GE(played, 0) << "its open was stalled, not its reads\n" << log;
  }
  const double passed = LoggedAt(log, Playing(next), turn - 1) - turn;
  std::printf("[ %s ] the next entry %.3f s after its turn\n", blocked.type.c_str(), passed);
  EXPECT_LE(passed, bound) << log;
  ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(child, signal));
  ASSERT_NO_FATAL_FAILURE(ExpectEndThroughTheRelease(plain, SIGTERM));
  PutBack();
  EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << child.Log();
  const std::string whole = child.Log();
  // Named once, with why (its turn's line aside); a swapped entry that played has nothing to say.
  const int named = LinesWith(whole, blocked.path) - LinesWith(whole, Playing(blocked.path));
  if (moment == Moment::kSwappedAfterTheCheck && played >= 0) {
    EXPECT_LE(named, 1) << whole;
  } else {
    EXPECT_EQ(named, 1) << whole;
  }
  *longest = LongestFrame(whole);
  *plainLongest = LongestFrame(plain.Log());
  ASSERT_GT(*plainLongest, 0) << plain.Log();
  std::printf("[ %s ] longest time between two frames %.3f s, a plain start's %.3f s\n", blocked.type.c_str(),
              *longest, *plainLongest);
}

// No frame waits for the entry: the longest wait between two frames stays under twice the plain
// start's beside it and a second more. A second pair runs only when the first falls short, so that
// one busy moment of the machine does not decide; a frame held by the entry stands still until the
// entry is passed over or the end aborts it, in both. The figure beside a plain start's is measured
// by scripts/measure.sh.
TEST_P(BlockingTrack, TheMusicAndTheFramesGoOnAndASignalEndsTheProgram) {
  const Moment moment = GetParam();
  // The entry after it lasts until the end however busy the machine: the list does not come round
  // to the blocked entry again, which would name it a second time.
  const std::string before = Ogg("before.ogg", kBeforeSeconds), next = Ogg("next.ogg", 30);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int round = 0;
  for (const Entry& blocked : Entries(moment)) {
    SCOPED_TRACE(blocked.type + ": " + NameOf(moment));
    // While it plays, not the MP3 file: how far the filter graph's probe reads into it varies.
    if (moment == Moment::kPlaying && blocked.type == "MP3") continue;
    const int signal = signals[round++ % 3];
    double longest = 0, plainLongest = 0;
    for (int pair = 0; pair < 2; ++pair) {
      ASSERT_NO_FATAL_FAILURE(RunBesideAPlainStart(moment, blocked, before, next, signal, &longest, &plainLongest));
      if (longest <= ComparedBound(plainLongest, 2, 1)) break;
    }
    EXPECT_LE(longest, ComparedBound(plainLongest, 2, 1)) << "a plain start's longest: " << plainLongest;
  }
}

// Testing mode: its own end comes within 2 s of its last frame (its picture), with status 0,
// through the release, while the entry blocks. Testing mode waits after its last frame, before its
// release stops the music, until the entry's open is under way (or, while it plays, until it plays;
// or, swapped, at the release's first line until its turn came while the frames ran), so the end
// meets it blocked.
TEST_P(BlockingTrack, TheProgramsOwnEndIsNotHeld) {
  const Moment moment = GetParam();
  // The swapped entry's turn comes once the track before it played, in real time: a short one.
  const bool swap = moment == Moment::kSwappedAfterTheCheck;
  const std::string before = Ogg("before.ogg", swap ? kShortBeforeSeconds : kBeforeSeconds), next = Ogg("next.ogg", 5);
  for (const Entry& blocked : Entries(moment)) {
    SCOPED_TRACE(blocked.type + ": " + NameOf(moment));
    // While it plays, the WAVE file: how far the filter graph's probe reads into an MP3 file varies,
    // and the Ogg reader's stall may come after the end began.
    if (moment == Moment::kPlaying && blocked.type != "WAVE") continue;
    ASSERT_NO_FATAL_FAILURE(StorePlaylist(List(moment, blocked, before, next)));
    RemoveLog();
    const std::string picture = root_ + "/Vellin Garden01.jpg";
    std::remove(picture.c_str());
    ChildProgram child(root_);
    // The swap holds the child at its first frame first (Start).
    if (swap) {
      child.ThenHoldAt("Deleting resources...");
    } else {
      child.HoldAt("Testing mode: the last picture taken");
    }
    // Testing mode's frames run far ahead of real time, and its music goes on only while they run:
    // held at its first frame as long as the track before the swapped entry lasts, its turn comes as
    // soon as that track's last sound was heard; the frames then take a second or more on a quiet
    // machine (the sanitizer build draws several times slower; a busy machine only makes them
    // longer), after which the child holds.
    const std::string frames = swap ? (kSanitized ? "/TESTINGMODE=1,10,0" : "/TESTINGMODE=1,100,0") : "/TESTINGMODE=1,5,0";
    ASSERT_NO_FATAL_FAILURE(Start(child, moment, blocked, {frames}, swap ? kShortBeforeSeconds : 0));
    ASSERT_TRUE(child.WaitForHold()) << child.Log();
    if (swap) {
      ASSERT_GE(LoggedAt(child.Log(), Playing(blocked.path)), 0)
          << "moment not reached: its turn did not come while the frames ran\n" << child.Log();
    } else {
      const auto until = Clock::now() + std::chrono::duration<double>(ScaledSeconds(10));
      const auto reached = [&] {
        return moment == Moment::kPlaying ? child.Log().find(Playing(blocked.path)) != std::string::npos
                                          : HoldsOpen(child.Pid(), blocked.path);
      };
      while (!reached() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(reached()) << "moment not reached\n" << child.Log();
    }
    child.Release();
    const int status = child.WaitForEnd(SignalEndWaitSeconds());
    PutBack();
    ASSERT_NE(status, -1) << "still running " << SignalEndWaitSeconds() << " s after its release\n" << child.Log();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.Log();
    const std::optional<std::chrono::system_clock::time_point> ended = child.EndTime();
    ASSERT_TRUE(ended.has_value()) << child.Moments();
    struct stat written {};
    ASSERT_EQ(stat(picture.c_str(), &written), 0) << child.Log();
    const auto lastFrame = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(written.st_mtim.tv_sec) + std::chrono::nanoseconds(written.st_mtim.tv_nsec)));
    // Held at the release, the end waited for the test as long as the entry took to block.
    const double held = HeldSeconds(child.Moments());
    const double afterLastFrame = std::chrono::duration<double>(*ended - lastFrame).count() - held;
    std::printf("[ %s ] ended %.3f s after its last frame\n", blocked.type.c_str(), afterLastFrame);
    EXPECT_LE(afterLastFrame, HangGuardSeconds(2)) << child.Log();
    const std::string log = child.Log();
    ExpectReleaseLines(log);
    EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << log;
  }
}

std::string TestNameOf(const ::testing::TestParamInfo<Moment>& info) {
  switch (info.param) {
    case Moment::kOpenedAhead: return "OpenedAhead";
    case Moment::kItsTurn: return "ItsTurn";
    case Moment::kPlaying: return "Playing";
    case Moment::kSwappedAfterTheCheck: return "SwappedAfterTheCheck";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Moments, BlockingTrack,
                         ::testing::Values(Moment::kOpenedAhead, Moment::kItsTurn, Moment::kPlaying,
                                           Moment::kSwappedAfterTheCheck),
                         TestNameOf);

}  // namespace
