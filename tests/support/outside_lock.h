// Another process that keeps the content lock (byte 0, an open-file-description write lock) of a
// runtime file, as a peer does while it changes the file: one stopped or hung keeps it for ever.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "time_scale.h"

class OutsideLock {
 public:
  // Makes the file (and its folder) when missing; Held() tells whether the child holds the lock.
  explicit OutsideLock(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    int ready[2];
    if (pipe(ready) != 0) return;
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      // A process that changes the file holds the lock for moments: try again for a while (10 s,
      // scaled).
      char held = 0;
      for (;;) {
        held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 1 : 0;
        if (held || fd < 0 || std::chrono::steady_clock::now() >= until) break;
        usleep(1000);
      }
      if (write(ready[1], &held, 1) != 1 || !held) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
  }
  OutsideLock(const OutsideLock&) = delete;
  OutsideLock& operator=(const OutsideLock&) = delete;
  ~OutsideLock() { End(); }

  bool Held() const { return held_; }
  // The holder is killed: its lock goes with it.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};
