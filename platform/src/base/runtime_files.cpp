#include "base/runtime_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/process_end.h"
#include "sync/objects.h"

namespace layer {
namespace {

// Byte 0 guards the content; byte 1 is held shared by every holder.
constexpr off_t kContentByte = 0;
constexpr off_t kPresenceByte = 1;

// How long a wait for another process's lock goes on before the log says so.
constexpr auto kWaitNoticeAfter = std::chrono::seconds(1);
// Once the end began, a lock a live peer holds for a moment is still waited for this long.
constexpr int kEndGraceMs = 250;
// Letting go of a file (a handle closed) waits no longer than this for another process's lock: a
// peer changes the content in microseconds, and one that keeps it longer (stopped, or hung) must
// not hold up a program's release.
constexpr auto kLetGoBound = std::chrono::milliseconds(kEndGraceMs);

// The path fd was opened with, for the log.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(4096, '\0');
  const ssize_t length = readlink(link, &path[0], path.size());
  path.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return path;
}

// One line for the program's log at once, and for stderr (a start may not have its log yet).
void SayNow(const std::string& line) {
  std::fputs(("vellin: " + line).c_str(), stderr);
  Notice(line);
  FlushNotices();
}

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNoWait = Clock::time_point::min();
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Takes the lock, waiting for it until `until` at most (kNoWait: not at all; past it: false with
// errno EAGAIN). A wait goes in short slices, so that a lock another process keeps (one that is
// stopped or hung) never holds up the end: once the end began, the wait gives up (false, errno
// EINTR) and says so. A lock held by a process that is gone is no more: open-file-description
// locks go with their last file.
bool LockByte(int fd, short type, off_t byte, Clock::time_point until) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  const auto start = Clock::now();
  bool said = false;
  auto slice = std::chrono::milliseconds(1);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      if (said) SayNow("Got the lock of " + PathOf(fd) + "\n");
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    const auto now = Clock::now();
    if (now >= until) {
      errno = EAGAIN;
      return false;
    }
    if (ProcessEndBegun(kEndGraceMs)) {
      SayNow("Gave up waiting for the lock of " + PathOf(fd) + ": the process ends\n");
      errno = EINTR;
      return false;
    }
    if (!said && now - start >= kWaitNoticeAfter) {
      said = true;
      SayNow("Waiting for the lock of " + PathOf(fd) + ": another process holds it\n");
    }
    std::this_thread::sleep_for(until == kNoDeadline ? Clock::duration(slice)
                                                     : std::min<Clock::duration>(slice, until - now));
    slice = std::min(slice * 2, std::chrono::milliseconds(20));
  }
}

// Whether `name` in dir still names the file open as fd.
bool StillNamed(int fd, int dir, const std::string& name) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// With the content locked: removes the file when no other open file holds it.
void RemoveWhenUnheldLocked(int fd, int dir, const std::string& name) {
  if (!HeldByOthers(fd) && StillNamed(fd, dir, name)) unlinkat(dir, name.c_str(), 0);
}

// The names of dir's entries that `wanted` takes.
std::vector<std::string> EntryNames(int dir, bool (*wanted)(const std::string&)) {
  std::vector<std::string> names;
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = fdopendir(copy);
  if (!d) {
    close(copy);
    return names;
  }
  rewinddir(d);  // the copy shares its place with dir, which an earlier listing left at the end
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && wanted(name)) names.push_back(name);
  }
  closedir(d);
  return names;
}

bool IsMessagesName(const std::string& name) { return name == "messages"; }

// Removes the user's regular files of dir that `wanted` takes, that `kind` accepts and that nobody
// holds. A file being opened or changed right now is busy and stays.
void RemoveUnheldFiles(int dir, bool (*wanted)(const std::string&), bool (*kind)(int fd, off_t size)) {
  for (const std::string& name : EntryNames(dir, wanted)) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        LockByte(fd, F_WRLCK, kContentByte, kNoWait) && (!kind || kind(fd, st.st_size))) {
      RemoveWhenUnheldLocked(fd, dir, name);
    }
    close(fd);
  }
}

bool IsEndedProcessEntry(const std::string& name) {
  const pid_t pid = WindowEntryPid(name);
  return pid && pid != getpid() && !ProcessAlive(pid);
}

// Window entries left by processes that ended without their exit handlers (killed). Only the
// user's own entries of the kind their name gives are touched.
void RemoveWindowEntriesOfEndedProcesses(int dir) {
  for (const std::string& name : EntryNames(dir, &IsEndedProcessEntry)) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid())
      RemoveEntryOfKind(dir, name, WindowEntryKind(name));
  }
}

// Why a folder open as fd cannot be used; empty when it can.
std::string FolderFault(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != geteuid()) return "it is owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return "others can write to it and it has no sticky bit";
  return {};
}

std::mutex g_mutex;
std::set<std::string> g_cleanRoots;    // under g_mutex
std::set<std::string> g_refusedPaths;  // told once each; under g_mutex

void ForgetCleanRoots() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cleanRoots.clear();
  g_refusedPaths.clear();
}

// Tells once that the runtime folder or file at path is not used; -1.
int Refuse(const char* what, const std::string& path, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_refusedPaths.insert(path).second) return -1;
  }
  Notice(std::string("Runtime ") + what + " " + path + " is not used: " + reason +
         "; the program goes on without it\n");
  return -1;
}

int RefuseFolder(const std::string& path, const std::string& reason) {
  return Refuse("folder", path, reason);
}

