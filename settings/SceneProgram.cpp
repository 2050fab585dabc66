/*
 * Locates the scene program's file, starts it and blocks until it exits. The search builds a list
 * of candidate paths from the module's folder, the registry and Program Files, and the first one
 * that exists wins. The working folder is looked up separately and falls back to the folder of the
 * file found.
 */
#include "SceneProgram.h"

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Localization.h"
#include "ModuleText.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"

const char kSceneProgramFile[] = "Vellin Garden 3D Screensaver.exe";
const char kProductTitle[] = "Vellin Garden 3D Screensaver";

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The uninstall entries of the product and of its combined screensaver-and-wallpaper edition.
const char kProductEntry[] = "Vellin Garden 3D Screensaver_is1";
const char kCombinedEntry[] = "Vellin Garden 3D Screensaver and Animated Wallpaper_is1";

// A missing value leaves the result empty, which the callers take as "no such folder". The flag
// picks the registry view, since a 32-bit installer's entries lie in a different one from 64-bit
// entries.
std::string InstallLocation(const char* entry, bool use64BitView) {
  std::string location;
  ReadRegistryString(HKEY_LOCAL_MACHINE, (std::string(kUninstallKey) + entry).c_str(), "InstallLocation",
                     location, use64BitView);
  return location;
}

std::string AppPath() {
  std::string folder;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", folder, true);
  return folder;
}

// True for folders as well as files.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void ShowError(const std::string& text) {
  Localization& localization = GetLocalization();
  MessageBoxA(nullptr, text.c_str(), localization.TranslateText("Error!").c_str(), MB_ICONERROR);
}

}  // namespace

// "C:\Garden\a.exe" gives "C:\Garden\", so a file name can be appended directly.
std::string GetDirectoryPart(const std::string& path) {
  // The platform's own paths may come with either separator.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetInstallFolder() {
  const std::string folder = AppPath();
  return folder.empty() ? InstallLocation(kProductEntry, true) : folder;
}

// The order of the pushes is the order of preference: a copy beside the module comes before an
// installed one.
std::string FindSceneProgramPath(const std::string& fileName) {
  std::vector<std::string> candidates;
  char module[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  candidates.push_back(GetDirectoryPart(module) + fileName);
  // A folder that already ends in a backslash gets a second one; the platform accepts it.
  for (const std::string& folder :
       {AppPath(), InstallLocation(kProductEntry, false), InstallLocation(kCombinedEntry, false)})
    if (!folder.empty()) candidates.push_back(folder + "\\" + fileName);
  char programFiles[MAX_PATH + 1] = {};
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles)))
    candidates.push_back(std::string(programFiles) + "\\" + kProductTitle + "\\" + fileName);
  for (const std::string& candidate : candidates)
    if (Exists(candidate)) return candidate;
  return std::string();
}

void RunSceneProgram() {
  Localization& localization = GetLocalization();
  const std::string path = FindSceneProgramPath(kSceneProgramFile);
  if (path.empty() || !Exists(path)) {
    ShowError(localization.TranslateText("Can't find the main file! Please reinstall screensaver."));
    return;
  }
  std::string folder = GetInstallFolder();
  if (folder.empty()) folder = GetDirectoryPart(path);

  // The quotes keep the blanks in the file name from splitting the path into several arguments.
  std::string commandLine = "\"" + path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The command line goes in as a writable buffer, which is what the call's parameter type asks
  // for, hence the string of its own.
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    // Read at once, before the translation and the message box can make calls that overwrite the
    // error code.
    const DWORD error = GetLastError();
    ShowError(TranslateFormatted(
        "Can't start the screensaver! Error code: %u. Please try to restart your computer.",
        {std::to_string(error)}));
    return;
  }
  // The wait keeps this process alive as long as the scene program runs. Both handles have to be
  // closed afterwards, as CreateProcessA gives the caller the thread's handle too.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
