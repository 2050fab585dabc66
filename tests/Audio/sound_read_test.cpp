#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "OggSoundRead.h"
#include "WaveSoundRead.h"
#include "audio_fixture.h"
#include "support/bounded_child.h"
#include "support/time_scale.h"

using SoundReadTest = AudioTest;

namespace {

// A long Ogg Vorbis stream in a small file: silence of `channels` channels at 8,000 Hz whose one
// long-block audio packet repeats `copies` times (each adds half a long block of frames, given in
// *pHalf). The decoder leaves the bytes after a packet's last bit alone: `padding` zero bytes behind
// each copy make the file as large as wanted without changing the sound.
std::vector<uint8_t> RepeatedSilence(int channels, long copies, size_t padding = 0, long* pHalf = nullptr) {
  const std::vector<uint8_t> seed = EncodeOgg(std::vector<int16_t>(size_t(8192) * channels, 0), channels, 8000);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::memcpy(ogg_sync_buffer(&sync, static_cast<long>(seed.size())), seed.data(), seed.size());
  ogg_sync_wrote(&sync, static_cast<long>(seed.size()));
  ogg_stream_state in;
  ogg_stream_init(&in, 0);
  std::vector<std::vector<uint8_t>> packets;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (packets.empty()) ogg_stream_reset_serialno(&in, ogg_page_serialno(&page));
    ogg_stream_pagein(&in, &page);
    ogg_packet p;
    while (ogg_stream_packetout(&in, &p) == 1) packets.emplace_back(p.packet, p.packet + p.bytes);
  }
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  auto packet = [&](size_t i) {
    ogg_packet p = {};
    p.packet = packets[i].data();
    p.bytes = static_cast<long>(packets[i].size());
    p.b_o_s = i == 0;
    p.packetno = static_cast<ogg_int64_t>(i);
    return p;
  };
  for (size_t i = 0; i < 3; ++i) {
    ogg_packet p = packet(i);
    vorbis_synthesis_headerin(&vi, &vc, &p);
  }
  size_t pick = 5;  // a long block from the middle
  for (ogg_packet p = packet(pick); vorbis_packet_blocksize(&vi, &p) != vorbis_info_blocksize(&vi, 1);) p = packet(++pick);
  const long half = vorbis_info_blocksize(&vi, 1) / 2;
  if (pHalf) *pHalf = half;
  std::vector<uint8_t> padded = packets[pick];
  padded.resize(padded.size() + padding, 0);

  ogg_stream_state out;
  ogg_stream_init(&out, 99);
  std::vector<uint8_t> bytes;
  auto put = [&bytes](const ogg_page& og) {
    bytes.insert(bytes.end(), og.header, og.header + og.header_len);
    bytes.insert(bytes.end(), og.body, og.body + og.body_len);
  };
  for (size_t i = 0; i < 3; ++i) {
    ogg_packet p = packet(i);
    ogg_stream_packetin(&out, &p);
  }
  while (ogg_stream_flush(&out, &page)) put(page);
  for (long k = 0; k < copies; ++k) {
    ogg_packet p = packet(pick);
    p.packet = padded.data();
    p.bytes = static_cast<long>(padded.size());
    p.packetno = 3 + k;
    p.granulepos = k * half;
    p.e_o_s = k + 1 == copies;
    ogg_stream_packetin(&out, &p);
    while (ogg_stream_pageout(&out, &page)) put(page);
  }
  while (ogg_stream_flush(&out, &page)) put(page);
  ogg_stream_clear(&out);
  ogg_stream_clear(&in);
  ogg_sync_clear(&sync);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return bytes;
}

// The whole PCM of a reader opened on a built-in sound.
std::vector<int16_t> DecodeAll(COggSoundRead& reader) {
  std::vector<int16_t> pcm(reader.GetSize() / 2);
  UINT read = 0;
  EXPECT_EQ(reader.Read(reader.GetSize(), reinterpret_cast<BYTE*>(pcm.data()), &read), S_OK);
  EXPECT_EQ(read, reader.GetSize());
  return pcm;
}

