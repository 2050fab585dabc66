/*
 * Checks the Windows calls that report version, processor, group membership and names against a
 * machine the test makes up. Every test except the one about names fills a MachineDescription,
 * installs it through the fixture's Use, and then asks the ordinary Windows functions what they
 * see. The installed description outlives the local variable and is shared by all calls, so the
 * fixture resets it around each test. Fields a test leaves alone keep their defaults, and some
 * expectations rest on those defaults.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>

namespace {

class SystemInformation : public ::testing::Test {
 protected:
  // Resets on both sides of a test: before, so that nothing set elsewhere leaks in, and after, so
  // that nothing set here leaks out.
  void SetUp() override { platform_testing::ResetAll(); }
  void TearDown() override { platform_testing::ResetAll(); }
  // Takes the description by value, so later edits to the caller's variable have no effect until
  // Use is called again.
  static void Use(platform_testing::MachineDescription machine) {
    platform_testing::SetMachineDescription(machine);
  }
};

}  // namespace

TEST_F(SystemInformation, VersionComesFromTheMachineDescription) {
  platform_testing::MachineDescription machine;
  machine.osMajor = 6;
  machine.osMinor = 1;
  machine.osBuild = 7601;
  machine.servicePack = "Service Pack 1";
  machine.servicePackMajor = 1;
  machine.productType = VER_NT_SERVER;
  machine.suiteMask = VER_SUITE_ENTERPRISE;
  Use(machine);

  // GetVersionExA tells the two structure forms apart by the size field alone, so it must be set
  // before the call.
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The extended forms add three WORDs and two BYTEs, 8 bytes: 148 + 8 = 156 and 276 + 8 = 284.
  // The wide sizes also hold only while WCHAR is two bytes: 20 + 128 * 2 = 276.
  static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOA) == 148);
  static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284 && sizeof(RTL_OSVERSIONINFOW) == 276);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 6u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwBuildNumber, 7601u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 1");
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_EQ(ex.wProductType, VER_NT_SERVER);
  EXPECT_EQ(ex.wSuiteMask, VER_SUITE_ENTERPRISE);

  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExA(&plain));
  EXPECT_EQ(plain.dwBuildNumber, 7601u);
  // 68 is neither 148 nor 156, so the call has to refuse the structure.
  plain.dwOSVersionInfoSize = 68;
  EXPECT_FALSE(GetVersionExA(&plain));

  DWORD product = 0;
  ASSERT_TRUE(GetProductInfo(6, 1, 0, 0, &product));
  EXPECT_EQ(product, static_cast<DWORD>(PRODUCT_PROFESSIONAL));
}

TEST_F(SystemInformation, UnmanifestedVersionLieHidesLaterVersionsFromGetVersionExOnly) {
  platform_testing::MachineDescription machine;
  // Only the lie is switched on. The true version stays at the description's default, which the
  // RtlGetVersion check below expects to be 10.0 build 19045.
  machine.versionLie = true;
  Use(machine);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  // Folds both parts into one number, 6 * 100 + 2 = 602, so a single check covers the pair.
  EXPECT_EQ(info.dwMajorVersion * 100 + info.dwMinorVersion, 602u);
  EXPECT_EQ(info.dwBuildNumber, 9200u);
  RTL_OSVERSIONINFOW truth{};
  truth.dwOSVersionInfoSize = sizeof truth;
  ASSERT_EQ(RtlGetVersion(&truth), STATUS_SUCCESS);
  EXPECT_EQ(truth.dwMajorVersion, 10u);
  EXPECT_EQ(truth.dwBuildNumber, 19045u);
}

// The wanted version is fixed at 6.2 with service pack 0 and the machine varies. 10.0 must pass
// "greater or equal" although its minor 0 is below 2, which a field by field comparison would get
// wrong.
TEST_F(SystemInformation, VerifyVersionComparesMajorMinorAndServicePackAsOneNumber) {
  struct Case {
    DWORD major, minor, build;
    BYTE condition;
    bool expected;
  } cases[] = {
      {10, 0, 19045, VER_GREATER_EQUAL, true}, {6, 1, 7601, VER_GREATER_EQUAL, false},
      {6, 2, 9200, VER_GREATER_EQUAL, true},   {6, 3, 9600, VER_GREATER_EQUAL, true},
      {6, 2, 9200, VER_LESS, false},           {6, 1, 7601, VER_LESS, true},
      {6, 2, 9200, VER_EQUAL, true},
  };
  for (const Case& c : cases) {
    platform_testing::MachineDescription machine;
    machine.osMajor = c.major;
    machine.osMinor = c.minor;
    machine.osBuild = c.build;
    Use(machine);
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = 6;
    want.dwMinorVersion = 2;
    want.wServicePackMajor = 0;
    ULONGLONG mask = 0;
    // Each call returns the mask with one more condition packed in, so the result has to be fed
    // into the next call.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
    // Cleared so that the error checked below can only come from this call.
    SetLastError(0);
    BOOL result = VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
    EXPECT_EQ(result != FALSE, c.expected) << c.major << "." << c.minor << " condition " << int(c.condition);
    // The specific error separates "the version does not match" from a call refused for bad
    // arguments.
    if (!c.expected) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }

  // Only the build number is named in the type mask, so the zero major and minor fields here are
  // not compared: 9200 >= 26100 is false.
  OSVERSIONINFOEXW build{};
  build.dwOSVersionInfoSize = sizeof build;
  build.dwBuildNumber = 26100;
  ULONGLONG mask = 0;
  VER_SET_CONDITION(mask, VER_BUILDNUMBER, VER_GREATER_EQUAL);
  EXPECT_FALSE(VerifyVersionInfoW(&build, VER_BUILDNUMBER, mask));  // machine: 6.2.9200 from the last case
}

TEST_F(SystemInformation, Wow64ProcessSeesAnX86ProcessorOnlyThroughGetSystemInfo) {
  platform_testing::MachineDescription machine;
  machine.wow64 = true;
  machine.processorCount = 4;
  Use(machine);
  SYSTEM_INFO native{}, emulated{};
  GetNativeSystemInfo(&native);
  GetSystemInfo(&emulated);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(emulated.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(native.dwNumberOfProcessors, 4u);
  // One bit for each processor: four processors give binary 1111, which is 0xF.
  EXPECT_EQ(native.dwActiveProcessorMask, 0xFu);
  EXPECT_GT(native.dwPageSize, 0u);
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64);

  // The variable wow64 still holds TRUE from the first half, so the second IsWow64Process call
  // must really write FALSE to pass.
  machine.wow64 = false;
  Use(machine);
  GetSystemInfo(&emulated);
  EXPECT_EQ(emulated.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
}

TEST_F(SystemInformation, AdministratorsGroupMembershipFollowsTheMachine) {
  for (bool administrator : {true, false}) {
    platform_testing::MachineDescription machine;
    machine.administrator = administrator;
    Use(machine);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    // The 2 says how many of the following eight numbers belong to the SID; the trailing zeros are
    // ignored.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                         0, 0, 0, 0, &admins));
    // Starts as the opposite of the expected answer, so a call that succeeds without writing the
    // result fails the test.
    BOOL member = !administrator;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member != FALSE, administrator);
    // FreeSid returns null when it succeeds.
    EXPECT_EQ(FreeSid(admins), nullptr);

    // Same authority and first number as the administrators group, but another last number. The
    // answer must be no even on the administrator pass, where member still holds TRUE.
    PSID other = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x222, 0, 0, 0, 0, 0, 0, &other));
    ASSERT_TRUE(CheckTokenMembership(nullptr, other, &member));
    EXPECT_FALSE(member);
    FreeSid(other);
  }
}

TEST_F(SystemInformation, NamesFollowThePlatformsBufferRules) {
  char buffer[64];
  DWORD size = 4;
  EXPECT_FALSE(GetComputerNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, 10u);  // "VELLIN-PC" and its zero
  // size is both input and output, and the failed call changed it to 10, so the full capacity is
  // set again.
  size = sizeof buffer;
  ASSERT_TRUE(GetComputerNameA(buffer, &size));
  EXPECT_STREQ(buffer, "VELLIN-PC");
  EXPECT_EQ(size, 9u);

  // The user name call differs from the computer name call in two ways: it fails with another
  // error code, and its size counts the zero on success too.
  size = 2;
  EXPECT_FALSE(GetUserNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 5u);
  // Uses the size the failed call just wrote: 5 bytes are exactly enough for "user" and its zero.
  ASSERT_TRUE(GetUserNameA(buffer, &size));
  EXPECT_STREQ(buffer, "user");
  EXPECT_EQ(size, 5u);  // counts the zero
}
