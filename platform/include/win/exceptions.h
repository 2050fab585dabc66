// Structured exceptions, as far as the crash path needs them: the layer turns the fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) of the thread that installed the filter, and of any
// other thread, into a call of the unhandled-exception filter, run on an alternate signal stack.
#pragma once

#include "win/base.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define STATUS_FATAL_APP_EXIT 0x40000015u

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOOPENFILEERRORBOX 0x8000u

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // Access violations: [0] 0 for a read, 1 for a write (0 when unknown); [1] the address touched.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The thread's registers at the fault. This machine is 64-bit: the x86 names hold the low 32 bits
// of the 64-bit registers, the x64 names the whole values.
typedef struct _CONTEXT {
  DWORD Eax, Ebx, Ecx, Edx, Edi, Esi, Ebp, Eip, Esp;
  DWORD SegCs, SegDs, EFlags;
  DWORD64 Rax, Rbx, Rcx, Rdx, Rdi, Rsi, Rbp, Rsp, Rip;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

extern "C" {
// A null filter gives the signals back to their default action. When the filter returns, the
// process ends: EXCEPTION_EXECUTE_HANDLER exits with the exception code, anything else lets the
// signal take its default course.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
// Returns the previous mode; the mode is only remembered (there are no error boxes here).
UINT WINAPI SetErrorMode(UINT uMode);
}
