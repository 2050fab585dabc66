// Internals shared by the layer's areas: where the platform's places live, path conversion and
// the registry of per-area resets used by tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace layer {

// VELLIN_ROOT, else $XDG_DATA_HOME/vellin-garden, else ~/.local/share/vellin-garden. Read on each
// call so a test can point it elsewhere. Created when missing.
std::string RootDir();
// The root that a process with these environment values uses (any may be null); nothing is created.
std::string RootDirFrom(const char* vellinRoot, const char* xdgDataHome, const char* home);

// A folder inside the root ("windows", "windows/system32", "temp", ...), created when missing.
std::string RootSubdir(const std::string& relative);

// Turns a path the system built with "\" into a native one. Drive-letter paths ("C:\x") are mapped
// into the root's "drive_c" folder.
std::string NativePath(const std::string& path);

// Creates every missing folder of a native path. Returns false when one cannot be made.
bool MakeDirs(const std::string& path);

// The fields of a /proc stat line ("/proc/<pid>/stat", "/proc/self/task/<tid>/stat") after the
// command's name, which may itself hold blanks, "(" and ") ": the state (the line's 3rd field) is
// [0], the parent [1], ... the line's field n is [n - 3]. Empty for a file that cannot be read (a
// process that went away) or a line without a name; *name gets the name when asked.
std::vector<std::string> ProcStatFields(const std::string& path, std::string* name = nullptr);
std::vector<std::string> ProcStatLineFields(const std::string& line, std::string* name = nullptr);

// A notice for the program's log (layer/notices.h); also given to OutputDebugStringA.
void Notice(const std::string& line);
// Hands the notices to the program's log now, through the program's flush (SetNoticeFlush), when
// it set one: for a notice that cannot wait for the program's next look (a wait that lasts).
void FlushNotices();

// Functions run in the order added, each once, from any thread; one may add another while the list
// runs (it runs from the next time).
class FunctionList {
 public:
  void Add(void (*function)());
  void Run();

 private:
  std::mutex mutex_;
  std::vector<void (*)()> functions_;
};

// Each area registers a function that puts its process-wide state back as it was at start.
void RegisterReset(void (*reset)());
void ResetAllAreas();

}  // namespace layer
