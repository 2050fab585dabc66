/*
 * Finds the root folder from the environment, maps drive-letter paths into it, splits /proc stat
 * lines and runs lists of functions. RootDir passes three environment values to RootDirFrom and
 * creates the result; RootSubdir and NativePath build on it. The area resets are one FunctionList,
 * filled by RegisterReset and run by ResetAllAreas.
 */
#include "base/layer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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

// With the root "/r", "C:\a\b" becomes "/r/drive_c/a/b", and "C:a" becomes "/r/drive_c/a" because
// the slash is added. Without a drive letter only the backslashes change. The drive folder itself
// is not created here.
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
    // Starting at pos + 1 steps over a leading slash: "/a/b" gives "/a", then find returns npos
    // and substr takes the whole path.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file too, so the full path is checked to be a folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ProcStatLineFields(const std::string& line, std::string* name) {
  // The name runs from the first "(" to the last ")": no field after it holds one.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  if (name) *name = line.substr(open + 1, close - open - 1);
  // For "7 (a b) S 1" the rest is " S 1", so [0] is "S" and [1] is "1".
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<std::string> ProcStatFields(const std::string& path, std::string* name) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return {};
  return ProcStatLineFields(line, name);
}

void FunctionList::Add(void (*function)()) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto* f : functions_)
    if (f == function) return;
  functions_.push_back(function);
}

void FunctionList::Run() {
  std::vector<void (*)()> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy runs with the mutex free, so a function in the list may call Add without a
    // deadlock.
    copy = functions_;
  }
  for (auto* f : copy) f();
}

namespace {
// Never destroyed: an end on another thread may reset an area while the exit handlers run.
FunctionList& Resets() {
  static auto* resets = new FunctionList;
  return *resets;
}
}  // namespace

void RegisterReset(void (*reset)()) { Resets().Add(reset); }

void ResetAllAreas() { Resets().Run(); }

}  // namespace layer
