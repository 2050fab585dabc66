#include "MusicWorker.h"

#include <layer/file_reads.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <layer/held_calls.h>
#include <layer/mounts.h>

#include "DirectShowObject.h"
#include "Log.h"
#include "MusicTrack.h"
#include "OggStream.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often Quit repeats its abort while the worker has not ended: an abort that came just before
// the call it was meant for began would be lost.
const auto kAbortAgainEvery = std::chrono::milliseconds(20);
// How often the worker looks at a playing Ogg stream's decoding, a playing graph's position, or the
// files of closed tracks that have not answered yet.
const auto kLookAtPlayingEvery = std::chrono::milliseconds(200);
// How often the watcher asks how long the file of a call in progress has left a request waiting.
const auto kWatchEvery = std::chrono::milliseconds(50);

// The test seam VELLIN_TEST_HOLD_FREED_CLOSE (read once; any value but "0"): a close at the end
// holds once its back end is freed, inside its watched call, until the end has aborted the call in
// progress once more: the moment an abort would meet a back end that was freed.
bool HoldFreedCloses() {
  static const bool bHold = [] {
    const char* szValue = std::getenv("VELLIN_TEST_HOLD_FREED_CLOSE");
    return szValue && *szValue && std::strcmp(szValue, "0") != 0;
  }();
  return bHold;
}

// Hands a back end from one track to the other (the track under its lock and a local holder).
void SwapBackEnds(CMusicTrack& a, CMusicTrack& b) {
  std::swap(a.m_pSound, b.m_pSound);
  std::swap(a.m_pDirectShowObject, b.m_pDirectShowObject);
  std::swap(a.m_pOggStream, b.m_pOggStream);
  std::swap(a.m_hBassStream, b.m_hBassStream);
}

}  // namespace

// What a runner left behind may still touch: it outlives the worker while such a runner lives.
struct CMusicWorker::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // posts, the end, a call begun, a runner ended
  std::vector<CMusicTrack*> tracks;
  std::vector<CMusicTrack*> posted;
  bool quit = false;
  unsigned nEndAborts = 0;         // the end's aborts of the call in progress so far
  std::shared_ptr<Runner> runner;  // the current one
  // Mounts whose entries were said to be passed over, and whether the end of opening was said.
  std::set<std::string> namedMounts;
  bool bSaidNotOpened = false;
};

// One thread that calls the back ends; under Shared::mutex.
struct CMusicWorker::Runner {
  bool left = false;
  bool ended = false;
  bool inCall = false;
  bool bClosing = false;  // the call closes a track counted open
  bool bKeep = false;     // left behind at the end: what it holds is kept once its call returns
  unsigned long long uCall = 0;  // counts the calls begun
  const CMusicTrack* pTrack = nullptr;  // whose back end is called
  std::string strName;
  std::string strHeld;  // the file of the call left behind, noted held until it returns
  COggStream* pBusyStream = nullptr;  // what an abort must reach
  DirectShowObject* pBusyObject = nullptr;
};

CMusicWorker::CMusicWorker(bool bBass) : m_bBass(bBass), m_pShared(std::make_shared<Shared>()) {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  StartRunnerLocked();
  m_Watcher = std::thread(&CMusicWorker::Watch, this);
}

void CMusicWorker::StartRunnerLocked() {
  m_pShared->runner = std::make_shared<Runner>();
  m_Runner = std::thread(&CMusicWorker::RunnerMain, m_pShared, m_pShared->runner, this);
}

void CMusicWorker::Add(CMusicTrack* pTrack) {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  m_pShared->tracks.push_back(pTrack);
}

void CMusicWorker::Post(CMusicTrack* pTrack) {
  {
    std::lock_guard<std::mutex> lock(m_pShared->mutex);
    if (m_pShared->quit) return;
    m_pShared->posted.push_back(pTrack);
  }
  m_pShared->wake.notify_all();
}

