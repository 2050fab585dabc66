// settings_module_double: stands for the settings module and, copied under its name, for the scene
// program. Each run appends to "<its own path>.runs" the command line it was given, its arguments
// after the program name, and "end"; and to "<its own path>.folders" the folder it was started in.
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char path[4096] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  char folder[4096] = {};
  GetCurrentDirectoryA(sizeof(folder), folder);
  std::ofstream(std::string(path) + ".folders", std::ios::app | std::ios::binary) << folder << "\n";
  std::ofstream out(std::string(path) + ".runs", std::ios::app | std::ios::binary);
  out << "command: " << GetCommandLineA() << "\n";
  for (int i = 1; i < argc; ++i) out << "arg: " << argv[i] << "\n";
  out << "end\n";
  return 0;
}
