// MIDI files for tests, written byte by byte: played by FluidSynth's MIDI file player with the
// General MIDI SoundFont that scripts/install-deps.sh installs.
#pragma once

#include <cstdint>
#include <vector>

namespace test_midi {

// One track's events, each after its delta time in ticks.
class Track {
 public:
  Track& Tempo(uint32_t delta, uint32_t microsAQuarter) {
    return Event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(microsAQuarter >> 16),
                         static_cast<uint8_t>(microsAQuarter >> 8), static_cast<uint8_t>(microsAQuarter)});
  }
  Track& Program(uint32_t delta, uint8_t program, uint8_t channel = 0) {
    return Event(delta, {static_cast<uint8_t>(0xC0 | channel), program});
  }
  Track& On(uint32_t delta, uint8_t key, uint8_t channel = 0) {
    return Event(delta, {static_cast<uint8_t>(0x90 | channel), key, 100});
  }
  Track& Off(uint32_t delta, uint8_t key, uint8_t channel = 0) {
    return Event(delta, {static_cast<uint8_t>(0x80 | channel), key, 0});
  }
  // Bytes as they are, status or not (running status, SysEx, a damaged event).
  Track& Event(uint32_t delta, std::vector<uint8_t> event) {
    Delta(delta);
    bytes.insert(bytes.end(), event.begin(), event.end());
    return *this;
  }
  Track& End(uint32_t delta = 0) { return Event(delta, {0xFF, 0x2F, 0x00}); }
  Track& Delta(uint32_t ticks) {
    uint8_t groups[4];
    int n = 0;
    do groups[n++] = ticks & 0x7F;
    while ((ticks >>= 7) && n < 4);
    while (n-- > 0) bytes.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
    return *this;
  }
  std::vector<uint8_t> bytes;
};

inline void BigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A track's chunk; `length` (when not -1) is written in place of its real length.
inline std::vector<uint8_t> Chunk(const Track& track, int64_t length = -1) {
  std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
  BigEndian(out, static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(track.bytes.size()) : length), 4);
  out.insert(out.end(), track.bytes.begin(), track.bytes.end());
  return out;
}

inline std::vector<uint8_t> Header(unsigned format, unsigned tracks, unsigned division) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  BigEndian(out, format, 2);
  BigEndian(out, tracks, 2);
  BigEndian(out, division, 2);
  return out;
}

// A whole file: format 0 for one track, else 1.
inline std::vector<uint8_t> File(const std::vector<Track>& tracks, unsigned division = 480) {
  std::vector<uint8_t> out = Header(tracks.size() == 1 ? 0 : 1, static_cast<unsigned>(tracks.size()), division);
  for (const Track& track : tracks) {
    const std::vector<uint8_t> chunk = Chunk(track);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

constexpr double kSeconds = 3.0;
constexpr double kChordSeconds = 2.75;  // how long HeldChord's chord is held

// Format 0, 480 ticks a quarter note, 0.5 s a quarter note: an organ holds a chord at an even
// loudness for five and a half quarter notes, and its short release sounds within the track's last
// half quarter note: the file lasts kSeconds, six quarter notes.
inline std::vector<uint8_t> HeldChord() {
  Track track;
  track.Tempo(0, 500000).Program(0, 16).On(0, 60).On(0, 67).Off(2640, 60).Off(0, 67).End(240);
  return File({track});
}

}  // namespace test_midi
