// File handles: CreateFileA, ReadFile, WriteFile and the calls on an open file.
#include <windows.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/state.h"
#include "files/paths.h"

namespace {

// Puts the Win32 file calls on top of POSIX descriptors. CreateFileA turns access and disposition
// into open flags and wraps the descriptor in a FileObject behind a handle. The other calls look
// that object up through FileOf, work on its descriptor and turn errno into a last-error code. The
// object owns the descriptor, so the file closes when the last shared reference goes. Calls
// without an OVERLAPPED share the descriptor's one file position, which Seek moves and
// SetEndOfFile cuts at.
class FileObject : public layer::KernelObject {
 public:
  // Takes ownership of fd; the caller must not close it afterwards.
  FileObject(int fd, std::string path, bool deleteOnClose)
      : fd(fd), path(std::move(path)), deleteOnClose(deleteOnClose) {}
  ~FileObject() override {
    close(fd);
    // Delete-on-close works by path, so it removes whatever carries that name when the last
    // reference goes.
    if (deleteOnClose) unlink(path.c_str());
  }
  DWORD TryWait() override { return WAIT_OBJECT_0; }  // no transfer is ever pending

  const int fd;
  const std::string path;
  const bool deleteOnClose;
};

// The returned shared pointer keeps the descriptor open for the rest of the call, even if another
// thread closes the handle meanwhile. On null the last error is already set, so callers just
// return their failure value.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto file = layer::FromHandleAs<FileObject>(h);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The high half is widened before the shift, which would otherwise overflow 32 bits. OffsetHigh 1
// with Offset 0x10 gives 0x100000010.
int64_t OffsetOf(const OVERLAPPED* o) {
  return static_cast<int64_t>((uint64_t(o->OffsetHigh) << 32) | o->Offset);
}

// Turns every move into an absolute one, so that a target before the start can be told apart and
// get its own error. With FILE_END, a distance of -10 in a 100-byte file gives base 100 and target
// 90.
bool Seek(const FileObject& file, int64_t distance, DWORD method, int64_t* position) {
  int whence = method == FILE_BEGIN     ? SEEK_SET
               : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END     ? SEEK_END
                                        : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A zero-distance lseek returns the current or end offset to count from; it fails on something
  // that cannot seek, such as a pipe.
  off_t base = whence == SEEK_SET ? 0 : lseek(file.fd, 0, whence);
  if (base < 0 || base + distance < 0) {
    SetLastError(base < 0 ? layer::ErrorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
    return false;
  }
  *position = lseek(file.fd, base + distance, SEEK_SET);
  return *position >= 0;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  int64_t fault = 0;
  // An injected fault ends the call before the file system is touched, and its value becomes the
  // last error.
  if (layer::TakeFault("CreateFileA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return INVALID_HANDLE_VALUE;
  }
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = layer::ResolvePath(lpFileName);
  // GENERIC_ALL counts as both read and write. A request with neither still gets a read-only
  // descriptor, which is enough for size, time and type queries.
  bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  struct stat st {};
  // Looked up before the open, because open with O_CREAT does not tell whether it made the file.
  // The checks below and the ERROR_ALREADY_EXISTS report depend on it.
  bool exists = stat(path.c_str(), &st) == 0;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      // O_EXCL makes the kernel refuse an existing file, which also covers one that appears after
      // the stat above.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      // Truncating is refused without write access, before anything is opened.
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (exists && dwCreationDisposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  // Folders open only for their attributes; read-only files never for writing.
  if (exists && ((S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) ||
                 ((write || (flags & O_TRUNC)) && (st.st_mode & S_IWUSR) == 0))) {
    // The O_TRUNC half of the test catches CREATE_ALWAYS without write access, where write is
    // false but the contents would still go.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The mode matters only when open creates the file. A new read-only file can still be written
  // through this descriptor, since the permission bits bind later opens.
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  // Without blocking, so that a FIFO without a writer (or reader) cannot hold the caller for ever;
  // a file goes back to blocking calls.
  int fd = open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) {
    // EEXIST can only come from O_EXCL here, when another process won the race after the stat.
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : layer::ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  // The current flags are read first so that only O_NONBLOCK is dropped. FIFOs and devices keep
  // it.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool reportExisting =
      exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  HANDLE h = layer::NewHandle(
      std::make_shared<FileObject>(fd, path, (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0));
  // Set last, so that nothing done while making the handle can overwrite it. ERROR_ALREADY_EXISTS
  // goes with a valid handle and is no failure.
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Repeats the read until the buffer is full or the file ends, since one read may return less than
// asked. With an OVERLAPPED it reads at the given offset, yet still finishes before returning.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so a failing call leaves a count of 0.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // -1 stands for "no offset given" and selects the plain read at the file position; pread leaves
  // that position alone.
  int64_t at = lpOverlapped ? OffsetOf(lpOverlapped) : -1;
  while (done < nNumberOfBytesToRead) {
    char* into = static_cast<char*>(lpBuffer) + done;
    size_t want = nNumberOfBytesToRead - done;
    ssize_t n = at >= 0 ? pread(file->fd, into, want, at + done) : read(file->fd, into, want);
    // A signal arrived before any byte was moved, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // The object keeps its descriptor open, so EBADF here means it was not opened for reading.
    if (n < 0) return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : layer::ErrorFromErrno(errno));
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (lpOverlapped) lpOverlapped->InternalHigh = done;
  return TRUE;
}

// The counterpart of ReadFile: repeats short writes until all bytes are out, at the offset or at
// the file position.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  int64_t fault = 0;
  // Taken after the handle check and before the first byte, so an injected fault writes nothing.
  if (layer::TakeFault("WriteFile", &fault)) return Fail(static_cast<DWORD>(fault));
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  int64_t at = lpOverlapped ? OffsetOf(lpOverlapped) : -1;
  while (done < nNumberOfBytesToWrite) {
    const char* from = static_cast<const char*>(lpBuffer) + done;
    size_t left = nNumberOfBytesToWrite - done;
    ssize_t n = at >= 0 ? pwrite(file->fd, from, left, at + done) : write(file->fd, from, left);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; going on would loop for ever without progress. The bytes
    // already written are reported first, so the caller learns how far it got.
    if (n <= 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : layer::ErrorFromErrno(n == 0 ? ENOSPC : errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (lpOverlapped) lpOverlapped->InternalHigh = done;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part, both halves form one signed 64-bit distance: high -1 and low -16 give -16.
  // The low half goes through uint32_t so its sign cannot spill over the high half. Without a high
  // part the low value is sign-extended by itself.
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                                uint32_t(lDistanceToMove))
                         : lDistanceToMove;
  int64_t position = 0;
  if (!Seek(*file, distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);  // tells a position of 0xFFFFFFFF from a failure
  return static_cast<DWORD>(position);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  int64_t position = 0;
  if (!Seek(*file, liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  // Success needs no cleared last error here, because the BOOL result is unambiguous.
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = FileOf(hFile);
  if (!file || !lpFileSize) return FALSE;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return Fail(layer::ErrorFromErrno(errno));
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the cleared error marks success. A size
  // of 0x1FFFFFFFF gives high 1 and that low half.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) {
    SetLastError(layer::ErrorFromErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also a valid answer, for example for a folder; the cleared error tells it
  // from a failure.
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  // The new end is the current file position, so callers seek first. ftruncate shortens the file
  // or extends it with zeros; its EINVAL is reported as denied access, as for a descriptor not
  // open for writing.
  off_t here = lseek(file->fd, 0, SEEK_CUR);
  if (here < 0 || ftruncate(file->fd, here) != 0)
    return Fail(errno == EINVAL ? ERROR_ACCESS_DENIED : layer::ErrorFromErrno(errno));
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  // fsync gives EINVAL for things that cannot be synced, such as a pipe; that counts as success.
  if (fsync(file->fd) != 0 && errno != EINVAL) return Fail(layer::ErrorFromErrno(errno));
  return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return Fail(layer::ErrorFromErrno(errno));
  // struct stat carries no creation time, so the last write time stands in for it.
  if (lpCreationTime) *lpCreationTime = layer::FileTimeOf(st.st_mtim);
  if (lpLastAccessTime) *lpLastAccessTime = layer::FileTimeOf(st.st_atim);
  if (lpLastWriteTime) *lpLastWriteTime = layer::FileTimeOf(st.st_mtim);
  return TRUE;
}

}  // extern "C"
