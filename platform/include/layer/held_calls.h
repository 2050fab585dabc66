// Calls on a file that did not answer and were left behind on their threads: what the process
// still holds of a file system that stopped answering, one entry per call, until the call returns.
#pragma once

#include <string>
#include <vector>

namespace layer {

// A call on the file `path` (as the caller names it) was left behind.
void NoteHeldCall(const std::string& path);
// One such call on `path` returned: its thread and what it held are let go.
void NoteReturnedCall(const std::string& path);
// The files of the calls held now, one per call.
std::vector<std::string> HeldCalls();

}  // namespace layer
