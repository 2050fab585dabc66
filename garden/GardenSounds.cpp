// CVellinGarden's sounds: the ambient loop, the waterfall placed in the scene, the music tracks
// (the built-in one or the user's playlist) and their tuning.
#include <climits>
#include <string>

#include "DirectSoundDevice.h"
#include "MusicPlayer.h"
#include "NameList.h"
#include "Scene.h"
#include "SoundObject.h"
#include "SystemUtils.h"
#include "VellinGarden.h"

namespace {

// Only the exact ending "ogg" is read as an Ogg stream; everything else goes through DirectShow.
int TrackType(const std::string& entry) {
  const size_t n = entry.size();
  return n >= 3 && entry.compare(n - 3, 3, "ogg") == 0 ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow;
}

// The sound effects, each decoded whole at load time.
const char kAmbientSound[] = "ambient01.ogg";
const char kWaterfallSound[] = "river.ogg";

}  // namespace

int CVellinGarden::SoundLoadingSteps() {
  int nSteps = 0;
  for (const char* szName : {kAmbientSound, kWaterfallSound})
    nSteps += SoundObject::LoadingSteps(0, szName, SoundObject::OggFile);
  return nSteps;
}

void CVellinGarden::InitSounds() {
  // The garden's part runs with the layer's part it follows, once each.
  const bool bSoundPending = m_bSoundInitPending;
  const bool bMusicPending = m_bMusicPlayerPending;
  CScreensaverApp::InitSounds();

  if (bSoundPending && m_bSoundOk) {
    m_pAmbientSound = LoadSound(kAmbientSound, false, false);
    m_pWaterfallSound = LoadSound(kWaterfallSound, true, false);
    if (Object* pPlace = m_pMainScene ? m_pMainScene->GetObject("Dummy_sound_waterfall01", 3) : nullptr) {
      m_pWaterfallSound->AttachToObject(pPlace);
      m_pWaterfallSound->UpdatePosition();
    }
    ApplySoundTuning();
  }

  if (bMusicPending && m_bMusicOk && m_pMusicPlayer) {
    if (m_Settings.GetNode("UsePlaylist").GetInt() == 0) {
      m_pMusicPlayer->AddTrack("music01.ogg", CMusicPlayer::kOggStream, 0, 100);
      // The built-in music at 30 percent of the playlist tracks' scale.
      if (!m_pMusicPlayer->m_Tracks.empty()) m_pMusicPlayer->m_Tracks.front()->SetVolumeRange(0, 30);
    } else {
      std::string strText;
      ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "PlayList", strText, true);
      Playlist playlist;
      playlist.AddEntries(strText, "");
      for (const std::string& entry : playlist.m_Entries) m_pMusicPlayer->AddTrack(entry, TrackType(entry), 0, 100);
    }
  }
}

void CVellinGarden::ApplySoundTuning() {
  // Sound may be off: then neither sound exists.
  if (m_pAmbientSound) {
    const float fMax = *m_Tuning.GetValueWithDefault("Sounds.Ambient.MaxVolume", 100.0f);
    const UINT uMax = !(fMax > 0.0f) ? 0 : fMax >= 4294967040.0f ? UINT_MAX : static_cast<UINT>(fMax);
    m_pAmbientSound->SetVolumeRange(0, uMax);
    m_pAmbientSound->SetVolume(m_pAmbientSound->m_uVolume);  // the percentage it was given, not the buffer's
  }
  if (m_pWaterfallSound)
    m_pWaterfallSound->SetObjectProperties(*m_Tuning.GetValue("Sounds.Waterfall.MinDistance"),
                                           *m_Tuning.GetValue("Sounds.Waterfall.MaxDistance"));
  if (m_bSoundOk) SetRolloffFactor(*m_Tuning.GetValueWithDefault("Sounds.RolloffFactor", 1.0f));
}

void CVellinGarden::UpdateAmbientSounds() {
  if (!m_bSoundOk) return;
  if (!m_bAmbientStarted && m_pAmbientSound) {
    m_bAmbientStarted = true;
    m_pAmbientSound->PlayBuffer(true);
  }
  if (!m_bWaterfallStarted && m_pWaterfallSound) {
    m_bWaterfallStarted = true;
    m_pWaterfallSound->PlayBuffer(true);
  }
}
