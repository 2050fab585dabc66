// vellin_proc_child exit N          ends with code N through ExitProcess
// vellin_proc_child report FILE ... writes GetCommandLineA() and the current folder to FILE
// vellin_proc_child wait            waits (at most a minute) to be ended, then exits with 3
// The command is the first argument that names one: a program path with blanks that was not quoted
// reaches the child as several arguments, as on the platform.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  while (argc > 1 && std::strcmp(argv[1], "exit") && std::strcmp(argv[1], "report") &&
         std::strcmp(argv[1], "wait")) {
    ++argv;
    --argc;
  }
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) ExitProcess(static_cast<UINT>(std::atoi(argv[2])));
  if (argc >= 3 && std::strcmp(argv[1], "report") == 0) {
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary);
      out << GetCommandLineA() << "\n" << std::filesystem::current_path().string() << "\n";
    }
    std::filesystem::rename(tmp, argv[2]);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 3;
  }
  return 0;
}
