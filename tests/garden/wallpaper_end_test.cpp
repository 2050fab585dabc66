// The scene program's wallpaper ("/w") as a child process, ended from outside: told to go by a
// signal it ends as at log-off and leaves no runtime entry; killed, it leaves its entries, and the
// next start takes them away. Drawing is switched off: the pictures are not looked at.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_files.h"
#include "support/environment.h"

extern char** environ;

namespace {

// Generous: a loaded machine starts the program slowly.
constexpr int kBoundSeconds = 120;

class WallpaperEnd : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    platform_testing::ResetAll();
  }

  pid_t StartWallpaper() {
    std::string program = GARDEN_PROGRAM, wallpaper = "/w";
    char* argv[] = {program.data(), wallpaper.data(), nullptr};
    pid_t pid = -1;
    const ScopedEnvironmentVariable off("VELLIN_RENDERER", "none");
    const int started = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
    if (started != 0) return -1;
    running_.push_back(pid);
    return pid;
  }

  // The names in the runtime folder of the windows that belong to pid.
  std::vector<std::string> EntriesOf(pid_t pid) const {
    std::vector<std::string> names;
    const std::string prefix = std::to_string(pid) + ".";
    if (DIR* d = opendir((root_ + "/runtime/windows").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Waits until the wallpaper's window is published (its entry and its socket are there).
  bool WaitForEntries(pid_t pid) const {
    for (int i = 0; i < kBoundSeconds * 10; ++i) {
      if (EntriesOf(pid).size() >= 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The child's wait status once it ended; -1 when it had to be killed after the bound.
  int WaitForEnd(pid_t pid) {
    for (int i = 0; i < kBoundSeconds * 10; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        running_.erase(std::find(running_.begin(), running_.end(), pid));
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  std::string Log() const { return ReadWholeFile(root_ + "/windows/system32/Vellin Garden.log"); }

  std::string root_;
  std::vector<pid_t> running_;
};

TEST_F(WallpaperEnd, TerminateSignalEndsTheSessionAndLeavesNoRuntimeEntry) {
  const pid_t pid = StartWallpaper();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForEntries(pid)) << Log();
  kill(pid, SIGTERM);
  const int status = WaitForEnd(pid);
  ASSERT_NE(status, -1) << "the wallpaper did not end\n" << Log();
  // It left main, with the status a shell expects of a process ended by the signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(EntriesOf(pid), std::vector<std::string>()) << Log();
  EXPECT_NE(Log().find("WM_ENDSESSION"), std::string::npos) << Log();
}

TEST_F(WallpaperEnd, StartRemovesTheEntriesOfAKilledWallpaper) {
  const pid_t killed = StartWallpaper();
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(WaitForEntries(killed)) << Log();
  kill(killed, SIGKILL);
  ASSERT_NE(WaitForEnd(killed), -1);
  ASSERT_EQ(EntriesOf(killed).size(), 2u);  // nothing ran to take them away

  const pid_t next = StartWallpaper();
  ASSERT_GT(next, 0);
  ASSERT_TRUE(WaitForEntries(next)) << Log();
  EXPECT_EQ(EntriesOf(killed), std::vector<std::string>());
  kill(next, SIGTERM);
  ASSERT_NE(WaitForEnd(next), -1) << Log();
  EXPECT_EQ(EntriesOf(next), std::vector<std::string>());
}

}  // namespace
