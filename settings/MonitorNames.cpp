// The monitor's own name through WMI's WmiMonitorID.
#include <oleauto.h>
#include <wbemidl.h>

#include <string>

#include "SettingsDialog.h"

namespace {

// The second backslash-separated part of an identifier ("MONITOR\VLN0001\{...}\0000" gives VLN0001).
std::string SecondPart(const std::string& id) {
  const size_t first = id.find('\\');
  if (first == std::string::npos) return std::string();
  const size_t second = id.find('\\', first + 1);
  // Without a second backslash the rest of the identifier is returned.
  return id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Keeps the low byte of each unit, and gives an empty string for null.
std::string Narrow(const OLECHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text & 0xFF);
  return out;
}

// The name from an object whose instance names the hardware id; false for another monitor.
bool ReadFriendlyName(IWbemClassObject* object, const std::string& hardwareId, std::string* name) {
  // One variant serves all three reads, so it is cleared after each; Get would otherwise overwrite
  // a string or array that nobody frees.
  VARIANT value;
  VariantInit(&value);
  if (FAILED(object->Get(u"InstanceName", 0, &value, nullptr, nullptr))) return false;
  const std::string instance = value.vt == VT_BSTR ? Narrow(value.bstrVal) : std::string();
  VariantClear(&value);
  if (SecondPart(instance) != hardwareId) return false;

  // Stays 0 if the property is missing or has another type, and the name then comes out empty.
  LONG length = 0;
  if (SUCCEEDED(object->Get(u"UserFriendlyNameLength", 0, &value, nullptr, nullptr)))
    length = value.vt == VT_I4 ? value.lVal : value.vt == VT_I2 ? value.iVal : 0;
  VariantClear(&value);
  name->clear();
  // The monitor matched even though it has no readable name, so this is true with an empty name.
  if (FAILED(object->Get(u"UserFriendlyName", 0, &value, nullptr, nullptr))) return true;
  if (value.vt == (VT_ARRAY | VT_I4) && value.parray) {
    // These defaults describe an empty range, so the loop does not run if the bounds cannot be
    // read.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    // The reported length drops the zero padding: with length 3 and 13 numbers, indexes 0 to 2 are
    // read. The limit of 64 and the upper bound guard against a length larger than the data.
    for (LONG i = 0; i < length && i < 64 && lower + i <= upper; ++i) {
      LONG index = lower + i;
      LONG character = 0;
      if (FAILED(SafeArrayGetElement(value.parray, &index, &character))) break;
      *name += static_cast<char>(character & 0xFF);
    }
  }
  VariantClear(&value);
  return true;
}

}  // namespace

// Returns an empty string whenever a step fails or no object matches, so callers need a fallback
// name. Each interface is released in the reverse order of its creation, on the failing paths as
// well.
std::string GetMonitorFriendlyName(const DISPLAY_DEVICEA& monitorDevice) {
  const std::string hardwareId = SecondPart(monitorDevice.DeviceID);
  std::string name;
  IWbemLocator* locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<LPVOID*>(&locator))) ||
      !locator)
    return name;
  IWbemServices* services = nullptr;
  // Automation methods expect a BSTR with its length prefix, so a plain literal will not do; it
  // can be freed as soon as the call returns.
  BSTR space = SysAllocString(u"ROOT\\WMI");
  const HRESULT connected =
      locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(space);
  if (SUCCEEDED(connected) && services) {
    CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    BSTR language = SysAllocString(u"WQL");
    BSTR query = SysAllocString(u"SELECT * FROM WmiMonitorID");
    IEnumWbemClassObject* objects = nullptr;
    if (SUCCEEDED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                      nullptr, &objects)) &&
        objects) {
      // When several objects match, the last one wins.
      for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        // Running out of objects is a success code, so FAILED alone would never end the loop; the
        // zero count does.
        if (FAILED(objects->Next(static_cast<long>(WBEM_INFINITE), 1, &object, &returned)) || returned == 0 ||
            !object)
          break;
        std::string found;
        // A separate string keeps an object for another monitor from disturbing a name already
        // found.
        if (ReadFriendlyName(object, hardwareId, &found)) name = found;
        object->Release();
      }
      objects->Release();
    }
    SysFreeString(query);
    SysFreeString(language);
    services->Release();
  }
  locator->Release();
  return name;
}
