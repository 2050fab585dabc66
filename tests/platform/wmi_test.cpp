// WMI's video controllers and desktop monitors from the virtual display configuration.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <wbemidl.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Widens byte by byte, which is right for the plain ASCII used here. The added zero ends the
// string, so data() can go to a function that expects a terminated one. A temporary result lives
// until the end of the full expression, long enough for the call that it is passed to.
std::vector<WCHAR> Wide(const std::string& text) {
  std::vector<WCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

// Cuts each character to one byte, so only ASCII text comes through unchanged. A null pointer
// gives an empty string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Holds the COM objects that the tests share. SetUp creates the locator, but the services pointer
// stays null until a test connects to a namespace, because the display configuration has to be set
// first in the tests that change it. Objects returned by an enumeration belong to the test, which
// releases each one itself.
class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
  }
  void TearDown() override {
    // The interfaces are released before CoUninitialize, as COM requires. Either pointer can be
    // null when SetUp failed early or the test never connected.
    if (services) services->Release();
    if (locator) locator->Release();
    CoUninitialize();
  }
  void Connect() {
    // COM expects a BSTR here, not a plain wide string, so the text is copied into one and freed
    // after the call.
    BSTR space = SysAllocString(Wide("\\\\.\\root\\cimv2").data());
    ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    SysFreeString(space);
  }
  // Every object of an enumeration, each property read as text or number.
  std::vector<IWbemClassObject*> All(IEnumWbemClassObject* objects) {
    // Asks for ten objects at once with no time limit and then shrinks the vector to the number
    // delivered. Ten is therefore the most it can return, which is enough for the two or three
    // that the tests set up. It also releases the enumerator, so the caller must not use it again.
    std::vector<IWbemClassObject*> out(10, nullptr);
    ULONG returned = 0;
    objects->Next(WBEM_INFINITE, 10, out.data(), &returned);
    out.resize(returned);
    objects->Release();
    return out;
  }
  static std::string Text(IWbemClassObject* object, const char* name) {
    VARIANT value;
    VariantInit(&value);
    // This marker tells a property that could not be read from one whose text is empty.
    std::string out = "<missing>";
    // Numbers arrive as a signed 32-bit value. The cast to unsigned makes a stored -1 print as
    // 4294967295 instead of a negative number.
    if (SUCCEEDED(object->Get(Wide(name).data(), 0, &value, nullptr, nullptr)))
      out = value.vt == VT_BSTR ? Narrow(value.bstrVal) : std::to_string(static_cast<uint32_t>(value.lVal));
    VariantClear(&value);
    return out;
  }

  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
};

TEST_F(WmiTest, VideoControllersAnswerFromTheDisplayConfiguration) {
  platform_testing::DisplayConfiguration config;
  // 256 << 20 is 268435456 bytes, which fits in 32 bits and is reported as it is.
  config.adapters[0].videoMemoryBytes = 256ull << 20;
  platform_testing::VirtualAdapter second;
  second.description = "Second Card";
  second.deviceId = 0x2184;
  second.videoMemoryBytes = 8ull << 30;  // saturates the 32-bit property
  config.adapters.push_back(second);
  platform_testing::SetDisplayConfiguration(config);
  Connect();
  IEnumWbemClassObject* objects = nullptr;
  BSTR name = SysAllocString(Wide("Win32_VideoController").data());
  ASSERT_EQ(services->CreateInstanceEnum(name, 0, nullptr, &objects), S_OK);
  SysFreeString(name);
  std::vector<IWbemClassObject*> controllers = All(objects);
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(Text(controllers[0], "Name"), "Vellin Reference Adapter");
  EXPECT_EQ(Text(controllers[0], "AdapterRAM"), std::to_string(256u << 20));
  // 8 << 30 is 8589934592, more than 32 bits can hold, so the property stays at its maximum
  // instead of wrapping round to 0.
  EXPECT_EQ(Text(controllers[1], "AdapterRAM"), "4294967295");
  // rfind with position 0 matches only at the start, so this is a prefix test. The device number
  // set above, 0x2184, must show up as DEV_2184; the rest of the id after the last backslash is
  // left open.
  EXPECT_EQ(Text(controllers[1], "PNPDeviceID").rfind("PCI\\VEN_10DE&DEV_2184&SUBSYS_00000000&REV_A1\\", 0),
            0u);
  EXPECT_EQ(Text(controllers[1], "NoSuchProperty"), "<missing>");
  for (IWbemClassObject* c : controllers) c->Release();
}

