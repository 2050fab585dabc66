#include "base/layer.h"
#include "base/process_end.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace layer {

std::string RootDirFrom(const char* vellinRoot, const char* xdgDataHome, const char* home) {
  std::string root;
  if (vellinRoot && *vellinRoot) {
    root = vellinRoot;
  } else if (xdgDataHome && *xdgDataHome) {
    root = std::string(xdgDataHome) + "/vellin-garden";
  } else {
    root = std::string(home ? home : "/tmp") + "/.local/share/vellin-garden";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string RootDir() {
  std::string root = RootDirFrom(std::getenv("VELLIN_ROOT"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  MakeDirs(root);
  return root;
}

std::string RootSubdir(const std::string& relative) {
  std::string dir = RootDir() + "/" + relative;
  MakeDirs(dir);
  return dir;
}

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0]))) {
    char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    std::string rest = out.substr(2);
    if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
    out = RootDir() + "/drive_" + drive + rest;
  }
  return out;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// Never destroyed: an end on another thread may run the list while the exit handlers run.
std::mutex& ResetMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<void (*)()>& Resets() {
  static auto* resets = new std::vector<void (*)()>;
  return *resets;
}
std::vector<void (*)()>& ProcessEnds() {
  static auto* ends = new std::vector<void (*)()>;
  return *ends;
}

// Each function once, in the order of registration.
void AddOnce(std::vector<void (*)()>& list, void (*function)()) {
  std::lock_guard<std::mutex> lock(ResetMutex());
  for (auto* f : list)
    if (f == function) return;
  list.push_back(function);
}

// Runs a copy: a function may register another.
void RunAll(const std::vector<void (*)()>& list) {
  std::vector<void (*)()> copy;
  {
    std::lock_guard<std::mutex> lock(ResetMutex());
    copy = list;
  }
  for (auto* f : copy) f();
}
}  // namespace

void RegisterReset(void (*reset)()) { AddOnce(Resets(), reset); }

void ResetAllAreas() { RunAll(Resets()); }

void RegisterProcessEnd(void (*end)()) { AddOnce(ProcessEnds(), end); }

void RunProcessEnd() {
  NoteProcessEndBegun();
  RunAll(ProcessEnds());
}

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the end's state is read in a signal handler");
std::atomic<int> g_endOwner{static_cast<int>(EndOwner::kNone)};
std::atomic<long> g_exitThread{0};
std::atomic<bool> g_signalEndBusy{false};

// A signal's end steps aside within one of its waits' polls; the bound only keeps a stuck one from
// holding the exit for ever.
constexpr auto kStepAsideBound = std::chrono::seconds(3);
// The owner's end: its hooks, then _exit (the fall-back's own bound is 10 s).
constexpr auto kOtherEndBound = std::chrono::seconds(15);

long ThisThread() { return static_cast<long>(syscall(SYS_gettid)); }

bool Take(EndOwner who) {
  int none = static_cast<int>(EndOwner::kNone);
  return g_endOwner.compare_exchange_strong(none, static_cast<int>(who));
}

template <typename Done>
void WaitUntil(Done done, std::chrono::steady_clock::duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

bool ProcessEndTaken() { return g_endOwner.load() != static_cast<int>(EndOwner::kNone); }

bool BeginProcessExit() {
  if (g_endOwner.load() == static_cast<int>(EndOwner::kExit) && g_exitThread.load() == ThisThread()) return true;
  if (!Take(EndOwner::kExit)) return false;
  g_exitThread = ThisThread();
  // Seen by a signal's end at its next step (EnterSignalEnd sets busy before it looks at the owner).
  WaitUntil([] { return !g_signalEndBusy.load(); }, kStepAsideBound);
  return true;
}

bool TakeProcessEndForSignal() { return Take(EndOwner::kSignal); }

void AwaitOtherEnd() {
  // The owner ends the process; this returns only when it did not in time.
  WaitUntil([] { return false; }, kOtherEndBound);
}

bool EnterSignalEnd() {
  g_signalEndBusy = true;
  if (!ProcessEndTaken()) return true;
  g_signalEndBusy = false;
  return false;
}

void LeaveSignalEnd() { g_signalEndBusy = false; }

}  // namespace layer
