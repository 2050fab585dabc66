#include "OggStream.h"

#include <layer/file_reads.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

#include <layer/held_calls.h>

#include "DirectSoundDevice.h"
#include "Log.h"

namespace {

// Holds the stream's lock for a scope.
class CLockHolder {
 public:
  explicit CLockHolder(CRITICAL_SECTION* pLock) : m_pLock(pLock) { EnterCriticalSection(m_pLock); }
  ~CLockHolder() { LeaveCriticalSection(m_pLock); }

 private:
  CRITICAL_SECTION* m_pLock;
};

}  // namespace

COggStream::COggStream() = default;

COggStream::~COggStream() { Close(); }

bool COggStream::Close(DWORD dwMs) {
  m_nState = 0;
  if (!Terminate(dwMs)) {
    LeaveBehind();
    return false;
  }
  if (m_bLockReady) EnterCriticalSection(&m_Lock);
  if (m_pStream) m_pStream->Stop();
  RewindForLater();
  m_nState = 1;
  FreeParts();
  if (m_bLockReady) {
    LeaveCriticalSection(&m_Lock);
    DeleteCriticalSection(&m_Lock);
    m_bLockReady = false;
  }
  m_nState = 0;
  return true;
}

bool COggStream::Init() {
  m_hDecodeBuffer = LocalAlloc(LMEM_FIXED, kDecodePiece);
  if (!m_hDecodeBuffer) {
    LogPrintf(GetMainLog(), "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_pDecodeBuffer = static_cast<BYTE*>(LocalLock(m_hDecodeBuffer));
  if (!m_pDecodeBuffer) {
    LogPrintf(GetMainLog(), "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
    return false;
  }
  InitializeCriticalSection(&m_Lock);
  m_bLockReady = true;
  m_nState = 1;
  return true;
}

void COggStream::Abort() {
  std::lock_guard<std::mutex> lock(m_AbortLock);
  m_bAborted = true;
  if (m_pReader) m_pReader->Abort();
}

bool COggStream::Open(UINT uResourceId, const char* szName) {
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    m_strName = szName ? szName : "";
    m_pReader = new COggSoundRead();
    if (m_bAborted) m_pReader->Abort();
  }
  HRESULT hr = m_pReader->Open(uResourceId, szName);
  if (FAILED(hr)) {
    // Cut short by its owner: nothing is wrong with the file.
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_bAborted) return false;
    LogPrintf(GetMainLog(), "m_pOggStream->Open %u %s FAILED: %x\n", uResourceId, szName ? szName : "",
              static_cast<unsigned>(hr));
    return false;
  }
  m_fLength = m_pReader->GetTimeTotal();
  m_fPosition = m_pReader->GetTimeTell();
  WAVEFORMATEX wfx = {};
  m_pReader->GetFormat(&wfx);
  m_pStream = new DirectSoundStream();
  if (!g_pDS) return false;
  return m_pStream->Create(g_pDS, wfx);
}

void COggStream::LeaveBehind() {
  layer::NoteThreadLeftBehind();
  Abort();
  if (m_pStream) {
    m_pStream->Stop();
    m_pStream->Terminate(kCloseWithinMs);
  }
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_bLeftBehind) return;
    m_bLeftBehind = true;
    layer::NoteHeldCall(m_strName);
  }
  // The worker ends once its read comes back; one that has already ended leaves it to this.
  if (Terminate(0)) FreeLeftBehind();
}

void COggStream::WorkerEnded() {
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (!m_bLeftBehind) return;
  }
  FreeLeftBehind();
}

void COggStream::FreeLeftBehind() {
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_bFreed) return;
    m_bFreed = true;
  }
  FreeParts();
  layer::NoteReturnedCall(m_strName);
}

void COggStream::FreeParts() {
  COggSoundRead* pReader;
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    pReader = m_pReader;
    m_pReader = nullptr;
  }
  if (pReader) {
    pReader->Close();
    delete pReader;
  }
  delete m_pStream;
  m_pStream = nullptr;
  if (m_hDecodeBuffer) {
    LocalUnlock(m_hDecodeBuffer);
    LocalFree(m_hDecodeBuffer);
    m_hDecodeBuffer = nullptr;
    m_pDecodeBuffer = nullptr;
  }
}

bool COggStream::StreamData() {
  CLockHolder hold(&m_Lock);
  const UINT uPiece = DecodePiece();
  if (!m_pStream || m_pStream->GetAvailableSize() < uPiece) return false;
  if (m_pReader->GetRemaining() == 0) {
    if (m_nState == 4) {
      // Looped: go on with the start of the music, without a gap.
      m_pReader->Reset();
    } else {
      m_pStream->AddSilence();
      m_nState = 3;
      return true;
    }
  }
  UINT uRead = 0;
  HRESULT hr = m_pReader->Read(uPiece, m_pDecodeBuffer, &uRead);
  NotePosition();
  if (FAILED(hr)) {
    SayFailed("m_pOggStream->Read FAILED: %x\n", hr);
    return false;
  }
  return m_pStream->AddSoundData(m_pDecodeBuffer, uRead);
}

