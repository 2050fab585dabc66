// The application's sounds: DirectSound and the music player, the sound effects the scene class
// loads, their volume, the 3D listener on the current camera, and the wallpaper's sound and music
// switches.
#include <windows.h>

#include <cmath>
#include <cstdio>

#include "Camera.h"
#include "DirectSoundDevice.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "MusicTrack.h"
#include "Object.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"
#include "SystemUtils.h"

namespace {

const char kSoundsSourcePath[] = "src/D3DApplication/ScreensaverApp";

// Markers closer than this would make the distance factor huge or infinite.
const float kMinMarkerDistance = 0.001f;

void LogSourceLine(unsigned line) { LogPrintf(GetMainLog(), "Error in %s, line %u\n", kSoundsSourcePath, line); }

void LogDirectSoundFailed() { LogPrintf(GetMainLog(), "Warning: DirectSound init failed!\n"); }

// Stores a switch as the settings tree stores an integer.
void StoreSwitch(const std::string& strKey, const char* name, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), "2: %u", static_cast<unsigned>(value));
  WriteRegistryString(HKEY_LOCAL_MACHINE, strKey.c_str(), name, text, true);
}

}  // namespace

void CScreensaverApp::InitSounds() {
  if (m_bSoundInitPending) {
    m_bSoundInitPending = false;
    const bool bWanted = m_Settings.GetNode("DisableSound").GetInt() == 0;
    const bool bOn = bWanted && InitDirectSound(m_hWnd) >= 0;
    if (bOn) {
      m_bSoundOk = true;
      SetDistanceFactorFromMarkers();
    } else if (bWanted) {
      LogDirectSoundFailed();
      m_Settings.GetNode("DisableSound") = 1;
    }
  }
  if (m_bMusicPlayerPending) {
    m_bMusicPlayerPending = false;
    m_pMusicPlayer = new CMusicPlayer();
    if (m_Settings.GetNode("DisableMusic").GetInt() != 0) return;
    if (m_bSoundOk || InitDirectSound(m_hWnd) >= 0) {
      m_bMusicOk = true;
      return;
    }
    LogDirectSoundFailed();
    m_Settings.GetNode("DisableMusic") = 1;
  }
}

void CScreensaverApp::SetDistanceFactorFromMarkers() {
  if (!m_pMainScene) return;
  Object* pFirst = m_pMainScene->GetObject("Dummy_meter01", 3);
  Object* pSecond = m_pMainScene->GetObject("Dummy_meter02", 3);
  if (!pFirst || !pSecond) return;
  const float dx = pFirst->m_mWorld._41 - pSecond->m_mWorld._41;
  const float dy = pFirst->m_mWorld._42 - pSecond->m_mWorld._42;
  const float dz = pFirst->m_mWorld._43 - pSecond->m_mWorld._43;
  const float fDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The two markers a metre apart define the unit; markers at one place define nothing.
  if (!(fDistance >= kMinMarkerDistance)) {
    LogPrintf(GetMainLog(), "Dummy_meter01 and Dummy_meter02 are %f apart: the distance factor stays\n",
              static_cast<double>(fDistance));
    return;
  }
  const float fFactor = 1.0f / fDistance;
  if (SUCCEEDED(SetDistanceFactor(fFactor)))
    LogPrintf(GetMainLog(), " SetDistanceFactor: %f\n", static_cast<double>(fFactor));
  else
    LogSourceLine(__LINE__);
}

SoundObject* CScreensaverApp::LoadSound(const char* szName, bool b3D, bool bFrequencyControl) {
  auto* pSound = new SoundObject();
  const std::string strName = szName ? szName : "";
  if (m_bSoundOk) {
    if (!strName.empty()) LogPrintf(GetMainLog(), "Loading sound %s\n", strName.c_str());
    const size_t n = strName.size();
    const bool bWave =
        n > 4 && (strName.compare(n - 4, 4, ".wav") == 0 || strName.compare(n - 4, 4, ".WAV") == 0);
    if (FAILED(pSound->Create(0, strName, bWave ? SoundObject::WaveFile : SoundObject::OggFile, b3D,
                              bFrequencyControl)))
      LogSourceLine(__LINE__);
    else if (FAILED(pSound->SetVolume(static_cast<UINT>(PercentSetting("SoundsVolumePercentage")))))
      LogSourceLine(__LINE__);
  }
  // The first sound plays once in silence, so that the device is awake before a sound is heard.
  if (m_Sounds.empty() && pSound->m_pDSBuffer) {
    const UINT uVolume = pSound->GetVolume();
    pSound->SetVolume(0);
    pSound->PlayBuffer(false);
    pSound->Stop();
    pSound->SetVolume(uVolume);
  }
  m_Sounds.push_back(pSound);
  return pSound;
}

