// A share for the tests: the plain files of a folder, served read-only by the tests' own user-space
// file system (support/share_fs, a process of its own) at a fresh temporary folder, whose opens,
// reads past an offset and closes can be held or slowed per file at run time, as a network share
// that stops answering or answers slowly.
//
// A held request keeps its caller waiting in the kernel until it is released, and no signal frees
// it, not even SIGKILL: a process or thread held on the share can be neither joined nor reaped
// before Release (or Plain, or the share's end). So declare the ShareMount after every process and
// thread that may be held on it (a ChildProgram, a KilledOnLeave, a std::thread): it is then left
// first, and its end answers everything before they are killed or joined. As a last resort the file
// system fails a request held for 60 s (times the tests' time factor) with EIO.
//
// Leaving the scope always unmounts: every rule dropped and everything held answered, then
// `fusermount3 -u`, a lazy unmount where a file is still open, and the server's end (killed where it
// does not end by itself, which aborts every request still waiting); the folder is removed once no
// longer mounted. A server that dies is unmounted by a watcher process of its own, so no stale mount
// outlives a test.
//
// Reads go through the kernel's page cache with its read-ahead on (ReadAheadKb(), 128 KiB here), as
// on a real share; a file opened while a read hold is armed for it is opened without the page cache,
// so that every request is the caller's own read and the bytes before the held offset reach it.
//
// Where the machine has no /dev/fuse or refuses the mount, Mounted() is false and WhyNot() says why:
// SKIP_UNLESS_SHARE then skips the test, or fails it under VELLIN_REQUIRE_FUSE=1 (scripts/test.sh
// sets it). Needs Debian's fuse3 (fusermount3) and, to build the server, libfuse3-dev.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mount_table.h"
#include "time_scale.h"

extern char** environ;

namespace test_share {

constexpr char kRequireVariable[] = "VELLIN_REQUIRE_FUSE";
// The device the share needs; a test of the switch names a missing one instead.
constexpr char kDeviceVariable[] = "VELLIN_TEST_FUSE_DEVICE";

inline bool Required() {
  const char* value = std::getenv(kRequireVariable);
  return value && *value && std::strcmp(value, "0") != 0;
}

// Whether a folder is a mount point now, from the mount table.
inline bool IsMounted(const std::string& folder) { return !mount_table::DeviceAt(folder).empty(); }

// Waits, bounded, until the folder is no longer a mount point: each change of the mount table wakes
// the wait. False when still mounted at the bound.
inline bool WaitUnmounted(const std::string& folder, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Opened before the first look: a change after it wakes the wait.
  const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  bool mounted;
  while ((mounted = IsMounted(folder))) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0 || table < 0) break;
    pollfd p = {table, POLLPRI, 0};
    poll(&p, 1, int(std::min<long long>(left, 1000)));
  }
  if (table >= 0) close(table);
  return !mounted;
}

// Waits, bounded, for a process to end through its process descriptor, and reaps it; false when it
// still runs at the bound.
inline bool WaitEnded(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr) {
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p = {pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, int(bound.count())) == 1;
    close(pidfd);
    if (!ended) return false;
  }
  int ignored;
  return waitpid(pid, status ? status : &ignored, 0) == pid;
}

