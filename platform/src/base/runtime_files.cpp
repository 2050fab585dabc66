#include "base/runtime_files.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"

namespace layer {
namespace {

// Byte 0 guards the content; byte 1 is held shared by every holder.
constexpr off_t kContentByte = 0;
constexpr off_t kPresenceByte = 1;

bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether path still names the file open as fd.
bool StillNamed(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// With the content locked: removes the file when no other open file holds it.
void RemoveWhenUnheldLocked(int fd, const std::string& path) {
  if (!HeldByOthers(fd) && StillNamed(fd, path)) unlink(path.c_str());
}

// Removes the files of dir that nobody holds (only `onlyName` when given). A file being opened or
// changed right now is busy and stays.
void RemoveUnheldFiles(const std::string& dir, const char* onlyName) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (onlyName && name != onlyName)) continue;
    names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        LockByte(fd, F_WRLCK, kContentByte, false)) {
      RemoveWhenUnheldLocked(fd, path);
    }
    close(fd);
  }
}

// "<pid>.windows", "<pid>.sock" or "<pid>.windows.tmp": the pid; 0 for any other name.
pid_t WindowEntryPid(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string digits = name.substr(0, dot), rest = dot == std::string::npos ? "" : name.substr(dot);
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  if (rest != ".windows" && rest != ".sock" && rest != ".windows.tmp") return 0;
  const unsigned long pid = std::strtoul(digits.c_str(), nullptr, 10);
  return pid <= 0x3FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

// Window entries left by processes that ended without their exit handlers (killed). Only the
// user's own files are touched.
void RemoveWindowEntriesOfEndedProcesses(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = readdir(d)) {
    const pid_t pid = WindowEntryPid(e->d_name);
    if (pid && pid != getpid() && !ProcessAlive(pid)) gone.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& path : gone) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid()) unlink(path.c_str());
  }
}

std::mutex g_mutex;
std::set<std::string> g_cleanRoots;  // under g_mutex

void ForgetCleanRoots() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cleanRoots.clear();
}

struct Registrar {
  Registrar() { RegisterReset(&ForgetCleanRoots); }
} g_registrar;

}  // namespace

int OpenHeldFile(const std::string& path, bool create) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    if (!LockByte(fd, F_WRLCK, kContentByte, true)) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (StillNamed(fd, path)) return fd;
    // Its last holder removed it meanwhile: a new one, or none.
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

bool HoldFile(int fd) { return LockByte(fd, F_RDLCK, kPresenceByte, false); }

void LockContent(int fd) { LockByte(fd, F_WRLCK, kContentByte, true); }

void UnlockContent(int fd) { LockByte(fd, F_UNLCK, kContentByte, false); }

void LetGoHeldFile(int fd, const std::string& path, pid_t opener) {
  if (fd < 0) return;
  // A forked child shares its parent's open file and locks: they stay the parent's.
  if (opener == getpid() && LockByte(fd, F_WRLCK, kContentByte, true)) {
    RemoveWhenUnheldLocked(fd, path);
    // Let go before the content: a holder that ends at the same time then sees this one gone.
    LockByte(fd, F_UNLCK, kPresenceByte, false);
    UnlockContent(fd);
  }
  close(fd);
}

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void RemoveRuntimeLeftovers() {
  const std::string runtime = RootDir() + "/runtime";
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_cleanRoots.insert(runtime).second) return;
  }
  RemoveWindowEntriesOfEndedProcesses(runtime + "/windows");
  RemoveUnheldFiles(runtime + "/windows", "messages");
  RemoveUnheldFiles(runtime + "/objects", nullptr);
}

}  // namespace layer