namespace {

void AbortBusy(COggStream* pStream, DirectShowObject* pObject) {
  if (pStream) pStream->Abort();
  if (pObject) pObject->Abort();
}

}  // namespace

void CMusicWorker::Quit() {
  if (!m_Watcher.joinable()) return;
  Shared& s = *m_pShared;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.quit = true;
  s.wake.notify_all();
  const auto deadline = Clock::now() + std::chrono::milliseconds(kQuitMs);
  Runner& r = *s.runner;
  while (!r.ended) {
    if (s.wake.wait_for(lock, kAbortAgainEvery, [&r] { return r.ended; })) break;
    AbortBusy(r.pBusyStream, r.pBusyObject);
    ++s.nEndAborts;
    s.wake.notify_all();
    if (r.inCall && Clock::now() >= deadline) {
      LeaveBehindLocked(r, Failure::kLeftAtTheEnd);
      break;
    }
  }
  lock.unlock();
  m_Watcher.join();
  if (m_Runner.joinable()) m_Runner.join();
}

void CMusicWorker::Watch() {
  Shared& s = *m_pShared;
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.quit) {
    std::shared_ptr<Runner> pRunner = s.runner;
    Runner& r = *pRunner;
    if (!r.inCall) {
      s.wake.wait(lock);
      continue;
    }
    const unsigned long long uCall = r.uCall;
    const std::string strName = r.strName;
    lock.unlock();
    const int64_t nWaitedMs = layer::FileRequestWaitingMs(strName.c_str());
    lock.lock();
    // Only the call that was asked about is left behind.
    if (s.quit || s.runner != pRunner || !r.inCall || r.uCall != uCall) continue;
    if (nWaitedMs < kAnswerMs) {
      s.wake.wait_for(lock, kWatchEvery);
      continue;
    }
    LeaveBehindLocked(r, Failure::kPassedOver);
    StartRunnerLocked();
  }
}

void CMusicWorker::LeaveBehindLocked(Runner& r, Failure why) {
  Shared& s = *m_pShared;
  r.left = true;
  r.bKeep = why == Failure::kLeftAtTheEnd;
  AbortBusy(r.pBusyStream, r.pBusyObject);
  r.strHeld = r.strName;
  layer::NoteHeldCall(r.strHeld);
  m_Runner.detach();
  layer::NoteThreadLeftBehind();
  if (auto* pTrack = const_cast<CMusicTrack*>(r.pTrack)) {
    Forget(pTrack);
    if (r.bClosing) --m_nOpen;
    MarkFailed(pTrack, why);
  }
  // What the runner had taken and not carried out yet goes to the next one.
  for (CMusicTrack* pEach : s.tracks)
    if (pEach->m_uAsked != pEach->m_uDone || pEach->m_bPendingSettings) s.posted.push_back(pEach);
  s.wake.notify_all();
}

void CMusicWorker::MarkFailed(CMusicTrack* pTrack, Failure why) {
  if (pTrack->m_bFailed.exchange(true)) return;
  ++m_nFailed;
  if (why == Failure::kPassedOver)
    LogPrintf(GetMainLog(), "CMusicPlayer: %s did not answer within %.1f s: passed over\n",
              pTrack->m_strName.c_str(), kAnswerMs / 1000.0);
  else if (why == Failure::kLeftAtTheEnd)
    NameLeftAtTheEnd(pTrack->m_strName);
}

void CMusicWorker::NameLeftAtTheEnd(const std::string& strName) {
  layer::FileCall call = layer::FileCall::kOpen;
  const char* szWhat = "";
  if (layer::FileRequestInProgress(strName.c_str(), &call))
    szWhat = call == layer::FileCall::kOpen   ? " in its open"
             : call == layer::FileCall::kRead ? " in a read"
                                              : " in its close";
  LogPrintf(GetMainLog(), "CMusicPlayer: %s did not answer at the end: left behind%s\n", strName.c_str(), szWhat);
}