bool COggStream::Pause() {
  if (!m_bLockReady || !m_pStream) return false;
  CLockHolder hold(&m_Lock);
  m_pStream->Stop();
  m_nState = m_nState == 4 ? 6 : 5;
  return true;
}

bool COggStream::Resume() {
  if (!m_bLockReady || !m_pStream) return false;
  {
    CLockHolder hold(&m_Lock);
    m_pStream->Play();
    m_nState = m_nState == 6 ? 4 : 2;
  }
  CThreadT<1>::Resume();
  return true;
}

bool COggStream::Play(bool bLooped) {
  if (!m_bLockReady) return false;
  {
    CLockHolder hold(&m_Lock);
    if (!m_pReader || !m_pStream) return false;
    if (IsPlaying()) {
      RewindForLater();
      m_nState = 1;
    }
    // From an empty ring: one that ran dry may hold what the worker wrote to it since.
    m_pStream->Empty();
    // A file let go at the end of a play is opened again here, and a file that no longer opens
    // (or no longer as the ring plays it) is not played.
    const bool bReopen = m_pReader->FileLetGo();
    const HRESULT hr = m_pReader->Reset();
    if (bReopen && FAILED(hr)) {
      SayFailed("m_pOggStream->Reset FAILED: %x\n", hr);
      return false;
    }
    if (bReopen) m_fLength = m_pReader->GetTimeTotal();
    NotePosition();
    // The state first: a piece these steps decode whole loops on, or ends with one silence.
    m_nState = bLooped ? 4 : 2;
    StreamData();
    StreamData();
    m_pStream->Play();
  }
  CThreadT<1>::Resume();
  return true;
}

// Under the lock as well: the reader is not to be rewound while the worker decodes from it.
bool COggStream::Stop() {
  if (!m_bLockReady) return false;
  CLockHolder hold(&m_Lock);
  if (m_pStream) m_pStream->Stop();
  RewindForLater();
  m_nState = 1;
  return true;
}

bool COggStream::SetVolume(int nPercent) {
  if (!m_pStream) return false;
  m_pStream->SetVolume(nPercent);
  return true;
}

int COggStream::GetVolume() { return m_pStream ? m_pStream->GetVolume() : 0; }

void COggStream::ToggleMute() {
  if (m_pStream) m_pStream->ToggleMute();
}

bool COggStream::Rewind() {
  if (!m_pReader) return false;
  HRESULT hr;
  if (FAILED(hr = m_pReader->Reset()))
    SayFailed("m_pOggStream->Reset FAILED: %x\n", hr);
  NotePosition();
  return true;
}

bool COggStream::Aborted() {
  std::lock_guard<std::mutex> lock(m_AbortLock);
  return m_bAborted;
}

void COggStream::SayFailed(const char* szFormat, HRESULT hr) {
  if (!Aborted()) LogPrintf(GetMainLog(), szFormat, static_cast<unsigned>(hr));
}

void COggStream::NotePosition() {
  if (m_pReader) m_fPosition = m_pReader->GetTimeTell();
}

void COggStream::RewindForLater() {
  if (!m_pReader) return;
  if (m_pReader->FileLetGo()) {
    m_fPosition = 0.0f;
    return;
  }
  HRESULT hr;
  if (FAILED(hr = m_pReader->Reset()))
    SayFailed("m_pOggStream->Reset FAILED: %x\n", hr);
  NotePosition();
}

bool COggStream::IsPlaying() const {
  const int nState = m_nState;
  if (nState < 2 || nState > 4) return false;
  const DirectSoundStream* pRing = m_pStream;
  return !(m_bClosingFile && pRing && pRing->m_bRanDry && !pRing->IsPlaying());
}

bool COggStream::PlayedOnceToItsEnd() {
  DirectSoundStream* pRing = m_pStream;
  if (!pRing || !IsPlaying() || !TryEnterCriticalSection(&m_Lock)) return false;
  // Under the lock no decoding step is half done: a decoder at the end has written it, and a ring
  // that ran dry with something written since waits for its restart.
  const int nState = m_nState;
  // Both are the decoder's times, each taken as a float.
  const float fLength = m_fLength;
  bool bEnded = false;
  if ((nState == 2 || nState == 3) && fLength > 0.0f && m_fPosition >= fLength - 0.001f) {
    if (!pRing->IsPlaying()) {
      bEnded = pRing->m_uTotalWritten == 0;
    } else {
      // As the ring's worker counts what it played: the time since it started, at the format's rate.
      const uint64_t uElapsedMs = GetTickCount64() - pRing->m_uStartTime;
      bEnded = !pRing->m_bRanDry &&
               static_cast<uint64_t>(pRing->m_Format.nAvgBytesPerSec) * uElapsedMs / 1000 >= pRing->m_uTotalWritten;
    }
  }
  LeaveCriticalSection(&m_Lock);
  return bEnded;
}

