#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform_testing {

struct VirtualMode {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t refreshRate = 60;
  uint32_t bitsPerPixel = 32;
};

struct VirtualMonitor {
  int32_t left = 0, top = 0;  // position on the virtual desktop
  VirtualMode current;        // the mode in use
  std::vector<VirtualMode> modes;  // every mode offered; empty means the current mode only
  std::string deviceName = "\\\\.\\DISPLAY1";
  std::string monitorName = "Generic PnP Monitor";
  // The name the monitor reports of itself (WMI's WmiMonitorID); empty for none.
  std::string friendlyName = "VLN Reference Monitor";
  bool primary = true;
};

struct VirtualAdapter {
  std::string description = "Vellin Reference Adapter";
  std::string driver = "vellinref.dll";
  uint32_t vendorId = 0x10DE;
  uint32_t deviceId = 0x1C82;
  uint64_t videoMemoryBytes = 2048ull << 20;
  std::vector<VirtualMonitor> monitors{VirtualMonitor{}};  // one head per monitor
};

struct DisplayConfiguration {
  std::vector<VirtualAdapter> adapters{VirtualAdapter{}};
};

// The machine's displays as the Direct3D adapters and the monitor functions see them. Default:
// one adapter with one 1920x1080 monitor at 60 Hz, 32 bits.
void SetDisplayConfiguration(const DisplayConfiguration& config);
DisplayConfiguration GetDisplayConfiguration();

// HMONITOR values of the virtual monitors: 0x10000 + the monitor's index counted over all adapters
// in order (adapter 0's heads first, then adapter 1's, ...). The Direct3D adapters and the monitor
// functions both hand out these values.
inline uintptr_t MonitorHandleValue(size_t monitorIndex) { return 0x10000u + monitorIndex; }
// The monitor index a handle value stands for in `config`, or -1.
inline int MonitorIndexFromHandleValue(uintptr_t value, const DisplayConfiguration& config) {
  size_t count = 0;
  for (const VirtualAdapter& adapter : config.adapters) count += adapter.monitors.size();
  if (value < 0x10000u || value - 0x10000u >= count) return -1;
  return static_cast<int>(value - 0x10000u);
}

}  // namespace platform_testing
