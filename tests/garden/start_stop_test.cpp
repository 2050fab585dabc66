// The scene program told to go (SIGTERM, SIGINT, SIGHUP) at moments of its start, held at each
// until the signal arrived: it hears it at once, stops what it is loading, releases the scene, the
// sounds and the device, and ends with 128 + the signal, leaving no runtime entry of its windows,
// within 2 s of the signal's arrival by its own clock (scaled by the tests' time factor). The layer
// ends a program that does not end by itself only after 10 s, without the release; the release's
// lines tell the two apart.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_program.h"
#include "support/outside_lock.h"
#include "support/runtime_names.h"

namespace {

// A start waiting for another process's lock gives the wait up 250 ms after the signal; the end
// comes within SignalEndBoundSeconds of the signal's arrival, by the program's own clock.

// Lines of the start, each at a moment of it.
constexpr char kFirstLine[] = "Vellin Garden 3D Screensaver";  // its log's first line
constexpr char kWindowLine[] = "Adapter description";          // its window was just published
constexpr char kLoadingLine[] = "Loading scene...";
constexpr char kFirstFrameLine[] = "Total video memory used";
constexpr char kLastStepLine[] = "Init boids";  // the scene loading's last step

class StartStop : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string root_;
};

// The end after the signal: within the bound of its arrival, with 128 + the signal.
void ExpectEndedBy(const SignalEnd& end, const ChildProgram& child, int signal) {
  ASSERT_NO_FATAL_FAILURE(ExpectEndWithinTheBound(end, child));
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + signal);
}

TEST_F(StartStop, ASignalAtAnyMomentOfTheStartEndsTheProgramThroughItsRelease) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* line;  // held there until the signal arrived
    bool loading;      // loading began: there is something to release
    int signal;
    const char* renderer;    // null: the test's own, drawing
    const char* notReached;  // the next step of the loading, which it stops before once it heard the quit
  } cases[] = {
      {"screensaver at once", {}, kFirstLine, false, SIGTERM, "none", nullptr},
      {"screensaver loading", {}, kLoadingLine, true, SIGINT, "none", nullptr},
      {"screensaver loading its sounds", {}, "Loading sound ambient01.ogg", true, SIGHUP, "none", nullptr},
      {"screensaver loading its water", {}, "Init water", true, SIGTERM, "none", "Init sun rays"},
      {"screensaver loading its sun rays", {}, "Init sun rays", true, SIGHUP, "none", "Init leaves"},
      {"screensaver loading its leaves", {}, "Init leaves", true, SIGINT, "none", "Init shadow volumes"},
      {"screensaver loading its leaf fall", {}, "Init leaffall", true, SIGTERM, "none", "Init leaf flow"},
      {"screensaver loading its leaf flow", {}, "Init leaf flow", true, SIGHUP, "none", kLastStepLine},
      {"screensaver loading its boids", {}, "Init boids", true, SIGHUP, "none", nullptr},
      {"screensaver first frame", {}, kFirstFrameLine, true, SIGHUP, "none", nullptr},
      {"wallpaper window", {"/w"}, kWindowLine, false, SIGHUP, "none", nullptr},
      {"wallpaper loading", {"/w"}, kLoadingLine, true, SIGTERM, "none", nullptr},
      {"wallpaper loading its sounds", {"/w"}, "Init sounds", true, SIGINT, "none", nullptr},
      {"wallpaper first frame", {"/w"}, kFirstFrameLine, true, SIGINT, "none", nullptr},
      {"drawn screensaver loading", {}, kLoadingLine, true, SIGTERM, nullptr, nullptr},
      {"drawn screensaver loading its water", {}, "Init water", true, SIGHUP, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine of its own.
    root_ = platform_testing::UseFreshRoot();
    // A later step is held until the quit waits for the loading: the steps after it then meet it
    // at their first look, however late the end's thread runs.
    std::unique_ptr<ChildProgram> child =
        StartHeldAt(root_, c.arguments, c.renderer, c.line, c.notReached != nullptr);
    ASSERT_TRUE(child);
    if (c.line == kWindowLine) {
      ASSERT_GE(child->Entries().size(), 2u) << "its window is not published yet";
    }
    const SignalEnd end = SignalAndWaitForEnd(*child, c.signal);
    std::printf("[ %s ] ", c.name);
    ASSERT_NO_FATAL_FAILURE(ExpectEndedBy(end, *child, c.signal));
    EXPECT_EQ(child->RuntimeFiles(), std::vector<std::string>()) << child->Log();
    // Once loading began there is something to release, and the release is done.
    if (c.loading) ExpectReleaseLines(child->Log());
    // The loading heard the quit between its later steps (each looks for it): it stopped short of
    // the next one.
    if (c.notReached) {
      EXPECT_EQ(child->Log().find(c.notReached), std::string::npos)
          << "the loading went on to its next step\n"
          << child->Log();
    }
  }
}

