// Power information of the processors. Headless: the clock rates come from what Linux reports
// (/proc/cpuinfo, cpufreq), one record per processor that GetSystemInfo counts.
#pragma once
#include "win/base.h"
#include "win/sysinfo.h"

typedef enum {
  SystemPowerPolicyAc = 0,
  SystemPowerPolicyDc = 1,
  ProcessorInformation = 11,
} POWER_INFORMATION_LEVEL;

typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

#ifndef STATUS_BUFFER_TOO_SMALL
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif

extern "C" {
// ProcessorInformation only (else STATUS_INVALID_PARAMETER); the output must hold one record per
// processor, else STATUS_BUFFER_TOO_SMALL. Fault name "CallNtPowerInformation".
NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
}
