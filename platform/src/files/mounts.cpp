// The mount a file lies on, from the mount table by name (layer/mounts.h), and its test seam
// (testing/mounts.h).
#include "layer/mounts.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/layer.h"
#include "testing/mounts.h"

namespace {

std::mutex g_mutex;
std::string g_testTable;  // a test's table; empty: the process's own

void UseOwnTable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testTable.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&UseOwnTable); }
} g_registrar;

// A mount point as the table writes it: space, tab, line end and backslash as three octal digits.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// An absolute path with "." and ".." taken as words and no doubled or trailing slash.
std::string Normal(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream words(path);
  for (std::string word; std::getline(words, word, '/');) {
    if (word.empty() || word == ".") continue;
    if (word == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(word);
    }
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

namespace layer {

std::string MountTable() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_testTable.empty()) return g_testTable;
  }
  std::ifstream file("/proc/self/mountinfo");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string MountPointIn(const std::string& mountTable, const std::string& path) {
  std::string native = path.empty() ? path : NativePath(path);
  if (native.empty() || mountTable.empty()) return std::string();
  if (native[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return std::string();
    native = std::string(cwd) + "/" + native;
    std::free(cwd);
  }
  native = Normal(native);
  std::string best;
  std::istringstream lines(mountTable);
  for (std::string line; std::getline(lines, line);) {
    // Mount id, parent id, device, root, mount point, ...
    std::istringstream fields(line);
    std::string field, point;
    for (int i = 0; i < 5 && fields >> field; ++i)
      if (i == 4 && field[0] == '/') point = Normal(Unescaped(field));
    if (point.empty()) continue;
    const bool under = point == "/" || native == point ||
                       (native.size() > point.size() && native.compare(0, point.size(), point) == 0 &&
                        native[point.size()] == '/');
    if (under && point.size() > best.size()) best = point;
  }
  return best;
}

}  // namespace layer

namespace platform_testing {

void UseMountTable(const std::string& mountInfo) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testTable = mountInfo;
}

}  // namespace platform_testing
