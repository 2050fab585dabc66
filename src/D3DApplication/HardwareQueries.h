// Small synchronous queries of the machine: the display adapter behind a monitor, its video
// memory, the Windows version from the registry and a fresh GUID as text. Failures give E_FAIL
// (with an output of 0) and are neither logged nor shown.
#pragma once

#include <windows.h>

#include <string>

const int kDisplayDeviceIdLength = 512;

// The Plug and Play identifier of the display device that drives the monitor.
HRESULT GetDisplayDeviceId(HMONITOR hMonitor, WCHAR* strDeviceId);
HRESULT GetVideoMemoryViaWmi(HMONITOR hMonitor, DWORD* pdwVideoMemory);
HRESULT GetVideoMemoryViaDxDiag(HMONITOR hMonitor, DWORD* pdwVideoMemory);
std::string GetOsVersionFromRegistry();
std::string FormatGuid();
