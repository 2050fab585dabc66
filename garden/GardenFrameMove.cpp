// CVellinGarden's frame step: the start-up fade of picture, sounds and music, the sounds in step
// with the camera fade, the music started once and the music player advanced.
#include <climits>
#include <cmath>

#include "MusicPlayer.h"
#include "Timer.h"
#include "VellinGarden.h"

namespace {

const double kStartFadeSeconds = 3.0;

// A non-negative volume truncated toward zero, kept inside UINT.
UINT TruncateVolume(double fVolume) {
  if (!(fVolume > 0.0)) return 0;
  return fVolume >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<UINT>(fVolume);
}

}  // namespace

HRESULT CVellinGarden::FrameMove() {
  const double t = m_pAppTimer ? m_pAppTimer->GetTime() : 0.0;
  if (t < kStartFadeSeconds) {
    const float f = static_cast<float>(t / kStartFadeSeconds);
    m_fFadeLevel = std::sin(f * 3.14159265f / 2.0f);
    if (m_bSoundOk) SetSoundsVolume(static_cast<int>(f * 100.0f), false);
    if (m_bMusicOk && m_pMusicPlayer) {
      const UINT uVolume = TruncateVolume(static_cast<double>(static_cast<UINT>(
                                              m_Settings.GetNode("MusicVolumePercentage").GetInt())) *
                                          m_fFadeLevel);
      m_pMusicPlayer->SetFullVolume(uVolume);
      StartMusic();
    }
  } else {
    if (!(*m_Tuning.GetValue("ControlledCamera.Enable") > 0.0f) && m_bSoundOk)
      SetSoundsVolume(static_cast<int>(m_cameraSelector.GetFadeFactor() * 100.0f), false);
    // A first frame after the fade time (a slow load) still starts the music, at its full volume.
    if (m_bMusicOk && m_pMusicPlayer && !m_bMusicStarted) {
      m_pMusicPlayer->SetFullVolume(static_cast<UINT>(m_Settings.GetNode("MusicVolumePercentage").GetInt()));
      StartMusic();
    }
  }
  UpdateAmbientSounds();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}

void CVellinGarden::StartMusic() {
  if (m_bMusicStarted) return;
  m_bMusicStarted = true;
  // From silence up to the player's volume; a current track is silenced before.
  m_pMusicPlayer->m_uStartVolume = 0;
  const int nCurrent = m_pMusicPlayer->m_nCurrentIndex;
  if (nCurrent >= 0 && nCurrent < static_cast<int>(m_pMusicPlayer->m_Tracks.size()))
    m_pMusicPlayer->m_Tracks[nCurrent]->SetVolume(0);
  m_pMusicPlayer->Play(m_Settings.GetNode("UsePlaylist").GetInt() == 0, false);
}
