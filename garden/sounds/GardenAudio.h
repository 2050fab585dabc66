// CGardenAudio: the garden's sounds and music. The ambient loop and the waterfall loop placed in
// the scene, both started on the first frame; the music tracks (the built-in one or the user's
// playlist), started once from silence and brought to the setting after the start fade.
#pragma once

#include <functional>
#include <string>

#include "TuningControl.h"

class CMusicPlayer;
class Scene;
class SoundObject;

class CGardenAudio {
 public:
  // Loads a sound effect: its name and whether it is placed in 3D. The loader's owner keeps it.
  typedef std::function<SoundObject*(const char* szName, bool b3D)> SoundLoader;

  // The loading-progress reports that the two sound effects give while they load.
  static int SoundLoadingSteps();
  // The two loops, the waterfall's at the scene's "Dummy_sound_waterfall01" when there is one.
  void InitSounds(const SoundLoader& load, Scene* pScene);
  // The built-in track at 30 percent of the playlist's scale, or the entries of the playlist text.
  static void AddMusicTracks(CMusicPlayer* pPlayer, bool bUsePlaylist, const std::string& playlistText);
  // The ambient loop's volume range and the waterfall's distances from the "Sounds." keys.
  void ApplySoundTuning(TuningControl* pTuning);
  // Each loop is started the first time.
  void UpdateAmbientSounds();
  // Once per run: the player from silence.
  void StartMusic(CMusicPlayer* pPlayer, bool bUsePlaylist);
  // The music started and has not reached its setting after the start fade.
  bool MusicFadePending() const { return m_bMusicStarted && !m_bMusicFadeEnded; }
  // Once, after the start fade: the player at its full volume.
  void EndMusicFade(CMusicPlayer* pPlayer, unsigned uVolume);
  // The sound list lets go of the loops: they are forgotten and would start again.
  void ReleaseSounds();

  SoundObject* GetAmbientSound() const { return m_pAmbientSound; }
  SoundObject* GetWaterfallSound() const { return m_pWaterfallSound; }
  bool MusicStarted() const { return m_bMusicStarted; }

 private:
  SoundObject* m_pAmbientSound = nullptr;  // the layer's sound list owns the sounds
  SoundObject* m_pWaterfallSound = nullptr;
  bool m_bAmbientStarted = false;
  bool m_bWaterfallStarted = false;
  bool m_bMusicStarted = false;    // once per run
  bool m_bMusicFadeEnded = false;  // the music has reached its setting after the start fade
};
