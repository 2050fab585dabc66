/*
 * Streams PCM data through a looping DirectSound buffer used as a ring, with a worker thread that
 * stops it when the data has run out. After Create, the owner adds pieces with AddSoundData, which
 * accepts only what GetAvailableSize reports as free, and starts the sound with Play. The write
 * offset, the fill count and the total written are shared under m_Mutex. That lock is recursive
 * because methods holding it call one another, as Run does with Stop.
 */
#include "DirectSoundStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "AudioLog.h"
#include "Log.h"
#include "SoundObject.h"

DirectSoundStream::DirectSoundStream() = default;

DirectSoundStream::~DirectSoundStream() {
  // The worker uses the buffer, so it has to end before the buffer is released.
  EndWorker();
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
  m_pSoundBuffer = nullptr;
}

bool DirectSoundStream::Create(IDirectSound8* pDirectSound, const WAVEFORMATEX& wfx) {
  if (!pDirectSound) return false;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Format = wfx;
  m_Desc = {};
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  // No global focus: the music falls silent while another program has the focus.
  m_Desc.dwFlags =
      DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
  // Three seconds of sound: 529200 bytes at 176400 bytes a second.
  m_Desc.dwBufferBytes = 3 * m_Format.nAvgBytesPerSec;
  m_Desc.dwReserved = 0;
  // Points at the member copy, which outlives the caller's structure.
  m_Desc.lpwfxFormat = &m_Format;
  m_Desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  HRESULT hr = pDirectSound->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
  if (FAILED(hr)) {
    LogFailure("pDirectSound->CreateSoundBuffer FAILED: %x\n", hr);
    return false;
  }
  m_Caps = {};
  m_Caps.dwSize = sizeof(DSBCAPS);
  if (FAILED(hr = m_pSoundBuffer->GetCaps(&m_Caps))) {
    LogFailure("m_pSoundBuffer->GetCaps FAILED: %x\n", hr);
    return false;
  }
  m_nState = 1;
  return true;
}

UINT DirectSoundStream::GetAvailableSize() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer) return 0;
  DWORD dwPlay = 0;
  HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&dwPlay, nullptr);
  if (FAILED(hr)) {
    LogFailure("m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", hr);
    return 0;
  }
  // What the cursor passed since the last count has been played.
  const UINT s = m_Caps.dwBufferBytes;
  // Adding the size first keeps the unsigned difference from wrapping. With a size of 1000, a last
  // position of 900 and a current one of 100, 200 bytes were played. A whole lap between two calls
  // would count as nothing, so during play the calls must come less than a buffer's length apart.
  const UINT uPlayed = (dwPlay + s - m_dwLastPlay) % s;
  m_dwLastPlay = dwPlay;
  // Capped at the fill count, since the cursor may run on past the last written byte.
  m_uFilled -= std::min(m_uFilled, uPlayed);
  const UINT w = m_uWriteOffset;
  // With a size of 1000, writing at 300 and playing at 100 leaves 800 bytes free; the other way
  // round leaves 200.
  if (w > dwPlay) return s - w + dwPlay;
  if (w < dwPlay) return dwPlay - w;
  // Equal offsets mean either completely full or completely empty, and only the fill count can
  // tell which.
  return m_uFilled ? 0 : s;
}

void DirectSoundStream::GetFormat(WAVEFORMATEX* pwfx) {
  if (!pwfx) return;
  *pwfx = {};
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer) return;
  HRESULT hr = m_pSoundBuffer->GetFormat(pwfx, sizeof(WAVEFORMATEX), nullptr);
  if (FAILED(hr)) LogFailure("m_pSoundBuffer->GetFormat FAILED: %x\n", hr);
}

bool DirectSoundStream::AddSoundData(const BYTE* pData, UINT uSize) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer || !pData || uSize == 0) return false;
  // A piece is taken whole or not at all, so the caller has to size it by GetAvailableSize.
  if (uSize > GetAvailableSize()) {
    LogPrintf(GetMainLog(), "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_uWriteOffset, uSize, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    // Written from the write cursor: the data goes on from there, and so does the offset.
    DWORD dwWrite = m_uWriteOffset;
    m_pSoundBuffer->GetCurrentPosition(nullptr, &dwWrite);
    hr = m_pSoundBuffer->Lock(0, uSize, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
    if (SUCCEEDED(hr)) m_uWriteOffset = dwWrite % m_Caps.dwBufferBytes;
  }
  if (FAILED(hr)) {
    LogFailure("m_pSoundBuffer->Lock FAILED: %x\n", hr);
    return false;
  }
  std::memcpy(p1, pData, n1);
  // The second part exists when the piece runs over the end of the ring: 300 bytes at offset 900
  // of 1000 split into 100 and 200, and the next offset is 200.
  if (p2 && n2) std::memcpy(p2, pData + n1, n2);
  if (FAILED(hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2))) {
    LogFailure("m_pSoundBuffer->Unlock FAILED: %x\n", hr);
    return false;
  }
  m_uWriteOffset = (m_uWriteOffset + uSize) % m_Caps.dwBufferBytes;
  m_uTotalWritten += uSize;
  m_uFilled += uSize;
  return true;
}

