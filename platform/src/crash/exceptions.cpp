// Fatal signals become calls of the unhandled-exception filter. The filter runs inside the signal
// handler, on an alternate stack, with the fatal signals set back to their default action so that
// a fault inside the filter ends the process. A watchdog bounds the whole filter: the crashed
// thread may hold any lock (the allocator's after heap damage, a log's), and when the filter blocks
// on one the process ends with the exception's code all the same.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include "crash/crash_state.h"

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<UINT> g_errorMode{0};
// The filter may do real work (files, registry, starting a process): a roomy stack.
constexpr size_t kAltStackSize = 1u << 20;
// How long the filter may take before the watchdog ends the process.
constexpr unsigned kDefaultWatchdogMs = 10000;
std::atomic<unsigned> g_watchdogMs{kDefaultWatchdogMs};
std::atomic<int> g_crashExitCode{0};
std::atomic<bool> g_inFilter{false};

// Only async-signal-safe calls from here on.
void OnWatchdog(int) { _exit(g_crashExitCode.load()); }

// "VELLIN_CRASH_WATCHDOG_MS" shortens or lengthens the bound; read when the filter is installed,
// never on the crash path.
void ReadWatchdogBound() {
  const char* text = std::getenv("VELLIN_CRASH_WATCHDOG_MS");
  char* end = nullptr;
  const unsigned long ms = text ? std::strtoul(text, &end, 10) : 0;
  g_watchdogMs = text && end && *end == 0 && ms > 0 && ms <= 600000 ? static_cast<unsigned>(ms)
                                                                     : kDefaultWatchdogMs;
}

void ArmWatchdog(DWORD exceptionCode) {
  g_crashExitCode = static_cast<int>(exceptionCode & 0xFF) ? static_cast<int>(exceptionCode) : 1;
  struct sigaction action {};
  action.sa_handler = &OnWatchdog;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  const unsigned ms = g_watchdogMs.load();
  itimerval bound{};
  bound.it_value.tv_sec = ms / 1000;
  bound.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &bound, nullptr);
}

DWORD CodeFor(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

void RestoreDefaults() {
  for (int s : kFatalSignals) std::signal(s, SIG_DFL);
}

void OnFatalSignal(int signal, siginfo_t* info, void* userContext) {
  RestoreDefaults();
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  record.ExceptionCode = CodeFor(signal, info ? info->si_code : 0);
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(userContext);
  const greg_t* g = uc->uc_mcontext.gregs;
  context.Rax = g[REG_RAX], context.Rbx = g[REG_RBX], context.Rcx = g[REG_RCX], context.Rdx = g[REG_RDX];
  context.Rdi = g[REG_RDI], context.Rsi = g[REG_RSI], context.Rbp = g[REG_RBP], context.Rsp = g[REG_RSP];
  context.Rip = g[REG_RIP];
  context.R8 = g[REG_R8], context.R9 = g[REG_R9], context.R10 = g[REG_R10], context.R11 = g[REG_R11];
  context.R12 = g[REG_R12], context.R13 = g[REG_R13], context.R14 = g[REG_R14], context.R15 = g[REG_R15];
  context.EFlags = static_cast<DWORD>(g[REG_EFL]);
  context.SegCs = static_cast<DWORD>(g[REG_CSGSFS] & 0xFFFF);
  if (signal == SIGSEGV) record.ExceptionInformation[0] = (g[REG_ERR] & 2) ? 1 : 0;
#else
  (void)userContext;
#endif
  context.Eax = static_cast<DWORD>(context.Rax), context.Ebx = static_cast<DWORD>(context.Rbx);
  context.Ecx = static_cast<DWORD>(context.Rcx), context.Edx = static_cast<DWORD>(context.Rdx);
  context.Edi = static_cast<DWORD>(context.Rdi), context.Esi = static_cast<DWORD>(context.Rsi);
  context.Ebp = static_cast<DWORD>(context.Rbp), context.Esp = static_cast<DWORD>(context.Rsp);
  context.Eip = static_cast<DWORD>(context.Rip);
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[1] = info ? reinterpret_cast<ULONG_PTR>(info->si_addr) : 0;
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  if (filter) {
    ArmWatchdog(record.ExceptionCode);
    g_inFilter = true;
  }
  LONG result = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (result == EXCEPTION_EXECUTE_HANDLER) _exit(static_cast<int>(record.ExceptionCode));
  // Delivered with the default action once the handler returns.
  raise(signal);
}

void InstallAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize)
    return;
  // Kept for the thread's life; held here too, so that it stays reachable.
  thread_local void* t_altStack = nullptr;
  if (!t_altStack) t_altStack = std::malloc(kAltStackSize);
  stack_t stack{};
  stack.ss_sp = t_altStack;
  stack.ss_size = kAltStackSize;
  if (stack.ss_sp) sigaltstack(&stack, nullptr);
}

}  // namespace

namespace layer {

bool InCrashFilter() { return g_inFilter.load(); }

}  // namespace layer

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  if (!filter) {
    RestoreDefaults();
    return previous;
  }
  InstallAltStack();
  ReadWatchdogBound();
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) sigaction(s, &action, nullptr);
  return previous;
}

extern "C" UINT WINAPI SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }
