#include "MusicTrack.h"

#include "DirectShowObject.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "MusicWorker.h"
#include "OggStream.h"
#include "SoundObject.h"

#include <algorithm>
#include <vector>

void KeepForEver(const void* pHeld) {
  static std::mutex* pLock = new std::mutex;
  static std::vector<const void*>* pKept = new std::vector<const void*>;
  std::lock_guard<std::mutex> lock(*pLock);
  pKept->push_back(pHeld);
}

CMusicTrack::CMusicTrack(const std::string& strName, UINT uResourceId, int nType, CMusicWorker* pWorker)
    : m_strName(strName), m_uResourceId(uResourceId), m_nType(nType), m_pWorker(pWorker) {}

bool CMusicTrack::Open(const std::string& strName, UINT uResourceId, int nType, bool bBass,
                       const std::function<void(COggStream*, DirectShowObject*)>& pfnMade) {
  m_strName = strName;
  m_uResourceId = uResourceId;
  m_nType = nType;
  if (bBass) {
    HSTREAM hStream = 0;
    if (HRSRC hInfo = FindSoundResource(uResourceId, strName.c_str())) {
      HGLOBAL hData = LoadResource(nullptr, hInfo);
      const void* pData = hData ? LockResource(hData) : nullptr;
      if (!pData) {
        LogPrintf(GetMainLog(), "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        return false;
      }
      // A module's resource stays in place after FreeResource, so the stream reads it for its life.
      hStream = g_Bass.BASS_StreamCreateFile(TRUE, pData, 0, SizeofResource(nullptr, hInfo), 0);
      FreeResource(hData);
    }
    if (!hStream) hStream = g_Bass.BASS_StreamCreateFile(FALSE, strName.c_str(), 0, 0, 0);
    if (hStream) {
      SetBassStream(hStream);
      return true;
    }
    LogPrintf(GetMainLog(), "BASS_StreamCreateFile FAILED with error: %d!\n",
              g_Bass.BASS_ErrorGetCode ? g_Bass.BASS_ErrorGetCode() : -1);
  }
  bool bOpened;
  if (nType == CMusicPlayer::kDirectShow) {
    auto* pObject = new DirectShowObject();
    SetDirectShowObject(pObject);
    if (pfnMade) pfnMade(nullptr, pObject);
    bOpened = pObject->Init() && pObject->Open(strName);
  } else if (nType == CMusicPlayer::kOggStream) {
    auto* pStream = new COggStream();
    SetOggStream(pStream);
    if (pfnMade) pfnMade(pStream, nullptr);
    bOpened = pStream->Init() && pStream->Open(uResourceId, strName.c_str());
  } else {
    auto* pSound = new SoundObject();
    // The track mutes its sound: in the sound list as well, a mute of sounds and music together
    // would toggle it twice.
    RemoveFromSoundList(pSound);
    SetSoundObject(pSound);
    bOpened = SUCCEEDED(pSound->Create(uResourceId, strName, nType, false, false));
  }
  if (bOpened) StartBackEndWorkers();
  return bOpened;
}

// Made as the back end opens (ahead of its turn, for a playlist entry), not at its first play: on a
// busy machine a new thread may wait long for its first run, where one that waits for work wakes at
// once, and the music would wait with them (a ring played past its end, a decoder that refilled it
// late). Until the play they wait for work.
void CMusicTrack::StartBackEndWorkers() {
  if (m_pDirectShowObject) m_pDirectShowObject->CThreadT<1>::Resume();
  if (m_pOggStream) {
    m_pOggStream->CThreadT<1>::Resume();
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->CThreadT<1>::Resume();
  }
}

void CMusicTrack::Ask(int nWanted) {
  m_nWanted = nWanted;
  ++m_uAsked;
  m_pWorker->Post(this);
}

void CMusicTrack::Play(bool bLooped) {
  if (IsDeferred())
    Ask(bLooped ? kWantLooped : kWantOnce);
  else
    PlayBackEnd(bLooped);
}

void CMusicTrack::Stop() {
  if (IsDeferred())
    Ask(kWantStopped);
  else
    StopBackEnd();
}

void CMusicTrack::SetVolume(int nPercent) {
  int v = nPercent;
  if (!(m_nMinVolume == 0 && m_nMaxVolume == 100))
    v = static_cast<int>(static_cast<float>(m_nMaxVolume - m_nMinVolume) *
                             (static_cast<float>(nPercent) * 0.01f) +
                         static_cast<float>(m_nMinVolume));
  m_nVolume = v;
  if (IsDeferred())
    ApplyOrKeep();
  else
    SetBackEndVolume(v);
}

void CMusicTrack::ToggleMute() {
  if (IsDeferred()) {
    m_bWantMuted = !m_bWantMuted;
    ApplyOrKeep();
  } else {
    ToggleBackEndMute();
  }
}

bool CMusicTrack::IsPlaying() {
  if (!IsDeferred()) return BackEndPlays();
  if (m_bFailed) return false;
  // A play on its way counts as playing: the player waits for it rather than skip the track.
  if (m_uAsked != m_uDone) return m_nWanted != kWantStopped;
  std::unique_lock<std::mutex> lock(m_BackEndLock, std::try_to_lock);
  if (lock.owns_lock()) m_bSeenPlaying = BackEndPlays();
  return m_bSeenPlaying;
}

float CMusicTrack::GetPosition() {
  if (!IsDeferred()) return BackEndPosition();
  if (m_uAsked != m_uDone) return 0.0f;
  std::unique_lock<std::mutex> lock(m_BackEndLock, std::try_to_lock);
  if (lock.owns_lock()) m_fSeenPosition = BackEndPosition();
  return m_fSeenPosition;
}

float CMusicTrack::GetLength() {
  if (!IsDeferred()) return BackEndLength();
  std::unique_lock<std::mutex> lock(m_BackEndLock, std::try_to_lock);
  if (lock.owns_lock() && HasBackEnd()) m_fSeenLength = BackEndLength();
  return m_fSeenLength;
}

bool CMusicTrack::HoldsBackEnd() {
  std::lock_guard<std::mutex> lock(m_BackEndLock);
  return HasBackEnd();
}

void CMusicTrack::ApplyOrKeep() {
  std::unique_lock<std::mutex> lock(m_BackEndLock, std::try_to_lock);
  if (lock.owns_lock()) {
    ApplyWantedLocked();
    return;
  }
  m_bPendingSettings = true;
  m_pWorker->Post(this);
}

void CMusicTrack::ApplyWantedLocked() {
  m_bPendingSettings = false;
  if (!HasBackEnd()) return;  // the open applies them
  const int v = m_nVolume;
  if (v != m_nAppliedVolume) {
    SetBackEndVolume(v);
    m_nAppliedVolume = v;
  }
  const bool bMuted = m_bWantMuted;
  if (bMuted != m_bAppliedMuted) {
    ToggleBackEndMute();
    m_bAppliedMuted = bMuted;
  }
}

void CMusicTrack::PlayBackEnd(bool bLooped) {
  if (m_pSound) {
    m_pSound->PlayBuffer(bLooped);
  } else if (m_pDirectShowObject) {
    if (m_pDirectShowObject->m_pMediaControl) m_pDirectShowObject->Play(bLooped);
  } else if (m_pOggStream) {
    m_pOggStream->Play(bLooped);
  } else if (m_hBassStream) {
    g_Bass.BASS_ChannelFlags(m_hBassStream, bLooped ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
    g_Bass.BASS_ChannelPlay(m_hBassStream, TRUE);
  }
}

void CMusicTrack::StopBackEnd() {
  if (m_pSound) {
    if (m_pSound->m_pDSBuffer) m_pSound->Stop();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Stop();
  } else if (m_pOggStream) {
    m_pOggStream->Stop();
  } else if (m_hBassStream) {
    g_Bass.BASS_ChannelStop(m_hBassStream);
  }
}

void CMusicTrack::SetBackEndVolume(int v) {
  if (m_pSound) {
    m_pSound->SetVolume(static_cast<UINT>(v));
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->SetVolume(v);
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->SetVolume(v);
  } else if (m_hBassStream) {
    if (m_bBassMuted)
      m_nSavedBassVolume = v * 100;
    else
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, static_cast<DWORD>(v * 100));
  }
}

void CMusicTrack::ToggleBackEndMute() {
  if (m_pSound) {
    m_pSound->ToggleMute();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->ToggleMute();
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->ToggleMute();
  } else if (m_hBassStream) {
    if (!m_bBassMuted) {
      m_nSavedBassVolume = static_cast<int>(g_Bass.BASS_GetConfig(BASS_CONFIG_GVOL_STREAM));
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
      m_bBassMuted = true;
    } else {
      m_bBassMuted = false;
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, static_cast<DWORD>(m_nSavedBassVolume));
    }
  }
}

