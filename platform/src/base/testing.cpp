#include <platform_testing.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"

namespace platform_testing {

void ResetAll() { layer::ResetAllAreas(); }

size_t OpenHandleCount() { return layer::OpenHandleCount(); }

namespace {

// The roots this process made; removed when it exits, so test runs leave no folders behind. A root
// stays while the process runs: a test may still read a root it made before a newer one. A forked
// child that exits (a death test) leaves its parent's roots alone.
class MadeRoots {
 public:
  MadeRoots() : m_Owner(getpid()) {}
  void Add(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Roots.push_back(root);
  }
  ~MadeRoots() {
    if (getpid() != m_Owner) return;
    for (const std::string& root : m_Roots) {
      std::error_code error;
      std::filesystem::remove_all(root, error);
    }
  }

 private:
  pid_t m_Owner;
  std::mutex m_Mutex;
  std::vector<std::string> m_Roots;
};

MadeRoots& Roots() {
  static MadeRoots roots;
  return roots;
}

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
