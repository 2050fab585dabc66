// Events and mutexes: their state lives in a SyncStore, in memory for unnamed objects or in a file
// of the runtime folder for named ones, so that every process of the user sees the same state.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "base/handles.h"

namespace layer {

struct SyncState {
  uint32_t magic = 0;
  uint32_t kind = 0;  // kEventKind or kMutexKind
  uint32_t manualReset = 0;
  uint32_t signalled = 0;
  int32_t ownerPid = 0;  // mutex owner; 0 when free
  int32_t ownerTid = 0;
  uint64_t ownerStart = 0;  // start time of the owner's process, against reuse of its id
  uint32_t recursion = 0;
  uint32_t reserved = 0;
};
constexpr uint32_t kSyncMagic = 0x314F5356;  // "VSO1"
constexpr uint32_t kEventKind = 1;
constexpr uint32_t kMutexKind = 2;

// Whether a name of runtime/objects is one a named object's file gets, and whether an open file of
// that size holds a named object's state (or none yet: a holder killed before writing it).
bool IsNamedObjectFileName(const std::string& name);
bool IsNamedObjectState(int fd, off_t size);

// Holds one object's state. Lock() gives this thread the state until Unlock(), which writes it back
// for named objects.
class SyncStore {
 public:
  SyncStore() = default;
  ~SyncStore();
  SyncStore(const SyncStore&) = delete;
  SyncStore& operator=(const SyncStore&) = delete;

  // A named object's store, opened (create) or only found. On failure returns null and sets *error
  // (ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE for a name of the other kind, ...). *existed tells
  // whether some process already held the name; a new object takes `fresh` as its state.
  static std::unique_ptr<SyncStore> OpenNamed(const std::string& name, const SyncState& fresh, bool create,
                                              bool* existed, DWORD* error);
  static std::unique_ptr<SyncStore> Unnamed(const SyncState& fresh);

  // Under the lock a named object's state is its file's; when the end of the process stopped the
  // wait for another process's hold of the file, it is what this process knew last and stays here.
  void Lock();
  // Lock() for a wait's look at the object, which must not outlast its time-out: false when the
  // store stays busy for more than a moment (another process, perhaps a stopped one, keeps the
  // file's content, or another thread of this one waits for it).
  bool TryLock();
  void Unlock();
  // Lets go of a named object's file (the last holder's end removes it); the store then keeps its
  // state in memory. Done by the destructor, and for every named store at the end of the process.
  void LetGo();
  SyncState& State() { return state_; }
  bool Named() const { return fd_ >= 0; }
  uint32_t Kind() const { return kind_; }  // fixed at creation
  // Orders stores for wait-all: the same object gives the same key in every process.
  const std::string& Key() const { return key_; }

 private:
  std::timed_mutex mutex_;
  SyncState state_;
  int fd_ = -1;
  int dir_ = -1;      // runtime/objects, for a named object
  std::string name_;  // of a named object's file in dir_
  pid_t opener_ = 0;  // the process that opened fd_
  bool contentLocked_ = false;  // under mutex_
  uint32_t kind_ = 0;
  std::string key_;
};

// An event or mutex behind a handle.
class SyncObject : public KernelObject {
 public:
  explicit SyncObject(std::unique_ptr<SyncStore> store) : store_(std::move(store)) {}
  SyncStore& Store() { return *store_; }

  // With the store locked: what a wait would get now, without taking anything.
  DWORD PeekLocked();
  // With the store locked: takes the object after PeekLocked allowed it.
  void TakeLocked();

  DWORD TryWait() override;
  bool SignalledFromOutside() const override;

 private:
  std::unique_ptr<SyncStore> store_;
};

// The calling thread's system id (as GetCurrentThreadId gives it).
int32_t CurrentTid();
// A process's start time in clock ticks since boot; 0 when it is gone or a zombie.
uint64_t ProcessStartTime(int32_t pid);
uint64_t OwnStartTime();

}  // namespace layer
