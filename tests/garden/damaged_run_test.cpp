// The scene program run in testing mode against what an outside tester can break: a folder or a
// FIFO where a file is looked for, a program whose built-in garden archive or tuning text was
// overwritten with zeros. Each run ends within a bound, says what went wrong in its log, and its
// exit code tells whether the garden loaded. Drawing is switched off: the pictures are not looked at.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "program_files.h"

namespace {

// Runs `program` in `folder` with drawing off; its exit code, or -1 when it did not start or had to
// be ended after the bound.
int64_t RunWithoutDrawing(const std::string& program, const std::string& folder, std::string commandLine) {
  setenv("VELLIN_RENDERER", "none", 1);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      folder.c_str(), &startup, &info);
  unsetenv("VELLIN_RENDERER");
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(info.hProcess, &code);
  } else {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(code);
}

// A copy of the scene program in `folder` whose built-in copy of `file` is overwritten with zeros;
// empty when the file's bytes are not found in the program.
std::string ProgramWithZeroedResource(const std::string& folder, const std::string& file) {
  std::string program = ReadWholeFile(GARDEN_PROGRAM);
  const std::string bytes = ReadWholeFile(file);
  if (bytes.empty()) return std::string();
  const auto at = std::search(program.begin(), program.end(),
                              std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
  if (at == program.end()) return std::string();
  std::fill(at, at + static_cast<std::ptrdiff_t>(bytes.size()), '\0');
  const std::string path = folder + "/vellin-garden-damaged";
  std::ofstream(path, std::ios::binary) << program;
  chmod(path.c_str(), 0755);
  return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(DamagedRun, EachRunEndsSaysWhatWentWrongAndItsExitCodeTellsWhetherTheGardenLoaded) {
  const struct Case {
    const char* name;
    // Prepares the root (also the program's folder); returns the program to run, empty to fail.
    std::function<std::string(const std::string&)> prepare;
    int64_t exitCode;
    std::vector<std::string> logLines;
  } cases[] = {
      {"drawing off",
       [](const std::string&) { return std::string(GARDEN_PROGRAM); },
       0,
       {"Direct3D device: OpenGL renderer unavailable (switched off by VELLIN_RENDERER=none); drawing nothing"}},
      {"logo.jpg a folder",
       [](const std::string& root) {
         mkdir((root + "/logo.jpg").c_str(), 0755);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'logo.jpg' is a folder, not a file; not used"}},
      {"logo.jpg a FIFO",
       [](const std::string& root) {
         mkfifo((root + "/logo.jpg").c_str(), 0644);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'logo.jpg' is a FIFO or device, not a file; not used"}},
      {"NewFont.fnt a FIFO",
       [](const std::string& root) {
         mkfifo((root + "/NewFont.fnt").c_str(), 0644);
         return std::string(GARDEN_PROGRAM);
       },
       0,
       {"ERROR: 'NewFont.fnt' is a FIFO or device, not a file; not used"}},
      {"garden archive zeroed",
       [](const std::string& root) {
         return ProgramWithZeroedResource(root, GARDEN_CONTENT_DIR "/vellingarden.SSS");
       },
       3,
       {"FAILED to parse scene file: vellingarden.SSS", "ERROR: The scene did not load; see the lines above",
        "ERROR: testing mode: the scene did not load; exit code 3"}},
      {"tuning text zeroed",
       [](const std::string& root) { return ProgramWithZeroedResource(root, CONTROL_FILE); },
       0,
       {"ERROR: The built-in tuning text (CONTROLFILE 108) did not load whole; values after the first bad "
        "line read as 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = platform_testing::UseFreshRoot();
    const std::string program = c.prepare(root);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(RunWithoutDrawing(program, root, "vellin-garden /TESTINGMODE=1,0,0"), c.exitCode);
    std::string log = ReadWholeFile(root + "/windows/system32/Vellin Garden.log");
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    for (const std::string& line : c.logLines) EXPECT_TRUE(Contains(log, " - " + line + "\n")) << line;
    // The picture was written all the same.
    EXPECT_FALSE(ReadWholeFile(root + "/Vellin Garden01.jpg").empty());
  }
}