std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

struct Registrar {
  Registrar() { RegisterReset(&ForgetCleanRoots); }
} g_registrar;

}  // namespace

int OpenRuntimeFolder(const std::string& relative, bool create) {
  std::string path = RootDir();
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return RefuseFolder(path, std::strerror(errno));
  size_t pos = 0;
  while (pos < relative.size()) {
    const size_t slash = std::min(relative.find('/', pos), relative.size());
    const std::string part = relative.substr(pos, slash - pos);
    pos = slash + 1;
    path += "/" + part;
    int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create && (mkdirat(dir, part.c_str(), 0700) == 0 || errno == EEXIST))
      next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(dir);
    if (next < 0) {
      if (error == ENOENT && !create) return -1;
      struct stat st {};
      const bool link = error != ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      return RefuseFolder(path, link ? "it is a link" : error == ENOTDIR ? "it is not a folder" : std::strerror(error));
    }
    const std::string fault = FolderFault(next);
    if (!fault.empty()) {
      close(next);
      return RefuseFolder(path, fault);
    }
    dir = next;
  }
  return dir;
}

std::string PathThroughFolder(int dir, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}

int OpenHeldFile(int dir, const std::string& name, bool create) {
  for (;;) {
    // Not blocking: a named pipe in the file's place must not hold up the open.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = openat(dir, name.c_str(), flags, 0600);
    const int error = errno;
    struct stat st {};
    const bool found =
        fd >= 0 ? fstat(fd, &st) == 0 : fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && !S_ISREG(st.st_mode)) {
      // A link, folder, pipe, socket or device in its place: neither used nor removed.
      if (fd >= 0) close(fd);
      Refuse("file", PathOf(dir) + "/" + name, "it is " + KindOf(st.st_mode) + ", not a plain file");
      errno = kNotPlainFile;
      return -1;
    }
    if (fd < 0) {
      errno = error;
      return -1;
    }
    if (!LockByte(fd, F_WRLCK, kContentByte, kNoDeadline)) {
      const int lockError = errno;
      close(fd);
      errno = lockError;
      return -1;
    }
    if (StillNamed(fd, dir, name)) return fd;
    // Its last holder removed it meanwhile, or something else took its name: a new one, or none.
    close(fd);
  }
}

bool HeldByOthers(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kPresenceByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool HoldFile(int fd) { return LockByte(fd, F_RDLCK, kPresenceByte, kNoWait); }

bool LockContent(int fd) { return LockByte(fd, F_WRLCK, kContentByte, kNoDeadline); }

bool LockContentUntil(int fd, std::chrono::steady_clock::time_point until) {
  return LockByte(fd, F_WRLCK, kContentByte, until);
}

void UnlockContent(int fd) { LockByte(fd, F_UNLCK, kContentByte, kNoWait); }

void LetGoHeldFile(int fd, int dir, const std::string& name, pid_t opener) {
  if (fd < 0) return;
  // A forked child shares its parent's open file and locks: they stay the parent's.
  if (opener == getpid()) {
    if (LockByte(fd, F_WRLCK, kContentByte, Clock::now() + kLetGoBound)) {
      RemoveWhenUnheldLocked(fd, dir, name);
      // Let go before the content: a holder that ends at the same time then sees this one gone.
      LockByte(fd, F_UNLCK, kPresenceByte, kNoWait);
      UnlockContent(fd);
    } else if (errno == EAGAIN) {
      const char* why = ProcessEndBegun(0) ? "the process ends" : "another process keeps it";
      SayNow("Gave up waiting for the lock of " + PathOf(fd) + ": " + why + "\n");
    }
    // Else the end stopped the wait. Either way the process that keeps the content has the file
    // open and removes it when it is the last holder (else the next start does); closing lets go
    // of this one's hold.
  }
  close(fd);
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

pid_t WindowEntryPid(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || WindowEntryKind(name) == 0) return 0;
  const std::string digits = name.substr(0, dot);
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const unsigned long pid = std::strtoul(digits.c_str(), nullptr, 10);
  // Written as the layer writes a pid: no leading zero, no sign.
  if (pid == 0 || pid > 0x3FFFFFFF || std::to_string(pid) != digits) return 0;
  return static_cast<pid_t>(pid);
}

mode_t WindowEntryKind(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string rest = dot == std::string::npos ? "" : name.substr(dot);
  if (rest == ".sock") return S_IFSOCK;
  if (rest == ".windows" || rest == ".windows.tmp") return S_IFREG;
  return 0;
}

bool RemoveEntryOfKind(int dir, const std::string& name, mode_t kind) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & S_IFMT) != kind)
    return false;
  return unlinkat(dir, name.c_str(), 0) == 0;
}

void RemoveRuntimeLeftovers() {
  const std::string runtime = RootDir() + "/runtime";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_cleanRoots.insert(runtime).second) return;
  }
  const int windows = OpenRuntimeFolder("runtime/windows", false);
  if (windows >= 0) {
    RemoveWindowEntriesOfEndedProcesses(windows);
    RemoveUnheldFiles(windows, &IsMessagesName, nullptr);
    close(windows);
  }
  const int objects = OpenRuntimeFolder("runtime/objects", false);
  if (objects >= 0) {
    RemoveUnheldFiles(objects, &IsNamedObjectFileName, &IsNamedObjectState);
    close(objects);
  }
}

}  // namespace layer
