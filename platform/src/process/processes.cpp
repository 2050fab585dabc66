// Processes: real Linux child processes behind the platform's process and thread handles.
#include <windows.h>
#include <platform_testing.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/process_end.h"
#include "base/state.h"
#include "process/command_line.h"
#include "process/modules.h"

// POSIX leaves this declaration to the program. Spawn copies the list when its caller passes no
// environment block.
extern char** environ;

namespace {

// The variable that carries the platform-style command line to a child.
const char kCommandLineVariable[] = "VELLIN_COMMAND_LINE";

// Returns a descriptor that stays tied to this one process, even if the number is later given to
// another. Yields -1 where the system call does not exist, and ProcessState then works with the
// plain pid.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// One process as the layer sees it; shared by every handle to it.
class ProcessState {
 public:
  ProcessState(pid_t pid, bool child) : m_pid(pid), m_child(child) {
    // Only processes that are neither a child nor this one get a pidfd. A child's pid cannot be
    // reused before it is reaped, and waitpid also gives its exit code.
    if (!child && pid != getpid()) m_pidfd = PidfdOpen(pid);
  }
  ~ProcessState() {
    if (m_pidfd >= 0) close(m_pidfd);
  }

  pid_t Pid() const { return m_pid; }
  bool IsChild() const { return m_child; }

  // True once the process has ended (a child is reaped here).
  bool Ended() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first result that finds the process ended is kept, so waitpid is not called again for a
    // pid that was already reaped. The own process is by definition still running.
    if (m_ended || m_pid == getpid()) return m_ended;
    if (m_child) {
      int status = 0;
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_ended = true;
        if (WIFEXITED(status)) {
          // Linux keeps only the low 8 bits of an exit code: a child that ends with 259 is seen
          // here as 3, so a finished child is not mistaken for STILL_ACTIVE.
          m_exitCode = static_cast<DWORD>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
          // A child killed through Kill(5) reports 5. One that died of SIGKILL (9) sent by someone
          // else reports 128 + 9 = 137. A child that exited by itself before the signal took
          // effect keeps its own code, by the branch above.
          m_exitCode = m_terminated ? m_terminateCode : static_cast<DWORD>(128 + WTERMSIG(status));
        }
      } else if (r < 0 && errno == ECHILD) {
        m_ended = true;  // reaped elsewhere: the code is lost
        m_exitCode = m_terminated ? m_terminateCode : 0;
      }
    } else if (m_pidfd >= 0) {
      // A pidfd becomes readable when its process ends. The timeout of 0 makes this a test, not a
      // wait, so the mutex is held only briefly.
      pollfd p{m_pidfd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) m_ended = true;
    } else {
      // Signal 0 sends nothing and only checks that the pid exists. EPERM means it exists but
      // belongs to someone else, so only ESRCH counts as ended.
      m_ended = kill(m_pid, 0) != 0 && errno == ESRCH;
    }
    // Linux gives exit codes to the parent alone. For other processes the code is the one passed
    // to Kill here, else 0.
    if (m_ended && !m_child) m_exitCode = m_terminated ? m_terminateCode : 0;
    return m_ended;
  }

  DWORD ExitCode() {
    // Ended takes m_mutex itself and the mutex is not recursive, so the call must finish before
    // the lock below.
    bool ended = Ended();
    std::lock_guard<std::mutex> lock(m_mutex);
    return ended ? m_exitCode : STILL_ACTIVE;
  }

  bool Kill(DWORD code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After the end the pid may belong to a new process, so no signal is sent once m_ended is set.
    // False also covers a signal the kernel refused.
    if (m_ended) return false;
    int r;
#ifdef SYS_pidfd_send_signal
    if (m_pidfd >= 0)
      r = static_cast<int>(syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0));
    else
#endif
      r = kill(m_pid, SIGKILL);
    if (r != 0) return false;
    // Recorded only once the signal was accepted. Ended reads both fields later, when it sees the
    // process gone, to report the caller's code instead of one made from the signal.
    m_terminated = true;
    m_terminateCode = code;
    return true;
  }

 private:
  const pid_t m_pid;
  const bool m_child;
  int m_pidfd = -1;
  std::mutex m_mutex;
  bool m_ended = false;
  // Meaningful only when m_ended is true; ExitCode returns STILL_ACTIVE by itself until then.
  DWORD m_exitCode = STILL_ACTIVE;
  bool m_terminated = false;
  DWORD m_terminateCode = 0;
};

