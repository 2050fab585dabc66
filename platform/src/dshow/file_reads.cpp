// The files the program plays: one open that never waits, the notes of each request to them while
// it waits, and the test seams of a file whose reads stop answering and of an open held after its
// check (testing/files_stall.h).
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
#include <vector>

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

// The requests in progress. Never destroyed: a request left waiting at the process's end still
// ends its note.
struct Request {
  uint64_t id;
  std::string path;  // absolute
  layer::FileCall call;
  std::chrono::steady_clock::time_point since;
  pid_t tid;
};
struct Requests {
  std::mutex mutex;
  std::vector<Request> list;
  uint64_t next = 1;
};
Requests& g_requests = *new Requests;

// Whether the thread waits (in the kernel, or on a lock) rather than runs or waits for a processor.
bool ThreadWaits(pid_t tid) {
  const std::vector<std::string> fields = layer::ProcStatFields("/proc/self/task/" + std::to_string(tid) + "/stat");
  return !fields.empty() && fields[0] != "R";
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
  int fd = -1;
  struct stat st {};
  bool isFile = false;
  {
    FileRequest request(path, FileCall::kOpen);
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    isFile = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  if (fd < 0) return -1;
  if (!isFile) {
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
  // A read of a share that stopped answering, as the watch of requests sees it.
  FileRequest request(path, FileCall::kRead);
  g_stall.changed.wait(lock, [&] { return g_stall.generation != generation; });
  errno = EIO;
  return false;
}

FileRequest::FileRequest(const char* path, FileCall call) {
  Request request{0, Absolute(NativePath(path ? path : "")), call, std::chrono::steady_clock::now(),
                  static_cast<pid_t>(gettid())};
  std::lock_guard<std::mutex> lock(g_requests.mutex);
  m_id = request.id = g_requests.next++;
  g_requests.list.push_back(std::move(request));
}

FileRequest::~FileRequest() {
  std::lock_guard<std::mutex> lock(g_requests.mutex);
  auto& list = g_requests.list;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->id == m_id) {
      list.erase(it);
      return;
    }
}

int64_t FileRequestWaitingMs(const char* name) {
  if (!name || !*name) return 0;
  const std::string path = Absolute(NativePath(name));
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<int64_t, pid_t>> waiting;
  {
    std::lock_guard<std::mutex> lock(g_requests.mutex);
    for (const Request& each : g_requests.list)
      if (each.path == path)
        waiting.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - each.since).count(),
                             each.tid);
  }
  int64_t longest = 0;
  for (const auto& [ms, tid] : waiting)
    if (ms > longest && ThreadWaits(tid)) longest = ms;
  return longest;
}

bool FileRequestInProgress(const char* name, FileCall* pCall) {
  if (!name || !*name) return false;
  const std::string path = Absolute(NativePath(name));
  std::lock_guard<std::mutex> lock(g_requests.mutex);
  // The list is in the order the requests began.
  for (const Request& each : g_requests.list)
    if (each.path == path) {
      if (pCall) *pCall = each.call;
      return true;
    }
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
