// The scene program run as a child process in testing mode: its pictures, its log, its exit code.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <platform_testing.h>
#include <windows.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SystemUtils.h"
#include "program_files.h"
#include "support/renderer.h"

namespace {

// Runs the program in `folder` (which is also its machine's root) to its end; returns its exit
// code, or -1 when it did not start or did not end within the bound. The garden's frames are
// rasterised on the CPU, so the bound is generous.
int64_t RunProgram(const std::string& folder, std::string commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(GARDEN_PROGRAM, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &info))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 300000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(code);
}

// Pixels of the rectangle whose channels differ by more than `threshold` in sum.
int Differing(const std::vector<DWORD>& a, const std::vector<DWORD>& b, UINT width, UINT x0, UINT y0, UINT x1,
              UINT y1, int threshold = 96) {
  int n = 0;
  for (UINT y = y0; y < y1; ++y)
    for (UINT x = x0; x < x1; ++x) {
      const DWORD p = a[y * width + x], q = b[y * width + x];
      int diff = 0;
      for (int shift = 0; shift < 24; shift += 8)
        diff += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
      if (diff > threshold) ++n;
    }
  return n;
}

// Shares of pixels at the clear colour (within the picture's compression), green-dominant and
// blue-dominant, and the spread of the luminance (0-255).
struct RunPictureFigures {
  double cleared = 0, green = 0, blue = 0, luminanceDeviation = 0;
};

RunPictureFigures MeasureRunPicture(const std::vector<DWORD>& pixels, D3DCOLOR clear) {
  RunPictureFigures figures;
  double sum = 0, squares = 0;
  for (const DWORD c : pixels) {
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    figures.cleared += std::abs(r - int(clear >> 16 & 0xFF)) + std::abs(g - int(clear >> 8 & 0xFF)) +
                           std::abs(b - int(clear & 0xFF)) <=
                       12;
    figures.green += g > r && g > b;
    figures.blue += b > r && b > g;
    const double luminance = 0.299 * r + 0.587 * g + 0.114 * b;
    sum += luminance;
    squares += luminance * luminance;
  }
  const double count = double(pixels.size());
  figures.cleared /= count;
  figures.green /= count;
  figures.blue /= count;
  figures.luminanceDeviation = std::sqrt(std::max(0.0, squares / count - (sum / count) * (sum / count)));
  return figures;
}

// The log's lines without their time stamps and line ends.
std::vector<std::string> RunLogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t stamp = line.find(" - ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
  }
  return lines;
}

bool IsErrorLine(std::string line) {
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line.find("error") != std::string::npos || line.find("fail") != std::string::npos;
}

