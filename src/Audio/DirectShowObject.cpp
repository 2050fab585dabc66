/*
 * Plays a sound file through a DirectShow filter graph while a worker thread watches for its end.
 * Init builds the graph and fetches its interfaces, Open renders a file into it, and Play starts
 * both the graph and the worker. The owner and the worker communicate through m_nState: the worker
 * waits on the graph only in state 2 and parks itself otherwise. A separate lock guards the graph
 * builder pointer and the abort flag, so that another thread can interrupt Open. COM has to be
 * initialised on the calling thread before Init.
 */
#include "DirectShowObject.h"

#include "AudioLog.h"
#include "Log.h"
#include "OggSoundRead.h"
#include "SoundObject.h"

namespace {

// The worker waits for the end in slices this long, so that a stop or the owner's end is seen soon.
const LONG kWaitSliceMs = 20;

template <class T>
void ReleaseInterface(T*& p) {
  // Nulling the pointer makes a repeated release harmless and lets the null checks in the other
  // methods answer for a closed object.
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

DirectShowObject::~DirectShowObject() {
  if (m_nState == 2) Stop();
  Release();
}

void DirectShowObject::Release() {
  // The worker has to be gone first, because it uses the event, position and control interfaces
  // without a lock.
  EndWorker();
  ReleaseInterface(m_pBasicAudio);
  ReleaseInterface(m_pMediaPosition);
  ReleaseInterface(m_pMediaEvent);
  ReleaseInterface(m_pMediaControl);
  {
    // Only this pointer needs the lock, as it is the one interface that Abort touches.
    std::lock_guard<std::mutex> lock(m_AbortLock);
    ReleaseInterface(m_pGraphBuilder);
  }
  m_nState = 0;
}

// Nothing clears the flag again, so after an abort Open keeps failing on this object, even after
// Release and a new Init.
void DirectShowObject::Abort() {
  std::lock_guard<std::mutex> lock(m_AbortLock);
  m_bAborted = true;
  if (m_pGraphBuilder) m_pGraphBuilder->Abort();
}

bool DirectShowObject::Init() {
  // A graph that already exists is kept, so a repeated call creates nothing and leaks nothing.
  if (m_nState != 0) return true;
  IGraphBuilder* pGraphBuilder = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&pGraphBuilder));
  if (FAILED(hr)) {
    LogFailure("CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", hr);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    m_pGraphBuilder = pGraphBuilder;
  }
  struct Part {
    const IID& iid;
    void** pp;
    const char* message;
  } parts[] = {
      {IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl),
       "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n"},
      {IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent),
       "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n"},
      {IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition),
       "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n"},
      {IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio),
       "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n"},
  };
  // A missing interface is logged but does not fail Init; its pointer stays null and the methods
  // that need it check for that. Without IBasicAudio, for example, a file still plays, but
  // GetVolume returns 0 and SetVolume returns false.
  for (const Part& part : parts) {
    if (FAILED(hr = m_pGraphBuilder->QueryInterface(part.iid, part.pp))) {
      LogFailure(part.message, hr);
      *part.pp = nullptr;
    }
  }
  m_nState = 1;
  return true;
}

bool DirectShowObject::Open(const std::string& strFileName) {
  if (!m_pGraphBuilder) return false;
  {
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_bAborted) return false;
  }
  // The graph would search such a file for its length for as long as it lets a probe take.
  if (OggFileBreaksOff(strFileName.c_str())) {
    LogBrokenOffOgg("DirectShowObject::Open", strFileName.c_str());
    return false;
  }
  WCHAR wszName[261] = {};
  MultiByteToWideChar(CP_ACP, 0, strFileName.c_str(), -1, wszName, 261);
  // Guarantees a terminator whatever the conversion left in the last element.
  wszName[260] = 0;
  // Called without m_AbortLock: Abort takes that lock to reach the graph, so holding it here would
  // make Abort wait for the very rendering it is meant to cut short.
  HRESULT hr = m_pGraphBuilder->RenderFile(wszName, nullptr);
  if (FAILED(hr)) {
    // Cut short by its owner: nothing is wrong with the file.
    std::lock_guard<std::mutex> lock(m_AbortLock);
    if (m_bAborted) return false;
    if (hr == VFW_E_INVALID_FILE_FORMAT)
      LogPrintf(GetMainLog(),
                "DirectShowObject::Open error: %s is refused: the filter graph read far into it without "
                "finding its sound, so the file is damaged\n",
                strFileName.c_str());
    if (hr == VFW_E_CANNOT_RENDER)
      LogPrintf(GetMainLog(),
                "DirectShowObject::Open error: %s cannot be played: no General MIDI instrument set (SoundFont) "
                "could be loaded\n",
                strFileName.c_str());
    if (hr == HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES))
      LogPrintf(GetMainLog(), "DirectShowObject::Open error: %s cannot be opened: too many open files\n",
                strFileName.c_str());
    LogPrintf(GetMainLog(), "m_pGraphBuilder->RenderFile FAILED: %x: %s\n", static_cast<unsigned>(hr),
              strFileName.c_str());
    return false;
  }
  // A file with pictures opens no window.
  IVideoWindow* pVideoWindow = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&pVideoWindow))) &&
      pVideoWindow) {
    pVideoWindow->put_AutoShow(OAFALSE);
    pVideoWindow->Release();
  }
  return true;
}

