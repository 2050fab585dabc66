// The crash path: the unhandled-exception filter writes a minidump into the temporary folder and
// the crash callback starts the program again with "/SHOWEXCEPTION" (at most once a day), which
// offers the error report (ErrorReportMail.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Set by the screensaver's start-up; null until then.
extern void (*g_pCrashCallback)();
// Called once the report mail was accepted by the server; stores the report date.
extern void (*g_pReportSentCallback)();
// The product's title: the report date lives under HKEY_LOCAL_MACHINE "Software\Quorvantix\" and it.
extern std::string g_strProductKeyName;

// Temporary folder (".\" when it cannot be had) + "minidump.dmp".
std::string MinidumpPath();
// Today's local date as "ddMMyy".
std::string TodayReportDateText();

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionPointers);
// Writes the exception, 40 rows of 10 stack words upwards from the stack pointer (fewer where the
// stack cannot be read) and the registers into the main log, then calls the crash callback.
// Returns 1.
LONG FormatExceptionReport(EXCEPTION_POINTERS* pExceptionPointers);
[[noreturn]] void CrashReportCallback();
void WriteLastErrorReportTime();

// The process started with "/SHOWEXCEPTION": the log of the default location (system folder +
// appName + ".log") and the minidump go to SendCrashReport, which ends the process.
[[noreturn]] void ShowExceptionReport(const char* appName);