bool DirectSoundStream::AddSilence() {
  // A tenth of a second, 17640 bytes at 176400 bytes a second.
  const UINT n = static_cast<UINT>(static_cast<float>(m_Format.nAvgBytesPerSec) * 0.1f);
  std::vector<BYTE> silence(n, 0);
  AddSoundData(silence.data(), n);
  return true;
}

bool DirectSoundStream::Play() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_pSoundBuffer) {
      LogPrintf(GetMainLog(), "DirectSoundStream == Can't play!\n");
      return false;
    }
    // Looping makes the buffer a ring; without it playback would end at the buffer's end.
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      LogFailure("m_pSoundBuffer->Play FAILED: %x\n", hr);
      return false;
    }
    m_bRanDry = false;
    m_uStartTime = GetTickCount64();
    // Set before the worker is resumed, or it could find the old state and park itself again.
    m_nState = 2;
  }
  Resume();
  return true;
}

bool DirectSoundStream::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer || m_nState != 2) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    LogFailure("m_pSoundBuffer->Stop FAILED: %x\n", hr);
    return false;
  }
  if (FAILED(hr = m_pSoundBuffer->SetCurrentPosition(0))) {
    LogFailure("m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", hr);
    return false;
  }
  // The play cursor is back at 0, so the counters have to start over with it. m_bRanDry is left
  // alone, because IsFinished reads it after the worker's stop.
  m_uWriteOffset = 0;
  m_uTotalWritten = 0;
  m_uFilled = 0;
  m_dwLastPlay = 0;
  m_nState = 1;
  return true;
}

void DirectSoundStream::Empty() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // A successful Stop has already cleared the counters. If it failed while playing, they must
  // stay, as they still describe a running buffer.
  if (Stop() || m_nState == 2) return;
  m_uWriteOffset = 0;
  m_uTotalWritten = 0;
  m_uFilled = 0;
  m_dwLastPlay = 0;
}

DWORD DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (m_pSoundBuffer && !QuitRequested()) {
    if (!m_Desc.lpwfxFormat) return 0;
    if (m_nState == 2 && !SuspendRequested()) {
      // The check and the stop are one step under the lock: a piece written between them would
      // be wiped by the stop.
      std::lock_guard<std::recursive_mutex> lock(m_Mutex);
      // Elapsed time stands in for the play cursor.
      const uint64_t uElapsedMs = GetTickCount64() - m_uStartTime;
      // The 64-bit product matters: at 176400 bytes a second, 32 bits would overflow after about
      // 24 seconds.
      const uint64_t uPlayed = static_cast<uint64_t>(m_Format.nAvgBytesPerSec) * uElapsedMs / 1000;
      // The state is tested again under the lock, because the owner may have stopped the stream
      // after the first test.
      if (m_nState == 2 && !m_bRanDry && uPlayed >= m_uTotalWritten) {
        m_bRanDry = true;
        Stop();
      }
    } else {
      SuspendSelf();
      continue;
    }
    // The lock's scope has closed by now, so AddSoundData is not held up during the pause.
    Pause(50);
  }
  return 0;
}

bool DirectSoundStream::SetVolume(int nPercent) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer) return false;
  if (m_bMuted) {
    // Only remembered while muted; ToggleMute applies it when the mute ends.
    m_nSavedVolume = nPercent;
    return true;
  }
  HRESULT hr = m_pSoundBuffer->SetVolume(PercentToAttenuation(static_cast<UINT>(nPercent)));
  if (FAILED(hr)) {
    LogFailure("m_pSoundBuffer->SetVolume FAILED: %x\n", hr);
    return false;
  }
  return true;
}

int DirectSoundStream::GetVolume() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (!m_pSoundBuffer) return 0;
  LONG lVolume = 0;
  HRESULT hr = m_pSoundBuffer->GetVolume(&lVolume);
  if (FAILED(hr)) {
    LogFailure("m_pSoundBuffer->GetVolume FAILED: %x\n", hr);
    return 0;
  }
  if (lVolume == DSBVOLUME_MIN) return 0;
  return static_cast<int>(AttenuationToPercent(lVolume));
}

void DirectSoundStream::ToggleMute() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  HRESULT hr;
  if (!m_bMuted) {
    // Taken before the buffer is silenced, or un-muting would restore 0.
    m_nSavedVolume = GetVolume();
    if (m_pSoundBuffer && FAILED(hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN)))
      LogFailure("m_pSoundBuffer->SetVolume FAILED: %x\n", hr);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    if (m_pSoundBuffer &&
        FAILED(hr = m_pSoundBuffer->SetVolume(PercentToAttenuation(static_cast<UINT>(m_nSavedVolume)))))
      LogFailure("m_pSoundBuffer->SetVolume FAILED: %x\n", hr);
  }
}

// True once the worker has found the data used up and the buffer no longer plays, so a stop by the
// owner alone does not count as finished. A missing buffer or a failed status query counts as not
// playing.
bool DirectSoundStream::IsFinished() {
  DWORD dwStatus = 0;
  return m_bRanDry &&
         (!m_pSoundBuffer || FAILED(m_pSoundBuffer->GetStatus(&dwStatus)) || !(dwStatus & DSBSTATUS_PLAYING));
}
