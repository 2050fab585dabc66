#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/killed_on_leave.h"
#include "support/outside_lock.h"
#include "support/time_scale.h"

extern char** environ;

namespace {

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }
};

pid_t StartSyncChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string path = SYNCHILD_PATH;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The child's exit code; -1 when it did not end within 15 s, scaled (it is then killed).
int FinishChild(pid_t pid) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(15));
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

int RunChild(const std::vector<std::string>& args) { return FinishChild(StartSyncChild(args)); }

// The files of the runtime folder's named objects and message names ("objects/<name>",
// "windows/<name>").
std::set<std::string> RuntimeFiles() {
  std::set<std::string> files;
  const std::filesystem::path runtime = std::filesystem::path(std::getenv("VELLIN_ROOT")) / "runtime";
  for (const char* folder : {"objects", "windows"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtime / folder, error))
      files.insert(std::string(folder) + "/" + entry.path().filename().string());
  }
  return files;
}

}  // namespace

TEST_F(SyncTest, NamedMutexHeldByOneProcessIsSeenByAnother) {
  const char* name = "Quorvantix Screensaver mutex";
  HANDLE mine = CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(RunChild({"try-mutex", name}), 11);  // exists, busy

  ASSERT_TRUE(ReleaseMutex(mine));
  EXPECT_EQ(RunChild({"try-mutex", name}), 10);  // exists, taken; the child ends owning it
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);

  EXPECT_EQ(RunChild({"try-mutex", name}), 0);  // nobody holds the name any more: a new mutex
}

TEST_F(SyncTest, MutexOfAKilledHolderIsAbandoned) {
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "go");
  KilledOnLeave child(StartSyncChild({"hold-mutex", "Quorvantix Animated Wallpaper mutex", "ready", "go"}));
  ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);

  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Quorvantix Animated Wallpaper mutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);

  const pid_t killed = child.Release();
  kill(killed, SIGKILL);
  // Seen before the dead child is even reaped.
  EXPECT_EQ(WaitForSingleObject(mutex, ScaledMilliseconds(10000)), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  FinishChild(killed);
  for (HANDLE h : {ready, go, mutex}) CloseHandle(h);
}

TEST_F(SyncTest, NamedEventSetInOneProcessWakesAWaiterInAnother) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Quorvantix Screensaver event");
  ASSERT_NE(event, nullptr);
  pid_t child = StartSyncChild({"set-event", "Quorvantix Screensaver event"});
  EXPECT_EQ(WaitForSingleObject(event, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  EXPECT_EQ(FinishChild(child), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset: taken by the wait

  child = StartSyncChild(
      {"wait-event", "Quorvantix Screensaver event", std::to_string(ScaledMilliseconds(10000))});
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(FinishChild(child), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the child took it

  // A waiter that times out leaves the event as it was.
  EXPECT_EQ(RunChild({"wait-event", "Quorvantix Screensaver event", "20"}), 1);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(RunChild({"wait-event", "Quorvantix Screensaver event", "0"}), 0);
  CloseHandle(event);
  EXPECT_EQ(RunChild({"set-event", "Quorvantix Screensaver event"}), 3);
}

TEST_F(SyncTest, NamesLastWhileHeldAndBelongToOneKind) {
  HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "Quorvantix Animated Wallpaper pause event");
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "Quorvantix Animated Wallpaper pause event");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // the first one's manual, set state
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Quorvantix Animated Wallpaper pause event"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Quorvantix Animated Wallpaper pause event"), nullptr);

  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Quorvantix Animated Wallpaper pause event"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "Quorvantix Animated Wallpaper pause event");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Quorvantix screensaver manager event stop timer"), nullptr);
  CloseHandle(again);
}

