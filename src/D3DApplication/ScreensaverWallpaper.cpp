// CScreensaverApp: stopping and starting the wallpaper, the watch of the user's desktop picture,
// and the window messages that only a working wallpaper handles.
#include "DesktopOutput.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"
#include "SystemUtils.h"
#include "Timer.h"

namespace {

const char kWallpaperDesktopKey[] = "Control Panel\\Desktop";

// The user's desktop picture; empty when it cannot be read.
std::string ReadDesktopPicture() {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kWallpaperDesktopKey, "WallPaper", value, false))) value.clear();
  return value;
}

}  // namespace

void CScreensaverApp::StartWallpaperWatch() {
  m_strWallpaperValue = ReadDesktopPicture();
  m_hWallpaperEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kWallpaperDesktopKey, 0, KEY_NOTIFY, &m_hDesktopKey) != ERROR_SUCCESS)
    m_hDesktopKey = nullptr;
  ArmWallpaperWatch();
}

void CScreensaverApp::ArmWallpaperWatch() {
  if (m_hDesktopKey && m_hWallpaperEvent)
    RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperEvent, TRUE);
}

void CScreensaverApp::CloseWallpaperWatch() {
  if (m_hWallpaperEvent) CloseHandle(m_hWallpaperEvent);
  m_hWallpaperEvent = nullptr;
  if (m_hDesktopKey) RegCloseKey(m_hDesktopKey);
  m_hDesktopKey = nullptr;
}

bool CScreensaverApp::WatchWallpaperRegistry() {
  if (!m_hWallpaperEvent || WaitForSingleObject(m_hWallpaperEvent, 0) != WAIT_OBJECT_0) return false;
  ArmWallpaperWatch();
  const std::string strValue = ReadDesktopPicture();
  const bool bChanged = strValue != m_strWallpaperValue;
  m_strWallpaperValue = strValue;
  return bChanged;
}

void CScreensaverApp::StopWallpaper() {
  m_bActive = FALSE;
  if (m_pDesktopOutput && m_pDesktopOutput->IsEnabled()) {
    // Copy mode: the user's desktop while the wallpaper stands still.
    m_pDesktopOutput->RestoreDesktop();
    SetCompositionEnabled(true);
  } else if (m_bEmbedded) {
    ShowWindow(m_hWnd, SW_HIDE);
    SendProgmanSpawnMessage();
  }
  MuteWallpaperSounds();
}

void CScreensaverApp::MuteWallpaperSounds() {
  // The mutes are toggles: a second stop (a menu choice made before the first one) or a stop
  // during a pause leaves alone what was muted already.
  if (m_bSoundOk && IsSoundsInWallpaper() && !m_bSoundsMutedForPause) {
    ToggleMuteAllSounds();
    m_bSoundsMutedForPause = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper() && !m_bMusicMutedForPause) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedForPause = true;
  }
}

void CScreensaverApp::UnmuteWallpaperSounds() {
  if (m_bSoundOk && IsSoundsInWallpaper() && m_bSoundsMutedForPause) {
    ToggleMuteAllSounds();
    m_bSoundsMutedForPause = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedForPause) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicMutedForPause = false;
  }
}

void CScreensaverApp::StartWallpaper() {
  LogPrintf(GetMainLog(), "Start wallpaper: composition %s\n",
            IsCompositionEnabled() ? "Enabled" : "Disabled");
  if (IsDisplayModeChanged(m_dwAdapter) || (m_bEmbedded && !IsCompositionEnabled())) {
    // The window and the device no longer fit the desktop: a new instance starts afresh.
    Restart();
  } else {
    // The time the wallpaper stood still does not reach the next frame.
    if (m_pGlobalTimer) m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
    m_bActive = TRUE;
    if (m_pDesktopOutput && m_pDesktopOutput->IsEnabled()) {
      m_pDesktopOutput->SetBackgroundWallpaper();
      m_pDesktopOutput->ApplyColorKey();
      SetCompositionEnabled(false);
    } else if (m_bEmbedded) {
      ShowWindow(m_hWnd, SW_SHOWNA);
      SendProgmanSpawnMessage();
    }
  }
  UnmuteWallpaperSounds();
}

void CScreensaverApp::StopWallpaperForNewPicture() {
  StopWallpaper();
  ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
}

void CScreensaverApp::OnWallpaperCompositionChanged() {
  const bool bCopyMode = m_pDesktopOutput && m_pDesktopOutput->IsEnabled();
  // Copy mode switches composition off itself when it starts and on when it stops; only the user
  // switching it on under a running copy stops it.
  if (bCopyMode && !(m_bActive && IsCompositionEnabled())) return;
  LogPrintf(GetMainLog(), "WM_DWMCOMPOSITIONCHANGED\n");
  ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
  if (bCopyMode) {
    // The overlay no longer shows: the user gets the desktop back, as with the tray's "Stop".
    StopWallpaper();
    return;
  }
  // Stopped until the user starts it again; the sounds go on.
  m_bActive = FALSE;
  ShowWindow(m_hWnd, SW_HIDE);
  SendProgmanSpawnMessage();
}

int CScreensaverApp::HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    // While stopped the registry is not looked at.
    if (m_bActive && WatchWallpaperRegistry()) StopWallpaperForNewPicture();
    return 0;
  }
  if (uMsg == kTrayCallbackMessage) {
    if (lParam == WM_RBUTTONUP) {
      // The menu runs on a thread of its own and posts the chosen command back to this window.
      OpenTrayMenu(hWnd);
    }
    return 0;
  }
  // The taskbar was made again (the shell restarted): the icon went with the old one.
  if (m_uTaskbarCreatedMessage && uMsg == m_uTaskbarCreatedMessage) RefreshTrayIcon();
  return -1;
}