// The decoding runs up to the ring's three seconds ahead of what is heard. Once the end is written
// (state 3) the ring also holds the 0.1 s of silence that follows it.
float COggStream::HeardPosition() const {
  float fPosition = m_fPosition;
  DirectSoundStream* pRing = m_pStream;
  const float fBytesPerSecond = pRing ? static_cast<float>(pRing->m_Format.nAvgBytesPerSec) : 0.0f;
  if (pRing && pRing->IsPlaying() && fBytesPerSecond > 0.0f) {
    float fQueued = static_cast<float>(pRing->GetSize() - pRing->GetAvailableSize()) / fBytesPerSecond;
    if (m_nState == 3) fQueued = std::max(0.0f, fQueued - 0.1f);
    fPosition -= fQueued;
  }
  return fPosition > 0.0f ? fPosition : 0.0f;
}

void COggStream::CloseFileAtEnd() {
  int fd = -1;
  std::unique_ptr<layer::FileRequest> pRequest;
  {
    CLockHolder hold(&m_Lock);
    const int nState = m_nState;
    // Only while the ring plays: what is written is then all there is to hear, and it ends on its own.
    if ((nState != 2 && nState != 3) || !m_pReader || !m_pStream || !m_pStream->IsPlaying()) return;
    fd = m_pReader->LetGoFileAtEnd();
    if (fd < 0) return;
    // Noted before the lock goes: a stop that comes next finds the close waiting.
    pRequest = std::make_unique<layer::FileRequest>(m_pReader->FileName().c_str(), layer::FileCall::kClose);
    m_bClosingFile = true;
  }
  close(fd);
  pRequest.reset();
  m_bClosingFile = false;
}

UINT COggStream::DecodePiece() const {
  const UINT uRing = m_pStream ? m_pStream->GetSize() : 0;
  if (uRing >= kDecodePiece) return kDecodePiece;
  const UINT uFrame = m_pStream && m_pStream->m_Format.nBlockAlign ? m_pStream->m_Format.nBlockAlign : 1;
  return std::max<UINT>(uFrame, uRing / 2 / uFrame * uFrame);
}

UINT COggStream::RefillAbove() const {
  const UINT uRing = m_pStream ? m_pStream->GetSize() : 0;
  const UINT uPiece = DecodePiece();
  const UINT uAbovePiece = uRing > uPiece ? uRing - uPiece : 0;
  return std::max<UINT>(uPiece - 1, std::min<UINT>(kRefillAbove, uAbovePiece));
}

DWORD COggStream::Run() {
  // Failures in a row: one step that works forgives the ones before.
  int nFails = 0;
  while (!QuitRequested()) {
    const int nState = m_nState;
    if (nState == 1 || nState == 5 || nState == 6 || nState == 0 || SuspendRequested()) {
      SuspendSelf();
      continue;
    }
    const UINT uRefillAbove = RefillAbove();
    // A ring that ran dry plays again once the refill has queued this much: what refilling reaches
    // in a ring of any size, and no more than kRefillAbove.
    const UINT uRing = m_pStream->GetSize();
    const UINT uRestartAt =
        uRing > uRefillAbove ? std::min<UINT>(kRefillAbove + 1, uRing - uRefillAbove) : UINT_MAX;
    if (nState == 3) {
      CThreadT<1>::Pause(10);
    } else if (m_pStream->GetAvailableSize() <= uRefillAbove) {
      CThreadT<1>::Pause(10);
    } else {
      // Step by step under the lock, while the music plays: once the end is written (state 3) nothing
      // more goes in (one piece of silence ends the music), nor after a stop or a pause.
      while (!QuitRequested() && nFails < kMaxFails) {
        CLockHolder hold(&m_Lock);
        if ((m_nState != 2 && m_nState != 4) || m_pStream->GetAvailableSize() <= uRefillAbove) break;
        nFails = StreamData() ? 0 : nFails + 1;
      }
      if (m_fnBeforeRestart) m_fnBeforeRestart();
      // A stream that ran dry while decoding fell behind starts again once enough is queued, or once
      // the music's end is written: what is left of it may be less than that. Not after a stop or a
      // pause, which may come between.
      CLockHolder hold(&m_Lock);
      const int nNow = m_nState;
      const UINT uQueued = m_pStream->GetSize() - m_pStream->GetAvailableSize();
      if (nNow >= 2 && nNow <= 4 && m_pStream->m_bRanDry && !m_pStream->IsPlaying() &&
          (uQueued >= uRestartAt || (nNow == 3 && uQueued > 0)))
        m_pStream->Play();
    }
    CloseFileAtEnd();
    {
      // Under the lock: a pause or a new play between reading the state and asking the stream must
      // not be taken for the end of the music.
      CLockHolder hold(&m_Lock);
      const int nNow = m_nState;
      if (nNow >= 2 && nNow <= 4 && !m_pStream->IsPlaying()) {
        if (m_pReader->GetRemaining() == 0 || !m_pStream->m_bRanDry) m_nState = 1;
      }
    }
    if (nFails >= kMaxFails) {
      if (!Aborted()) LogPrintf(GetMainLog(), "OggStream::Run NumFails >= 10\n");
      m_pStream->Stop();
      RewindForLater();
      m_nState = 1;
      break;
    }
  }
  WorkerEnded();
  return 0;
}
