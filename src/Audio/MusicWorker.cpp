#include "MusicWorker.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "DirectShowObject.h"
#include "MusicTrack.h"
#include "OggStream.h"

namespace {

// How often Quit repeats its abort while the worker has not ended: an abort that came just before
// the call it was meant for began would be lost.
const auto kAbortAgainEvery = std::chrono::milliseconds(20);

// Hands a back end from one track to the other (the track under its lock and a local holder).
void SwapBackEnds(CMusicTrack& a, CMusicTrack& b) {
  std::swap(a.m_pSound, b.m_pSound);
  std::swap(a.m_pDirectShowObject, b.m_pDirectShowObject);
  std::swap(a.m_pOggStream, b.m_pOggStream);
  std::swap(a.m_hBassStream, b.m_hBassStream);
}

}  // namespace

CMusicWorker::CMusicWorker(bool bBass) : m_bBass(bBass), m_Thread(&CMusicWorker::Run, this) {}

void CMusicWorker::Add(CMusicTrack* pTrack) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Tracks.push_back(pTrack);
}

void CMusicWorker::Post(CMusicTrack* pTrack) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bQuit) return;
    m_Posted.push_back(pTrack);
  }
  m_Wake.notify_one();
}

void CMusicWorker::Quit() {
  if (!m_Thread.joinable()) return;
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_bQuit = true;
  m_Wake.notify_all();
  while (!m_bEnded) {
    if (m_Wake.wait_for(lock, kAbortAgainEvery, [this] { return m_bEnded; })) break;
    AbortBusyLocked();
  }
  lock.unlock();
  m_Thread.join();
}

void CMusicWorker::AbortBusyLocked() {
  if (m_pBusyStream) m_pBusyStream->Abort();
  if (m_pBusyObject) m_pBusyObject->Abort();
}

void CMusicWorker::SetBusy(COggStream* pStream, DirectShowObject* pObject) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_pBusyStream = pStream;
  m_pBusyObject = pObject;
}

bool CMusicWorker::TakePosted(std::vector<CMusicTrack*>* pPosted) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Wake.wait(lock, [this] { return m_bQuit || !m_Posted.empty(); });
  if (m_bQuit) return false;
  pPosted->swap(m_Posted);
  m_Posted.clear();
  return true;
}

bool CMusicWorker::HasNews() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_bQuit || !m_Posted.empty();
}

CMusicTrack* CMusicWorker::Track(int nIndex) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return nIndex >= 0 && nIndex < static_cast<int>(m_Tracks.size()) ? m_Tracks[nIndex] : nullptr;
}

int CMusicWorker::TrackCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return static_cast<int>(m_Tracks.size());
}

void CMusicWorker::Run() {
  // The filter graph is a COM object: this thread makes and calls it.
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<CMusicTrack*> posted;
  while (TakePosted(&posted)) {
    // A track posted many times (a fade sets its volume every frame) is seen once.
    std::sort(posted.begin(), posted.end());
    posted.erase(std::unique(posted.begin(), posted.end()), posted.end());
    // Stops first: two tracks never play at once.
    for (CMusicTrack* pTrack : posted)
      if (pTrack->m_uAsked != pTrack->m_uDone && pTrack->m_nWanted == CMusicTrack::kWantStopped) CarryOut(pTrack);
    for (CMusicTrack* pTrack : posted)
      if (pTrack->m_uAsked != pTrack->m_uDone) CarryOut(pTrack);
    for (CMusicTrack* pTrack : posted) {
      if (!pTrack->m_bPendingSettings) continue;
      std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
      pTrack->ApplyWantedLocked();
    }
    posted.clear();
    OpenAhead();
  }
  while (!m_Open.empty()) Close(m_Open.back());
  if (SUCCEEDED(hrCom)) CoUninitialize();
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bEnded = true;
  m_Wake.notify_all();
}

