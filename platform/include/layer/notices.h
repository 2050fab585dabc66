// The layer's notices about the machine that the program's own log should carry: a damaged registry
// hive set aside, a hive that could not be written. Each notice also goes to OutputDebugStringA.
#pragma once

#include <string>
#include <vector>

// The notices since the last call, oldest first, each a line with its "\n". At most the newest 100
// are kept.
std::vector<std::string> TakeLayerNotices();
