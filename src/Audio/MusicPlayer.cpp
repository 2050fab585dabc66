#include "MusicPlayer.h"

#include "DirectShowObject.h"
#include "Log.h"
#include "OggStream.h"
#include "SoundObject.h"

BassFunctions g_Bass = {};

namespace {

template <typename F>
void Fetch(HMODULE hModule, const char* szName, F*& pfn) {
  pfn = reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, szName)));
}

}  // namespace

CMusicPlayer::CMusicPlayer()
    : m_hBassModule(LoadLibraryA("bass.dll")),
      m_FadeInTimer(GetGlobalTimer()),
      m_FadeOutTimer(GetGlobalTimer()) {
  LoadBass();
}

void CMusicPlayer::LoadBass() {
  g_Bass = {};
  if (!m_hBassModule) {
    LogPrintf(GetMainLog(), "Loading bass library FAILED!\n");
    return;
  }
  Fetch(m_hBassModule, "BASS_Init", g_Bass.BASS_Init);
  Fetch(m_hBassModule, "BASS_Free", g_Bass.BASS_Free);
  Fetch(m_hBassModule, "BASS_SetConfig", g_Bass.BASS_SetConfig);
  Fetch(m_hBassModule, "BASS_GetConfig", g_Bass.BASS_GetConfig);
  Fetch(m_hBassModule, "BASS_GetVersion", g_Bass.BASS_GetVersion);
  Fetch(m_hBassModule, "BASS_StreamCreateFile", g_Bass.BASS_StreamCreateFile);
  Fetch(m_hBassModule, "BASS_StreamFree", g_Bass.BASS_StreamFree);
  Fetch(m_hBassModule, "BASS_ChannelPlay", g_Bass.BASS_ChannelPlay);
  Fetch(m_hBassModule, "BASS_ChannelStop", g_Bass.BASS_ChannelStop);
  Fetch(m_hBassModule, "BASS_ErrorGetCode", g_Bass.BASS_ErrorGetCode);
  Fetch(m_hBassModule, "BASS_ChannelIsActive", g_Bass.BASS_ChannelIsActive);
  Fetch(m_hBassModule, "BASS_ChannelFlags", g_Bass.BASS_ChannelFlags);
  Fetch(m_hBassModule, "BASS_PluginLoad", g_Bass.BASS_PluginLoad);
  Fetch(m_hBassModule, "BASS_ChannelGetPosition", g_Bass.BASS_ChannelGetPosition);
  Fetch(m_hBassModule, "BASS_ChannelBytes2Seconds", g_Bass.BASS_ChannelBytes2Seconds);
  Fetch(m_hBassModule, "BASS_ChannelGetLength", g_Bass.BASS_ChannelGetLength);

  const BassFunctions& b = g_Bass;
  if (!b.BASS_Init || !b.BASS_Free || !b.BASS_SetConfig || !b.BASS_GetConfig || !b.BASS_GetVersion ||
      !b.BASS_StreamCreateFile || !b.BASS_StreamFree || !b.BASS_ChannelPlay || !b.BASS_ChannelStop ||
      !b.BASS_ChannelIsActive || !b.BASS_ChannelFlags || !b.BASS_ChannelGetPosition ||
      !b.BASS_ChannelBytes2Seconds || !b.BASS_ChannelGetLength) {
    if (b.BASS_GetVersion)
      LogPrintf(GetMainLog(), "Can't use bass library %x\n", (unsigned)b.BASS_GetVersion());
    return;
  }
  // Without the error function the messages show -1.
  auto errorCode = [] { return g_Bass.BASS_ErrorGetCode ? g_Bass.BASS_ErrorGetCode() : -1; };
  LogPrintf(GetMainLog(), "Using bass library %x\n", (unsigned)b.BASS_GetVersion());
  if (!b.BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    LogPrintf(GetMainLog(), "Bass init FAILED with error: %d!\n", errorCode());
    return;
  }
  m_bBassInUse = true;
  if (!b.BASS_PluginLoad) {
    LogPrintf(GetMainLog(), "Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  for (const char* szPlugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"})
    if (!b.BASS_PluginLoad(szPlugin, 0))
      LogPrintf(GetMainLog(), "Bass: FAILED to load %s with error: %d!\n", szPlugin, errorCode());
}