TEST_F(SyncTest, MutexOwnershipBelongsToTheThreadAndCountsRecursion) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  auto fromOtherThread = [&] {
    DWORD wait = 0, releaseError = 0;
    BOOL released = TRUE;
    std::thread([&] {
      released = ReleaseMutex(mutex);
      releaseError = GetLastError();
      wait = WaitForSingleObject(mutex, 0);
      if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(releaseError, (DWORD)ERROR_NOT_OWNER);
    return wait;
  };
  EXPECT_EQ(fromOtherThread(), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(fromOtherThread(), WAIT_TIMEOUT);  // still held once
  ASSERT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(fromOtherThread(), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(mutex));

  // A thread that ends owning the mutex abandons it.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, ScaledMilliseconds(1000)), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(SyncTest, WaitsOnSeveralObjectsTakeTheRightOnes) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoA = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE autoB = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE any[] = {manual, autoA, autoB};
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 20), WAIT_TIMEOUT);

  // Wait-all takes nothing until every object is signalled.
  SetEvent(autoA);
  EXPECT_EQ(WaitForMultipleObjects(3, any, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoA, 0), WAIT_OBJECT_0);
  SetEvent(autoA);
  SetEvent(autoB);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(manual);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, any, TRUE, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // manual reset stays set
  EXPECT_EQ(WaitForSingleObject(autoA, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoB, 0), WAIT_TIMEOUT);

  HANDLE abandoned = CreateMutexA(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(abandoned, 0); }).join();
  HANDLE withMutex[] = {manual, abandoned};
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, TRUE, ScaledMilliseconds(1000)), WAIT_ABANDONED_0 + 1);

  HANDLE twice[] = {manual, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  HANDLE bogus[] = {manual, reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  for (HANDLE h : {manual, autoA, autoB, abandoned}) CloseHandle(h);
}

TEST_F(SyncTest, SuspendedThreadStartsOnResumeAndReportsItsExitCode) {
  struct Shared {
    std::atomic<int> ran{0};
    std::atomic<long> tid{0};
    HANDLE release = nullptr;
  } shared;
  shared.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto body = [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    s->tid = gettid();
    s->ran = 1;
    WaitForSingleObject(s->release, INFINITE);
    return 42;
  };
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, body, &shared, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(shared.ran.load(), 0);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  SetEvent(shared.release);
  ASSERT_EQ(WaitForSingleObject(thread, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(static_cast<long>(id), shared.tid.load());

  CloseHandle(thread);
  CloseHandle(shared.release);
}

TEST_F(SyncTest, AThreadSuspendsOnlyItselfUntilResumed) {
  struct Shared {
    HANDLE self = nullptr;
    HANDLE parked = nullptr;
    std::atomic<int> rounds{0};
  } shared;
  shared.parked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto body = [](LPVOID p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    for (int i = 0; i < 2; ++i) {
      SetEvent(s->parked);
      SuspendThread(s->self);  // like a worker with nothing to do
      ++s->rounds;
    }
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, body, &shared, CREATE_SUSPENDED, nullptr);
  shared.self = thread;
  ResumeThread(thread);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(WaitForSingleObject(shared.parked, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(shared.rounds.load(), round - 1);
    // Suspending another thread is refused: there is no safe way to stop it where it stands.
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_FALSE(TerminateThread(thread, 0));
    // The suspension may not have begun yet; resume until it counts.
    DWORD previous = 0;
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < until && (previous = ResumeThread(thread)) == 0) Sleep(1);
    EXPECT_EQ(previous, 1u);
  }
  ASSERT_EQ(WaitForSingleObject(thread, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  EXPECT_EQ(shared.rounds.load(), 2);
  CloseHandle(thread);
  CloseHandle(shared.parked);
}

TEST(SyncPrimitives, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL otherGot = TRUE;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);

  long plain = 0;
  LONG volatile counted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
        InterlockedIncrement(&counted);
        InterlockedDecrement(&counted);
        InterlockedIncrement(&counted);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 20000);
  EXPECT_EQ(counted, 20000);
  DeleteCriticalSection(&cs);

  LONG value = 5;
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
  EXPECT_EQ(InterlockedExchange(&value, 1), 9);
  EXPECT_EQ(value, 1);
}

TEST(SyncPrimitives, MemoryHandlesLockToTheirBlocks) {
  HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
  ASSERT_NE(moveable, nullptr);
  auto* data = static_cast<unsigned char*>(GlobalLock(moveable));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), moveable);
  EXPECT_EQ(data[63], 0);
  EXPECT_EQ(GlobalLock(moveable), data);
  EXPECT_EQ(GlobalSize(moveable), 64u);
  EXPECT_EQ(GlobalHandle(data), moveable);
  EXPECT_TRUE(GlobalUnlock(moveable));
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  data[0] = 7;
  ASSERT_EQ(GlobalReAlloc(moveable, 100000, GMEM_MOVEABLE | GMEM_ZEROINIT), moveable);
  data = static_cast<unsigned char*>(GlobalLock(moveable));
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[99999], 0);
  EXPECT_EQ(GlobalSize(moveable), 100000u);
  GlobalUnlock(moveable);
  EXPECT_EQ(GlobalFree(moveable), nullptr);
  EXPECT_EQ(GlobalSize(moveable), 0u);

  HLOCAL fixed = LocalAlloc(LMEM_FIXED, 40960);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(LocalLock(fixed), fixed);
  static_cast<char*>(fixed)[40959] = 1;
  LocalUnlock(fixed);
  EXPECT_EQ(LocalFree(fixed), nullptr);
  int notAHandle = 0;
  EXPECT_EQ(LocalFree(&notAHandle), &notAHandle);
}

