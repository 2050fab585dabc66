#pragma once

#include <windows.h>

#include "Log.h"

// A failed call of the sound interfaces, logged with its result code; `format` takes it as %x.
inline void LogFailure(const char* format, HRESULT hr) {
  LogPrintf(GetMainLog(), format, static_cast<unsigned>(hr));
}
