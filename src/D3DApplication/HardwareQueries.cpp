// Display adapter, video memory and version queries through DirectDraw, WMI, the DirectX
// diagnostic provider and the registry.
#include "HardwareQueries.h"

#include <ddraw.h>
#include <dxdiag.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModuleProc.h"
#include "SystemUtils.h"

namespace {

// Passed through the enumeration as its context: the caller fills in hMonitor, and
// FindMonitorDevice the other fields when it meets that monitor.
struct MonitorDevice {
  GUID guid;
  HMONITOR hMonitor;
  char strDeviceName[512];
  BOOL bFound;
};

// Called once per DirectDraw device. It returns TRUE even after a match, so the enumeration runs
// to its end and a later device on the same monitor would replace the earlier result.
BOOL WINAPI FindMonitorDevice(GUID* lpGUID, LPSTR, LPSTR lpDriverName, LPVOID lpContext, HMONITOR hm) {
  MonitorDevice* device = static_cast<MonitorDevice*>(lpContext);
  if (device->hMonitor == hm) {
    device->bFound = TRUE;
    strcpy_s(device->strDeviceName, sizeof(device->strDeviceName), lpDriverName ? lpDriverName : "");
    if (lpGUID) device->guid = *lpGUID;
  }
  return TRUE;
}

// Length of a zero-terminated wide text.
size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// A case-sensitive substring search, used to find the display's device id inside the longer ids
// that WMI and DxDiag report. An empty part matches any text.
bool WideContains(const WCHAR* text, const WCHAR* part) {
  const size_t n = WideLength(text), m = WideLength(part);
  if (m == 0) return true;
  // Adding m on the left avoids the unsigned underflow that n - m would have when the part is
  // longer than the text. For lengths 5 and 3, i runs from 0 to 2.
  for (size_t i = 0; i + m <= n; ++i)
    if (std::memcmp(text + i, part, m * sizeof(WCHAR)) == 0) return true;
  return false;
}

// A literal as a zero-terminated wide text.
template <size_t N>
struct Wide {
  // N counts the terminating zero, so it is copied too. As a temporary in a call's arguments the
  // object lives until that call returns; its `chars` must not be kept longer.
  explicit Wide(const char (&text)[N]) {
    for (size_t i = 0; i < N; ++i) chars[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  }
  WCHAR chars[N];
};

}  // namespace

// Goes from monitor handle to device id in two steps: DirectDraw's enumeration gives the device
// name of the monitor, and the display device with the same name gives the id. `strDeviceId` must
// have room for kDisplayDeviceIdLength wide characters and is not written on failure.
HRESULT GetDisplayDeviceId(HMONITOR hMonitor, WCHAR* strDeviceId) {
  HMODULE ddraw = LoadLibraryA("ddraw.dll");
  if (!ddraw) return E_FAIL;
  MonitorDevice device;
  // Clearing bFound beforehand makes a missing export and an unknown monitor end alike, in E_FAIL.
  std::memset(&device, 0, sizeof(device));
  device.hMonitor = hMonitor;
  LPDIRECTDRAWENUMERATEEXA enumerate =
      GetModuleProc<LPDIRECTDRAWENUMERATEEXA>(ddraw, "DirectDrawEnumerateExA");
  // Without this flag the enumeration would leave out the secondary monitors attached to the
  // desktop.
  if (enumerate) enumerate(FindMonitorDevice, &device, DDENUM_ATTACHEDSECONDARYDEVICES);
  if (device.bFound) {
    DISPLAY_DEVICEA displayDevice;
    for (DWORD i = 0;; ++i) {
      // Cleared and given its size anew on each pass, because the call checks cb and overwrites
      // the rest.
      std::memset(&displayDevice, 0, sizeof(displayDevice));
      displayDevice.cb = 424;
      if (!EnumDisplayDevicesA(nullptr, i, &displayDevice, 0)) break;
      // Mirroring drivers and adapters outside the desktop are no candidates for a monitor handle.
      if (displayDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
      if (!(displayDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
      if (_stricmp(displayDevice.DeviceName, device.strDeviceName) != 0) continue;
      MultiByteToWideChar(CP_ACP, 0, displayDevice.DeviceID, -1, strDeviceId, kDisplayDeviceIdLength);
      return S_OK;
    }
  }
  FreeLibrary(ddraw);
  return E_FAIL;
}

// Returns the total in bytes, or 0 on failure. It takes no monitor: the null device passed to
// DirectDrawCreateEx means the active display driver.
DWORD GetVideoMemoryViaDirectDraw() {
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) return 0;
  DWORD total = 0;
  LPDIRECTDRAWCREATEEX create = GetModuleProc<LPDIRECTDRAWCREATEEX>(ddraw, "DirectDrawCreateEx");
  LPVOID pObject = nullptr;
  if (create && SUCCEEDED(create(nullptr, &pObject, IID_IDirectDraw7, nullptr)) && pObject) {
    IDirectDraw7* pDirectDraw = static_cast<IDirectDraw7*>(pObject);
    DDSCAPS2 caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwCaps = DDSCAPS_VIDEOMEMORY;
    DWORD available = 0;
    // A failed query counts as 0, whatever it left in `total`.
    if (FAILED(pDirectDraw->GetAvailableVidMem(&caps, &total, &available))) total = 0;
    // The object must go before the library is unloaded, since its code lives in that library.
    pDirectDraw->Release();
  }
  FreeLibrary(ddraw);
  return total;
}

// Looks for the video controller whose PNPDeviceID contains the monitor's device id and returns
// its AdapterRAM in bytes. On failure the output is 0, and each stage releases what it acquired.
HRESULT GetVideoMemoryViaWmi(HMONITOR hMonitor, DWORD* pdwVideoMemory) {
  WCHAR strDeviceId[kDisplayDeviceIdLength];
  const bool haveDeviceId = SUCCEEDED(GetDisplayDeviceId(hMonitor, strDeviceId));
  *pdwVideoMemory = 0;
  if (!haveDeviceId) return E_FAIL;

  bool gotMemory = false;
  // The result is kept for the end: COM may already run on this thread in another mode. The query
  // then goes on, but CoUninitialize must not be called for an initialization that failed.
  const HRESULT hrCoInitialize = CoInitialize(nullptr);
  IWbemLocator* pLocator = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                 reinterpret_cast<LPVOID*>(&pLocator))) &&
      pLocator) {
    IWbemServices* pServices = nullptr;
    // ConnectServer and CreateInstanceEnum take BSTRs, which carry their length in front of the
    // text; a plain wide literal would not do.
    BSTR strNamespace = SysAllocString(Wide<sizeof("\\\\.\\root\\cimv2")>("\\\\.\\root\\cimv2").chars);
    if (SUCCEEDED(pLocator->ConnectServer(strNamespace, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          &pServices)) &&
        pServices) {
      HMODULE ole32 = LoadLibraryW(Wide<sizeof("ole32.dll")>("ole32.dll").chars);
      if (ole32) {
        typedef HRESULT(WINAPI * CoSetProxyBlanketProc)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD,
                                                        void*, DWORD);
        // Sets the proxy to impersonation, so that WMI can act with the caller's rights. If the
        // function cannot be found, the query continues with the default settings.
        CoSetProxyBlanketProc setBlanket = GetModuleProc<CoSetProxyBlanketProc>(ole32, "CoSetProxyBlanket");
        if (setBlanket)
          setBlanket(pServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                     RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        FreeLibrary(ole32);
      }
      IEnumWbemClassObject* pEnum = nullptr;
      BSTR strClass = SysAllocString(Wide<sizeof("Win32_VideoController")>("Win32_VideoController").chars);
      if (SUCCEEDED(pServices->CreateInstanceEnum(strClass, 0, nullptr, &pEnum)) && pEnum) {
        // Cleared so that the null checks below hold for slots that were not filled.
        IWbemClassObject* objects[10] = {};
        ULONG returned = 0;
        pEnum->Reset();
        // Waits up to 5 s for up to ten controllers. Fewer than ten is still a success code, so
        // `returned` decides how many entries count.
        if (SUCCEEDED(pEnum->Next(5000, 10, objects, &returned))) {
          bool matched = false;
          for (ULONG i = 0; i < returned && i < 10; ++i) {
            // After the first match the remaining controllers are only released, not read.
            if (!matched && objects[i]) {
              VARIANT value;
              VariantInit(&value);
              if (SUCCEEDED(objects[i]->Get(Wide<sizeof("PNPDeviceID")>("PNPDeviceID").chars, 0, &value,
                                            nullptr, nullptr)) &&
                  value.vt == VT_BSTR && value.bstrVal && WideContains(value.bstrVal, strDeviceId)) {
                matched = true;
                VARIANT memory;
                VariantInit(&memory);
                // Both types are read through the unsigned member: a 3 GB value delivered as the
                // signed -1073741824 comes out as 3221225472.
                if (SUCCEEDED(objects[i]->Get(Wide<sizeof("AdapterRAM")>("AdapterRAM").chars, 0, &memory,
                                              nullptr, nullptr)) &&
                    (memory.vt == VT_I4 || memory.vt == VT_UI4)) {
                  *pdwVideoMemory = static_cast<DWORD>(memory.ulVal);
                  // Set apart from `matched`: a controller that was found but has no usable memory
                  // value still ends in E_FAIL.
                  gotMemory = true;
                }
                VariantClear(&memory);
              }
              VariantClear(&value);
            }
            if (objects[i]) objects[i]->Release();
          }
        }
        pEnum->Release();
      }
      SysFreeString(strClass);
      pServices->Release();
    }
    SysFreeString(strNamespace);
    pLocator->Release();
  }
  if (SUCCEEDED(hrCoInitialize)) CoUninitialize();
  return gotMemory ? S_OK : E_FAIL;
}

