// What GLib and GStreamer said of a misuse in a test run again in a process of its own: the layer
// writes their lines to "<VELLIN_TEST_GLIB_LOG>.<pid>" (as the test launcher has it do for every test
// program, tests/glib_lines_check.sh); here the copy gets a file of the test's own, so the test
// sees the lines itself, though it keeps the copy's standard error to itself.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bounded_child.h"

struct GLibLinesRun {
  BoundedChildResult run;
  // Every line at critical or error level ("GStreamer-CRITICAL **: ...", "GLib-GObject-CRITICAL
  // **: ..."), each process's in the order written.
  std::vector<std::string> misuse;
  std::string Misuse() const {
    std::string text;
    for (const std::string& line : misuse) text += line + "\n";
    return text;
  }
};

// The lines of misuse in the files of a folder, which is removed with them.
inline std::vector<std::string> TakeGLibMisuseLines(const std::string& folder) {
  std::vector<std::string> lines;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = folder + "/" + entry->d_name;
      if (FILE* file = std::fopen(path.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, file)) {
          std::string text(line);
          while (!text.empty() && text.back() == '\n') text.pop_back();
          if (!text.empty()) lines.push_back(text);
        }
        std::fclose(file);
      }
      unlink(path.c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
  return lines;
}

// RunCurrentTestInOwnProcess, with the copy's GLib lines of misuse.
inline GLibLinesRun RunCurrentTestKeepingGLibLines(std::chrono::milliseconds bound,
                                                   std::vector<ChildVariable> changed = {}) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/glib-lines-XXXXXX";
  GLibLinesRun result;
  if (!mkdtemp(&folder[0])) {
    result.run.output = "no folder for the GLib lines";
    return result;
  }
  const std::string prefix = folder + "/glib";
  changed.push_back({"VELLIN_TEST_GLIB_LOG", prefix.c_str()});
  result.run = RunCurrentTestInOwnProcess(bound, changed);
  result.misuse = TakeGLibMisuseLines(folder);
  return result;
}

// Runs the current test again in a process of its own and fails it where that process failed or
// GLib or GStreamer reported a misuse in it (the lines shown); skips it where the copy skipped.
inline void RunCurrentTestWithoutGLibMisuse(std::chrono::milliseconds bound) {
  const GLibLinesRun run = RunCurrentTestKeepingGLibLines(bound);
  EXPECT_EQ(run.Misuse(), "") << "lines of misuse from GLib or GStreamer";
  ReportOwnProcessRun(run.run);
}
