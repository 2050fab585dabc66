#include <windows.h>

#include <cstring>
#include <fstream>

#include "CrashHandler.h"
#include "ErrorReportMail.h"
#include "Log.h"

int main(int argc, char** argv) {
  g_strProductKeyName = "Crash Child";
  g_pReportSentCallback = &WriteLastErrorReportTime;
  if (argc > 1 && std::strcmp(argv[1], "/SHOWEXCEPTION") == 0) {
    char temp[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, temp);
    std::ofstream(std::string(temp) + "restarts.txt", std::ios::app) << "restarted\n";
    ShowExceptionReport("CrashChild");
  }
  OpenMainLog("CrashChild");
  LogPrintf(GetMainLog(), "Crash child running\n");
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&WriteMiniDump);
  g_pCrashCallback = &CrashReportCallback;
  // Address 0x10, computed so the compiler cannot see it.
  volatile int* bad = reinterpret_cast<int*>(static_cast<uintptr_t>(argc) * 0x10);
  *bad = 1;
  return 0;
}
