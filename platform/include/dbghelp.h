// DbgHelp: the minidump writer only. "dbghelp.dll" is one of the layer's built-in modules, found
// by LoadLibraryA under its name in any folder.
//
// The dump is a text file of our own format (not the platform's binary one), lines ended by "\n":
//   VELLIN MINIDUMP 1
//   ProcessId: <decimal>
//   ThreadId: <decimal>                      (the ThreadId of the exception information, else 0)
//   ExceptionCode: 0x<8 hex>                 (these lines only with exception information)
//   ExceptionAddress: 0x<16 hex>
//   FaultAddress: 0x<16 hex>                 (the address an access violation touched, else 0)
//   Registers:
//   RAX 0x<16 hex> ... one register a line: RAX RBX RCX RDX RSI RDI RBP RSP R8-R15 RIP EFLAGS
//   Stack:                                  (up to 32 words upwards from RSP)
//   0x<address>: 0x<16 hex>                  or "unreadable" when RSP points nowhere
//   Modules:
//   0x<start>-0x<end> <path>                 (every mapped file with executable code)
//   END
#pragma once

#include "windows.h"

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef struct _MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile,
                                        MINIDUMP_TYPE DumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                        PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                        PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

extern "C" {
// Only this process can be dumped; another process id fails with ERROR_ACCESS_DENIED.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
}
