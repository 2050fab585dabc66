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
#include "base/process_end.h"

namespace platform_testing {

void ResetAll() { layer::ResetAllAreas(); }

size_t OpenHandleCount() { return layer::OpenHandleCount(); }

namespace {

// The roots each process made; the end of the process removes them (also through ExitProcess or a
// signal), so test runs leave no folders behind. A root stays while the process runs: a test may
// still read a root it made before a newer one. A forked child that ends (a death test) removes its
// own roots and leaves its parent's alone. Never destroyed: the end may come while the exit destroys
// static objects.
class MadeRoots {
 public:
  void Add(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Roots.emplace_back(getpid(), root);
  }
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

 private:
  std::mutex m_Mutex;
  std::vector<std::pair<pid_t, std::string>> m_Roots;
};

MadeRoots& Roots() {
  static auto* roots = new MadeRoots;
  return *roots;
}

}  // namespace

std::string UseFreshRoot() {
  std::string pattern = "/tmp/vellin-test-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) pattern = std::string(tmp) + "/vellin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test root under " + pattern);
  Roots().Add(pattern);
  layer::WatchProgramExit();
  setenv("VELLIN_ROOT", pattern.c_str(), 1);
  ResetAll();
  return pattern;
}

}  // namespace platform_testing

void layer::RemoveMadeTestRoots() { platform_testing::Roots().RemoveOwn(); }