int CMusicWorker::LeftBehindCount() { return static_cast<int>(layer::HeldCalls().size()); }

bool CMusicWorker::PassOverUnopened(CMusicTrack* pTrack) {
  const std::vector<std::string> held = layer::HeldCalls();
  if (static_cast<int>(held.size()) < kMostLeftBehind) return false;
  // Told by name from the mount table: nothing is asked of the entry's file system.
  const std::string strTable = layer::MountTable();
  const std::string strMount = layer::MountPointIn(strTable, pTrack->m_strName);
  bool bTold = !strMount.empty(), bOnHeldMount = false;
  for (const std::string& strHeld : held) {
    const std::string strHeldMount = layer::MountPointIn(strTable, strHeld);
    bTold = bTold && !strHeldMount.empty();
    bOnHeldMount = bOnHeldMount || strHeldMount == strMount;
  }
  if (bTold && !bOnHeldMount) return false;
  Shared& s = *m_pShared;
  bool bSay;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    bSay = bTold ? s.namedMounts.insert(strMount).second : !s.bSaidNotOpened;
    s.bSaidNotOpened = s.bSaidNotOpened || !bTold;
  }
  if (bSay && bTold)
    LogPrintf(GetMainLog(), "CMusicPlayer: %s stopped answering: its entries are passed over\n", strMount.c_str());
  else if (bSay)
    LogPrintf(GetMainLog(), "CMusicPlayer: %d calls on music files did not answer: no more entries are opened\n",
              static_cast<int>(held.size()));
  if (!pTrack->m_bFailed.exchange(true)) ++m_nFailed;
  return true;
}

bool CMusicWorker::Quitting() {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  return m_pShared->quit;
}

// What the runner calls is about to be freed: no abort may reach it any more.
void CMusicWorker::NotBusy(Shared* pShared, Runner& r) {
  std::lock_guard<std::mutex> lock(pShared->mutex);
  r.pBusyStream = nullptr;
  r.pBusyObject = nullptr;
}

template <typename F>
bool CMusicWorker::Watched(Runner& r, const CMusicTrack* pTrack, F fnCall) {
  Shared* pShared = m_pShared.get();  // this worker may be gone once the call returns
  {
    std::lock_guard<std::mutex> lock(pShared->mutex);
    if (r.left) return false;
    r.inCall = true;
    ++r.uCall;
    r.pTrack = pTrack;
    r.strName = pTrack->m_strName;
  }
  pShared->wake.notify_all();
  fnCall(pShared);
  std::lock_guard<std::mutex> lock(pShared->mutex);
  // Back after the worker's end: what it holds is kept, the process may be ending.
  if (r.left && pShared->quit) r.bKeep = true;
  r.inCall = false;
  r.bClosing = false;
  r.pTrack = nullptr;
  r.pBusyStream = nullptr;
  r.pBusyObject = nullptr;
  return !r.left;
}

bool CMusicWorker::TakePosted(Runner& r, std::vector<CMusicTrack*>* pPosted) {
  Shared& s = *m_pShared;
  CMusicTrack* pPlaying = Track(m_nPlaying);
  const bool bLook = (pPlaying && pPlaying->IsDeferred() &&
                      (pPlaying->m_pOggStream || pPlaying->m_pDirectShowObject)) ||
                     !m_Unanswered.empty();
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto news = [&] { return s.quit || r.left || !s.posted.empty(); };
  if (bLook)
    s.wake.wait_for(lock, kLookAtPlayingEvery, news);
  else
    s.wake.wait(lock, news);
  if (s.quit || r.left) return false;
  pPosted->swap(s.posted);
  s.posted.clear();
  return true;
}

bool CMusicWorker::HasNews() {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  return m_pShared->quit || !m_pShared->posted.empty();
}

CMusicTrack* CMusicWorker::Track(int nIndex) {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  const auto& tracks = m_pShared->tracks;
  return nIndex >= 0 && nIndex < static_cast<int>(tracks.size()) ? tracks[nIndex] : nullptr;
}

