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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "time_scale.h"

extern char** environ;

struct BoundedChildResult {
  bool ended = false;     // the child exited with code 0 within the bound
  bool skipped = false;   // it ended, and the test it ran skipped (RunCurrentTestInOwnProcess)
  bool timedOut = false;  // it was still running at the bound and was killed
  int signal = 0;         // else the signal that ended it, if one did
  int exitCode = -1;      // else its exit code
  std::string output;     // what it wrote to its descriptor, also when it did not end, and its
                          // sanitizers' report where they write to files
  std::string skipReason;  // the skipped test's message
  std::string Describe() const {
    const std::string written =
        ", after writing: " + (output.size() > 4000 ? "..." + output.substr(output.size() - 4000) : output);
    if (skipped) return "skipped: " + skipReason;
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

// What the sanitizers reported of an ended process, where they report to files (log_path in
// ASAN_OPTIONS, as under the test command; the last one is in force): "<log_path>.<pid>". Empty
// where they write to standard error, as by hand.
inline std::string SanitizerReportOf(pid_t pid) {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string text = options ? std::string(":") + options : "";
  const size_t at = text.rfind(":log_path=");
  if (at == std::string::npos) return "";
  const size_t from = at + 10;
  const std::string path = text.substr(from, text.find(':', from) - from) + "." + std::to_string(pid);
  std::string report;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) report.append(buffer, n);
    std::fclose(file);
  }
  return report;
}

// Reads the child's pipe until it closes or the bound passes, kills a child still running then,
// and waits for it. A child that writes nothing for `quiet` counts as hung at that point already:
// work of many steps that reports each one is bound step by step as well as whole. Both bounds are
// scaled here by the tests' time factor; a bound at or below zero ends the child at once.
inline BoundedChildResult WatchChild(pid_t pid, int readFd, std::chrono::milliseconds bound,
                                     std::chrono::milliseconds quiet = std::chrono::milliseconds::max()) {
  bound = Scaled(bound);
  if (quiet != std::chrono::milliseconds::max()) quiet = Scaled(quiet);
  BoundedChildResult result;
  const auto now = [] { return std::chrono::steady_clock::now(); };
  const auto deadline = now() + bound;
  auto quietDeadline = now() + std::min(quiet, bound);
  bool closed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, quietDeadline) - now()).count();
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
    quietDeadline = now() + std::min(quiet, bound);
  }
  close(readFd);
  if (!closed) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A report the child's sanitizers wrote to a file belongs with its output.
  result.output += SanitizerReportOf(pid);
  result.timedOut = !closed;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.ended = closed && result.exitCode == 0;
  return result;
}

// Forks; the child calls work with the write end of a pipe and leaves with _exit(0) when it
// returns, its exit handlers and the parent's test state untouched. The child has no thread but the
// calling one: work that needs more execs a program. The bounds are WatchChild's.
inline BoundedChildResult RunInBoundedChild(const std::function<void(int fd)>& work,
                                            std::chrono::milliseconds bound,
                                            std::chrono::milliseconds quiet = std::chrono::milliseconds::max()) {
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
  return WatchChild(pid, fds[0], bound, quiet);
}

// The environment variable that tells a test program it runs one test in a process of its own.
constexpr const char kOwnProcessVariable[] = "VELLIN_TEST_OWN_PROCESS";

// Whether this process is the one RunCurrentTestInOwnProcess started for the current test.
inline bool InOwnProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* value = std::getenv(kOwnProcessVariable);
  return test && value && std::string(test->test_suite_name()) + "." + test->name() == value;
}

// An environment variable of the copy RunCurrentTestInOwnProcess starts: its value, or null for
// none.
struct ChildVariable {
  const char* name;
  const char* value;
};

// Runs the current test again, alone, in a fresh copy of this program, its output on a pipe: a
// fault that ends or hangs that process fails the test here while the rest of this program's tests
// still run. The copy runs outside any shard, with this process's environment but for `changed`;
// ended means it passed or skipped, and skipped tells which. As the sanitizer build's launcher
// does, a copy whose test passed and only LeakSanitizer's tracer crashed at its exit (now and then,
// in processes that drew through Mesa) counts as passed.
inline BoundedChildResult RunCurrentTestInOwnProcess(std::chrono::milliseconds bound,
                                                     const std::vector<ChildVariable>& changed = {}) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + name};
  std::vector<std::string> variables = {std::string(kOwnProcessVariable) + "=" + name};
  std::vector<std::string> droppedNames = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT",
                                           kOwnProcessVariable};
  for (const ChildVariable& v : changed) {
    droppedNames.push_back(v.name);
    if (v.value) variables.push_back(std::string(v.name) + "=" + v.value);
  }
  const auto dropped = [&](const char* variable) {
    for (const std::string& n : droppedNames)
      if (std::strncmp(variable, n.c_str(), n.size()) == 0 && variable[n.size()] == '=') return true;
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
  // The test framework writes a skip's message after "Skipped" and before the test's result line.
  result.skipped = result.ended && has("\n[  SKIPPED ] 1 test");
  if (result.skipped) {
    const size_t from = result.output.find(": Skipped\n");
    const size_t to = result.output.find("\n[  SKIPPED ] " + name);
    if (from != std::string::npos && to != std::string::npos && from < to)
      result.skipReason = result.output.substr(from + 10, to - from - 10);
    while (!result.skipReason.empty() && result.skipReason.back() == '\n') result.skipReason.pop_back();
  }
  return result;
}

// The current test's verdict from its copy's run: failed unless the copy ended, skipped (with the
// copy's message) when the copy's test skipped.
inline void ReportOwnProcessRun(const BoundedChildResult& run) {
  if (!run.ended)
    ADD_FAILURE() << "the test's own process " << run.Describe();
  else if (run.skipped)
    GTEST_SKIP() << run.skipReason;
}