namespace {

float BassSeconds(HSTREAM hStream, QWORD bytes) {
  if (bytes == static_cast<QWORD>(-1)) return 0.0f;
  const float seconds = static_cast<float>(g_Bass.BASS_ChannelBytes2Seconds(hStream, bytes));
  return seconds > 0.0f ? seconds : 0.0f;
}

}  // namespace

bool CMusicTrack::BackEndPlays() {
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShowObject) return m_pDirectShowObject->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying() && !m_pOggStream->PlayedOnceToItsEnd();
  if (m_hBassStream) return g_Bass.BASS_ChannelIsActive(m_hBassStream) == BASS_ACTIVE_PLAYING;
  return false;
}

float CMusicTrack::BackEndPosition() {
  if (m_pSound) return 0.0f;
  if (m_pDirectShowObject) return m_pDirectShowObject->GetPosition();
  if (m_pOggStream) return m_pOggStream->HeardPosition();
  if (m_hBassStream)
    return BassSeconds(m_hBassStream, g_Bass.BASS_ChannelGetPosition(m_hBassStream, BASS_POS_BYTE));
  return 0.0f;
}

float CMusicTrack::BackEndLength() {
  if (m_pSound) return m_pSound->GetDuration();
  if (m_pDirectShowObject) return m_pDirectShowObject->GetLength();
  if (m_pOggStream) return m_pOggStream->GetLength();
  if (m_hBassStream)
    return BassSeconds(m_hBassStream, g_Bass.BASS_ChannelGetLength(m_hBassStream, BASS_POS_BYTE));
  return 0.0f;
}

