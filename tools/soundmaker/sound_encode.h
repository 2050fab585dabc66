// Sound data made on the spot: PCM tones, RIFF/WAVE images and Ogg Vorbis through libvorbisenc.
// Used by the sound maker and by the audio tests.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// A 16-bit tone: each channel a sine at its own pitch.
inline std::vector<int16_t> MakeTone(size_t frames, int channels, int rate) {
  std::vector<int16_t> pcm(frames * channels);
  // Samples are interleaved: frame 3 of channel 1 in stereo lands at index 7. Channel 0 sounds at
  // 440 Hz and channel 1 at 550 Hz, with a peak of 8000 that stays well inside 16 bits.
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] =
          static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * (440 + 110 * c) * i / rate));
  return pcm;
}

// Lowest byte first, as RIFF requires, whatever the host's byte order: 0x01020304 goes out as 04
// 03 02 01.
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters and no terminator, so the tag must have at least four.
inline void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A RIFF/WAVE image: "fmt " of fmtSize bytes (16 for plain PCM), an optional chunk before "data".
struct WaveSpec {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  // Used only when formatTag is 1; for other formats MakeWave works the size out from extra.
  uint32_t fmtSize = 16;
  std::vector<uint8_t> extra;  // cbSize bytes of a non-PCM format
  bool listChunkFirst = false;
};
inline std::vector<uint8_t> MakeWave(const std::vector<uint8_t>& data, const WaveSpec& spec = WaveSpec()) {
  std::vector<uint8_t> body;
  PutTag(body, "WAVE");
  if (spec.listChunkFirst) {
    PutTag(body, "LIST");
    // The size counts "INFO" and the 'x' but not the pad byte.
    PutU32(body, 5);
    PutTag(body, "INFO");
    body.push_back('x');
    body.push_back(0);  // pad byte of the odd-sized chunk
  }
  PutTag(body, "fmt ");
  const uint32_t fmtSize = spec.formatTag == 1 ? spec.fmtSize : 18 + static_cast<uint32_t>(spec.extra.size());
  PutU32(body, fmtSize);
  // Bytes per frame: 2 channels of 16 bits give 4, so at 44100 Hz the byte rate is 176400.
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
  // A fmtSize above the 16 bytes written is filled up with zeros, so the chunk matches its
  // declared size.
  fmt.resize(fmtSize);
  body.insert(body.end(), fmt.begin(), fmt.end());
  PutTag(body, "data");
  PutU32(body, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // The body is built first because this size covers everything after it, "WAVE" included: 36 plus
  // the data for a plain 16-byte "fmt " and no LIST chunk.
  PutU32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> out(pcm.size() * 2);
  std::memcpy(out.data(), pcm.data(), out.size());
  return out;
}

// Ogg Vorbis of the samples, encoded with libvorbisenc.
inline std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& pcm, int channels, int rate) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, channels, rate, 0.3f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  std::vector<uint8_t> out;
  // The page points into memory that the stream reuses, so its bytes are copied out before the
  // next libogg call.
  auto put = [&out](const ogg_page& og) {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  // Flushing forces the three header packets out now, so that audio starts on a fresh page as Ogg
  // Vorbis demands.
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) put(og);

  const size_t frames = pcm.size() / channels;
  // The <= allows a last pass with n == 0 that ends the stream: 2500 frames go in as 1024, 1024,
  // 452 and 0. Empty input makes just that pass.
  for (size_t done = 0; done <= frames;) {
    const size_t n = std::min<size_t>(1024, frames - done);
    if (n == 0) {
      // Zero samples tells the encoder that the input is over, so it releases its remaining blocks
      // and marks the last packet.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      // libvorbis takes one float array per channel, scaled to -1..1, so the interleaved samples
      // are split here.
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = pcm[(done + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    }
    // Blocks don't match the chunks fed in: one chunk may yield none or several, hence the
    // draining loops.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) put(og);
      }
    }
    if (n == 0) break;
    done += n;
  }
  while (ogg_stream_flush(&os, &og)) put(og);
  // Torn down in reverse order of setup, since the block refers to the dsp state and that to vi.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}
