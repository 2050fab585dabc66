// The C run-time calls with which the tuning values are saved. Tests replace one of them to make
// a write, the close or a rename fail.
#pragma once

#include <cstddef>
#include <cstdio>

struct TuningFileCalls {
  size_t (*pfnWrite)(const void* pData, size_t nSize, size_t nCount, FILE* pFile);
  int (*pfnClose)(FILE* pFile);
  int (*pfnRename)(const char* szFrom, const char* szTo);
};

TuningFileCalls& GetTuningFileCalls();
