// Waits for the runtime files' locks that another process keeps: a live holder is waited for, the
// wait says so, a holder that is gone holds nothing, and the end of the process stops the wait.
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/killed_on_leave.h"
#include "support/outside_lock.h"
#include "support/time_scale.h"

extern char** environ;

namespace {

class RuntimeLocks : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string root_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until done() or the bound (already scaled) passes; whether done.
template <typename Done>
bool Within(double seconds, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The files of the runtime folder's named objects and message names ("objects/<name>",
// "windows/<name>").
std::set<std::string> RuntimeFiles(const std::string& root) {
  std::set<std::string> files;
  for (const char* folder : {"objects", "windows"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/runtime/" + folder, error))
      files.insert(std::string(folder) + "/" + entry.path().filename().string());
  }
  return files;
}

// The layer's debug output, gathered across calls.
class DebugOutput {
 public:
  bool Has(const std::string& text) {
    for (const std::string& line : platform_testing::TakeDebugOutput()) seen_ += line;
    return seen_.find(text) != std::string::npos;
  }
  const std::string& Text() const { return seen_; }

 private:
  std::string seen_;
};

// Starts the synchronisation child with these arguments, its standard output and error going to
// files; -1 when it cannot be started.
pid_t StartSyncChild(std::vector<std::string> args, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), SYNCHILD_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Waits up to `seconds` for the child's end: its wait status, or -1 when it still runs (it is then
// killed). *waited: how long it took.
int EndWithin(pid_t child, double seconds, double* waited) {
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  const bool ended = Within(seconds, [&] { return waitpid(child, &status, WNOHANG) == child; });
  *waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ended) return status;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

}  // namespace

// The synchronisation child, told to go while it waits for a lock another process keeps: it says
// what it waits for, gives up at the signal and ends with 128 + the signal; of the runtime files
// only the one the other process keeps open is left.
TEST_F(RuntimeLocks, TheEndStopsAWaitForALockAnotherProcessKeeps) {
  const double kEndBoundSeconds = HangGuardSeconds(2);
  struct Case {
    const char* what;
    const char* name;
    const char* file;  // in the runtime folder
  } cases[] = {
      {"mutex", "held mutex", "objects/held mutex"},
      {"message", "held message", "windows/messages"},
      // With a window to tell of the end: the wait must stop for the loop to hear it.
      {"window-mutex", "held window mutex", "objects/held window mutex"},
      // Made by the child, then kept by the other process while the child changes it.
      {"set-event", "held event", "objects/held event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_ = platform_testing::UseFreshRoot();
    const std::string file = root_ + "/runtime/" + c.file;
    const std::string out = root_ + "/child.out", err = root_ + "/child.err";
    const bool heldFirst = std::string(c.what) != "set-event";
    std::unique_ptr<OutsideLock> lock;
    if (heldFirst) {
      lock = std::make_unique<OutsideLock>(file);
      ASSERT_TRUE(lock->Held());
    }

    const pid_t child = StartSyncChild({"end-while-waiting", c.what, c.name}, out, err);
    ASSERT_NE(child, -1);
    KilledOnLeave running(child);

    if (!heldFirst) {
      ASSERT_TRUE(
          Within(ScaledSeconds(20), [&] { return ReadText(out).find("ready") != std::string::npos; }));
      lock = std::make_unique<OutsideLock>(file);
      ASSERT_TRUE(lock->Held());
    }
    const std::string waiting = "Waiting for the lock of " + file + ": another process holds it";
    ASSERT_TRUE(Within(ScaledSeconds(20), [&] { return ReadText(err).find(waiting) != std::string::npos; }))
        << ReadText(err);

    kill(child, SIGTERM);
    double seconds = 0;
    const int status = EndWithin(child, kEndBoundSeconds, &seconds);
    running.Release();
    if (status == -1) FAIL() << "still running " << kEndBoundSeconds << " s after SIGTERM\n" << ReadText(err);
    std::printf("[ %s ] ended %.3f s after SIGTERM\n", c.what, seconds);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(ReadText(err).find("Gave up waiting for the lock of " + file + ": the process ends"),
              std::string::npos)
        << ReadText(err);
    EXPECT_EQ(RuntimeFiles(root_), std::set<std::string>{c.file});
  }
}

// A peer's hold is waited for as long as the peer lives, and the wait says so; a hold dies with its
// process, and a file whose holder is gone is opened at once.
TEST_F(RuntimeLocks, AHoldIsWaitedForWhileItsProcessLivesAndNoLonger) {
  const std::string objects = root_ + "/runtime/objects/";
  DebugOutput output;
  {
    OutsideLock gone(objects + "left behind");
    ASSERT_TRUE(gone.Held());
    gone.End();
  }
  HANDLE left = CreateMutexA(nullptr, FALSE, "left behind");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(output.Has("Waiting for the lock")) << output.Text();
  CloseHandle(left);

  // The open waits for the peer: declared first, it is destroyed after the peer, whose end lets it
  // finish also when the test leaves early.
  std::future<std::pair<HANDLE, DWORD>> opened;
  OutsideLock peer(objects + "peer mutex");
  ASSERT_TRUE(peer.Held());
  opened = std::async(std::launch::async, [] {
    HANDLE h = CreateMutexA(nullptr, FALSE, "peer mutex");
    return std::make_pair(h, GetLastError());
  });
  ASSERT_TRUE(Within(ScaledSeconds(20),
                     [&] { return output.Has("Waiting for the lock of " + objects + "peer mutex"); }));
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  peer.End();
  const auto [mutex, error] = opened.get();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(output.Has("Got the lock of " + objects + "peer mutex")) << output.Text();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// The program's own end (leaving main, ExitProcess) while another process keeps the content of its
// named mutex and of the message names: the end gives up each wait 250 ms after it began, says so,
// and the process ends with its own status within 2 s; the kept files stay for their holder (or the
// next start) to remove, and nothing else of the process is left.
TEST_F(RuntimeLocks, TheProgramsOwnEndGivesUpALockAnotherProcessKeeps) {
  const double kEndBoundSeconds = HangGuardSeconds(2);
  for (const char* end : {"return", "exit-process"}) {
    SCOPED_TRACE(end);
    root_ = platform_testing::UseFreshRoot();
    const std::string out = root_ + "/child.out", err = root_ + "/child.err";
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "go");
    const pid_t child = StartSyncChild(
        {"hold-entries", "child mutex", "child event", "child message", "ready", "go", end}, out, err);
    ASSERT_NE(child, -1);
    KilledOnLeave running(child);
    ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(20000)), WAIT_OBJECT_0) << ReadText(err);
    const std::vector<std::string> kept = {root_ + "/runtime/objects/child mutex",
                                           root_ + "/runtime/windows/messages"};
    OutsideLock mutexKept(kept[0]), messagesKept(kept[1]);
    ASSERT_TRUE(mutexKept.Held());
    ASSERT_TRUE(messagesKept.Held());

    ASSERT_TRUE(SetEvent(go));
    double seconds = 0;
    const int status = EndWithin(child, kEndBoundSeconds, &seconds);
    running.Release();
    if (status == -1) {
      ADD_FAILURE() << "still running " << kEndBoundSeconds << " s after it was told to end\n"
                    << ReadText(err);
      continue;
    }
    std::printf("[ %s ] ended %.3f s after it was told to\n", end, seconds);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& file : kept)
      EXPECT_NE(ReadText(err).find("Gave up waiting for the lock of " + file + ": the process ends"),
                std::string::npos)
          << ReadText(err);
    EXPECT_EQ(RuntimeFiles(root_), (std::set<std::string>{"objects/child mutex", "objects/go",
                                                          "objects/ready", "windows/messages"}));
    CloseHandle(ready);
    CloseHandle(go);
  }
}

