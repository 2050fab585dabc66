// CVellinGarden's frame step: the start-up fade of picture, sounds and music, the sounds in step
// with the camera fade, the music started once and the music player advanced.
#include <cmath>

#include "MusicPlayer.h"
#include "Timer.h"
#include "VellinGarden.h"

namespace {

const double kStartFadeSeconds = 3.0;

// The music volume setting (0-100) times the factor, truncated.
UINT MusicVolume(int nPercent, float fFactor) {
  const double fVolume = static_cast<double>(nPercent) * fFactor;
  return fVolume > 0.0 ? static_cast<UINT>(fVolume) : 0;
}

}  // namespace

HRESULT CVellinGarden::FrameMove() {
  const double t = m_pAppTimer ? m_pAppTimer->GetTime() : 0.0;
  if (t < kStartFadeSeconds) {
    const float f = static_cast<float>(t / kStartFadeSeconds);
    m_fFadeLevel = std::sin(f * 3.14159265f / 2.0f);
    if (m_bSoundOk) SetSoundsVolume(static_cast<int>(f * 100.0f), false);
    if (m_bMusicOk && m_pMusicPlayer) {
      m_pMusicPlayer->SetFullVolume(MusicVolume(PercentSetting("MusicVolumePercentage"), m_fFadeLevel));
      StartMusic();
    }
  } else {
    if (!(*m_Tuning.GetValue("ControlledCamera.Enable") > 0.0f) && m_bSoundOk)
      SetSoundsVolume(static_cast<int>(m_cameras.GetFadeFactor() * 100.0f), false);
    // The fade's last frame came short of the setting (its factor was still below 1).
    if (m_audio.MusicFadePending() && m_pMusicPlayer)
      m_audio.EndMusicFade(m_pMusicPlayer, MusicVolume(PercentSetting("MusicVolumePercentage"), 1.0f));
  }
  UpdateAmbientSounds();
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}
