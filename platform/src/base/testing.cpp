#include <platform_testing.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/handles.h"
#include "base/layer.h"

namespace platform_testing {

void ResetAll() { layer::ResetAllAreas(); }

size_t OpenHandleCount() { return layer::OpenHandleCount(); }

std::string UseFreshRoot() {
  std::string pattern = "/tmp/vellin-test-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) pattern = std::string(tmp) + "/vellin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test root under " + pattern);
  setenv("VELLIN_ROOT", pattern.c_str(), 1);
  ResetAll();
  return pattern;
}

}  // namespace platform_testing
