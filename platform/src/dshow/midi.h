// MIDI files, played by FluidSynth's own MIDI file player at the file's tempo map, with one General
// MIDI instrument set (SoundFont) per process shared by every song. The filter graph renders a file
// that begins "MThd" through here rather than through a GStreamer pipeline.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace layer {
namespace midi {

constexpr int kRate = 44100;  // 16-bit stereo PCM

// The most a file may hold: a larger one is refused as damaged (no piece needs a tenth of it).
constexpr uint64_t kMostBytes = 8ull << 20;
constexpr uint64_t kMostEvents = 1000000;
// The longest tempo map played: a longer one is a damaged delta time.
constexpr double kMostSeconds = 2 * 3600.0;
// How long the notes that sound at the end of the tempo map may ring on.
constexpr double kMostReleaseSeconds = 1.5;
// A song reads nothing after its open; its PCM comes from the synthesizer. How far ahead of the
// graph's position a decoder renders it: a long rest costs a few blocks of silence a second.
constexpr double kLeadSeconds = 2.0;

// What a check of a file's bytes found: the tempo map's length, or why it is refused.
struct Scan {
  std::string refused;  // empty when it plays
  double seconds = 0;   // the tempo map's length: the last track's end, through every tempo change
  uint64_t ticks = 0;
  uint64_t events = 0;
};
// Walks the header, every track's events (running status, SysEx, meta events) and the tempo
// changes, bounded by the bytes given.
Scan ScanFile(const uint8_t* bytes, size_t size);

// Whether the open file `fd` (of `path`) begins as a Standard MIDI File. Its read is noted.
bool IsMidi(int fd, const std::string& path);

class Song;

// What RenderFile of a MIDI file gives.
struct Opened {
  HRESULT hr = E_FAIL;
  std::shared_ptr<Song> song;  // when hr is S_OK
  double seconds = 0;          // the tempo map's length
  const char* ended = "";      // the probe's end (FilterGraphState::probeEnd)
};
// Reads the file (taking `fd`, closed once read), checks it and readies its song on the process's
// instrument set. Refused: VFW_E_UNSUPPORTED_STREAM for a damaged file, VFW_E_CANNOT_RENDER when
// no instrument set can be had, each with a notice for the program's log that says why (the missing
// set's once a process); E_ABORT once `aborted` is set.
Opened Open(int fd, const std::string& path, const std::atomic<bool>& aborted);

// Renders at most `frames` stereo frames into `pcm`: the song's notes at its tempo map, then the
// release of the notes that sound at its end (at most kMostReleaseSeconds). 0 at the end.
int Render(Song& song, int16_t* pcm, int frames);
// Whether the tempo map has ended and the song renders the release of its last notes.
bool Releasing(const Song& song);

}  // namespace midi
}  // namespace layer
