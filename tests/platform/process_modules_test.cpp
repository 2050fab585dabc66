/*
 * Checks how libraries are loaded, found and freed by name or path, how exports are reached
 * through them, and how command lines are split and joined. A test gets a module handle, asks
 * GetProcAddress for an export, casts it to its real signature and calls it, so lookup and call
 * are proved together. Library doubles, the machine description and the display configuration are
 * state shared by the whole process; they must be set before the calls that read them, and the
 * fixture resets them after each of its tests.
 */
#include <windows.h>
#include <ddraw.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "process/command_line.h"

namespace {

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }
};

// The added 100 shows that the argument and the result both pass through the looked-up pointer: -1
// gives 99.
int WINAPI FakeInit(int device) { return device + 100; }
int WINAPI FakeOrdinal() { return 102; }

}  // namespace

TEST_F(Modules, OptionalPlatformLibrariesAreAbsent) {
  // No double is registered here, so these names must fail in whatever case they are written.
  for (const char* name : {"bass.dll", "MAPI32.DLL", "mapi32.dll", "MPR.DLL", "Launchlet.dll",
                           "dwmapi.dll"}) {
    // Cleared first, so the code checked below must come from this failing load and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;
  }
}

TEST_F(Modules, SystemModulesExportWhatTheSystemAsksFor) {
  platform_testing::MachineDescription machine;
  machine.wow64 = true;
  // This number is read back through RtlGetVersion below, so the description must be set before
  // that call.
  machine.osBuild = 26100;
  platform_testing::SetMachineDescription(machine);

  HMODULE kernel = GetModuleHandleA("kernel32");
  ASSERT_NE(kernel, nullptr);
  // The name with or without ".dll" and in either case gives one and the same handle.
  EXPECT_EQ(LoadLibraryA("KERNEL32.DLL"), kernel);
  // GetProcAddress returns a generic function pointer. The step through void (*)() lets it be cast
  // to another signature without a compiler warning about mismatched function types.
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
  // The caller states the size before the call; the size of the extended structure is what asks
  // for wProductType as well.
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_EQ(rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)), STATUS_SUCCESS);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 26100u);
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  EXPECT_TRUE(FreeLibrary(ntdll));
  EXPECT_NE(GetModuleHandleA("ntdll.dll"), nullptr);  // system modules stay
}

TEST_F(Modules, RegisteredDoubleIsFoundByAnyPathAndCaseUntilFreed) {
  // An export is registered by name, or as "#" and a number when it is to be found by ordinal.
  platform_testing::RegisterLibraryDouble("bass.dll", {{"BASS_Init", &FakeInit}, {"#102", &FakeOrdinal}});
  HMODULE bass = LoadLibraryA("C:\\Program Files\\Garden\\BASS.DLL");
  ASSERT_NE(bass, nullptr);
  // This is the second successful load of the same module, so it now holds two references and
  // needs two frees.
  EXPECT_EQ(LoadLibraryExA("bass", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), bass);
  auto init =
      reinterpret_cast<int(WINAPI*)(int)>(reinterpret_cast<void (*)()>(GetProcAddress(bass, "BASS_Init")));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(-1), 99);
  // MAKEINTRESOURCE puts the number 102 itself in the pointer argument, so it must be matched with
  // the "#102" entry and not read as a string.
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
  // With both references gone the handle no longer names a loaded module, so a third free fails.
  EXPECT_FALSE(FreeLibrary(bass));

  // The reset takes away the registration too, so the name cannot be loaded again.
  platform_testing::ResetAll();
  EXPECT_EQ(LoadLibraryA("bass.dll"), nullptr);
}