bool DirectShowObject::Play(bool bLooped) {
  if (!m_pMediaControl) return false;
  // Stop also rewinds, so playing again starts from the beginning; a paused graph is not stopped
  // and goes on from where it was.
  if (m_nState == 2) Stop();
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    LogFailure("m_pMediaControl->Run FAILED: %x\n", hr);
    return false;
  }
  // The loop flag and the state are set before the worker wakes. If it woke first, it could still
  // see a state other than 2 and park itself again.
  m_bLooped = bLooped;
  m_nState = 2;
  CThreadT<1>::Resume();
  return true;
}

bool DirectShowObject::Pause() {
  if (!m_pMediaControl) return false;
  HRESULT hr = m_pMediaControl->Pause();
  if (FAILED(hr)) {
    LogFailure("m_pMediaControl->Pause FAILED: %x\n", hr);
    return false;
  }
  m_nState = 3;
  return true;
}

bool DirectShowObject::Resume() {
  if (!m_pMediaControl) return false;
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    LogFailure("m_pMediaControl->Run FAILED: %x\n", hr);
    return false;
  }
  m_nState = 2;
  // The qualified name is needed because this class's own Resume hides the thread's; without it
  // the method would call itself.
  CThreadT<1>::Resume();
  return true;
}

// The worker notices the stop at its next wait and waits to be resumed.
bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  if (m_nState == 1) return true;
  HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    LogFailure("m_pMediaControl->Stop FAILED: %x\n", hr);
    return false;
  }
  // Stopping a graph leaves its position where it was, so the next Play would otherwise go on from
  // the middle.
  Rewind();
  m_nState = 1;
  return true;
}

bool DirectShowObject::Rewind() {
  if (!m_pMediaPosition) return false;
  HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
  // A failed seek is only logged; the result is false only when there is no position interface.
  if (FAILED(hr)) LogFailure("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", hr);
  return true;
}

int DirectShowObject::GetVolume() {
  if (!m_pBasicAudio) return 0;
  LONG lVolume = 0;
  HRESULT hr = m_pBasicAudio->get_Volume(&lVolume);
  if (FAILED(hr)) LogFailure("m_pBasicAudio->get_Volume FAILED: %x\n", hr);
  // DirectShow's volume uses the same scale as DirectSound, hundredths of a decibel from -10000 to
  // 0, which is why the DirectSound constant fits here.
  if (lVolume == DSBVOLUME_MIN) return 0;
  return static_cast<int>(AttenuationToPercent(lVolume));
}

bool DirectShowObject::SetVolume(int nPercent) {
  if (!m_pBasicAudio) return false;
  if (m_bMuted) {
    // While muted the value is only stored, so that changing the volume does not end the mute:
    // SetVolume(40) stays silent and the next ToggleMute applies 40.
    m_nSavedVolume = nPercent;
    return true;
  }
  HRESULT hr = m_pBasicAudio->put_Volume(PercentToAttenuation(static_cast<UINT>(nPercent)));
  if (FAILED(hr)) {
    LogFailure("m_pBasicAudio->put_Volume FAILED: %x\n", hr);
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  HRESULT hr;
  if (!m_bMuted) {
    // Read before the silence is written, or the saved volume would be 0.
    m_nSavedVolume = GetVolume();
    if (m_pBasicAudio && FAILED(hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN)))
      LogFailure("m_pBasicAudio->put_Volume FAILED: %x\n", hr);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    if (m_pBasicAudio &&
        FAILED(hr = m_pBasicAudio->put_Volume(PercentToAttenuation(static_cast<UINT>(m_nSavedVolume)))))
      LogFailure("m_pBasicAudio->put_Volume FAILED: %x\n", hr);
  }
}

float DirectShowObject::GetLength() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME t = 0.0;
  HRESULT hr = m_pMediaPosition->get_Duration(&t);
  if (FAILED(hr)) LogFailure("m_pMediaPosition->get_Duration FAILED: %x\n", hr);
  return static_cast<float>(t);
}

float DirectShowObject::GetPosition() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME t = 0.0;
  HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
  if (FAILED(hr)) LogFailure("m_pMediaPosition->get_CurrentPosition FAILED: %x\n", hr);
  return static_cast<float>(t);
}

// Waits for the end of the file in short slices, so that a stop or the owner's end is seen.
DWORD DirectShowObject::Run() {
  if (!m_pMediaEvent) return 1;
  while (!QuitRequested()) {
    if (m_nState != 2 || SuspendRequested()) {
      // Play or Resume wakes the worker; the loop condition is then tested again, so a request to
      // quit is seen before another wait.
      SuspendSelf();
      continue;
    }
    LONG lCode = 0;
    HRESULT hr = m_pMediaEvent->WaitForCompletion(kWaitSliceMs, &lCode);
    // This pair means that the slice ran out with the file still playing.
    if (hr == E_ABORT && lCode == 0) continue;
    if (FAILED(hr)) {
      LogFailure("m_pMediaEvent->WaitForCompletion FAILED: %x\n", hr);
      return 1;
    }
    // An abort ends the play: the object says so, or the player would wait on it for ever.
    if (lCode != EC_COMPLETE) {
      m_nState = 1;
      return 0;
    }
    // The graph keeps running after its end is reported, so moving it back to 0 is all that
    // looping takes.
    if (m_pMediaPosition && FAILED(hr = m_pMediaPosition->put_CurrentPosition(0.0)))
      LogFailure("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", hr);
    // The state is tested again because the owner may have stopped the graph since the wait
    // returned.
    if (!m_bLooped && m_pMediaControl && m_nState != 1) {
      if (FAILED(hr = m_pMediaControl->Stop())) {
        LogFailure("m_pMediaControl->Stop FAILED: %x\n", hr);
      } else {
        Rewind();
        m_nState = 1;
      }
    }
  }
  return 0;
}
