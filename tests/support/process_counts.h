// A process's threads and open files, read from /proc: what a test checks does not pile up over a
// long list or many opens.
#pragma once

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
