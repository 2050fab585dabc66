// The scene program's entry point.
#include <layer/startup.h>
#include <windows.h>

#include <string>

#include "VellinGarden.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
  return RunApplication(hInstance, lpCmdLine);
}

int main(int argc, char** argv) {
  if (!VellinRootUsable()) return 1;
  WatchEndSignals();
  // The arguments as the platform hands them to WinMain: without the program name.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], SW_SHOWNORMAL);
}
