// URL monikers: only the browser's user-agent text.
#pragma once

#include "windows.h"

extern "C" {
// There is no browser on this machine: always E_FAIL, and callers use their own agent text.
HRESULT WINAPI ObtainUserAgentString(DWORD dwOption, LPSTR pcszUAOut, DWORD* cbSize);
}