// What one open of a damaged file may take (it reads at most its budget), scaled.
const std::chrono::milliseconds kOpenBound = Scaled(std::chrono::seconds(10));

}  // namespace

TEST_F(SoundReadTest, WaveReaderRefusesDamagedFilesWithTheStepsMessage) {
  std::vector<uint8_t> notRiff = MakeWave({0, 0});
  notRiff[8] = 'X';  // form type "XAVE"
  WaveSpec shortFmt;
  shortFmt.fmtSize = 14;
  std::vector<uint8_t> noData = MakeWave({0, 0});
  noData[36] = 'x';  // "data" becomes "xata"
  struct Case {
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {notRiff, "  ReadMMIO error: not RIFF/WAVE format\n"},
      {MakeWave({0, 0}, shortFmt), "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {noData, "  WaveStartDataRead error: mmioDescend returned 109\n"},
      {{'R', 'I'}, "  ReadMMIO error: mmioDescend returned 109\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CWaveSoundRead reader;
    EXPECT_EQ(reader.Open(0, File("bad.wav", c.bytes).c_str()), E_FAIL);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST_F(SoundReadTest, WaveReaderKeepsNonPcmExtraBytesAndSkipsOtherChunks) {
  WaveSpec spec;
  spec.formatTag = 2;
  spec.bits = 4;
  spec.extra = {9, 8, 7, 6};
  spec.listChunkFirst = true;
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("adpcm.wav", MakeWave({1, 2, 3, 4, 5, 6}, spec)).c_str()), S_OK);
  ASSERT_EQ(reader.m_pwfx->cbSize, 4);
  const auto* extra = reinterpret_cast<const uint8_t*>(reader.m_pwfx + 1);
  EXPECT_EQ(std::vector<uint8_t>(extra, extra + 4), (std::vector<uint8_t>{9, 8, 7, 6}));

  EXPECT_EQ(reader.GetSize(), 6u);
  BYTE data[8] = {};
  UINT read = 0;
  ASSERT_EQ(reader.Read(8, data, &read), S_OK);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(data[5], 6);
  // Reading counts the size down; a reset gives it back.
  EXPECT_EQ(reader.GetSize(), 0u);
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), 6u);
}

TEST_F(SoundReadTest, OggReaderDeliversWhatIsLeftThenNothing) {
  const std::vector<int16_t> tone = MakeTone(5000, 1, 22050);
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("t.ogg", EncodeOgg(tone, 1, 22050)).c_str()), S_OK);
  WAVEFORMATEX wfx;
  reader.GetFormat(&wfx);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(reader.GetSize(), 10000u);

  std::vector<BYTE> buffer(20000);
  UINT read = 0;
  ASSERT_EQ(reader.Read(20000, buffer.data(), &read), S_OK);
  EXPECT_EQ(read, 10000u);
  EXPECT_EQ(reader.GetRemaining(), 0u);
  ASSERT_EQ(reader.Read(100, buffer.data(), &read), S_OK);
  EXPECT_EQ(read, 0u);
  reader.Reset();
  EXPECT_EQ(reader.GetRemaining(), 5000u);
}

// A reset goes back to the first sample: the next read gives the same bytes, from a file or a
// built-in sound. One that cannot seek (its file cut short under it) says so and fails.
TEST_F(SoundReadTest, OggReaderResetReadsTheSameBytesAgainOrFails) {
  const std::string path = File("t.ogg", EncodeOgg(MakeTone(3000, 2, 22050), 2, 22050));
  for (const char* name : {path.c_str(), "river.ogg"}) {
    SCOPED_TRACE(name);
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, name), S_OK);
    const std::vector<int16_t> first = DecodeAll(reader);
    ASSERT_EQ(reader.Reset(), S_OK);
    WAVEFORMATEX wfx = {};
    reader.GetFormat(&wfx);
    EXPECT_EQ(reader.GetRemaining(), reader.GetSize() / wfx.nBlockAlign);
    EXPECT_TRUE(DecodeAll(reader) == first);
    // From partway through, too.
    std::vector<BYTE> some(1000);
    UINT read = 0;
    ASSERT_EQ(reader.Read(1000, some.data(), &read), S_OK);
    ASSERT_EQ(reader.Reset(), S_OK);
    EXPECT_TRUE(DecodeAll(reader) == first);
  }
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(reader.Reset(), E_FAIL);
  bool said = false;
  for (const std::string& m : LogMessages())
    said |= m.rfind("  COggSoundRead::Reset error: ov_pcm_seek returned -", 0) == 0;
  EXPECT_TRUE(said);
}

