// The scene program with a playlist entry on a share that stops answering (the tests' own user-space
// file system holds a call of that file for as long as the test wants), of each kind, held in its
// open, in a read inside its open, in a read while it plays or in its close, at each moment: opened
// ahead, at its turn, while it plays, at the turn of the next track, at the end. The program's own
// end and an end signal's still end the process: the main thread is gone with status 0 (or 128 plus
// the signal) after the release and its lines, with nothing left in the runtime folder, whatever the
// thread left behind in the call waits for, and soon: within twice a plain start's end timed beside
// it and a second and a half more, so an end that waits seconds for the held call fails. The kernel
// reaps the process only once that call returns: what counts is the main thread's end, and the
// reaped status once the share answers again.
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
#include <thread>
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
// to the track after it, or when the program ends while it plays. The Ogg reader's read while it
// plays is left out: the page cache may hold the whole file by then, and no read reaches the share.
// The filter graph (WAVE, MP3) decodes its whole file once it plays, far ahead of the clock, and then
// closes it: its read while it plays is one past what its open reads, and its close is held from
// the start, each held while the sound plays on. So is the Ogg reader's close of a short track,
// made once its decoding met the end of the stream.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Moment moment : {Moment::kOpenedAhead, Moment::kItsTurn}) {
    for (const char* kind : {"Ogg", "WAVE", "MP3"}) cases.push_back({kind, Hold::kOpen, moment});
    cases.push_back({"Ogg", Hold::kProbeRead, moment});
  }
  for (const char* kind : {"WAVE", "MP3"}) cases.push_back({kind, Hold::kPlayingRead, Moment::kPlaying});
  for (const char* kind : {"Ogg", "WAVE", "MP3"}) {
    cases.push_back({kind, Hold::kClose, Moment::kNextTrack});
    cases.push_back({kind, Hold::kClose, Moment::kTheEnd});
  }
  return cases;
}

bool DecodesAhead(const Case& c) { return std::string(c.kind) != "Ogg"; }
// Whether the entry's close comes once its decoding is done, held from the start: the filter
// graph's, and the Ogg reader's of the next-track case's short track, whose decoding meets the end
// of its stream as it starts to play. Else (an Ogg track that plays on) the end makes it.
bool ClosesOnceDecoded(const Case& c) { return DecodesAhead(c) || c.moment == Moment::kNextTrack; }

// What a filter graph's open reads of a file: its first blocks (an MP3 file's first 64 KiB; a WAVE
// file's demuxer fills its queue while the graph waits paused, up to 2 MiB) and its last ones (the
// tags at its end, its last 128 bytes). A read from here up to the last 16 KiB is one of its
// decoding once it plays.
long long PastTheOpensReads(const Case& c) { return std::string(c.kind) == "WAVE" ? 2560 << 10 : 128 << 10; }
constexpr long long kEndsTags = 16 << 10;
// A filter graph's opener reads its whole file; the player's look at what kind of file it is reads
// its first bytes.
constexpr long long kReadWhole = 8 << 10;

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
void PrintFigure(const std::string& name, const char* end, double seconds) {
  std::printf("[ figure ] %-28s %-10s main thread gone %.3f s after %s\n", name.c_str(), end, seconds,
              std::string(end) == "own" ? "its last frame" : "the signal arrived");
}

// An end, timed on the child's own clocks, with the main thread's exit status.
struct TimedEnd {
  double seconds = -1;
  int status = -1;
};

// Releases a child held after its last frame and times its own end: from that frame (its picture's
// time) to the end's steps done, on both of its clocks, and on to its main thread gone, less the
// time it stood held.
void TimeOwnEnd(ChildProgram& child, const std::string& picture, TimedEnd* end) {
  long long heldNs = 0;
  ASSERT_EQ(std::sscanf(child.Moments().c_str(), "held %lld", &heldNs), 1) << child.Moments();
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
  const double lastFrame = written.st_mtim.tv_sec + written.st_mtim.tv_nsec / 1e9;
  end->seconds = endRealNs / 1e9 - lastFrame + (gone->second - endNs) / 1e9 - (releasedNs - heldNs) / 1e9;
  end->status = gone->first;
}

// Signals the child and times its end: from the signal's arrival to its main thread gone.
void TimeSignalEnd(ChildProgram& child, int signal, TimedEnd* end) {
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
  end->seconds = (gone->second - arrivalNs) / 1e9;
  end->status = gone->first;
}

