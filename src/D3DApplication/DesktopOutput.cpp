/*
 * Replaces the user's desktop picture and background colour with a key picture and key colour for
 * the overlay to show through, and later puts them back. SaveDesktop reads the settings, Init
 * makes the renderer, SetBackgroundWallpaper and ApplyColorKey change the desktop, RenderFrame
 * passes frames on and RestoreDesktop undoes the changes. The saved settings are also written to
 * the registry before the picture or colour is changed. Normal end and repair after a crash both
 * go through GiveBack, one fed from the members, the other from that registry copy.
 */
#include "DesktopOutput.h"

#include <cstdlib>

#include "DesktopRenderer.h"
#include "Log.h"
#include "SystemUtils.h"
#include "d3dapp.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kSavedCopyKey[] = "Software\\Quorvantix\\Saved Desktop";

// Gives an empty string when the system call fails.
std::string CurrentWallpaper() {
  char path[260] = "";
  if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, path, 0)) return std::string();
  return path;
}

std::string ReadStyle() {
  std::string style;
  ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false);
  return style;
}

// What copy mode changed and what it gives back.
struct SavedDesktop {
  std::string strStyle;
  std::string strWallpaper;
  COLORREF background = 0;
  std::string strKeyPicture;
  COLORREF keyColor = 0;
  bool bBackgroundKeyed = false;
};

// The restore rules: the style only while it is still "2", the picture only while it is still the
// key picture, the colour only while it is still the key colour.
HRESULT GiveBack(const SavedDesktop& saved) {
  // The style is written before the picture is set, so that the change of picture picks up the
  // restored style.
  if (ReadStyle() == "2") WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", saved.strStyle, false);
  std::string current = CurrentWallpaper();
  if (current == saved.strKeyPicture) {
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(saved.strWallpaper.c_str()), SPIF_SENDCHANGE);
  } else if (ReadStyle() == "2") {
    current = CurrentWallpaper();
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(current.c_str()), SPIF_SENDCHANGE);
  }
  if (saved.bBackgroundKeyed && GetSysColor(COLOR_BACKGROUND) == saved.keyColor) {
    const INT element = COLOR_BACKGROUND;
    if (!SetSysColors(1, &element, &saved.background)) return E_FAIL;
  }
  return 0;
}

std::string ReadCopyValue(const char* name) {
  std::string text;
  ReadRegistryString(HKEY_CURRENT_USER, kSavedCopyKey, name, text, false);
  return text;
}

// Empty or non-numeric text gives 0, so a missing "Owner" value reads as no copy.
DWORD ToNumber(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

// The copy's owner, 0 when there is no copy.
DWORD SavedCopyOwner() { return ToNumber(ReadCopyValue("Owner")); }

void DeleteSavedCopy() { RegDeleteKeyA(HKEY_CURRENT_USER, kSavedCopyKey); }

bool IsProcessRunning(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code is checked as well.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Gives back the desktop of the copy, switches composition on and forgets the copy.
void RepairFromCopy() {
  SavedDesktop saved;
  saved.strStyle = ReadCopyValue("WallpaperStyle");
  saved.strWallpaper = ReadCopyValue("WallPaper");
  saved.background = ToNumber(ReadCopyValue("Background"));
  saved.strKeyPicture = ReadCopyValue("KeyPicture");
  saved.keyColor = ToNumber(ReadCopyValue("KeyColor"));
  saved.bBackgroundKeyed = ReadCopyValue("BackgroundKeyed") == "1";
  GiveBack(saved);
  CD3DApplication::SetCompositionEnabled(true);
  DeleteSavedCopy();
}

}  // namespace

DesktopOutput::DesktopOutput()
    : m_bEnabled(false),
      m_pRenderer(nullptr),
      m_pOverlayRenderer(nullptr),
      m_pBitBltRenderer(nullptr),
      m_bSaved(false),
      m_SavedBackground(0),
      m_KeyColor(0),
      m_bBackgroundKeyed(false),
      m_bGivenBack(false) {
  // The key picture lies beside the executable: C:\Apps\wall.exe leads to C:\Apps\Background.bmp.
  // A path that fills all 260 characters may be cut off and is dropped, which leaves the bare file
  // name.
  char path[261] = "";
  DWORD length = GetModuleFileNameA(nullptr, path, 260);
  std::string program(path, length < 260 ? length : 0);
  const size_t slash = program.find_last_of("\\/");
  m_strKeyPicture = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "Background.bmp";
}

DesktopOutput::~DesktopOutput() { ReleaseRenderers(); }

// Does nothing until SaveDesktop has run. The key colour is written from the constant because
// m_KeyColor is still 0 when SetBackgroundWallpaper first makes the copy, before ApplyColorKey.
void DesktopOutput::WriteSavedCopy() {
  if (!m_bSaved) return;
  const std::pair<const char*, std::string> values[] = {
      {"WallpaperStyle", m_strSavedStyle},
      {"WallPaper", m_strSavedWallpaper},
      {"Background", std::to_string(m_SavedBackground)},
      {"KeyPicture", m_strKeyPicture},
      {"KeyColor", std::to_string(kKeyColor)},
      {"BackgroundKeyed", m_bBackgroundKeyed ? "1" : "0"},
      {"Owner", std::to_string(GetCurrentProcessId())},  // last: a copy with an owner is whole
  };
  for (const auto& value : values)
    if (FAILED(WriteRegistryString(HKEY_CURRENT_USER, kSavedCopyKey, value.first, value.second, false)))
      LogPrintf(GetMainLog(), "Failed to keep a copy of the desktop settings.\n");
}

HRESULT DesktopOutput::SaveDesktop() {
  m_bSaved = false;
  m_SavedBackground = GetSysColor(COLOR_BACKGROUND);
  ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", m_strSavedStyle, false);
  m_strSavedWallpaper = CurrentWallpaper();
  // Set before WriteSavedCopy, which writes nothing while the flag is false.
  m_bSaved = true;
  WriteSavedCopy();
  return S_OK;
}

HRESULT DesktopOutput::RestoreDesktop() {
  if (!m_bSaved) return E_FAIL;
  SavedDesktop saved;
  saved.strStyle = m_strSavedStyle;
  saved.strWallpaper = m_strSavedWallpaper;
  saved.background = m_SavedBackground;
  saved.strKeyPicture = m_strKeyPicture;
  saved.keyColor = m_KeyColor;
  saved.bBackgroundKeyed = m_bBackgroundKeyed;
  HRESULT hr = GiveBack(saved);
  // The copy is dropped only after success, so that a failed restore can still be repaired from
  // it, and only if this process owns it.
  if (SUCCEEDED(hr) && SavedCopyOwner() == GetCurrentProcessId()) DeleteSavedCopy();
  m_bGivenBack = true;
  return hr;
}

HRESULT DesktopOutput::SetBackgroundWallpaper() {
  // The desktop was handed back since the last change, so the settings in the members may be out
  // of date and are read afresh.
  if (m_bGivenBack && m_bSaved) SaveDesktop();
  m_bGivenBack = false;
  // The copy comes first: from here on the desktop differs from the user's.
  WriteSavedCopy();
  // Written before the picture is set, so that the key picture is shown with this style.
  WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", "2", false);
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strKeyPicture.c_str()), SPIF_SENDCHANGE);
  InvalidateRect(nullptr, nullptr, TRUE);
  return 0;
}