// Runs a program, bounded; its exit code, or -1 when it could not start, ended by a signal or was
// killed at the bound.
inline int RunProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds bound) {
  std::vector<std::string> text = arguments;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (!WaitEnded(pid, bound, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_share

class ShareMount {
 public:
  enum class Call { kOpen, kRead, kClose };

  // How long a request may stay held before the file system fails it; scaled.
  static constexpr double kHoldLimitSeconds = 60;

  // Mounts the files of `source` (a folder the test made) at a fresh folder.
  explicit ShareMount(const std::string& source) {
    const char* device = std::getenv(test_share::kDeviceVariable);
    if (access(device ? device : "/dev/fuse", R_OK | W_OK) != 0) {
      const int error = errno;
      why_ = std::string("no FUSE device (") + (device ? device : "/dev/fuse") +
             ") on this machine: " + std::strerror(error);
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellin-share-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      why_ = "no temporary folder for the share: " + std::string(std::strerror(errno));
      return;
    }
    char real[PATH_MAX];
    top_ = realpath(pattern.c_str(), real) ? real : pattern;
    folder_ = top_ + "/share";
    errorsPath_ = top_ + "/server-errors";
    mkdir(folder_.c_str(), 0755);
    Start(source);
  }

  ShareMount(const ShareMount&) = delete;
  ShareMount& operator=(const ShareMount&) = delete;

  ~ShareMount() { Unmount(); }

  bool Mounted() const { return mounted_; }
  // Why the share is not mounted.
  const std::string& WhyNot() const { return why_; }
  // The mount point, and a file's path in it.
  const std::string& Folder() const { return folder_; }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }
  pid_t ServerPid() const { return server_; }
  // What the kernel settled on at the mount: the largest read request (0: no limit of the file
  // system's own; the kernel's request size then bounds it), its read-ahead, and how many read-ahead
  // requests may wait at once.
  unsigned MaxRead() const { return maxRead_; }
  unsigned MaxReadahead() const { return maxReadahead_; }
  unsigned MaxBackground() const { return maxBackground_; }
  // The read-ahead of the mount's device in force now, in KiB; -1 when unknown.
  int ReadAheadKb() const {
    struct stat st;
    if (stat(folder_.c_str(), &st) != 0) return -1;
    std::ifstream value("/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" +
                        std::to_string(minor(st.st_dev)) + "/read_ahead_kb");
    int kb = -1;
    return value >> kb ? kb : -1;
  }
  // What the server wrote to its standard error (a hold it failed at its limit, libfuse's errors).
  std::string ServerErrors() const {
    std::ifstream in(errorsPath_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The rules, for one file name or "*" for every file; each is in force when the call returns true.
  // A hold of a read holds each read request at or past the offset.
  bool HoldOpen(const std::string& name = "*") { return Command("hold open " + name) == "ok"; }
  bool HoldReadPast(long long offset, const std::string& name = "*") {
    return Command("hold read " + std::to_string(offset) + " " + name) == "ok";
  }
  // Each read request at or past `from` and before `to`: what lies past `to` (the last bytes, which
  // a reader that looks for tags at the end of a file reads first) is answered.
  bool HoldReadBetween(long long from, long long to, const std::string& name) {
    return Command("hold read " + std::to_string(from) + "-" + std::to_string(to) + " " + name) == "ok";
  }
  bool HoldClose(const std::string& name = "*") { return Command("hold close " + name) == "ok"; }
  // The close by an opener that read at least `bytes` of the file, not a close of an opener that
  // only looked at its first bytes; the file is then opened without the page cache, so what each
  // opener read is its own.
  bool HoldCloseAfterReading(long long bytes, const std::string& name) {
    return Command("hold close past " + std::to_string(bytes) + " " + name) == "ok";
  }
  // Each such request answered only after `ms` milliseconds (several at once wait side by side).
  bool SlowOpen(int ms, const std::string& name = "*") { return Slow("open", ms, name); }
  bool SlowReads(int ms, const std::string& name = "*") { return Slow("read", ms, name); }
  bool SlowClose(int ms, const std::string& name = "*") { return Slow("close", ms, name); }

  // Until the file system holds a request of that kind on that file ("" for any file), bounded
  // (scaled here); each hold is waited for once. The offset of a held read goes to *offset.
  bool WaitHeld(Call call, const std::string& name, std::chrono::milliseconds bound,
                long long* offset = nullptr) {
    const char* kinds[] = {"open", "read", "close"};
    const std::string kind = kinds[int(call)];
    const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
    for (size_t i = 0;; ++i) {
      while (i >= events_.size()) {
        std::string line;
        if (!ReadLine(deadline, &line)) return false;
        if (line.compare(0, 5, "held ") == 0) events_.push_back(line);
      }
      // "held KIND OFFSET NAME"
      std::istringstream fields(events_[i].substr(5));
      std::string seenKind;
      long long seenOffset = 0;
      fields >> seenKind >> seenOffset;
      std::string seenName;
      std::getline(fields, seenName);
      if (!seenName.empty() && seenName[0] == ' ') seenName.erase(0, 1);
      if (seenKind != kind || (!name.empty() && seenName != name)) continue;
      events_.erase(events_.begin() + long(i));
      if (offset) *offset = seenOffset;
      return true;
    }
  }

  // Answers every held request (or fails it with EIO) and drops the holds; the slowing stays. How
  // many were held, -1 when the server did not answer.
  int Release(bool answer = true) {
    const std::string reply = Command(answer ? "release answer" : "release fail");
    int n = -1;
    return std::sscanf(reply.c_str(), "ok released %d", &n) == 1 ? n : -1;
  }
  // Drops every rule and answers everything waiting.
  bool Plain() { return Command("plain") == "ok"; }
  // How many requests are held now; -1 when the server did not answer.
  int HeldCount() {
    int n = -1;
    return std::sscanf(Command("count").c_str(), "holding %d", &n) == 1 ? n : -1;
  }

 private:
  static std::chrono::milliseconds CommandBound() { return Scaled(std::chrono::seconds(10)); }

  void Start(const std::string& source) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      why_ = "no socket for the share's server: " + std::string(std::strerror(errno));
      return;
    }
    control_ = ends[0];
    std::vector<std::string> text = {SHARE_FS_PROGRAM, source, folder_,
                                     "--hold-limit=" + std::to_string(ScaledSeconds(kHoldLimitSeconds))};
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (started != 0) {
      server_ = -1;
      why_ =
          std::string("the share's server ") + SHARE_FS_PROGRAM + " did not start: " + std::strerror(started);
      return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + CommandBound();
    if (!ReadLine(deadline, &line) ||
        std::sscanf(line.c_str(), "ready max_read=%u max_readahead=%u max_background=%u", &maxRead_,
                    &maxReadahead_, &maxBackground_) != 3) {
      why_ = "the share was not mounted: " + (line.empty() ? std::string("its server said nothing") : line) +
             "; its errors: " + ServerErrors();
      return;
    }
    struct statfs fs;
    if (statfs(folder_.c_str(), &fs) != 0 || fs.f_type != 0x65735546) {
      why_ = "the share's folder " + folder_ + " is not the mounted file system";
      return;
    }
    mounted_ = true;
  }

  bool Slow(const char* kind, int ms, const std::string& name) {
    return Command(std::string("slow ") + kind + " " + std::to_string(ms) + " " + name) == "ok";
  }

  // Sends one command and returns its answer ("" when none came within the bound); the holds seen
  // meanwhile are kept for WaitHeld.
  std::string Command(const std::string& command) {
    if (control_ < 0) return "";
    const std::string text = command + "\n";
    if (send(control_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) return "";
    const auto deadline = std::chrono::steady_clock::now() + CommandBound();
    for (std::string line; ReadLine(deadline, &line);) {
      if (line.compare(0, 5, "held ") != 0) return line;
      events_.push_back(line);
    }
    return "";
  }

  // The server's next line, or false at the deadline or its end.
  bool ReadLine(std::chrono::steady_clock::time_point deadline, std::string* line) {
    line->clear();
    for (;;) {
      const size_t end = input_.find('\n');
      if (end != std::string::npos) {
        *line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (control_ < 0 || left <= 0) return false;
      pollfd p = {control_, POLLIN, 0};
      if (poll(&p, 1, int(std::min<long long>(left, INT_MAX))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(control_, buffer, sizeof buffer);
      if (n <= 0) return false;
      input_.append(buffer, size_t(n));
    }
  }

  void Unmount() {
    if (top_.empty()) return;
    const bool answered = server_ > 0 && Plain();
    // A server that does not answer is killed: that ends every request it holds.
    if (server_ > 0 && !answered) kill(server_, SIGKILL);
    const auto bound = CommandBound();
    if (test_share::IsMounted(folder_)) test_share::RunProgram({"fusermount3", "-u", "-q", folder_}, bound);
    if (test_share::IsMounted(folder_))
      test_share::RunProgram({"fusermount3", "-u", "-z", "-q", folder_}, bound);
    if (test_share::IsMounted(folder_)) umount2(folder_.c_str(), MNT_DETACH);
    if (control_ >= 0) shutdown(control_, SHUT_WR);
    if (server_ > 0 && !test_share::WaitEnded(server_, bound)) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    if (control_ >= 0) close(control_);
    control_ = -1;
    server_ = -1;
    // Never removes what a stale mount would show.
    if (test_share::WaitUnmounted(folder_, bound)) rmdir(folder_.c_str());
    std::remove(errorsPath_.c_str());
    rmdir(top_.c_str());
    top_.clear();
  }

  std::string top_, folder_, errorsPath_, why_;
  bool mounted_ = false;
  pid_t server_ = -1;
  int control_ = -1;
  std::string input_;
  std::deque<std::string> events_;
  unsigned maxRead_ = 0, maxReadahead_ = 0, maxBackground_ = 0;
};

// Ends the test (from its body) where the share could not be mounted: skipped with the reason, or
// failed under VELLIN_REQUIRE_FUSE.
#define SKIP_UNLESS_SHARE(share)                                                                          \
  do {                                                                                                    \
    if ((share).Mounted()) break;                                                                         \
    if (::test_share::Required()) GTEST_FAIL() << (share).WhyNot() << ", and VELLIN_REQUIRE_FUSE is set"; \
    GTEST_SKIP() << (share).WhyNot();                                                                     \
  } while (0)
