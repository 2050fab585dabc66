// The scene program with a playlist entry on a share that stops answering (the tests' own user-space
// file system holds a call of that file for as long as the test wants), of each kind, held in its
// open, in a read inside its open, in a read while it plays or in its close, at each moment: opened
// ahead, at its turn, while it plays, at the turn of the next track, at the end. The program's own
// end and an end signal's still end the process: the main thread is gone with status 0 (or 128 plus
// the signal) after the release and its lines, with nothing left in the runtime folder, whatever the
// thread left behind in the call waits for. The kernel reaps the process only once that call
// returns: what counts is the main thread's end, and the reaped status once the share answers again.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_program.h"
#include "playlist_run.h"
#include "support/share_mount.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace playlist_run;

enum class Hold { kOpen, kProbeRead, kPlayingRead, kClose };
enum class Moment { kOpenedAhead, kItsTurn, kPlaying, kNextTrack, kTheEnd };

struct Case {
  const char* kind;  // "Ogg", "WAVE", "MP3"
  Hold hold;
  Moment moment;
};

const char* NameOf(Hold h) {
  switch (h) {
    case Hold::kOpen: return "Open";
    case Hold::kProbeRead: return "ProbeRead";
    case Hold::kPlayingRead: return "PlayingRead";
    case Hold::kClose: return "Close";
  }
  return "";
}
const char* NameOf(Moment m) {
  switch (m) {
    case Moment::kOpenedAhead: return "OpenedAhead";
    case Moment::kItsTurn: return "ItsTurn";
    case Moment::kPlaying: return "Playing";
    case Moment::kNextTrack: return "NextTrack";
    case Moment::kTheEnd: return "TheEnd";
  }
  return "";
}

// A call is held where that call happens: an open or the reads of an open when the entry is opened
// (ahead of its turn or at it), a read of its sound while it plays, its close when the music turns
// to the track after it, or when the program ends while it plays. Every hold for the Ogg reader but
// a read while it plays (the page cache may hold the whole file by then, and no read reaches the share);
// the filter graph's (WAVE, MP3) held in their open: how far its probe reads into a file varies
// with the machine's load, and it lets its pipeline stop on a thread of its own, so whether a read
// or a close of it comes at the moment varies.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Moment moment : {Moment::kOpenedAhead, Moment::kItsTurn}) {
    for (const char* kind : {"Ogg", "WAVE", "MP3"}) cases.push_back({kind, Hold::kOpen, moment});
    cases.push_back({"Ogg", Hold::kProbeRead, moment});
  }
  cases.push_back({"Ogg", Hold::kClose, Moment::kNextTrack});
  cases.push_back({"Ogg", Hold::kClose, Moment::kTheEnd});
  return cases;
}

std::string CaseName(const Case& c) { return std::string(c.kind) + "_" + NameOf(c.hold) + "_" + NameOf(c.moment); }

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The main thread's end is looked for this long after the end began: a hang fails by it.
double EndGuardSeconds() { return ScaledSeconds(8); }
// What is left behind returns once the share answers again; the process is reaped within this.
double ReapGuardSeconds() { return ScaledSeconds(15); }

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The times the promise is about, printed for the test command's figures.
void PrintFigure(const Case& c, const char* end, double seconds) {
  std::printf("[ figure ] %-28s %-10s main thread gone %.3f s after %s\n", CaseName(c).c_str(), end, seconds,
              std::string(end) == "own" ? "its last frame" : "the signal arrived");
}

