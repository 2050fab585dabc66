// The scene program run as a child process in testing mode: its pictures, its log, its exit code.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <windows.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program in `folder` (which is also its machine's root) to its end; returns its exit
// code, or -1 when it did not start or did not end within a minute.
int64_t RunProgram(const std::string& folder, std::string commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(GARDEN_PROGRAM, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &info))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(code);
}

TEST(TestingModeRun, WritesItsPicturesAndLogAndExitsZero) {
  const std::string folder = platform_testing::UseFreshRoot();
  // The root (VELLIN_ROOT, inherited) is also the folder the pictures go to.
  ASSERT_EQ(RunProgram(folder, "vellin-garden /TESTINGMODE=2,1,1"), 0);
  for (const char* name : {"/Vellin Garden01.jpg", "/Vellin Garden02.jpg"}) {
    const std::string picture = ReadFile(folder + name);
    ASSERT_GT(picture.size(), 2u) << name;
    EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xD8);
  }
  EXPECT_TRUE(ReadFile(folder + "/Vellin Garden03.jpg").empty());
  const std::string log = ReadFile(folder + "/windows/system32/Vellin Garden.log");
  EXPECT_NE(log.find("Using device: "), std::string::npos);
  EXPECT_NE(log.find(" - FinalCleanup"), std::string::npos);
}

// Runs the program with VELLIN_ROOT set to root; returns its exit status and what it wrote to
// standard error.
std::pair<int, std::string> RunWithRoot(const std::string& root) {
  const std::string errors = platform_testing::UseFreshRoot() + "/stderr.txt";
  const std::string command =
      "VELLIN_ROOT='" + root + "' '" + GARDEN_PROGRAM + "' /TESTINGMODE=1,0,1 2>'" + errors + "' >/dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errors)};
}

TEST(ProgramStart, UnusableRootIsReportedOnStandardErrorAndEndsTheProgram) {
  const std::string folder = platform_testing::UseFreshRoot();
  const std::string file = folder + "/a-file";
  std::ofstream(file) << "not a folder";
  for (const std::string& root : {file, file + "/below"}) {
    SCOPED_TRACE(root);
    auto [code, errors] = RunWithRoot(root);
    EXPECT_NE(code, 0);
    EXPECT_NE(errors.find("The folder for the program's data, " + root + " (VELLIN_ROOT), cannot be used: Not a directory"),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(ReadFile(file), "not a folder");
}

}  // namespace