int CMusicWorker::TrackCount() {
  std::lock_guard<std::mutex> lock(m_pShared->mutex);
  return static_cast<int>(m_pShared->tracks.size());
}

void CMusicWorker::RunnerMain(std::shared_ptr<Shared> pShared, std::shared_ptr<Runner> pRunner,
                              CMusicWorker* pWorker) {
  // The filter graph is a COM object: this thread makes and calls it.
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Left behind, the runner comes back from its call touching nothing of the worker's, having let
  // go of what the call held, and its thread ends.
  const bool bEnded = pWorker->Run(*pRunner);
  if (SUCCEEDED(hrCom)) CoUninitialize();
  std::lock_guard<std::mutex> lock(pShared->mutex);
  if (!bEnded) {
    layer::NoteReturnedCall(pRunner->strHeld);
    return;
  }
  pRunner->ended = true;
  pShared->wake.notify_all();
}

void CMusicWorker::LetGoLeftBehind(const Runner& r, CMusicTrack* pHeld) {
  if (r.bKeep)
    KeepForEver(pHeld);
  else
    delete pHeld;
}

bool CMusicWorker::Run(Runner& r) {
  std::vector<CMusicTrack*> posted;
  // A runner that takes over from one left behind first opens what the music needs next.
  for (bool bFirst = true; bFirst || TakePosted(r, &posted); bFirst = false) {
    // A track posted many times (a fade sets its volume every frame) is seen once.
    std::sort(posted.begin(), posted.end());
    posted.erase(std::unique(posted.begin(), posted.end()), posted.end());
    // Stops first: two tracks never play at once.
    for (CMusicTrack* pTrack : posted)
      if (pTrack->m_uAsked != pTrack->m_uDone && pTrack->m_nWanted == CMusicTrack::kWantStopped)
        if (!CarryOut(r, pTrack)) return false;
    for (CMusicTrack* pTrack : posted)
      if (pTrack->m_uAsked != pTrack->m_uDone)
        if (!CarryOut(r, pTrack)) return false;
    for (CMusicTrack* pTrack : posted) {
      if (!pTrack->m_bPendingSettings) continue;
      std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
      pTrack->ApplyWantedLocked();
    }
    posted.clear();
    NameUnanswered();
    if (!PassOverStalled(r) || !OpenAhead(r)) return false;
  }
  while (!m_Open.empty())
    if (!Close(r, m_Open.back())) return false;
  for (CMusicTrack* pTrack : m_Unanswered)
    if (layer::FileRequestInProgress(pTrack->m_strName.c_str())) MarkFailed(pTrack, Failure::kLeftAtTheEnd);
  return true;
}

