// The scene program's wallpaper ("/w") as a child process, ended from outside: told to go by a
// signal it ends as at log-off and leaves no runtime entry; killed, it leaves its entries, and the
// next start takes them away. Drawing is switched off: the pictures are not looked at.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "child_program.h"

namespace {

// A killed program is gone at once; the test waits the hang guard of 2 s.
const double kKilledBoundSeconds = HangGuardSeconds(2);

class WallpaperEnd : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string root_;
};

TEST_F(WallpaperEnd, TerminateSignalEndsTheSessionAndLeavesNoRuntimeEntry) {
  // Held right after its window was published, before its loading.
  std::unique_ptr<ChildProgram> held = StartHeldAt(root_, {"/w"}, "none", "Adapter description");
  ASSERT_TRUE(held);
  ChildProgram& wallpaper = *held;
  ASSERT_GE(wallpaper.Entries().size(), 2u) << "its window is not published yet";
  const SignalEnd end = SignalAndWaitForEnd(wallpaper, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(ExpectEndWithinTheBound(end, wallpaper));
  // It left main, with the status a shell expects of a process ended by the signal.
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + SIGTERM);
  EXPECT_EQ(wallpaper.RuntimeFiles(), std::vector<std::string>()) << wallpaper.Log();
  EXPECT_NE(wallpaper.Log().find("WM_ENDSESSION"), std::string::npos) << wallpaper.Log();
}

TEST_F(WallpaperEnd, StartRemovesTheEntriesOfAKilledWallpaper) {
  ChildProgram killed(root_);
  ASSERT_TRUE(killed.Start({"/w"}, "none"));
  ASSERT_TRUE(killed.WaitForEntries()) << killed.Log();
  kill(killed.Pid(), SIGKILL);
  ASSERT_NE(killed.WaitForEnd(kKilledBoundSeconds), -1) << "still running after SIGKILL";
  // Nothing ran to take them away (a window list being written as it was killed is one more).
  ASSERT_GE(killed.Entries().size(), 2u);

  ChildProgram next(root_);
  ASSERT_TRUE(next.Start({"/w"}, "none"));
  ASSERT_TRUE(next.WaitForEntries()) << next.Log();
  EXPECT_EQ(killed.Entries(), std::vector<std::string>());
  // Its window is published: the moment lasts until told.
  ASSERT_NO_FATAL_FAILURE(ExpectEndWithinTheBound(SignalAndWaitForEnd(next, SIGTERM), next));
  // The killed one's named objects and message-name file went with the next one's end.
  EXPECT_EQ(next.RuntimeFiles(), std::vector<std::string>());
}

}  // namespace
