// WMI's video controllers and desktop monitors from the virtual display configuration.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <wbemidl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::vector<WCHAR> Wide(const std::string& text) {
  std::vector<WCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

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
    if (services) services->Release();
    if (locator) locator->Release();
    CoUninitialize();
  }
  void Connect() {
    BSTR space = SysAllocString(Wide("\\\\.\\root\\cimv2").data());
    ASSERT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    SysFreeString(space);
  }
  // Every object of an enumeration, each property read as text or number.
  std::vector<IWbemClassObject*> All(IEnumWbemClassObject* objects) {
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
    std::string out = "<missing>";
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
  EXPECT_EQ(Text(controllers[1], "AdapterRAM"), "4294967295");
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
  EXPECT_EQ(services->ExecQuery(wql, other, 0, nullptr, &objects), WBEM_E_INVALID_QUERY);
  SysFreeString(other);
  SysFreeString(query);
  SysFreeString(wql);

  IWbemServices* elsewhere = nullptr;
  BSTR space = SysAllocString(Wide("ROOT\\WMI").data());
  EXPECT_EQ(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &elsewhere),
            WBEM_E_INVALID_NAMESPACE);
  SysFreeString(space);
}

}  // namespace