// The ends of a plain start (a root of its own, the built-in music, no share), each timed once per
// test program right after the first held run of that end, under the load of these runs. A held run's
// end is bounded against it: twice it and a second and a half more (the held call's own half second
// and a second of load), which load alone does not reach and which stays far below the hang guard,
// so an end that waits seconds for a held call fails where one that gives the call its half second
// passes. The promise (half a second) stays a printed figure. A case whose end runs past the bound
// runs once more, so that one busy moment of the machine does not decide; an end that waits
// seconds for a held call fails both.
TimedEnd g_plainOwnEnd, g_plainSignalEnd;
double EndBound(const TimedEnd& plain) { return ComparedBound(plain.seconds, 2, 1.5); }
constexpr int kRuns = 2;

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

  // Holds the case's call from before the entry opens: the open itself, or a read past its first
  // block (the open has read something, and has more to read); for the filter graph also a read
  // while it plays, or the close once it has read the file.
  void HoldOpening(const Case& c, ShareMount& share, const std::string& name) {
    if (c.hold == Hold::kOpen) {
      ASSERT_TRUE(share.HoldOpen(name));
    } else if (c.hold == Hold::kProbeRead) {
      ASSERT_TRUE(share.HoldReadPast(4096, name));
    } else if (c.hold == Hold::kPlayingRead) {
      const long long size = static_cast<long long>(fs::file_size(shareFiles_ + "/" + name));
      ASSERT_GT(size - kEndsTags, PastTheOpensReads(c)) << name << " is too short";
      ASSERT_TRUE(share.HoldReadBetween(PastTheOpensReads(c), size - kEndsTags, name));
    } else if (c.hold == Hold::kClose && ClosesOnceDecoded(c)) {
      ASSERT_TRUE(share.HoldCloseAfterReading(kReadWhole, name));
    }
  }

  // Until the case's moment came: the held call is under way. The close of an Ogg entry that plays
  // on is held from when it plays (its open closes a descriptor of its own), and comes with the end
  // itself. A close made once the decoding is done, and a filter graph's read, are held as it
  // decodes, and the moment is when it plays, or the next entry does.
  void AwaitMoment(const Case& c, ShareMount& share, ChildProgram& child, const std::string& name) const {
    const auto bound = std::chrono::seconds(10);
    if (c.hold == Hold::kClose && !ClosesOnceDecoded(c)) {
      ASSERT_TRUE(WaitForLogWithin(child, Playing(share.PathOf(name)), ScaledSeconds(10)))
          << "moment not reached: it did not play\n" << child.Log();
      ASSERT_TRUE(share.HoldClose(name));
      if (c.moment == Moment::kTheEnd) return;
    }
    const ShareMount::Call call =
        c.hold == Hold::kOpen ? ShareMount::Call::kOpen : c.hold == Hold::kClose ? ShareMount::Call::kClose : ShareMount::Call::kRead;
    ASSERT_TRUE(share.WaitHeld(call, name, bound)) << "moment not reached: nothing held\n" << child.Log();
    if ((DecodesAhead(c) && c.hold == Hold::kPlayingRead) || (c.hold == Hold::kClose && ClosesOnceDecoded(c))) {
      const std::string playing = Playing(c.moment == Moment::kNextTrack ? music_ + "/after.ogg" : share.PathOf(name));
      ASSERT_TRUE(WaitForLogWithin(child, playing, ScaledSeconds(10))) << "moment not reached: " << playing << "\n"
                                                                         << child.Log();
    }
  }

  // Once the main thread is gone: the release ran with its lines, nothing is left in the runtime
  // folder, a call was held at the end, and once the share answers again the process is reaped with
  // the status its main thread ended with.
  static void ExpectTheEnd(const Case& c, ShareMount& share, ChildProgram& child, const std::string& name, int status) {
    ExpectReleaseLines(child.Log());
    EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << child.Log();
    // The close at the end may come from a thread still ending, or from the kernel closing what the
    // process held.
    if (c.moment == Moment::kTheEnd && !DecodesAhead(c))
      EXPECT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(5))) << "nothing held at the end\n" << child.Log();
    else
      EXPECT_GE(share.HeldCount(), 1) << "nothing held at the end\n" << child.Log();
    share.Release();
    const int reaped = child.WaitForEnd(ReapGuardSeconds());
    ASSERT_NE(reaped, -1) << "not reaped " << ReapGuardSeconds() << " s after the share answered again";
    EXPECT_EQ(reaped, status);
  }

 public:
  // One run of the case: its end timed, and the child's log (public: the tests name them).
  void OwnEndRun(const Case& c, TimedEnd* timed, std::string* log);
  void SignalEndRun(const Case& c, TimedEnd* timed, std::string* log);
  // Runs the case (once more when its end ran past the bound) and bounds its end against a plain
  // start's end of the same kind (its own: signal 0).
  void RunWithinTheBound(void (HeldShareEnd::*run)(const Case&, TimedEnd*, std::string*), int signal) {
    const TimedEnd& plain = signal ? g_plainSignalEnd : g_plainOwnEnd;
    TimedEnd end;
    std::string log;
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_NO_FATAL_FAILURE((this->*run)(GetParam(), &end, &log));
      if (IsSkipped()) return;
      ASSERT_NO_FATAL_FAILURE(TimePlainEnd(signal));
      if (end.seconds <= EndBound(plain)) break;
    }
    EXPECT_LE(end.seconds, EndBound(plain)) << "a plain start's end: " << plain.seconds << " s\n" << log;
  }

 protected:

  // Times a plain start's end (its own, or by `signal`) right after the held run, unless this test
  // program did already: testing mode's five seconds of frames held after the last, or the signal
  // once the frames run. Never beside the held run: its frames would starve that run's start.
  void TimePlainEnd(int signal) const {
    TimedEnd& timed = signal ? g_plainSignalEnd : g_plainOwnEnd;
    if (timed.seconds >= 0) return;
    const std::string root = root_ + "/plain";
    fs::create_directories(root);
    ChildProgram plain(root);
    if (!signal) plain.HoldAt("Testing mode: the last picture taken");
    const std::vector<std::string> arguments =
        signal ? std::vector<std::string>() : std::vector<std::string>{"/TESTINGMODE=1,5,0"};
    ASSERT_TRUE(plain.Start(arguments, "none"));
    if (signal) {
      ASSERT_TRUE(plain.WaitForLog(kFirstFrame)) << plain.Log();
      ASSERT_NO_FATAL_FAILURE(TimeSignalEnd(plain, signal, &timed));
    } else {
      ASSERT_TRUE(plain.WaitForHold()) << plain.Log();
      ASSERT_NO_FATAL_FAILURE(TimeOwnEnd(plain, root + "/Vellin Garden01.jpg", &timed));
    }
    PrintFigure("a plain start", signal ? strsignal(signal) : "own", timed.seconds);
  }

  std::string shareFiles_;
};

