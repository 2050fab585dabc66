#include "base/handles.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "base/layer.h"

namespace layer {
namespace {

// Never destroyed: exit on one thread runs the static objects' destructors while other threads may
// still open, use and close handles.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

// Closes every handle: between tests, and at the program's exit, as the platform closes a process's
// handles when it ends. An object goes with its last user (a wait in progress keeps its object).
void CloseAllHandles() {
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> old;
  {
    std::lock_guard<std::mutex> lock(Table().mutex);
    old.swap(Table().objects);
  }
  // Objects are destroyed outside the lock: their destructors may use the table.
}

struct Registrar {
  Registrar() { RegisterReset(&CloseAllHandles); }
  ~Registrar() { CloseAllHandles(); }
} g_registrar;

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.next += 4;  // the platform's handles are multiples of four
  table.objects[table.next] = std::move(object);
  return reinterpret_cast<HANDLE>(table.next);
}

std::shared_ptr<KernelObject> FromHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.objects.size();
}

bool CloseKernelHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  HandleTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    object = std::move(it->second);
    table.objects.erase(it);
  }
  return true;
}

namespace {
// Never destroyed, as the table: a wait on another thread may go on while the exit runs.
struct Notifier {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
};
Notifier& Notify() {
  static auto* notifier = new Notifier;
  return *notifier;
}
}  // namespace

void NotifyWaiters() {
  Notifier& n = Notify();
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    ++n.generation;
  }
  n.changed.notify_all();
}

void WaitForNotify(uint32_t maxMs) {
  Notifier& n = Notify();
  std::unique_lock<std::mutex> lock(n.mutex);
  const uint64_t seen = n.generation;
  n.changed.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return n.generation != seen; });
}

}  // namespace layer

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!layer::CloseKernelHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
