// The layer's notices about the machine that the program's own log should carry: a damaged registry
// hive set aside, a hive that could not be written. Each notice also goes to OutputDebugStringA.
#pragma once

#include <string>
#include <vector>

// The notices since the last call, oldest first, each a line with its "\n". At most the newest 100
// are kept.
std::vector<std::string> TakeLayerNotices();

// The program's way to log the notices at once (it calls TakeLayerNotices); the layer calls it on
// the thread of a notice that cannot wait for the program's next look, such as a start that waits
// for another process's lock. Null: none.
void SetNoticeFlush(void (*flush)());