void CMusicWorker::CarryOut(CMusicTrack* pTrack) {
  const unsigned uAsked = pTrack->m_uAsked;
  const int nWanted = pTrack->m_nWanted;
  if (nWanted != CMusicTrack::kWantStopped) {
    m_nPlaying = pTrack->m_nIndex;
    if (!pTrack->HasBackEnd() && !pTrack->m_bFailed) {
      // What the new turn does not need goes before another back end comes.
      m_nAhead = NextEntry();
      CloseIdle();
      OpenTrack(pTrack);
    }
  }
  // A newer wish came while the track opened: that one is carried out instead.
  if (pTrack->HasBackEnd() && pTrack->m_uAsked == uAsked) {
    SetBusy(pTrack->m_pOggStream, pTrack->m_pDirectShowObject);
    {
      std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
      if (nWanted != CMusicTrack::kWantStopped)
        pTrack->PlayBackEnd(nWanted == CMusicTrack::kWantLooped);
      else
        pTrack->StopBackEnd();
      pTrack->ApplyWantedLocked();
      pTrack->m_bSeenPlaying = pTrack->BackEndPlays();
      pTrack->m_fSeenPosition = pTrack->BackEndPosition();
    }
    SetBusy(nullptr, nullptr);
  }
  pTrack->m_uDone = uAsked;
}

bool CMusicWorker::OpenTrack(CMusicTrack* pTrack) {
  // Made apart from the track and handed over under its lock: the main thread never sees a back
  // end that is still opening.
  CMusicTrack opened;
  const bool bOpened = opened.Open(pTrack->m_strName, pTrack->m_uResourceId, pTrack->m_nType, m_bBass,
                                   [this](COggStream* pStream, DirectShowObject* pObject) { SetBusy(pStream, pObject); });
  SetBusy(nullptr, nullptr);
  if (!bOpened) {
    opened.Release();
    pTrack->m_bFailed = true;
    ++m_nFailed;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
    SwapBackEnds(*pTrack, opened);
    pTrack->m_nAppliedVolume = -1;
    pTrack->ApplyWantedLocked();
    pTrack->m_fSeenLength = pTrack->BackEndLength();
    pTrack->m_fSeenPosition = 0.0f;
  }
  m_Open.push_back(pTrack);
  ++m_nOpen;
  return true;
}

int CMusicWorker::NextEntry() {
  if (m_nPlaying < 0) return -1;
  const int nCount = TrackCount();
  for (int nStep = 1; nStep < nCount; ++nStep) {
    const int nIndex = (m_nPlaying + nStep) % nCount;
    if (!Track(nIndex)->m_bFailed) return nIndex;
  }
  return -1;
}

void CMusicWorker::OpenAhead() {
  for (;;) {
    m_nAhead = NextEntry();
    CloseIdle();
    if (m_nAhead < 0 || HasNews()) return;
    CMusicTrack* pTrack = Track(m_nAhead);
    if (!pTrack->IsDeferred() || pTrack->HasBackEnd() || OpenTrack(pTrack)) return;
  }
}

void CMusicWorker::CloseIdle() {
  for (size_t i = 0; i < m_Open.size();) {
    CMusicTrack* pTrack = m_Open[i];
    const bool bKeep = pTrack->m_nIndex == m_nPlaying || pTrack->m_nIndex == m_nAhead ||
                       pTrack->m_nWanted != CMusicTrack::kWantStopped || pTrack->m_uAsked != pTrack->m_uDone;
    if (bKeep)
      ++i;
    else
      Close(pTrack);
  }
}

void CMusicWorker::Close(CMusicTrack* pTrack) {
  m_Open.erase(std::remove(m_Open.begin(), m_Open.end(), pTrack), m_Open.end());
  --m_nOpen;
  // Stopped and closed while an abort can reach it; freed once it cannot.
  CMusicTrack closing;
  {
    std::lock_guard<std::mutex> lock(pTrack->m_BackEndLock);
    SwapBackEnds(*pTrack, closing);
    std::swap(pTrack->m_bBassMuted, closing.m_bBassMuted);
    pTrack->m_nAppliedVolume = -1;
    pTrack->m_bAppliedMuted = false;
    pTrack->m_bSeenPlaying = false;
  }
  SetBusy(closing.m_pOggStream, closing.m_pDirectShowObject);
  closing.StopBackEnd();
  if (closing.m_pOggStream) closing.m_pOggStream->Close();
  if (closing.m_pDirectShowObject) closing.m_pDirectShowObject->Release();
  SetBusy(nullptr, nullptr);
}