class HeldShareEnd : public PlaylistTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The held entry of the case's kind in the share's folder, `seconds` long: its name, or empty for
  // an MP3 without an encoder.
  std::string SharedTrack(const Case& c, double seconds) {
    const std::string kind = c.kind;
    std::string local;
    if (kind == "Ogg") local = NoisyOgg("held.ogg", seconds);
    if (kind == "WAVE") local = File("held.wav", Wave(seconds));
    if (kind == "MP3") local = Mp3("held.mp3", seconds);
    if (local.empty()) return local;
    const std::string name = fs::path(local).filename().string();
    fs::rename(local, shareFiles_ + "/" + name);
    return name;
  }

  // An Ogg track of noise, which takes many bytes a second: even a short one is many blocks of a
  // buffered read long.
  std::string NoisyOgg(const std::string& name, double seconds) const {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * 44100) * 2);
    uint32_t state = 12345;
    for (int16_t& sample : pcm) sample = static_cast<int16_t>((state = state * 1664525u + 1013904223u) >> 20);
    return File(name, EncodeOgg(pcm, 2, 44100));
  }

  // The playlist, with the entry in the share's folder; its name, or empty when the kind cannot be
  // made here.
  std::string Prepare(const Case& c) {
    shareFiles_ = root_ + "/shared";
    fs::create_directories(shareFiles_);
    const bool playsOn = c.moment == Moment::kPlaying || c.moment == Moment::kTheEnd;
    return SharedTrack(c, playsOn ? 20 : c.moment == Moment::kNextTrack ? 2 : 1);
  }
  void StoreList(const Case& c, const std::string& shared) {
    const std::string before = Ogg("before.ogg", 2), after = Ogg("after.ogg", 20), next = Ogg("next.ogg", 5);
    switch (c.moment) {
      case Moment::kOpenedAhead: StorePlaylist({before, shared, next}); break;
      case Moment::kNextTrack: StorePlaylist({shared, after, next}); break;
      default: StorePlaylist({shared, next}); break;
    }
  }

  // Holds the case's call that the entry's open makes: the open itself, or a read past its first
  // block (the open has read something, and has more to read).
  static void HoldOpening(const Case& c, ShareMount& share, const std::string& name) {
    if (c.hold == Hold::kOpen) {
      ASSERT_TRUE(share.HoldOpen(name));
    } else if (c.hold == Hold::kProbeRead) {
      ASSERT_TRUE(share.HoldReadPast(4096, name));
    }
  }

  // Until the case's moment came: the held call is under way. The calls of an entry that plays are
  // held from when it plays (its open reads its end, and the filter graph closes a descriptor of its
  // own in its open): the next read of it, or its close when the music turns to the next track or
  // the end comes (that close comes with the end itself).
  static void AwaitMoment(const Case& c, ShareMount& share, ChildProgram& child, const std::string& name) {
    const auto bound = std::chrono::seconds(10);
    if (c.hold == Hold::kPlayingRead || c.hold == Hold::kClose) {
      ASSERT_TRUE(WaitForLogWithin(child, Playing(share.PathOf(name)), ScaledSeconds(10)))
          << "moment not reached: it did not play\n" << child.Log();
      ASSERT_TRUE(c.hold == Hold::kClose ? share.HoldClose(name) : share.HoldReadPast(0, name));
      if (c.moment == Moment::kTheEnd) return;
    }
    const ShareMount::Call call =
        c.hold == Hold::kOpen ? ShareMount::Call::kOpen : c.hold == Hold::kClose ? ShareMount::Call::kClose : ShareMount::Call::kRead;
    ASSERT_TRUE(share.WaitHeld(call, name, bound)) << "moment not reached: nothing held\n" << child.Log();
  }

  // Once the main thread is gone: the release ran with its lines, nothing is left in the runtime
  // folder, a call was held at the end, and once the share answers again the process is reaped with
  // the status its main thread ended with.
  static void ExpectTheEnd(const Case& c, ShareMount& share, ChildProgram& child, const std::string& name, int status) {
    ExpectReleaseLines(child.Log());
    EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << child.Log();
    // The close at the end may come from a thread still ending, or from the kernel closing what the
    // process held.
    if (c.moment == Moment::kTheEnd)
      EXPECT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(5))) << "nothing held at the end\n" << child.Log();
    else
      EXPECT_GE(share.HeldCount(), 1) << "nothing held at the end\n" << child.Log();
    share.Release();
    const int reaped = child.WaitForEnd(ReapGuardSeconds());
    ASSERT_NE(reaped, -1) << "not reaped " << ReapGuardSeconds() << " s after the share answered again";
    EXPECT_EQ(reaped, status);
  }

  std::string shareFiles_;
};