TEST_F(SoundReadTest, OggReaderRefusesWhatIsNotVorbis) {
  std::vector<uint8_t> garbage(4000, 'x');
  COggSoundRead reader;
  EXPECT_EQ(reader.Open(0, File("bad.ogg", garbage).c_str()), E_FAIL);
  EXPECT_TRUE(Logged("  CCOggSoundRead::Open error: ov_open returned -132\n"));
  // An Ogg stream cut short after its headers.
  std::vector<uint8_t> cut = EncodeOgg(MakeTone(5000, 1, 22050), 1, 22050);
  cut.resize(60);
  EXPECT_EQ(reader.Open(0, File("cut.ogg", cut).c_str()), E_FAIL);
}

// A file that starts as Ogg Vorbis and goes on with what is not Ogg: vorbisfile's search for the
// last page, reading from each step back to the end again, would take hours over a large one. The
// open is refused, with a line that names the file and why, after reading a bounded amount of it.
TEST_F(SoundReadTest, OggFileThatBreaksOffIsRefusedAfterABoundedRead) {
  const std::string path = Path("broken.ogg");
  const std::string noPageAtTheEnd = NoOggPageAtTheEnd(path) + "\n";
  const std::string pagesNotFound = "  CCOggSoundRead::Open error: " + path +
                                    " is refused: its Ogg pages were not found in 64 MB of reading, so the "
                                    "file is damaged\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const std::string& line;
    unsigned long long maxRead;
  } cases[] = {
      {"8 MB, zeros", [](const std::string& path) { ASSERT_TRUE(MakeBrokenOffOgg(path, 8ull << 20)); },
       noPageAtTheEnd, 256 << 10},
      {"5 GB, zeros never written",
       [](const std::string& path) { ASSERT_TRUE(MakeBrokenOffOgg(path, 5ull << 30)); }, noPageAtTheEnd,
       256 << 10},
      {"4 MB, random bytes holding capture patterns",
       [](const std::string& path) {
         ASSERT_TRUE(MakeBrokenOffOgg(path, 8192));
         std::mt19937 random(7);
         std::vector<uint8_t> noise(4 << 20);
         for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
         for (size_t i = 0; i + 4 <= noise.size(); i += 4096) std::memcpy(&noise[i], "OggS", 4);
         AppendBytes(path, noise);
       },
       noPageAtTheEnd, 256 << 10},
      {"1 GB of zeros, then a page of another stream",
       [](const std::string& path) {
         const std::vector<uint8_t> page = LastPageOfAnotherStream();
         ASSERT_TRUE(MakeBrokenOffOgg(path, (1ull << 30) - page.size()));
         AppendBytes(path, page);
       },
       pagesNotFound, COggSoundRead::kCallReadBudget + (256 << 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(path);
    // In a child with a bound of its own: an open whose budget stops nothing searches for hours.
    const BoundedChildResult child = RunInBoundedChild(
        [&](int fd) {
          COggSoundRead reader;
          const HRESULT hr = reader.Open(0, path.c_str());
          WriteAll(fd, std::to_string(hr) + " " + std::to_string(Logged(c.line)) + " " +
                           std::to_string(reader.GetFileBytesRead()) + " " +
                           std::to_string(reader.GetDecoder() == nullptr));
        },
        kOpenBound);
    ASSERT_TRUE(child.ended) << child.Describe();
    long hr = 0;
    int logged = 0, cleared = 0;
    unsigned long long read = 0;
    ASSERT_EQ(std::sscanf(child.output.c_str(), "%ld %d %llu %d", &hr, &logged, &read, &cleared), 4) << child.output;
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_TRUE(logged) << c.line;
    EXPECT_LE(read, c.maxRead);
    EXPECT_TRUE(cleared) << "the decoder is left open";
    std::filesystem::remove(path);
  }
  // A file cut off within a page, with nothing behind it, still plays what it holds.
  std::vector<uint8_t> cut = EncodeOgg(MakeTone(20 * 22050, 1, 22050), 1, 22050);
  cut.resize(cut.size() - 100);
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("cut.ogg", cut).c_str()), S_OK);
  EXPECT_GT(reader.GetSize(), 0u);
}

