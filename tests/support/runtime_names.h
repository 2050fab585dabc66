// A folder of the user's as it may sit behind a link in the runtime tree: files of every name the
// layer makes in its runtime folders (named objects' files, the message names, window entries of a
// process that is gone) and of other names, in it and in its "objects" and "windows" folders; and
// the files under a folder, to show that none of them went or changed.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace runtime_names {

// A process id no process has: above the largest pid_max the kernel allows.
constexpr const char* kGonePid = "4194304";

inline void FillWithEveryName(const std::string& dir) {
  // A free mutex's state as the layer writes it ("VSO1", a mutex, the rest zero).
  std::string mutexState(40, '\0');
  mutexState.replace(0, 5, "VSO1\x02");
  const std::map<std::string, std::string> files = {
      {"messages", "C000 QuorvantixReloadSettingsMessage\n"},
      {std::string(kGonePid) + ".windows", "VWN1"},
      {std::string(kGonePid) + ".sock", ""},
      {std::string(kGonePid) + ".windows.tmp", ""},
      {"Quorvantix Screensaver mutex", mutexState},
      {"ready", ""},
      {"photo", "not a named object"},
      {"notes.txt", "the user's notes"},
  };
  for (const char* sub : {"", "/objects", "/windows"}) {
    std::filesystem::create_directories(dir + sub);
    for (const auto& [name, content] : files) std::ofstream(dir + sub + "/" + name, std::ios::binary) << content;
  }
}

// Path under dir -> content, for every file under it.
inline std::map<std::string, std::string> FilesUnder(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[std::filesystem::relative(entry.path(), dir).string()] = content.str();
  }
  return files;
}

}  // namespace runtime_names
