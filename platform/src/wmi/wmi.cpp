// WMI's locator, services, enumerators and class objects, answering from the virtual display
// configuration.
#include <platform_testing.h>
#include <wbemidl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/state.h"
#include "com/builtin_classes.h"

namespace {

// Turns each UTF-16 unit outside ASCII into '?', so such a name simply fails to match the ASCII
// keys and class names it is compared with. A null pointer gives an empty string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may have.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Reference counting shared by the COM classes below. The count starts at 1, so whoever creates an
// object already owns a reference and must not add another; the last Release deletes the object,
// which therefore has to come from new.
template <typename Interface>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member no longer exists once the object has deleted
    // itself.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Serves each class's QueryInterface: only IUnknown and the one interface the class implements
  // are recognised. Success adds a reference that the caller must release, and a refused interface
  // leaves a null pointer behind.
  HRESULT Answer(REFIID riid, const IID& own, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == own) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

// One property: a string, a 32-bit number or an array of them.
struct Property {
  // Both flags false means a number. The helpers below never set both, which matters because Get
  // tests them in a different order for the type and for the value.
  bool isText = false;
  std::string text;
  int32_t number = 0;
  bool isArray = false;
  std::vector<int32_t> numbers;
};
typedef std::map<std::string, Property> Properties;  // keys in lower case

Property Text(const std::string& text) { return Property{true, text, 0, false, {}}; }
// Clamps to 32 bits unsigned and then keeps the bit pattern in a signed field, as VT_I4 has no
// unsigned form. 8 GiB (0x200000000) becomes 0xFFFFFFFF, which a caller reads as -1 until it casts
// back to unsigned.
Property Number(uint64_t value) {
  return Property{false, std::string(),
                  static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu))), false, {}};
}
Property Numbers(std::vector<int32_t> values) { return Property{false, std::string(), 0, true, std::move(values)}; }

class ClassObject : public ComObject<IWbemClassObject> {
 public:
  explicit ClassObject(Properties properties) : m_properties(std::move(properties)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, IID_IWbemClassObject, ppv);
  }
  // Looks the property up without regard to case, which works because the map's keys are in lower
  // case. The reported CIM type describes the WMI schema and differs from the variant's type: a
  // CIM_UINT32 arrives as VT_I4, and a CIM_UINT16 array as an array of VT_I4.
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, long, VARIANT* pVal, CIMTYPE* pType,
                                long* plFlavor) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    auto it = m_properties.find(Lower(Narrow(wszName)));
    if (it == m_properties.end()) return WBEM_E_NOT_FOUND;
    if (plFlavor) *plFlavor = 0;
    if (pType) *pType = it->second.isText ? CIM_STRING : it->second.isArray ? CIM_UINT16 | CIM_FLAG_ARRAY : CIM_UINT32;
    // A null pVal is allowed and asks for the type alone.
    if (!pVal) return S_OK;
    // This overwrites the variant without freeing its content, so callers have to clear a variant
    // before they reuse it.
    VariantInit(pVal);
    if (it->second.isArray) {
      const std::vector<int32_t>& values = it->second.numbers;
      SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
      if (!array) return WBEM_E_OUT_OF_MEMORY;
      void* data = nullptr;
      // The lock taken here has to be given back below; otherwise SafeArrayDestroy, and with it
      // the caller's VariantClear, would refuse the array.
      SafeArrayAccessData(array, &data);
      if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(int32_t));
      SafeArrayUnaccessData(array);
      // The type is set only once the array exists, so running out of memory leaves an empty
      // variant. From here on the caller's VariantClear frees the array.
      pVal->vt = VT_ARRAY | VT_I4;
      pVal->parray = array;
    } else if (it->second.isText) {
      std::vector<WCHAR> wide(it->second.text.begin(), it->second.text.end());
      // SysAllocString scans for this terminator; it makes its own copy, so the vector may go out
      // of scope afterwards.
      wide.push_back(0);
      pVal->vt = VT_BSTR;
      pVal->bstrVal = SysAllocString(wide.data());
    } else {
      pVal->vt = VT_I4;
      pVal->lVal = it->second.number;
    }
    return S_OK;
  }

 private:
  Properties m_properties;
};

// Walks a list of property sets fixed at construction, so later changes to the display
// configuration do not show up in an enumeration already started.
class Enumerator : public ComObject<IEnumWbemClassObject> {
 public:
  explicit Enumerator(std::vector<Properties> objects) : m_objects(std::move(objects)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, IID_IEnumWbemClassObject, ppv);
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_position = 0;
    return WBEM_S_NO_ERROR;
  }
  // Hands out up to uCount new objects, each holding a copy of its properties and one reference
  // for the caller to release. With three objects and uCount 2, the first call returns two and
  // WBEM_S_NO_ERROR, the second returns one and WBEM_S_FALSE. The latter is still a success code,
  // so callers need the returned count to notice the end.
  HRESULT STDMETHODCALLTYPE Next(long, ULONG uCount, IWbemClassObject** apObjects,
                                 ULONG* puReturned) override {
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    while (n < uCount && m_position < m_objects.size())
      apObjects[n++] = new ClassObject(m_objects[m_position++]);
    *puReturned = n;
    return n == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<Properties> m_objects;
  size_t m_position = 0;
};

