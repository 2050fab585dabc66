// A WAVE file's bytes for the audio benchmarks: 16-bit stereo at 44,100 Hz, a 440 Hz tone of the
// given amplitude (0: silence).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Builds the whole file in memory, a 44-byte header followed by the samples, and writes each
// number low byte first whatever the byte order of the host.
inline std::vector<char> WaveBytes(double seconds, int amplitude) {
  // The fraction of a frame is cut off; 0.5 seconds gives 22050 frames and, at 4 bytes a frame,
  // 88200 bytes.
  const uint32_t frames = static_cast<uint32_t>(seconds * 44100), uData = frames * 4;
  std::vector<char> bytes;
  bytes.reserve(44 + uData);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  // The size leaves out the 8 bytes up to and including itself: 44 - 8 = 36.
  put32(36 + uData);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16), put16(1), put16(2), put32(44100), put32(44100 * 4), put16(4), put16(16);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put32(uData);
  for (uint32_t i = 0; i < frames; ++i) {
    // Amplitudes beyond 32767 do not fit the 16-bit sample.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(amplitude * std::sin(i * 2 * M_PI * 440 / 44100)));
    put16(v), put16(v);
  }
  return bytes;
}
