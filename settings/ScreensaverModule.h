// The screensaver module's entry: reads the process command line, runs the mode it names and
// returns the exit code (0 for every mode, failures included).
#pragma once

#include <windows.h>

int ScreensaverModuleMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
