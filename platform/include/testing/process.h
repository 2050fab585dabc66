#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform_testing {

// One export of a library double: a name ("BASS_Init") or an ordinal written "#102".
struct LibraryExport {
  std::string name;
  int (*proc)();
  template <typename F>
  LibraryExport(std::string exportName, F* function)
      : name(std::move(exportName)),
        proc(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(function))) {}
};

// Makes LoadLibraryA(name) (any folder, any case, with or without ".dll") find a module with these
// exports, in place of an absent library or of a system module ("ddraw.dll"). A name with a folder
// ("C:\\Garden\\bass.dll") is found only through that full path (either separator, any case).
// Replaces a double of the same name; ResetAll removes all.
void RegisterLibraryDouble(const std::string& name, const std::vector<LibraryExport>& exports);
void RemoveLibraryDouble(const std::string& name);

// Thrown by an intercepted ExitProcess after the callback (if any) ran.
struct ExitProcessCalled {
  uint32_t exitCode;
};
// From now on ExitProcess (and TerminateProcess on GetCurrentProcess()) calls `callback` and then
// throws ExitProcessCalled instead of ending the process. ResetAll ends the interception.
void InterceptExitProcess(std::function<void(uint32_t exitCode)> callback = {});

// What ShellExecuteA was asked to open that is not a program (documents, folders, URLs), oldest
// first. ResetAll empties the list.
struct ShellExecuteRecord {
  std::string operation;  // "open", or empty for NULL
  std::string file;
  std::string parameters;
  std::string directory;
  int showCommand = 0;
};
std::vector<ShellExecuteRecord> ShellExecuteRecords();

// GetCommandLineA answers `line` until ResetAll, so a test can run a program's entry point in its
// own process. The text a previous call returned stays readable until the next SetCommandLine.
void SetCommandLine(const std::string& line);

}  // namespace platform_testing