TEST_F(SyncTest, DamagedNamedObjectStartsAfresh) {
  HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "damaged");
  // Overwrite the object's file as a crashed writer might leave it.
  std::string root = std::getenv("VELLIN_ROOT");
  FILE* f = std::fopen((root + "/runtime/objects/damaged").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("garbage", f);
  std::fclose(f);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "damaged");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(first));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // both handles see one auto-reset event
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(SyncTest, WaitsTakeProcessHandlesBesideEvents) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Quorvantix Animated Wallpaper event");
  std::string command =
      std::string("\"") + SYNCHILD_PATH + "\" set-event \"Quorvantix Animated Wallpaper event\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  HANDLE both[] = {info.hProcess, event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);  // an ended process stays signalled
  for (HANDLE h : {info.hProcess, info.hThread, event}) CloseHandle(h);
}

// A process that ends takes the files only it held; what another process still holds stays, and
// the last holder's end takes that too.
TEST_F(SyncTest, AnEndedProcessLeavesNoRuntimeFileOfItsOwn) {
  for (const char* end : {"return", "exit-process"}) {
    SCOPED_TRACE(end);
    platform_testing::UseFreshRoot();
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "go");
    HANDLE shared = CreateEventA(nullptr, TRUE, FALSE, "shared event");
    ASSERT_NE(RegisterWindowMessageA("parent message"), 0u);
    KilledOnLeave child(
        StartSyncChild({"hold-entries", "child mutex", "shared event", "child message", "ready", "go", end}));
    ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
    EXPECT_EQ(RuntimeFiles(), (std::set<std::string>{"objects/child mutex", "objects/go", "objects/ready",
                                                     "objects/shared event", "windows/messages"}));
    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(FinishChild(child.Release()), 0);
    EXPECT_EQ(RuntimeFiles(), (std::set<std::string>{"objects/go", "objects/ready", "objects/shared event",
                                                     "windows/messages"}));
    // The names the child registered keep their numbers while this process holds the table.
    EXPECT_EQ(RegisterWindowMessageA("child message"), RegisterWindowMessageA("parent message") + 1);

    for (HANDLE h : {ready, go, shared}) CloseHandle(h);
    platform_testing::ResetAll();  // lets go of the message names too
    EXPECT_EQ(RuntimeFiles(), std::set<std::string>{});
  }
}

// A killed process cannot take its files away: the next process to start does.
TEST_F(SyncTest, AStartRemovesTheRuntimeFilesOfAKilledProcess) {
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "go");
  KilledOnLeave killed(StartSyncChild(
      {"hold-entries", "killed mutex", "killed event", "killed message", "ready", "go", "return"}));
  ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  const pid_t killedPid = killed.Release();
  kill(killedPid, SIGKILL);
  FinishChild(killedPid);
  EXPECT_EQ(RuntimeFiles(),
            (std::set<std::string>{"objects/go", "objects/killed event", "objects/killed mutex",
                                   "objects/ready", "windows/messages"}));

  KilledOnLeave next(
      StartSyncChild({"hold-entries", "next mutex", "next event", "next message", "ready", "go", "return"}));
  ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  EXPECT_EQ(RuntimeFiles(), (std::set<std::string>{"objects/go", "objects/next event", "objects/next mutex",
                                                   "objects/ready", "windows/messages"}));
  ASSERT_TRUE(SetEvent(go));
  EXPECT_EQ(FinishChild(next.Release()), 0);
  EXPECT_EQ(RuntimeFiles(), (std::set<std::string>{"objects/go", "objects/ready"}));
  CloseHandle(ready);
  CloseHandle(go);
}

