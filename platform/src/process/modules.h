// Module identities shared by the resource, process and system-information areas.
#pragma once

#include <string>

#include "win/base.h"

namespace layer {

// The program's module handle (GetModuleHandleA(NULL)): a constant, valid before main.
HMODULE ProgramModule();
// True for NULL and for the program's handle.
bool IsProgramModule(HMODULE module);
// Whether the handle is a module that is loaded now (the program included).
bool IsKnownModule(HMODULE module);
// The program's native path, from /proc/self/exe.
std::string ProgramPath();
// The existing regular file a program path names: as written, else without a ".exe" ending
// (programs are Linux executables). Empty when neither exists.
std::string ExistingProgram(const std::string& nativePath);
// Lower case, folders and a ".dll" ending removed: "C:\\X\\DbgHelp.DLL" -> "dbghelp".
std::string ModuleBaseName(const std::string& name);

}  // namespace layer
