#include <windows.h>

#include <cstdio>
#include <cstdlib>

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError() { return t_lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

extern "C" void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  static const bool trace = std::getenv("VELLIN_TRACE") != nullptr;
  if (trace && lpOutputString) std::fputs(lpOutputString, stderr);
}
