#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform_testing {

// Puts every process-wide state of the layer back as it was at start (clock, registry caches,
// named objects of this process, injected faults, doubles, ...).
void ResetAll();

// Makes a fresh, empty root folder for the platform's places, points VELLIN_ROOT at it and resets
// the layer. Returns the native path of the new root, which is removed when the process exits.
std::string UseFreshRoot();

// How many handles of the layer's handle table are open (events, mutexes, processes, registry
// keys, ...): a test takes it before and after a call to see that the call closed what it opened.
size_t OpenHandleCount();

// Every text given to OutputDebugStringA since the last call (or reset), oldest first; the
// layer's own reports (a damaged registry hive, a failed write) arrive here too. Keeps the last
// 1000 texts.
std::vector<std::string> TakeDebugOutput();

}  // namespace platform_testing