// The start of a file and its last pages, with a stretch never written between them (a download
// that fetched both ends first): the file opens with its length, and no call of the reader reads
// more than its budget in the stretch, so a stop never waits for a read that goes through it.
TEST_F(SoundReadTest, OggFileWithAStretchWithoutPagesIsReadOnABudgetForEachCall) {
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(20 * 22050, 1, 22050), 1, 22050);
  size_t tail = ogg.size() - 8192;
  while (std::memcmp(&ogg[tail], "OggS", 4) != 0) ++tail;
  const std::string path = Path("stretch.ogg");
  const uint64_t stretch = 4 * COggSoundRead::kCallReadBudget + (1 << 20);
  ASSERT_TRUE(MakeSparseFile(path, 8192 + stretch, std::string(ogg.begin(), ogg.begin() + 8192)));
  AppendBytes(path, std::vector<uint8_t>(ogg.begin() + static_cast<long>(tail), ogg.end()));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  EXPECT_EQ(reader.GetSize(), 2u * 20 * 22050);
  const unsigned long long kMostACall = COggSoundRead::kCallReadBudget + (256 << 10);
  const std::string line = "  COggSoundRead::Read error: " + path +
                           " holds no Ogg page in 64 MB of reading, so the file is damaged\n";
  std::vector<BYTE> piece(4096);
  int calls = 0, refused = 0;
  unsigned long long decoded = 0;
  for (UINT read = 1; calls < 100; ++calls) {
    const unsigned long long before = reader.GetFileBytesRead();
    const HRESULT hr = reader.Read(static_cast<UINT>(piece.size()), piece.data(), &read);
    EXPECT_LE(reader.GetFileBytesRead() - before, kMostACall) << "call " << calls;
    refused += hr == E_FAIL;
    decoded += read;
    if (hr == S_OK && read == 0) break;
  }
  // Through the stretch in budgets (the first call that meets it hands out what it decoded before),
  // past the gap in the stream, then the last pages to the end.
  EXPECT_LT(calls, 100);
  EXPECT_GE(refused, 3);
  EXPECT_GT(decoded, 0u);
  const std::vector<std::string> log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << "said once an open";
  const unsigned long long before = reader.GetFileBytesRead();
  EXPECT_EQ(reader.Reset(), S_OK);
  EXPECT_LE(reader.GetFileBytesRead() - before, kMostACall);
  UINT read = 0;
  EXPECT_EQ(reader.Read(static_cast<UINT>(piece.size()), piece.data(), &read), S_OK);
  EXPECT_EQ(read, piece.size()) << "the start plays again";

  // The file written over under the reader, zeros from its first sound page on: the rewind's search
  // for a page goes through the whole stretch, and stops at its budget.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::memcpy(ogg_sync_buffer(&sync, 8192), ogg.data(), 8192);
  ogg_sync_wrote(&sync, 8192);
  long offset = 0, firstSound = -1;
  ogg_page page;
  for (long step; firstSound < 0 && (step = ogg_sync_pageseek(&sync, &page)) != 0; offset += std::labs(step))
    if (step > 0 && ogg_page_granulepos(&page) > 0) firstSound = offset;
  ogg_sync_clear(&sync);
  ASSERT_GT(firstSound, 0);
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
      .seekp(firstSound)
      .write(std::string(static_cast<size_t>(8192 - firstSound), '\0').data(), 8192 - firstSound);
  const unsigned long long beforeReset = reader.GetFileBytesRead();
  EXPECT_EQ(reader.Reset(), E_FAIL);
  EXPECT_LE(reader.GetFileBytesRead() - beforeReset, kMostACall);
}

