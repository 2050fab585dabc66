// Fatal signals become calls of the unhandled-exception filter. The filter runs inside the signal
// handler, on an alternate stack, with the fatal signals set back to their default action so that
// a fault inside the filter ends the process.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<UINT> g_errorMode{0};
// The filter may do real work (files, registry, starting a process): a roomy stack.
constexpr size_t kAltStackSize = 1u << 20;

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

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  if (!filter) {
    RestoreDefaults();
    return previous;
  }
  InstallAltStack();
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) sigaction(s, &action, nullptr);
  return previous;
}

extern "C" UINT WINAPI SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }
