#pragma once

#include <dsound.h>

#include <vector>

namespace platform_testing {

// One successful Play of a secondary buffer: what was in force when it started.
struct SoundPlayRecord {
  IDirectSoundBuffer* buffer = nullptr;
  LONG volume = 0;     // hundredths of a decibel
  DWORD position = 0;  // play cursor, bytes
  bool looping = false;
};
// Every successful Play of a secondary buffer since the last ResetAll, oldest first.
std::vector<SoundPlayRecord> SoundPlays();

}  // namespace platform_testing
