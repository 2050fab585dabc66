// A child process of a test that is killed and reaped when the test leaves before reaping it
// itself (a failed assertion returns early): it neither runs on nor leaves anything waiting for it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

class KilledOnLeave {
 public:
  explicit KilledOnLeave(pid_t pid) : pid_(pid) {}
  KilledOnLeave(const KilledOnLeave&) = delete;
  KilledOnLeave& operator=(const KilledOnLeave&) = delete;
  ~KilledOnLeave() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The test reaps the child from here on; returns its pid.
  pid_t Release() {
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

 private:
  pid_t pid_;
};
