// The layer's check at a program's start, called by a program's main before anything else.
#pragma once

// Whether the root folder that holds the machine's places (VELLIN_ROOT, else its default) is a
// folder that exists or can be made, and can be written in. When it is not, says why on standard
// error and returns false: the program should end, as nothing it saves could be kept.
bool VellinRootUsable();

// From here on SIGTERM, SIGINT and SIGHUP end the process as the end of the session does: its
// windows are told and their loops end with 128 + the signal. Before it has a window, the process
// ends at once with that status, its runtime entries taken away. (A window's creation starts this
// too; a program calls it first so that a signal at its very start ends it the same way.)
void WatchEndSignals();
