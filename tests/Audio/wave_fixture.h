// Sound data made on the spot: PCM tones and RIFF/WAVE images.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// A 16-bit tone: each channel a sine at its own pitch.
inline std::vector<int16_t> MakeTone(size_t frames, int channels, int rate) {
  std::vector<int16_t> pcm(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] =
          static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * (440 + 110 * c) * i / rate));
  return pcm;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A RIFF/WAVE image: "fmt " of fmtSize bytes (16 for plain PCM), an optional chunk before "data".
struct WaveSpec {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  uint32_t fmtSize = 16;
  std::vector<uint8_t> extra;  // cbSize bytes of a non-PCM format
  bool listChunkFirst = false;
};
inline std::vector<uint8_t> MakeWave(const std::vector<uint8_t>& data, const WaveSpec& spec = WaveSpec()) {
  std::vector<uint8_t> body;
  PutTag(body, "WAVE");
  if (spec.listChunkFirst) {
    PutTag(body, "LIST");
    PutU32(body, 5);
    PutTag(body, "INFO");
    body.push_back('x');
    body.push_back(0);  // pad byte of the odd-sized chunk
  }
  PutTag(body, "fmt ");
  const uint32_t fmtSize = spec.formatTag == 1 ? spec.fmtSize : 18 + static_cast<uint32_t>(spec.extra.size());
  PutU32(body, fmtSize);
  const uint16_t align = static_cast<uint16_t>(spec.channels * spec.bits / 8);
  std::vector<uint8_t> fmt;
  PutU16(fmt, spec.formatTag);
  PutU16(fmt, spec.channels);
  PutU32(fmt, spec.rate);
  PutU32(fmt, spec.rate * align);
  PutU16(fmt, align);
  PutU16(fmt, spec.bits);
  if (spec.formatTag != 1) {
    PutU16(fmt, static_cast<uint16_t>(spec.extra.size()));
    fmt.insert(fmt.end(), spec.extra.begin(), spec.extra.end());
  }
  fmt.resize(fmtSize);
  body.insert(body.end(), fmt.begin(), fmt.end());
  PutTag(body, "data");
  PutU32(body, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> out(pcm.size() * 2);
  std::memcpy(out.data(), pcm.data(), out.size());
  return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
