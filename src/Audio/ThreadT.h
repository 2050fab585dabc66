// CThreadT<1> and CThreadImpl: an object's own worker thread, made when it is first resumed (an
// object that never plays, as one whose open does not answer, holds no thread); the object's Run
// is its body. Workers idle on a wake event and are ended cooperatively: the owner asks the
// worker to quit and waits for it, since no thread can be stopped from outside here.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

template <int t_nCount>
class CThreadT;

template <>
class CThreadT<1> {
 public:
  CThreadT() : m_hThread(nullptr), m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  virtual ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
    if (m_hWake) CloseHandle(m_hWake);
  }
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  virtual HANDLE GetHandle() {
    std::lock_guard<std::mutex> lock(m_HandleLock);
    return m_hThread;
  }

  // Starts the worker, or wakes it where it waits for work. A worker that has ended (its wait
  // failed, its decoding failed too often) is started anew. Safe from any threads at once: the
  // handle is replaced under the lock, so one caller restarts the worker and closes the old handle.
  void Resume() {
    std::lock_guard<std::mutex> lock(m_HandleLock);
    m_bSuspend = false;
    if (!m_hThread) {
      if (!m_bQuit && m_pfnStart) m_hThread = CreateThread(nullptr, 0, m_pfnStart, m_pParameter, 0, nullptr);
      return;
    }
    if (!m_bQuit && m_pfnStart && WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0) {
      CloseHandle(m_hThread);
      m_hThread = CreateThread(nullptr, 0, m_pfnStart, m_pParameter, 0, nullptr);
      return;
    }
    ResumeThread(m_hThread);
    SetEvent(m_hWake);
  }
  // The worker parks at its next pass, until resumed.
  void Suspend() { m_bSuspend = true; }
  // The worker leaves its loop; this waits for it at most dwMs. True when it ended (or there was
  // none); false leaves it running with its handle open, and the owner must then outlive it.
  // Called first by the owner's destructor. Once asked to quit, the worker is never started again,
  // so the handle waited on here stays the worker's.
  bool Terminate(DWORD dwMs = INFINITE) {
    HANDLE hThread;
    {
      std::lock_guard<std::mutex> lock(m_HandleLock);
      m_bQuit = true;
      if (!m_hThread) return true;
      hThread = m_hThread;
      ResumeThread(hThread);
      SetEvent(m_hWake);
    }
    // Outside the lock: the worker itself may resume or suspend while it winds down.
    return WaitForSingleObject(hThread, dwMs) == WAIT_OBJECT_0;
  }

 protected:
  // The worker waits until resumed (or asked to quit).
  void SuspendSelf() {
    if (!m_bQuit) WaitForSingleObject(m_hWake, INFINITE);
  }
  // The worker pauses between passes; a resume or the quit request cuts the pause short. Waits,
  // not sleeps: a sleep would move a test's manual clock.
  void Pause(DWORD dwMs) {
    if (!m_bQuit) WaitForSingleObject(m_hWake, dwMs);
  }
  bool QuitRequested() const { return m_bQuit; }
  // Whether the owner asked the worker to park (Suspend).
  bool SuspendRequested() const { return m_bSuspend; }
  void EndWorker() { Terminate(); }

  // Replaced only under m_HandleLock once the worker runs.
  HANDLE m_hThread;
  // How CThreadImpl starts the worker, to start it again after it ended.
  LPTHREAD_START_ROUTINE m_pfnStart = nullptr;
  LPVOID m_pParameter = nullptr;

 private:
  std::mutex m_HandleLock;
  HANDLE m_hWake;
  std::atomic<bool> m_bQuit{false};
  std::atomic<bool> m_bSuspend{false};
};

template <class T, class TBase>
class CThreadImpl : public TBase {
 public:
  CThreadImpl() {
    this->m_pfnStart = &StartRoutine;
    this->m_pParameter = this;
  }

 private:
  static DWORD WINAPI StartRoutine(LPVOID pParameter) {
    return static_cast<T*>(static_cast<CThreadImpl*>(pParameter))->Run();
  }
};
