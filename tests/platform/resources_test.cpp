// The platform tests carry platform/data/resources_test.manifest as their built-in resources.
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads in binary mode so that line ends and zero bytes arrive unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string FixtureBytes(const char* file) {
  std::ifstream in(std::string(RESOURCE_DATA_DIR) + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length comes from SizeofResource and not from a terminator, so zero bytes inside the data
// are kept. Callers assert that the handle is not null first.
std::string ResourceBytes(HRSRC found) {
  auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

// Looked up while static objects are built, before main and before any test fixture runs.
const DWORD g_sizeSeenAtStaticInit =
    SizeofResource(nullptr, FindResourceA(nullptr, "tuningvalues", "ControlFile"));

}  // namespace

TEST(BuiltInResources, FoundByNameWhateverTheCaseAndByNumber) {
  struct Case {
    // Either a string or a number carried in the pointer itself, so it may be read as text only
    // after IS_INTRESOURCE says no.
    LPCSTR name;
    LPCSTR type;
    const char* file;
  } cases[] = {
      {"TuningValues", "CONTROLFILE", "TuningValues.txt"},
      {"tuningvalues", "controlfile", "TuningValues.txt"},
      {"TUNINGVALUES", "ControlFile", "TuningValues.txt"},
      {MAKEINTRESOURCE(111), RT_RCDATA, "numbered.bin"},
      {"#111", RT_RCDATA, "numbered.bin"},
      {MAKEINTRESOURCE(111), "#10", "numbered.bin"},
      {reinterpret_cast<LPCSTR>(ULONG_PTR(150)), "jpegfile", "numbered.bin"},
      {"empty.BIN", RT_RCDATA, "empty.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(LOWORD(c.name)) : std::string(c.name));
    // Passes the program's own module handle, where the other tests pass null; both must reach the
    // same resources.
    HRSRC found = FindResourceA(GetModuleHandleA(nullptr), c.name, c.type);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ResourceBytes(found), FixtureBytes(c.file));
  }
  // Guards the comparisons above: two empty strings would also be equal, so this shows that real
  // content was read.
  EXPECT_GT(FixtureBytes("TuningValues.txt").size(), 4000u);
}

// A lookup that failed during static initialisation would have left 0 in the constant, which
// cannot equal the size of a file with content.
TEST(BuiltInResources, AreUsableDuringStaticInitialisation) {
  EXPECT_EQ(g_sizeSeenAtStaticInit, FixtureBytes("TuningValues.txt").size());
}

TEST(BuiltInResources, BytesStayInPlaceAndEndWithAZero) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCE(111), RT_RCDATA);
  ASSERT_NE(found, nullptr);
  // The same resource is looked up by number and then as "#111"; equal pointers show that both
  // give one block and not a copy for each load.
  const void* first = LockResource(LoadResource(nullptr, found));
  const void* again = LockResource(LoadResource(nullptr, FindResourceA(nullptr, "#111", RT_RCDATA)));
  EXPECT_EQ(first, again);
  // Reads the byte just past the reported size, so text resources can be used as C strings
  // although the size does not count the zero.
  EXPECT_EQ(static_cast<const char*>(first)[SizeofResource(nullptr, found)], '\0');
  // FreeResource reports success as FALSE.
  EXPECT_FALSE(FreeResource(LoadResource(nullptr, found)));
}

TEST(BuiltInResources, MissingOnesReportWhatIsMissing) {
  struct Case {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    // The last error expected after the lookup; 0 marks the row whose resource exists.
    DWORD error;
  } cases[] = {
      {nullptr, "TuningValue", "CONTROLFILE", ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, MAKEINTRESOURCE(112), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, "#11x", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, "TuningValues", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, "TuningValues", "CONTROLFILES", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, MAKEINTRESOURCE(1), RT_VERSION, 0},
      {GetModuleHandleA("kernel32"), "TuningValues", "CONTROLFILE", ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that an error left by the row before cannot pass for this one's,
    // and the row that succeeds must leave it at 0.
    SetLastError(0);
    HRSRC found = FindResourceA(c.module, c.name, c.type);
    EXPECT_EQ(found == nullptr, c.error != 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A readable address that is no resource handle: the size must be 0, not something taken from
  // the memory there.
  EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(const_cast<DWORD*>(&g_sizeSeenAtStaticInit))),
            0u);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

namespace {
// The "#" keeps numbers apart from string names in the expected lists: 111 becomes "#111".
std::string Describe(LPCSTR value) {
  return IS_INTRESOURCE(value) ? "#" + std::to_string(LOWORD(value)) : std::string(value);
}
}  // namespace

TEST(BuiltInResources, EnumerationListsTypesOnceAndNamesBeforeNumbers) {
  std::vector<std::string> types;
  ASSERT_TRUE(EnumResourceTypesA(
      nullptr,
      [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
        // A lambda used as a Windows callback can capture nothing, so the vector's address travels
        // through the LONG_PTR parameter.
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types)));
  EXPECT_EQ(types, (std::vector<std::string>{"CONTROLFILE", "JPEGFILE", "#2", "#5", "#6", "#10", "#16"}));

  std::vector<std::string> names;
  auto collect = [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(name));
    return TRUE;
  };
  ASSERT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, collect, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "CHECKER.BMP", "EMPTY.BIN", "FIXED.FX", "OVERLAY.PSH", "#111"}));

  int calls = 0;
  SetLastError(0);
  // The callback returns 1 < 2, true, on its first call and 2 < 2, false, on its second, so the
  // listing stops after two of the six names and reports the stop as a failure.
  EXPECT_FALSE(EnumResourceNamesA(
      nullptr, "#10",
      [](HMODULE, LPCSTR, LPSTR, LONG_PTR param) -> BOOL { return ++*reinterpret_cast<int*>(param) < 2; },
      reinterpret_cast<LONG_PTR>(&calls)));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
  EXPECT_FALSE(EnumResourceNamesA(nullptr, "NOSUCHTYPE", collect, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(BuiltInResources, VersionBlockGivesTheProgramsVersion) {
  platform_testing::UseFreshRoot();
  char path[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  // Starts at 1 so that the 0 expected below proves the call wrote to it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root query points info into block and copies nothing, so block must outlive every use of
  // info.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  // Each half of the version packs two 16-bit parts, high word first: 2 and 5 here, then 1 and 7
  // below, make 2.5.1.7.
  EXPECT_EQ(HIWORD(info->dwFileVersionMS), 2);
  EXPECT_EQ(LOWORD(info->dwFileVersionMS), 5);
  EXPECT_EQ(HIWORD(info->dwFileVersionLS), 1);
  EXPECT_EQ(LOWORD(info->dwFileVersionLS), 7);
  EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);

  EXPECT_EQ(GetFileVersionInfoSizeA((std::string(path) + ".EXE").c_str(), &handle), size);
  EXPECT_EQ(GetFileVersionInfoSizeA("platform_tests.exe", &handle), size);
  EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Windows\\nosuch.exe", &handle), 0u);
  // Must directly follow the lookup of the missing file, as another call could replace the last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                              reinterpret_cast<LPVOID*>(&info), &length));
}