CMusicPlayer::~CMusicPlayer() {
  Stop(false);
  for (CMusicTrack* pTrack : m_Tracks) {
    pTrack->Release();
    delete pTrack;
  }
  m_Tracks.clear();
  FreeBass();
}

void CMusicPlayer::FreeBass() {
  if (!m_bBassInUse) return;
  g_Bass.BASS_Free();
  FreeLibrary(m_hBassModule);
  m_hBassModule = nullptr;
  m_bBassInUse = false;
}

bool CMusicPlayer::AddTrack(const std::string& strName, UINT uResourceId, int nType, int nMinVolume,
                            int nMaxVolume) {
  auto* pTrack = new CMusicTrack();
  bool bBass = false;
  if (m_bBassInUse) {
    HSTREAM hStream = 0;
    if (HRSRC hInfo = FindSoundResource(uResourceId, strName.c_str())) {
      HGLOBAL hData = LoadResource(nullptr, hInfo);
      const void* pData = hData ? LockResource(hData) : nullptr;
      if (!pData) {
        LogPrintf(GetMainLog(), "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        delete pTrack;
        return false;
      }
      // A module's resource stays in place after FreeResource, so the stream reads it for its life.
      hStream = g_Bass.BASS_StreamCreateFile(TRUE, pData, 0, SizeofResource(nullptr, hInfo), 0);
      FreeResource(hData);
    }
    if (!hStream) hStream = g_Bass.BASS_StreamCreateFile(FALSE, strName.c_str(), 0, 0, 0);
    if (hStream) {
      pTrack->SetBassStream(hStream);
      bBass = true;
    } else {
      LogPrintf(GetMainLog(), "BASS_StreamCreateFile FAILED with error: %d!\n",
                g_Bass.BASS_ErrorGetCode ? g_Bass.BASS_ErrorGetCode() : -1);
    }
  }
  if (!bBass) {
    if (nType == kDirectShow) {
      auto* pObject = new DirectShowObject();
      pTrack->SetDirectShowObject(pObject);
      if (!pObject->Init() || !pObject->Open(strName)) {
        pTrack->Release();
        delete pTrack;
        return false;
      }
    } else if (nType == kOggStream) {
      auto* pStream = new COggStream();
      pTrack->SetOggStream(pStream);
      if (!pStream->Init() || !pStream->Open(uResourceId, strName.c_str())) {
        pTrack->Release();
        delete pTrack;
        return false;
      }
    } else {
      auto* pSound = new SoundObject();
      pTrack->SetSoundObject(pSound);
      if (FAILED(pSound->Create(uResourceId, strName, nType, false, false))) {
        pTrack->Release();
        delete pTrack;
        return false;
      }
    }
  }
  pTrack->SetVolumeRange(nMinVolume, nMaxVolume);
  pTrack->SetVolume(0);
  m_Tracks.push_back(pTrack);
  return true;
}

void CMusicPlayer::Queue(int nCommand, int nInterrupt) {
  m_Queue.emplace_back(nCommand, nInterrupt);
  if (nInterrupt == 1) {
    while (m_Queue.front().second == 0) m_Queue.erase(m_Queue.begin());
    m_bInterrupted = true;
  }
}

void CMusicPlayer::Play(bool bLooped, bool bWithFades) {
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_nCurrentIndex == -1) m_nCurrentIndex = 0;
  m_bLooped = bLooped;
  m_bWithFades = bWithFades;
  Queue(kIdle, 1);
  if (bWithFades) {
    if (bLooped) {
      for (int c : {kStartVolume, kPlayLooped, kFadeIn, kFullVolume, kWaitFadeOutPoint}) Queue(c);
    } else {
      for (int c : {kStartVolume, kPlayOnce, kFadeIn, kFullVolume, kWaitFadeOutPoint, kFadeOut, kStartVolume,
                    kStop, kNext})
        Queue(c);
    }
  } else {
    Queue(kStartVolume);
    Queue(bLooped ? kPlayLooped : kPlayOnce);
    Queue(kFullVolume);
    if (!bLooped)
      for (int c : {kWaitEnd, kStop, kNext}) Queue(c);
  }
  Update();
}

