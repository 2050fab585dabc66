// Sound data for tests: tones, WAVE and Ogg Vorbis images (the sound maker's encoders) and files.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "sound_encode.h"

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
