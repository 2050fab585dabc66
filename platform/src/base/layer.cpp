#include "base/layer.h"
#include "base/process_end.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace layer {

std::string RootDirFrom(const char* vellinRoot, const char* xdgDataHome, const char* home) {
  std::string root;
  if (vellinRoot && *vellinRoot) {
    root = vellinRoot;
  } else if (xdgDataHome && *xdgDataHome) {
    root = std::string(xdgDataHome) + "/vellin-garden";
  } else {
    root = std::string(home ? home : "/tmp") + "/.local/share/vellin-garden";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string RootDir() {
  std::string root = RootDirFrom(std::getenv("VELLIN_ROOT"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  MakeDirs(root);
  return root;
}

std::string RootSubdir(const std::string& relative) {
  std::string dir = RootDir() + "/" + relative;
  MakeDirs(dir);
  return dir;
}

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0]))) {
    char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    std::string rest = out.substr(2);
    if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
    out = RootDir() + "/drive_" + drive + rest;
  }
  return out;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
std::mutex& ResetMutex() {
  static std::mutex m;
  return m;
}
std::vector<void (*)()>& Resets() {
  static std::vector<void (*)()> resets;
  return resets;
}
std::vector<void (*)()>& ProcessEnds() {
  static std::vector<void (*)()> ends;
  return ends;
}

// Each function once, in the order of registration.
void AddOnce(std::vector<void (*)()>& list, void (*function)()) {
  std::lock_guard<std::mutex> lock(ResetMutex());
  for (auto* f : list)
    if (f == function) return;
  list.push_back(function);
}

// Runs a copy: a function may register another.
void RunAll(const std::vector<void (*)()>& list) {
  std::vector<void (*)()> copy;
  {
    std::lock_guard<std::mutex> lock(ResetMutex());
    copy = list;
  }
  for (auto* f : copy) f();
}
}  // namespace

void RegisterReset(void (*reset)()) { AddOnce(Resets(), reset); }

void ResetAllAreas() { RunAll(Resets()); }

void RegisterProcessEnd(void (*end)()) { AddOnce(ProcessEnds(), end); }

void RunProcessEnd() {
  NoteProcessEndBegun();
  RunAll(ProcessEnds());
}

}  // namespace layer
