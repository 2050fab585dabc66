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
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/layer.h"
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

  // The child holds at the first log line that holds this text (before Start), until the test's
  // signal arrives (SignalAndRelease) or the test lets go (Release): the test makes its moment.
  void HoldAt(const std::string& line) { holdAt_ = line; }
  // Once the test let go of that hold (Release), the child holds again at the first later log line
  // that holds this text: a second moment of the test's making.
  void ThenHoldAt(const std::string& line) { thenAt_ = line; }
  // A hold the signal let go holds on until the end's quit waits in the held thread's queue (its
  // windows answer the end's messages meanwhile): the thread goes on with the quit there to be seen.
  void HoldUntilQuit() { untilQuit_ = true; }

  // Starts the program with these arguments; a renderer names VELLIN_RENDERER for it ("none":
  // nothing is drawn), null leaves the test's own. The child writes its moments (a hold, the
  // arrival of a signal, the end) to MomentsPath().
  bool Start(const std::vector<std::string>& arguments, const char* renderer) {
    std::vector<std::string> environment;
    const auto ours = [renderer](const char* e) {
      return (renderer && std::strncmp(e, "VELLIN_RENDERER=", 16) == 0) ||
             std::strncmp(e, "VELLIN_ROOT=", 12) == 0 || std::strncmp(e, "VELLIN_TEST_HOLD_", 17) == 0;
    };
    for (char** e = environ; *e; ++e)
      if (!ours(*e)) environment.push_back(*e);
    if (renderer) environment.push_back(std::string("VELLIN_RENDERER=") + renderer);
    environment.push_back("VELLIN_ROOT=" + root_);
    std::remove(MomentsPath().c_str());
    // The line a held child holds at is looked for in its log: none of a run before.
    if (!holdAt_.empty()) std::remove(LogPath().c_str());
    environment.push_back("VELLIN_TEST_HOLD_FILE=" + MomentsPath());
    if (!holdAt_.empty()) environment.push_back("VELLIN_TEST_HOLD_AT=" + holdAt_);
    if (!thenAt_.empty()) environment.push_back("VELLIN_TEST_HOLD_THEN=" + thenAt_);
    if (untilQuit_) environment.push_back("VELLIN_TEST_HOLD_UNTIL_QUIT=1");
    // How each file's probe ended, on its standard error, where a failing test shows it.
    if (!std::getenv("GST_DEBUG")) {
      environment.push_back("GST_DEBUG=vellingraph:4");
      environment.push_back("GST_DEBUG_NO_COLOR=1");
    }
    released_ = false;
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
  std::string LogPath() const { return root_ + "/windows/system32/Vellin Garden.log"; }
  std::string Log() const { return ReadWholeFile(LogPath()); }
  // The child's own record of its moments, one line each (layer/test_hold.h).
  std::string MomentsPath() const { return root_ + "/test-moments"; }
  std::string Moments() const { return ReadWholeFile(MomentsPath()); }

  // Until the child holds at its line (HoldAt); false when it ended first or the bound passed: the
  // moment was not reached in this run. A child that wrote the line holds at once (it says so
  // within kSignalSeenBoundSeconds), else it does not hold at all.
  bool WaitForHold() const {
    const auto held = [this] { return Moments().compare(0, 5, "held ") == 0; };
    const std::string& line = released_ && !thenAt_.empty() ? thenAt_ : holdAt_;
    if (!PollUntil([&] { return held() || Log().find(line) != std::string::npos; })) return false;
    return PollUntil(held, kSignalSeenBoundSeconds);
  }

  // Sends the signal (and a second one right after it, when given) to the held child and waits,
  // bounded, until it says the signal arrived and it let go of its hold, or its end came after the
  // signal's arrival; false when neither (it is then let go all the same).
  bool SignalAndRelease(int signal, int second = 0) {
    kill(pid_, signal);
    if (second) kill(pid_, second);
    // Its end may come before the held thread says so.
    const bool seen = PollUntil(
        [this] {
          long long end = 0, real = 0, arrival = 0;
          int count = 0, first = 0;
          return Moments().find("\nreleased signal ") != std::string::npos ||
                 (EndMoment(&end, &real, &count, &first, &arrival) && count > 0);
        },
        kSignalSeenBoundSeconds);
    if (!seen) Release();
    return seen;
  }
  // Whether the child holds now (it said so and was not let go yet).
  bool Held() const {
    const std::string moments = Moments();
    return moments.compare(0, 5, "held ") == 0 && moments.find("\nreleased ") == std::string::npos;
  }
  // Lets the held child go on without a signal.
  void Release() const {
    std::remove(MomentsPath().c_str());
    released_ = true;
  }

  // From the arrival of the first end signal to the end's steps done (the release ran, the runtime
  // entries are gone), in seconds, by the child's own clock; none when the child did not record
  // both (it did not reach the end's steps, or no signal arrived before them).
  std::optional<double> SecondsFromSignalToEnd() const {
    long long end = 0, real = 0, arrival = 0;
    int count = 0, first = 0;
    if (!EndMoment(&end, &real, &count, &first, &arrival) || count == 0) return std::nullopt;
    return double(end - arrival) / 1e9;
  }
  // The end's steps done, on CLOCK_REALTIME (to compare with a file's time); none when not recorded.
  std::optional<std::chrono::system_clock::time_point> EndTime() const {
    long long end = 0, real = 0, arrival = 0;
    int count = 0, first = 0;
    if (!EndMoment(&end, &real, &count, &first, &arrival)) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(real)));
  }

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

  // Until the child holds this file open.
  bool WaitForOpenFile(const std::string& path) const {
    const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    return PollUntil([&folder, &path] {
      bool open = false;
      if (DIR* d = opendir(folder.c_str())) {
        char target[4096];
        while (dirent* e = readdir(d)) {
          const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target);
          if (n > 0 && path.compare(0, std::string::npos, target, size_t(n)) == 0) open = true;
        }
        closedir(d);
      }
      return open;
    });
  }

  // Until its standard error (SendErrorsTo) holds this text.
  bool WaitForErrors(const std::string& text) const {
    return PollUntil([this, &text] { return ReadWholeFile(errorsPath_).find(text) != std::string::npos; });
  }

  // The main thread's end: the process's exit status (a wait status) once its main thread is gone,
  // before it is reaped, also while another thread of it still waits on a file system that stopped
  // answering (the kernel reaps a process only once every thread is gone); none while it runs. A
  // child reaped already answers its reaped status.
  std::optional<int> MainThreadEnd() const {
    if (ended_) return status_;
    // The state (the 3rd field), ..., the exit code (the 52nd).
    const std::vector<std::string> fields = layer::ProcStatFields("/proc/" + std::to_string(pid_) + "/stat");
    if (fields.size() < 50 || (fields[0] != "Z" && fields[0] != "X")) return std::nullopt;
    return std::atoi(fields[49].c_str());
  }
  // Until the main thread ended, at most `seconds` (polled every millisecond): its exit status and
  // when its end was seen, on CLOCK_MONOTONIC (the clock of the child's moments); none when it still
  // runs.
  std::optional<std::pair<int, long long>> WaitForMainThreadEnd(double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const std::optional<int> status = MainThreadEnd()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::make_pair(*status, now.tv_sec * 1000000000LL + now.tv_nsec);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
  // How long a held child may take to note a signal's arrival (it looks every millisecond).
  static constexpr double kSignalSeenBoundSeconds = 10;

  bool EndMoment(long long* end, long long* real, int* count, int* first, long long* arrival) const {
    const std::string moments = Moments();
    const size_t at = moments.rfind("end ");
    return at != std::string::npos && (at == 0 || moments[at - 1] == '\n') &&
           std::sscanf(moments.c_str() + at, "end %lld %lld signals %d first %d %lld", end, real, count,
                       first, arrival) == 5;
  }

  // False when the bound passed or the child ended first (a done condition is looked at once more).
  template <typename Done>
  bool PollUntil(Done done, double boundSeconds = kStartBoundSeconds) const {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(ScaledSeconds(boundSeconds));
    while (!done()) {
      if (std::chrono::steady_clock::now() > until || Gone()) return done();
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
  std::string holdAt_, thenAt_;
  bool untilQuit_ = false;
  mutable bool released_ = false;  // the first hold let go: the next is ThenHoldAt's
  std::string errorsPath_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// A signal's end is promised within 2 s of the signal's arrival; the tests fail one only past the
// promise's hang guard, by the child's own clock (the 2 s figure is measured by scripts/measure.sh).
inline double SignalEndBoundSeconds() { return HangGuardSeconds(2); }
// How long the test waits for the child to be gone after a signal: past the layer's fall-back
// (a program that does not end by itself is ended 10 s after the signal, without the release).
inline double SignalEndWaitSeconds() { return ScaledSeconds(15); }

// A child's end after a signal.
struct SignalEnd {
  bool seen = true;         // a held child noted the signal and let go of its hold
  int status = -1;          // its wait status; -1: still running at SignalEndWaitSeconds (then killed)
  double sentToReaped = 0;  // the test's view, seconds from the send to the reaping
  std::optional<double> arrivalToEnd;  // the child's: SecondsFromSignalToEnd
};

// Sends the signal (and the second one right after it) and waits for the child's end. A held
// child is let go once it noted the signal.
inline SignalEnd SignalAndWaitForEnd(ChildProgram& child, int signal, int second = 0) {
  SignalEnd end;
  const auto sent = std::chrono::steady_clock::now();
  if (child.Held()) {
    end.seen = child.SignalAndRelease(signal, second);
  } else {
    kill(child.Pid(), signal);
    if (second) kill(child.Pid(), second);
  }
  end.status = child.WaitForEnd(SignalEndWaitSeconds());
  end.sentToReaped = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  end.arrivalToEnd = child.SecondsFromSignalToEnd();
  return end;
}

// The end came after the signal, within SignalEndBoundSeconds of its arrival by the child's clock.
inline void ExpectEndWithinTheBound(const SignalEnd& end, const ChildProgram& child) {
  EXPECT_TRUE(end.seen) << "the held child never noted the signal\n" << child.Moments();
  ASSERT_NE(end.status, -1) << "still running " << SignalEndWaitSeconds() << " s after the signal\n"
                            << child.Log();
  ASSERT_TRUE(end.arrivalToEnd.has_value()) << "the child recorded no signal and end\n" << child.Moments();
  EXPECT_LE(*end.arrivalToEnd, SignalEndBoundSeconds())
      << "the end's steps were done " << *end.arrivalToEnd << " s after the signal arrived\n"
      << child.Log();
  std::printf("[ signal ] ended %.3f s after the signal arrived (%.3f s from the send to the reaping)\n",
              *end.arrivalToEnd, end.sentToReaped);
}

// A fresh child on the root, started until a run holds at the line: a run that ends (or stays
// busy past the start bound) before its moment is said so and tried again, up to `runs` times.
// Null, with a failure that shows the last run's log, when no run reached it. Held until the quit
// (ChildProgram::HoldUntilQuit) when untilQuit.
inline std::unique_ptr<ChildProgram> StartHeldAt(const std::string& root,
                                                 const std::vector<std::string>& arguments,
                                                 const char* renderer, const std::string& line,
                                                 bool untilQuit = false, int runs = 3) {
  std::string lastLog;
  for (int run = 1; run <= runs; ++run) {
    auto child = std::make_unique<ChildProgram>(root);
    child->HoldAt(line);
    if (untilQuit) child->HoldUntilQuit();
    if (!child->Start(arguments, renderer)) {
      ADD_FAILURE() << "the program did not start";
      return nullptr;
    }
    if (child->WaitForHold()) return child;
    lastLog = child->Log();
    std::printf("[ moment ] run %d of %d did not hold at \"%s\" (it ended first, or went on); trying again\n",
                run, runs, line.c_str());
  }
  ADD_FAILURE() << "moment not reached: no run of " << runs << " held at \"" << line << "\"\n" << lastLog;
  return nullptr;
}

// What the program's release logs: the scene and the sounds, then the device.
inline const char* const kProgramReleaseLines[] = {"Deleting resources...", "Delete m_pMainScene",
                                                   "Delete sounds",         "Deleting resources completed",
                                                   "Release m_pd3dDevice",  "FinalCleanup"};

inline void ExpectReleaseLines(const std::string& log) {
  for (const char* line : kProgramReleaseLines)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Sends the signal and expects the end within the bound of its arrival, with 128 + the signal,
// after the release. A held child is let go once it noted the signal.
inline void ExpectEndThroughTheRelease(ChildProgram& child, int signal) {
  const SignalEnd end = SignalAndWaitForEnd(child, signal);
  ExpectEndWithinTheBound(end, child);
  ASSERT_NE(end.status, -1);
  ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + signal);
  ExpectReleaseLines(child.Log());
}
