// Sound data for tests: tones, WAVE and Ogg Vorbis images (the sound maker's encoders) and files.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sound_encode.h"
#include "sparse_file.h"

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The line of the Ogg reader (or of `who`) for a file that begins as Ogg but holds no whole page at
// its end, without the line end.
inline std::string NoOggPageAtTheEnd(const std::string& path,
                                     const std::string& who = "  CCOggSoundRead::Open") {
  return who + " error: " + path +
         " is refused: no whole Ogg page in its last 128 KB, so the file is damaged or was not written to its "
         "end";
}

// The first 8 KB of an Ogg Vorbis file (a 20 s tone) followed by zero bytes never written up to
// `size`: a download cut off in a file made to its full length.
inline bool MakeBrokenOffOgg(const std::string& path, uint64_t size) {
  std::vector<uint8_t> ogg = EncodeOgg(MakeTone(20 * 22050, 1, 22050), 1, 22050);
  if (ogg.size() < 8192) return false;
  return MakeSparseFile(path, size, std::string(ogg.begin(), ogg.begin() + 8192));
}