// A process or thread handle: signalled when the process ends.
class ProcessObject : public layer::KernelObject {
 public:
  ProcessObject(std::shared_ptr<ProcessState> state, DWORD access, bool thread)
      : m_state(std::move(state)), m_access(access), m_thread(thread) {}
  // Each try asks the kernel anew through Ended, so waiting on a handle can also be what reaps the
  // child.
  DWORD TryWait() override { return m_state->Ended() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
  bool SignalledFromOutside() const override { return true; }

  const std::shared_ptr<ProcessState>& State() const { return m_state; }
  // Every bit of the right must have been granted: an access of 5 allows 4 but not 6.
  bool Allows(DWORD right) const { return (m_access & right) == right; }
  bool IsThread() const { return m_thread; }

 private:
  std::shared_ptr<ProcessState> m_state;
  DWORD m_access;
  bool m_thread;
};

// Guards the globals below, including the command line. ReapUnheldChildren takes a ProcessState's
// own mutex while this one is held, so code inside ProcessState must not lock this one, or two
// threads could block each other.
std::mutex g_mutex;
// Children this process started, until they are reaped and no handle holds them.
std::map<pid_t, std::shared_ptr<ProcessState>> g_children;
bool g_interceptExit = false;
std::function<void(uint32_t)> g_exitCallback;
std::vector<platform_testing::ShellExecuteRecord> g_shellRecords;

// Caller holds g_mutex.
void ReapUnheldChildren() {
  for (auto it = g_children.begin(); it != g_children.end();) {
    // A count of 1 means that only the map holds the state. New references are copied from the map
    // under g_mutex, so the count cannot rise meanwhile. Held children are left in place, which
    // keeps their exit code reachable through OpenProcess too.
    if (it->second.use_count() == 1 && it->second->Ended())
      it = g_children.erase(it);
    else
      ++it;
  }
}

// The command line a test gave in place of the process's own (SetCommandLine).
bool g_commandLineSet = false;
// Reset clears only the flag; the text stays until the next SetCommandLine but is not used.
std::string g_commandLine;

// Children keep running: a test may reset the layer to act as a process starting now while its
// children live on. They are still reaped here once ended.
void ResetProcesses() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_commandLineSet = false;
  g_interceptExit = false;
  g_exitCallback = nullptr;
  g_shellRecords.clear();
  ReapUnheldChildren();
}

// The constructor runs during static initialisation, so the reset is registered without a call
// from elsewhere.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetProcesses); }
} g_registrar;

std::string CurrentDirectory() {
  char buffer[4096];
  // getcwd fails when the folder was removed or its path does not fit the buffer. "." still works
  // as the start of a joined path.
  return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// Finds a program: paths with a folder as they are; bare names in the program's folder, the
// current folder and PATH.
std::string FindProgram(const std::string& name) {
  std::string native = layer::NativePath(name);
  if (native.empty()) return {};
  // A name with a folder is not searched for: if it does not exist as given, the result is empty.
  if (native.find('/') != std::string::npos) return layer::ExistingProgram(native);
  std::vector<std::string> folders;
  std::string program = layer::ProgramPath();
  folders.push_back(program.substr(0, program.rfind('/')));
  folders.push_back(CurrentDirectory());
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) {
      // An empty PATH entry stands for the current folder, which is already in the list.
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  for (const auto& folder : folders) {
    // The first hit wins, so a program beside this one hides one of the same name in PATH.
    // ExistingProgram also tries the name without ".exe", so "tool.exe" finds a file "tool".
    std::string found = layer::ExistingProgram(folder + "/" + native);
    if (!found.empty()) return found;
  }
  return {};
}

// Finds the program a command line starts with: a quoted path, else the text up to the first
// blank, then up to each further blank in turn.
std::string ProgramOfCommandLine(const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (line[start] == '"') {
    // Without a closing quote the rest of the line is taken as the path.
    size_t close = line.find('"', start + 1);
    return FindProgram(
        line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1));
  }
  size_t end = start;
  while (true) {
    // For "C:\My Tools\run.exe -v" the tries are "C:\My", then "C:\My Tools\run.exe", and the
    // first that exists wins. At npos the loop returns, so end + 1 cannot wrap round.
    end = line.find_first_of(" \t", end + 1);
    std::string found =
        FindProgram(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!found.empty() || end == std::string::npos) return found;
  }
}

