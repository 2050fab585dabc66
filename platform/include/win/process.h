// Modules and processes. Programs are Linux executables: a ".exe" file asked for that does not
// exist is tried without the extension. Libraries are never loaded from disk: a few system modules
// are built in ("kernel32", "ntdll.dll", "ole32.dll") and every other library is absent unless a
// test registered a double (platform_testing::RegisterLibraryDouble).
#pragma once
#include "win/base.h"

#define STILL_ACTIVE 259
#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x001FFFFF

// CreateProcessA creation flags (accepted; a headless child has no console or window anyway).
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DIRECTORY 267L
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

// cb is the platform's 68 or sizeof(STARTUPINFOA); only dwFlags/wShowWindow are looked at.
typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Toolhelp snapshots (tlhelp32.h).
#define TH32CS_SNAPHEAPLIST 0x00000001
#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPTHREAD 0x00000004
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPALL 0x0000000F
typedef struct tagPROCESSENTRY32 {
  DWORD dwSize;  // sizeof(PROCESSENTRY32), checked
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // the executable's file name, without folders
} PROCESSENTRY32, *PPROCESSENTRY32, *LPPROCESSENTRY32;

extern "C" {
// --- Modules ---
// The module's base name decides ("C:\\x\\DBGHELP.DLL", "dbghelp" and "dbghelp.dll" are one).
// Absent libraries: NULL with ERROR_MOD_NOT_FOUND. Each load adds a reference.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// By name, or by ordinal as MAKEINTRESOURCE(n). NULL with ERROR_PROC_NOT_FOUND when missing.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// NULL: the program. Otherwise a module that is loaded (built-in modules always are).
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// The program's native path (from /proc/self/exe); built-in and double modules answer a path in
// the layer's system folder. A short buffer gets the truncated, terminated text, the return value
// nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// --- Processes ---
// The program is lpApplicationName, else the command line's first token: a quoted path (blanks
// allowed) or the text up to the first blank (longer blank-separated prefixes are tried next, as
// on the platform). Names without a folder are searched in the program's folder, the current
// folder and PATH. The child's GetCommandLineA returns lpCommandLine unchanged. Handles are real
// kernel objects: signalled when the child ends. Fails with ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED (not executable), ERROR_DIRECTORY (bad lpCurrentDirectory).
// Fault injection: "CreateProcessA" (result: the last-error value).
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE (259) while the process runs. Exit codes are the low 8 bits the system keeps; a
// process ended by TerminateProcess gives the code passed there; one killed by a signal 128+signal.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Ends only processes of the layer: its own children, or processes of this user that run with
// the same layer root. Others: FALSE with ERROR_ACCESS_DENIED. GetCurrentProcess() ends this
// process through ExitProcess.
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
// Any process of this user; other users' processes give ERROR_ACCESS_DENIED, unknown ids
// ERROR_INVALID_PARAMETER.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The process's executable as a native path (dwFlags 0). Needs PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION. *lpdwSize: buffer size in, characters written out; a short
// buffer gives ERROR_INSUFFICIENT_BUFFER, an ended process ERROR_GEN_FAILURE.
BOOL WINAPI QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, PDWORD lpdwSize);
// Flushes C streams and ends the process without running static destructors. Tests can intercept
// it (platform_testing::InterceptExitProcess).
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetCurrentThreadId();
// The pseudo-handle (HANDLE)-1; accepted by the process functions as this process.
HANDLE WINAPI GetCurrentProcess();
// This process only (GetCurrentProcess()); other handles give ERROR_ACCESS_DENIED. Never faults: an
// unreadable range gives FALSE with ERROR_PARTIAL_COPY, *lpNumberOfBytesRead the bytes read before it.
#define ERROR_PARTIAL_COPY 299L
BOOL WINAPI ReadProcessMemory(HANDLE hProcess, LPCVOID lpBaseAddress, LPVOID lpBuffer, SIZE_T nSize,
                              SIZE_T* lpNumberOfBytesRead);
// The raw command line with the program name, as the parent passed it to CreateProcessA; for a
// program not started by the layer, rebuilt from argv with the platform's quoting.
// A test may put another line in its place (testing/process.h).
LPSTR WINAPI GetCommandLineA();

// Programs (executable files) are started like CreateProcessA and give 42. Documents, folders and
// URLs open nowhere: they are recorded for tests (platform_testing::ShellExecuteRecords) and give
// 42. Failures give SE_ERR_FNF and the like (<= 32).
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);

// --- Toolhelp ---
// The processes under /proc at the time of the call when the flags hold TH32CS_SNAPPROCESS (other
// parts, such as heaps, threads and modules of TH32CS_SNAPALL, are left out); without it
// INVALID_HANDLE_VALUE with ERROR_NOT_SUPPORTED. szExeFile is the executable's file name, with
// ".exe" added when it has no extension, as the platform names programs. Close with CloseHandle.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// FALSE with ERROR_NO_MORE_FILES after the last one; ERROR_BAD_LENGTH when dwSize is wrong.
BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
}
