#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>

#include <unistd.h>

#include "process/command_line.h"

namespace {

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }
};

int WINAPI FakeInit(int device) { return device + 100; }
int WINAPI FakeOrdinal() { return 102; }

}  // namespace

TEST_F(Modules, OptionalPlatformLibrariesAreAbsent) {
  for (const char* name : {"bass.dll", "DDRAW.DLL", "MAPI32.DLL", "mapi32.dll", "MPR.DLL", "Launchlet.dll",
                           "dwmapi.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;
  }
}

TEST_F(Modules, SystemModulesExportWhatTheSystemAsksFor) {
  platform_testing::MachineDescription machine;
  machine.wow64 = true;
  machine.osBuild = 26100;
  platform_testing::SetMachineDescription(machine);

  HMODULE kernel = GetModuleHandleA("kernel32");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(LoadLibraryA("KERNEL32.DLL"), kernel);
  auto isWow64 = reinterpret_cast<BOOL(WINAPI*)(HANDLE, PBOOL)>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
  ASSERT_NE(isWow64, nullptr);
  BOOL wow64 = FALSE;
  EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64);
  EXPECT_NE(GetProcAddress(kernel, "GetNativeSystemInfo"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  auto rtlGetVersion = reinterpret_cast<NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW)>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  RTL_OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_EQ(rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)), STATUS_SUCCESS);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 26100u);
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  EXPECT_TRUE(FreeLibrary(ntdll));
  EXPECT_NE(GetModuleHandleA("ntdll.dll"), nullptr);  // system modules stay
}

TEST_F(Modules, RegisteredDoubleIsFoundByAnyPathAndCaseUntilFreed) {
  platform_testing::RegisterLibraryDouble("bass.dll", {{"BASS_Init", &FakeInit}, {"#102", &FakeOrdinal}});
  HMODULE bass = LoadLibraryA("C:\\Program Files\\Garden\\BASS.DLL");
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(LoadLibraryExA("bass", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), bass);
  auto init =
      reinterpret_cast<int(WINAPI*)(int)>(reinterpret_cast<void (*)()>(GetProcAddress(bass, "BASS_Init")));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(-1), 99);
  auto byOrdinal = reinterpret_cast<int(WINAPI*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(bass, MAKEINTRESOURCE(102))));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal(), 102);
  EXPECT_EQ(GetProcAddress(bass, "BASS_Free"), nullptr);

  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(bass, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("bass.dll"), std::string::npos);

  EXPECT_TRUE(FreeLibrary(bass));
  EXPECT_EQ(GetModuleHandleA("bass.dll"), bass);  // one reference left
  EXPECT_TRUE(FreeLibrary(bass));
  EXPECT_EQ(GetModuleHandleA("bass.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(bass));

  platform_testing::ResetAll();
  EXPECT_EQ(LoadLibraryA("bass.dll"), nullptr);
}

TEST_F(Modules, ProgramModuleAndItsFileName) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(std::string(path), self);
  EXPECT_EQ(length, std::string(self).size());
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path), length);

  // A short buffer gets the truncated text, terminated, and the buffer size back.
  char shortBuffer[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), sizeof shortBuffer);
  EXPECT_EQ(std::string(shortBuffer), std::string(self).substr(0, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CommandLine, SplitsAsThePlatformRuntimeDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  } cases[] = {
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"C:\\a\\x.exe /p 1234", {"C:\\a\\x.exe", "/p", "1234"}},
      {"x.exe \"a b\" c\\d \"e\\\"f\" g\\\\\"h i\"", {"x.exe", "a b", "c\\d", "e\"f", "g\\h i"}},
      {"x.exe \"\" \"a\"\"b\"", {"x.exe", "", "a\"b"}},
      {"\"C:\\dir\\\" tail", {"C:\\dir\\", "tail"}},
      {"x.exe   ", {"x.exe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(layer::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::string> argv = {"/opt/my app/x",   "plain",         "",
                                   "two words",       "quote\"inside", "ends with\\",
                                   "back\\\\\"slash", "tab\there"};
  std::string line = layer::JoinCommandLine(argv);
  EXPECT_EQ(line.substr(0, 15), "\"/opt/my app/x\"");
  EXPECT_EQ(layer::SplitCommandLine(line), argv);
}

TEST(CommandLine, ProgramNotStartedByTheLayerGetsALineBuiltFromArgv) {
  std::string line = GetCommandLineA();
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string first = layer::SplitCommandLine(line)[0];
  EXPECT_EQ(first.substr(first.find_last_of('/') + 1), "platform_tests");
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA());
}