// An hour at 8,000 Hz, in a file larger than what an open may read: it opens with its whole length
// and decodes to its end.
TEST_F(SoundReadTest, HourLongOggLargerThanTheOpenMayReadOpensWhole) {
  long half = 0;
  RepeatedSilence(1, 2, 0, &half);
  const long copies = 3600 * 8000 / half + 1;
  const size_t padding = COggSoundRead::kCallReadBudget / static_cast<size_t>(copies) + 64;
  const std::string path = File("hour.ogg", RepeatedSilence(1, copies, padding));
  ASSERT_GT(std::filesystem::file_size(path), COggSoundRead::kCallReadBudget);
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  EXPECT_EQ(reader.GetSize(), 2u * static_cast<UINT>((copies - 1) * half));
  EXPECT_GE(reader.GetTimeTotal(), 3600.0f);
  std::vector<BYTE> piece(1 << 20);
  unsigned long long decoded = 0;
  for (UINT read = 1; read > 0;) {
    ASSERT_EQ(reader.Read(static_cast<UINT>(piece.size()), piece.data(), &read), S_OK);
    decoded += read;
  }
  EXPECT_EQ(decoded, reader.GetSize());
  EXPECT_EQ(reader.GetRemaining(), 0u);
}

TEST_F(SoundReadTest, OggSizesThatCannotBeTrustedFailOpen) {
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(2000, 2, 22050), 2, 22050);
  COggSoundRead reader;
  // 34,000 packets of 256 frames of 255 channels: 8,703,744 frames, 4,438,909,440 bytes of PCM.
  EXPECT_EQ(reader.Open(0, File("wide.ogg", RepeatedSilence(255, 34000)).c_str()), E_FAIL);
  EXPECT_TRUE(Logged("  CCOggSoundRead::Open error: 4438909440 bytes of PCM are more than 4 GB\n"));
  EXPECT_EQ(reader.GetDecoder(), nullptr);
  EXPECT_EQ(reader.GetSize(), 0u);

  // The reader opens a sound it can trust afterwards.
  ASSERT_EQ(reader.Open(0, File("fine.ogg", ogg).c_str()), S_OK);
  EXPECT_EQ(reader.GetSize(), 8000u);
}

TEST_F(SoundReadTest, BuiltInSoundsDecodeAndTheLoopsMeetTheirStartsSmoothly) {
  struct Case {
    const char* name;
    WORD channels;
    DWORD rate;
    double seconds;
    bool loop;
  } cases[] = {
      {"music01.ogg", 2, 44100, 40, false},
      {"ambient01.ogg", 2, 44100, 4, true},
      {"river.ogg", 1, 22050, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, c.name), S_OK);
    WAVEFORMATEX wfx = {};
    reader.GetFormat(&wfx);
    EXPECT_EQ(wfx.nChannels, c.channels);
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(wfx.wBitsPerSample, 16);
    EXPECT_EQ(reader.GetSize(), static_cast<UINT>(c.seconds * c.rate) * 2u * c.channels);
    const std::vector<int16_t> pcm = DecodeAll(reader);
    // Longer than the music's three-second streaming ring, and not silent.
    EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 4000);
    if (!c.loop) continue;
    // The step from the last frame to the first is no larger than the steps inside the loop.
    const size_t frames = pcm.size() / c.channels;
    for (int ch = 0; ch < c.channels; ++ch) {
      std::vector<int> steps;
      for (size_t i = 1; i < frames; ++i)
        steps.push_back(std::abs(pcm[i * c.channels + ch] - pcm[(i - 1) * c.channels + ch]));
      std::sort(steps.begin(), steps.end());
      const int wrap = std::abs(pcm[ch] - pcm[(frames - 1) * c.channels + ch]);
      EXPECT_LE(wrap, steps[steps.size() * 99 / 100]) << "channel " << ch;
    }
  }
}