// Starts `program` with the platform-style `commandLine`. Returns 0 or a last-error value.
DWORD Spawn(std::string program, const std::string& commandLine, const char* workDir,
            const char* environmentBlock, pid_t* pid) {
  if (access(program.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  // Relative to this process's folder, not to the child's working folder.
  if (program[0] != '/') program = CurrentDirectory() + "/" + program;
  std::string folder;
  if (workDir && *workDir) {
    folder = layer::NativePath(workDir);
    // Checked up front because a failed folder change in the child would come back as the spawn's
    // own error, and a missing folder would look like a missing program.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  }

  std::vector<std::string> args = layer::SplitCommandLine(commandLine);
  // The child sees the path that was found as its first argument, whatever the line called it. The
  // exact line travels in the environment, where CommandLineFromArgv picks it up.
  args[0] = program;
  std::vector<std::string> env;
  const std::string prefix = std::string(kCommandLineVariable) + "=";
  if (environmentBlock) {
    // The block is a run of zero-ended strings closed by an empty one: "A=1", "B=2" and "" give
    // two entries.
    for (const char* p = environmentBlock; *p; p += std::strlen(p) + 1) env.emplace_back(p);
  } else {
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
  }
  // This process may itself carry the variable from its parent. Left in, the older entry would
  // come first and the child's getenv would return the wrong line.
  env.erase(
      std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(prefix, 0) == 0; }),
      env.end());
  env.push_back(prefix + commandLine);

  // These arrays point into the strings of args and env, so neither vector may change before
  // posix_spawn returns.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The change of folder happens in the child alone, which is why a relative program path had to
  // be made absolute first.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive the start of a new program. The child therefore gets an
  // empty mask and default handling, and both take effect only through the flags set below.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The error number is the return value, not errno. PATH is not searched here; the program must
  // already be a full path.
  int r = posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  switch (r) {
    case 0:
      return 0;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::shared_ptr<ProcessState> AddChild(pid_t pid) {
  auto state = std::make_shared<ProcessState>(pid, true);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Each new child is a chance to reap finished ones that nobody holds, so they do not pile up as
  // zombies.
  ReapUnheldChildren();
  // If the pid was used before and a handle still holds that older state, the entry is replaced.
  // The old handle keeps its own state and exit code.
  g_children[pid] = state;
  return state;
}

// Reads up to the end of the stream, since files under /proc report a size of 0. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when the process runs with the same layer root as this one (a program of the layer).
bool SameLayerRoot(pid_t pid) {
  // Entries are separated by zero bytes and show the environment the process was started with. A
  // value may contain "=", so only the first one splits.
  std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::map<std::string, std::string> values;
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    std::string entry = environment.substr(start, end - start);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) values[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  // An environment that is empty or cannot be read counts as another root, so TerminateProcess
  // refuses such a process.
  if (values.empty()) return false;
  // Gives null for a variable that is not set, as getenv does, so RootDirFrom can tell it from one
  // set to nothing.
  auto get = [&](const char* name) { return values.count(name) ? values[name].c_str() : nullptr; };
  std::string theirs = layer::RootDirFrom(get("VELLIN_ROOT"), get("XDG_DATA_HOME"), get("HOME"));
  return theirs == layer::RootDir();
}

std::string CommandLineFromArgv() {
  std::string raw = ReadFile("/proc/self/cmdline");
  std::vector<std::string> argv;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    // Two zero bytes in a row yield an empty argument, which must be kept for the count below to
    // match.
    argv.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (argv.empty()) argv.push_back(layer::ProgramPath());
  // The line the parent passed, if it still describes our arguments.
  if (const char* passed = std::getenv(kCommandLineVariable)) {
    // The variable is inherited, so a program started by other means, such as through a shell, may
    // see a line meant for its ancestor. Arguments are compared from the second on because Spawn
    // replaces the first. The sizes are compared first; argv is never empty here, so begin() + 1
    // is valid.
    std::vector<std::string> split = layer::SplitCommandLine(passed);
    if (split.size() == argv.size() && std::equal(split.begin() + 1, split.end(), argv.begin() + 1))
      return passed;
  }
  return layer::JoinCommandLine(argv);
}

// The platform returns a plain number in the handle type; values above 32 mean success.
HINSTANCE ShellResult(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// A scheme of two characters or more before the colon, so "C:\\..." stays a path.
bool IsUrl(const std::string& file) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const size_t colon = file.find(':');
  // "mailto:x" passes with its colon at 6, while "C:\x" has it at 1 and is refused. A slash before
  // the colon fails the test below, so "dir/a:b" stays a path.
  if (colon == std::string::npos || colon < 2 || !letter(file[0])) return false;
  return std::all_of(file.begin() + 1, file.begin() + colon, [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
  });
}

}  // namespace

namespace platform_testing {

// An empty callback is allowed: ExitProcess then only throws. The interception lasts until the
// layer is reset.
void InterceptExitProcess(std::function<void(uint32_t exitCode)> callback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_interceptExit = true;
  g_exitCallback = std::move(callback);
}

void SetCommandLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_commandLine = line;
  g_commandLineSet = true;
}

std::vector<ShellExecuteRecord> ShellExecuteRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shellRecords;
}

}  // namespace platform_testing

