// The files the program plays: one open that never waits, the notes of each request to them while
// it waits, and the test seams of a file whose reads stop answering and of an open held after its
// check (testing/files_stall.h).
#include "layer/file_reads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/layer.h"
#include "dshow/graph.h"
#include "testing/files_stall.h"

namespace {

struct Stall {
  std::mutex mutex;
  std::condition_variable changed;   // a read blocked, or the stall changed
  std::condition_variable released;  // the stall changed: the only wake of a blocked read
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

// The calling thread's id, asked of the kernel once a thread (a request to a file is noted at every
// read, and the kernel's answer costs as much as a small read); a fork's child asks again.
std::atomic<unsigned> g_forks{0};
pid_t OwnThreadId() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { ++g_forks; });
  (void)registered;
  thread_local unsigned forks = ~0u;
  thread_local pid_t tid = 0;
  const unsigned now = g_forks.load(std::memory_order_relaxed);
  if (forks != now) {
    tid = gettid();
    forks = now;
  }
  return tid;
}

// What a look at another thread of the process finds: its state letter (R runnable, S asleep, D in a
// wait for a device...), 0 when it is gone, and the times it was switched out so far.
struct ThreadLook {
  char state = 0;
  uint64_t switches = 0;
};

ThreadLook LookAt(pid_t tid) {
  ThreadLook look;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "State:") == 0) {
      const size_t letter = line.find_first_not_of(" \t", 6);
      look.state = letter == std::string::npos ? 0 : line[letter];
    } else if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) {
      look.switches += std::strtoull(line.c_str() + 24, nullptr, 10);
    } else if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) {
      look.switches += std::strtoull(line.c_str() + 27, nullptr, 10);
    }
  }
  return look;
}

// The requests in progress. Never destroyed: a request left waiting at the process's end still
// ends its note. A request is one system call, which the file system may answer in several parts (a
// read larger than one of its messages carries, a read-ahead the read waits for, an open's look-up
// and open): each part answered wakes the thread, which then runs and is switched out again, so a
// change of its count of switches, or a look that finds it runnable, is the file (or the processor)
// going on, and its wait counts from there.
struct Request {
  uint64_t id;
  std::string path;  // absolute
  layer::FileCall call;
  std::chrono::steady_clock::time_point since;  // its start, or the last look that saw it go on
  pid_t tid;
  bool looked;            // a look has seen its thread
  uint64_t switchesSeen;  // the thread's switches at the last look
};
struct Requests {
  std::mutex mutex;
  std::vector<Request> list;
  uint64_t next = 1;
};
Requests& g_requests = *new Requests;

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
  g_stall.released.notify_all();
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
  // Woken by nothing but its release: each wake would be the file going on.
  g_stall.released.wait(lock, [&] { return g_stall.generation != generation; });
  errno = EIO;
  return false;
}

FileRequest::FileRequest(const char* path, FileCall call) {
  Request request{0, Absolute(NativePath(path ? path : "")), call, std::chrono::steady_clock::now(), OwnThreadId(),
                  false, 0};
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
  std::vector<std::pair<uint64_t, pid_t>> matching;
  {
    std::lock_guard<std::mutex> lock(g_requests.mutex);
    for (const Request& each : g_requests.list)
      if (each.path == path) matching.emplace_back(each.id, each.tid);
  }
  if (matching.empty()) return 0;
  std::vector<ThreadLook> looks;
  for (const auto& each : matching) looks.push_back(LookAt(each.second));
  const auto now = std::chrono::steady_clock::now();
  int64_t longest = 0;
  std::lock_guard<std::mutex> lock(g_requests.mutex);
  for (Request& each : g_requests.list) {
    size_t i = 0;
    while (i < matching.size() && matching[i].first != each.id) ++i;
    if (i == matching.size()) continue;
    const ThreadLook& look = looks[i];
    if (look.state == 0) continue;  // its thread is gone
    // Runnable: kept by the processor, not by the file.
    if (look.state == 'R') {
      each.since = now;
      each.looked = true;
      each.switchesSeen = look.switches;
      continue;
    }
    // The first look only counts: what went on before it is not told (the first look comes within
    // the looks' interval of the start, so at most that much of a wait is the call's earlier part).
    if (each.looked && look.switches != each.switchesSeen) each.since = now;
    each.looked = true;
    each.switchesSeen = look.switches;
    longest = std::max<int64_t>(longest,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - each.since).count());
  }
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
