// What the rest of the layer needs to know of the crash path (crash/exceptions.cpp).
#pragma once

namespace layer {

// True once a fatal signal reached the unhandled-exception filter: the process is ending, and the
// layer no longer calls the program's window procedures from a message sent to its own windows.
bool InCrashFilter();

}  // namespace layer
