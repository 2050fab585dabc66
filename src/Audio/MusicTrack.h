// CMusicTrack: one piece of music of the player's list with exactly one back end: a static sound,
// a DirectShow graph, a streamed Ogg file or a BASS stream.
#pragma once

#include <windows.h>

#include "BassLibrary.h"

class SoundObject;
class COggStream;
class DirectShowObject;

class CMusicTrack {
 public:
  CMusicTrack() = default;
  ~CMusicTrack() { Release(); }
  CMusicTrack(const CMusicTrack&) = delete;
  CMusicTrack& operator=(const CMusicTrack&) = delete;

  void Play(bool bLooped);
  void Stop();
  // Maps the percent into the track's range and passes it to the back end.
  void SetVolume(int nPercent);
  int GetVolume() const { return m_nVolume; }
  bool IsPlaying();
  // Silences the back end, remembering its volume, or gives the volume back.
  void ToggleMute();
  float GetPosition();
  float GetLength();
  // Stops the track and frees its back end.
  void Release();

  void SetVolumeRange(int nMin, int nMax) {
    m_nMinVolume = nMin;
    m_nMaxVolume = nMax;
  }
  void SetSoundObject(SoundObject* pSound) { m_pSound = pSound; }
  void SetDirectShowObject(DirectShowObject* pObject) { m_pDirectShowObject = pObject; }
  void SetOggStream(COggStream* pStream) { m_pOggStream = pStream; }
  void SetBassStream(HSTREAM hStream) { m_hBassStream = hStream; }

  SoundObject* m_pSound = nullptr;
  DirectShowObject* m_pDirectShowObject = nullptr;
  COggStream* m_pOggStream = nullptr;
  HSTREAM m_hBassStream = 0;
  int m_nSavedBassVolume = 0;
  bool m_bBassMuted = false;
  int m_nMinVolume = 0;
  int m_nMaxVolume = 100;
  int m_nVolume = 100;
};
