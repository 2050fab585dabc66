/*
 * Records a crash and brings the error report to the user. WriteMiniDump and FormatExceptionReport
 * save what they can of the failing process and then call g_pCrashCallback when it is set.
 * CrashReportCallback fits that pointer: it starts a second process, in which ShowExceptionReport
 * hands over the files, or does so itself when the start fails. WriteLastErrorReportTime stores
 * the date that keeps the callback from reporting again on the same day.
 */
#include "CrashHandler.h"

#include <cstdio>

#include <dbghelp.h>

#include "DesktopOutput.h"
#include "ErrorReportMail.h"
#include "Log.h"
#include "ModuleProc.h"
#include "SystemUtils.h"

void (*g_pCrashCallback)() = nullptr;
void (*g_pReportSentCallback)() = nullptr;
std::string g_strProductKeyName;

namespace {

// Built at each call, so g_strProductKeyName must be set before the date is read or written; both
// use this key.
std::string ProductKey() { return "Software\\Quorvantix\\" + g_strProductKeyName; }

std::string ProgramPath() {
  char path[MAX_PATH] = "";
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means that the path was cut; an empty string is returned rather than a
  // wrong path.
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

// DbgHelp from the program's folder, else from the system folder; never through the search path.
HMODULE LoadDbgHelp() {
  std::string program = ProgramPath();
  size_t slash = program.find_last_of("\\/");
  if (slash != std::string::npos) {
    if (HMODULE module = LoadLibraryA((program.substr(0, slash + 1) + "DBGHELP.DLL").c_str())) return module;
  }
  char system[MAX_PATH] = "";
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return LoadLibraryA((std::string(system) + "\\DBGHELP.DLL").c_str());
}

}  // namespace

std::string MinidumpPath() {
  char folder[MAX_PATH] = "";
  DWORD length = GetTempPathA(MAX_PATH, folder);
  std::string path = length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string(".\\");
  return path + "minidump.dmp";
}

// On failure the text is empty: the callback then skips its once-a-day check, and
// WriteLastErrorReportTime stores nothing.
std::string TodayReportDateText() {
  char text[16] = "";
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", text, sizeof(text)) <= 0) return {};
  return text;
}

// Returns MiniDumpWriteDump's result, or 0 when it could not be called; as a filter's answer, 1
// runs the handler and 0 continues the search. The callback is called in either case.
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionPointers) {
  LONG result = 0;
  if (HMODULE dbgHelp = LoadDbgHelp()) {
    auto writeDump = GetModuleProc<MINIDUMPWRITEDUMP>(dbgHelp, "MiniDumpWriteDump");
    if (writeDump) {
      HANDLE file = CreateFileA(MinidumpPath().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        // The exception is tied to the calling thread, so this must run in the thread that
        // crashed. FALSE says that the pointers belong to this process's own memory.
        MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), pExceptionPointers, FALSE};
        result = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &information,
                           nullptr, nullptr);
        // Closed before the callback runs: the file was opened without read sharing, so another
        // process could not read it until then.
        CloseHandle(file);
      }
    }
  }
  if (g_pCrashCallback) g_pCrashCallback();
  return result;
}

