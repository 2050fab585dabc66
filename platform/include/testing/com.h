#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace platform_testing {

// Makes CoCreateInstance of `clsid` call `factory` (which returns a new object with one reference,
// or null for E_OUTOFMEMORY); the object is then asked for the requested interface.
void RegisterComClass(const CLSID& clsid, std::function<IUnknown*()> factory);
// CoInitialize/CoInitializeEx calls that succeeded minus CoUninitialize calls, over all threads.
int ComInitializeBalance();

// One CoInitializeSecurity call: its arguments and what it answered.
struct ComSecurityCall {
  void* securityDescriptor = nullptr;
  LONG authServiceCount = 0;
  void* authServices = nullptr;
  DWORD authenticationLevel = 0, impersonationLevel = 0;
  void* authList = nullptr;
  DWORD capabilities = 0;
  HRESULT result = S_OK;
};
// Every CoInitializeSecurity call since the last reset, oldest first.
std::vector<ComSecurityCall> ComSecurityCalls();

}  // namespace platform_testing