// Testing mode: held after its last frame (its picture), before its release stops the music, until
// the call is held (the worker opens and plays the entry meanwhile), the program ends by itself:
// its main thread is gone soon after its last frame (bounded against a plain start's own end, timed
// after the first case), with status 0, through the release. Testing
// mode's clock runs far ahead of real time and stands still while it is held; the music turns to
// the next track at a frame once the entry's sound ran out on the real clock: for that moment the
// child holds at its first frame while the entry plays out, then draws its frames.
void HeldShareEnd::OwnEndRun(const Case& c, TimedEnd* timed, std::string* log) {
  const std::string name = Prepare(c);
  if (name.empty()) GTEST_SKIP() << "no MP3 encoder";
  const std::string picture = root_ + "/Vellin Garden01.jpg";
  ChildProgram child(root_);
  // Left first: everything held answered before the child is killed and reaped.
  ShareMount share(shareFiles_);
  SKIP_UNLESS_SHARE(share);
  ASSERT_NO_FATAL_FAILURE(StoreList(c, share.PathOf(name)));
  ASSERT_NO_FATAL_FAILURE(HoldOpening(c, share, name));
  const bool nextTrack = c.moment == Moment::kNextTrack;
  if (nextTrack) {
    child.HoldAt(kFirstFrame);
    child.ThenHoldAt("Testing mode: the last picture taken");
    // The sanitizer build draws several times slower.
    ASSERT_TRUE(child.Start({test_time::kSanitized ? "/TESTINGMODE=1,10,0" : "/TESTINGMODE=1,100,0"}, "none"));
    ASSERT_TRUE(child.WaitForHold()) << child.Log();
    ASSERT_TRUE(WaitForLogWithin(child, Playing(share.PathOf(name)), ScaledSeconds(10)))
        << "moment not reached: it did not play\n" << child.Log();
    // Its 2 s sound ends on the real clock meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    child.Release();
  } else {
    child.HoldAt("Testing mode: the last picture taken");
    ASSERT_TRUE(child.Start({"/TESTINGMODE=1,5,0"}, "none"));
  }
  ASSERT_TRUE(child.WaitForHold()) << child.Log();
  if (nextTrack) {
    ASSERT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(10)))
        << "moment not reached: nothing held\n" << child.Log();
    ASSERT_GE(LoggedAt(child.Log(), Playing(music_ + "/after.ogg")), 0)
        << "moment not reached: the music did not turn to the next track while the frames ran\n" << child.Log();
  } else {
    ASSERT_NO_FATAL_FAILURE(AwaitMoment(c, share, child, name));
  }
  TimedEnd end;
  ASSERT_NO_FATAL_FAILURE(TimeOwnEnd(child, picture, &end));
  PrintFigure(CaseName(c), "own", end.seconds);
  *timed = end;
  *log = child.Log();
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 0) << child.Log();
  ExpectTheEnd(c, share, child, name, end.status);
}

TEST_P(HeldShareEnd, TheProgramsOwnEnd) { RunWithinTheBound(&HeldShareEnd::OwnEndRun, 0); }

// Screensaver mode, a signal once the call is held (the signals taken in turn over the cases): the
// main thread is gone soon after the signal arrived (bounded against a plain start's end by a signal,
// timed after the first case), with 128 plus its number, through the release.
void HeldShareEnd::SignalEndRun(const Case& c, TimedEnd* timed, std::string* log) {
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
  TimedEnd end;
  ASSERT_NO_FATAL_FAILURE(TimeSignalEnd(child, signal, &end));
  PrintFigure(CaseName(c), strsignal(signal), end.seconds);
  *timed = end;
  *log = child.Log();
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + signal) << child.Log();
  ExpectTheEnd(c, share, child, name, end.status);
}

TEST_P(HeldShareEnd, ASignalsEnd) { RunWithinTheBound(&HeldShareEnd::SignalEndRun, SIGTERM); }

INSTANTIATE_TEST_SUITE_P(Held, HeldShareEnd, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); });

}  // namespace
