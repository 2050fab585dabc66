// A MIDI file for tests, written byte by byte: decoded by GStreamer's MIDI parser and FluidSynth
// synthesizer with the General MIDI SoundFont that scripts/install-deps.sh installs.
#pragma once

#include <cstdint>
#include <vector>

namespace test_midi {

constexpr double kSeconds = 3.0;

// Format 0, 480 ticks a quarter note, 0.5 s a quarter note: an organ holds a chord for six quarter
// notes, kSeconds, at an even loudness.
inline std::vector<uint8_t> HeldChord() {
  const std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // tempo 500,000 us
                                      0x00, 0xC0, 16,                              // a drawbar organ
                                      0x00, 0x90, 60,   100,  0x00, 0x90, 67, 100,  // the chord on
                                      0x96, 0x40, 0x80, 60,   0,    0x00, 0x80, 67, 0,  // 2,880 ticks later, off
                                      0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(track.size() >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

}  // namespace test_midi
