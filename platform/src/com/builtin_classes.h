// Classes the layer itself offers through CoCreateInstance (the WMI locator), registered at static
// initialisation and kept across resets; classes a test registers take precedence.
#pragma once
#include <windows.h>

#include <functional>

namespace layer {
void RegisterBuiltInComClass(const CLSID& clsid, std::function<IUnknown*()> factory);
}  // namespace layer