// Testing mode: held at the first line of its release until the call is held, the program ends by
// itself: its main thread is gone soon after its last frame (its picture), with status 0, through
// the release. Testing mode's clock stands still while it is held there, and runs far ahead of real
// time otherwise: the moments that come while the entry plays on (a read of its sound, the next
// track) are the signals'.
TEST_P(HeldShareEnd, TheProgramsOwnEnd) {
  const Case c = GetParam();
  if (c.hold == Hold::kPlayingRead || c.moment == Moment::kNextTrack) GTEST_SKIP() << "a moment of real time";
  const std::string name = Prepare(c);
  if (name.empty()) GTEST_SKIP() << "no MP3 encoder";
  const std::string picture = root_ + "/Vellin Garden01.jpg";
  ChildProgram child(root_);
  // Left first: everything held answered before the child is killed and reaped.
  ShareMount share(shareFiles_);
  SKIP_UNLESS_SHARE(share);
  ASSERT_NO_FATAL_FAILURE(StoreList(c, share.PathOf(name)));
  ASSERT_NO_FATAL_FAILURE(HoldOpening(c, share, name));
  child.HoldAt("Deleting resources...");
  ASSERT_TRUE(child.Start({"/TESTINGMODE=1,5,0"}, "none"));
  ASSERT_TRUE(child.WaitForHold()) << child.Log();
  long long heldNs = 0;
  ASSERT_EQ(std::sscanf(child.Moments().c_str(), "held %lld", &heldNs), 1) << child.Moments();
  ASSERT_NO_FATAL_FAILURE(AwaitMoment(c, share, child, name));
  const long long releasedNs = MonotonicNs();
  child.Release();
  const auto gone = child.WaitForMainThreadEnd(EndGuardSeconds());
  ASSERT_TRUE(gone.has_value()) << "the main thread still runs " << EndGuardSeconds() << " s after its release\n"
                                << child.Log();
  long long endNs = 0, endRealNs = 0;
  const std::string moments = child.Moments();
  ASSERT_EQ(std::sscanf(moments.c_str() + moments.rfind("end "), "end %lld %lld", &endNs, &endRealNs), 2) << moments;
  struct stat written {};
  ASSERT_EQ(stat(picture.c_str(), &written), 0) << child.Log();
  // On the child's clocks: its last frame (the picture's time), the end's steps done (on both
  // clocks), the main thread gone, less the time it was held at its release.
  const double lastFrame = written.st_mtim.tv_sec + written.st_mtim.tv_nsec / 1e9;
  const double afterLastFrame =
      endRealNs / 1e9 - lastFrame + (gone->second - endNs) / 1e9 - (releasedNs - heldNs) / 1e9;
  PrintFigure(c, "own", afterLastFrame);
  EXPECT_LE(afterLastFrame, EndGuardSeconds()) << child.Log();
  ASSERT_TRUE(WIFEXITED(gone->first)) << gone->first;
  EXPECT_EQ(WEXITSTATUS(gone->first), 0) << child.Log();
  ExpectTheEnd(c, share, child, name, gone->first);
}

// Screensaver mode, a signal once the call is held (the signals taken in turn over the cases): the
// main thread is gone soon after the signal arrived, with 128 plus its number, through the release.
TEST_P(HeldShareEnd, ASignalsEnd) {
  const Case c = GetParam();
  const std::vector<Case> cases = Cases();
  const auto index = std::find_if(cases.begin(), cases.end(), [&](const Case& e) { return CaseName(e) == CaseName(c); }) -
                     cases.begin();
  const int signal = kSignals[index % 3];
  const std::string name = Prepare(c);
  if (name.empty()) GTEST_SKIP() << "no MP3 encoder";
  ChildProgram child(root_);
  ShareMount share(shareFiles_);
  SKIP_UNLESS_SHARE(share);
  ASSERT_NO_FATAL_FAILURE(StoreList(c, share.PathOf(name)));
  ASSERT_NO_FATAL_FAILURE(HoldOpening(c, share, name));
  ASSERT_TRUE(child.Start({}, "none"));
  ASSERT_TRUE(child.WaitForLog(kFirstFrame)) << child.Log();
  ASSERT_NO_FATAL_FAILURE(AwaitMoment(c, share, child, name));
  kill(child.Pid(), signal);
  const auto gone = child.WaitForMainThreadEnd(EndGuardSeconds());
  ASSERT_TRUE(gone.has_value()) << "the main thread still runs " << EndGuardSeconds() << " s after the signal\n"
                                << child.Log();
  long long endNs = 0, endRealNs = 0, arrivalNs = 0;
  int count = 0, first = 0;
  const std::string moments = child.Moments();
  ASSERT_EQ(std::sscanf(moments.c_str() + moments.rfind("end "), "end %lld %lld signals %d first %d %lld", &endNs,
                        &endRealNs, &count, &first, &arrivalNs),
            5)
      << moments;
  const double afterSignal = (gone->second - arrivalNs) / 1e9;
  PrintFigure(c, strsignal(signal), afterSignal);
  EXPECT_LE(afterSignal, EndGuardSeconds()) << child.Log();
  ASSERT_TRUE(WIFEXITED(gone->first)) << gone->first;
  EXPECT_EQ(WEXITSTATUS(gone->first), 128 + signal) << child.Log();
  ExpectTheEnd(c, share, child, name, gone->first);
}

INSTANTIATE_TEST_SUITE_P(Held, HeldShareEnd, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
