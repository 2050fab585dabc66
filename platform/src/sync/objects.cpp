#include "sync/objects.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/process_end.h"
#include "base/runtime_files.h"

namespace layer {
namespace {

constexpr size_t kHashedLength = 160, kHashLength = 17;  // "#" and 16 hex digits
// Longer escaped names are shortened to kHashedLength characters and the hash.
constexpr size_t kLongestPlainName = kHashedLength + 20;

// Bytes a file name keeps as they are; every other byte becomes "%XX".
bool KeptInFileName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_';
}

std::string EscapeForFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (KeptInFileName(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Object names become file names: letters, digits, blank, '-' and '_' stay, the rest is escaped;
// long names are shortened with a hash.
std::string FileNameFor(const std::string& name) {
  std::string out = EscapeForFileName(name);
  if (out.size() > kLongestPlainName) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char buf[20];
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, kHashedLength) + buf;
  }
  return out;
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes of text; an escape cut short by the end of the text is left out and its
// characters are given in *cut. False for a "%" not followed by hex digits.
bool UnescapeFileName(const std::string& text, std::string* name, std::string* cut) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *name += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      *cut = text.substr(i);
      return std::all_of(cut->begin() + 1, cut->end(), IsUpperHex);  // as the naming writes them
    }
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool ReadState(int fd, SyncState* state) {
  return pread(fd, state, sizeof *state, 0) == static_cast<ssize_t>(sizeof *state) &&
         state->magic == kSyncMagic;
}

void WriteState(int fd, const SyncState& state) {
  if (pwrite(fd, &state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) {
    std::fprintf(stderr, "vellin: cannot write a named object's state (%s)\n", std::strerror(errno));
  }
}

// Same thread of the same process; whether that thread still runs.
bool OwnerAlive(const SyncState& s) {
  if (syscall(SYS_tgkill, s.ownerPid, s.ownerTid, 0) != 0 && errno != EPERM) return false;
  if (s.ownerPid == getpid()) return true;
  return ProcessStartTime(s.ownerPid) == s.ownerStart;
}

}  // namespace

bool IsNamedObjectFileName(const std::string& name) {
  // The name is read back into the object's name and made again: only a name the naming gives
  // exactly is one. A long name keeps its first characters (its last escape perhaps cut) and a
  // hash of the whole, which the kept part cannot be checked against.
  const bool hashed = name.size() == kHashedLength + kHashLength && name[kHashedLength] == '#' &&
                      std::all_of(name.begin() + kHashedLength + 1, name.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  const std::string kept = hashed ? name.substr(0, kHashedLength) : name;
  std::string objectName, cut;
  if (!UnescapeFileName(kept, &objectName, &cut) || objectName.find('\0') != std::string::npos) return false;
  if (!hashed) return cut.empty() && FileNameFor(objectName) == name;
  return EscapeForFileName(objectName) + cut == kept;
}

bool IsNamedObjectState(int fd, off_t size) {
  SyncState state;
  return size == 0 || (size == static_cast<off_t>(sizeof state) && ReadState(fd, &state));
}

int32_t CurrentTid() {
  static thread_local int32_t tid = static_cast<int32_t>(gettid());
  return tid;
}

uint64_t OwnStartTime() {
  static std::atomic<int32_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  int32_t pid = getpid();
  if (cachedPid.load() != pid) {  // first call, or a forked child
    cachedStart.store(ProcessStartTime(pid));
    cachedPid.store(pid);
  }
  return cachedStart.load();
}

// Field 22 of /proc/<pid>/stat; 0 for a process that is gone or a zombie.
uint64_t ProcessStartTime(int32_t pid) {
  const std::vector<std::string> fields = ProcStatFields("/proc/" + std::to_string(pid) + "/stat");
  if (fields.size() <= 19 || fields[0] == "Z" || fields[0] == "X") return 0;
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

namespace {

// The named stores this process holds: the end of the process lets go of them (an end through
// ExitProcess or a signal skips the handle table's destruction). Never destroyed, so stores
// destroyed late at exit still find it.
std::mutex& NamedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<SyncStore*>& NamedStores() {
  static auto* stores = new std::set<SyncStore*>;
  return *stores;
}

// The process's end let go of every named store; one opened after it would be left behind.
bool g_namedStoresEnded = false;

}  // namespace

// An end on another thread while a named object is being opened waits for the open (it holds
// NamedMutex until its store is listed), and lets go of it too.
void LetGoOfNamedObjects() {
  std::lock_guard<std::mutex> lock(NamedMutex());
  g_namedStoresEnded = true;
  for (SyncStore* store : NamedStores()) store->LetGo();
  NamedStores().clear();
}

SyncStore::~SyncStore() {
  if (name_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(NamedMutex());
    NamedStores().erase(this);
  }
  LetGo();
}

void SyncStore::LetGo() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  LetGoHeldFile(fd_, dir_, name_, opener_);
  if (dir_ >= 0) close(dir_);
  fd_ = -1;
  dir_ = -1;
}

std::unique_ptr<SyncStore> SyncStore::Unnamed(const SyncState& fresh) {
  auto store = std::make_unique<SyncStore>();
  store->state_ = fresh;
  store->kind_ = fresh.kind;
  char buf[32];
  std::snprintf(buf, sizeof buf, "m:%p", static_cast<void*>(store.get()));
  store->key_ = buf;
  return store;
}

std::unique_ptr<SyncStore> SyncStore::OpenNamed(const std::string& rawName, const SyncState& fresh,
                                                bool create, bool* existed, DWORD* error) {
  *existed = false;
  std::string name = rawName;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    if (name.compare(0, std::strlen(prefix), prefix) == 0) name = name.substr(std::strlen(prefix));
  }
  if (name.size() > MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  // Held until the store is listed: the process's end lets go of every listed store, and none is
  // made after it.
  std::unique_lock<std::mutex> named(NamedMutex());
  if (g_namedStoresEnded) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  RemoveRuntimeLeftovers();
  // A refused folder (a link, another user's) was told once; named objects then cannot be made.
  const int dir = OpenRuntimeFolder("runtime/objects", true);
  if (dir < 0) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const std::string file = FileNameFor(name);
  int fd = OpenHeldFile(dir, file, create);
  if (fd < 0) {
    // EINTR: the end of the process came while another process held the file. Something else
    // than a plain file in the file's place (told once) is refused as a refused folder is.
    *error = errno == ENOENT  ? ERROR_FILE_NOT_FOUND
             : errno == EINTR ? ERROR_OPERATION_ABORTED
                              : ERROR_ACCESS_DENIED;
    close(dir);
    return nullptr;
  }
  SyncState state;
  bool held = HeldByOthers(fd);
  bool alive = held && ReadState(fd, &state);
  if (held && !alive)
    std::fprintf(stderr, "vellin: the state of named object \"%s\" is damaged; it starts afresh\n",
                 name.c_str());
  DWORD failure = ERROR_SUCCESS;
  if (alive) {
    if (state.kind != fresh.kind) failure = ERROR_INVALID_HANDLE;
    *existed = true;
  } else if (!create) {
    failure = ERROR_FILE_NOT_FOUND;
  } else {
    WriteState(fd, fresh);
  }
  if (failure == ERROR_SUCCESS && !HoldFile(fd)) failure = ERROR_ACCESS_DENIED;
  if (failure != ERROR_SUCCESS) {
    // Not held: a file this open made (or found unheld) goes again.
    LetGoHeldFile(fd, dir, file, getpid());
    close(dir);
    *error = failure;
    return nullptr;
  }
  UnlockContent(fd);
  auto store = std::make_unique<SyncStore>();
  store->fd_ = fd;
  store->dir_ = dir;
  store->name_ = file;
  store->opener_ = getpid();
  store->kind_ = fresh.kind;
  store->key_ = "n:" + RootDir() + "/runtime/objects/" + file;
  // The end lets go of it (base/process_end.cpp).
  WatchProgramExit();
  NamedStores().insert(store.get());
  return store;
}

void SyncStore::Lock() {
  mutex_.lock();
  contentLocked_ = fd_ >= 0 && LockContent(fd_);
  if (!contentLocked_) return;
  SyncState s;
  if (ReadState(fd_, &s)) state_ = s;
}

bool SyncStore::TryLock() {
  // Another process changes the state in microseconds: a look lets such a change finish.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  if (!mutex_.try_lock_until(until)) return false;
  contentLocked_ = fd_ >= 0 && LockContentUntil(fd_, until);
  if (fd_ >= 0 && !contentLocked_) {
    mutex_.unlock();
    return false;
  }
  SyncState s;
  if (contentLocked_ && ReadState(fd_, &s)) state_ = s;
  return true;
}

void SyncStore::Unlock() {
  if (contentLocked_) {
    WriteState(fd_, state_);
    UnlockContent(fd_);
  }
  mutex_.unlock();
}

DWORD SyncObject::PeekLocked() {
  const SyncState& s = store_->State();
  if (s.kind == kEventKind) return s.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  if (s.ownerPid == 0) return WAIT_OBJECT_0;
  if (s.ownerPid == getpid() && s.ownerTid == CurrentTid()) return WAIT_OBJECT_0;
  return OwnerAlive(s) ? WAIT_TIMEOUT : WAIT_ABANDONED;
}

void SyncObject::TakeLocked() {
  SyncState& s = store_->State();
  if (s.kind == kEventKind) {
    if (!s.manualReset) s.signalled = 0;
    return;
  }
  if (s.ownerPid == getpid() && s.ownerTid == CurrentTid()) {
    ++s.recursion;
    return;
  }
  s.ownerPid = getpid();
  s.ownerTid = CurrentTid();
  s.ownerStart = OwnStartTime();
  s.recursion = 1;
}

DWORD SyncObject::TryWait() {
  // A store kept busy is not signalled at this look; a wait looks again until its time-out.
  if (!store_->TryLock()) return WAIT_TIMEOUT;
  DWORD r = PeekLocked();
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) TakeLocked();
  store_->Unlock();
  return r;
}

bool SyncObject::SignalledFromOutside() const {
  // Another process may change a named object; a mutex is also freed when its owner thread ends.
  return store_->Named() || store_->Kind() == kMutexKind;
}

}  // namespace layer