// The fuzzer's seeds (and what it found, once mended) open or are refused, from a file, unharmed.
TEST_F(SoundReadTest, FuzzSeedsOpenOrAreRefused) {
  const struct {
    const char* name;
    bool wave, ogg;
  } seeds[] = {{"tone.wav", true, false},        {"extra_bytes.wav", true, false}, {"short_fmt.wav", false, false},
               {"lying_data.wav", true, false},  {"not_riff.wav", false, false},   {"tone.ogg", false, true},
               {"truncated.ogg", false, false},   {"bad_header.ogg", false, false}, {"huge_granule.ogg", false, true}};
  for (const auto& s : seeds) {
    SCOPED_TRACE(s.name);
    const std::string path = std::string(SOUND_SEED_DIR) + "/" + s.name;
    CWaveSoundRead wave;
    COggSoundRead ogg;
    CSoundRead* readers[] = {&wave, &ogg};
    const bool opens[] = {s.wave, s.ogg};
    for (int r = 0; r < 2; ++r) {
      ASSERT_EQ(SUCCEEDED(readers[r]->Open(0, path.c_str())), opens[r]) << r;
      if (!opens[r]) continue;
      const UINT size = readers[r]->GetSize();
      std::vector<BYTE> pcm(size + 1);
      UINT read = 0;
      readers[r]->Read(size, pcm.data(), &read);
      EXPECT_LE(read, size) << r;
      readers[r]->Close();
    }
  }
}

// A stretch of torn pages behind a file's first pages: each capture pattern announces a page of
// 65 KB whose checksum fails, so searching the stretch costs far more than reading it (seconds for
// a call's budget). An abort from another thread ends an open or a read stuck there, and every
// later call fails at once, without the lines of a damaged file. The call is held in the stretch
// (its read stalled 1 MB into it) when the abort comes; the read released then fails, as a read
// does after an abort.
TEST_F(SoundReadTest, AbortEndsACallStuckInADamagedFileAndRefusesLaterOnes) {
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(20 * 22050, 1, 22050), 1, 22050);
  size_t tail = ogg.size() - 8192;
  while (std::memcmp(&ogg[tail], "OggS", 4) != 0) ++tail;
  std::vector<uint8_t> torn(COggSoundRead::kCallReadBudget);
  for (size_t i = 0; i + 282 <= torn.size(); i += 282) {
    std::memcpy(&torn[i], "OggS", 4);
    torn[i + 26] = 255;  // 255 lacing values of 255: a body of 65,025 bytes
    std::memset(&torn[i + 27], 255, 255);
  }
  struct Case {
    const char* stuck;
    std::vector<uint8_t> end;  // behind the stretch and enough zeros that the end shows a whole page
  } cases[] = {
      {"open", LastPageOfAnotherStream()},  // the open searches the stretch for where the stream ends
      {"read", std::vector<uint8_t>(ogg.begin() + static_cast<long>(tail), ogg.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck);
    const std::string path = Path("torn.ogg");
    ASSERT_TRUE(MakeSparseFile(path, 8192, std::string(ogg.begin(), ogg.begin() + 8192)));
    AppendBytes(path, torn);
    AppendBytes(path, std::vector<uint8_t>(COggSoundRead::kTailBytes, 0));
    AppendBytes(path, c.end);
    const bool read = std::string(c.stuck) == "read";
    unsigned long long openBytes = 0;  // what the open reads of the file, for the read's moment
    if (read) {
      COggSoundRead measure;
      ASSERT_EQ(measure.Open(0, path.c_str()), S_OK);
      openBytes = measure.GetFileBytesRead();
    }
    ResetMainLog();
    platform_testing::StallFileReads("torn.ogg", openBytes + (1 << 20));
    COggSoundRead reader;
    std::vector<BYTE> pcm(1 << 20);
    UINT got = 0;
    std::future<HRESULT> call = std::async(std::launch::async, [&] {
      const HRESULT hr = reader.Open(0, path.c_str());
      return hr == S_OK ? reader.Read(static_cast<UINT>(pcm.size()), pcm.data(), &got) : hr;
    });
    ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(10) * 1000)));
    EXPECT_EQ(read, reader.GetDecoder() != nullptr);
    reader.Abort();
    platform_testing::StallFileReads("", 0);
    ASSERT_EQ(call.wait_for(HangGuard(std::chrono::seconds(1))), std::future_status::ready)
        << "the call went on after the abort";
    EXPECT_EQ(call.get(), E_FAIL);
    EXPECT_TRUE(LogMessages().empty()) << LogMessages().front();
    EXPECT_EQ(reader.Read(4096, pcm.data(), &got), E_FAIL);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader.Reset(), E_FAIL);
    const std::string fine = File("fine.ogg", EncodeOgg(MakeTone(2000, 1, 22050), 1, 22050));
    EXPECT_EQ(reader.Open(0, fine.c_str()), E_FAIL);
    EXPECT_EQ(reader.Open(0, "river.ogg"), E_FAIL);
    EXPECT_TRUE(LogMessages().empty()) << LogMessages().front();
  }
}

