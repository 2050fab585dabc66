#include "registry/store.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/state.h"
#include "files/paths.h"
#include "registry/keys.h"

namespace layer::registry {
namespace {

// Holds an exclusive flock on the hive's lock file. The hive file itself is replaced by rename,
// so the lock lives in a file of its own.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;  // errno of the open or the lock that failed
};

FileStamp StampOf(const struct stat& st) {
  return FileStamp{
      static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
      static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

// The largest hive read: far above what the programs' settings take. A larger file is no hive of
// theirs and is set aside like a damaged one.
constexpr uint64_t kMaxHiveBytes = 64u << 20;

std::string LockPathOf(const std::string& hivePath) {
  return hivePath.substr(0, hivePath.size() - std::string(".hive").size()) + ".lock";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Key* EnsureKey(Key& parent, const char* name) {
  if (Key* k = parent.Find(name)) return k;
  auto made = std::make_unique<Key>();
  made->name = name;
  Key* raw = made.get();
  parent.subkeys.emplace(name, std::move(made));
  return raw;
}

// The keys every machine has.
void Seed(Hive& hive, Root root) {
  Key* software = EnsureKey(hive.root, "Software");
  if (root == Root::Machine) {
    EnsureKey(*software, "Classes");
    EnsureKey(*software, "WOW6432Node");
  }
}

void SetLive(Key& key, const char* name, uint32_t type, const std::string& data) {
  Value* value = key.FindValue(name);
  if (!value) {
    key.values.push_back(Value{name, type, data});
  } else {
    value->type = type;
    value->data = data;
  }
}

void DropLive(Key& key, const char* name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (SameName(it->name, name)) {
      key.values.erase(it);
      return;
    }
  }
}

// The Windows version values, in both views, always those of the machine description.
void DescribeMachine(Hive& hive) {
  const auto machine = Machine();
  auto text = [](const std::string& s) { return s + '\0'; };
  auto dword = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  Key* software = EnsureKey(hive.root, "Software");
  for (Key* base : {software, EnsureKey(*software, "WOW6432Node")}) {
    Key* version = EnsureKey(*EnsureKey(*EnsureKey(*base, "Microsoft"), "Windows NT"), "CurrentVersion");
    const bool ten = machine.osMajor >= 10;
    if (ten) {
      SetLive(*version, "CurrentMajorVersionNumber", 4, dword(machine.osMajor));
      SetLive(*version, "CurrentMinorVersionNumber", 4, dword(machine.osMinor));
    } else {
      DropLive(*version, "CurrentMajorVersionNumber");
      DropLive(*version, "CurrentMinorVersionNumber");
    }
    SetLive(*version, "CurrentVersion", 1,
            text(ten ? "6.3" : std::to_string(machine.osMajor) + "." + std::to_string(machine.osMinor)));
    SetLive(*version, "CurrentBuildNumber", 1, text(std::to_string(machine.osBuild)));
    if (machine.servicePack.empty()) {
      DropLive(*version, "CSDVersion");
    } else {
      SetLive(*version, "CSDVersion", 1, text(machine.servicePack));
    }
  }
}

uint64_t NewHiveId() {
  std::random_device device;
  uint64_t id = 0;
  while (id == 0) id = (static_cast<uint64_t>(device()) << 32) ^ device();
  return id;
}

}  // namespace

LONG HiveFile::Refresh() { return Load(false); }

LONG HiveFile::Load(bool locked) {
  LONG r = LoadFile(locked);
  if (root_ == Root::Machine && loaded_) DescribeMachine(hive_);
  return r;
}

LONG HiveFile::LoadFile(bool locked) {
  // A FIFO or device in the hive's place would hold a blocking open for ever: it is no hive, and
  // is set aside like a damaged one.
  std::string error;
  bool notFile = false;
  int fd = OpenPlain(path_, O_RDONLY, &error, &notFile);
  if (fd < 0 && notFile) return Damaged(locked, "not a file");
  if (fd < 0) {
    const int reason = errno;
    if (reason != ENOENT) {
      // Not ours to replace: nothing is read from it or written over it. Said once for each reason.
      if (openFailure_ != reason)
        layer::Notice("Registry: the hive " + path_ + " cannot be opened (" + std::strerror(reason) +
                      "); it is left as it is and no change is saved to it\n");
      openFailure_ = reason;
      return ERROR_CANTOPEN;
    }
    openFailure_ = 0;
    if (!loaded_ || hive_.id != 0) StartEmpty();
    return ERROR_SUCCESS;
  }
  openFailure_ = 0;
  // The copy is current when the header names the same hive and generation and the file was not
  // changed in place since it was read.
  struct stat st {};
  fstat(fd, &st);
  const FileStamp stamp = StampOf(st);
  char head[128];
  ssize_t n = pread(fd, head, sizeof head, 0);
  uint64_t id = 0, generation = 0;
  if (loaded_ && stamp == stamp_ && n > 0 &&
      ReadHiveHeader(std::string(head, static_cast<size_t>(n)), &id, &generation) && id == hive_.id &&
      generation == hive_.generation) {
    close(fd);
    return ERROR_SUCCESS;
  }
  std::string text;
  bool tooLarge = false;
  const bool read = ReadOpenFile(fd, path_, kMaxHiveBytes, &text, &error, &tooLarge);
  close(fd);
  if (tooLarge) return Damaged(locked, "too large: " + error);
  if (!read) return ERROR_CANTREAD;

  Hive fresh;
  if (!ReadHive(text, &fresh, &error)) return Damaged(locked, error);
  hive_ = std::move(fresh);
  Seed(hive_, root_);
  loaded_ = true;
  stamp_ = stamp;
  return ERROR_SUCCESS;
}

LONG HiveFile::Damaged(bool locked, const std::string& reason) {
  if (!locked) {
    // A writer may have replaced the file meanwhile: look again under the lock before setting
    // anything aside.
    FileLock lock(LockPathOf(path_));
    if (!Locked(lock.Held(), lock.Error())) return ERROR_CANTOPEN;
    return LoadFile(true);
  }
  SetAside(reason);
  return ERROR_REGISTRY_CORRUPT;
}

bool HiveFile::Locked(bool held, int error) {
  if (held) {
    lockFailure_ = 0;
    return true;
  }
  if (lockFailure_ != error)
    layer::Notice("Registry: the lock file " + LockPathOf(path_) + " cannot be opened (" + std::strerror(error) +
                  "); the hive " + path_ + " is not changed\n");
  lockFailure_ = error;
  return false;
}

void HiveFile::SetAside(const std::string& reason) {
  std::string message = "Registry: the hive " + path_ + " is damaged (" + reason + ")", error;
  const std::string target = SetAsideDamaged(AT_FDCWD, path_, &error);
  if (!target.empty()) {
    message += "; set aside as " + target + ", the hive starts empty\n";
  } else {
    message += "; it could not be set aside: " + error + "\n";
  }
  layer::Notice(message);
  StartEmpty();
}

void HiveFile::StartEmpty() {
  hive_ = Hive{};
  Seed(hive_, root_);
  loaded_ = true;
}

LONG HiveFile::Update(const Change& change) {
  FileLock lock(LockPathOf(path_));
  if (!Locked(lock.Held(), lock.Error())) return ERROR_CANTWRITE;
  LONG loaded = Load(true);
  if (loaded != ERROR_SUCCESS) return loaded;

  const uint64_t oldId = hive_.id, oldGeneration = hive_.generation;
  if (hive_.id == 0) hive_.id = NewHiveId();
  ++hive_.generation;
  LONG result = change(hive_, NowSystem100ns());
  if (result == kNoChange) {
    hive_.id = oldId;
    hive_.generation = oldGeneration;
    return ERROR_SUCCESS;
  }
  if (result != ERROR_SUCCESS) {
    loaded_ = false;  // the copy may be half changed: read the file again next time
    return result;
  }

  const std::string text = WriteHive(hive_);
  const std::string temp = path_ + ".tmp";
  // Made afresh: whatever is left at the temporary name (a FIFO would hold the open) is ours to drop.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
  bool written = fd >= 0 && WriteAll(fd, text) && fsync(fd) == 0;
  if (fd >= 0) written = (close(fd) == 0) && written;
  struct stat st {};
  if (!written || rename(temp.c_str(), path_.c_str()) != 0 || stat(path_.c_str(), &st) != 0) {
    layer::Notice("Registry: cannot write the hive " + path_ + ": " + std::strerror(errno) + "\n");
    unlink(temp.c_str());
    loaded_ = false;
    return ERROR_CANTWRITE;
  }
  stamp_ = StampOf(st);
  WakeWatcher();
  return ERROR_SUCCESS;
}

LONG HiveFile::Flush() {
  std::string folder = path_.substr(0, path_.rfind('/'));
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ERROR_CANTWRITE;
  int synced = fsync(fd);
  close(fd);
  return synced == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

namespace {
// Never destroyed: threads may still use the registry while the process exits.
std::map<std::string, std::unique_ptr<HiveFile>>& Hives() {
  static auto* hives = new std::map<std::string, std::unique_ptr<HiveFile>>;
  return *hives;
}
}  // namespace

std::recursive_mutex& RegistryMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

HiveFile& HiveOf(Root root) {
  std::string path = RootSubdir("registry") + (root == Root::Machine ? "/HKLM.hive" : "/HKCU.hive");
  auto& slot = Hives()[path];
  if (!slot) slot = std::make_unique<HiveFile>(path, root);
  return *slot;
}

void ForgetHives() { Hives().clear(); }

}  // namespace layer::registry
