// The scene program told to go (SIGTERM, SIGINT, SIGHUP) while it ends by itself: testing mode took
// its picture and the program releases and exits. A signal then either still ends it as told
// (128 + the signal) or comes after its own end began (0); a second signal changes nothing. Never a
// crash: no minidump and no error report is left, and nothing of it in the runtime folder.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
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
  const char* line;  // the log line the signal follows
  int delayUs;       // then this long
  int signal;
  int secondSignal;  // 0: none; else sent right after the first (the process may take either first)
};

// The lines of the program's own end, from the release to the last before it leaves main; the
// delays cover the few milliseconds between the last line and the process's exit.
const EndMoment kEndMoments[] = {
    {"Deleting resources...", 0, SIGTERM, 0},
    {"Deleting resources completed", 0, SIGTERM, 0},
    {"Deleting resources completed", 1000, SIGINT, 0},
    {"Deleting resources completed", 2000, SIGHUP, SIGTERM},
    {"Deleting resources completed", 3000, SIGTERM, 0},
    {"Deleting resources completed", 4000, SIGINT, SIGINT},
    {"FinalCleanup", 0, SIGHUP, 0},
    {"FinalCleanup", 500, SIGTERM, SIGHUP},
};

// Children at once: the end's few milliseconds are met more often in the same time.
constexpr int kAtOnce = 4;
#if defined(VELLIN_UNDER_ASAN)
constexpr int kRounds = 1;
#else
constexpr int kRounds = 5;
#endif
// The end comes within this of the signal.
const double kEndBoundSeconds = ScaledSeconds(2);

struct EndRun {
  EndMoment moment{};
  std::string root;
  bool started = false, lineSeen = false;
  int status = -1;
  std::string log;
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
  ChildProgram child(run->root);
  run->started = child.Start({"/TESTINGMODE=1,0,0"}, "none");
  if (!run->started) return;
  // Looks often: the window after the last line is a few milliseconds. The whole run comes first.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(ScaledSeconds(ChildProgram::kStartBoundSeconds));
  while (!(run->lineSeen = child.Log().find(run->moment.line) != std::string::npos)) {
    if (std::chrono::steady_clock::now() > until || child.HasEnded()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!run->lineSeen) {
    run->log = child.Log();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(run->moment.delayUs));
  kill(child.Pid(), run->moment.signal);
  if (run->moment.secondSignal) kill(child.Pid(), run->moment.secondSignal);
  run->status = child.WaitForEnd(kEndBoundSeconds);
  run->log = child.Log();
  run->dumps = Minidumps(run->root);
  run->runtimeFiles = child.RuntimeFiles();
}

TEST(ProgramEnd, ASignalDuringTheProgramsOwnEndEndsItWithoutACrash) {
  std::vector<EndRun> runs;
  for (int round = 0; round < kRounds; ++round)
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
    SCOPED_TRACE(std::string(run.moment.line) + " + " + std::to_string(run.moment.delayUs) + " us, signal " +
                 std::to_string(run.moment.signal) + " then " + std::to_string(run.moment.secondSignal));
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.lineSeen) << run.log;
    ASSERT_NE(run.status, -1) << "still running " << kEndBoundSeconds << " s after the signal\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.log;
    const int code = WEXITSTATUS(run.status);
    // Two signals sent at once may be taken in either order.
    const bool asTold =
        code == 128 + run.moment.signal || (run.moment.secondSignal && code == 128 + run.moment.secondSignal);
    EXPECT_TRUE(code == 0 || asTold) << code << "\n" << run.log;
    if (code != 0) ++told;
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
  const double kEndBoundSeconds = ScaledSeconds(2);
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
    // A second of frames before the picture.
    ASSERT_TRUE(child.Start({"/TESTINGMODE=1,1,0"}, "none"));
    ASSERT_TRUE(child.WaitForLog("Loading scene...")) << child.Log();
    std::vector<std::unique_ptr<OutsideLock>> holders;
    for (const auto& [file, why] : kept) {
      holders.push_back(std::make_unique<OutsideLock>(root + "/runtime/" + file));
      ASSERT_TRUE(holders.back()->Held()) << file;
    }
    // The last frame makes the picture; it is looked for often, the end is measured from there.
    const std::string picture = root + "/Vellin Garden01.jpg";
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(ScaledSeconds(ChildProgram::kStartBoundSeconds));
    while (!fs::exists(picture) && !child.HasEnded() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(picture)) << child.Log();
    const auto lastFrame = std::chrono::steady_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point event) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - event).count();
    };
    int status = -1;
    if (signal) {
      ASSERT_TRUE(child.WaitForLog("Deleting resources completed")) << child.Log();
      const auto sent = std::chrono::steady_clock::now();
      kill(child.Pid(), signal);
      status = child.WaitForEnd(kEndBoundSeconds);
      ASSERT_NE(status, -1) << "still running " << kEndBoundSeconds << " s after the signal\n" << child.Log();
      std::printf("[ signal ] ended %.3f s after the signal\n", since(sent));
    } else {
      // A budget already spent fails at once.
      status = child.WaitForEnd(kEndBoundSeconds - since(lastFrame));
    }
    const double afterLastFrame = since(lastFrame);
    ASSERT_NE(status, -1) << "still running " << kEndBoundSeconds << " s after its last frame\n"
                          << child.Log();
    EXPECT_LE(afterLastFrame, kEndBoundSeconds) << "ended after its last frame";
    std::printf("[ %s ] ended %.3f s after its last frame\n", signal ? "signal" : "by itself",
                afterLastFrame);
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
