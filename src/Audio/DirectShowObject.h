// DirectShowObject: plays a file that DirectShow can render through a filter graph, with a worker
// that waits for the end of the file to loop it or to stop.
#pragma once

#include <dshow.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ThreadT.h"

class DirectShowObject : public CThreadImpl<DirectShowObject, CThreadT<1>> {
 public:
  DirectShowObject() = default;
  ~DirectShowObject() override;

  bool Init();
  bool Open(const std::string& strFileName);
  bool Play(bool bLooped);
  bool Stop();
  bool Rewind();
  // Pauses the graph (state 3); the worker parks until Resume runs the graph on and wakes it.
  bool Pause();
  bool Resume();
  int GetVolume();
  bool SetVolume(int nPercent);
  void ToggleMute();
  float GetLength();
  float GetPosition();
  bool IsPlaying() const { return m_nState == 2; }
  // Ends the worker and releases the graph.
  void Release();
  // Thread-safe: a RenderFile in progress on another thread returns as soon as it can, and a later
  // Open fails at once.
  void Abort();
  DWORD Run();

  IGraphBuilder* m_pGraphBuilder = nullptr;
  IMediaControl* m_pMediaControl = nullptr;
  IMediaPosition* m_pMediaPosition = nullptr;
  IMediaEvent* m_pMediaEvent = nullptr;
  IBasicAudio* m_pBasicAudio = nullptr;
  int m_nSavedVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bLooped{false};
  std::atomic<int> m_nState{0};  // 0 without a graph, 1 stopped, 2 playing, 3 paused

 private:
  std::mutex m_AbortLock;  // the graph builder as Abort reaches it
  bool m_bAborted = false;
};
