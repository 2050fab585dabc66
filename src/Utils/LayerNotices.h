// The layer's notices about the machine, for the program's log.
#pragma once

// Writes the layer's notices (a damaged registry hive set aside, a hive that could not be written)
// to the main log; registry users call it after their registry work.
void LogLayerNotices();
