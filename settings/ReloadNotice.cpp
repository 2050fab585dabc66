/*
 * Finds the window of a running scene program by class name and posts it the reload message. The
 * top-level callback looks at each window and then at its children, and both callbacks write into
 * one WallpaperWindows passed through the enumeration parameter. They return FALSE to stop as soon
 * as the views and the scene window are known.
 */
#include "ReloadNotice.h"

#include <cstring>
#include <string>

namespace {

const char kSceneWindowClass[] = "Direct3D Window";

bool HasClass(HWND hwnd, const char* name) {
  char text[1024] = "";
  if (!hwnd || !GetClassNameA(hwnd, text, sizeof(text))) return false;
  return std::strcmp(text, name) == 0;
}

}  // namespace

BOOL CALLBACK EnumWallpaperChildProc(HWND hwnd, LPARAM targets) {
  WallpaperWindows& found = *reinterpret_cast<WallpaperWindows*>(targets);
  if (HasClass(hwnd, "SysListView32")) {
    HWND parent = GetParent(hwnd);
    // Other programs use this list class too; a list counts just when its parent is the shell's
    // view.
    if (!HasClass(parent, "SHELLDLL_DefView")) return TRUE;
    found.defView = parent;
    found.listView = hwnd;
    return found.sceneWindow ? FALSE : TRUE;
  }
  if (HasClass(hwnd, kSceneWindowClass)) {
    found.sceneWindow = hwnd;
    return found.listView ? FALSE : TRUE;
  }
  return TRUE;
}

BOOL CALLBACK EnumWallpaperTopProc(HWND hwnd, LPARAM targets) {
  WallpaperWindows& found = *reinterpret_cast<WallpaperWindows*>(targets);
  if (HasClass(hwnd, kSceneWindowClass)) {
    found.sceneWindow = hwnd;
    return found.defView && found.listView ? FALSE : TRUE;
  }
  EnumChildWindows(hwnd, &EnumWallpaperChildProc, targets);
  // A FALSE from the child callback ends that inner enumeration alone, so the result is tested
  // again here to stop the outer one.
  return found.defView && found.listView && found.sceneWindow ? FALSE : TRUE;
}

void FindWallpaperWindow(HWND* programManager, HWND* defView, HWND* listView, HWND* sceneWindow) {
  WallpaperWindows found;
  found.programManager = FindWindowA("Progman", nullptr);
  EnumWindows(&EnumWallpaperTopProc, reinterpret_cast<LPARAM>(&found));
  *programManager = found.programManager;
  *defView = found.defView;
  *listView = found.listView;
  *sceneWindow = found.sceneWindow;
}

void NotifySceneProgram() {
  HWND programManager = nullptr, defView = nullptr, listView = nullptr, sceneWindow = nullptr;
  FindWallpaperWindow(&programManager, &defView, &listView, &sceneWindow);
  const UINT message = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  PostMessageA(sceneWindow ? sceneWindow : HWND_BROADCAST, message, 0, 0);
}
