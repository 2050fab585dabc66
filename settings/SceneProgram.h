// Finding and starting the scene program for the screen saver's Run mode.
#pragma once

#include <string>

// The scene program's file name and the product's title.
extern const char kSceneProgramFile[];  // "Vellin Garden 3D Screensaver.exe"
extern const char kProductTitle[];      // "Vellin Garden 3D Screensaver"

// The full path of the first existing candidate for the file, else "": the module's own folder,
// the product's "AppPath", the install locations of the product's and of the combined edition's
// uninstall entries, the product's folder under Program Files. The current directory is not
// searched: a program planted there would run.
std::string FindSceneProgramPath(const std::string& fileName);

// The product's install folder: its "AppPath", else the install location of its uninstall entry
// (both in the 64-bit view); "" when neither is there.
std::string GetInstallFolder();

// The path up to and including its last backslash (or slash); "" when it holds none.
std::string GetDirectoryPart(const std::string& path);

// The Run mode: finds the scene program, starts it (its quoted path alone as the command line) in
// the product's working folder and waits until it ends. Failures are message boxes without owner.
void RunSceneProgram();