TEST_F(Modules, DoubleRegisteredUnderAFullPathIsFoundOnlyThroughThatPath) {
  // Registering with a folder ties the double to that path, while the bare name in the test above
  // matched any folder.
  platform_testing::RegisterLibraryDouble("C:\\Program Files\\Garden\\bass.dll", {{"BASS_Init", &FakeInit}});
  // A bare name or another folder would load a planted library: neither finds this one.
  for (const char* other : {"bass.dll", "bass", "C:\\Users\\Public\\bass.dll", "C:\\Program Files\\bass.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(other), nullptr) << other;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << other;
  }
  // The same path with the other separator, another case or without ".dll" is the same file.
  HMODULE bass = LoadLibraryA("c:/program files/garden/BASS.DLL");
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(LoadLibraryA("C:\\Program Files\\Garden\\bass"), bass);
  EXPECT_NE(GetProcAddress(bass, "BASS_Init"), nullptr);
  // Loaded, it is not found through another folder either.
  EXPECT_EQ(LoadLibraryA("C:\\Users\\Public\\bass.dll"), nullptr);
  // Two loads succeeded, so two frees are due; the refused loads took no reference.
  EXPECT_TRUE(FreeLibrary(bass));
  EXPECT_TRUE(FreeLibrary(bass));

  // Forward slashes here remove what was registered with backslashes, so removal compares paths as
  // loading does.
  platform_testing::RemoveLibraryDouble("C:/Program Files/Garden/bass.dll");
  EXPECT_EQ(LoadLibraryA("C:\\Program Files\\Garden\\bass.dll"), nullptr);
}

TEST_F(Modules, ProgramModuleAndItsFileName) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  char self[4096] = {};
  // readlink writes no terminator. The zeroed buffer and the byte held back keep the text
  // terminated.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(std::string(path), self);
  EXPECT_EQ(length, std::string(self).size());
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path), length);

  // A short buffer gets the truncated text, terminated, and the buffer size back.
  char shortBuffer[8];
  SetLastError(0);
  // With 8 bytes, 7 characters and the terminator fit. The result is 8, the buffer's size, which
  // tells a cut name from a whole one.
  EXPECT_EQ(GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), sizeof shortBuffer);
  EXPECT_EQ(std::string(shortBuffer), std::string(self).substr(0, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// A backslash counts as an escape only before a quote: c\d stays as it is, \" gives a plain quote,
// and two backslashes before a quote give one backslash while the quote still opens or closes. A
// doubled quote inside quotes gives one quote.
TEST(CommandLine, SplitsAsThePlatformRuntimeDoes) {
  // The first token follows simpler rules, as it is the program's path: in "C:\dir\" the backslash
  // does not escape the closing quote, so the path keeps it and "tail" is the next argument.
  // Blanks at the end add no empty argument, but a pair of quotes does.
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

// The arguments are those that break if quoting is incomplete: an empty one, blanks, a tab, inner
// quotes, and backslashes at the end or before a quote.
TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::string> argv = {"/opt/my app/x",   "plain",         "",
                                   "two words",       "quote\"inside", "ends with\\",
                                   "back\\\\\"slash", "tab\there"};
  std::string line = layer::JoinCommandLine(argv);
  // The path has 13 characters and a blank, so it is quoted and takes 15.
  EXPECT_EQ(line.substr(0, 15), "\"/opt/my app/x\"");
  EXPECT_EQ(layer::SplitCommandLine(line), argv);
}

TEST(CommandLine, ProgramNotStartedByTheLayerGetsALineBuiltFromArgv) {
  std::string line = GetCommandLineA();
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Only the last part of the path is compared, as the build folder differs between machines.
  std::string first = layer::SplitCommandLine(line)[0];
  EXPECT_EQ(first.substr(first.find_last_of('/') + 1), "platform_tests");
  // On char pointers EXPECT_EQ compares addresses, so repeated calls must return the same buffer,
  // not just equal text.
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA());
}

namespace {

// The three lists grow together, one entry per callback, so an index means the same device in
// each.
struct Enumerated {
  std::vector<std::string> drivers;
  std::vector<GUID> guids;
  std::vector<uintptr_t> monitors;
};

BOOL WINAPI CollectDevice(GUID* guid, LPSTR, LPSTR driver, LPVOID context, HMONITOR monitor) {
  auto* out = static_cast<Enumerated*>(context);
  out->drivers.push_back(driver);
  // The primary display comes with a null GUID. A zero GUID is stored in its place to keep the
  // lists in step.
  out->guids.push_back(guid ? *guid : GUID{});
  out->monitors.push_back(reinterpret_cast<uintptr_t>(monitor));
  // This value asks for the next device; DDENUMRET_CANCEL would end the enumeration.
  return DDENUMRET_OK;
}

}  // namespace

TEST_F(Modules, DirectDrawIsASystemModuleWithTheAdaptersMemoryAndNoOverlays) {
  platform_testing::DisplayConfiguration config;
  config.adapters[0].videoMemoryBytes = 512ull << 20;
  platform_testing::VirtualAdapter second;
  // 6 GiB does not fit a DWORD, so the totals reported below must stop at 0xFFFFFFFF instead of
  // wrapping round.
  second.videoMemoryBytes = 6ull << 30;  // more than 32 bits hold
  second.monitors[0].deviceName = "\\\\.\\DISPLAY2";
  second.monitors[0].primary = false;
  second.monitors[0].left = 1920;
  second.monitors[0].current.bitsPerPixel = 16;
  config.adapters.push_back(second);
  platform_testing::SetDisplayConfiguration(config);

  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  ASSERT_NE(ddraw, nullptr);
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
      reinterpret_cast<void (*)()>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
  auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
      reinterpret_cast<void (*)()>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(enumerate, nullptr);

  Enumerated found;
  EXPECT_EQ(enumerate(&CollectDevice, &found, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  // The primary comes first under the name "display" with no monitor, then each head under its own
  // name. The first head is thus listed twice.
  EXPECT_EQ(found.drivers, (std::vector<std::string>{"display", "\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"}));
  EXPECT_EQ(found.monitors,
            (std::vector<uintptr_t>{0, platform_testing::MonitorHandleValue(0), platform_testing::MonitorHandleValue(1)}));
  Enumerated primaryOnly;
  // Without the flag for attached displays only the primary entry is left.
  enumerate(&CollectDevice, &primaryOnly, 0);
  EXPECT_EQ(primaryOnly.drivers, std::vector<std::string>{"display"});

  // The null GUID is the primary display's adapter; each enumerated GUID its own head's.
  struct Case {
    GUID* guid;
    DWORD total;
    DWORD bits;
  } cases[] = {{nullptr, 512u << 20, 32}, {&found.guids[1], 512u << 20, 32}, {&found.guids[2], 0xFFFFFFFFu, 16}};
  // The GUID pointers lead into found.guids, which must not grow while the cases run.
  for (const Case& c : cases) {
    void* object = nullptr;
    ASSERT_EQ(create(c.guid, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto* dd = static_cast<IDirectDraw7*>(object);
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    DWORD total = 0, available = 0;
    EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, &available), DD_OK);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(available, c.total);
    DDCAPS driverCaps{};
    driverCaps.dwSize = sizeof(driverCaps);
    EXPECT_EQ(dd->GetCaps(&driverCaps, nullptr), DD_OK);
    EXPECT_EQ(driverCaps.dwCaps & (DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH), 0u);
    EXPECT_EQ(driverCaps.dwVidMemTotal, c.total);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);

    DDSURFACEDESC2 desc{};
    desc.dwSize = 124;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    LPDIRECTDRAWSURFACE7 primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
    DDPIXELFORMAT format{};
    format.dwSize = sizeof(format);
    EXPECT_EQ(primary->GetPixelFormat(&format), DD_OK);
    EXPECT_EQ(format.dwRGBBitCount, c.bits);
    // Green has 6 bits at 0x07E0 in the 16-bit format and 8 bits at 0xFF00 in the 32-bit one.
    EXPECT_EQ(format.dwGBitMask, c.bits == 16 ? 0x07E0u : 0xFF00u);
    primary->Release();
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY;
    // Starts as a non-null value, so the null checked below shows that the failing call cleared
    // it.
    LPDIRECTDRAWSURFACE7 overlay = reinterpret_cast<LPDIRECTDRAWSURFACE7>(1);
    EXPECT_EQ(dd->CreateSurface(&desc, &overlay, nullptr), DDERR_NOOVERLAYHW);
    EXPECT_EQ(overlay, nullptr);
    // Zero means this was the last reference; the primary surface was released before it.
    EXPECT_EQ(dd->Release(), 0u);
  }

  void* object = reinterpret_cast<void*>(1);
  GUID unknown{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(create(&unknown, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(object, nullptr);
  // Here the adapter is valid and the interface asked for is not the expected one, which gives the
  // same error as an unknown GUID.
  EXPECT_EQ(create(nullptr, &object, IID_IUnknown, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_TRUE(FreeLibrary(ddraw));
}
