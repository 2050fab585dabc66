/*
 * Asks for the root folder the environment selects, checks that it can be written and entered, and
 * otherwise explains the failure on stderr.
 */
#include "layer/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"

bool VellinRootUsable() {
  const char* named = std::getenv("VELLIN_ROOT");
  const std::string root = layer::RootDirFrom(named, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  errno = 0;
  if (layer::MakeDirs(root) && access(root.c_str(), W_OK | X_OK) == 0) return true;
  struct stat st {};
  // ENOTDIR also stands in when errno is still 0, so the message never ends in strerror's text for
  // success.
  const int error = (stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) || !errno ? ENOTDIR : errno;
  std::fprintf(stderr, "The folder for the program's data, %s (%s), cannot be used: %s\n", root.c_str(),
               named && *named ? "VELLIN_ROOT" : "the default", std::strerror(error));
  return false;
}
