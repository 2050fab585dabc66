// CallNtPowerInformation(ProcessorInformation) from the clock rates Linux reports.
#include <powerbase.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/state.h"

namespace {

// "cpu MHz" of each processor in /proc/cpuinfo, in order.
std::vector<ULONG> CurrentRates() {
  std::vector<ULONG> rates;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Adding 0.5 before the cast rounds to the nearest MHz: 2399.998 becomes 2400.
    rates.push_back(static_cast<ULONG>(std::strtod(line.c_str() + colon + 1, nullptr) + 0.5));
  }
  return rates;
}

// The highest rate cpufreq gives for a processor, in MHz; 0 when it is not known.
ULONG MaximumRate(DWORD processor) {
  std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(processor) + "/cpufreq/cpuinfo_max_freq");
  unsigned long kHz = 0;
  // A missing or unreadable file ends up here too, so the caller needs no separate check.
  if (!(in >> kHz)) return 0;
  return static_cast<ULONG>(kHz / 1000);
}

}  // namespace

extern "C" NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID, ULONG,
                                                  PVOID OutputBuffer, ULONG OutputBufferLength) {
  int64_t fault = 0;
  // An injected fault takes precedence over the argument checks, and its value becomes the status.
  if (layer::TakeFault("CallNtPowerInformation", &fault)) return static_cast<NTSTATUS>(fault);
  if (InformationLevel != ProcessorInformation || !OutputBuffer) return STATUS_INVALID_PARAMETER;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD count = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
  // The buffer must hold an entry for every processor; nothing is written when it is too small.
  if (OutputBufferLength < count * sizeof(PROCESSOR_POWER_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
  const std::vector<ULONG> current = CurrentRates();
  PROCESSOR_POWER_INFORMATION* out = static_cast<PROCESSOR_POWER_INFORMATION*>(OutputBuffer);
  for (DWORD i = 0; i < count; ++i) {
    // Rates are reused in turn when fewer are listed than processors: with 4 rates, processor 5
    // gets the second one. With no rates it is 0.
    const ULONG now = current.empty() ? 0 : current[i % current.size()];
    // Without cpufreq the current rate stands in for the maximum.
    const ULONG max = MaximumRate(i) ? MaximumRate(i) : now;
    out[i] = PROCESSOR_POWER_INFORMATION{i, max, now, max, 0, 0};
  }
  return STATUS_SUCCESS;
}