namespace {

using layer::SyncObject;
using layer::SyncState;
using layer::SyncStore;

HANDLE MakeObject(const char* name, const SyncState& fresh, bool create, bool* existed) {
  std::unique_ptr<SyncStore> store;
  *existed = false;
  if (name && *name) {
    DWORD error = ERROR_SUCCESS;
    store = SyncStore::OpenNamed(name, fresh, create, existed, &error);
    if (!store) {
      SetLastError(error);
      return nullptr;
    }
  } else if (!create) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  } else {
    store = SyncStore::Unnamed(fresh);
  }
  return layer::NewHandle(std::make_shared<SyncObject>(std::move(store)));
}

SyncState Fresh(uint32_t kind) {
  SyncState fresh;
  fresh.magic = layer::kSyncMagic;
  fresh.kind = kind;
  return fresh;
}

// Create*: a new object, or the one already using the name (ERROR_ALREADY_EXISTS).
HANDLE CreateObject(const char* name, const SyncState& fresh) {
  bool existed = false;
  HANDLE h = MakeObject(name, fresh, true, &existed);
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenObject(const char* name, uint32_t kind) {
  bool existed = false;
  return MakeObject(name, Fresh(kind), false, &existed);
}

std::shared_ptr<SyncObject> ObjectOfKind(HANDLE h, uint32_t kind) {
  auto object = layer::FromHandleAs<SyncObject>(h);
  return object && object->Store().Kind() == kind ? object : nullptr;
}

// Runs change on an event's state under its lock and wakes this process's waiters.
template <typename Change>
BOOL ChangeEvent(HANDLE h, Change change) {
  auto event = ObjectOfKind(h, layer::kEventKind);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Store().Lock();
  change(event->Store().State());
  event->Store().Unlock();
  layer::NotifyWaiters();
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  SyncState fresh = Fresh(layer::kMutexKind);
  if (bInitialOwner) {
    fresh.ownerPid = getpid();
    fresh.ownerTid = layer::CurrentTid();
    fresh.ownerStart = layer::OwnStartTime();
    fresh.recursion = 1;
  }
  return CreateObject(lpName, fresh);
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenObject(lpName, layer::kMutexKind); }

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = ObjectOfKind(hMutex, layer::kMutexKind);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  mutex->Store().Lock();
  SyncState& s = mutex->Store().State();
  bool owner = s.ownerPid == getpid() && s.ownerTid == layer::CurrentTid();
  if (owner && --s.recursion == 0) {
    s.ownerPid = 0;
    s.ownerTid = 0;
    s.ownerStart = 0;
  }
  mutex->Store().Unlock();
  if (!owner) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  layer::NotifyWaiters();
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  SyncState fresh = Fresh(layer::kEventKind);
  fresh.manualReset = bManualReset ? 1 : 0;
  fresh.signalled = bInitialState ? 1 : 0;
  return CreateObject(lpName, fresh);
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenObject(lpName, layer::kEventKind); }

BOOL WINAPI SetEvent(HANDLE hEvent) {
  return ChangeEvent(hEvent, [](SyncState& s) { s.signalled = 1; });
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  return ChangeEvent(hEvent, [](SyncState& s) { s.signalled = 0; });
}

BOOL WINAPI PulseEvent(HANDLE hEvent) {
  if (!SetEvent(hEvent)) return FALSE;
  // Give this process's waiters a moment to take it before it is reset.
  layer::WaitForNotify(1);
  return ResetEvent(hEvent);
}

}  // extern "C"
