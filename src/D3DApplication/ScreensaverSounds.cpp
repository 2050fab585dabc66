// The wallpaper's sound and music switches.
#include <windows.h>

#include <cstdio>

#include "MusicPlayer.h"
#include "MusicTrack.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"
#include "SystemUtils.h"

namespace {

// Stores a switch as the settings tree stores an integer.
void StoreSwitch(const std::string& strKey, const char* name, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), "2: %u", static_cast<unsigned>(value));
  WriteRegistryString(HKEY_LOCAL_MACHINE, strKey.c_str(), name, text, true);
}

}  // namespace

void CScreensaverApp::ToggleSoundsInWallpaper() {
  const int value = IsSoundsInWallpaper() ? 0 : 1;
  m_Settings.GetNode("SoundsInWallpaper") = value;
  // A stopped or paused wallpaper keeps its sounds muted; the resume unmutes what is wanted then.
  if (m_bActive)
    ToggleMuteAllSounds();
  else
    m_bSoundsMutedForPause = value != 0;
  StoreSwitch(SettingsKey(), "SoundsInWallpaper", value);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  if (!m_pMusicPlayer) return;
  const int value = IsMusicInWallpaper() ? 0 : 1;
  m_Settings.GetNode("MusicInWallpaper") = value;
  if (m_bActive)
    m_pMusicPlayer->ToggleMute();
  else
    m_bMusicMutedForPause = value != 0;
  StoreSwitch(SettingsKey(), "MusicInWallpaper", value);
}
