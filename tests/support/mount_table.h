// The mount table of this process's view, read for one mount point.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace mount_table {

// The device ("major:minor") of what is mounted at `folder` now, "" when nothing is.
inline std::string DeviceAt(const std::string& folder) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == folder) return device;
  }
  return "";
}

}  // namespace mount_table