// The back end leaves the track under the lock and is destroyed outside it, so that the main
// thread's try-lock never finds it half gone.
bool CMusicTrack::Release(const std::function<void()>& pfnFreeing) {
  SoundObject* pSound;
  DirectShowObject* pObject;
  COggStream* pStream;
  HSTREAM hStream;
  {
    std::lock_guard<std::mutex> lock(m_BackEndLock);
    // An Ogg stream's close stops it, and waits for its decoding only so long.
    if (!m_pOggStream) StopBackEnd();
    pSound = m_pSound;
    pObject = m_pDirectShowObject;
    pStream = m_pOggStream;
    hStream = m_hBassStream;
    m_pSound = nullptr;
    m_pDirectShowObject = nullptr;
    m_pOggStream = nullptr;
    m_hBassStream = 0;
    m_nAppliedVolume = -1;
    m_bAppliedMuted = false;
    m_bBassMuted = false;
    m_bSeenPlaying = false;
  }
  // The graph and its worker go while an abort can still reach them.
  if (pObject) pObject->Release();
  const bool bClosed = !pStream || pStream->Close(COggStream::kCloseWithinMs);
  if (pfnFreeing) pfnFreeing();
  delete pSound;
  delete pObject;
  if (bClosed)
    delete pStream;
  else
    KeepForEver(pStream);
  if (hStream && g_Bass.BASS_StreamFree) g_Bass.BASS_StreamFree(hStream);
  return bClosed;
}
