/*
 * Checks helpers for the registry, process start, file sizes and machine queries against a test
 * platform whose machine description and libraries can be set. Registry tests store values with
 * the raw API and read them back through the helpers, or the other way round, so that the exact
 * bytes are under control. The process tests register a double for the helper library, which
 * records its call in globals that the test must reset first. The tree-listing test at the end
 * needs none of this and does without the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <platform_testing.h>
#include <windows.h>

#include "SystemUtils.h"

namespace {

class SystemUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { root = platform_testing::UseFreshRoot(); }

  // Starts from a default description and replaces the whole one in force, so other settings made
  // earlier in a test go back to their defaults.
  static void SetWow64(bool wow64) {
    platform_testing::MachineDescription machine;
    machine.wow64 = wow64;
    platform_testing::SetMachineDescription(machine);
  }
  // Stores exactly size bytes, which lets a test leave out the final zero or put one in the
  // middle. The view flag is joined to the access rights to choose the 32-bit or 64-bit registry.
  // A failed ASSERT leaves only this function, not the calling test.
  static void Put(HKEY rootKey, const char* subkey, const char* name, DWORD type, const void* data, DWORD size,
                  REGSAM view = 0) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(rootKey, subkey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE*)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string root;
};

// What the process-start helper double saw.
std::string g_helperProgram;
// What the double returns: nonzero counts as started, 0 as failed.
int g_helperResult = 0;
// Records the program before returning, so a test can tell that the helper was called even when it
// reports failure.
int HelperCreateProcess(const char* program, const char*, int) {
  g_helperProgram = program ? program : "";
  return g_helperResult;
}

}  // namespace

TEST_F(SystemUtilsTest, Wow64FollowsTheMachine) {
  EXPECT_FALSE(IsWow64());
  SetWow64(true);
  EXPECT_TRUE(IsWow64());
}

TEST_F(SystemUtilsTest, StringReadsReachTheChosenView) {
  SetWow64(true);
  // The same key and name hold different text in each view, so the value read shows which one was
  // opened: true reads the 64-bit view, false the 32-bit one. The size of 5 leaves out the final
  // zero, which the reader must cope with.
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "AppPath", REG_SZ, "C:\\64", 5, KEY_WOW64_64KEY);
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "AppPath", REG_SZ, "C:\\32", 5, KEY_WOW64_32KEY);
  std::string value = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "AppPath", value, true), S_OK);
  EXPECT_EQ(value, "C:\\64");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "AppPath", value, false), S_OK);
  EXPECT_EQ(value, "C:\\32");
}

TEST_F(SystemUtilsTest, ReadersRefuseOtherTypesAndLeaveTheOutputAlone) {
  // Text that looks like a number is still refused by the number reader, because the stored type
  // decides.
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Text", REG_SZ, "12", 2);
  DWORD number = 42;
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Number", REG_DWORD, &number, 4);
  // An empty string can be stored as no bytes at all or as a lone zero; both must read alike.
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Empty", REG_SZ, "", 0);
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EmptyWithZero", REG_SZ, "", 1);
  // Five bytes with a zero in the middle: the string read ends there, giving "ab".
  Put(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Zero", REG_SZ, "ab\0cd", 5);

  DWORD out = 7;
  EXPECT_EQ(ReadRegistryDword("Software\\Quorvantix", "Text", out), E_FAIL);
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(ReadRegistryDword("Software\\Quorvantix", "Number", out), S_OK);
  EXPECT_EQ(out, 42u);
  EXPECT_EQ(ReadRegistryDword("Software\\Nowhere", "Number", out), E_FAIL);

  std::string text = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Number", text, true), E_FAIL);
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Missing", text, true), E_FAIL);
  for (const char* empty : {"Empty", "EmptyWithZero"}) {
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", empty, text, true), S_OK) << empty;
    // An empty value is a success that leaves the output as it was, so S_OK alone does not mean
    // the text was replaced.
    EXPECT_EQ(text, "unchanged") << empty;
  }
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Zero", text, true), S_OK);
  EXPECT_EQ(text, "ab");
}

TEST_F(SystemUtilsTest, WriteAndDeleteStrings) {
  EXPECT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Software\\Test", "Name", "value", true), S_OK);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  char data[16];
  // Size goes in as the buffer's capacity and comes back as the number of bytes stored, 5 here; a
  // stored final zero would make it 6.
  DWORD type, size = sizeof(data);
  ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, (LPBYTE)data, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::string(data, size), "value");  // stored without its zero

  EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Gone", "x", false), S_OK);
  EXPECT_EQ(DeleteRegistryValue("Software\\Quorvantix", "Gone"), S_OK);
  // The value went with the first delete, and deleting a missing one is a failure.
  EXPECT_EQ(DeleteRegistryValue("Software\\Quorvantix", "Gone"), E_FAIL);

  platform_testing::MachineDescription machine;
  // Writing under HKEY_LOCAL_MACHINE needs administrator rights, so the same kind of write that
  // worked above now fails.
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);
  EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "Denied", "x", true), E_FAIL);
}

TEST_F(SystemUtilsTest, KeyValueHelpersFallBackToDefaults) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  char buffer[32];
  // A missing value is no error here: the default is copied to the buffer and the call succeeds.
  EXPECT_EQ(DXUtil::ReadStringValue(key, "Missing", buffer, sizeof(buffer), "default"), S_OK);
  EXPECT_STREQ(buffer, "default");
  EXPECT_EQ(DXUtil::WriteStringValue(key, "Text", "hello"), S_OK);
  EXPECT_EQ(DXUtil::ReadStringValue(key, "Text", buffer, sizeof(buffer), "default"), S_OK);
  EXPECT_STREQ(buffer, "hello");

  DWORD number = 0;
  DXUtil::ReadIntValue(key, "Count", &number, 9);
  EXPECT_EQ(number, 9u);
  EXPECT_EQ(DXUtil::WriteIntValue(key, "Count", 3), S_OK);
  // The default is still 9, so reading 3 shows that a stored value wins.
  DXUtil::ReadIntValue(key, "Count", &number, 9);
  EXPECT_EQ(number, 3u);
  BOOL flag = FALSE;
  DXUtil::WriteBoolValue(key, "Flag", TRUE);
  DXUtil::ReadBoolValue(key, "Flag", &flag, FALSE);
  EXPECT_TRUE(flag);

  // The fallback differs from both the stored id and the zeroed output, so each read shows where
  // its result came from.
  GUID id = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}}, read = {}, fallback = {1, 1, 1, {1}};
  DXUtil::ReadGuidValue(key, "Id", &read, fallback);
  EXPECT_EQ(read, fallback);
  EXPECT_EQ(DXUtil::WriteGuidValue(key, "Id", id), S_OK);
  DXUtil::ReadGuidValue(key, "Id", &read, fallback);
  EXPECT_EQ(read, id);
  // A string where a number is expected is a failed read.
  DXUtil::ReadIntValue(key, "Text", &number, 11);
  EXPECT_EQ(number, 11u);
  RegCloseKey(key);
}

TEST_F(SystemUtilsTest, StartProcessUsesTheHelperOnlyWhenTheScreenSaverIsSecure) {
  platform_testing::RegisterLibraryDouble("Launchlet.dll", {{"eCreateProcess", &HelperCreateProcess}});
  g_helperProgram.clear();
  g_helperResult = 1;
  // "0" or missing: the helper is not loaded at all.
  EXPECT_FALSE(StartProcess((root + "\\no such program.exe").c_str(), "", false));
  EXPECT_EQ(g_helperProgram, "");
  // The setting is the text "1", not a number.
  Put(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", REG_SZ, "1", 1);
  // True comes from the helper's result of 1.
  EXPECT_TRUE(StartProcess("C:\\Program.exe", "/s", false));
  EXPECT_EQ(g_helperProgram, "C:\\Program.exe");
  // A helper that fails hands over to the plain start.
  g_helperResult = 0;
  EXPECT_FALSE(StartProcess((root + "\\no such program.exe").c_str(), "", false));
}

TEST_F(SystemUtilsTest, StartProcessWithoutTheHelperStartsThePlainWay) {
  // The setting asks for the helper, but this test registers no double for it, so the start has to
  // fall back to the plain way.
  Put(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", REG_SZ, "1", 1);
  EXPECT_TRUE(StartProcess("/bin/true", "", false));
  EXPECT_TRUE(StartProcess("/bin/true", "", true));
  EXPECT_FALSE(StartProcess((root + "\\no such program.exe").c_str(), "", false));
  EXPECT_FALSE(StartProcess((root + "\\no such program.exe").c_str(), "", true));
}

TEST_F(SystemUtilsTest, FileSizeByName) {
  std::ofstream(root + "/five.bin", std::ios::binary) << "12345";
  bool exists = false;
  EXPECT_EQ(GetFileSizeByName((root + "\\five.bin").c_str(), &exists), 5u);
  EXPECT_TRUE(exists);
  // The size is 0 for a missing file as well as an empty one; only the flag tells them apart. It
  // was true before this call, so false shows that it is written on failure too.
  EXPECT_EQ(GetFileSizeByName((root + "\\none.bin").c_str(), &exists), 0u);
  EXPECT_FALSE(exists);
  EXPECT_EQ(GetFileSizeByName((root + "\\none.bin").c_str(), nullptr), 0u);
}

TEST_F(SystemUtilsTest, AccountAndLocaleQueriesFollowTheMachine) {
  platform_testing::MachineDescription machine;
  // No description has been set yet, so these answers come from the defaults.
  EXPECT_TRUE(IsUserAdmin());
  EXPECT_FALSE(CheckGeoLocation());  // the default machine is in the United States (244)
  machine.administrator = false;
  machine.geoId = 94;  // Germany
  platform_testing::SetMachineDescription(machine);
  EXPECT_FALSE(IsUserAdmin());
  EXPECT_TRUE(CheckGeoLocation());
  EXPECT_FALSE(Uses24HourClock());  // en-US uses 12 hours
}

TEST_F(SystemUtilsTest, CpuSpeedIsAPlausibleClock) {
  // The speed is measured on the real machine, so the limits in MHz only rule out absurd results.
  int mhz = MeasureCpuSpeed();
  EXPECT_GT(mhz, 50);
  EXPECT_LT(mhz, 20000);
}

TEST(CollectDescendants, ListsTheTreeBreadthFirst) {
  // A type local to the test: CollectDescendants takes it as a template and is given nothing but
  // the m_Children list to walk.
  struct TestNode {
    std::vector<TestNode*> m_Children;
    int id;
  };
  // Children are declared first so that their addresses can be taken. Node a holds b and c, and b
  // holds d: breadth first gives 1, 2, 3, 4, where depth first would give 1, 2, 4, 3. The start
  // node is listed and counted too.
  TestNode d{{}, 4}, c{{}, 3}, b{{&d}, 2}, a{{&b, &c}, 1};
  std::vector<TestNode*> list;
  EXPECT_EQ(CollectDescendants(&a, list), 4u);
  std::vector<int> ids;
  for (TestNode* n : list) ids.push_back(n->id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
}
