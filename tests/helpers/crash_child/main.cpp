// crash_child [heap|in-filter]
//   (none):    crashes on purpose (address 0x10) with the crash path installed;
//   heap:      damages the heap and frees, so that the allocator aborts while it holds its lock
//              and the crash path finds the allocator locked;
//   in-filter: the crash callback itself crashes.
// Started again with "/SHOWEXCEPTION" it shows the crash-report dialog and mails the report when the
// test presses "Send Error Report".
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "CrashHandler.h"
#include "ErrorReportMail.h"
#include "Log.h"

namespace {

// Computed so that the compiler cannot see it.
volatile uintptr_t g_badAddress = 0x10;

void CrashingCallback() { *reinterpret_cast<volatile int*>(g_badAddress) = 2; }

}  // namespace

int main(int argc, char** argv) {
  g_strProductKeyName = "Crash Child";
  g_pReportSentCallback = &WriteLastErrorReportTime;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "/SHOWEXCEPTION") {
    char temp[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, temp);
    std::ofstream(std::string(temp) + "restarts.txt", std::ios::app) << "restarted\n";
    ShowExceptionReport("CrashChild");
  }
  OpenMainLog("CrashChild");
  LogPrintf(GetMainLog(), "Crash child running\n");
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&WriteMiniDump);
  g_pCrashCallback = mode == "in-filter" ? &CrashingCallback : &CrashReportCallback;
  if (mode == "heap") {
    // A second thread makes the allocator take its arena lock.
    std::thread([] { Sleep(60000); }).detach();
    // Too large for the per-thread caches: freeing it goes through the locked arena, which checks the
    // size field of the block after it.
    char* block = static_cast<char*>(std::malloc(0x18000));
    char* after = static_cast<char*>(std::malloc(0x100));
    volatile size_t* nextSize = reinterpret_cast<size_t*>(block + malloc_usable_size(block));
    *nextSize = 0;
    std::free(block);
    std::free(after);
    return 3;
  }
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  return 0;
}