std::vector<Properties> VideoControllers() {
  std::vector<Properties> out;
  const platform_testing::DisplayConfiguration config = layer::Display();
  for (size_t a = 0; a < config.adapters.size(); ++a) {
    const platform_testing::VirtualAdapter& adapter = config.adapters[a];
    char pnp[160];
    // The adapter's position goes into the last parts, so two adapters with equal vendor and
    // device ids still get distinct identifiers. Ids 0x1234 and 0x0001 at position 1 give
    // "PCI\VEN_1234&DEV_0001&SUBSYS_00000000&REV_A1\4&1A2B3C01&0&0001".
    std::snprintf(pnp, sizeof(pnp), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_A1\\4&%X&0&%04X",
                  static_cast<unsigned>(adapter.vendorId), static_cast<unsigned>(adapter.deviceId),
                  static_cast<unsigned>(0x1A2B3C00u + a), static_cast<unsigned>(a));
    Properties p;
    p["name"] = Text(adapter.description);
    p["caption"] = Text(adapter.description);
    p["description"] = Text(adapter.description);
    p["videoprocessor"] = Text(adapter.description);
    p["pnpdeviceid"] = Text(pnp);
    p["adapterram"] = Number(adapter.videoMemoryBytes);
    // The mode comes from the adapter's first monitor. Without one these four properties are
    // absent, and Get answers WBEM_E_NOT_FOUND for them instead of zero.
    if (!adapter.monitors.empty()) {
      const platform_testing::VirtualMode& mode = adapter.monitors[0].current;
      p["currenthorizontalresolution"] = Number(mode.width);
      p["currentverticalresolution"] = Number(mode.height);
      p["currentrefreshrate"] = Number(mode.refreshRate);
      p["currentbitsperpixel"] = Number(mode.bitsPerPixel);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Properties> DesktopMonitors() {
  std::vector<Properties> out;
  const platform_testing::DisplayConfiguration config = layer::Display();
  // Runs on across adapters rather than restarting, which keeps the identifiers unique: after an
  // adapter with two monitors, the next adapter's first monitor ends in "5&2B3C4D02&0&UID2".
  int index = 0;
  for (const platform_testing::VirtualAdapter& adapter : config.adapters) {
    for (const platform_testing::VirtualMonitor& monitor : adapter.monitors) {
      char pnp[96];
      std::snprintf(pnp, sizeof(pnp), "DISPLAY\\VLN%04X\\5&%X&0&UID%d",
                    static_cast<unsigned>(adapter.deviceId), static_cast<unsigned>(0x2B3C4D00u + index),
                    index);
      Properties p;
      p["name"] = Text(monitor.monitorName);
      p["caption"] = Text(monitor.monitorName);
      p["description"] = Text(monitor.monitorName);
      p["pnpdeviceid"] = Text(pnp);
      p["screenwidth"] = Number(monitor.current.width);
      p["screenheight"] = Number(monitor.current.height);
      out.push_back(std::move(p));
      ++index;
    }
  }
  return out;
}

// ROOT\WMI's WmiMonitorID: one object per monitor, named by the hardware id of the monitor's
// display device ("MONITOR\<hardware id>\..." of EnumDisplayDevicesA) and the heads' order.
std::vector<Properties> MonitorIds() {
  std::vector<Properties> out;
  const platform_testing::DisplayConfiguration config = layer::Display();
  int index = 0;
  for (const platform_testing::VirtualAdapter& adapter : config.adapters) {
    for (const platform_testing::VirtualMonitor& monitor : adapter.monitors) {
      DISPLAY_DEVICEA device{};
      device.cb = sizeof(device);
      std::string hardwareId;
      // If the device cannot be queried, the hardware id stays empty but the monitor is still
      // listed, so the indexes of the later ones do not shift.
      if (EnumDisplayDevicesA(monitor.deviceName.c_str(), 0, &device, 0)) {
        const std::string id = device.DeviceID;
        const size_t first = id.find('\\');
        const size_t second = first == std::string::npos ? first : id.find('\\', first + 1);
        // For "MONITOR\VLN0001\..." the backslashes are at 7 and 15, so 7 characters are taken.
        // Without a second backslash the count wraps to a huge value, and substr stops at the end
        // of the string.
        if (first != std::string::npos) hardwareId = id.substr(first + 1, second - first - 1);
      }
      char instance[128];
      std::snprintf(instance, sizeof(instance), "DISPLAY\\%s\\5&%X&0&UID%d_0", hardwareId.c_str(),
                    static_cast<unsigned>(0x2B3C4D00u + index), index);
      // EDID names fill 13 characters, zeros after a shorter name.
      std::vector<int32_t> name(monitor.friendlyName.begin(), monitor.friendlyName.end());
      // Where char is signed, a byte such as 0xE9 widens to -23; the mask brings it back to 233.
      for (int32_t& c : name) c &= 0xFF;
      // Taken before the padding, so readers can tell the name from the zeros: "ABC" reports
      // length 3 with 13 numbers. Names longer than 13 are not cut.
      const size_t length = name.size();
      if (name.size() < 13) name.resize(13, 0);
      Properties p;
      p["instancename"] = Text(instance);
      p["active"] = Number(1);
      p["userfriendlyname"] = Numbers(std::move(name));
      p["userfriendlynamelength"] = Number(length);
      out.push_back(std::move(p));
      ++index;
    }
  }
  return out;
}

// The namespaces the locator connects to.
enum class Namespace { Cimv2, Wmi };

// Maps a class name, in any case, to a freshly built list. A class is found only in its own
// namespace: WmiMonitorID asked of Cimv2 is an invalid class. On success the caller owns the
// enumerator; on an unknown class the pointer is null.
HRESULT EnumerateClass(Namespace space, const std::string& className, IEnumWbemClassObject** ppEnum) {
  if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
  *ppEnum = nullptr;
  const std::string name = Lower(className);
  if (space == Namespace::Cimv2 && name == "win32_videocontroller")
    *ppEnum = new Enumerator(VideoControllers());
  else if (space == Namespace::Cimv2 && name == "win32_desktopmonitor")
    *ppEnum = new Enumerator(DesktopMonitors());
  else if (space == Namespace::Wmi && name == "wmimonitorid")
    *ppEnum = new Enumerator(MonitorIds());
  else
    return WBEM_E_INVALID_CLASS;
  return WBEM_S_NO_ERROR;
}

class Services : public ComObject<IWbemServices> {
 public:
  explicit Services(Namespace space) : m_space(space) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, IID_IWbemServices, ppv);
  }
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, long, IWbemContext*,
                                      IEnumWbemClassObject** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    if (Lower(Narrow(strQueryLanguage)) != "wql") return WBEM_E_INVALID_QUERY_TYPE;
    // "SELECT * FROM <class>" only.
    const std::string query = Narrow(strQuery);
    const std::string lower = Lower(query);
    // Compared as literal text, so single spaces are required. A null query narrows to an empty
    // string and is rejected here too.
    const std::string prefix = "select * from ";
    if (lower.compare(0, prefix.size(), prefix) != 0) return WBEM_E_INVALID_QUERY;
    // Everything after the prefix counts as the class name, so a query with a WHERE clause matches
    // no class and fails.
    std::string className = query.substr(prefix.size());
    while (!className.empty() && className.back() == ' ') className.pop_back();
    const HRESULT hr = EnumerateClass(m_space, className, ppEnum);
    // A query naming an unknown class is reported as a bad query, whereas CreateInstanceEnum
    // passes the invalid class code through.
    return hr == WBEM_E_INVALID_CLASS ? WBEM_E_INVALID_QUERY : hr;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, long, IWbemContext*,
                                               IEnumWbemClassObject** ppEnum) override {
    return EnumerateClass(m_space, Narrow(strFilter), ppEnum);
  }

 private:
  Namespace m_space;
};

