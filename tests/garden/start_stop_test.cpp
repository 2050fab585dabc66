// The scene program told to go (SIGTERM, SIGINT, SIGHUP) at moments of its start: it hears it
// at once, stops what it is loading, releases the scene, the sounds and the device, and ends with
// 128 + the signal, leaving no runtime entry of its windows, within 2 s of the signal (scaled by
// the tests' time factor). The layer ends a program that does not end by itself only after 10 s,
// without the release; the release's lines tell the two apart.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_program.h"
#include "support/outside_lock.h"
#include "support/runtime_names.h"

namespace {

// A start told to go ends within this of the signal.
const double kStartStopBoundSeconds = ScaledSeconds(2);
// A start waiting for another process's lock gives the wait up 250 ms after the signal.
const double kLockEndBoundSeconds = ScaledSeconds(2);

enum class StartMoment {
  kStarted,     // its log's first line is written
  kWindow,      // its window is published
  kLoading,     // "Loading scene..."
  kFirstFrame,  // the first frame is drawn
};

class StartStop : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  // Waits for the moment; false when the child never got there.
  static bool WaitFor(ChildProgram& child, StartMoment moment) {
    switch (moment) {
      case StartMoment::kStarted:
        return child.WaitForLog(" - ");
      case StartMoment::kWindow:
        return child.WaitForEntries();
      case StartMoment::kLoading:
        return child.WaitForLog("Loading scene...");
      case StartMoment::kFirstFrame:
        return child.WaitForLog("Total video memory used");
    }
    return false;
  }

  // Sends the signal; the child's wait status once it ended within the bound, else -1 (it is
  // then killed).
  static int StopWithin(ChildProgram& child, int signal, double* seconds,
                        double boundSeconds = kStartStopBoundSeconds) {
    const auto sent = std::chrono::steady_clock::now();
    kill(child.Pid(), signal);
    const int status = child.WaitForEnd(boundSeconds);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    return status;
  }

  std::string root_;
};

TEST_F(StartStop, ASignalAtAnyMomentOfTheStartEndsTheProgramThroughItsRelease) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    StartMoment moment;
    int signal;
    const char* renderer;  // null: the test's own, drawing
  } cases[] = {
      {"screensaver at once", {}, StartMoment::kStarted, SIGTERM, "none"},
      {"screensaver loading", {}, StartMoment::kLoading, SIGINT, "none"},
      {"screensaver first frame", {}, StartMoment::kFirstFrame, SIGHUP, "none"},
      {"wallpaper window", {"/w"}, StartMoment::kWindow, SIGHUP, "none"},
      {"wallpaper loading", {"/w"}, StartMoment::kLoading, SIGTERM, "none"},
      {"wallpaper first frame", {"/w"}, StartMoment::kFirstFrame, SIGINT, "none"},
      {"drawn screensaver loading", {}, StartMoment::kLoading, SIGTERM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine of its own: the log of the run before would show the moments too early.
    root_ = platform_testing::UseFreshRoot();
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start(c.arguments, c.renderer));
    ASSERT_TRUE(WaitFor(child, c.moment)) << child.Log();
    double seconds = 0;
    const int status = StopWithin(child, c.signal, &seconds);
    ASSERT_NE(status, -1) << "still running " << kStartStopBoundSeconds << " s after the signal\n"
                          << child.Log();
    std::printf("[ %s ] ended %.3f s after the signal\n", c.name, seconds);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(child.RuntimeFiles(), std::vector<std::string>()) << child.Log();
    // Once loading began there is something to release, and the release is done.
    const std::string log = child.Log();
    if (c.moment >= StartMoment::kLoading) {
      for (const char* line : kProgramReleaseLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
}

TEST_F(StartStop, TestingModeToldToGoSaysSoAndReleases) {
  ChildProgram child(root_);
  ASSERT_TRUE(child.Start({"/TESTINGMODE=2,100,100"}, "none"));
  ASSERT_TRUE(WaitFor(child, StartMoment::kFirstFrame)) << child.Log();
  double seconds = 0;
  const int status = StopWithin(child, SIGTERM, &seconds);
  ASSERT_NE(status, -1) << "still running " << kStartStopBoundSeconds << " s after the signal\n"
                        << child.Log();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const std::string log = child.Log();
  const size_t said = log.find("Testing mode ended by a quit message after 0 of 2 pictures: exit code 143");
  ASSERT_NE(said, std::string::npos) << log;
  // Said before the release.
  for (const char* line : kProgramReleaseLines) EXPECT_NE(log.find(line, said), std::string::npos) << line << "\n" << log;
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
      // The log of the run before would show the moment too early.
      std::filesystem::remove(root_ + "/windows/system32/Vellin Garden.log");
      ChildProgram child(root_);
      ASSERT_TRUE(child.Start({}, "none"));
      ASSERT_TRUE(WaitFor(child, StartMoment::kLoading)) << child.Log();
      double seconds = 0;
      const int status = StopWithin(child, signal, &seconds);
      if (signal == SIGTERM) {
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child.Log();
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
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
    double seconds = 0;
    const int status = StopWithin(child, SIGTERM, &seconds, kLockEndBoundSeconds);
    ASSERT_NE(status, -1) << "still running " << kLockEndBoundSeconds << " s after the signal\n"
                          << child.Log();
    std::printf("[ %s ] ended %.3f s after SIGTERM\n", c.name, seconds);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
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
    ASSERT_TRUE(WaitFor(child, StartMoment::kFirstFrame)) << child.Log();
    EXPECT_EQ(child.WaitForEnd(kRunsOnSeconds), -1) << "it ended by itself\n" << child.Log();
    double seconds = 0;
    const int status = StopWithin(child, SIGTERM, &seconds);
    ASSERT_NE(status, -1) << "still running " << kStartStopBoundSeconds << " s after the signal\n"
                          << child.Log();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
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
