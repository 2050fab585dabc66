// The files the program plays: one open that never waits, and the test seams of a file whose reads
// stop answering and of an open held after its check (testing/files_stall.h).
#include "layer/file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/layer.h"
#include "dshow/graph.h"
#include "testing/files_stall.h"

namespace {

struct Stall {
  std::mutex mutex;
  std::condition_variable changed;
  std::string path;         // empty: nothing stalls
  uint64_t afterBytes = 0;
  uint64_t generation = 0;  // each change releases the reads blocked before it
  int blocked = 0;          // reads blocked since the last change (a released one counts no more)
};
// Never destroyed: a read left blocked at the process's end still waits on it.
Stall& g_stall = *new Stall;
std::atomic<bool> g_stalling{false};

// A path made absolute by the working folder, so that a relative and a full name of one file meet.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string out = cwd ? std::string(cwd) + "/" + path : path;
  std::free(cwd);
  return out;
}

bool Matches(const std::string& stalled, const std::string& path) {
  if (stalled.find('/') == std::string::npos) {
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)) == stalled;
  }
  return Absolute(stalled) == Absolute(path);
}

void SetStall(const std::string& path, uint64_t afterBytes) {
  {
    std::lock_guard<std::mutex> lock(g_stall.mutex);
    g_stall.path = path.empty() ? std::string() : layer::NativePath(path);
    g_stall.afterBytes = afterBytes;
    ++g_stall.generation;
    g_stall.blocked = 0;
    g_stalling = !g_stall.path.empty();
  }
  g_stall.changed.notify_all();
}

void ReleaseStall() { SetStall("", 0); }

// Opens held once they found their file a plain file (HoldCheckedOpens).
struct CheckHold {
  std::mutex mutex;
  std::condition_variable changed;
  std::string path;  // empty: nothing holds
  uint64_t generation = 0;
  int held = 0;
};
// Never destroyed, as the stall's.
CheckHold& g_checkHold = *new CheckHold;
std::atomic<bool> g_holdingChecks{false};

void SetCheckHold(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_checkHold.mutex);
    g_checkHold.path = path.empty() ? std::string() : layer::NativePath(path);
    ++g_checkHold.generation;
    g_checkHold.held = 0;
    g_holdingChecks = !g_checkHold.path.empty();
  }
  g_checkHold.changed.notify_all();
}

void HoldIfChecksHeld(const char* path) {
  if (!g_holdingChecks.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(g_checkHold.mutex);
  if (g_checkHold.path.empty() || !Matches(g_checkHold.path, path)) return;
  const uint64_t generation = g_checkHold.generation;
  ++g_checkHold.held;
  g_checkHold.changed.notify_all();
  g_checkHold.changed.wait(lock, [&] { return g_checkHold.generation != generation; });
}

void ReleaseHolds() {
  ReleaseStall();
  SetCheckHold("");
}

struct Registrar {
  Registrar() {
    layer::RegisterReset(&ReleaseHolds);
    // The real program's seam: read once, at start.
    if (const char* file = std::getenv("VELLIN_TEST_STALL_FILE")) {
      const char* after = std::getenv("VELLIN_TEST_STALL_AFTER");
      SetStall(file, after ? std::strtoull(after, nullptr, 10) : 0);
    }
  }
} g_registrar;

}  // namespace

namespace layer {

int OpenFileDescriptorForReading(const char* path, bool* pNotFile) {
  if (pNotFile) *pNotFile = false;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (pNotFile) *pNotFile = true;
    close(fd);
    errno = EISDIR;
    return -1;
  }
  // A file's reads never wait on the flag; the descriptor reads as a blocking one.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HoldIfChecksHeld(path);
  return fd;
}

bool FileReadGoesOn(const char* path, uint64_t bytesReadBefore) {
  if (!g_stalling.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> lock(g_stall.mutex);
  if (g_stall.path.empty() || !path || bytesReadBefore < g_stall.afterBytes || !Matches(g_stall.path, path))
    return true;
  const uint64_t generation = g_stall.generation;
  ++g_stall.blocked;
  g_stall.changed.notify_all();
  g_stall.changed.wait(lock, [&] { return g_stall.generation != generation; });
  errno = EIO;
  return false;
}

}  // namespace layer

namespace platform_testing {

void StallFileReads(const std::string& path, uint64_t afterBytes) { SetStall(path, afterBytes); }

int StalledFileReads() {
  std::lock_guard<std::mutex> lock(g_stall.mutex);
  return g_stall.blocked;
}

void HoldCheckedOpens(const std::string& path) { SetCheckHold(path); }

bool WaitForHeldCheckedOpens(int count, int ms) {
  std::unique_lock<std::mutex> lock(g_checkHold.mutex);
  return g_checkHold.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_checkHold.held >= count; });
}

bool WaitForStalledFileReads(int count, int ms) {
  std::unique_lock<std::mutex> lock(g_stall.mutex);
  return g_stall.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_stall.blocked >= count; });
}

}  // namespace platform_testing