TEST_F(WmiTest, DesktopMonitorsByQueryAndUnknownNamesRefused) {
  Connect();
  IEnumWbemClassObject* objects = nullptr;
  BSTR wql = SysAllocString(Wide("WQL").data());
  BSTR query = SysAllocString(Wide("SELECT * FROM Win32_DesktopMonitor").data());
  ASSERT_EQ(services->ExecQuery(wql, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                &objects),
            S_OK);
  std::vector<IWbemClassObject*> monitors = All(objects);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(Text(monitors[0], "ScreenWidth"), "1920");
  EXPECT_EQ(Text(monitors[0], "Name"), "Generic PnP Monitor");
  monitors[0]->Release();
  BSTR other = SysAllocString(Wide("SELECT * FROM Win32_Fan").data());
  // A class that the namespace does not know fails when the query is made, not later during the
  // enumeration.
  EXPECT_EQ(services->ExecQuery(wql, other, 0, nullptr, &objects), WBEM_E_INVALID_QUERY);
  SysFreeString(other);
  SysFreeString(query);
  SysFreeString(wql);

  IWbemServices* elsewhere = nullptr;
  BSTR space = SysAllocString(Wide("ROOT\\SECURITY").data());
  EXPECT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &elsewhere),
            WBEM_E_INVALID_NAMESPACE);
  SysFreeString(space);
}