// The default settings (graphics quality 4): three pictures of the garden at 2, 3 and 4 seconds of
// scene time, the first still under the loading screen's fade.
TEST(TestingModeRun, TheDefaultRunShowsTheGardenInEachPictureAndLogsEveryLoadingStep) {
  const std::string folder = platform_testing::UseFreshRoot();
  // The root (VELLIN_ROOT, inherited) is also the folder the pictures go to.
  ASSERT_EQ(RunProgram(folder, "vellin-garden /TESTINGMODE=3,2,1"), 0);
  for (int number = 1; number <= 3; ++number) {
    const std::string picture = ReadWholeFile(folder + "/Vellin Garden0" + std::to_string(number) + ".jpg");
    ASSERT_GT(picture.size(), 2u) << number;
    EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xD8);
  }
  EXPECT_TRUE(ReadWholeFile(folder + "/Vellin Garden04.jpg").empty());

  const std::string log = ReadWholeFile(folder + "/windows/system32/Vellin Garden.log");
  EXPECT_NE(log.find("Using device: "), std::string::npos);
  EXPECT_NE(log.find(" - FinalCleanup"), std::string::npos);
  EXPECT_NE(log.find("Setting graphics quality: 4"), std::string::npos);
  const std::vector<std::string> steps = {"Loading scene...", "Init cameras",        "Init sounds",
                                          "Init skybox",      "Init water",          "Init sun rays",
                                          "Init leaves",      "Init shadow volumes", "Init leaffall",
                                          "Init leaf flow",   "Init boids"};
  const std::vector<std::string> knownErrors = {
      "CDebugInfo: FAILED to find any fonts", "Loading bass library FAILED!",
      "Error: Failed to open strings file name \"SpecularOccluders.txt\".",
      "Failed to find leaffall area for leaf water"};
  std::vector<std::string> logged;
  for (const std::string& line : RunLogLines(log)) {
    if (std::find(steps.begin(), steps.end(), line) != steps.end()) logged.push_back(line);
    if (IsErrorLine(line)) {
      EXPECT_NE(std::find(knownErrors.begin(), knownErrors.end(), line), knownErrors.end()) << line;
    }
  }
  EXPECT_EQ(logged, steps);

  UINT width = 0;
  bool draws = false;
  std::vector<std::vector<DWORD>> pictures;
  for (int number = 1; number <= 3; ++number) {
    pictures.push_back(RunPicture(folder, number, &width, &draws));
    ASSERT_FALSE(pictures.back().empty()) << number;
  }
  SKIP_UNLESS_DRAWN(draws);
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    // The shipped background colour.
    const RunPictureFigures figures = MeasureRunPicture(pictures[number - 1], 0xFF657C98);
    // Whichever flight the fixed seed starts with, the garden fills the picture (the first one is
    // still fading in): little of the background's colour, lawn, and light and shade. How much sky
    // or water shows depends on the flight, so blue is not asked for.
    EXPECT_LE(figures.cleared, number == 1 ? 0.15 : 0.05);
    EXPECT_GE(figures.luminanceDeviation, 20.0);
    EXPECT_GE(figures.green, 0.10);
  }
  const UINT height = static_cast<UINT>(pictures[0].size() / width);
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 2}}) {
    EXPECT_GT(Differing(pictures[a], pictures[b], width, 0, 0, width, height, 24), int(width * height / 100))
        << a + 1 << " and " << b + 1;
  }
}

// Runs the program with VELLIN_ROOT set to root; returns its exit status and what it wrote to
// standard error.
std::pair<int, std::string> RunWithRoot(const std::string& root) {
  const std::string errors = platform_testing::UseFreshRoot() + "/stderr.txt";
  const std::string command =
      "VELLIN_ROOT='" + root + "' '" + GARDEN_PROGRAM + "' /TESTINGMODE=1,0,1 2>'" + errors + "' >/dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(errors)};
}

TEST(ProgramStart, UnusableRootIsReportedOnStandardErrorAndEndsTheProgram) {
  const std::string folder = platform_testing::UseFreshRoot();
  const std::string file = folder + "/a-file";
  std::ofstream(file) << "not a folder";
  for (const std::string& root : {file, file + "/below"}) {
    SCOPED_TRACE(root);
    auto [code, errors] = RunWithRoot(root);
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find("The folder for the program's data, " + root + " (VELLIN_ROOT), cannot be used: Not a directory"),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(ReadWholeFile(file), "not a folder");
}

TEST(TestingModeRun, TheFrameRateTextShowsInThePicturesWhenItIsSwitchedOn) {
  std::vector<DWORD> plain, withFps;
  UINT width = 0;
  bool draws = false;
  for (bool fps : {false, true}) {
    const std::string folder = platform_testing::UseFreshRoot();
    if (fps) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableShowFPS", "1", true), S_OK);
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                    "ShowFPS", "2: 1", true),
                S_OK);
    }
    ASSERT_EQ(RunProgram(folder, "vellin-garden /TESTINGMODE=1,1,1"), 0);
    (fps ? withFps : plain) = RunPicture(folder, 1, &width, &draws);
    ASSERT_FALSE((fps ? withFps : plain).empty());
  }
  SKIP_UNLESS_DRAWN(draws);
  ASSERT_EQ(plain.size(), withFps.size());
  // The text sits at the top left; the rest of the picture is the same scene at the same time.
  const UINT height = static_cast<UINT>(plain.size() / width);
  // The text may lie over a pale wall, so small differences count there.
  EXPECT_GT(Differing(plain, withFps, width, 0, 0, width / 6, height / 20, 24), 50);
  EXPECT_LT(Differing(plain, withFps, width, width / 2, height / 2, width, height), 50);
}

}  // namespace
