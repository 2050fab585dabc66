// The scene program told to go (SIGTERM, SIGINT, SIGHUP) while it ends by itself: testing mode took
// its picture and the program releases and exits. Each run holds the program at a line of its end
// until the signal arrived. A signal then either still ends it as told (128 + the signal) or comes
// after its own end began (0); a second signal changes nothing. Never a crash: no minidump and no
// error report is left, and nothing of it in the runtime folder.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_program.h"
#include "support/address_sanitizer.h"
#include "support/outside_lock.h"

namespace {

namespace fs = std::filesystem;

struct EndMoment {
  const char* line;  // the program holds at this line until the signal arrived
  int signal;
  int secondSignal;  // 0: none; else sent right after the first (the process may take either first)
  bool heard;        // false: the end is the program's own by then, the signal is not heard
};

// The lines of the program's own end, from the release to the last step of its exit.
const EndMoment kEndMoments[] = {
    {"Deleting resources...", SIGTERM, 0, true},
    {"Delete sounds", SIGINT, 0, true},
    {"Deleting resources completed", SIGTERM, 0, true},
    {"Deleting resources completed", SIGINT, 0, true},
    {"Deleting resources completed", SIGHUP, SIGTERM, true},
    {"Deleting resources completed", SIGINT, SIGINT, true},
    {"Release m_pD3D", SIGTERM, 0, true},
    {"FinalCleanup", SIGHUP, 0, true},
    {"FinalCleanup", SIGTERM, SIGHUP, true},
    {"Layer: the program's exit owns the end", SIGTERM, 0, false},
    {"Layer: the program's exit owns the end", SIGINT, SIGHUP, false},
};

// Children at once.
constexpr int kAtOnce = 4;

struct EndRun {
  EndMoment moment{};
  std::string root;
  bool reached = false;
  SignalEnd end;
  std::string log, moments;
  std::vector<std::string> dumps, runtimeFiles;
};

// Every minidump under the root, wherever the program's temporary folder is.
std::vector<std::string> Minidumps(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".dmp") found.push_back(it->path().string());
  return found;
}

// The share of pixels that are not black: a channel above the picture's compression noise.
double LitShare(const std::vector<DWORD>& pixels) {
  size_t lit = 0;
  for (const DWORD c : pixels) lit += (c >> 16 & 0xFF) > 24 || (c >> 8 & 0xFF) > 24 || (c & 0xFF) > 24;
  return pixels.empty() ? 0 : double(lit) / double(pixels.size());
}

void RunOne(EndRun* run) {
  std::unique_ptr<ChildProgram> child =
      StartHeldAt(run->root, {"/TESTINGMODE=1,0,0"}, "none", run->moment.line);
  if (!child) return;
  run->reached = true;
  run->end = SignalAndWaitForEnd(*child, run->moment.signal, run->moment.secondSignal);
  run->log = child->Log();
  run->moments = child->Moments();
  run->dumps = Minidumps(run->root);
  run->runtimeFiles = child->RuntimeFiles();
}

