// RegNotifyChangeKeyValue. A watch remembers the change stamps of the watched key (and of its
// subtree when asked); a watcher thread compares them with the hive file every few milliseconds
// while any watch is pending, so writes by other processes are seen as well as this process's own.
// A watch fires once: on a change, when the key is deleted, or when its handle is closed.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "registry/keys.h"

namespace layer::registry {
namespace {

constexpr DWORD kFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                           REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A synchronous caller waits here instead of on an event.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;
};

struct Watch {
  HiveFile* hive = nullptr;
  Path path;
  bool subtree = false;
  DWORD filter = 0;
  bool predefinedKey = false;  // the key of a predefined handle is never closed
  std::weak_ptr<OpenKey> key;  // expires when the key's handle is closed
  HANDLE event = nullptr;
  std::shared_ptr<Waiter> waiter;
  std::string state;
};

// The stamps the filter looks at, for the key and, when asked, everything below it.
void AppendState(const Key& key, DWORD filter, bool subtree, std::string* out) {
  if (filter & REG_NOTIFY_CHANGE_LAST_SET) *out += std::to_string(key.valueStamp) + ",";
  if (filter & REG_NOTIFY_CHANGE_NAME) *out += std::to_string(key.nameStamp) + ",";
  if (!subtree) return;
  for (const auto& entry : key.subkeys) {
    *out += "[" + entry.second->name + ":";
    AppendState(*entry.second, filter, true, out);
    *out += "]";
  }
}

std::string StateOf(Watch& watch) {
  Key* key = Walk(watch.hive->Current().root, watch.path);
  if (!key) return "deleted";
  std::string state;
  AppendState(*key, watch.filter, watch.subtree, &state);
  return state;
}

// Never destroyed: the watcher thread may outlive static destruction at exit.
std::vector<Watch>& Watches() {
  static auto* watches = new std::vector<Watch>;
  return *watches;
}
struct Wakeup {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  bool threadRunning = false;  // guarded by RegistryMutex()
};
Wakeup& TheWakeup() {
  static auto* wakeup = new Wakeup;
  return *wakeup;
}

// Under RegistryMutex(): removes the watches that fire and returns them.
std::vector<Watch> TakeFiredWatches() {
  std::vector<Watch> fired;
  auto& watches = Watches();
  for (size_t i = 0; i < watches.size();) {
    Watch& w = watches[i];
    bool fire = !w.predefinedKey && w.key.expired();
    if (!fire) {
      w.hive->Refresh();
      fire = StateOf(w) != w.state;
    }
    if (fire) {
      fired.push_back(std::move(w));
      watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return fired;
}

void Signal(const std::vector<Watch>& fired) {
  for (const Watch& w : fired) {
    if (w.waiter) {
      std::lock_guard<std::mutex> lock(w.waiter->mutex);
      w.waiter->fired = true;
      w.waiter->changed.notify_all();
    } else {
      SetEvent(w.event);
    }
  }
}

void WatcherLoop() {
  Wakeup& wakeup = TheWakeup();
  while (true) {
    {
      std::unique_lock<std::mutex> lock(wakeup.mutex);
      wakeup.cv.wait_for(lock, kPollInterval, [&] { return wakeup.pending; });
      wakeup.pending = false;
    }
    std::vector<Watch> fired;
    bool more;
    {
      std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
      fired = TakeFiredWatches();
      more = !Watches().empty();
      if (!more) wakeup.threadRunning = false;
    }
    Signal(fired);
    if (!more) return;
  }
}

}  // namespace

void ForgetWatches() {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  // Synchronous callers would wait forever: release them.
  std::vector<Watch> pending;
  for (Watch& w : Watches()) {
    if (w.waiter) pending.push_back(std::move(w));
  }
  Watches().clear();
  Signal(pending);
}

void WakeWatcher() {
  Wakeup& wakeup = TheWakeup();
  {
    std::lock_guard<std::mutex> lock(wakeup.mutex);
    wakeup.pending = true;
  }
  wakeup.cv.notify_all();
}

}  // namespace layer::registry

using namespace layer::registry;

extern "C" LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter,
                                                  HANDLE hEvent, BOOL fAsynchronous) {
  if (LONG f = Fault("RegNotifyChangeKeyValue")) return f;
  if ((dwNotifyFilter & ~(kFilters | REG_NOTIFY_THREAD_AGNOSTIC)) || !(dwNotifyFilter & kFilters))
    return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !layer::FromHandle(hEvent)) return ERROR_INVALID_HANDLE;

  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    Target target;
    Key* key = nullptr;
    LONG r = ResolveKey(hKey, KEY_NOTIFY, &target, &key);
    if (r != ERROR_SUCCESS) return r;
    Watch watch;
    watch.hive = &HiveOf(target.root);
    watch.path = target.path;
    watch.subtree = bWatchSubtree != FALSE;
    watch.filter = dwNotifyFilter & kFilters;
    auto open = layer::FromHandleAs<OpenKey>(reinterpret_cast<HANDLE>(hKey));
    watch.predefinedKey = !open;
    watch.key = open;
    watch.state = StateOf(watch);
    if (fAsynchronous) {
      watch.event = hEvent;
    } else {
      waiter = watch.waiter = std::make_shared<Waiter>();
    }
    Watches().push_back(std::move(watch));
    Wakeup& wakeup = TheWakeup();
    if (!wakeup.threadRunning) {
      wakeup.threadRunning = true;
      std::thread(WatcherLoop).detach();
    }
  }
  if (waiter) {
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->changed.wait(lock, [&] { return waiter->fired; });
  }
  return ERROR_SUCCESS;
}
