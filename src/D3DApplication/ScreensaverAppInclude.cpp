// CScreensaverApp: construction.
#include "ScreensaverAppInclude.h"

#include <cstdio>
#include <vector>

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
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || !info)
    return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                static_cast<unsigned>(LOWORD(info->dwFileVersionMS)));
  return text;
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string strCmdLine)
    : CD3DApplication(strCmdLine), m_strName("Simple"), m_strAppId("simple") {
  m_strTitle = m_strName + " 3D Screensaver";
  m_strVersion = ReadFileVersion();
  m_bWallpaperMode = strCmdLine.find("/w") != std::string::npos;
}
