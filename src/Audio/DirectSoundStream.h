// DirectSoundStream: a looping three-second DirectSound buffer used as a ring. A writer adds PCM
// behind the play cursor; the stream's worker stops the buffer once everything written has been
// played, so old data is never played twice.
#pragma once

#include <dsound.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ThreadT.h"

class DirectSoundStream : public CThreadImpl<DirectSoundStream, CThreadT<1>> {
 public:
  DirectSoundStream();
  ~DirectSoundStream() override;

  bool Create(IDirectSound8* pDirectSound, const WAVEFORMATEX& wfx);
  // Free bytes of the ring: an exactly filled ring has none.
  UINT GetAvailableSize();
  // Clears the record and fills it with the buffer's format.
  void GetFormat(WAVEFORMATEX* pwfx);
  // Refuses data that does not fit; never cuts it.
  bool AddSoundData(const BYTE* pData, UINT uSize);
  // Appends 0.1 second of zero bytes.
  bool AddSilence();
  bool Play();
  bool Stop();
  // Stops the ring and forgets what is queued in it: a ring that ran dry stopped itself, and keeps
  // what was written to it since.
  void Empty();
  bool SetVolume(int nPercent);
  int GetVolume();
  void ToggleMute();
  bool IsPlaying() const { return m_pSoundBuffer && m_nState == 2; }
  bool IsFinished();
  UINT GetSize() const { return m_Caps.dwBufferBytes; }
  DWORD Run();

  IDirectSoundBuffer* m_pSoundBuffer = nullptr;
  DSBCAPS m_Caps = {};
  DSBUFFERDESC m_Desc = {};
  WAVEFORMATEX m_Format = {};
  std::atomic<UINT> m_uWriteOffset{0};
  // Bytes written and not yet played, and the play cursor they were last counted at: equal offsets
  // are an empty or a full ring, and this tells which.
  UINT m_uFilled = 0;
  DWORD m_dwLastPlay = 0;
  int m_nSavedVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bRanDry{false};
  // 64 bits: a looped stream passes 2^32 bytes after under seven hours.
  std::atomic<uint64_t> m_uTotalWritten{0};
  // Milliseconds of GetTickCount64: 32 bits would wrap after 49.7 days of play.
  std::atomic<uint64_t> m_uStartTime{0};
  std::atomic<int> m_nState{0};  // 0 constructed, 1 created or stopped, 2 playing

 private:
  // The writer, the owner and the worker use the stream at once.
  std::recursive_mutex m_Mutex;
};
