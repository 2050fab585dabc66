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
// The total video memory for surfaces that DirectDraw 7 reports for the primary display; 0 when
// DirectDraw cannot be loaded, created or asked.
DWORD GetVideoMemoryViaDirectDraw();
HRESULT GetVideoMemoryViaDxDiag(HMONITOR hMonitor, DWORD* pdwVideoMemory);
std::string GetOsVersionFromRegistry();
std::string FormatGuid();