// A forked child shares its parent's open object files: its closing leaves the parent's object.
TEST_F(SyncTest, AForkedChildThatClosesANamedObjectLeavesItToItsParent) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "forked");
  pid_t child = fork();
  if (child == 0) {
    CloseHandle(event);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(FinishChild(child), 0);
  EXPECT_EQ(RuntimeFiles(), std::set<std::string>{"objects/forked"});
  EXPECT_EQ(RunChild({"set-event", "forked"}), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

// The next start takes a killed process's objects whatever their names became as files: escaped
// characters, and a long name shortened with a hash (its last escape cut in two).
TEST_F(SyncTest, AStartRemovesAKilledProcesssObjectsOfEveryNameShape) {
  const std::string longName = std::string(159, 'a') + "/" + std::string(40, 'b');
  for (const std::string& name : {std::string("slashes/and:colons"), longName}) {
    SCOPED_TRACE(name);
    platform_testing::UseFreshRoot();
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "go");
    KilledOnLeave killed(
        StartSyncChild({"hold-entries", name, "killed event", "killed message", "ready", "go", "return"}));
    ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
    const pid_t killedPid = killed.Release();
    kill(killedPid, SIGKILL);
    FinishChild(killedPid);
    EXPECT_EQ(RuntimeFiles().size(), 5u);
    EXPECT_EQ(RunChild({"set-event", "go"}), 0);  // a start, which cleans up
    EXPECT_EQ(RuntimeFiles(), (std::set<std::string>{"objects/go", "objects/ready"}));
    CloseHandle(ready);
    CloseHandle(go);
  }
}

// A process that keeps a named object's state locked (one stopped, or hung) does not hold up a wait:
// a look with time-out 0 (as a frame loop polls its events) comes back at once, a timed wait at its
// time-out, each with WAIT_TIMEOUT; once that process is gone the objects are seen as they are.
// A look is compared with a look at a named event that no one keeps locked, beside it.
TEST_F(SyncTest, AWaitKeepsItsTimeOutWhateverAnotherProcessKeepsLocked) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, "polled event");  // signalled
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "polled mutex");        // free
  HANDLE unkept = CreateEventA(nullptr, TRUE, FALSE, "unkept event");  // not signalled
  ASSERT_NE(event, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(unkept, nullptr);
  const std::string objects = std::string(std::getenv("VELLIN_ROOT")) + "/runtime/objects/";
  OutsideLock eventKept(objects + "polled event"), mutexKept(objects + "polled mutex");
  ASSERT_TRUE(eventKept.Held());
  ASSERT_TRUE(mutexKept.Held());
  struct Case {
    const char* name;
    std::vector<HANDLE> handles;
    bool all;
    DWORD timeoutMs;
  } cases[] = {
      {"event looked at", {event}, false, 0},
      {"mutex looked at", {mutex}, false, 0},
      {"event waited for", {event}, false, 300},
      {"both waited for", {event, mutex}, true, 300},
  };
  const auto kBound = HangGuard(std::chrono::seconds(2));
  // Timed in the waiting thread from the call on: starting the thread is not part of the wait.
  const auto timed = [](const std::vector<HANDLE>& handles, bool all, DWORD timeoutMs, double* tookMs) {
    return std::async(std::launch::async, [handles, all, timeoutMs, tookMs] {
      const auto start = std::chrono::steady_clock::now();
      const DWORD r =
          WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), all, timeoutMs);
      *tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      return r;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double tookMs = 0;
    auto waited = timed(c.handles, c.all, c.timeoutMs, &tookMs);
    if (waited.wait_for(std::chrono::milliseconds(c.timeoutMs) + kBound) != std::future_status::ready) {
      // Let the wait end, so that the test fails here rather than hang.
      eventKept.End();
      mutexKept.End();
      waited.wait();
      FAIL() << "still waiting " << c.timeoutMs << " ms + " << kBound.count() << " ms later";
    }
    EXPECT_EQ(waited.get(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(tookMs, c.timeoutMs);
    if (c.timeoutMs == 0) {
      // A look that waits for the lock stands still until the hang guard; one that waits a while
      // for it overruns twice the plain look and a second more.
      double plainMs = 0;
      auto plain = timed({unkept}, false, 0, &plainMs);
      ASSERT_EQ(plain.wait_for(kBound), std::future_status::ready);
      EXPECT_EQ(plain.get(), static_cast<DWORD>(WAIT_TIMEOUT));
      std::printf("[ %s ] %.3f ms, a plain look %.3f ms\n", c.name, tookMs, plainMs);
      EXPECT_LE(tookMs / 1000, ComparedBound(plainMs / 1000, 2, 1));
    }
  }
  eventKept.End();
  mutexKept.End();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  for (HANDLE h : {event, mutex, unkept}) CloseHandle(h);
}

// A timed wait that nothing ends comes back no sooner than its time-out, however the time left
// falls against the milliseconds of its passes: many short waits of each kind, each timed from the
// call in the thread that waits. A wait that rounds the time left down ends up to 1 ms early.
TEST_F(SyncTest, ATimedWaitNeverEndsBeforeItsTimeOut) {
  HANDLE unnamed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "never set");
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(unnamed && named && other);
  const struct {
    const char* name;
    std::vector<HANDLE> handles;
    bool all;
  } kinds[] = {{"an event of this process", {unnamed}, false},
               {"a named event", {named}, false},
               {"any of two", {unnamed, named}, false},
               {"all of two, one never set", {other, unnamed}, true}};
  SetEvent(other);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    int early = 0;
    double worstMs = 0;
    for (int i = 0; i < 40; ++i) {
      const DWORD timeoutMs = 1 + DWORD(i % 13);
      const auto start = std::chrono::steady_clock::now();
      const DWORD r = WaitForMultipleObjects(DWORD(kind.handles.size()), kind.handles.data(), kind.all, timeoutMs);
      const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(r, DWORD(WAIT_TIMEOUT));
      if (tookMs < timeoutMs) {
        ++early;
        worstMs = std::max(worstMs, timeoutMs - tookMs);
      }
    }
    EXPECT_EQ(early, 0) << "waits that ended before their time-out, the worst by " << worstMs << " ms";
  }
  CloseHandle(unnamed);
  CloseHandle(named);
  CloseHandle(other);
}

