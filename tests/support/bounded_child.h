// Work that may never end, or may end the process, run in a child process with a bound of its own:
// a test whose guard against runaway work is broken, or whose fault crashes, fails when the child
// ends badly or the bound passes, instead of hanging or ending its whole program.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

struct BoundedChildResult {
  bool ended = false;     // the child exited with code 0 within the bound
  bool timedOut = false;  // it was still running at the bound and was killed
  int signal = 0;         // else the signal that ended it, if one did
  int exitCode = -1;      // else its exit code
  std::string output;     // what it wrote to its descriptor, also when it did not end
  std::string Describe() const {
    const std::string written =
        ", after writing: " + (output.size() > 4000 ? "..." + output.substr(output.size() - 4000) : output);
    if (ended) return "ended";
    if (timedOut) return "still running at the bound" + written;
    if (signal) return "ended by signal " + std::to_string(signal) + written;
    return "exited with code " + std::to_string(exitCode) + written;
  }
};

// Writes the whole text to the descriptor (a child's report to its parent).
inline void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Reads the child's pipe until it closes or the bound passes, kills a child still running then,
// and waits for it.
inline BoundedChildResult WatchChild(pid_t pid, int readFd, std::chrono::milliseconds bound) {
  BoundedChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool closed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p = {readFd, POLLIN, 0};
    if (poll(&p, 1, int(std::min<long long>(left, 1000))) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;
      break;
    }
    result.output.append(buffer, size_t(n));
  }
  close(readFd);
  if (!closed) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.timedOut = !closed;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.ended = closed && result.exitCode == 0;
  return result;
}

// Forks; the child calls work with the write end of a pipe and leaves with _exit(0) when it
// returns, its exit handlers and the parent's test state untouched. The child has no thread but the
// calling one: work that needs more execs a program.
inline BoundedChildResult RunInBoundedChild(const std::function<void(int fd)>& work,
                                            std::chrono::milliseconds bound) {
  int fds[2];
  if (pipe(fds) != 0) return BoundedChildResult();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return BoundedChildResult();
  }
  if (pid == 0) {
    close(fds[0]);
    work(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  return WatchChild(pid, fds[0], bound);
}

// The environment variable that tells a test program it runs one test in a process of its own.
constexpr const char kOwnProcessVariable[] = "VELLIN_TEST_OWN_PROCESS";

// Whether this process is the one RunCurrentTestInOwnProcess started for the current test.
inline bool InOwnProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* value = std::getenv(kOwnProcessVariable);
  return test && value && std::string(test->test_suite_name()) + "." + test->name() == value;
}

// Runs the current test again, alone, in a fresh copy of this program, its output on a pipe: a
// fault that ends or hangs that process fails the test here while the rest of this program's tests
// still run. The copy runs outside any shard; ended means it passed. As the sanitizer build's
// launcher does, a copy whose test passed and only LeakSanitizer's tracer crashed at its exit (now
// and then, in processes that drew through Mesa) counts as passed.
inline BoundedChildResult RunCurrentTestInOwnProcess(std::chrono::milliseconds bound) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + name};
  std::vector<std::string> variables = {std::string(kOwnProcessVariable) + "=" + name};
  const auto dropped = [](const char* variable) {
    for (const char* prefix : {"GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=", "GTEST_OUTPUT=", kOwnProcessVariable})
      if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) return true;
    return false;
  };
  for (char** v = environ; *v; ++v)
    if (!dropped(*v)) variables.push_back(*v);
  std::vector<char*> argv, envp;
  for (std::string& a : arguments) argv.push_back(a.data());
  for (std::string& v : variables) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Between the fork and the exec only what is safe in a copy of a process with other threads.
  BoundedChildResult result = RunInBoundedChild(
      [&](int fd) {
        dup2(fd, 1);
        dup2(fd, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      },
      bound);
  const auto has = [&](const char* text) { return result.output.find(text) != std::string::npos; };
  if (!result.ended && !result.timedOut && has("Tracer caught signal") &&
      has("LeakSanitizer has encountered a fatal error") && has("\n[  PASSED  ]") && !has("\n[  FAILED  ]"))
    result.ended = true;
  return result;
}