int CScreensaverApp::PercentSetting(const char* szName) {
  const int nPercent = m_Settings.GetNode(szName).GetInt();
  const int nClamped = nPercent < 0 ? 0 : nPercent > 100 ? 100 : nPercent;
  // Looked up by the text itself: a frame allocates nothing here.
  const auto logged = m_LoggedPercentSettings.find(szName);
  if (nClamped == nPercent) {
    if (logged != m_LoggedPercentSettings.end()) m_LoggedPercentSettings.erase(logged);
    return nPercent;
  }
  if (logged == m_LoggedPercentSettings.end() || logged->second != nPercent) {
    m_LoggedPercentSettings[szName] = nPercent;
    LogPrintf(GetMainLog(), "Error: %s %d is outside 0-100; %d used.\n", szName, nPercent, nClamped);
  }
  return nClamped;
}

void CScreensaverApp::SetSoundsVolume(int nPercent, bool bPositionedOnly) {
  const float fFull = static_cast<float>(PercentSetting("SoundsVolumePercentage"));
  const UINT uVolume = static_cast<UINT>(static_cast<int>(static_cast<float>(nPercent) / 100.0f * fFull));
  for (SoundObject* pSound : m_Sounds) {
    if (!pSound || (bPositionedOnly && !pSound->Is3D())) continue;
    pSound->SetVolume(uVolume);
  }
}

bool CScreensaverApp::OnVolumeMessage(HWND, UINT, WPARAM wParam, LPARAM) {
  // The monitor goes off (1) or comes back (0).
  const bool bOff = wParam != 0;
  SetSoundsVolume(bOff ? 0 : 100, false);
  if (m_pMusicPlayer) {
    const int nVolume = bOff ? 0 : PercentSetting("MusicVolumePercentage");
    m_pMusicPlayer->m_uFullVolume = static_cast<UINT>(nVolume);
    const int nCurrent = m_pMusicPlayer->m_nCurrentIndex;
    if (nCurrent >= 0 && nCurrent < static_cast<int>(m_pMusicPlayer->m_Tracks.size()))
      m_pMusicPlayer->m_Tracks[nCurrent]->SetVolume(nVolume);
  }
  return false;
}

void CScreensaverApp::UpdateSoundListener() {
  UpdateAllSoundPositions();
  Camera* pCamera = m_pMainScene ? m_pMainScene->GetCamera() : nullptr;
  if (!pCamera) return;
  const float* p = pCamera->GetWorldPosition();
  const D3DVECTOR vPosition = {p[0], p[1], p[2]};
  const D3DVECTOR vVelocity = {0.0f, 0.0f, 0.0f};
  // Each brings the view up to date first; the up vector follows the camera's axis exchange, as
  // its position does.
  const D3DXVECTOR3 front = pCamera->GetLookDirection();
  const D3DXVECTOR3 up = pCamera->GetUpVector();
  SetListenerParameters(vPosition, vVelocity, {front.x, front.y, front.z}, {up.x, up.y, up.z}, 0.0f);
}

void CScreensaverApp::ReleaseSounds() {
  for (SoundObject*& pSound : m_Sounds) {
    if (!pSound) continue;
    if (pSound->m_pDSBuffer) pSound->Stop();  // stopped and rewound
    delete pSound;
    pSound = nullptr;
  }
  // The player's destructor stops the music without a fade, releases the tracks and frees BASS.
  delete m_pMusicPlayer;
  m_pMusicPlayer = nullptr;
}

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
