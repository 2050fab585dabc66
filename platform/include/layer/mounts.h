// Which mount a file the program plays lies on, told from the process's mount table by name alone:
// nothing on the path is asked, so a file system that stopped answering is never reached through it.
#pragma once

#include <string>

namespace layer {

// The process's mount table, as /proc/self/mountinfo gives it (a test's, testing/mounts.h); empty
// when it cannot be read.
std::string MountTable();

// The mount point of the longest entry of the table (in /proc/<pid>/mountinfo's form) that is the
// file's path or a folder above it. The name is taken as the layer takes it (a drive letter,
// backslashes), a relative one from the current folder, "." and ".." as words; links are not
// followed. Empty where it cannot be told (an empty table or name).
std::string MountPointIn(const std::string& mountTable, const std::string& path);

// MountPointIn of the process's table.
inline std::string MountPointOf(const std::string& path) { return MountPointIn(MountTable(), path); }

}  // namespace layer
