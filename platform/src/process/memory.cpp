// Reading this process's own memory without faulting on a bad address.
#include <windows.h>

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

extern "C" BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer,
                                         SIZE_T nSize, SIZE_T* lpNumberOfBytesRead) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Page by page: the kernel never splits one piece, so a bad page ends the copy where it starts.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t from = reinterpret_cast<uintptr_t>(lpBaseAddress);
  SIZE_T done = 0;
  while (done < nSize) {
    SIZE_T piece = std::min<SIZE_T>(nSize - done, page - (from + done) % page);
    iovec local{static_cast<char*>(lpBuffer) + done, piece};
    iovec remote{reinterpret_cast<void*>(from + done), piece};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece)) break;
    done += piece;
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (done < nSize) {
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
  }
  return TRUE;
}