// The reader plays the file it opened: its name swapped afterwards for another file or a FIFO
// reaches nothing, and an entry that is a FIFO when it is opened is refused at once, its line said.
TEST_F(SoundReadTest, OggReaderReadsTheFileItOpenedWhateverItsNameBecomes) {
  const std::vector<uint8_t> first = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);
  const std::vector<uint8_t> other = EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100);
  COggSoundRead expected;
  ASSERT_EQ(expected.Open(0, File("expected.ogg", first).c_str()), S_OK);
  std::vector<int16_t> want(expected.GetSize() / 2);
  UINT got = 0;
  ASSERT_EQ(expected.Read(expected.GetSize(), reinterpret_cast<BYTE*>(want.data()), &got), S_OK);
  for (const char* swap : {"file", "fifo"}) {
    SCOPED_TRACE(swap);
    const std::string path = File("music.ogg", first);
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (std::string(swap) == "fifo")
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else
      File("music.ogg", other);
    std::vector<int16_t> pcm(reader.GetSize() / 2);
    ASSERT_EQ(reader.Read(reader.GetSize(), reinterpret_cast<BYTE*>(pcm.data()), &got), S_OK);
    EXPECT_EQ(pcm, want);
    ASSERT_EQ(reader.Reset(), S_OK);
    ASSERT_EQ(reader.Read(reader.GetSize(), reinterpret_cast<BYTE*>(pcm.data()), &got), S_OK);
    EXPECT_EQ(pcm, want);
    reader.Close();
    if (std::string(swap) == "fifo") {
      ResetMainLog();
      EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
      EXPECT_TRUE(Logged("ERROR: '" + path + "' is a FIFO or device, not a file; not used\n"));
    }
    unlink(path.c_str());
  }
}

