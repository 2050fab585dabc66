// CScreensaverApp: construction.
#include "ScreensaverAppInclude.h"

#include <cstdio>
#include <vector>

#include "SystemUtils.h"

namespace {

// "major.minor" of the program file's version resource; empty when there is none.
std::string ReadFileVersion() {
  char path[MAX_PATH] = {};
  if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) return std::string();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (!size) return std::string();
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoA(path, handle, size, data.data())) return std::string();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The pointer returned leads into the data buffer, so the numbers must be formatted before that
  // buffer goes.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || !info)
    return std::string();
  char text[32];
  // The high word is the major number and the low word the minor: 0x00020005 gives "2.5". The
  // longest result, "65535.65535", fits easily.
  std::snprintf(text, sizeof(text), "%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                static_cast<unsigned>(LOWORD(info->dwFileVersionMS)));
  return text;
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string strCmdLine)
    : CD3DApplication(strCmdLine), m_strName("Simple"), m_strAppId("simple") {
  m_strTitle = m_strName + " 3D Screensaver";
  m_strVersion = ReadFileVersion();
  // The switches are found anywhere in the command line and in lower case only: "/wallpaper"
  // counts as "/w", "/W" does not.
  m_bWallpaperMode = strCmdLine.find("/w") != std::string::npos;
  m_bAutorunSwitch = strCmdLine.find("/a") != std::string::npos;
  m_dwCreationWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  m_dwCreationHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
  if (m_bWallpaperMode) m_fFPSLimit = 25.0f;

  std::string value;
  // The member starts as true, so the key is enabled only outside wallpaper mode and by a stored
  // value of exactly "1". A missing value changes nothing.
  if (!m_bWallpaperMode &&
      SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableShowFPS", value, true)))
    m_bNoShowFPSKey = value != "1";
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableVSync", value, true)))
    m_bVSync = value == "1";

  if (m_bWallpaperMode && m_bAutorunSwitch) {
    // Both flags are up just for the SetAutorun call; afterwards the object starts with no autorun
    // change pending.
    m_bAutorun = m_bAutorunChanged = true;
    SetAutorun();
    m_bAutorun = m_bAutorunChanged = false;
  }
}

CScreensaverApp::~CScreensaverApp() {
  // The menu's thread works on a TrayMenu that this object owns, so it has to end before the
  // members are destroyed.
  JoinTrayMenu();
  ReleaseProcessWideHooks();
  // A run that ends without its clean-up still owns the sounds and the music player.
  CScreensaverApp::ReleaseSounds();
}