// Shows the overlay first and paints the desktop background only if that worked, so a failure does
// not leave the key colour on a desktop without an overlay.
HRESULT DesktopOutput::ApplyColorKey() {
  if (!m_pRenderer || !m_bEnabled) return E_FAIL;
  m_KeyColor = kKeyColor;
  HRESULT hr = m_pRenderer->ShowOverlay(m_KeyColor);
  if (hr != 0) return hr;
  if (m_bBackgroundKeyed) {
    // Init may have set m_bBackgroundKeyed after the last copy was written; without this update a
    // repair would not give the colour back.
    WriteSavedCopy();
    const INT element = COLOR_BACKGROUND;
    if (!SetSysColors(1, &element, &m_KeyColor)) return E_FAIL;
  }
  return 0;
}

bool DesktopOutput::HasStretchStyle() { return ReadStyle() == "2"; }

HRESULT DesktopOutput::Init(INT width, INT height) {
  m_bEnabled = false;
  // m_pRenderer only borrows the object, so it is cleared before the delete to avoid pointing at
  // freed memory.
  if (m_pRenderer == m_pOverlayRenderer) m_pRenderer = nullptr;
  delete m_pOverlayRenderer;
  m_pOverlayRenderer = nullptr;
  OverlayRenderer* pRenderer = new OverlayRenderer();
  HRESULT hr = pRenderer->Init(width, height);
  if (FAILED(hr)) {
    delete pRenderer;
    return hr;
  }
  m_pOverlayRenderer = pRenderer;
  m_pRenderer = pRenderer;
  m_bEnabled = true;
  // Stays set when the renderers are released, so RestoreDesktop can still give back the colour
  // after ReleaseRenderers.
  m_bBackgroundKeyed = true;
  return hr;
}

void DesktopOutput::EnableShaderMode() {
  if (m_pRenderer) m_pRenderer->SetShaderMode(true);
}

HRESULT DesktopOutput::RenderFrame(const BYTE* pFirstRow, INT pitch) {
  if (!m_pRenderer || !m_bEnabled) return E_FAIL;
  return m_pRenderer->Render(pFirstRow, pitch);
}

// Clearing the pointers makes a repeated call harmless, such as the one from the destructor.
HRESULT DesktopOutput::ReleaseRenderers() {
  delete m_pOverlayRenderer;
  delete m_pBitBltRenderer;
  m_pOverlayRenderer = nullptr;
  m_pBitBltRenderer = nullptr;
  m_pRenderer = nullptr;
  m_bEnabled = false;
  return 0;
}

bool DesktopOutput::IsForeignWallpaper() { return CurrentWallpaper() != m_strKeyPicture; }

bool DesktopOutput::IsBackgroundColourChanged() { return GetSysColor(COLOR_BACKGROUND) != m_KeyColor; }

bool DesktopOutput::RepairSavedDesktop() {
  const DWORD owner = SavedCopyOwner();
  if (!owner) return false;
  // A live owner is still using its copy, so it is left alone. Windows reuses process ids, so a
  // copy left by a dead program can carry this process's own id and is then repaired.
  if (owner != GetCurrentProcessId() && IsProcessRunning(owner)) return false;
  LogPrintf(GetMainLog(), "Restoring the desktop settings left by a wallpaper that did not end.\n");
  RepairFromCopy();
  return true;
}

void DesktopOutput::RestoreDesktopAfterCrash() {
  // A copy owned by another process is not touched here.
  if (SavedCopyOwner() == GetCurrentProcessId()) RepairFromCopy();
}
