// The settings keys the module writes, their defaults and the rules that choose the
// hardware-dependent ones, and the raw reads made before the settings are loaded.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include "Node.h"

// The product's settings key under HKEY_LOCAL_MACHINE (64-bit view), shared with the scene program.
extern const char kSettingsKey[];

// Fills the tree with the defaults: the fixed list, then quality, mode and format by the vendor and
// pixel-shader version of adapter 0 and the video memory of the chosen monitor's adapter.
void LoadSettingsDefaults(Node& settings, const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier);

// The box of a refused registry write ("Error!", the administrative-rights text, both
// translated), owned by the dialog that wrote.
void ShowRegistryError(HWND owner);

// Video memory in bytes of the adapter that `CurMonitor` (read raw, as an adapter ordinal) names,
// through WMI, else DirectDraw's total for the primary display; 0 when neither gives a figure.
DWORD GetCurrentMonitorVideoMemory();