bool CMusicWorker::CarryOut(Runner& r, CMusicTrack* pTrack) {
  const unsigned uAsked = pTrack->m_uAsked;
  const int nWanted = pTrack->m_nWanted;
  if (nWanted != CMusicTrack::kWantStopped) {
    m_nPlaying = pTrack->m_nIndex;
    if (!pTrack->HasBackEnd() && !pTrack->m_bFailed) {
      // What the new turn does not need goes before another back end comes.
      m_nAhead = NextEntry();
      if (!CloseIdle(r) || !OpenTrack(r, pTrack)) return false;
    }
  }
  // A newer wish came while the track opened: that one is carried out instead.
  if (pTrack->HasBackEnd() && pTrack->m_uAsked == uAsked) {
    // Played or stopped apart from the track: a call that does not answer keeps the back end.
    auto* pHolder = new CMusicTrack();
    {
      std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
      SwapBackEnds(*pTrack, *pHolder);
    }
    // An Ogg stream that is closing its file at the end stops without touching the file: its stop
    // is not judged by that close, which is watched from the stop on.
    const bool bStopsOffItsFile =
        nWanted == CMusicTrack::kWantStopped && pHolder->m_pOggStream && pHolder->m_pOggStream->ClosingFile();
    const auto fnCall = [&](Shared* pShared) {
      {
        std::lock_guard<std::mutex> lock(pShared->mutex);
        r.pBusyStream = pHolder->m_pOggStream;
        r.pBusyObject = pHolder->m_pDirectShowObject;
      }
      if (nWanted != CMusicTrack::kWantStopped)
        pHolder->PlayBackEnd(nWanted == CMusicTrack::kWantLooped);
      else
        pHolder->StopBackEnd();
    };
    bool bAnswered = true;
    if (bStopsOffItsFile)
      pHolder->StopBackEnd();
    else
      bAnswered = Watched(r, pTrack, fnCall);
    if (!bAnswered) {
      LetGoLeftBehind(r, pHolder);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
      SwapBackEnds(*pTrack, *pHolder);
      pTrack->ApplyWantedLocked();
      pTrack->m_bSeenPlaying = pTrack->BackEndPlays();
      pTrack->m_fSeenPosition = pTrack->BackEndPosition();
    }
    delete pHolder;
    // What the music does is said: a playlist entry that now sounds.
    if (nWanted != CMusicTrack::kWantStopped)
      LogPrintf(GetMainLog(), "CMusicPlayer: playing %s\n", pTrack->m_strName.c_str());
    // Stopped, its file still has a request waiting (the last close of a filter graph or an Ogg
    // stream, made once its decoding met the end): judged from the close's start, the entry neither
    // closed nor opened ahead meanwhile.
    else if (pTrack->IsDeferred() && layer::FileRequestInProgress(pTrack->m_strName.c_str()))
      WatchUnanswered(pTrack);
  }
  pTrack->m_uDone = uAsked;
  return true;
}

bool CMusicWorker::OpenTrack(Runner& r, CMusicTrack* pTrack) {
  if (PassOverUnopened(pTrack)) return true;
  // Made apart from the track and handed over under its lock: the main thread never sees a back
  // end that is still opening. What the open reads is its own: the track may go while it holds.
  auto* pOpened = new CMusicTrack();
  const std::string strName = pTrack->m_strName;
  const UINT uResourceId = pTrack->m_uResourceId;
  const int nType = pTrack->m_nType;
  const bool bBass = m_bBass;
  bool bOpened = false;
  const bool bAnswered = Watched(r, pTrack, [&](Shared* pShared) {
    bOpened = pOpened->Open(strName, uResourceId, nType, bBass,
                            [&](COggStream* pStream, DirectShowObject* pObject) {
                              std::lock_guard<std::mutex> lock(pShared->mutex);
                              r.pBusyStream = pStream;
                              r.pBusyObject = pObject;
                            });
    if (!bOpened) pOpened->Release([&] { NotBusy(pShared, r); });
  });
  if (!bAnswered) {
    LetGoLeftBehind(r, pOpened);
    return false;
  }
  if (!bOpened) {
    delete pOpened;
    // Cut short by the end, a read of its open left waiting on the file.
    if (Quitting() && layer::FileRequestInProgress(strName.c_str()))
      MarkFailed(pTrack, Failure::kLeftAtTheEnd);
    else
      MarkFailed(pTrack, Failure::kRefused);
    return true;
  }
  // Counted before the track shows its back end.
  ++m_nOpen;
  m_Open.push_back(pTrack);
  {
    std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
    SwapBackEnds(*pTrack, *pOpened);
    pTrack->m_nAppliedVolume = -1;
    pTrack->ApplyWantedLocked();
    pTrack->m_fSeenLength = pTrack->BackEndLength();
    pTrack->m_fSeenPosition = 0.0f;
  }
  delete pOpened;
  return true;
}

