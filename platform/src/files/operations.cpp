// Attributes, folders, deleting, moving and copying files.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/state.h"
#include "files/paths.h"

namespace {

// Sets the last error and returns FALSE, so a caller can refuse in one return statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Reads errno, so it has to run straight after the failed call, before another call can change it.
// The path lets a missing file be told from a missing folder.
BOOL FailErrno(const std::string& path) { return Fail(layer::ErrorFromErrno(errno, path)); }

// The owner's write bit alone decides; the group's and others' bits do not count.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Copies the bytes, mode and times of an open file into a new file at `to`, written beside it and
// renamed into place so a reader never sees half a copy.
bool CopyContents(int in, const struct stat& st, const std::string& to) {
  // The temporary name lies in the target's own folder, so the rename at the end stays on one file
  // system. The process id keeps two processes copying to one target apart: "a.dat" becomes
  // "a.dat.copy-412" in process 412.
  std::string temp = to + ".copy-" + std::to_string(getpid());
  // Only the owner can open the half-written copy; the source's mode is put on once all bytes are
  // there. O_TRUNC empties a leftover of the same name.
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes is the end of the file, a negative count a failed read.
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than it was given, so the rest is offered again from `done`.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    // The times come after the last write, which would otherwise set a new modification time. The
    // mask 07777 drops the file type from the mode.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
  }
  int saved = errno;
  if (close(out) != 0) ok = false;
  if (ok && rename(temp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) {
    // Kept across unlink, which may change errno; callers turn it into the last error.
    saved = errno;
    unlink(temp.c_str());
  }
  errno = saved;
  return ok;
}

// Tries a rename first and falls back to copying and deleting only when source and target lie on
// different devices.
BOOL Move(const char* from, const char* to, DWORD flags) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  std::string source = layer::ResolvePath(from);
  std::string target = layer::ResolvePath(to);
  struct stat src {
  }, dst{};
  if (lstat(source.c_str(), &src) != 0) return FailErrno(source);
  // lstat looks at a link itself, as rename does, not at what it points to.
  bool targetExists = lstat(target.c_str(), &dst) == 0;
  if (targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
    // Same file, perhaps another case of its name: take the new name's case.
    std::string asked = layer::NativePath(to);
    // The folder comes from the resolved target, the last name from the request: with "save.dat"
    // on disk and "/d/SAVE.dat" asked for, the result is "/d/SAVE.dat".
    std::string renamed =
        target.substr(0, target.find_last_of('/') + 1) + asked.substr(asked.find_last_of('/') + 1);
    if (rename(source.c_str(), renamed.c_str()) != 0) return FailErrno(source);
    return TRUE;
  }
  if (targetExists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(dst.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
  }
  // Without the replace flag the kernel checks and renames in one step, so a target made since the
  // lstat above gives EEXIST and is not overwritten.
  int moved = (flags & MOVEFILE_REPLACE_EXISTING)
                  ? rename(source.c_str(), target.c_str())
                  : renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno == EINVAL && !(flags & MOVEFILE_REPLACE_EXISTING))
    moved = rename(source.c_str(), target.c_str());  // a file system without the no-replace rename
  if (moved != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV) return FailErrno(target);
    // Only single files are copied across devices; a folder is refused even when copying is
    // allowed.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FailErrno(source);
    bool copied = CopyContents(in, src, target);
    close(in);
    if (!copied) return FailErrno(target);
    // The source goes only after the copy has its final name, so a failed copy leaves the source
    // in place.
    unlink(source.c_str());
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return TRUE;
}

}  // namespace

extern "C" {

// stat follows links, so the attributes are those of the file a link leads to.
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = layer::ResolvePath(lpFileName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(layer::ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return layer::AttributesOf(st);
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = layer::ResolvePath(lpFileName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FailErrno(path);
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits, but taking it away gives back the owner's alone: 0664
  // becomes 0444, then 0644. The other attribute flags are ignored.
  mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (chmod(path.c_str(), mode) != 0) return FailErrno(path);
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName || !*lpPathName) return Fail(ERROR_PATH_NOT_FOUND);
  std::string path = layer::ResolvePath(lpPathName);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), 0755) != 0) {
    // mkdir reports ENOENT when the folder above is missing, so this is mapped directly to the
    // path error.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : layer::ErrorFromErrno(errno, path));
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = layer::ResolvePath(lpPathName);
  // rmdir removes empty folders only. A name that is not a folder gets ERROR_DIRECTORY here, where
  // the general mapping would give ERROR_PATH_NOT_FOUND.
  if (rmdir(path.c_str()) != 0)
    return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : layer::ErrorFromErrno(errno, path));
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = layer::ResolvePath(lpFileName);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return FailErrno(path);
  // unlink asks for write permission on the folder, not on the file, so the read-only rule has to
  // be applied here.
  if (S_ISDIR(st.st_mode) || ReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return FailErrno(path);
  return TRUE;
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  int64_t fault = 0;
  // A fault taken here becomes the last error before any file is touched.
  if (layer::TakeFault("MoveFileExA", &fault)) return Fail(static_cast<DWORD>(fault));
  return Move(lpExistingFileName, lpNewFileName, dwFlags);
}

// May cross devices but does not ask for replacement, so an existing target gives
// ERROR_ALREADY_EXISTS.
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  return Move(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string source = layer::ResolvePath(lpExistingFileName);
  std::string target = layer::ResolvePath(lpNewFileName);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(source);
  struct stat src {
  }, dst{};
  fstat(in, &src);
  BOOL result = TRUE;
  // A folder can be opened for reading, so it must be refused by its type. The refusals below set
  // `result` rather than return, so that the one close at the end is reached.
  if (S_ISDIR(src.st_mode)) {
    result = Fail(ERROR_ACCESS_DENIED);
  } else if (stat(target.c_str(), &dst) == 0) {
    // The order decides the error: with bFailIfExists even a folder or a read-only target gives
    // ERROR_FILE_EXISTS. Copying a file onto itself is refused last.
    if (bFailIfExists)
      result = Fail(ERROR_FILE_EXISTS);
    else if (S_ISDIR(dst.st_mode) || ReadOnly(dst))
      result = Fail(ERROR_ACCESS_DENIED);
    else if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
      result = Fail(ERROR_SHARING_VIOLATION);
  }
  if (result && !CopyContents(in, src, target)) result = FailErrno(target);
  close(in);
  return result;
}

}  // extern "C"