void CMusicPlayer::Stop(bool bWithFade) {
  if (m_nState != kWaitEnd && m_nState != kWaitFadeOutPoint) return;
  Queue(kIdle, 1);
  if (bWithFade) {
    Queue(kFadeOut);
    Queue(kStartVolume);
  }
  Queue(kStop);
  Update();
}

void CMusicPlayer::TakeCommand(int nCommand) {
  m_nState = nCommand;
  CMusicTrack* pPlaying = PlayingTrack();
  switch (nCommand) {
    case kStop:
      if (pPlaying) pPlaying->Stop();
      m_nPlayingIndex = -1;
      break;
    case kPlayOnce:
    case kPlayLooped:
      m_nPlayingIndex = m_nCurrentIndex;
      if (CMusicTrack* pTrack = PlayingTrack()) pTrack->Play(nCommand == kPlayLooped);
      break;
    case kStartVolume:
      if (pPlaying) pPlaying->SetVolume(static_cast<int>(m_uStartVolume));
      break;
    case kFullVolume:
      if (pPlaying) pPlaying->SetVolume(static_cast<int>(m_uFullVolume));
      break;
    case kFadeOut:
      m_FadeOutTimer.SetTime(0.0f);
      return;
    case kFadeIn:
      m_FadeInTimer.SetTime(0.0f);
      return;
    case kNext:
      if (++m_nCurrentIndex >= static_cast<int>(m_Tracks.size())) m_nCurrentIndex = 0;
      if (m_Queue.empty()) Play(m_bLooped, m_bWithFades);
      break;
    default:  // 9, 10 and 11 only take the state
      return;
  }
  if (m_nState == nCommand) m_nState = kIdle;
}

void CMusicPlayer::Update() {
  if (m_nCurrentIndex == -1) return;
  for (;;) {
    if (!m_bInterrupted && m_nState != kIdle) break;
    if (m_nState == kIdle && m_Queue.empty()) break;
    if (m_Queue.empty()) {
      // Interrupted with nothing left: the command in progress is abandoned.
      m_bInterrupted = false;
      m_nState = kIdle;
      break;
    }
    const int nCommand = m_Queue.front().first;
    m_Queue.erase(m_Queue.begin());
    m_bInterrupted = !m_Queue.empty() && m_Queue.front().second == 1;
    TakeCommand(nCommand);
  }

  CMusicTrack* pPlaying = PlayingTrack();
  switch (m_nState) {
    case kWaitEnd:
      if (!pPlaying || !pPlaying->IsPlaying()) m_nState = kIdle;
      break;
    case kWaitFadeOutPoint:
      if (!pPlaying || !pPlaying->IsPlaying() ||
          pPlaying->GetPosition() > pPlaying->GetLength() - m_fFadeOutTime)
        m_nState = kIdle;
      break;
    case kFadeIn:
      if (pPlaying) {
        const float f = static_cast<float>(m_FadeInTimer.GetTime() / m_fFadeInTime);
        if (m_fFadeInTime > m_FadeInTimer.GetTime())
          pPlaying->SetVolume(static_cast<int>((1.0f - f) * m_uStartVolume + f * m_uFullVolume));
        else
          m_nState = kIdle;
      }
      break;
    case kFadeOut:
      if (pPlaying) {
        const float f = 1.0f - static_cast<float>(m_FadeOutTimer.GetTime() / m_fFadeOutTime);
        if (m_fFadeOutTime > m_FadeOutTimer.GetTime())
          pPlaying->SetVolume(static_cast<int>((1.0f - f) * m_uStartVolume + f * m_uFullVolume));
        else
          m_nState = kIdle;
      }
      break;
    default:
      break;
  }
}

void CMusicPlayer::ToggleMute() {
  for (CMusicTrack* pTrack : m_Tracks) pTrack->ToggleMute();
}

void CMusicPlayer::SetFullVolume(UINT uPercent) {
  m_uFullVolume = uPercent;
  if (CMusicTrack* pPlaying = PlayingTrack()) pPlaying->SetVolume(static_cast<int>(uPercent));
}
