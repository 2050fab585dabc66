// The platform's memory handles (LocalAlloc / GlobalAlloc). Both families share one table.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Implements the Local and Global memory calls over the C heap, with a Block recording each
// allocation. A fixed block's handle is its data pointer, while a moveable block's handle is the
// address of its Block, so its data can move under an unchanged handle. Two maps, handle to Block
// and data to handle, must change together under g_mutex. The exported functions are thin
// wrappers, so a handle from either family works with the other.
struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  bool moveable = false;
  int locks = 0;
};

// Never destroyed: a thread still running at the process's end (one left blocked in a read) may
// hold a block, and what it holds stays reachable.
std::mutex& g_mutex = *new std::mutex;
std::unordered_map<void*, Block*>& g_byHandle =
    *new std::unordered_map<void*, Block*>;  // fixed blocks: the handle is the data pointer
std::unordered_map<void*, void*>& g_handleOfData = *new std::unordered_map<void*, void*>;

HANDLE Allocate(UINT flags, SIZE_T bytes) {
  // A request for zero bytes still takes one, so it gets a real address to serve as a key; the
  // recorded size stays 0.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* block = new Block{data, bytes, (flags & GMEM_MOVEABLE) != 0, 0};
  void* handle = block->moveable ? static_cast<void*>(block) : data;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_byHandle[handle] = block;
  g_handleOfData[data] = handle;
  return handle;
}

// The caller must hold g_mutex.
Block* Find(HANDLE handle) {
  auto it = g_byHandle.find(handle);
  return it == g_byHandle.end() ? nullptr : it->second;
}

LPVOID Lock(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Block* block = Find(handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks are never counted, so their locks stays 0 and Unlock always takes its zero branch
  // for them.
  if (block->moveable) ++block->locks;
  return block->data;
}

// Nonzero while still locked; FALSE with ERROR_SUCCESS once unlocked, ERROR_NOT_LOCKED when it was not.
BOOL Unlock(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Block* block = Find(handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->locks == 0) {
    SetLastError(block->moveable ? ERROR_NOT_LOCKED : ERROR_SUCCESS);
    return FALSE;
  }
  // After two Locks, the first Unlock goes from 2 to 1 and returns TRUE; the second reaches 0 and
  // returns FALSE with ERROR_SUCCESS.
  if (--block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

// Returns null on success and the handle itself on failure. The lock count is not consulted.
HANDLE Free(HANDLE handle) {
  Block* block;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    block = Find(handle);
    if (!block) {
      SetLastError(ERROR_INVALID_HANDLE);
      return handle;
    }
    // Both entries go before the memory is freed, as the heap may hand the same address to another
    // thread's Allocate at once.
    g_byHandle.erase(handle);
    g_handleOfData.erase(block->data);
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

HANDLE ReAllocate(HANDLE handle, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Block* block = Find(handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // If realloc fails, the old data is untouched and neither map has changed, so the handle stays
  // good.
  void* data = std::realloc(block->data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the added tail is cleared: growing from 10 to 16 bytes zeroes bytes 10 to 15.
  if ((flags & GMEM_ZEROINIT) && bytes > block->size)
    std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
  g_handleOfData.erase(block->data);
  HANDLE result = handle;
  // A fixed block's handle is its address, so it is listed again under the new one, and the caller
  // must go on with the returned handle.
  if (!block->moveable) {
    g_byHandle.erase(handle);
    result = data;
    g_byHandle[result] = block;
  }
  block->data = data;
  block->size = bytes;
  g_handleOfData[data] = result;
  return result;
}

SIZE_T Size(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Block* block = Find(handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The size last asked for, so 0 is also a valid answer for an empty block; only the failure
  // above sets an error.
  return block->size;
}

}  // namespace

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) { return Allocate(uFlags, uBytes); }
LPVOID WINAPI LocalLock(HLOCAL hMem) { return Lock(hMem); }
BOOL WINAPI LocalUnlock(HLOCAL hMem) { return Unlock(hMem); }
// Null is accepted and returns null without touching the last error.
HLOCAL WINAPI LocalFree(HLOCAL hMem) { return hMem ? Free(hMem) : nullptr; }
SIZE_T WINAPI LocalSize(HLOCAL hMem) { return Size(hMem); }
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return Allocate(uFlags, dwBytes); }
LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return Lock(hMem); }
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return Unlock(hMem); }
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return hMem ? Free(hMem) : nullptr; }
SIZE_T WINAPI GlobalSize(HGLOBAL hMem) { return Size(hMem); }

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return ReAllocate(hMem, dwBytes, uFlags);
}
HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  return ReAllocate(hMem, uBytes, uFlags);
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only the exact start of a block's data is found, not an address inside it.
  auto it = g_handleOfData.find(const_cast<void*>(pMem));
  if (it == g_handleOfData.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

}  // extern "C"