extern "C" BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment,
                                      LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
  int64_t fault = 0;
  if (layer::TakeFault("CreateProcessA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return FALSE;
  }
  if ((!lpApplicationName && !lpCommandLine) || !lpStartupInfo || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string program, commandLine;
  if (lpApplicationName) {
    // An explicit application name is not looked up in PATH or split at blanks; it must name the
    // file itself. The command line then serves only as text for the child.
    program = layer::ExistingProgram(layer::NativePath(lpApplicationName));
    commandLine = lpCommandLine ? lpCommandLine : layer::JoinCommandLine({lpApplicationName});
  } else {
    commandLine = lpCommandLine;
    program = ProgramOfCommandLine(commandLine);
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  pid_t pid = 0;
  if (DWORD error =
          Spawn(program, commandLine, lpCurrentDirectory, static_cast<const char*>(lpEnvironment), &pid)) {
    SetLastError(error);
    return FALSE;
  }
  // Both handles share this one state, so they become signalled together, and the child can be
  // dropped from g_children only after both are gone.
  auto state = AddChild(pid);
  lpProcessInformation->hProcess =
      layer::NewHandle(std::make_shared<ProcessObject>(state, PROCESS_ALL_ACCESS, false));
  lpProcessInformation->hThread =
      layer::NewHandle(std::make_shared<ProcessObject>(state, PROCESS_ALL_ACCESS, true));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);  // a Linux main thread's id is the pid
  return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo-handle is a constant without a ProcessObject behind it, so it is answered before
  // the lookup. A process that can ask is still running.
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto process = layer::FromHandleAs<ProcessObject>(hProcess);
  if (!process || process->IsThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = process->State()->ExitCode();
  return TRUE;
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  // ExitProcess does not come back: it ends the process, or throws when a test intercepts it.
  if (hProcess == GetCurrentProcess()) ExitProcess(uExitCode);
  auto process = layer::FromHandleAs<ProcessObject>(hProcess);
  if (!process || process->IsThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto& state = process->State();
  // A real handle to this process, opened by its id, must take the same way out as the
  // pseudo-handle, so that the end's steps still run.
  if (state->Pid() == getpid()) ExitProcess(uExitCode);
  // Kill stands last because it is the only test with an effect. It checks for the end again under
  // its lock, since the process may finish after Ended was asked. Processes that are not children
  // must share this layer's root.
  if (!process->Allows(PROCESS_TERMINATE) || state->Ended() ||
      (!state->IsChild() && !SameLayerRoot(state->Pid())) || !state->Kill(uExitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

extern "C" HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  pid_t pid = static_cast<pid_t>(dwProcessId);
  // Ids above the range of pid_t turn negative in the cast. Zero and negative numbers address
  // process groups in kill, so they must not reach a ProcessState.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ProcessState> state;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ReapUnheldChildren();
    auto it = g_children.find(pid);
    // A child's existing state is reused because only that one can learn the exit code; a second
    // state for the same pid would not.
    if (it != g_children.end()) state = it->second;
  }
  if (!state) {
    struct stat st {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The owner of the /proc folder is normally the user the process runs as; other users'
    // processes cannot be opened.
    if (st.st_uid != geteuid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    state = std::make_shared<ProcessState>(pid, false);
  }
  return layer::NewHandle(std::make_shared<ProcessObject>(state, dwDesiredAccess, false));
}

extern "C" BOOL WINAPI QueryFullProcessImageNameA(HANDLE hProcess, DWORD, LPSTR lpExeName, PDWORD lpdwSize) {
  if (!lpExeName || !lpdwSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = getpid();
  if (hProcess != GetCurrentProcess()) {
    auto process = layer::FromHandleAs<ProcessObject>(hProcess);
    if (!process || process->IsThread()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Either query right is enough.
    if (!process->Allows(PROCESS_QUERY_LIMITED_INFORMATION) && !process->Allows(PROCESS_QUERY_INFORMATION)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    pid = process->State()->Pid();
  }
  char target[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // The ending zero must fit but is not counted in the result: "/usr/bin/tool" needs a buffer of
  // 14 and returns 13. When it does not fit, the size is left as it was.
  if (static_cast<DWORD>(n) + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpExeName, target, static_cast<size_t>(n));
  // readlink does not end the text with a zero.
  lpExeName[n] = 0;
  *lpdwSize = static_cast<DWORD>(n);
  return TRUE;
}

extern "C" void WINAPI ExitProcess(UINT uExitCode) {
  std::function<void(uint32_t)> callback;
  bool intercept;
  {
    // The callback is copied and then called without the lock, since it may call functions that
    // take g_mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    intercept = g_interceptExit;
    callback = g_exitCallback;
  }
  if (intercept) {
    if (callback) callback(uExitCode);
    // Callers rely on ExitProcess not returning; the exception leaves their code without ending
    // the test program.
    throw platform_testing::ExitProcessCalled{uExitCode};
  }
  // _exit does not flush the stdio buffers, so output still waiting there would be lost.
  std::fflush(nullptr);
  // _exit skips the exit handlers: the end's steps run here, as at a normal exit, unless another
  // end owns the process's end and is ending it.
  layer::EndByProgramExit();
  _exit(static_cast<int>(uExitCode));
}

extern "C" DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// On the main thread this equals the pid, which matches the dwThreadId that CreateProcessA gives
// to the parent.
extern "C" DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

extern "C" HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

extern "C" LPSTR WINAPI GetCommandLineA() {
  // Built once, on the first call, so later changes to the environment do not alter it. Being
  // static, it keeps the returned pointer valid after the call.
  static std::string line = CommandLineFromArgv();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_commandLineSet ? g_commandLine.data() : line.data();
}

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                          LPCSTR lpDirectory, INT nShowCmd) {
  if (!lpFile || !*lpFile) return ShellResult(SE_ERR_FNF);
  std::string file = lpFile;
  auto record = [&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_shellRecords.push_back({lpOperation ? lpOperation : "", file, lpParameters ? lpParameters : "",
                              lpDirectory ? lpDirectory : "", nShowCmd});
    return ShellResult(42);
  };
  // Must come before the path handling: a URL is only recorded, and nothing is started for it.
  if (IsUrl(file)) return record();

  std::string native = layer::NativePath(file);
  std::string program = FindProgram(file);
  // The caller's folder is tried last and only for relative names, so a match from FindProgram
  // takes precedence.
  if (program.empty() && lpDirectory && *lpDirectory && native.find('/') != 0)
    program = layer::ExistingProgram(layer::NativePath(std::string(lpDirectory) + "/" + file));
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    struct stat st {};
    // A file that exists but cannot be run, such as a text document, counts as opened and is
    // recorded. Only a name that leads to no file is reported as not found.
    if (stat(native.c_str(), &st) == 0 || !program.empty()) return record();
    return ShellResult(SE_ERR_FNF);
  }
  std::string commandLine = layer::JoinCommandLine({file});
  // The parameters are already command-line text, so they are appended unchanged; joining them as
  // one argument would quote them together.
  if (lpParameters && *lpParameters) commandLine += std::string(" ") + lpParameters;
  pid_t pid = 0;
  switch (Spawn(program, commandLine, lpDirectory, nullptr, &pid)) {
    case 0:
      // The returned state is dropped at once, leaving the map as the only holder. That lets a
      // later ReapUnheldChildren collect the child, as no handle will.
      AddChild(pid);
      return ShellResult(42);
    case ERROR_FILE_NOT_FOUND:
      return ShellResult(SE_ERR_FNF);
    case ERROR_DIRECTORY:
      return ShellResult(SE_ERR_PNF);
    case ERROR_ACCESS_DENIED:
      return ShellResult(SE_ERR_ACCESSDENIED);
    default:
      return ShellResult(ERROR_BAD_FORMAT);
  }
}
