// CMusicTrack: one piece of music of the player's list with exactly one back end: a static sound,
// a DirectShow graph, a streamed Ogg file or a BASS stream.
//
// A playlist entry is a deferred track: it holds its name, type and range, and the player's worker
// (CMusicWorker) opens, plays, stops and closes its back end on its own thread when its turn comes.
// The main thread never waits for such a track: it posts what it wants (play, stop, volume, mute)
// and reads what the worker last made of it; the back end is touched only under a try-lock, and a
// value that finds it taken is kept for the worker to apply.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "BassLibrary.h"

class SoundObject;
class COggStream;
class DirectShowObject;
class CMusicWorker;

// Keeps what a thread that did not answer still holds, for good: never freed under it.
void KeepForEver(const void* pHeld);

class CMusicTrack {
 public:
  CMusicTrack() = default;
  // A deferred track of a playlist entry: no back end until the worker opens it.
  CMusicTrack(const std::string& strName, UINT uResourceId, int nType, CMusicWorker* pWorker);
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
  // Stops the track and frees its back end; false when a part of it did not answer and was left
  // behind, kept for good. pfnFreeing runs once the back end is stopped and closed, before it is
  // freed (the worker's hook: no abort may reach it then).
  bool Release(const std::function<void()>& pfnFreeing = nullptr);

  void SetVolumeRange(int nMin, int nMax) {
    m_nMinVolume = nMin;
    m_nMaxVolume = nMax;
  }
  void SetSoundObject(SoundObject* pSound) { m_pSound = pSound; }
  void SetDirectShowObject(DirectShowObject* pObject) { m_pDirectShowObject = pObject; }
  void SetOggStream(COggStream* pStream) { m_pOggStream = pStream; }
  void SetBassStream(HSTREAM hStream) { m_hBassStream = hStream; }

  // Makes the back end of the type (a BASS stream first when bBass) and opens it; on failure the
  // back end has logged why, and the caller releases it. pfnMade sees each back end object as soon as it
  // exists, before its open (the worker's hook to abort it).
  bool Open(const std::string& strName, UINT uResourceId, int nType, bool bBass,
            const std::function<void(COggStream*, DirectShowObject*)>& pfnMade = nullptr);

  // Deferred tracks.
  bool IsDeferred() const { return m_pWorker != nullptr; }
  // The entry could not be opened when it was tried; it is not tried again.
  bool HasFailed() const { return m_bFailed; }
  // A play was asked and the worker has not carried it out yet (its open may be in progress).
  bool IsOpening() const { return m_uAsked != m_uDone && m_nWanted != kWantStopped; }
  bool HasBackEnd() const { return m_pSound || m_pDirectShowObject || m_pOggStream || m_hBassStream; }
  // HasBackEnd for a thread other than the worker: read under the back end's lock, so it waits for
  // the worker's step in progress and is not for the frame loop.
  bool HoldsBackEnd();

  SoundObject* m_pSound = nullptr;
  DirectShowObject* m_pDirectShowObject = nullptr;
  COggStream* m_pOggStream = nullptr;
  HSTREAM m_hBassStream = 0;
  int m_nSavedBassVolume = 0;
  bool m_bBassMuted = false;
  int m_nMinVolume = 0;
  int m_nMaxVolume = 100;
  std::atomic<int> m_nVolume{100};

  // The entry the track plays.
  std::string m_strName;
  UINT m_uResourceId = 0;
  int m_nType = 0;
  int m_nIndex = -1;  // place in the player's list

 private:
  friend class CMusicWorker;
  enum { kWantStopped = 0, kWantOnce = 1, kWantLooped = 2 };

  // What the main thread wants, and what the worker has carried out.
  void Ask(int nWanted);
  // Volume and mute as wanted, on the back end; under m_BackEndLock.
  void ApplyWantedLocked();
  // The main thread's volume or mute: applied now when the back end is free, else by the worker.
  void ApplyOrKeep();
  // Starts the workers of a back end that opened, waiting for work.
  void StartBackEndWorkers();
  // The back end's own steps, on whichever thread owns it.
  void PlayBackEnd(bool bLooped);
  void StopBackEnd();
  bool BackEndPlays();
  float BackEndPosition();
  float BackEndLength();
  void ToggleBackEndMute();
  void SetBackEndVolume(int v);

  CMusicWorker* m_pWorker = nullptr;
  std::atomic<int> m_nWanted{kWantStopped};
  std::atomic<unsigned> m_uAsked{0};
  std::atomic<unsigned> m_uDone{0};
  std::atomic<bool> m_bFailed{false};
  std::atomic<bool> m_bWantMuted{false};
  std::atomic<bool> m_bPendingSettings{false};  // volume or mute kept for the worker
  // Guards the back end of a deferred track; the main thread only tries it.
  std::mutex m_BackEndLock;
  // Under m_BackEndLock: what the back end was last given.
  int m_nAppliedVolume = -1;
  bool m_bAppliedMuted = false;
  // What the main thread read last, for when the back end is taken.
  std::atomic<bool> m_bSeenPlaying{false};
  std::atomic<float> m_fSeenPosition{0.0f};
  std::atomic<float> m_fSeenLength{0.0f};
};
