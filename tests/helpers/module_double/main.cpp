// settings_module_double: stands for the settings module. Each run appends to "<its own path>.runs"
// the command line it was given, its arguments after the program name, and "end".
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char path[4096] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::ofstream out(std::string(path) + ".runs", std::ios::app | std::ios::binary);
  out << "command: " << GetCommandLineA() << "\n";
  for (int i = 1; i < argc; ++i) out << "arg: " << argv[i] << "\n";
  out << "end\n";
  return 0;
}
