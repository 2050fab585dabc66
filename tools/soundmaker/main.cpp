// soundmaker --out <file> [--kind tone|music|ambient|river] [--seconds s] [--channels c] [--rate hz] [--wav]
// Writes a sound as Ogg Vorbis (or, with --wav, as a 16-bit PCM WAVE file): a tone (the default), the
// garden's music (stereo), its ambience (a stereo loop) or its river (a mono loop).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sound_encode.h"
#include "sound_synth.h"

int main(int argc, char** argv) {
  std::string out, kind = "tone";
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
    } else if (value && arg == "--kind") {
      kind = argv[++i];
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
    std::fprintf(stderr, "usage: soundmaker --out file [--kind tone|music|ambient|river] [--seconds s] [--channels 1|2] [--rate hz] [--wav]\n");
    return 2;
  }
  // The music and the ambience are stereo, the river (a 3D sound) mono.
  if (kind == "music" || kind == "ambient") channels = 2;
  if (kind == "river") channels = 1;
  std::vector<int16_t> tone;
  if (kind == "tone") {
    tone = MakeTone(static_cast<size_t>(seconds * rate), channels, rate);
  } else if (kind == "music") {
    tone = soundsynth::MakeMusic(seconds, rate);
  } else if (kind == "ambient") {
    tone = soundsynth::MakeAmbient(seconds, rate);
  } else if (kind == "river") {
    tone = soundsynth::MakeRiver(seconds, rate);
  } else {
    std::fprintf(stderr, "soundmaker: unknown kind %s\n", kind.c_str());
    return 2;
  }
  WaveSpec spec;
  spec.channels = static_cast<uint16_t>(channels);
  spec.rate = static_cast<uint32_t>(rate);
  const std::vector<uint8_t> bytes = wave ? MakeWave(Bytes(tone), spec) : EncodeOgg(tone, channels, rate);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file ? 0 : 1;
}
