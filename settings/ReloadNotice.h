// The notice that tells a running scene program to read its settings again: the registered
// message "QuorvantixReloadSettingsMessage" (both parameters 0) posted to its render window, or to
// every top-level window when none is found.
#pragma once

#include <windows.h>

// The windows the search fills; each stays 0 when not found.
struct WallpaperWindows {
  HWND programManager = nullptr;  // "Progman"
  HWND defView = nullptr;         // "SHELLDLL_DefView", the parent of the icon list
  HWND listView = nullptr;        // the icon list, "SysListView32"
  HWND sceneWindow = nullptr;     // "Direct3D Window"; a later match replaces an earlier one
};

void FindWallpaperWindow(HWND* programManager, HWND* defView, HWND* listView, HWND* sceneWindow);
BOOL CALLBACK EnumWallpaperTopProc(HWND hwnd, LPARAM targets);
BOOL CALLBACK EnumWallpaperChildProc(HWND hwnd, LPARAM targets);

void NotifySceneProgram();