class Locator : public ComObject<IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, IID_IWbemLocator, ppv);
  }
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR,
                                          long, const BSTR, IWbemContext*,
                                          IWbemServices** ppNamespace) override {
    if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    int64_t fault = 0;
    // Checked before the namespace is parsed, so a pending fault decides the result whatever was
    // asked for, and the output pointer is already null.
    if (layer::TakeFault("IWbemLocator::ConnectServer", &fault)) return static_cast<HRESULT>(fault);
    // Only these two namespaces are accepted, each with or without the local machine prefix and in
    // any case, so "ROOT\WMI" works.
    const std::string space = Lower(Narrow(strNetworkResource));
    if (space == "\\\\.\\root\\cimv2" || space == "root\\cimv2")
      *ppNamespace = new Services(Namespace::Cimv2);
    else if (space == "\\\\.\\root\\wmi" || space == "root\\wmi")
      *ppNamespace = new Services(Namespace::Wmi);
    else
      return WBEM_E_INVALID_NAMESPACE;
    return WBEM_S_NO_ERROR;
  }
};

// Constructing the global object registers the locator's factory during static initialisation.
// Each call of the factory yields a new Locator with one reference, which passes to the caller.
struct Registrar {
  Registrar() {
    layer::RegisterBuiltInComClass(CLSID_WbemLocator, []() -> IUnknown* { return new Locator(); });
  }
} g_registrar;

}  // namespace

// Applies none of the security settings; it only checks that the proxy answers to IWbemServices.
// That check takes a reference, which is released again at once.
extern "C" HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*,
                                            DWORD) {
  if (!pProxy) return E_INVALIDARG;
  IWbemServices* services = nullptr;
  if (FAILED(pProxy->QueryInterface(IID_IWbemServices, reinterpret_cast<void**>(&services))))
    return E_INVALIDARG;
  services->Release();
  return S_OK;
}
