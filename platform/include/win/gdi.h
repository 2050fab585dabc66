// GDI: device contexts, bitmaps with real pixels, brushes, icons and cursors as records. Every
// window keeps a 32-bit surface, so drawing into a window DC is observable by tests.
#pragma once
#include "win/base.h"

extern "C" {
// GetDC(NULL) is the screen (the desktop window's surface).
HDC WINAPI GetDC(HWND hWnd);
HDC WINAPI GetWindowDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
}
