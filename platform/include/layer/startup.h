// The layer's check at a program's start, called by a program's main before anything else.
#pragma once

// Whether the root folder that holds the machine's places (VELLIN_ROOT, else its default) is a
// folder that exists or can be made, and can be written in. When it is not, says why on standard
// error and returns false: the program should end, as nothing it saves could be kept.
bool VellinRootUsable();