// The file the reader found a plain file is the file it reads: its name swapped for another file or
// a FIFO between that check and the first read (the open held there) reaches nothing, and the FIFO
// is never opened.
TEST_F(SoundReadTest, OggReaderReadsTheFileItCheckedWhenItsNameIsSwappedBetweenCheckAndRead) {
  const std::vector<uint8_t> checked = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);  // 1 s
  const std::vector<uint8_t> other = EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100);     // 0.1 s
  for (const char* swap : {"file", "fifo"}) {
    SCOPED_TRACE(swap);
    const bool fifo = std::string(swap) == "fifo";
    const std::string path = File("music.ogg", checked);
    platform_testing::HoldCheckedOpens(path);
    COggSoundRead reader;
    std::future<HRESULT> open = std::async(std::launch::async, [&] { return reader.Open(0, path.c_str()); });
    ASSERT_TRUE(platform_testing::WaitForHeldCheckedOpens(1, static_cast<int>(ScaledSeconds(5) * 1000)))
        << "the open did not reach its check";
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (fifo)
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else
      File("music.ogg", other);
    platform_testing::HoldCheckedOpens("");
    const bool ended = open.wait_for(Scaled(std::chrono::seconds(2))) == std::future_status::ready;
    if (!ended) {
      // An open of the FIFO waits for a writer: give it one, so that the test ends.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(ended) << "the reader opened the FIFO swapped in after its check";
    EXPECT_EQ(open.get(), S_OK);
    EXPECT_FLOAT_EQ(reader.GetTimeTotal(), 1.0f) << "not the file it checked";
    reader.Close();
    unlink(path.c_str());
  }
}

// A stream whose pages repeat decodes past the length it announced: what is left never wraps
// below zero, and reading goes on over the gap in its pages (said once) to the decoder's end of the
// stream. A whole stream read to exactly its length has nothing left without a further read.
TEST_F(SoundReadTest, OggThatDecodesMoreThanItAnnouncedIsReadToItsEnd) {
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, File("repeats.ogg", OggWithRepeatedPages()).c_str()), S_OK);
  ASSERT_EQ(reader.GetSize(), 44100u);  // 1 s announced
  std::vector<BYTE> piece(4096);
  unsigned long long decoded = 0;
  int failed = 0, calls = 0;
  for (UINT read = 1; calls < 1000; ++calls) {
    const HRESULT hr = reader.Read(static_cast<UINT>(piece.size()), piece.data(), &read);
    failed += hr == E_FAIL;
    decoded += read;
    if (hr == S_OK && read == 0) break;
    EXPECT_LE(reader.GetRemaining(), 22050u) << decoded;
    if (read == piece.size()) {
      EXPECT_GT(reader.GetRemaining(), 0u) << decoded;
    }
  }
  EXPECT_GT(decoded, 80000u) << "about 2 s decoded";
  EXPECT_EQ(failed, 0);
  const std::vector<std::string> log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "  COggSoundRead::Read error: error in the stream\n"), 1);
  EXPECT_EQ(reader.GetRemaining(), 0u);
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetRemaining(), 22050u);

  ASSERT_EQ(reader.Open(0, File("whole.ogg", EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050)).c_str()), S_OK);
  std::vector<BYTE> pcm(reader.GetSize());
  UINT read = 0;
  ASSERT_EQ(reader.Read(reader.GetSize(), pcm.data(), &read), S_OK);
  EXPECT_EQ(read, reader.GetSize());
  EXPECT_EQ(reader.GetRemaining(), 0u);
}

// A file whose reads stop answering: the reader's open waits in the read whatever Abort says, and
// fails once the read is released; the same file opens afterwards.
TEST_F(SoundReadTest, OggReadThatStallsWaitsUntilReleasedAndThenFails) {
  const std::string path = File("stalled.ogg", EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050));
  platform_testing::StallFileReads("stalled.ogg", 0);
  COggSoundRead reader;
  std::future<HRESULT> open = std::async(std::launch::async, [&] { return reader.Open(0, path.c_str()); });
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
  reader.Abort();
  EXPECT_EQ(platform_testing::StalledFileReads(), 1);
  platform_testing::StallFileReads("", 0);
  ASSERT_EQ(open.wait_for(HangGuard(std::chrono::seconds(1))), std::future_status::ready) << "Open still busy";
  EXPECT_EQ(open.get(), E_FAIL);
  COggSoundRead again;
  EXPECT_EQ(again.Open(0, path.c_str()), S_OK);
}
