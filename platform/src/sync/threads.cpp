// Threads on std::thread, critical sections on a recursive mutex.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/handles.h"
#include "sync/objects.h"
#include "testing/sync.h"

namespace {

// Provides Win32 threads and critical sections on top of standard C++ primitives. CreateThread
// starts a detached std::thread whose lambda shares ownership of a ThreadObject; Run publishes the
// thread's id, waits until the suspend count is zero, calls the start routine and then records the
// exit code. One mutex guards the object's changing fields, and one condition variable announces
// both the id and the resume. A critical section keeps a heap-allocated recursive mutex in
// LockSemaphore, so it must be initialized before it is entered. A global table counts the threads
// blocked on entry, which WaitForCriticalSectionWaiters watches.
class ThreadObject : public layer::KernelObject {
 public:
  explicit ThreadObject(bool suspended) : suspendCount_(suspended ? 1 : 0) {}

  // Taking a finished thread changes nothing, so every later wait on it succeeds too.
  DWORD TryWait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  void Run(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The id is published before the suspend wait, so WaitForId returns even for a thread
      // created suspended.
      tid_ = layer::CurrentTid();
      changed_.notify_all();
      changed_.wait(lock, [&] { return suspendCount_ == 0; });
    }
    // Runs without the mutex; otherwise Resume, ExitCode and TryWait would block for the thread's
    // whole life.
    DWORD code = start(parameter);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exitCode_ = code;
      finished_ = true;
    }
    // Comes after finished_ is set, so a woken waiter's next TryWait sees the thread as done.
    layer::NotifyWaiters();
  }

  DWORD WaitForId() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return tid_ != 0; });
    return static_cast<DWORD>(tid_);
  }

  // Returns the count from before the call. With a count of 2 it returns 2 and leaves 1, so the
  // thread stays blocked; a count of 0 stays 0.
  DWORD Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD previous = static_cast<DWORD>(suspendCount_);
    if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
    return previous;
  }

  bool IsCurrent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tid_ == layer::CurrentTid();
  }

  // Called by the thread itself: waits until resumed.
  DWORD SuspendSelf() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The postfix increment yields the earlier count, 0 for a running thread; the wait below then
    // releases the mutex so that Resume can get in.
    DWORD previous = static_cast<DWORD>(suspendCount_++);
    changed_.wait(lock, [&] { return suspendCount_ == 0; });
    return previous;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ ? exitCode_ : STILL_ACTIVE;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int suspendCount_;
  // Zero means that Run has not started yet.
  int32_t tid_ = 0;
  bool finished_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

std::recursive_mutex* LockOf(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->LockSemaphore);
}

// Call only while holding the section's mutex, which is what protects these plain fields. The
// owner is written at the outermost entry only.
void NoteEntered(LPCRITICAL_SECTION cs) {
  if (++cs->RecursionCount == 1)
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(layer::CurrentTid()));
}

// The threads that stand waiting to enter each critical section another holds (tests wait for them).
struct SectionWaiters {
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by the section's address; a section without waiters has no entry.
  std::map<const void*, int> count;
};
// Never destroyed: a thread may wait for a section at the process's end.
SectionWaiters& g_sectionWaiters = *new SectionWaiters;

void NoteWaiter(LPCRITICAL_SECTION cs, int change) {
  {
    std::lock_guard<std::mutex> lock(g_sectionWaiters.mutex);
    // A first waiter creates the entry at 0 and raises it to 1; the last one to leave erases it.
    if ((g_sectionWaiters.count[cs] += change) == 0) g_sectionWaiters.count.erase(cs);
  }
  g_sectionWaiters.changed.notify_all();
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>((dwCreationFlags & CREATE_SUSPENDED) != 0);
  try {
    // The captured shared_ptr keeps the object alive while the thread runs, even if the creator
    // has dropped its own reference.
    std::thread([thread, lpStartAddress, lpParameter] { thread->Run(lpStartAddress, lpParameter); }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the new thread's own, known once it first runs: only a caller that asks for it waits
  // for that, which a busy machine may put off for seconds.
  if (lpThreadId) *lpThreadId = thread->WaitForId();
  return layer::NewHandle(thread);
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = layer::FromHandleAs<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return thread->Resume();
}

DWORD WINAPI SuspendThread(HANDLE hThread) {
  auto thread = layer::FromHandleAs<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  // A thread can suspend only itself here, because suspension is a wait made by the thread on its
  // own condition variable.
  if (!thread->IsCurrent()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return static_cast<DWORD>(-1);
  }
  return thread->SuspendSelf();
}

BOOL WINAPI TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = layer::FromHandleAs<ThreadObject>(hThread);
  if (!thread || !lpExitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  *lpCriticalSection = CRITICAL_SECTION{};
  lpCriticalSection->LockCount = -1;
  lpCriticalSection->SpinCount = dwSpinCount;
  // Owned by the section until DeleteCriticalSection frees it.
  lpCriticalSection->LockSemaphore = new std::recursive_mutex;
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  std::recursive_mutex* lock = LockOf(lpCriticalSection);
  // An uncontended or recursive entry normally succeeds here and never touches the waiter table.
  if (!lock->try_lock()) {
    NoteWaiter(lpCriticalSection, 1);
    lock->lock();
    NoteWaiter(lpCriticalSection, -1);
  }
  NoteEntered(lpCriticalSection);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!LockOf(lpCriticalSection)->try_lock()) return FALSE;
  NoteEntered(lpCriticalSection);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The owner is cleared before the unlock, since the next thread may write its own id as soon as
  // the mutex is free.
  if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThread = nullptr;
  LockOf(lpCriticalSection)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  delete LockOf(lpCriticalSection);
  lpCriticalSection->LockSemaphore = nullptr;
}

}  // extern "C"

namespace platform_testing {

bool WaitForCriticalSectionWaiters(CRITICAL_SECTION* section, int count, int ms) {
  std::unique_lock<std::mutex> lock(g_sectionWaiters.mutex);
  // Waits for exactly this many waiters, not at least this many; returns false if the time runs
  // out first.
  return g_sectionWaiters.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    const auto it = g_sectionWaiters.count.find(section);
    return (it == g_sectionWaiters.count.end() ? 0 : it->second) == count;
  });
}

}  // namespace platform_testing
