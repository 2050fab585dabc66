// A process's threads and open files, read from /proc: what a test checks does not pile up over a
// long list or many opens; and what this process's threads are doing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

struct ProcessCounts {
  int threads = 0;
  int files = 0;
};

// Of the process with that id, or of this one ("self"); zeros for a process that is gone.
inline ProcessCounts CountsOf(const std::string& pid = "self") {
  const auto entries = [](const std::string& folder) {
    int n = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
  };
  const std::string proc = "/proc/" + pid;
  return {entries(proc + "/task"), entries(proc + "/fd")};
}

// Whether one of this process's descriptors is open on the file.
inline bool HoldsFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) return false;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(it->path(), unreadable) == file) return true;
  }
  return false;
}

// What each thread of this process is doing, one line each: its id, name, state letter (R runnable,
// S asleep, D in a wait for the disk) and the kernel function it waits in, with its processor time
// and its waits for a processor so far (ms). For the message of a call that did not end in time.
inline std::string ThreadStates() {
  const auto read = [](const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
      std::fclose(file);
    }
    return text;
  };
  std::string out;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    const std::string task = it->path().string();
    const std::string stat = read(task + "/stat");
    // The name in parentheses may hold anything: the state follows its last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
    long long ran = 0, waited = 0;
    std::sscanf(read(task + "/schedstat").c_str(), "%lld %lld", &ran, &waited);
    char line[160];
    std::snprintf(line, sizeof line, "  %s %s %c %s ran %lld ms, waited %lld ms\n",
                  it->path().filename().c_str(), stat.substr(open, close - open + 1).c_str(), stat[close + 2],
                  read(task + "/wchan").c_str(), ran / 1000000, waited / 1000000);
    out += line;
  }
  return out;
}