int CMusicWorker::NextEntry() {
  if (m_nPlaying < 0) return -1;
  const int nCount = TrackCount();
  for (int nStep = 1; nStep < nCount; ++nStep) {
    const int nIndex = (m_nPlaying + nStep) % nCount;
    const CMusicTrack* pTrack = Track(nIndex);
    if (!pTrack->m_bFailed && !IsUnanswered(pTrack)) return nIndex;
  }
  return -1;
}

bool CMusicWorker::OpenAhead(Runner& r) {
  for (;;) {
    m_nAhead = NextEntry();
    if (!CloseIdle(r)) return false;
    if (m_nAhead < 0 || HasNews()) return true;
    CMusicTrack* pTrack = Track(m_nAhead);
    if (!pTrack->IsDeferred() || pTrack->HasBackEnd()) return true;
    if (!OpenTrack(r, pTrack)) return false;
    if (pTrack->HasBackEnd()) return true;
  }
}

bool CMusicWorker::CloseIdle(Runner& r) {
  for (size_t i = 0; i < m_Open.size();) {
    CMusicTrack* pTrack = m_Open[i];
    const bool bKeep = pTrack->m_nIndex == m_nPlaying || pTrack->m_nIndex == m_nAhead ||
                       pTrack->m_nWanted != CMusicTrack::kWantStopped || pTrack->m_uAsked != pTrack->m_uDone ||
                       IsUnanswered(pTrack);
    if (bKeep)
      ++i;
    else if (!Close(r, pTrack))
      return false;
  }
  return true;
}

void CMusicWorker::Forget(CMusicTrack* pTrack) {
  const auto it = std::find(m_Open.begin(), m_Open.end(), pTrack);
  if (it == m_Open.end()) return;
  m_Open.erase(it);
  --m_nOpen;
}

bool CMusicWorker::Close(Runner& r, CMusicTrack* pTrack) {
  // Counted open until its back end is gone.
  m_Open.erase(std::remove(m_Open.begin(), m_Open.end(), pTrack), m_Open.end());
  // Stopped and closed while an abort can reach it; freed once it cannot.
  CMusicTrack* pClosing = TakeBackEnd(pTrack);
  bool bFreed = true;
  const bool bAnswered = Watched(r, pTrack, [&](Shared* pShared) {
    {
      std::lock_guard<std::mutex> lock(pShared->mutex);
      r.pBusyStream = pClosing->m_pOggStream;
      r.pBusyObject = pClosing->m_pDirectShowObject;
      r.bClosing = true;
    }
    bFreed = pClosing->Release([&] { NotBusy(pShared, r); });
    if (HoldFreedCloses()) {
      std::unique_lock<std::mutex> lock(pShared->mutex);
      const unsigned nAborts = pShared->nEndAborts;
      if (pShared->quit)
        pShared->wake.wait_for(lock, std::chrono::milliseconds(kQuitMs),
                               [&] { return pShared->nEndAborts != nAborts; });
    }
  });
  if (!bAnswered) {
    LetGoLeftBehind(r, pClosing);
    return false;
  }
  delete pClosing;
  --m_nOpen;
  // What the close left behind still waits on the file (a decoder's last stop, a read): named at
  // the end, else once the file has not answered for kAnswerMs.
  if (!bFreed || layer::FileRequestInProgress(pTrack->m_strName.c_str())) {
    if (Quitting())
      MarkFailed(pTrack, Failure::kLeftAtTheEnd);
    else
      WatchUnanswered(pTrack);
  }
  return true;
}

CMusicTrack* CMusicWorker::TakeBackEnd(CMusicTrack* pTrack) {
  auto* pHolder = new CMusicTrack();
  std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
  SwapBackEnds(*pTrack, *pHolder);
  std::swap(pTrack->m_bBassMuted, pHolder->m_bBassMuted);
  pTrack->m_nAppliedVolume = -1;
  pTrack->m_bAppliedMuted = false;
  pTrack->m_bSeenPlaying = false;
  return pHolder;
}

