// soundmaker --out <file> [--seconds s] [--channels c] [--rate hz] [--wav]
// Writes a tone as Ogg Vorbis (or, with --wav, as a 16-bit PCM WAVE file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sound_encode.h"

int main(int argc, char** argv) {
  std::string out;
  double seconds = 1.0;
  int channels = 2, rate = 44100;
  bool wave = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--wav") {
      wave = true;
    } else if (value && arg == "--out") {
      out = argv[++i];
    } else if (value && arg == "--seconds") {
      seconds = std::atof(argv[++i]);
    } else if (value && arg == "--channels") {
      channels = std::atoi(argv[++i]);
    } else if (value && arg == "--rate") {
      rate = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "soundmaker: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (out.empty() || seconds <= 0 || channels < 1 || channels > 2 || rate < 8000 || rate > 192000) {
    std::fprintf(stderr, "usage: soundmaker --out file [--seconds s] [--channels 1|2] [--rate hz] [--wav]\n");
    return 2;
  }
  const std::vector<int16_t> tone = MakeTone(static_cast<size_t>(seconds * rate), channels, rate);
  WaveSpec spec;
  spec.channels = static_cast<uint16_t>(channels);
  spec.rate = static_cast<uint32_t>(rate);
  const std::vector<uint8_t> bytes = wave ? MakeWave(Bytes(tone), spec) : EncodeOgg(tone, channels, rate);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file ? 0 : 1;
}
