// CThreadT<1> and CThreadImpl: an object's own worker thread, created suspended; the object's Run
// is its body. Workers idle on a wake event and are ended cooperatively: the owner asks the
// worker to quit and waits for it, since no thread can be stopped from outside here.
#pragma once

#include <windows.h>

#include <atomic>

template <int t_nCount>
class CThreadT;

template <>
class CThreadT<1> {
 public:
  CThreadT() : m_hThread(nullptr), m_dwThreadId(0), m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  virtual ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
    if (m_hWake) CloseHandle(m_hWake);
  }
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  virtual HANDLE GetHandle() { return m_hThread; }

  // Starts the worker, or wakes it where it waits for work. A worker that has ended (its wait
  // failed, its decoding failed too often) is started anew.
  void Resume() {
    if (!m_hThread) return;
    m_bSuspend = false;
    if (!m_bQuit && m_pfnStart && WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0) {
      CloseHandle(m_hThread);
      m_hThread = CreateThread(nullptr, 0, m_pfnStart, m_pParameter, 0, &m_dwThreadId);
      return;
    }
    ResumeThread(m_hThread);
    SetEvent(m_hWake);
  }
  // The worker parks at its next pass, until resumed.
  void Suspend() { m_bSuspend = true; }
  // The worker leaves its loop; this waits for it. Called first by the owner's destructor.
  void Terminate() {
    if (!m_hThread) return;
    m_bQuit = true;
    ResumeThread(m_hThread);
    SetEvent(m_hWake);
    WaitForSingleObject(m_hThread, INFINITE);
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

  HANDLE m_hThread;
  DWORD m_dwThreadId;
  // How CThreadImpl starts the worker, to start it again after it ended.
  LPTHREAD_START_ROUTINE m_pfnStart = nullptr;
  LPVOID m_pParameter = nullptr;

 private:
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
    this->m_hThread = CreateThread(nullptr, 0, &StartRoutine, this, CREATE_SUSPENDED, &this->m_dwThreadId);
  }

 private:
  static DWORD WINAPI StartRoutine(LPVOID pParameter) {
    return static_cast<T*>(static_cast<CThreadImpl*>(pParameter))->Run();
  }
};