// Same contract as GetVideoMemoryViaWmi, but the size comes from DxDiag as text in megabytes and
// is converted to bytes. All display devices are visited, so the last match decides.
HRESULT GetVideoMemoryViaDxDiag(HMONITOR hMonitor, DWORD* pdwVideoMemory) {
  WCHAR strDeviceId[kDisplayDeviceIdLength];
  const bool haveDeviceId = SUCCEEDED(GetDisplayDeviceId(hMonitor, strDeviceId));
  *pdwVideoMemory = 0;
  if (!haveDeviceId) return E_FAIL;

  bool gotMemory = false;
  const HRESULT hrCoInitialize = CoInitialize(nullptr);
  IDxDiagProvider* pProvider = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                 reinterpret_cast<LPVOID*>(&pProvider))) &&
      pProvider) {
    DXDIAG_INIT_PARAMS params;
    std::memset(&params, 0, sizeof(params));
    params.dwSize = sizeof(DXDIAG_INIT_PARAMS);
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    // Keeps DxDiag from checking driver signatures, which can be slow and go online.
    params.bAllowWHQLChecks = FALSE;
    params.pReserved = nullptr;
    IDxDiagContainer* pRoot = nullptr;
    IDxDiagContainer* pDevices = nullptr;
    // Each step needs the one before, and the chain stops at the first failure. Pointers not
    // reached stay null, which the releases at the end rely on.
    if (SUCCEEDED(pProvider->Initialize(&params)) && SUCCEEDED(pProvider->GetRootContainer(&pRoot)) &&
        pRoot &&
        SUCCEEDED(pRoot->GetChildContainer(
            Wide<sizeof("DxDiag_DisplayDevices")>("DxDiag_DisplayDevices").chars, &pDevices)) &&
        pDevices) {
      DWORD count = 0;
      if (SUCCEEDED(pDevices->GetNumberOfChildContainers(&count))) {
        for (DWORD i = 0; i < count; ++i) {
          WCHAR name[256];
          IDxDiagContainer* pDevice = nullptr;
          // Skipping is possible here without cleanup, since neither a container nor a VARIANT is
          // held yet.
          if (FAILED(pDevices->EnumChildContainerNames(i, name, 256)) ||
              FAILED(pDevices->GetChildContainer(name, &pDevice)) || !pDevice)
            continue;
          VARIANT value;
          VariantInit(&value);
          if (SUCCEEDED(pDevice->GetProp(Wide<sizeof("szKeyDeviceID")>("szKeyDeviceID").chars, &value)) &&
              value.vt == VT_BSTR && value.bstrVal && WideContains(value.bstrVal, strDeviceId)) {
            VARIANT memory;
            VariantInit(&memory);
            if (SUCCEEDED(pDevice->GetProp(
                    Wide<sizeof("szDisplayMemoryEnglish")>("szDisplayMemoryEnglish").chars, &memory)) &&
                memory.vt == VT_BSTR && memory.bstrVal) {
              WCHAR text[256];
              size_t n = 0;
              // Copies at most 255 characters, which leaves room for the terminating zero.
              for (; n + 1 < 256 && memory.bstrVal[n]; ++n) text[n] = memory.bstrVal[n];
              text[n] = 0;
              size_t p = 0;
              while (text[p] == ' ' || text[p] == '\t') ++p;
              unsigned long long megabytes = 0;
              // Reads the leading digits and stops at the unit: "2048 MB" gives 2048, hence
              // 2147483648 bytes. 4096 MB would be 4294967296, one more than fits.
              for (; text[p] >= '0' && text[p] <= '9'; ++p) {
                megabytes = megabytes * 10 + static_cast<unsigned>(text[p] - '0');
                // Stopping here keeps both the next multiplication by 10 and the conversion to
                // bytes within 64 bits, however many digits follow.
                if (megabytes > 0xFFFFFFFFull) break;
              }
              // Sizes of 4096 MB and more do not fit the 32-bit byte count: they saturate.
              const unsigned long long bytes = megabytes * 1048576ull;
              *pdwVideoMemory = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
              gotMemory = true;
            }
            VariantClear(&memory);
          }
          VariantClear(&value);
          pDevice->Release();
        }
      }
    }
    if (pDevices) pDevices->Release();
    if (pRoot) pRoot->Release();
    pProvider->Release();
  }
  if (SUCCEEDED(hrCoInitialize)) CoUninitialize();
  return gotMemory ? S_OK : E_FAIL;
}

// The two numeric values are tried first because Windows 10 and later keep the old
// "CurrentVersion" text at "6.3". Major 10 and minor 0 give "10.0"; systems without the numbers
// fall back to the text.
std::string GetOsVersionFromRegistry() {
  const char* kKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  DWORD major = 0, minor = 0;
  if (SUCCEEDED(ReadRegistryDword(kKey, "CurrentMajorVersionNumber", major)) &&
      SUCCEEDED(ReadRegistryDword(kKey, "CurrentMinorVersionNumber", minor))) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u", static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return text;
  }
  std::string version;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "CurrentVersion", version, true)))
    return version;
  return "Unknown";
}

// Returns a new GUID without braces, or empty text when none can be made. The 32 digits, 4 hyphens
// and the terminating zero take 37 of the 40 bytes.
std::string FormatGuid() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return std::string();
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}
