// An export of a library loaded at run time, typed as the caller declares it.
#pragma once

#include <windows.h>

template <typename Proc>
Proc GetModuleProc(HMODULE module, LPCSTR name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
