// WMI over COM, as far as the hardware queries use it. Headless: the locator (CLSID_WbemLocator,
// always registered) connects to "\\.\root\cimv2" only and answers the classes
// Win32_VideoController (one object per adapter of the virtual display configuration: Name,
// Caption, Description, AdapterRAM, PNPDeviceID, VideoProcessor, CurrentHorizontalResolution,
// CurrentVerticalResolution, CurrentRefreshRate, CurrentBitsPerPixel) and Win32_DesktopMonitor (one
// per monitor: Name, Caption, Description, PNPDeviceID, ScreenWidth, ScreenHeight), by
// CreateInstanceEnum or by "SELECT * FROM <class>" through ExecQuery. The namespace "ROOT\WMI"
// ("\\.\root\wmi") answers WmiMonitorID: one object per monitor, in the order of the heads:
// InstanceName "DISPLAY\<hardware id>\<instance>_0" (the hardware id is the second part of the
// monitor's EnumDisplayDevicesA DeviceID), Active 1, UserFriendlyName (VT_ARRAY | VT_I4, one number
// per character of the monitor's friendly name, zeros after it up to 13) and UserFriendlyNameLength.
// ConnectServer takes part in fault injection as "IWbemLocator::ConnectServer".
#pragma once
#include "oleauto.h"
#include "win/base.h"
#include "win/com.h"

DEFINE_GUID(CLSID_WbemLocator, 0x4590F811, 0x1D3A, 0x11D0, 0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
DEFINE_GUID(IID_IWbemLocator, 0xDC12A687, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
DEFINE_GUID(IID_IWbemServices, 0x9556DC99, 0x828C, 0x11CF, 0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7);
DEFINE_GUID(IID_IEnumWbemClassObject, 0x027947E1, 0xD731, 0x11CE, 0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x01);
DEFINE_GUID(IID_IWbemClassObject, 0xDC12A681, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);

typedef long CIMTYPE;
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_S_TIMEDOUT 0x40004
#define WBEM_E_FAILED ((HRESULT)0x80041001)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100E)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018)
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define CIM_SINT32 3
#define CIM_UINT32 19
#define CIM_STRING 8
#define CIM_UINT16 18
#define CIM_FLAG_ARRAY 0x2000
#define WBEM_E_OUT_OF_MEMORY ((HRESULT)0x80041006)

// Proxy security, set on the services object.
#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFL
#define RPC_C_AUTHZ_NONE 0

struct IWbemContext;

struct IWbemClassObject : public IUnknown {
  // The property's value (VT_BSTR for strings, VT_I4 for 32-bit numbers, as WMI hands uint32);
  // WBEM_E_NOT_FOUND for a name the class does not have.
  STDMETHOD(Get)(LPCWSTR wszName, long lFlags, VARIANT* pVal, CIMTYPE* pType, long* plFlavor) PURE;
};

struct IEnumWbemClassObject : public IUnknown {
  STDMETHOD(Reset)() PURE;
  // Up to uCount objects from the current position; WBEM_S_FALSE when fewer were left.
  STDMETHOD(Next)(long lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) PURE;
};

struct IWbemServices : public IUnknown {
  STDMETHOD(ExecQuery)
  (const BSTR strQueryLanguage, const BSTR strQuery, long lFlags, IWbemContext* pCtx,
   IEnumWbemClassObject** ppEnum) PURE;
  STDMETHOD(CreateInstanceEnum)
  (const BSTR strFilter, long lFlags, IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) PURE;
};

struct IWbemLocator : public IUnknown {
  STDMETHOD(ConnectServer)
  (const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword, const BSTR strLocale,
   long lSecurityFlags, const BSTR strAuthority, IWbemContext* pCtx, IWbemServices** ppNamespace) PURE;
};

extern "C" {
// Exported by the built-in "ole32.dll" module as well. S_OK for a WMI services object, E_INVALIDARG
// otherwise.
HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                 OLECHAR* pServerPrincName, DWORD dwAuthnLevel, DWORD dwImpLevel,
                                 void* pAuthInfo, DWORD dwCapabilities);
}
