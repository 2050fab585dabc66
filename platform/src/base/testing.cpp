#include <platform_testing.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"

namespace platform_testing {

void ResetAll() { layer::ResetAllAreas(); }

size_t OpenHandleCount() { return layer::OpenHandleCount(); }

namespace {

// The roots each process made; removed when it exits (also through ExitProcess), so test runs
// leave no folders behind. A root stays while the process runs: a test may still read a root it
// made before a newer one. A forked child that exits (a death test) removes its own roots and
// leaves its parent's alone.
class MadeRoots {
 public:
  MadeRoots() { layer::RegisterProcessEnd(&RemoveMadeRoots); }
  void Add(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Roots.emplace_back(getpid(), root);
  }
  ~MadeRoots() { RemoveOwn(); }
  void RemoveOwn() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const pid_t self = getpid();
    for (auto it = m_Roots.begin(); it != m_Roots.end();) {
      if (it->first != self) {
        ++it;
        continue;
      }
      std::error_code error;
      std::filesystem::remove_all(it->second, error);
      it = m_Roots.erase(it);
    }
  }
  static void RemoveMadeRoots();

 private:
  std::mutex m_Mutex;
  std::vector<std::pair<pid_t, std::string>> m_Roots;
};

MadeRoots& Roots() {
  static MadeRoots roots;
  return roots;
}

void MadeRoots::RemoveMadeRoots() { Roots().RemoveOwn(); }

}  // namespace

std::string UseFreshRoot() {
  std::string pattern = "/tmp/vellin-test-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) pattern = std::string(tmp) + "/vellin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test root under " + pattern);
  Roots().Add(pattern);
  setenv("VELLIN_ROOT", pattern.c_str(), 1);
  ResetAll();
  return pattern;
}

}  // namespace platform_testing
