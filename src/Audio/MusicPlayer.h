// CMusicPlayer: plays its list of tracks one after another, once or looped, with fades. Its
// operations queue short programs of commands; Update, once per frame, carries them out.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "MusicTrack.h"
#include "MusicWorker.h"
#include "Timer.h"

class CMusicPlayer {
 public:
  // Commands of the queue (3 is not used).
  enum {
    kStop = 0,
    kPlayOnce = 1,
    kPlayLooped = 2,
    kStartVolume = 4,
    kFullVolume = 5,
    kFadeOut = 6,
    kFadeIn = 7,
    kNext = 8,
    kWaitEnd = 9,
    kWaitFadeOutPoint = 10,
    kIdle = 11
  };
  // Track types of AddTrack; any other type is a static sound of that reader type.
  enum { kOggStream = 1, kDirectShow = 2 };

  // Loads "bass.dll" from the program's folder when it is there; without it every track uses its own
  // back end.
  CMusicPlayer();
  ~CMusicPlayer();
  CMusicPlayer(const CMusicPlayer&) = delete;
  CMusicPlayer& operator=(const CMusicPlayer&) = delete;

  bool AddTrack(const std::string& strName, UINT uResourceId, int nType, int nMinVolume, int nMaxVolume);
  bool AddTrack(const std::string& strName, int nType, int nMinVolume, int nMaxVolume) {
    return AddTrack(strName, 0, nType, nMinVolume, nMaxVolume);
  }
  // Adds a playlist entry as a deferred track: nothing is opened until its turn, when the player's
  // worker opens it (a failure is logged then, once, and the entry is skipped from then on).
  bool AddPlaylistEntry(const std::string& strName, int nType, int nMinVolume, int nMaxVolume);
  // Adds every entry of a playlist file as a deferred track: names ending in "ogg" as Ogg streams,
  // the others through DirectShow. False when the playlist cannot be read or names no existing file.
  bool AddPlaylist(const std::string& strFile, int nMinVolume, int nMaxVolume);
  void Play(bool bLooped, bool bWithFades);
  // Only while a track is waited for: stops it, after a fade-out when asked.
  void Stop(bool bWithFade);
  // Stops the current track (with a fade-out when asked) and plays the next one.
  void PlayNext(bool bLooped, bool bWithFades);
  // Stops a waited-for track at once, without a fade.
  void StopNow();
  void Update();
  void SetFadeInTime(float fSeconds) { m_fFadeInTime = fSeconds; }
  void SetFadeOutTime(float fSeconds) { m_fFadeOutTime = fSeconds; }
  void SetCurrentIndex(int nIndex) { m_nCurrentIndex = nIndex; }
  // CMusicTrack::ToggleMute on every track.
  void ToggleMute();
  void SetFullVolume(UINT uPercent);
  // The library's free function and FreeLibrary, when the player started it; the last such player
  // clears the library's function pointers.
  void FreeBass();

  HMODULE m_hBassModule = nullptr;
  bool m_bBassInUse = false;
  std::vector<std::pair<int, int>> m_Queue;  // (command, interrupt), first at the front
  bool m_bInterrupted = false;
  int m_nState = 0;
  std::vector<CMusicTrack*> m_Tracks;
  int m_nCurrentIndex = -1;
  int m_nPlayingIndex = -1;
  bool m_bLooped = false;
  bool m_bWithFades = false;
  CAdjustableLocalTimer m_FadeInTimer;
  CAdjustableLocalTimer m_FadeOutTimer;
  float m_fFadeInTime = 1.0f;
  float m_fFadeOutTime = 2.0f;
  UINT m_uFullVolume = 100;
  UINT m_uStartVolume = 0;
  // Opens, plays and closes the deferred tracks; made with the first one.
  CMusicWorker* m_pWorker = nullptr;

 private:
  void Append(CMusicTrack* pTrack);
  // The first track from nIndex on (wrapping) that has not failed to open; -1 when every one has.
  int PlayableFrom(int nIndex) const;
  bool NothingPlayable() const {
    return m_pWorker && m_pWorker->FailedCount() >= static_cast<int>(m_Tracks.size());
  }
  void Queue(int nCommand, int nInterrupt = 0);
  // Carries out a command taken from the queue; true when it is done at once.
  void TakeCommand(int nCommand);
  CMusicTrack* PlayingTrack() const {
    return m_nPlayingIndex >= 0 && m_nPlayingIndex < static_cast<int>(m_Tracks.size())
               ? m_Tracks[m_nPlayingIndex]
               : nullptr;
  }
  void LoadBass();
  // Without tracks only updates and answers false; otherwise stores the flags and queues the
  // interrupt that drops the program in progress.
  bool BeginProgram(bool bLooped, bool bWithFades);
  // A track is waited for (to its end or to its fade-out point).
  bool IsWaiting() const { return m_nState == kWaitEnd || m_nState == kWaitFadeOutPoint; }
  // The fade's volume: f of the way from the start volume to the full volume.
  int FadeVolume(double f) const;
};
