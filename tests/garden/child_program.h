// The scene program as a child process of a test, watched from outside: its log, the runtime
// entries of its windows, its end. The child's machine is the root it is given (its VELLIN_ROOT).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "program_files.h"
#include "support/time_scale.h"

extern char** environ;

class ChildProgram {
 public:
  // Generous: a loaded machine starts the program slowly. Scaled by the tests' time factor.
  static constexpr double kStartBoundSeconds = 120;

  explicit ChildProgram(std::string root) : root_(std::move(root)) {}
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }

  // Starts the program with these arguments; a renderer names VELLIN_RENDERER for it ("none":
  // nothing is drawn), null leaves the test's own.
  bool Start(const std::vector<std::string>& arguments, const char* renderer) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
      if ((!renderer || std::strncmp(*e, "VELLIN_RENDERER=", 16) != 0) && std::strncmp(*e, "VELLIN_ROOT=", 12) != 0)
        environment.push_back(*e);
    if (renderer) environment.push_back(std::string("VELLIN_RENDERER=") + renderer);
    environment.push_back("VELLIN_ROOT=" + root_);
    std::vector<std::string> argv_text = {GARDEN_PROGRAM};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The root is also its current folder, where testing mode puts its pictures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    if (!errorsPath_.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
      pid_ = -1;
      return false;
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
  }

  // Its standard error goes to this file (before Start); else it shares the test's.
  void SendErrorsTo(const std::string& path) { errorsPath_ = path; }

  pid_t Pid() const { return pid_; }
  std::string Log() const { return ReadWholeFile(root_ + "/windows/system32/Vellin Garden.log"); }

  // The names in the runtime folder of the child's windows.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    const std::string prefix = std::to_string(pid_) + ".";
    if (DIR* d = opendir((root_ + "/runtime/windows").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Every file left in the runtime folder's objects/ and windows/: the named objects' files, the
  // message-name file and the window entries. The desktop shell's own records (shell/) are not the
  // program's.
  std::vector<std::string> RuntimeFiles() const {
    std::vector<std::string> names;
    for (const char* folder : {"objects", "windows"}) {
      if (DIR* d = opendir((root_ + "/runtime/" + folder).c_str())) {
        while (dirent* e = readdir(d))
          if (e->d_name[0] != '.') names.push_back(std::string(folder) + "/" + e->d_name);
        closedir(d);
      }
    }
    return names;
  }

  // Until the child's window is published (its entry and its socket are there).
  bool WaitForEntries() const {
    return PollUntil([this] { return Entries().size() >= 2; });
  }
  // Until the child's log holds this text.
  bool WaitForLog(const std::string& text) const {
    return PollUntil([this, &text] { return Log().find(text) != std::string::npos; });
  }

  // Until its standard error (SendErrorsTo) holds this text.
  bool WaitForErrors(const std::string& text) const {
    return PollUntil([this, &text] { return ReadWholeFile(errorsPath_).find(text) != std::string::npos; });
  }

  // Whether the child has ended (it is then reaped); never waits.
  bool HasEnded() { return ended_ || Reap(WNOHANG) != -1; }

  // Waits on the child's end for at most `seconds`; its wait status, -1 when it still runs. A budget
  // at or below zero is spent already: -1 at once, unless the child's end was seen before.
  int WaitForEnd(double seconds) {
    if (ended_) return status_;
    if (seconds <= 0) return -1;
    if (pidfd_ >= 0) {
      pollfd fd = {pidfd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(seconds * 1000)) != 1) return -1;
      return Reap(0);
    }
    // Without process descriptors: look often.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Reap(WNOHANG) != -1) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  // Whether the child has ended, without reaping it.
  bool Gone() const {
    siginfo_t info = {};
    return ended_ || (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      info.si_pid == pid_);
  }
  // False when the bound passed or the child ended first.
  template <typename Done>
  bool PollUntil(Done done) const {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(ScaledSeconds(kStartBoundSeconds));
    while (!done()) {
      if (std::chrono::steady_clock::now() > until || Gone()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int Reap(int options) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return -1;
    ended_ = true;
    status_ = status;
    return status;
  }

  std::string root_;
  std::string errorsPath_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// What the program's release logs: the scene and the sounds, then the device.
inline const char* const kProgramReleaseLines[] = {"Deleting resources...", "Delete m_pMainScene", "Delete sounds",
                                                   "Deleting resources completed", "Release m_pd3dDevice",
                                                   "FinalCleanup"};

// Sends the signal and expects the end within 2 s of it (scaled), with 128 + the signal, after the
// release.
inline void ExpectEndThroughTheRelease(ChildProgram& child, int signal) {
  const auto sent = std::chrono::steady_clock::now();
  kill(child.Pid(), signal);
  const int status = child.WaitForEnd(ScaledSeconds(2));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_NE(status, -1) << "still running " << seconds << " s after the signal\n" << child.Log();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  const std::string log = child.Log();
  for (const char* line : kProgramReleaseLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}
