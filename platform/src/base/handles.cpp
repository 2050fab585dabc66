#include "base/handles.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "base/layer.h"

namespace layer {
namespace {

std::mutex g_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> g_table;
uintptr_t g_next = 0x1000;

void ResetHandles() {
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old.swap(g_table);
  }
  // Objects are destroyed outside the lock: their destructors may use the table.
}

struct Registrar {
  Registrar() { RegisterReset(&ResetHandles); }
} g_registrar;

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_next += 4;  // the platform's handles are multiples of four
  g_table[g_next] = std::move(object);
  return reinterpret_cast<HANDLE>(g_next);
}

std::shared_ptr<KernelObject> FromHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_table.find(reinterpret_cast<uintptr_t>(handle));
  return it == g_table.end() ? nullptr : it->second;
}

size_t OpenHandleCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_table.size();
}

bool CloseKernelHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_table.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_table.end()) return false;
    object = std::move(it->second);
    g_table.erase(it);
  }
  return true;
}

namespace {
std::mutex g_notifyMutex;
std::condition_variable g_notify;
uint64_t g_generation = 0;
}  // namespace

void NotifyWaiters() {
  {
    std::lock_guard<std::mutex> lock(g_notifyMutex);
    ++g_generation;
  }
  g_notify.notify_all();
}

void WaitForNotify(uint32_t maxMs) {
  std::unique_lock<std::mutex> lock(g_notifyMutex);
  uint64_t seen = g_generation;
  g_notify.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return g_generation != seen; });
}

}  // namespace layer

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!layer::CloseKernelHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
