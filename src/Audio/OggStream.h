// COggStream: plays an Ogg Vorbis file or resource by decoding it on its own worker into a
// DirectSoundStream, once or looped without a gap.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "DirectSoundStream.h"
#include "OggSoundRead.h"
#include "ThreadT.h"

class COggStream : public CThreadImpl<COggStream, CThreadT<1>> {
 public:
  // States: 0 constructed, 1 stopped, 2 playing once, 3 draining after the end, 4 playing looped,
  // 5 and 6 paused from 2 and 4.
  enum { kDecodePiece = 40960, kRefillAbove = 81920, kMaxFails = 10 };

  COggStream();
  ~COggStream() override;

  bool Init();
  bool Open(UINT uResourceId, const char* szName);
  bool Play(bool bLooped);
  bool Stop();
  // One decoding step into the stream.
  bool StreamData();
  // States 2 to 4, but no longer once the ring has played out what a decoding that met the end
  // wrote, while this worker closes the file: the close may keep it from seeing that end.
  bool IsPlaying() const;
  // The worker is closing the file of a play once whose decoding met the end.
  bool ClosingFile() const { return m_bClosingFile; }
  // A play once whose decoder wrote the file's end to the ring and whose ring played all that was
  // written to it, read from the ring's clock rather than from the workers: on a busy machine they
  // may wait long for a processor before they see the end and stop. Only tries the lock: false
  // while a decoding step is under way.
  bool PlayedOnceToItsEnd();
  // The decoder's position less what the ring holds and has not played yet.
  float HeardPosition() const;
  bool SetVolume(int nPercent);
  int GetVolume();
  void ToggleMute();
  // The decoder's length and position, as last seen by the thread that moved it: never waits for
  // a decoding step.
  float GetLength() const { return m_fLength; }
  float GetPosition() const { return m_fPosition; }
  bool Rewind();
  // Thread-safe: an open, rewind or read of the reader in progress on another thread fails soon,
  // and every later one at once.
  void Abort();
  // Gives the stream up while its decoding is held in the reader: the reader is aborted, the ring
  // stopped and its worker ended, without waiting for the decoding, which is noted as a held call
  // on the file. The owner then keeps the stream for good; once the decoding comes back, its worker
  // frees the reader (its file), the ring and the decode buffer and ends.
  void LeaveBehind();
  // From state 2 to 5 and from 4 to 6, the ring stopped; Resume plays on from where it was.
  bool Pause();
  bool Resume();
  // Ends the worker, stops the music and frees the reader, the ring and the decode buffer: the
  // destructor's steps. Nothing plays afterwards. A worker held in a read that has not ended
  // within dwMs is left running: the stream is then given up (LeaveBehind) with all it holds,
  // false is returned, and the owner keeps the stream for good.
  bool Close(DWORD dwMs = INFINITE);
  // How long an owner's close waits for the decoding.
  static constexpr DWORD kCloseWithinMs = 500;
  DWORD Run();
  // Bytes decoded at a step: kDecodePiece, or half the ring (whole sample frames) for a ring
  // smaller than that, as a low-rate mono stream has.
  UINT DecodePiece() const;
  // The free space of the ring above which the worker decodes: kRefillAbove, lower for a ring
  // too small to hold that much above one piece, never so low that a piece does not fit.
  UINT RefillAbove() const;

  COggSoundRead* m_pReader = nullptr;
  DirectSoundStream* m_pStream = nullptr;
  BYTE* m_pDecodeBuffer = nullptr;
  HLOCAL m_hDecodeBuffer = nullptr;
  CRITICAL_SECTION m_Lock = {};
  std::atomic<int> m_nState{0};
  // A test's seam, set before the first play: the worker calls it without the lock once it has
  // refilled the ring, before it looks at restarting one that ran dry.
  std::function<void()> m_fnBeforeRestart;

 private:
  // The reader's position after it moved; under m_Lock.
  void NotePosition();
  // Rewinds the reader for a later play: one that let its file go is opened again by that play.
  void RewindForLater();
  // Closes the file of a play once whose decoding met the end, its ring playing the rest: the
  // close is this worker's, noted as a request to the file, and one that never answers leaves the
  // worker behind with it (LeaveBehind) while the music and its owner go on.
  void CloseFileAtEnd();
  // Whether the owner aborted the reader: its steps fail from then on, and say nothing against the file.
  bool Aborted();
  // Logs a failed step of the reader (szFormat takes the result), unless aborted.
  void SayFailed(const char* szFormat, HRESULT hr);
  // The worker's end: a stream left behind is freed.
  void WorkerEnded();
  // Frees the reader (its file), the ring and the decode buffer of a stream left behind, once, and
  // notes its held call returned.
  void FreeLeftBehind();
  // Closes and frees the reader, the ring and the decode buffer.
  void FreeParts();

  bool m_bLockReady = false;
  std::atomic<float> m_fLength{0.0f};
  std::atomic<float> m_fPosition{0.0f};
  std::atomic<bool> m_bClosingFile{false};
  std::mutex m_AbortLock;  // the reader as Abort reaches it, and the fields below
  bool m_bAborted = false;
  std::string m_strName;        // the file opened
  bool m_bLeftBehind = false;  // given up while its decoding was held
  bool m_bFreed = false;
};