// A wait for all of several objects that finds a later one (in the order every process locks them)
// kept busy by another process lets go of the ones it locked before it: a third process takes one
// of those while the wait goes on, and the wait takes both once they are free again.
TEST_F(SyncTest, AWaitForAllLetsGoOfTheObjectsBeforeABusyOne) {
  HANDLE first = CreateEventA(nullptr, FALSE, TRUE, "a free event");  // locked first, signalled
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "b kept event");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "waiter ready");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "waiter go");
  ASSERT_TRUE(first && second && ready && go);
  KilledOnLeave waiter(
      StartSyncChild({"wait-all", "a free event", "b kept event", "waiter ready", "waiter go",
                      std::to_string(ScaledMilliseconds(20000))}));
  // It opens the events, then looks once with time-out 0 while the second is kept, then waits.
  ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  ResetEvent(ready);
  OutsideLock secondKept(std::string(std::getenv("VELLIN_ROOT")) + "/runtime/objects/b kept event");
  ASSERT_TRUE(secondKept.Held());
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(ready, ScaledMilliseconds(10000)), WAIT_OBJECT_0);
  // Taken while the waiter waits. A failure here kills the waiter first: a store it kept locked
  // would hold up every later change of the event.
  ASSERT_EQ(WaitForSingleObject(first, ScaledMilliseconds(2000)), WAIT_OBJECT_0);

  secondKept.End();
  ASSERT_TRUE(SetEvent(first));
  EXPECT_EQ(FinishChild(waiter.Release()), 0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  for (HANDLE h : {first, second, ready, go}) CloseHandle(h);
}
