// A process that has run out of file descriptors, but for a few: its open-file limit lowered to a
// little above what it has open, and every descriptor under it but `left` taken. Everything is given
// back, with the limit as it was, on leave. Only for a test in a process of its own
// (RunCurrentTestInOwnProcess): every thread of the process runs short meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int left) {
    ok_ = getrlimit(RLIMIT_NOFILE, &old_) == 0;
    const int anchor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!ok_ || anchor < 0) {
      ok_ = false;
      return;
    }
    taken_.push_back(anchor);
    // Above the highest descriptor open now: taking the rest is quick.
    int highest = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
      highest = std::max(highest, std::atoi(it->path().filename().c_str()));
    rlimit lower = old_;
    lower.rlim_cur = static_cast<rlim_t>(highest) + 32;
    ok_ = lower.rlim_cur < old_.rlim_cur && setrlimit(RLIMIT_NOFILE, &lower) == 0;
    if (!ok_) return;
    for (int fd; (fd = fcntl(anchor, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < left && taken_.size() > 1; ++i) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) close(fd);
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  // Whether the process runs short as asked.
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
  std::vector<int> taken_;
};
