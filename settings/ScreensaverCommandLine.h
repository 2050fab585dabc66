// The screen-saver command line: which mode Windows asks for and the window it names.
#pragma once

#include <cstdint>

enum class ScreensaverMode {
  Settings,        // "c", or no switch at all
  Preview,         // "p"
  Run,             // "s" and any other letter
  None,            // "t"
  ChangePassword,  // "a"
};

struct ScreensaverCommand {
  ScreensaverMode mode = ScreensaverMode::Settings;
  uint32_t window = 0;  // the owner (settings) or parent (preview) window; 0 when none
};

// Reads the raw process command line, program name included. Never fails: text that fits no switch
// gives Settings (no switch) or Run (an unknown letter). Allocates nothing.
ScreensaverCommand ParseScreensaverCommandLine(const char* commandLine);