// A handle closed while another process (a stopped one) keeps its object's content: the close lets
// go within 2 s and says so; the file is left to that process, and the next start removes it once
// that process is gone.
TEST_F(RuntimeLocks, ClosingAHandleDoesNotWaitForALockAnotherProcessKeeps) {
  const std::string file = root_ + "/runtime/objects/kept event";
  DebugOutput output;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "kept event");
  ASSERT_NE(event, nullptr);
  OutsideLock kept(file);
  ASSERT_TRUE(kept.Held());
  auto closed = std::async(std::launch::async, [event] { return CloseHandle(event); });
  const auto bound = HangGuard(std::chrono::seconds(2));
  if (closed.wait_for(bound) != std::future_status::ready) {
    kept.End();  // lets the close end, so that the test fails here rather than hang
    closed.wait();
    FAIL() << "the close still waited " << bound.count() << " ms later";
  }
  EXPECT_TRUE(closed.get());
  EXPECT_TRUE(output.Has("Gave up waiting for the lock of " + file + ": another process keeps it"))
      << output.Text();
  EXPECT_EQ(RuntimeFiles(root_), std::set<std::string>{"objects/kept event"});
  kept.End();
  platform_testing::ResetAll();  // as a next start
  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "kept event");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
  EXPECT_EQ(RuntimeFiles(root_), std::set<std::string>{});
}
