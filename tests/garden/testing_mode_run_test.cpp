// The scene program run as a child process in testing mode: its pictures, its log, its exit code.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <platform_testing.h>
#include <windows.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SystemUtils.h"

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
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find("The folder for the program's data, " + root + " (VELLIN_ROOT), cannot be used: Not a directory"),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(ReadFile(file), "not a folder");
}

// The first picture of a one-shot run, as A8R8G8B8 pixels (empty when it cannot be read).
std::vector<DWORD> FirstPicture(const std::string& folder, UINT* width) {
  std::vector<DWORD> pixels;
  const std::string path = folder + "/Vellin Garden01.jpg";
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileA(path.c_str(), &info))) return pixels;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(16, 16);
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* surface = nullptr;
  if (SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                  &device)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &surface, nullptr)) &&
      SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE, 0,
                                         nullptr))) {
    D3DLOCKED_RECT lr;
    surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    for (UINT y = 0; y < info.Height; ++y) {
      const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
      pixels.insert(pixels.end(), row, row + info.Width);
    }
    surface->UnlockRect();
    *width = info.Width;
  }
  if (surface) surface->Release();
  if (device) device->Release();
  d3d->Release();
  return pixels;
}

int Differing(const std::vector<DWORD>& a, const std::vector<DWORD>& b, UINT width, UINT x0, UINT y0, UINT x1,
              UINT y1) {
  int n = 0;
  for (UINT y = y0; y < y1; ++y)
    for (UINT x = x0; x < x1; ++x) {
      const DWORD p = a[y * width + x], q = b[y * width + x];
      int diff = 0;
      for (int shift = 0; shift < 24; shift += 8)
        diff += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
      if (diff > 96) ++n;
    }
  return n;
}

TEST(TestingModeRun, TheFrameRateTextShowsInThePicturesWhenItIsSwitchedOn) {
  std::vector<DWORD> plain, withFps;
  UINT width = 0;
  for (bool fps : {false, true}) {
    const std::string folder = platform_testing::UseFreshRoot();
    if (fps) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableShowFPS", "1", true), S_OK);
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                    "ShowFPS", "2: 1", true),
                S_OK);
    }
    ASSERT_EQ(RunProgram(folder, "vellin-garden /TESTINGMODE=1,1,1"), 0);
    (fps ? withFps : plain) = FirstPicture(folder, &width);
    ASSERT_FALSE((fps ? withFps : plain).empty());
  }
  ASSERT_EQ(plain.size(), withFps.size());
  // The text sits at the top left; the rest of the picture is the same scene at the same time.
  const UINT height = static_cast<UINT>(plain.size() / width);
  EXPECT_GT(Differing(plain, withFps, width, 0, 0, width / 6, height / 20), 50);
  EXPECT_LT(Differing(plain, withFps, width, width / 2, height / 2, width, height), 50);
}

}  // namespace