LONG FormatExceptionReport(EXCEPTION_POINTERS* pExceptionPointers) {
  CLogFile* log = GetMainLog();
  log->SetLineLimit(-1);
  const EXCEPTION_RECORD* record = pExceptionPointers ? pExceptionPointers->ExceptionRecord : nullptr;
  const CONTEXT* context = pExceptionPointers ? pExceptionPointers->ContextRecord : nullptr;
  if (record) {
    // The whole address: this build's pointers are wider than the format's 32 bits.
    LogPrintf(log, "Exception Address: <0x%llx>\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)));
    LogPrintf(log, "Exception Code: %x\n", static_cast<unsigned>(record->ExceptionCode));
  }
  if (context) {
    LogPrintf(log, "Stack:\n");
    // Read without faulting: the rows stop where the stack ends.
    const int kRows = 40, kWordsPerRow = 10;
    DWORD words[kRows * kWordsPerRow] = {};
    const DWORD64 stack = context->Rsp ? context->Rsp : context->Esp;
    SIZE_T bytes = 0;
    ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(stack)), words,
                      sizeof(words), &bytes);
    // Only complete words count: 100 bytes give 25 words, printed as rows of 10, 10 and 5; 0 bytes
    // give no rows.
    const size_t count = bytes / sizeof(DWORD);
    for (size_t row = 0; row * kWordsPerRow < count; ++row) {
      std::string line;
      for (size_t i = row * kWordsPerRow; i < count && i < (row + 1) * kWordsPerRow; ++i) {
        char word[16];
        std::snprintf(word, sizeof(word), "0x%08x ", static_cast<unsigned>(words[i]));
        line += word;
      }
      LogPrintf(log, "%s\n", line.c_str());
    }
    LogPrintf(log, "\n");
    LogPrintf(log, "Registers: \n");
    LogPrintf(log, "EAX: 0x%x\tEBX: 0x%x\tECX: 0x%x\tEDX: 0x%x\n", context->Eax, context->Ebx, context->Ecx,
              context->Edx);
    LogPrintf(log, "EDI: 0x%x\tESI: 0x%x\tEBP: 0x%x\tEIP: 0x%x\tESP: 0x%x\n", context->Edi, context->Esi,
              context->Ebp, context->Eip, context->Esp);
    LogPrintf(log, "SegCS: 0x%x\tSegDS: 0x%x\tFlags: 0x%x\n", context->SegCs, context->SegDs,
              context->EFlags);
  }
  if (g_pCrashCallback) g_pCrashCallback();
  return 1;
}

void CrashReportCallback() {
  // A copy-mode wallpaper gives the user's desktop back before the process goes.
  DesktopOutput::RestoreDesktopAfterCrash();
  std::string lastReport;
  ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey().c_str(), "LastErrorReportTime", lastReport, true);
  std::string today = TodayReportDateText();
  if (!today.empty() && lastReport == today) ExitProcess(1);

  // Another thread may hold the log's lock for ever: the log is written and closed only when the
  // lock is free (the crashed thread's own hold counts as free; Write does not format, so a crash
  // inside LogPrintf does not block here).
  CLogFile* log = GetMainLog();
  std::string logFile;
  // The lock is not released here, since each path from here ends the process.
  const bool bLogFree = log->GetLock().try_lock();
  if (bLogFree) logFile = log->GetFileName();
  if (!CanSendCrashReport()) {
    if (bLogFree) log->Write(ReportKeptText(MinidumpPath()).c_str());
    ExitProcess(1);
  }

  std::string program = ProgramPath();
  if (program.empty()) ExitProcess(1);
  // The quotes keep a path with spaces in one piece, since CreateProcessA gets no separate program
  // name and takes it from this line.
  std::string commandLine = "\"" + program + "\" /SHOWEXCEPTION";

  if (bLogFree) log->Close();
  log->m_bFileOpen = false;

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ExitProcess(1);
  }
  // Reached only when the second process could not be started. logFile is empty if another thread
  // held the log's lock.
  SendCrashReport({logFile, MinidumpPath()});
}

void WriteLastErrorReportTime() {
  std::string today = TodayReportDateText();
  if (today.empty()) return;
  HKEY key = nullptr;
  // Writing under the machine-wide key can need rights the user lacks; the date is then not
  // stored, and no message is given.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "LastErrorReportTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(today.c_str()),
                 static_cast<DWORD>(today.size() + 1));
  // Puts the date on disk at once instead of at the system's next lazy write.
  RegFlushKey(key);
  RegCloseKey(key);
}

// The second process knows the crash only by these fixed places. With appName "Scene" the log is
// "Scene.log" in the system folder, or ".\Scene.log" when that folder cannot be had.
void ShowExceptionReport(const char* appName) {
  char system[2048] = "";
  UINT length = GetSystemDirectoryA(system, sizeof(system));
  std::string logFile =
      (length > 0 && length < sizeof(system) ? std::string(system, length) : std::string(".")) + "\\" +
      (appName ? appName : "") + ".log";
  SendCrashReport({logFile, MinidumpPath()});
}
