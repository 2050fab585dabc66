#pragma once

#include <windows.h>

#include <functional>

namespace platform_testing {

// Makes CoCreateInstance of `clsid` call `factory` (which returns a new object with one reference,
// or null for E_OUTOFMEMORY); the object is then asked for the requested interface.
void RegisterComClass(const CLSID& clsid, std::function<IUnknown*()> factory);
// CoInitialize/CoInitializeEx calls that succeeded minus CoUninitialize calls, over all threads.
int ComInitializeBalance();

}  // namespace platform_testing
