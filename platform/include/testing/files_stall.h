// A file whose reads stop answering, as on a network share that went away.
#pragma once

#include <cstdint>
#include <string>

namespace platform_testing {

// From now on, reading the file whose native path is `path` (or, when `path` holds no '/', whose
// name is `path`) blocks once `afterBytes` bytes were read from that open (0: the first read, as an
// open that blocks). A blocked read waits whatever aborts its caller sees; it is released, and then
// fails, by StallFileReads("", 0), by another StallFileReads, by ResetAll or by the process's end.
// Reaches the filter graph's reads of its file and the Ogg reader's.
void StallFileReads(const std::string& path, uint64_t afterBytes);
// How many reads are blocked now: since the last StallFileReads (a released read counts no more,
// though its thread may not have run on yet).
int StalledFileReads();
// Waits until at least `count` reads are blocked at once, at most `ms` real milliseconds; whether
// they were.
bool WaitForStalledFileReads(int count, int ms);

// From now on, an open for reading of the file (named as for StallFileReads) holds once it has
// found the file a plain file, before anything reads it: the moment a name swapped would meet a
// check made apart from the open. Released by HoldCheckedOpens("") or another HoldCheckedOpens, by
// ResetAll or by the process's end. Reaches the filter graph's open of its file and the Ogg reader's.
void HoldCheckedOpens(const std::string& path);
// Waits until at least `count` opens hold at once, at most `ms` real milliseconds; whether they did.
bool WaitForHeldCheckedOpens(int count, int ms);

}  // namespace platform_testing
