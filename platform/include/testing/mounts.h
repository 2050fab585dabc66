// The mount table the layer tells a file's mount from (layer/mounts.h).
#pragma once

#include <string>

namespace platform_testing {

// From now on MountPointOf reads this text (in /proc/<pid>/mountinfo's form) as the table; an empty
// text goes back to the process's own. ResetAll goes back as well.
void UseMountTable(const std::string& mountInfo);

}  // namespace platform_testing