TEST_F(StartStop, TestingModeToldToGoSaysSoAndReleases) {
  std::unique_ptr<ChildProgram> held =
      StartHeldAt(root_, {"/TESTINGMODE=2,100,100"}, "none", kFirstFrameLine);
  ASSERT_TRUE(held);
  ChildProgram& child = *held;
  ASSERT_NO_FATAL_FAILURE(ExpectEndedBy(SignalAndWaitForEnd(child, SIGTERM), child, SIGTERM));
  const std::string log = child.Log();
  const size_t said = log.find("Testing mode ended by a quit message after 0 of 2 pictures: exit code 143");
  ASSERT_NE(said, std::string::npos) << log;
  // Said before the release.
  ExpectReleaseLines(log.substr(said));
  EXPECT_TRUE(ReadWholeFile(root_ + "/Vellin Garden01.jpg").empty());
  EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << log;
}

// A link in the runtime tree is not followed: the program does its job without that folder, says
// so in its log, and what the link points at stays through a killed run, the next start ended by a
// signal and a run that ends by itself.
TEST_F(StartStop, ARuntimeFolderThatIsALinkIsLeftAloneThroughEveryEnd) {
  for (const std::string place : {"runtime", "runtime/objects", "runtime/windows"}) {
    SCOPED_TRACE(place);
    root_ = platform_testing::UseFreshRoot();
    const std::string user = root_ + "/user", link = root_ + "/" + place;
    runtime_names::FillWithEveryName(user);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(symlink(user.c_str(), link.c_str()), 0);
    const auto before = runtime_names::FilesUnder(user);
    for (const int signal : {SIGKILL, SIGTERM}) {
      std::unique_ptr<ChildProgram> child = StartHeldAt(root_, {}, "none", kLoadingLine);
      ASSERT_TRUE(child);
      if (signal == SIGKILL) {
        kill(child->Pid(), SIGKILL);
        ASSERT_NE(child->WaitForEnd(SignalEndWaitSeconds()), -1) << "still running after SIGKILL";
      } else {
        ASSERT_NO_FATAL_FAILURE(ExpectEndedBy(SignalAndWaitForEnd(*child, signal), *child, signal));
      }
    }
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start({"/TESTINGMODE=1,0,0"}, "none"));
    const int status = child.WaitForEnd(ScaledSeconds(ChildProgram::kStartBoundSeconds));
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child.Log();
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.Log();
    EXPECT_NE(child.Log().find("Runtime folder " + link + " is not used: it is a link"), std::string::npos)
        << child.Log();
    EXPECT_EQ(runtime_names::FilesUnder(user), before);
  }
}

// A start that waits for a lock another process keeps (one stopped, or hung) says what it waits for,
// in its log once it has one, and still hears the signal: it ends with 128 + the signal, leaving
// nothing of its own in the runtime folder.
TEST_F(StartStop, AStartWaitingForALockAnotherProcessKeepsEndsOnTheSignal) {
  struct Case {
    const char* name;
    const char* file;  // in the runtime folder, kept by the other process
    bool logged;       // the wait comes after the log was opened
  } cases[] = {
      {"instance mutex", "objects/Quorvantix Screensaver mutex", false},
      {"message names", "windows/messages", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = platform_testing::UseFreshRoot();
    const std::string file = root_ + "/runtime/" + c.file;
    OutsideLock lock(file);
    ASSERT_TRUE(lock.Held());
    ChildProgram child(root_);
    child.SendErrorsTo(root_ + "/errors.txt");
    ASSERT_TRUE(child.Start({}, "none"));
    const std::string waiting = "Waiting for the lock of " + file + ": another process holds it";
    ASSERT_TRUE(child.WaitForErrors(waiting)) << ReadWholeFile(root_ + "/errors.txt");
    if (c.logged) {
      ASSERT_TRUE(child.WaitForLog(waiting)) << child.Log();
    }
    // It waits until told: the moment lasts.
    std::printf("[ %s ] ", c.name);
    ASSERT_NO_FATAL_FAILURE(ExpectEndedBy(SignalAndWaitForEnd(child, SIGTERM), child, SIGTERM));
    EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>{c.file}) << child.Log();
  }
}

// A named pipe in the place of the screensaver's instance event or mutex is neither opened nor
// removed: the program says so in its log and runs as without that object (a close request on the
// event cannot reach it) until it is told to go; the pipe stays.
TEST_F(StartStop, ANamedPipeInPlaceOfAnInstanceObjectIsLeftAndTheScreensaverRuns) {
  // Past the first frame the main loop has looked at its instance event many times.
  const double kRunsOnSeconds = ScaledSeconds(2);
  for (const char* name : {"Quorvantix Screensaver event", "Quorvantix Screensaver mutex"}) {
    SCOPED_TRACE(name);
    root_ = platform_testing::UseFreshRoot();
    const std::string pipe = root_ + "/runtime/objects/" + name;
    std::filesystem::create_directories(root_ + "/runtime/objects");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start({}, "none"));
    // Once there, it runs on until told: the moment lasts.
    ASSERT_TRUE(child.WaitForLog(kFirstFrameLine)) << child.Log();
    EXPECT_EQ(child.WaitForEnd(kRunsOnSeconds), -1) << "it ended by itself\n" << child.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedBy(SignalAndWaitForEnd(child, SIGTERM), child, SIGTERM));
    struct stat st {};
    EXPECT_TRUE(lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << pipe;
    const std::string log = child.Log(),
                      told = "Runtime file " + pipe + " is not used: it is a named pipe, not a plain file";
    const size_t first = log.find(told);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(told, first + 1), std::string::npos) << "told twice\n" << log;
  }
}

}  // namespace