TEST(ProgramEnd, ASignalDuringTheProgramsOwnEndEndsItWithoutACrash) {
  std::vector<EndRun> runs;
  for (const EndMoment& moment : kEndMoments) {
    runs.emplace_back();
    runs.back().moment = moment;
    runs.back().root = platform_testing::UseFreshRoot();
  }
  for (size_t first = 0; first < runs.size(); first += kAtOnce) {
    std::vector<std::thread> threads;
    for (size_t i = first; i < runs.size() && i < first + kAtOnce; ++i)
      threads.emplace_back(RunOne, &runs[i]);
    for (std::thread& t : threads) t.join();
  }
  int told = 0;
  for (const EndRun& run : runs) {
    SCOPED_TRACE(std::string(run.moment.line) + ", signal " + std::to_string(run.moment.signal) + " then " +
                 std::to_string(run.moment.secondSignal));
    ASSERT_TRUE(run.reached);
    EXPECT_TRUE(run.end.seen) << "the held program never noted the signal\n" << run.moments;
    ASSERT_NE(run.end.status, -1) << "still running " << SignalEndWaitSeconds() << " s after the signal\n"
                                  << run.log;
    ASSERT_TRUE(WIFEXITED(run.end.status)) << "ended by signal " << WTERMSIG(run.end.status) << "\n"
                                           << run.log;
    const int code = WEXITSTATUS(run.end.status);
    // Two signals sent at once may be taken in either order.
    const bool asTold =
        code == 128 + run.moment.signal || (run.moment.secondSignal && code == 128 + run.moment.secondSignal);
    if (run.moment.heard)
      EXPECT_TRUE(code == 0 || asTold) << code << "\n" << run.log;
    else
      EXPECT_EQ(code, 0) << run.log;
    if (code != 0) ++told;
    // The end's steps ran within the bound of the signal's arrival, by the program's own clock.
    ASSERT_TRUE(run.end.arrivalToEnd.has_value()) << run.moments;
    EXPECT_LE(*run.end.arrivalToEnd, SignalEndBoundSeconds()) << run.log;
    ExpectReleaseLines(run.log);
    EXPECT_EQ(run.dumps, std::vector<std::string>());
    EXPECT_EQ(run.log.find("Exception Code"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Error report"), std::string::npos) << run.log;
    EXPECT_EQ(run.runtimeFiles, std::vector<std::string>()) << run.log;
  }
  RecordProperty("EndedBySignal", told);
  RecordProperty("Runs", static_cast<int>(runs.size()));
}

// The program's own end while another process (one stopped, or hung) keeps the content of the
// message names' file and of the instance mutex's and event's, taken once loading began: the
// release gives up its wait for the event's, the end gives up each wait 250 ms after it began, each
// says so on standard error and in the log, and the program exits with its own status within 2 s
// of its last frame (its picture, which shows the frames), and within 2 s of a signal during the
// end. The kept files stay for their holder (or the next start) to remove; nothing else of the
// program is left.
TEST(ProgramEnd, TheProgramsOwnEndGivesUpALockAnotherProcessKeeps) {
  // The hang guard of the promised 2 s; the figure is printed.
  const double kEndBoundSeconds = HangGuardSeconds(2);
  for (const int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal ? "told to go during its end" : "by itself");
    const std::string root = platform_testing::UseFreshRoot(), errors = root + "/errors.txt";
    // Each with why its wait ends: at the release (the event's handle is closed) or at the end.
    const std::pair<std::string, std::string> kept[] = {
        {"objects/Quorvantix Screensaver event", "another process keeps it"},
        {"objects/Quorvantix Screensaver mutex", "the process ends"},
        {"windows/messages", "the process ends"},
    };
    ChildProgram child(root);
    child.SendErrorsTo(errors);
    // Told to go in the release, after the frames: it holds there until the signal arrived.
    if (signal) child.HoldAt("Deleting resources completed");
    // A second of frames before the picture.
    ASSERT_TRUE(child.Start({"/TESTINGMODE=1,1,0"}, "none"));
    ASSERT_TRUE(child.WaitForLog("Loading scene...")) << child.Log();
    std::vector<std::unique_ptr<OutsideLock>> holders;
    for (const auto& [file, why] : kept) {
      holders.push_back(std::make_unique<OutsideLock>(root + "/runtime/" + file));
      ASSERT_TRUE(holders.back()->Held()) << file;
    }
    // The last frame makes the picture; the end is measured from its file's time to the end's
    // steps done, both by the program's own clock.
    const std::string picture = root + "/Vellin Garden01.jpg";
    int status = -1;
    if (signal) {
      ASSERT_TRUE(child.WaitForHold()) << "moment not reached\n" << child.Log();
      const SignalEnd end = SignalAndWaitForEnd(child, signal);
      ExpectEndWithinTheBound(end, child);
      status = end.status;
    } else {
      status = child.WaitForEnd(SignalEndWaitSeconds());
      ASSERT_NE(status, -1) << "still running " << SignalEndWaitSeconds() << " s after its start\n"
                            << child.Log();
      const std::optional<std::chrono::system_clock::time_point> ended = child.EndTime();
      ASSERT_TRUE(ended.has_value()) << child.Moments();
      struct stat written {};
      ASSERT_EQ(stat(picture.c_str(), &written), 0) << picture << "\n" << child.Log();
      const auto lastFrame = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(written.st_mtim.tv_sec) +
              std::chrono::nanoseconds(written.st_mtim.tv_nsec)));
      const double afterLastFrame = std::chrono::duration<double>(*ended - lastFrame).count();
      EXPECT_LE(afterLastFrame, kEndBoundSeconds) << "the end's steps were done after its last frame";
      std::printf("[ by itself ] ended %.3f s after its last frame\n", afterLastFrame);
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || (signal && WEXITSTATUS(status) == 128 + signal))
        << WEXITSTATUS(status);
    // The picture is whole and shows the frames, not the loading screen's black.
    UINT width = 0;
    const std::vector<DWORD> pixels = RunPicture(root, 1, &width);
    ASSERT_FALSE(pixels.empty()) << "the picture cannot be read";
    EXPECT_GE(LitShare(pixels), 0.5);
    std::vector<std::string> keptFiles;
    for (const auto& [file, why] : kept) {
      // A signal during the release begins the end before the event's handle is closed.
      const std::string line =
          "Gave up waiting for the lock of " + root + "/runtime/" + file + ": " + (signal ? "" : why);
      EXPECT_NE(child.Log().find(line), std::string::npos) << child.Log();
      EXPECT_NE(ReadWholeFile(errors).find(line), std::string::npos) << ReadWholeFile(errors);
      keptFiles.push_back(file);
    }
    std::vector<std::string> left = child.RuntimeFiles();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, keptFiles) << child.Log();
  }
}

}  // namespace
