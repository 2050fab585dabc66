/*
 * Turns the paths callers pass into names that exist on disk, turns errno and stat results into
 * the platform's errors, times and attributes, and reads and writes whole files under a size
 * limit. Path lookup tries the name as written and searches folders without regard to case only
 * when that fails. The readers share one loop that works on an open descriptor, so type and size
 * are checked on the very file that is read. State files go one step further: one that is too
 * large is renamed out of the way and the caller is told to use its defaults.
 */
#include "files/paths.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/state.h"
#include "time/calendar.h"

namespace layer {
namespace {

// lstat makes a link count as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` named like `name` without case, or empty.
std::string MatchInFolder(const std::string& dir, const std::string& name) {
  // An empty `dir` is the root, because ResolvePath starts absolute paths from an empty prefix.
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (dirent* e = readdir(d)) {
    // When several entries differ only in case, the first one the folder lists wins.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  std::string native = NativePath(path);
  // A path that exists as written is returned at once, which spares the walk and its folder
  // listings.
  if (native.empty() || Exists(native)) return native;
  // Walk the names from the start; stop at the first one missing in every case.
  bool absolute = native[0] == '/';
  // The part resolved so far. Each name is added with a slash in front, so an absolute path starts
  // empty and a relative one from ".", whose "./" is cut off again before returning.
  std::string done = absolute ? "" : ".";
  size_t pos = absolute ? 1 : 0;
  // The end itself is included, so a trailing slash gives one last empty name and is kept: "a/"
  // stays "a/".
  while (pos <= native.size()) {
    size_t slash = native.find('/', pos);
    std::string name = native.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string next = done + "/" + name;
    if (!name.empty() && name != "." && name != ".." && !Exists(next)) {
      std::string match = MatchInFolder(done, name);
      if (match.empty()) {
        // Missing in every case: the rest stays as written.
        std::string base = absolute ? done : done.substr(std::min<size_t>(2, done.size()));
        // With "data" on disk and nothing like "New" in it, "Data/New/x.txt" becomes
        // "data/New/x.txt". A caller can thus create the missing part under the folder that
        // exists.
        return base.empty() && !absolute ? native.substr(pos) : base + "/" + native.substr(pos);
      }
      next = done + "/" + match;
    }
    done = next;
    if (slash == std::string::npos) return absolute ? done : done.substr(2);
    pos = slash + 1;
  }
  return native;
}

DWORD ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      size_t slash = path.find_last_of('/');
      // A slash at position 0 means the folder is the root, which needs no check. A name without a
      // slash counts as a missing file.
      if (slash != std::string::npos && slash > 0 && !Exists(path.substr(0, slash)))
        return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      // Any error not listed ends up here, whatever kind of call failed.
      return ERROR_WRITE_FAULT;
  }
}

DWORD CopyPathOut(const std::string& path, char* buffer, DWORD size) {
  // A path of 7 characters needs a size of 8: with 8 it is copied and 7 returned, with 7 the
  // buffer stays untouched and 8 is returned. A null buffer also asks for the needed size.
  if (!buffer || path.size() + 1 > size) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

FILETIME FileTimeOf(const struct timespec& ts) {
  // Counts in steps of 100 ns: 1.5 seconds after the Unix epoch adds 15,000,000 to the epoch's own
  // value.
  uint64_t t = kUnixEpoch100ns + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode))
    return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  // A FIFO, socket or device: reading it may wait for ever, so callers tell it from a file.
  if (!S_ISREG(st.st_mode))
    return FILE_ATTRIBUTE_DEVICE | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  // FILE_ATTRIBUTE_NORMAL stands only alone, so it is left out when the file is read-only.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

int OpenPlain(const std::string& path, int flags, std::string* error, bool* notFile) {
  if (notFile) *notFile = false;
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Building the message may change errno, so it is saved first and put back for the caller.
    const int err = errno;
    *error = "'" + path + "': " + std::strerror(err);
    errno = err;
    return -1;
  }
  struct stat st {};
  // The type is asked of the open descriptor, not of the name, so the name cannot come to mean
  // something else between check and use.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "'" + path + "' is not a file";
    if (notFile) *notFile = true;
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {

// The one read loop behind all readers, for strings and byte vectors alike. It does not close
// `fd`. On a failed read `bytes` may hold what came before the failure; on a refusal for size it
// is empty.
template <typename Bytes>
bool ReadOpenInto(int fd, const std::string& nativePath, uint64_t limit, Bytes* bytes, std::string* error,
                  bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  bytes->clear();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = "'" + nativePath + "': " + std::strerror(errno);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto refuse = [&](uint64_t seen) {
    *error = "'" + nativePath + "' is " + std::to_string(seen) + " bytes, more than the " + std::to_string(limit) +
             " it may have";
    if (tooLarge) *tooLarge = true;
    bytes->clear();
    return false;
  };
  // Tested before reserve, so an oversized file does not first claim its memory. A file of exactly
  // `limit` bytes passes.
  if (size > limit) return refuse(size);
  bytes->reserve(static_cast<size_t>(size));
  unsigned char buffer[65536];
  uint64_t done = 0;
  for (;;) {
    // pread takes its own offset, so reading begins at the start wherever the descriptor stands,
    // and its position is not moved.
    ssize_t n = pread(fd, buffer, sizeof(buffer), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "'" + nativePath + "': " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    done += static_cast<uint64_t>(n);
    // The file may have grown since fstat: with a limit of 100, a file first seen at 90 bytes that
    // yields 120 is refused here, before the bytes are added.
    if (done > limit) return refuse(done);
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
}

template <typename Bytes>
bool ReadPlainInto(const std::string& nativePath, Bytes* bytes, std::string* error, uint64_t limit) {
  int fd = OpenPlain(nativePath, O_RDONLY, error);
  if (fd < 0) return false;
  bool tooLarge = false;
  const bool ok = ReadOpenInto(fd, nativePath, limit, bytes, error, &tooLarge);
  close(fd);
  // Only the size refusal is announced; other failures are reported through `error` alone.
  if (tooLarge) Notice(*error + "; not used\n");
  return ok;
}

}  // namespace

// The descriptor stays the caller's to close.
bool ReadOpenFile(int fd, const std::string& nativePath, uint64_t limit, std::string* bytes, std::string* error,
                  bool* tooLarge) {
  return ReadOpenInto(fd, nativePath, limit, bytes, error, tooLarge);
}

bool ReadPlainFile(const std::string& nativePath, std::vector<unsigned char>* bytes, std::string* error,
                   uint64_t limit) {
  return ReadPlainInto(nativePath, bytes, error, limit);
}

bool ReadPlainFile(const std::string& nativePath, std::string* bytes, std::string* error, uint64_t limit) {
  return ReadPlainInto(nativePath, bytes, error, limit);
}

std::string SetAsideDamaged(int dir, const std::string& name, std::string* error) {
  // From 100 ns steps since 1601 to seconds since 1970; 11644473600 is the number of seconds
  // between the two.
  time_t seconds = static_cast<time_t>(NowSystem100ns() / 10000000ull - 11644473600ull);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char tag[32];
  std::strftime(tag, sizeof tag, "%Y%m%d-%H%M%S", &parts);
  std::string target = name + ".damaged-" + tag;
  struct stat st {};
  // Looks for a free name, the second try ending in "-2". A dangling link counts as taken because
  // links are not followed.
  for (int i = 2; fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++i)
    target = name + ".damaged-" + tag + "-" + std::to_string(i);
  if (renameat(dir, name.c_str(), dir, target.c_str()) == 0) return target;
  *error = std::strerror(errno);
  return std::string();
}

bool ReadStateFile(int dir, const std::string& name, const std::string& shownPath, uint64_t limit,
                   std::string* bytes) {
  bytes->clear();
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from holding the caller
  // until the type check.
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return false;
  }
  std::string error;
  bool tooLarge = false;
  const bool read = ReadOpenInto(fd, shownPath, limit, bytes, &error, &tooLarge);
  close(fd);
  // Another process may have put a fresh file in its place meanwhile: that one is not set aside.
  struct stat named {};
  // Device and inode must still be those of the file that was read. Otherwise, and whenever size
  // was not the problem, the read's own result is returned.
  if (!tooLarge || fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return read;
  std::string why;
  const std::string aside = SetAsideDamaged(dir, name, &why);
  // `shownPath` must end in `name`: that many characters are cut off and the new name put in their
  // place.
  const std::string shownAside = shownPath.substr(0, shownPath.size() - name.size()) + aside;
  Notice(
      error +
      (aside.empty() ? "; not used, and it could not be set aside: " + why : "; set aside as " + shownAside) +
      ", the defaults are used\n");
  return false;
}

bool WritePlainFile(const std::string& nativePath, const void* data, size_t size, std::string* error) {
  // Opened without O_TRUNC, since the file may be emptied only after OpenPlain has found it to be
  // a regular one.
  int fd = OpenPlain(nativePath, O_WRONLY | O_CREAT, error);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, 0) == 0;
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // A write error may surface only at close, so its result counts too.
  if (close(fd) != 0) ok = false;
  if (!ok) *error = "'" + nativePath + "': " + std::strerror(errno);
  return ok;
}

}  // namespace layer
