#pragma once

#include <string>

namespace platform_testing {

// Puts every process-wide state of the layer back as it was at start (clock, registry caches,
// named objects of this process, injected faults, doubles, ...).
void ResetAll();

// Makes a fresh, empty root folder for the platform's places, points VELLIN_ROOT at it and resets
// the layer. Returns the native path of the new root.
std::string UseFreshRoot();

}  // namespace platform_testing
