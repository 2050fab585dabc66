// The layer's handle table. Every kernel object (event, mutex, process, thread, file, ...) that
// the system holds through a HANDLE is a KernelObject here; CloseHandle drops the table's entry and
// the object lives on while anything else still holds it.
#pragma once

#include <memory>

#include <cstdint>

#include "win/base.h"

namespace layer {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Tries to take the object without blocking, as a wait with a zero time-out would:
  // WAIT_OBJECT_0 (0) when signalled, taking it where taking changes it (a mutex is owned, an
  // auto-reset event is reset); WAIT_ABANDONED (0x80) for a mutex whose owner died; WAIT_TIMEOUT
  // (258) when not signalled. Objects that can never be waited on return WAIT_FAILED (0xFFFFFFFF).
  virtual DWORD TryWait() = 0;
  // True when another thread or process may signal the object at any time (waits must poll it).
  virtual bool SignalledFromOutside() const { return false; }
};

// Stores the object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> FromHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> FromHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FromHandle(handle));
}
// Number of open handles.
size_t OpenHandleCount();
// Removes the handle; false for an unknown one.
bool CloseKernelHandle(HANDLE handle);

// Wakes every thread of this process that waits in WaitForSingleObject/WaitForMultipleObjects so it
// checks its objects again. Called by any object whose state changed inside this process.
void NotifyWaiters();
// Blocks until NotifyWaiters is called or maxMs (real time) passes; waits use it between polls.
void WaitForNotify(uint32_t maxMs);

}  // namespace layer
