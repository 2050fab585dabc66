// The garden's sounds: the ambient loop, the waterfall placed in the scene, the music tracks (the
// built-in one or the user's playlist), their tuning and their start.
#include "GardenAudio.h"

#include <climits>
#include <string>

#include "MusicPlayer.h"
#include "NameList.h"
#include "Object.h"
#include "Scene.h"
#include "SoundObject.h"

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

int CGardenAudio::SoundLoadingSteps() {
  int nSteps = 0;
  for (const char* szName : {kAmbientSound, kWaterfallSound})
    nSteps += SoundObject::LoadingSteps(0, szName, SoundObject::OggFile);
  return nSteps;
}

void CGardenAudio::InitSounds(const SoundLoader& load, Scene* pScene) {
  m_pAmbientSound = load(kAmbientSound, false);
  m_pWaterfallSound = load(kWaterfallSound, true);
  if (Object* pPlace = pScene ? pScene->GetObject("Dummy_sound_waterfall01", 3) : nullptr) {
    m_pWaterfallSound->AttachToObject(pPlace);
    m_pWaterfallSound->UpdatePosition();
  }
}

void CGardenAudio::AddMusicTracks(CMusicPlayer* pPlayer, bool bUsePlaylist, const std::string& playlistText) {
  if (!bUsePlaylist) {
    pPlayer->AddTrack("music01.ogg", CMusicPlayer::kOggStream, 0, 100);
    // The built-in music at 30 percent of the playlist tracks' scale.
    if (!pPlayer->m_Tracks.empty()) pPlayer->m_Tracks.front()->SetVolumeRange(0, 30);
    return;
  }
  Playlist playlist;
  playlist.AddEntries(playlistText, "");
  // Each entry is opened when its turn comes, on the player's worker.
  for (const std::string& entry : playlist.m_Entries) pPlayer->AddPlaylistEntry(entry, TrackType(entry), 0, 100);
}

void CGardenAudio::ApplySoundTuning(TuningControl* pTuning) {
  // Sound may be off: then neither sound exists.
  if (m_pAmbientSound) {
    const float fMax = *pTuning->GetValueWithDefault("Sounds.Ambient.MaxVolume", 100.0f);
    const UINT uMax = !(fMax > 0.0f) ? 0 : fMax >= 4294967040.0f ? UINT_MAX : static_cast<UINT>(fMax);
    m_pAmbientSound->SetVolumeRange(0, uMax);
    m_pAmbientSound->SetVolume(m_pAmbientSound->m_uVolume);  // the percentage it was given, not the buffer's
  }
  if (m_pWaterfallSound)
    m_pWaterfallSound->SetObjectProperties(*pTuning->GetValue("Sounds.Waterfall.MinDistance"),
                                           *pTuning->GetValue("Sounds.Waterfall.MaxDistance"));
}

void CGardenAudio::UpdateAmbientSounds() {
  if (!m_bAmbientStarted && m_pAmbientSound) {
    m_bAmbientStarted = true;
    m_pAmbientSound->PlayBuffer(true);
  }
  if (!m_bWaterfallStarted && m_pWaterfallSound) {
    m_bWaterfallStarted = true;
    m_pWaterfallSound->PlayBuffer(true);
  }
}

void CGardenAudio::StartMusic(CMusicPlayer* pPlayer, bool bUsePlaylist) {
  if (m_bMusicStarted) return;
  m_bMusicStarted = true;
  // From silence: the player's volume and a current track's are 0 when it starts, and the start
  // fade raises the player's volume from the next frame on.
  pPlayer->m_uFullVolume = 0;
  const int nCurrent = pPlayer->m_nCurrentIndex;
  if (nCurrent >= 0 && nCurrent < static_cast<int>(pPlayer->m_Tracks.size())) pPlayer->m_Tracks[nCurrent]->SetVolume(0);
  pPlayer->Play(!bUsePlaylist, false);
}

void CGardenAudio::EndMusicFade(CMusicPlayer* pPlayer, unsigned uVolume) {
  if (!MusicFadePending()) return;
  m_bMusicFadeEnded = true;
  pPlayer->SetFullVolume(uVolume);
}

void CGardenAudio::ReleaseSounds() {
  m_pAmbientSound = nullptr;
  m_pWaterfallSound = nullptr;
  m_bAmbientStarted = false;
  m_bWaterfallStarted = false;
}
