// The display adapter and video memory behind a monitor, the registry version and the GUID text.
#include <regex>

#include "HardwareQueries.h"
#include "app_fixture.h"
#include "support/ddraw_double.h"

using platform_testing::DisplayConfiguration;
using platform_testing::VirtualAdapter;

namespace {

// The index counts monitors across the adapters, so with TwoAdapters 1 is the second card's
// monitor.
HMONITOR MonitorHandle(size_t index) {
  return reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(index));
}

class HardwareQueriesTest : public AppFixture {
 protected:
  // Two adapters of one monitor each.
  static void TwoAdapters(uint32_t secondDeviceId, uint64_t firstMemory, uint64_t secondMemory) {
    // The default configuration already holds the first adapter; only its memory is changed, and
    // the second is appended behind it.
    DisplayConfiguration config;
    config.adapters[0].videoMemoryBytes = firstMemory;
    VirtualAdapter second;
    second.description = "Second Card";
    second.deviceId = secondDeviceId;
    second.videoMemoryBytes = secondMemory;
    second.monitors[0].deviceName = "\\\\.\\DISPLAY2";
    second.monitors[0].primary = false;
    second.monitors[0].left = 1920;
    config.adapters.push_back(second);
    platform_testing::SetDisplayConfiguration(config);
  }
};

// The first lookup uses the system's DirectDraw. Registering ddraw.dll with an empty list then
// leaves no enumeration to call, and the memory query fails along with the id query.
TEST_F(HardwareQueriesTest, SystemDirectDrawFindsTheAdapterAndOneWithoutEnumerationFindsNone) {
  WCHAR id[kDisplayDeviceIdLength] = {};
  ASSERT_EQ(GetDisplayDeviceId(MonitorHandle(0), id), S_OK);
  EXPECT_EQ(Narrow(id), "PCI\\VEN_10DE&DEV_1C82&SUBSYS_00000000&REV_A1");
  platform_testing::RegisterLibraryDouble("ddraw.dll", {});
  EXPECT_EQ(GetDisplayDeviceId(MonitorHandle(0), id), E_FAIL);
  // Starts non-zero to show that a failed query still writes 0.
  DWORD memory = 123;
  EXPECT_EQ(GetVideoMemoryViaWmi(MonitorHandle(0), &memory), E_FAIL);
  EXPECT_EQ(memory, 0u);
  // COM must be released as often as it was initialized, on the failing path too.
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
}

// The second card is asked for before the first, so an answer that ignored the monitor would fail
// one of the two checks.
TEST_F(HardwareQueriesTest, MonitorOfTheSecondAdapterYieldsThatAdapter) {
  TwoAdapters(0x2184, 2048ull << 20, 768ull << 20);
  ddraw_double::Install(0);
  WCHAR id[kDisplayDeviceIdLength] = {};
  ASSERT_EQ(GetDisplayDeviceId(MonitorHandle(1), id), S_OK);
  EXPECT_EQ(Narrow(id), "PCI\\VEN_10DE&DEV_2184&SUBSYS_00000000&REV_A1");
  DWORD memory = 0;
  ASSERT_EQ(GetVideoMemoryViaWmi(MonitorHandle(1), &memory), S_OK);
  EXPECT_EQ(memory, 768u << 20);
  ASSERT_EQ(GetVideoMemoryViaWmi(MonitorHandle(0), &memory), S_OK);
  // 2048 MB is 2147483648 bytes, one more than a signed 32-bit value holds, so the size has to
  // stay unsigned.
  EXPECT_EQ(memory, 2048u << 20);
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
}

// Controllers are matched by their ids, which are equal here, so monitor 1 reports the first
// card's 1024 MB and not the 512 MB of its own.
TEST_F(HardwareQueriesTest, OfTwoMatchingControllersTheFirstWins) {
  TwoAdapters(0x1C82, 1024ull << 20, 512ull << 20);  // same vendor and device ids
  ddraw_double::Install(0);
  DWORD memory = 0;
  ASSERT_EQ(GetVideoMemoryViaWmi(MonitorHandle(1), &memory), S_OK);
  EXPECT_EQ(memory, 1024u << 20);
}

TEST_F(HardwareQueriesTest, UnknownMonitorGivesNoAnswer) {
  ddraw_double::Install(0);
  WCHAR id[kDisplayDeviceIdLength] = {};
  // No monitor has index 7, so the handle matches nothing.
  EXPECT_EQ(GetDisplayDeviceId(MonitorHandle(7), id), E_FAIL);
  DWORD memory = 5;
  EXPECT_EQ(GetVideoMemoryViaDxDiag(MonitorHandle(7), &memory), E_FAIL);
  EXPECT_EQ(memory, 0u);
}

TEST_F(HardwareQueriesTest, OsVersionFromTheRegistry) {
  EXPECT_EQ(GetOsVersionFromRegistry(), "10.0");  // the numbers of Windows 10 and later
  platform_testing::MachineDescription machine;
  machine.osMajor = 6;
  machine.osMinor = 1;
  platform_testing::SetMachineDescription(machine);
  EXPECT_EQ(GetOsVersionFromRegistry(), "6.1");  // no numbers: the version text
  // With the registry key refused, the result is a fixed word and not an empty string.
  platform_testing::FailNext("RegOpenKeyExA", 10, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetOsVersionFromRegistry(), "Unknown");
}

TEST_F(HardwareQueriesTest, GuidTextIsThirtySixUpperCaseCharactersWithoutBraces) {
  const std::string a = FormatGuid(), b = FormatGuid();
  // 32 hex digits and 4 hyphens make the 36 characters. regex_match has to cover the whole string,
  // so a brace or a lower-case digit fails it.
  const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(a, pattern)) << a;
  // Each call makes a new GUID.
  EXPECT_NE(a, b);
}

}  // namespace