void CMusicWorker::WatchUnanswered(CMusicTrack* pTrack) {
  if (!IsUnanswered(pTrack)) m_Unanswered.push_back(pTrack);
}

bool CMusicWorker::IsUnanswered(const CMusicTrack* pTrack) const {
  return std::find(m_Unanswered.begin(), m_Unanswered.end(), pTrack) != m_Unanswered.end();
}

void CMusicWorker::NameUnanswered() {
  for (size_t i = 0; i < m_Unanswered.size();) {
    CMusicTrack* pTrack = m_Unanswered[i];
    const char* szName = pTrack->m_strName.c_str();
    // One that plays again meanwhile is judged at its next stop.
    if (layer::FileRequestWaitingMs(szName) >= kAnswerMs && pTrack->m_nIndex != m_nPlaying) {
      MarkFailed(pTrack, Failure::kPassedOver);
      LetGoUnanswered(pTrack);
    } else if (layer::FileRequestInProgress(szName)) {
      ++i;
      continue;
    }
    m_Unanswered.erase(m_Unanswered.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void CMusicWorker::LetGoUnanswered(CMusicTrack* pTrack) {
  if (!pTrack->HasBackEnd()) return;
  Forget(pTrack);
  CMusicTrack* pHeld = TakeBackEnd(pTrack);
  // An Ogg stream's worker waits on the file (a read, or the close at its end): nothing more is
  // asked of it. A graph leaves its pipeline behind within its own stop's wait, noted held: its
  // release is not watched, since the file's request that waits is the one already judged.
  if (pHeld->m_pOggStream) {
    pHeld->m_pOggStream->LeaveBehind();
    KeepForEver(pHeld);
    return;
  }
  delete pHeld;
}

bool CMusicWorker::GraphStandsStill(CMusicTrack* pTrack) {
  const auto now = Clock::now();
  const ULONGLONG uTicks = GetTickCount64();
  const DirectShowObject* pGraph = pTrack->m_pDirectShowObject;
  float fPosition = 0.0f, fLength = 0.0f;
  {
    std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
    fPosition = pTrack->BackEndPosition();
    fLength = pTrack->BackEndLength();
  }
  // Only a running graph short of its end (or of a length not known yet) is expected to move, and
  // only while the clock moves.
  const bool bRunning = pGraph->IsPlaying() && (fLength <= 0.0f || fPosition < fLength - 0.05f);
  if (pGraph != m_pWatchedGraph || !bRunning || fPosition != m_fWatchedPosition) {
    m_pWatchedGraph = pGraph;
    m_fWatchedPosition = fPosition;
    m_WatchedSince = now;
    m_uWatchedTicks = uTicks;
    return false;
  }
  // A graph only starved of the processor, or of a slow file that answers, is not passed over.
  return now - m_WatchedSince >= std::chrono::milliseconds(kStandsStillMs) &&
         uTicks - m_uWatchedTicks >= kStandsStillMs &&
         layer::FileRequestWaitingMs(pTrack->m_strName.c_str()) >= kAnswerMs;
}

bool CMusicWorker::PassOverStalled(Runner& r) {
  CMusicTrack* pTrack = Track(m_nPlaying);
  if (!pTrack || !pTrack->IsDeferred()) return true;
  if (pTrack->m_pDirectShowObject) {
    if (!GraphStandsStill(pTrack)) return true;
    m_pWatchedGraph = nullptr;
    MarkFailed(pTrack, Failure::kPassedOver);
    return Close(r, pTrack);
  }
  // A stream closing its file once its decoding met the end plays the rest from its ring: its close
  // is judged at its stop.
  if (!pTrack->m_pOggStream || pTrack->m_pOggStream->ClosingFile() ||
      layer::FileRequestWaitingMs(pTrack->m_strName.c_str()) < kAnswerMs)
    return true;
  MarkFailed(pTrack, Failure::kPassedOver);
  LetGoUnanswered(pTrack);
  return true;
}
