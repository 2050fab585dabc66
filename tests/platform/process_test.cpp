/*
 * Starts, watches, lists and ends real processes through the platform's calls and checks what the
 * child, the caller and the system see of them. Most cases copy a small helper program into a
 * fresh root, start it with a command such as "exit 7", "report" or "wait", and then follow it
 * through its handles or by its id. The fixture owns the root and resets the layer before it
 * deletes that folder. A helper told to wait runs until it is ended, so a test that starts one
 * must also terminate it.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/layer.h"
#include "support/environment.h"

// POSIX leaves the declaration of this variable to the program. It is read below to build the
// environments of spawned processes.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Gives each test its own root and the steps for installing the helper, running it to its end or
// leaving it waiting.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override { m_root = platform_testing::UseFreshRoot(); }
  void TearDown() override {
    platform_testing::ResetAll();
    // With an error code passed, a failing removal does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Copies the helper program to a path inside the root, given in the platform's form.
  std::string InstallChild(const std::string& platformPath) {
    std::string native = layer::NativePath(platformPath);
    fs::create_directories(fs::path(native).parent_path());
    // A file already at that path is replaced, so installing twice is no error. The platform path
    // may come without ".exe", and then the file has none either.
    fs::copy_file(PROC_CHILD_PATH, native, fs::copy_options::overwrite_existing);
    return native;
  }

  // Waits (bounded) until the process ends; true when it did.
  static bool WaitEnded(HANDLE process) { return WaitForSingleObject(process, 20000) == WAIT_OBJECT_0; }

  static std::string ReadWhenWritten(const std::string& path) {
    // Polls for about 20 s at least (4000 times 5 ms). If the file never appears, the stream does
    // not open and the result is an empty string, so the caller's comparison fails instead of
    // hanging.
    for (int i = 0; i < 4000 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs a command line to its end; returns the exit code, or -1 when it did not start.
  static int64_t Run(LPCSTR application, std::string commandLine, LPCSTR folder = nullptr) {
    STARTUPINFOA startup{};
    startup.cb = 68;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    // CreateProcessA takes a writable command line, so the string is passed to Run by value and
    // its own buffer is handed over. An empty line is passed as null.
    if (!CreateProcessA(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr,
                        FALSE, 0, nullptr, folder, &startup, &info))
      return -1;
    EXPECT_TRUE(WaitEnded(info.hProcess));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // The wider return type keeps every 32-bit exit code apart from the -1 that means no start.
    return code;
  }

  // Starts the helper with a cb-only STARTUPINFOA; it runs until ended.
  bool StartWaitingChild(PROCESS_INFORMATION* info) {
    // The program must be in place before the start; installing it here lets a test call this
    // helper alone.
    InstallChild("C:\\Apps\\child.exe");
    std::string commandLine = "C:\\Apps\\child.exe wait";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          info);
  }

  std::string m_root;
};

}  // namespace

TEST_F(Processes, ProgramWhosePathHoldsBlanksRunsAndReturnsItsExitCode) {
  // The installed file has no ".exe", yet the first command line names it with one, so the lookup
  // must try the name without the extension too.
  InstallChild("C:\\Program Files\\Vellin Garden\\proc child");
  EXPECT_EQ(Run(nullptr, "\"C:\\Program Files\\Vellin Garden\\proc child.exe\" exit 7"), 7);
  // Unquoted: the longer blank-separated prefixes are tried in turn; the child gets the path as
  // several arguments, as on the platform.
  EXPECT_EQ(Run(nullptr, "C:\\Program Files\\Vellin Garden\\proc child exit 9"), 9);
  // A relative program path counts from this process's folder, whatever the child's folder.
  fs::path before = fs::current_path();
  // The current folder is moved to the root so that "drive_c/..." is valid from here, while the
  // child is given another folder in which that path does not exist.
  fs::current_path(m_root);
  EXPECT_EQ(Run(nullptr, "\"drive_c/Program Files/Vellin Garden/proc child\" exit 3", "C:\\Program Files"),
            3);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(before);
  // The application-name argument wins over the command line's first token.
  EXPECT_EQ(Run("C:\\Program Files\\Vellin Garden\\proc child.exe", "whatever exit 12"), 12);
}

// The helper writes its command line and its working folder to a file, and the text must match
// exactly, with double blanks, quotes and trailing backslashes kept. Comparing split arguments
// would not show such changes.
TEST_F(Processes, ChildSeesTheCommandLineUnchangedAndItsWorkingFolder) {
  InstallChild("C:\\Apps\\child.exe");
  std::string folder = layer::RootSubdir("work dir");
  struct Case {
    LPCSTR application;
    std::string commandLine;
  } cases[] = {
      {nullptr, "\"C:\\Apps\\child.exe\" report REPORT /s"},
      {nullptr, "C:\\Apps\\child.exe  report REPORT \"quoted arg\" \"a \\\"b\\\" c\" tail\\\\"},
      {"C:\\Apps\\child.exe", "child report REPORT /p 1234"},
  };
  int n = 0;
  // Each case is copied, as its command line is edited below.
  for (Case c : cases) {
    std::string report = m_root + "/report" + std::to_string(n++) + ".txt";
    // The report's path is known only at run time, so it replaces the word in capitals. The search
    // is case-sensitive and passes over the command "report" before it.
    c.commandLine.replace(c.commandLine.find("REPORT"), 6, report);
    // Drive C is the folder drive_c inside the root, so ".." leads to the root itself, where "work
    // dir" lies.
    ASSERT_EQ(Run(c.application, c.commandLine, "C:\\..\\work dir"), 0) << c.commandLine;
    std::string text = ReadWhenWritten(report);
    EXPECT_EQ(text, c.commandLine + "\n" + fs::canonical(folder).string() + "\n");
  }
}

TEST_F(Processes, StartFailuresSayWhy) {
  std::string notExecutable = layer::NativePath("C:\\Apps\\readme.txt");
  fs::create_directories(fs::path(notExecutable).parent_path());
  // A file created this way has no execute permission, so starting it must give "access denied"
  // and not "not found".
  std::ofstream(notExecutable) << "text";
  // With this program installed, the last case shows that a missing application name is not made
  // up for by the command line, and the folder case fails for its folder alone.
  InstallChild("C:\\Apps\\child.exe");
  struct Case {
    LPCSTR application;
    std::string commandLine;
    LPCSTR folder;
    DWORD error;
  } cases[] = {
      {nullptr, "\"C:\\Apps\\missing.exe\" exit 1", nullptr, ERROR_FILE_NOT_FOUND},
      {nullptr, "C:\\Apps\\readme.txt", nullptr, ERROR_ACCESS_DENIED},
      {nullptr, "C:\\Apps\\child.exe exit 1", "C:\\no such folder", ERROR_DIRECTORY},
      {nullptr, "", nullptr, ERROR_INVALID_PARAMETER},
      {"C:\\Apps\\other.exe", "child.exe exit 1", nullptr, ERROR_FILE_NOT_FOUND},
  };
  // Run passes an empty line as null, so that case has neither an application nor a command line
  // and is refused as an invalid parameter.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Run(c.application, c.commandLine, c.folder), -1) << c.commandLine;
    EXPECT_EQ(GetLastError(), c.error) << c.commandLine;
  }
  platform_testing::FailNext("CreateProcessA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Run(nullptr, "C:\\Apps\\child.exe exit 1"), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The forced failure is used up by the run before; this one starts, and its 1 is the child's
  // exit code.
  EXPECT_EQ(Run(nullptr, "C:\\Apps\\child.exe exit 1"), 1);
}

TEST_F(Processes, RunningChildIsStillActiveUntilTerminatedWithTheGivenCode) {
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartWaitingChild(&info));
  // On Linux a process's main thread has the same id as the process, and the layer passes this on.
  EXPECT_EQ(info.dwProcessId, info.dwThreadId);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // A timeout of 0 only asks for the state and does not wait.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_TIMEOUT);
  // A thread handle is not accepted where a process handle is needed, even for the same child.
  EXPECT_FALSE(GetExitCodeProcess(info.hThread, &code));

  // A second handle through OpenProcess shares the process.
  HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(TerminateProcess(opened, 9));
  ASSERT_TRUE(WaitEnded(info.hProcess));
  // The thread handle is signaled together with the process, so no further wait is needed.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  // The handle is still valid here, so the error tells of the process's state and not of a bad
  // handle.
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(opened, 1));  // already ended
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  for (HANDLE h : {opened, info.hProcess, info.hThread}) EXPECT_TRUE(CloseHandle(h));
}

// The right to terminate depends on two things: the handle's access flags, and whether the
// target's environment names this root. Both refusals are tested next to a case that succeeds.
TEST_F(Processes, TerminateEndsOnlyProcessesOfTheLayer) {
  // Two processes the layer did not start: one with this root (an old instance), one without.
  auto spawnSleep = [](bool sameRoot) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // rfind with position 0 matches only at the start, so it tests for the prefix
      // "VELLIN_ROOT=". Without sameRoot that one variable is left out and the rest are copied.
      if (sameRoot || std::string(*e).rfind("VELLIN_ROOT=", 0) != 0) env.emplace_back(*e);
    }
    // These pointers lead into the strings of env, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char sleep[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp.data()), 0);
    // The new program's environment shows in /proc only once exec has finished.
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
      if (in.get() != EOF) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pid;
  };
  pid_t stranger = spawnSleep(false), oldInstance = spawnSleep(true);

  HANDLE strangerHandle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(stranger));
  // Opening a foreign process succeeds; it is the termination that is refused.
  ASSERT_NE(strangerHandle, nullptr);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(strangerHandle, 9));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Signal 0 sends nothing and only asks whether the process is still there.
  EXPECT_EQ(kill(stranger, 0), 0);

  HANDLE queryOnly = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(oldInstance));
  // The same process is ended through another handle below, so this refusal comes from the missing
  // PROCESS_TERMINATE right.
  EXPECT_FALSE(TerminateProcess(queryOnly, 9));
  HANDLE oldHandle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(oldInstance));
  bool terminated = TerminateProcess(oldHandle, 9);
  EXPECT_TRUE(terminated);
  // If the call failed, this keeps the waitpid below from waiting out the 30 s of sleep.
  if (!terminated) kill(oldInstance, SIGKILL);
  int status = 0;
  // The test spawned this process itself, so it is the parent and must collect it.
  EXPECT_EQ(waitpid(oldInstance, &status, 0), oldInstance);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The status was already collected by waitpid, and the handle must still report the end.
  EXPECT_TRUE(WaitEnded(oldHandle));

  // The stranger was spared by the layer, so the test ends and collects it directly to leave no
  // process behind.
  kill(stranger, SIGKILL);
  waitpid(stranger, &status, 0);
  for (HANDLE h : {strangerHandle, queryOnly, oldHandle}) CloseHandle(h);

  SetLastError(0);
  // Id 0 names no process that can be opened, and the error says the argument is invalid.
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ExitProcess skips the exit handlers, yet the process leaves nothing behind: neither its runtime
// entries (socket, published windows) nor the test roots it made.
TEST_F(Processes, ExitProcessLeavesNoRootOrRuntimeEntryBehind) {
  // Temporary roots made by the child go to this folder through TMPDIR. Nothing else writes there,
  // so a leftover is sure to show.
  const std::string parent = m_root + "/roots";
  fs::create_directory(parent);
  // Held in an optional so that the variable can be restored at a chosen point, before the test
  // ends.
  std::optional<ScopedEnvironmentVariable> tmp(std::in_place, "TMPDIR", parent.c_str());
  // The child first checks that its window really shows in the runtime folder and exits with 9 if
  // not; otherwise an empty folder at the end would prove nothing.
  EXPECT_EXIT(
      {
        platform_testing::UseFreshRoot();
        HWND window = CreateWindowExA(0, "Static", "Published", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!window || fs::is_empty(fs::path(std::getenv("VELLIN_ROOT")) / "runtime" / "windows")) std::_Exit(9);
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "");
  tmp.reset();
  EXPECT_TRUE(fs::is_empty(parent));
}

// With an interceptor set, the callback gets the code and an exception then takes the place of the
// exit, so code after the call is not reached and the test process lives on.
TEST_F(Processes, ExitProcessCanBeInterceptedWithItsCode) {
  std::vector<uint32_t> seen;
  platform_testing::InterceptExitProcess([&](uint32_t code) { seen.push_back(code); });
  try {
    ExitProcess(9);
    // Reached only if the call comes back normally, without the exception.
    FAIL() << "ExitProcess returned";
  } catch (const platform_testing::ExitProcessCalled& exit) {
    EXPECT_EQ(exit.exitCode, 9u);
  }
  // Terminating the own process takes the same path as ExitProcess, so its code lands in the same
  // list.
  EXPECT_THROW(TerminateProcess(GetCurrentProcess(), 1), platform_testing::ExitProcessCalled);
  EXPECT_EQ(seen, (std::vector<uint32_t>{9, 1}));

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  // An intercepted exit leaves no mark: the process still counts as running.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST_F(Processes, ShellExecuteStartsProgramsAndRecordsDocuments) {
  InstallChild("C:\\Apps\\child.exe");
  std::string report = m_root + "/shell.txt";
  HINSTANCE started = ShellExecuteA(nullptr, "open", "C:\\Apps\\child.exe", ("report " + report).c_str(),
                                    "C:\\Apps", SW_SHOWNORMAL);
  // ShellExecute returns a number in the form of a handle; values above 32 mean success.
  EXPECT_GT(reinterpret_cast<INT_PTR>(started), 32);
  // No process handle comes back, so the report file is the sign that the child ran. It shows file
  // and parameters joined into one command line, and the folder that was passed.
  EXPECT_EQ(ReadWhenWritten(report), "C:\\Apps\\child.exe report " + report + "\n" +
                                         fs::canonical(layer::NativePath("C:\\Apps")).string() + "\n");

  std::string document = layer::NativePath("C:\\Docs\\manual.pdf");
  fs::create_directories(fs::path(document).parent_path());
  std::ofstream(document) << "%PDF";
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "https://example.com/garden?a=1",
                                                    nullptr, nullptr, SW_SHOWNORMAL)),
            42);
  EXPECT_EQ(
      reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\Docs\\manual.pdf", nullptr, nullptr, 1)),
      42);
  // A document that does not exist is refused, and the count of records below shows that it was
  // not recorded.
  EXPECT_EQ(
      reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\Docs\\missing.pdf", nullptr, nullptr, 1)),
      SE_ERR_FNF);
  auto records = platform_testing::ShellExecuteRecords();
  // Only the address and the existing document are recorded. The program was really started and
  // leaves no record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file, "https://example.com/garden?a=1");
  // A null operation is recorded as an empty string.
  EXPECT_EQ(records[0].operation, "");
  EXPECT_EQ(records[1].file, "C:\\Docs\\manual.pdf");
  EXPECT_EQ(records[1].operation, "open");
}

// A name is taken as an address by its scheme alone, whatever its length (a megabyte-long address
// used to overflow the stack); a drive letter or a scheme with a bad character is a path.
TEST_F(Processes, ShellExecuteTellsAddressesFromPathsByTheirScheme) {
  const std::string longAddress = "https://example.com/" + std::string(1 << 20, 'a');
  // A scheme starts with a letter and may go on with letters, digits, "+", "." and "-". So
  // "a+b.c-d:" is one, even with a line break after the colon, while "1http" starts with a digit
  // and "ht_tp" has an underscore. A single letter before the colon is a drive.
  const struct {
    std::string file;
    bool address;
  } cases[] = {
      {longAddress, true},
      {"mailto:someone@example.com", true},
      {"a+b.c-d:x\ny", true},
      {"C:\\Docs\\missing.pdf", false},
      {"1http://example.com", false},
      {"ht_tp://example.com", false},
      {"no scheme at all", false},
  };
  for (const auto& c : cases) {
    // Records add up over the loop, so each case compares with the count taken just before its
    // call.
    const size_t recorded = platform_testing::ShellExecuteRecords().size();
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", c.file.c_str(), nullptr,
                                                                   nullptr, SW_SHOWNORMAL));
    // The message shows 40 characters at most, as one of the names is over a megabyte long.
    EXPECT_EQ(result, c.address ? 42 : SE_ERR_FNF) << c.file.substr(0, 40);
    EXPECT_EQ(platform_testing::ShellExecuteRecords().size() - recorded, c.address ? 1u : 0u) << c.file.substr(0, 40);
  }
}

TEST_F(Processes, SnapshotListsThisProcessAndItsChild) {
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartWaitingChild(&info));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  // The caller must state the structure's size. 12 is too small for an entry, so the call fails
  // before it fills anything in.
  entry.dwSize = 12;
  EXPECT_FALSE(Process32First(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  entry.dwSize = sizeof entry;
  bool sawSelf = false, sawChild = false;
  int count = 0;
  // The order of the entries is left open, so the loop goes through all of them and notes the two
  // it knows.
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    ++count;
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      sawSelf = true;
      EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getppid()));
      // The program file has no extension on disk; the snapshot adds ".exe", as programs compare
      // names in that form.
      EXPECT_STREQ(entry.szExeFile, "platform_tests.exe");
    }
    if (entry.th32ProcessID == info.dwProcessId) {
      sawChild = true;
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
      EXPECT_STREQ(entry.szExeFile, "child.exe");
    }
  }
  // Read directly after the loop, since this error is what tells a finished list from a failed
  // step.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawChild);
  EXPECT_GT(count, 1);
  EXPECT_TRUE(CloseHandle(snapshot));
  EXPECT_TRUE(TerminateProcess(info.hProcess, 0));
  EXPECT_TRUE(WaitEnded(info.hProcess));
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

// A /proc stat line's fields come after the command's name, whatever the name holds: a thread
// named with blanks, "(" and ") " reads as running, in this process, its name whole.
TEST(ProcStat, FieldsFollowANameThatHoldsBlanksAndClosingParentheses) {
  // The name runs from the first "(" to the last ")", and the fields start after it. In "12 (a) b
  // (c) ) R 7 8" the last ")" stands before R, so the name is "a) b (c) " with its blank. Stopping
  // at the first ")" would take "b" for the state.
  struct Case {
    const char* line;
    const char* name;
    std::vector<std::string> fields;
  } cases[] = {
      {"12 (plain) S 1 2\n", "plain", {"S", "1", "2"}},
      {"12 (a) b (c) ) R 7 8", "a) b (c) ", {"R", "7", "8"}},
      {"12 ()) Z 1", ")", {"Z", "1"}},
      {"12 no name S 1", nullptr, {}},
      {"", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A line without parentheses gives no fields and must leave the caller's name as it was, which
    // this value shows.
    std::string name = "unset";
    EXPECT_EQ(layer::ProcStatLineFields(c.line, &name), c.fields);
    EXPECT_EQ(name, c.name ? c.name : "unset");
  }

  std::string name, process;
  std::vector<std::string> fields, own;
  std::thread named([&] {
    // Linux keeps at most 15 characters of a thread name; this one has 12 and is stored whole.
    pthread_setname_np(pthread_self(), "x) R (y) 1 2");
    fields = layer::ProcStatFields("/proc/self/task/" + std::to_string(gettid()) + "/stat", &name);
  });
  // The thread writes fields and name, so they may be read only after the join.
  named.join();
  own = layer::ProcStatFields("/proc/self/stat", &process);
  // Index 19 is used below, so shorter lists must stop the test here.
  ASSERT_GT(fields.size(), 19u);
  ASSERT_GT(own.size(), 19u);
  EXPECT_EQ(name, "x) R (y) 1 2");
  // The thread reads its own entry and is therefore running at that moment.
  EXPECT_EQ(fields[0], "R");
  EXPECT_EQ(fields[1], std::to_string(getppid()));
  EXPECT_EQ(fields[2], own[2]);  // the process group
  EXPECT_GE(std::stoull(fields[19]), std::stoull(own[19]));  // started with or after the process
  EXPECT_EQ(process, "platform_tests");
  // No thread has the id 0, so the file cannot be opened and the list is empty.
  EXPECT_TRUE(layer::ProcStatFields("/proc/self/task/0/stat", &name).empty());
}

// Plays a program that looks for an older instance of itself: it goes through a snapshot, compares
// names, opens the match by its id and ends it.
TEST_F(Processes, OtherInstanceFoundInASnapshotByItsProgramNameCanBeEnded) {
  // The program file has no ".exe" on disk; snapshots name it as the platform would.
  InstallChild("C:\\Program Files\\Vellin\\Vellin Garden 3D Screensaver");
  std::string commandLine = "\"C:\\Program Files\\Vellin\\Vellin Garden 3D Screensaver.exe\" wait";
  STARTUPINFOA startup{};
  startup.cb = 68;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int ended = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // The match needs the end of a name far longer than the 15 characters the kernel keeps for a
    // process, so the snapshot must take it from the program's file. This process is passed over
    // so that it can never end itself.
    if (entry.th32ProcessID == GetCurrentProcessId() || !std::strstr(entry.szExeFile, " Screensaver.exe"))
      continue;
    HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    ASSERT_NE(other, nullptr);
    // Adds 1 for a successful call, so the final 1 means one instance was found and ended.
    ended += TerminateProcess(other, 9);
    CloseHandle(other);
  }
  CloseHandle(snapshot);
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(WaitEnded(info.hProcess));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // The code given through the other handle is also seen through the one from the start.
  EXPECT_EQ(code, 9u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

// A reset clears the layer's own tables but does not touch the processes it started. The id is a
// plain number and stays usable, while the handles do not.
TEST_F(Processes, ChildrenRunOnAcrossALayerResetAndCanBeReachedByTheirId) {
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartWaitingChild(&info));
  platform_testing::ResetAll();  // as a process starting now: old handles are gone
  EXPECT_FALSE(CloseHandle(info.hProcess));
  HANDLE again =
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, info.dwProcessId);
  ASSERT_NE(again, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(again, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(TerminateProcess(again, 5));
  ASSERT_TRUE(WaitEnded(again));
  ASSERT_TRUE(GetExitCodeProcess(again, &code));
  // The exit code is kept for the newly opened handle too, although the handles from the start are
  // gone.
  EXPECT_EQ(code, 5u);
  CloseHandle(again);
}

namespace {

TEST_F(Processes, FullImageNameOfThisAndOfAChildProcess) {
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  char path[MAX_PATH] = {};
  // The size goes in as the room in the buffer and comes back as the length without the
  // terminator, so it must be set again before each call.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameA(GetCurrentProcess(), 0, path, &size));
  EXPECT_STREQ(path, self);
  EXPECT_EQ(size, std::strlen(self));

  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartWaitingChild(&info));
  const std::string native = layer::NativePath("C:\\Apps\\child.exe");
  // The limited query right is enough to read the name, while the handle that may only terminate
  // is refused below.
  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
  HANDLE terminateOnly = OpenProcess(PROCESS_TERMINATE, FALSE, info.dwProcessId);
  size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameA(limited, 0, path, &size));
  // Both paths are resolved first, so a link in the temporary folder's path makes no difference.
  EXPECT_EQ(fs::canonical(path), fs::canonical(native));
  size = 4;  // too short
  EXPECT_FALSE(QueryFullProcessImageNameA(limited, 0, path, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Restored to the full size, so that the next refusal can only come from the handle's rights and
  // not from the short buffer.
  size = MAX_PATH;
  EXPECT_FALSE(QueryFullProcessImageNameA(terminateOnly, 0, path, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The waiting helper does not end by itself, so it is ended here before its handles are closed.
  TerminateProcess(info.hProcess, 3);
  EXPECT_TRUE(WaitEnded(info.hProcess));
  for (HANDLE h : {limited, terminateOnly, info.hProcess, info.hThread}) CloseHandle(h);
}

}  // namespace
