// Desktop composition as a switch (on at start); a change sends WM_DWMCOMPOSITIONCHANGED to the
// top-level windows.
#pragma once
#include "win/base.h"
#include "win/shell.h"

extern "C" {
HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled);
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);
}