// The monitor ids of ROOT\WMI against EnumDisplayDevicesA's monitors: two adapters, the second a
// two-head card, one monitor without a name of its own.
TEST_F(WmiTest, MonitorIdsMatchTheDisplayDevicesMonitors) {
  platform_testing::DisplayConfiguration config;
  config.adapters[0].monitors[0].friendlyName = "DELL U2415";
  platform_testing::VirtualAdapter card;
  card.deviceId = 0x2184;
  // Head 0 becomes DISPLAY2 at 1920 with an empty name, and head 1 becomes DISPLAY3 at 3840 with a
  // long one. Neither is primary, as the first adapter's monitor already is.
  for (int head = 0; head < 2; ++head) {
    platform_testing::VirtualMonitor monitor;
    monitor.deviceName = "\\\\.\\DISPLAY" + std::to_string(head + 2);
    monitor.left = 1920 * (head + 1);
    monitor.primary = false;
    monitor.friendlyName = head == 0 ? "" : "A Very Long Monitor Name";
    card.monitors.push_back(monitor);
  }
  // A new adapter comes with a monitor of its own. It is dropped here so that the card has exactly
  // the two heads added above.
  card.monitors.erase(card.monitors.begin());
  config.adapters.push_back(card);
  platform_testing::SetDisplayConfiguration(config);

  // The namespace is accepted in either letter case, with or without the local machine prefix.
  // Each round releases the connection before it; the last one stays open for the queries below.
  for (const char* name : {"ROOT\\WMI", "\\\\.\\root\\wmi"}) {
    if (services) services->Release();
    services = nullptr;
    BSTR space = SysAllocString(Wide(name).data());
    ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK)
        << name;
    SysFreeString(space);
  }
  IEnumWbemClassObject* objects = nullptr;
  BSTR wql = SysAllocString(Wide("WQL").data());
  BSTR query = SysAllocString(Wide("SELECT * FROM WmiMonitorID").data());
  ASSERT_EQ(services->ExecQuery(wql, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                &objects),
            S_OK);
  SysFreeString(query);
  std::vector<IWbemClassObject*> ids = All(objects);
  ASSERT_EQ(ids.size(), 3u);
  // Both lists follow the order of the query's results, so index i must mean the same monitor in
  // each.
  const char* const names[] = {"DELL U2415", "", "A Very Long Monitor Name"};
  const char* const devices[] = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2", "\\\\.\\DISPLAY3"};
  for (size_t i = 0; i < ids.size(); ++i) {
    DISPLAY_DEVICEA monitor{};
    monitor.cb = sizeof(monitor);
    ASSERT_TRUE(EnumDisplayDevicesA(devices[i], 0, &monitor, 0)) << i;
    const std::string deviceId = monitor.DeviceID;  // MONITOR\<hardware id>\{class}\<instance>
    // The prefix "MONITOR\" has 8 characters, so the id starts at position 8 and ends before the
    // next backslash. For "MONITOR\ABC1234\..." the backslash is at 15, which gives the 7
    // characters "ABC1234".
    const std::string hardwareId = deviceId.substr(8, deviceId.find('\\', 8) - 8);
    const std::string instance = Text(ids[i], "InstanceName");
    EXPECT_EQ(instance.rfind("DISPLAY\\" + hardwareId + "\\", 0), 0u) << instance;
    EXPECT_EQ(instance.substr(instance.size() - 2), "_0");

    const std::string name = names[i];
    EXPECT_EQ(Text(ids[i], "UserFriendlyNameLength"), std::to_string(name.size()));
    VARIANT value;
    VariantInit(&value);
    CIMTYPE type = 0;
    // Read directly instead of through Text, which handles only strings and numbers, while this
    // property is an array.
    ASSERT_EQ(ids[i]->Get(Wide("UserFriendlyName").data(), 0, &value, &type, nullptr), S_OK);
    ASSERT_EQ(value.vt, VT_ARRAY | VT_I4);
    // WMI declares the property as an array of 16-bit unsigned numbers but delivers the elements
    // as 32-bit integers, so the declared type and the variant's type differ.
    EXPECT_EQ(type, CIM_UINT16 | CIM_FLAG_ARRAY);
    LONG low = -1, high = -1;
    ASSERT_EQ(SafeArrayGetLBound(value.parray, 1, &low), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(value.parray, 1, &high), S_OK);
    EXPECT_EQ(low, 0);
    // The array has at least 13 elements. "DELL U2415" has 10 characters and the empty name none,
    // so both get 13, while the 24 characters of the long name get 24. UserFriendlyNameLength
    // tells how many of them count.
    EXPECT_EQ(high + 1, static_cast<LONG>(std::max<size_t>(name.size(), 13)));
    std::string read;
    for (LONG k = 0; k < static_cast<LONG>(name.size()); ++k) {
      LONG number = 0;
      ASSERT_EQ(SafeArrayGetElement(value.parray, &k, &number), S_OK);
      read.push_back(static_cast<char>(number));
    }
    EXPECT_EQ(read, name);
    // One past the upper bound must be refused, and so must the second dimension, since the array
    // has only one.
    LONG outside = high + 1;
    LONG number = 0;
    EXPECT_EQ(SafeArrayGetElement(value.parray, &outside, &number), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(value.parray, 2, &high), DISP_E_BADINDEX);
    // A locked array is not freed; unlocked, VariantClear frees it (the sanitizer build sees a leak).
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(value.parray, &data), S_OK);
    if (!name.empty()) {
      EXPECT_EQ(static_cast<LONG*>(data)[0], name[0]);
    }
    EXPECT_EQ(VariantClear(&value), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(value.parray), S_OK);
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    ids[i]->Release();
  }
  // The video classes belong to root\cimv2 only.
  BSTR other = SysAllocString(Wide("SELECT * FROM Win32_DesktopMonitor").data());
  EXPECT_EQ(services->ExecQuery(wql, other, 0, nullptr, &objects), WBEM_E_INVALID_QUERY);
  SysFreeString(other);
  SysFreeString(wql);

  IWbemServices* failed = nullptr;
  // The next connection is made to fail although the namespace is valid, so the error comes from
  // the injected fault and the output pointer must stay null.
  platform_testing::FailNext("IWbemLocator::ConnectServer", 1, WBEM_E_FAILED);
  BSTR space = SysAllocString(Wide("ROOT\\WMI").data());
  EXPECT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &failed), WBEM_E_FAILED);
  EXPECT_EQ(failed, nullptr);
  SysFreeString(space);
}

}  // namespace
