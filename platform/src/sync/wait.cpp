#include "sync/wait.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "sync/objects.h"

namespace layer {
namespace {

// One pass of a wait-any: the first object that can be taken, in order.
DWORD TryAny(const std::vector<std::shared_ptr<KernelObject>>& objects) {
  for (size_t i = 0; i < objects.size(); ++i) {
    DWORD r = objects[i]->TryWait();
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return r + static_cast<DWORD>(i);
    if (r != WAIT_TIMEOUT) return WAIT_FAILED;
  }
  return WAIT_TIMEOUT;
}

// One pass of a wait-all: every event and mutex is locked (in one order shared by all processes),
// looked at, and taken only when all of them, and the other objects, can be.
DWORD TryAll(const std::vector<std::shared_ptr<KernelObject>>& objects) {
  std::vector<std::pair<SyncObject*, size_t>> own;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (auto* s = dynamic_cast<SyncObject*>(objects[i].get())) own.push_back({s, i});
  }
  std::sort(own.begin(), own.end(),
            [](const auto& a, const auto& b) { return a.first->Store().Key() < b.first->Store().Key(); });
  // A store kept busy: none is taken at this look.
  for (size_t locked = 0; locked < own.size(); ++locked) {
    if (own[locked].first->Store().TryLock()) continue;
    while (locked > 0) own[--locked].first->Store().Unlock();
    return WAIT_TIMEOUT;
  }
  DWORD result = WAIT_OBJECT_0;
  size_t abandoned = objects.size();
  for (auto& o : own) {
    DWORD r = o.first->PeekLocked();
    if (r == WAIT_TIMEOUT) {
      result = WAIT_TIMEOUT;
      break;
    }
    if (r == WAIT_ABANDONED) abandoned = std::min(abandoned, o.second);
  }
  // Other objects (threads, processes) do not change when taken.
  for (size_t i = 0; result == WAIT_OBJECT_0 && i < objects.size(); ++i) {
    if (dynamic_cast<SyncObject*>(objects[i].get())) continue;
    DWORD r = objects[i]->TryWait();
    if (r == WAIT_FAILED) result = WAIT_FAILED;
    if (r == WAIT_TIMEOUT) result = WAIT_TIMEOUT;
  }
  if (result == WAIT_OBJECT_0) {
    for (auto& o : own) o.first->TakeLocked();
  }
  for (auto it = own.rbegin(); it != own.rend(); ++it) it->first->Store().Unlock();
  if (result == WAIT_OBJECT_0 && abandoned < objects.size())
    return WAIT_ABANDONED + static_cast<DWORD>(abandoned);
  return result;
}

}  // namespace

DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD timeoutMs,
                     const std::function<bool()>& extra) {
  if (waitAll) {
    // The same object twice cannot be taken all at once.
    std::set<std::string> keys;
    for (const auto& o : objects) {
      if (auto* s = dynamic_cast<SyncObject*>(o.get()); s && !keys.insert(s->Store().Key()).second) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  bool fromOutside = static_cast<bool>(extra);
  for (const auto& o : objects) fromOutside = fromOutside || o->SignalledFromOutside();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
  uint32_t pause = 1;
  for (;;) {
    DWORD r = waitAll ? TryAll(objects) : TryAny(objects);
    if (r == WAIT_FAILED) {
      SetLastError(ERROR_INVALID_HANDLE);
      return r;
    }
    if (r != WAIT_TIMEOUT) return r;
    if (extra && extra()) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    if (timeoutMs == 0) return WAIT_TIMEOUT;
    uint32_t slice = fromOutside ? pause : 10;
    if (timeoutMs != INFINITE) {
      // Rounded up: a wait never ends before its time-out.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      slice = static_cast<uint32_t>(std::min<long long>(slice, left));
    }
    // In-process changes wake this at once; the slice bounds a wake-up lost between pass and wait.
    WaitForNotify(slice);
    pause = std::min<uint32_t>(pause * 2, 10);
  }
}

}  // namespace layer

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto object = layer::FromHandle(hHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return layer::WaitForObjects({object}, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<layer::KernelObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = layer::FromHandle(lpHandles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return layer::WaitForObjects(objects, bWaitAll != FALSE, dwMilliseconds);
}

}  // extern "C"
