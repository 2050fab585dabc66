/*
 * Sequences music tracks through a small command machine and binds the optional BASS library,
 * whose function pointers sit in one table shared by players and tracks. The public operations
 * append (command, interrupt) pairs; Update runs instant commands in a row until one takes a
 * lasting state, a fade or a wait, and then polls that state until it turns idle and the next
 * command may go. A play-once program ends in kNext, which calls Play again and so carries the
 * music through the list and round to its start. On teardown the worker quits before the tracks
 * are deleted, and the tracks go before the library.
 */
#include "MusicPlayer.h"

#include "DirectShowObject.h"
#include "FileUtils.h"
#include "Log.h"
#include "NameList.h"
#include "OggStream.h"
#include "SoundObject.h"

BassFunctions g_Bass = {};

namespace {

// F is deduced from the table's member, so the signature and calling convention come from there.
// An export the module lacks leaves a null pointer, which LoadBass tests before use.
template <typename F>
void Fetch(HMODULE hModule, const char* szName, F*& pfn) {
  pfn = reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, szName)));
}

// Players that started the library and have not let it go yet.
int g_nBassPlayers = 0;

}  // namespace

// The library and its plug-ins come from the program's folder only: a bare name would also load a
// file of that name planted in any folder the search visits.
CMusicPlayer::CMusicPlayer()
    : m_hBassModule(LoadLibraryA((ProgramFolder() + "bass.dll").c_str())),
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
  // BASS_ErrorGetCode and BASS_PluginLoad are not in this list because the code does without them.
  // If any other function is missing, m_bBassInUse stays false and tracks open with their own back
  // ends.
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
  // Set only after BASS_Init succeeded, so that FreeBass pairs each BASS_Free with a successful
  // start. Plug-ins come later, and a missing one is only logged.
  m_bBassInUse = true;
  ++g_nBassPlayers;
  if (!b.BASS_PluginLoad) {
    LogPrintf(GetMainLog(), "Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  const std::string strFolder = ProgramFolder();
  for (const char* szPlugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"})
    if (!b.BASS_PluginLoad((strFolder + szPlugin).c_str(), 0))
      LogPrintf(GetMainLog(), "Bass: FAILED to load %s with error: %d!\n", szPlugin, errorCode());
}

// The worker ends first: its aborts bound the wait for a file it opens or reads.
CMusicPlayer::~CMusicPlayer() {
  Stop(false);
  if (m_pWorker) m_pWorker->Quit();
  for (CMusicTrack* pTrack : m_Tracks) {
    if (!pTrack->Release() && !pTrack->HasFailed()) CMusicWorker::NameLeftAtTheEnd(pTrack->m_strName);
    delete pTrack;
  }
  m_Tracks.clear();
  delete m_pWorker;
  m_pWorker = nullptr;
  // Must follow the loop above: releasing a track may still call BASS_StreamFree through g_Bass.
  FreeBass();
}

void CMusicPlayer::FreeBass() {
  if (!m_bBassInUse) return;
  g_Bass.BASS_Free();
  FreeLibrary(m_hBassModule);
  m_hBassModule = nullptr;
  m_bBassInUse = false;
  // The last player that used the library takes its pointers along: none may aim into an unloaded module.
  if (--g_nBassPlayers == 0) g_Bass = {};
}

// Opens the track at once on the calling thread. Open attaches the back end to the track before it
// has succeeded, so a failure needs Release before the delete. The range is set before the volume
// because SetVolume maps percent into it: with a range of 20 to 80, volume 0 becomes 20.
bool CMusicPlayer::AddTrack(const std::string& strName, UINT uResourceId, int nType, int nMinVolume,
                            int nMaxVolume) {
  auto* pTrack = new CMusicTrack();
  if (!pTrack->Open(strName, uResourceId, nType, m_bBassInUse)) {
    pTrack->Release();
    delete pTrack;
    return false;
  }
  pTrack->SetVolumeRange(nMinVolume, nMaxVolume);
  pTrack->SetVolume(0);
  Append(pTrack);
  return true;
}

bool CMusicPlayer::AddPlaylistEntry(const std::string& strName, int nType, int nMinVolume, int nMaxVolume) {
  if (!m_pWorker) {
    m_pWorker = new CMusicWorker(m_bBassInUse);
    // Tracks added before the worker existed are handed over here in list order; later ones reach
    // it through Append.
    for (CMusicTrack* pTrack : m_Tracks) m_pWorker->Add(pTrack);
  }
  auto* pTrack = new CMusicTrack(strName, 0, nType, m_pWorker);
  pTrack->SetVolumeRange(nMinVolume, nMaxVolume);
  pTrack->SetVolume(0);
  Append(pTrack);
  return true;
}

void CMusicPlayer::Append(CMusicTrack* pTrack) {
  pTrack->m_nIndex = static_cast<int>(m_Tracks.size());
  m_Tracks.push_back(pTrack);
  if (m_pWorker) m_pWorker->Add(pTrack);
}

// Returns nIndex unchanged, even out of range, while no failure is known; PlayingTrack turns a bad
// index into null. With four tracks of which 3 and 0 failed, a search from 3 tries 3, 0 and 1 and
// returns 1.
int CMusicPlayer::PlayableFrom(int nIndex) const {
  const int nCount = static_cast<int>(m_Tracks.size());
  if (!m_pWorker || m_pWorker->FailedCount() == 0 || nIndex < 0 || nIndex >= nCount) return nIndex;
  for (int nStep = 0; nStep < nCount; ++nStep) {
    const int i = (nIndex + nStep) % nCount;
    if (!m_Tracks[i]->HasFailed()) return i;
  }
  return -1;
}

bool CMusicPlayer::AddPlaylist(const std::string& strFile, int nMinVolume, int nMaxVolume) {
  Playlist playlist;
  if (!playlist.LoadFile(strFile)) return false;
  for (int i = 0; i < playlist.GetEntryCount(); ++i) {
    const std::string strPath = playlist.GetEntry(i);
    // The comparison is case-sensitive, so a name ending in "OGG" goes to DirectShow. The size
    // test keeps the subtraction from wrapping on very short names.
    const bool bOgg = strPath.size() >= 3 && strPath.compare(strPath.size() - 3, 3, "ogg") == 0;
    AddPlaylistEntry(strPath, bOgg ? kOggStream : kDirectShow, nMinVolume, nMaxVolume);
  }
  return true;
}

// An interrupt entry drops the ordinary commands ahead of it but halts at an earlier interrupt.
// The erase loop needs no empty test, since the entry just added ends it at the latest.
void CMusicPlayer::Queue(int nCommand, int nInterrupt) {
  m_Queue.emplace_back(nCommand, nInterrupt);
  if (nInterrupt == 1) {
    while (m_Queue.front().second == 0) m_Queue.erase(m_Queue.begin());
    m_bInterrupted = true;
  }
}

// A list of which no entry could be opened leaves the player idle.
bool CMusicPlayer::BeginProgram(bool bLooped, bool bWithFades) {
  if (m_Tracks.empty() || NothingPlayable()) {
    Update();
    return false;
  }
  if (m_nCurrentIndex == -1) m_nCurrentIndex = 0;
  m_bLooped = bLooped;
  m_bWithFades = bWithFades;
  Queue(kIdle, 1);
  return true;
}

void CMusicPlayer::Play(bool bLooped, bool bWithFades) {
  if (!BeginProgram(bLooped, bWithFades)) return;
  if (bWithFades) {
    if (bLooped) {
      for (int c : {kStartVolume, kPlayLooped, kFadeIn, kFullVolume, kWaitFadeOutPoint}) Queue(c);
    } else {
      // The second kStartVolume, ahead of kStop, leaves the track quiet for its next turn. The one
      // that opens a program cannot do that after a kStop, because no track counts as playing by
      // then.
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

// Queues no kNext, so the player stays idle afterwards. A fade in progress is not a wait, and a
// call during one changes nothing.
void CMusicPlayer::Stop(bool bWithFade) {
  if (!IsWaiting()) return;
  Queue(kIdle, 1);
  if (bWithFade) {
    Queue(kFadeOut);
    Queue(kStartVolume);
  }
  Queue(kStop);
  Update();
}

void CMusicPlayer::PlayNext(bool bLooped, bool bWithFades) {
  if (!BeginProgram(bLooped, bWithFades)) return;
  // BeginProgram has queued its interrupt without running Update, so m_nState still tells what the
  // old program was doing, and the IsWaiting test below relies on that.
  CMusicTrack* pPlaying = PlayingTrack();
  if (pPlaying && pPlaying->IsPlaying()) {
    // A looped track plays on with the player idle, where Stop does nothing: it is stopped here,
    // else two pieces would play at once.
    if (IsWaiting())
      Stop(bWithFades);
    else
      Queue(kStop);
  }
  Queue(kNext);
  Update();
}

void CMusicPlayer::StopNow() {
  if (IsWaiting()) {
    Queue(kIdle, 1);
    Queue(kStop);
    Update();
  }
  m_FadeInTimer.SetTime(0.0f);
}

// Instant commands fall out of the switch and turn the state idle, which lets Update take the next
// one in the same call. Fades and waits return early and keep their state for later frames.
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
      // Entries that failed to open are passed over without a frame of silence.
      m_nPlayingIndex = PlayableFrom(m_nCurrentIndex);
      // The current index follows the skip, so kNext counts from the track really played: if 2
      // failed and 3 plays, the next is 4, not 3 again.
      if (m_nPlayingIndex >= 0) m_nCurrentIndex = m_nPlayingIndex;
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
      // With the queue empty, the next track starts under the stored flags. Play runs a nested
      // Update that normally leaves a new state behind, which is why the test after the switch
      // resets only a state that is still this command's.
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
    // Stays true only if the next entry interrupts too, as when PlayNext queues its own interrupt
    // and then Stop's.
    m_bInterrupted = !m_Queue.empty() && m_Queue.front().second == 1;
    TakeCommand(nCommand);
  }

  // Looked up after the loop, since the commands just run may have changed the playing track.
  CMusicTrack* pPlaying = PlayingTrack();
  switch (m_nState) {
    case kWaitEnd:
      if (!pPlaying || !pPlaying->IsPlaying()) m_nState = kIdle;
      break;
    case kWaitFadeOutPoint: {
      // A track still opening has no position yet, and one whose length is not known yet (0) no
      // fade-out point: it plays on, to its end if its length never comes.
      if (!pPlaying || !pPlaying->IsPlaying()) {
        m_nState = kIdle;
        break;
      }
      const float fLength = pPlaying->IsOpening() ? 0.0f : pPlaying->GetLength();
      // A 180-second track with a 2-second fade-out leaves this state once past 178 seconds; the
      // following Update takes the next command.
      if (fLength > 0.0f && pPlaying->GetPosition() > fLength - m_fFadeOutTime) m_nState = kIdle;
      break;
    }
    case kFadeIn:
      if (pPlaying) {
        // The last step of a fade need not hit its end value; the kFullVolume or kStartVolume
        // queued behind it sets that exactly.
        const double fTime = m_FadeInTimer.GetTime();
        if (m_fFadeInTime > fTime)
          pPlaying->SetVolume(FadeVolume(fTime / m_fFadeInTime));
        else
          m_nState = kIdle;
      }
      break;
    case kFadeOut:
      if (pPlaying) {
        const double fTime = m_FadeOutTimer.GetTime();
        if (m_fFadeOutTime > fTime)
          pPlaying->SetVolume(FadeVolume(1.0 - fTime / m_fFadeOutTime));
        else
          m_nState = kIdle;
      }
      break;
    default:
      break;
  }
}

// From start volume 0 to full volume 100, a fraction of 0.25 gives 25. A fade-out passes the
// falling fraction: 0.5 of 2 seconds gives 0.75, hence 75. The cast drops decimals.
int CMusicPlayer::FadeVolume(double f) const {
  // The fraction is computed in double precision and applied in single precision.
  const float fFraction = static_cast<float>(f);
  return static_cast<int>((1.0f - fFraction) * static_cast<float>(m_uStartVolume) +
                          fFraction * static_cast<float>(m_uFullVolume));
}

void CMusicPlayer::ToggleMute() {
  for (CMusicTrack* pTrack : m_Tracks) pTrack->ToggleMute();
}

// Takes effect at once on the playing track, and is kept for later fades and kFullVolume commands.
void CMusicPlayer::SetFullVolume(UINT uPercent) {
  m_uFullVolume = uPercent;
  if (CMusicTrack* pPlaying = PlayingTrack()) pPlaying->SetVolume(static_cast<int>(uPercent));
}
