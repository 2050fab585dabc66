// The kinds of music file a playlist may hold, in their common forms, played as a playlist entry to
// its end on the real clock, twice round a list of two: what came out lasts the file's length, fades
// out at the fade time before its end, and the length the track announces is the real one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dshow.h>

#include "DirectSoundStream.h"
#include "MusicPlayer.h"
#include "OggStream.h"
#include "audio_fixture.h"
#include "support/midi_file.h"
#include "support/mp3_encode.h"
#include "support/time_scale.h"
#include "testing/clock.h"
#include "testing/dshow.h"
#include "testing/dsound.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kSeconds = 3.0;  // each file's tone
constexpr float kFadeIn = 0.25f, kFadeOut = 1.0f;

// An ID3v2.3 tag with a title and, when `pictureBytes` is not 0, a cover picture of that size.
std::vector<uint8_t> Id3v2Tag(size_t pictureBytes) {
  std::vector<uint8_t> frames;
  auto frame = [&frames](const char* id, const std::vector<uint8_t>& data) {
    frames.insert(frames.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) frames.push_back(static_cast<uint8_t>(data.size() >> shift));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), data.begin(), data.end());
  };
  frame("TIT2", {0, 'K', 'i', 'n', 'd', 's'});
  if (pictureBytes) {
    std::vector<uint8_t> picture = {0};
    for (const char* c = "image/png"; *c; ++c) picture.push_back(static_cast<uint8_t>(*c));
    picture.insert(picture.end(), {0, 3, 0, 0x89, 'P', 'N', 'G'});
    // Bytes of every value, frame syncs among them, as a compressed picture has.
    uint32_t x = 12345;
    while (picture.size() < pictureBytes) picture.push_back(static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16));
    frame("APIC", picture);
  }
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((frames.size() >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// An ID3v1 tag: 128 bytes at a file's end.
std::vector<uint8_t> Id3v1Tag() {
  std::vector<uint8_t> tag(128, 0);
  const char title[] = "TAGKinds";
  std::copy(title, title + 8, tag.begin());
  tag[127] = 255;
  return tag;
}

// An MPEG-1 Layer III stream at 44,100 Hz with a VBRI header put before it, as Fraunhofer's encoder
// writes one: a frame of 128 kbit/s without sound that holds, from its byte 36 on, "VBRI", the
// version (1), the delay, the quality, the bytes of the file, the frames of sound, and a table of
// contents giving the bytes of each ten frames, all of it big-endian.
std::vector<uint8_t> WithVbri(std::vector<uint8_t> mp3) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  const uint32_t kFrame = 144 * 128000 / kRate;  // the VBRI frame's bytes, without padding
  const int kFramesAnEntry = 10;
  std::vector<uint32_t> toc;
  uint32_t frames = 0;
  for (size_t at = 0; at + 4 <= mp3.size();) {
    if (mp3[at] != 0xFF || (mp3[at + 1] & 0xFE) != 0xFA || !kKbps[mp3[at + 2] >> 4]) {
      ADD_FAILURE() << "not an MPEG-1 Layer III frame at byte " << at;
      return mp3;
    }
    const uint32_t length = 144 * 1000 * kKbps[mp3[at + 2] >> 4] / kRate + ((mp3[at + 2] >> 1) & 1);
    if (frames++ % kFramesAnEntry == 0) toc.push_back(0);
    toc.back() += length;
    at += length;
  }
  std::vector<uint8_t> vbri(kFrame, 0);
  vbri[0] = 0xFF;
  vbri[1] = mp3[1];
  vbri[2] = 0x90;  // 128 kbit/s, 44,100 Hz, no padding
  vbri[3] = mp3[3];
  size_t at = 36;
  auto put = [&vbri, &at](uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) vbri[at++] = static_cast<uint8_t>(value >> shift);
  };
  for (char c : {'V', 'B', 'R', 'I'}) vbri[at++] = static_cast<uint8_t>(c);
  put(1, 2);
  put(0, 2);
  put(75, 2);
  put(static_cast<uint32_t>(kFrame + mp3.size()), 4);
  put(frames, 4);
  put(static_cast<uint32_t>(toc.size()), 2);
  put(1, 2);  // the table's scale
  put(2, 2);  // bytes an entry
  put(kFramesAnEntry, 2);
  for (uint32_t bytes : toc) put(bytes, 2);
  vbri.insert(vbri.end(), mp3.begin(), mp3.end());
  return vbri;
}

// One kind of file: its name, the GStreamer chain that encodes it from the WAVE file (empty: made
// otherwise), and what is done to the bytes after.
struct Kind {
  const char* name;
  const char* chain;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> edit;
};

std::vector<uint8_t> Same(std::vector<uint8_t> bytes) { return bytes; }

// The WAVE file's RIFF and data sizes set to `size`, as a recording program leaves them.
std::function<std::vector<uint8_t>(std::vector<uint8_t>)> WaveSizes(uint32_t size) {
  return [size](std::vector<uint8_t> bytes) {
    for (size_t at : {size_t{4}, size_t{40}})
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
    return bytes;
  };
}

const char kCbr[] = "lamemp3enc target=bitrate bitrate=128 cbr=true";
const char kVbr[] = "lamemp3enc target=quality quality=4";
const char kCbrXing[] = "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux";
const char kVbrXing[] = "lamemp3enc target=quality quality=4 ! xingmux";

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"cbr-info.mp3", kCbrXing, Same},
      {"cbr-bare.mp3", kCbr, Same},
      {"vbr-xing.mp3", kVbrXing, Same},
      {"vbr-bare.mp3", kVbr, Same},
      {"vbr-vbri.mp3", kVbr, WithVbri},
      {"id3v2-bare.mp3", kCbr,
       [](std::vector<uint8_t> b) {
         std::vector<uint8_t> tag = Id3v2Tag(0);
         tag.insert(tag.end(), b.begin(), b.end());
         return tag;
       }},
      {"id3v2-cover.mp3", kVbrXing,
       [](std::vector<uint8_t> b) {
         std::vector<uint8_t> tag = Id3v2Tag(1 << 20);
         tag.insert(tag.end(), b.begin(), b.end());
         return tag;
       }},
      {"id3v1-bare.mp3", kVbr,
       [](std::vector<uint8_t> b) {
         const std::vector<uint8_t> tag = Id3v1Tag();
         b.insert(b.end(), tag.begin(), tag.end());
         return b;
       }},
      {"adts.aac", "avenc_aac ! aacparse ! audio/mpeg,stream-format=adts", Same},
      {"mp4.m4a", "avenc_aac ! mp4mux", Same},
      {"asf.wma", "avenc_wmav2 ! asfmux", Same},
      {"lossless.flac", "flacenc", Same},
      {"plain.wav", "", Same},
      {"size-0.wav", "", WaveSizes(0)},
      {"size-ffffffff.wav", "", WaveSizes(0xFFFFFFFFu)},
      {"vorbis.ogg", "", Same},
      {"notes.mid", "", Same},
  };
  return kinds;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Stereo frames a recorded output holds.
size_t FramesOf(const std::vector<int16_t>& heard) { return heard.size() / 2; }

// The root mean square of each 10 ms of stereo PCM.
std::vector<double> Loudness(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  const size_t window = kRate / 100;
  std::vector<double> out;
  for (size_t f = from; f + window <= to; f += window) {
    double sum = 0;
    for (size_t i = f * 2; i < (f + window) * 2; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    out.push_back(std::sqrt(sum / (window * 2)));
  }
  return out;
}

// One play of the entry: from what came out (the filter graph's PCM) or the layer's ring (Ogg).
struct Round {
  double seconds = -1;     // how long it sounded
  double fadeOutAt = -1;   // into it, when its volume began to fall for good
};

// The rounds in a graph's recorded output: each begins at the start volume (silence), fades in,
// plays and fades out to silence again, so 10 ms of near silence (the tone at less than a
// twentieth of its volume) ends one. What is left of a fade-out after such a stretch is no round.
std::vector<Round> RoundsHeard(const std::vector<int16_t>& heard) {
  std::vector<Round> rounds;
  const size_t frames = FramesOf(heard);
  auto silent = [&](size_t f) { return std::abs(int{heard[2 * f]}) <= 4 && std::abs(int{heard[2 * f + 1]}) <= 4; };
  size_t at = 0;
  while (at < frames) {
    while (at < frames && silent(at)) ++at;
    const size_t begin = at;
    size_t quiet = 0, end = frames;
    int peak = 0;
    for (; at < frames; ++at) {
      quiet = silent(at) ? quiet + 1 : 0;
      peak = std::max({peak, std::abs(int{heard[2 * at]}), std::abs(int{heard[2 * at + 1]})});
      if (quiet >= kRate / 100) {
        end = at + 1 - quiet;
        break;
      }
    }
    if (end <= begin) break;
    if (peak < 80) continue;
    Round round;
    round.seconds = static_cast<double>(end - begin) / kRate;
    // Full loudness: the median after the fade-in; the fade-out begins where the loudness falls
    // below four fifths of it and stays there.
    const std::vector<double> loud = Loudness(heard, begin, end);
    const size_t skip = static_cast<size_t>(2 * kFadeIn * 100);
    if (loud.size() > skip + 10) {
      std::vector<double> middle(loud.begin() + skip, loud.begin() + std::min(loud.size(), skip + 50));
      std::nth_element(middle.begin(), middle.begin() + middle.size() / 2, middle.end());
      const double full = middle[middle.size() / 2];
      size_t fall = loud.size();
      while (fall > skip && loud[fall - 1] < 0.8 * full) --fall;
      round.fadeOutAt = fall / 100.0;
    }
    rounds.push_back(round);
  }
  return rounds;
}

// What the frame loop saw of one player: a list of the entry of one kind and a short WAVE file.
struct Watched {
  const Kind* kind = nullptr;
  std::string path;
  bool ogg = false;
  std::unique_ptr<CMusicPlayer> player;
  // The real times each round of the entry began and ended (-1: not yet), as the frames saw them.
  std::vector<double> starts, ends;
  // For each round, the longest time between two frames from the frame before its start to the one
  // that saw its end: how late the player may have acted on it.
  std::vector<double> roundSteps;
  double played = -1;  // when its list was told to play
  std::vector<double> oggFadeOutAt;  // into each round, when the ring's volume first fell from full (Ogg)
  bool oggFullSeen = false;          // the ring was at full volume in this round
  int nextStarts = 0;             // how often the WAVE entry began
  bool nextBeganWhileItPlayed = false;
  // The shortest and longest length the track announced a second or more into a round; none while
  // it is not known yet (0: on a busy machine the decoder of a file whose header does not say may
  // still be at work).
  double shortestLength = 1e9, longestLength = 0;
  double positionPastLength = 0;  // the most the position ran past the announced length
  bool playing = false, nextPlaying = false;
};

class MusicKindsTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    platform_testing::UseRealClock();
    ResetGlobalTimers();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  }

  // The file of the kind, made from a 3 s tone; empty when an encoder is missing.
  std::string Make(const Kind& kind) {
    const std::string path = Path(kind.name);
    const std::vector<int16_t> tone = MakeTone(static_cast<size_t>(kSeconds * kRate), 2, kRate);
    WaveSpec spec;
    spec.channels = 2;
    spec.rate = kRate;
    const std::vector<uint8_t> wave = MakeWave(Bytes(tone), spec);
    std::vector<uint8_t> bytes;
    if (EndsWith(path, ".ogg")) {
      bytes = EncodeOgg(tone, 2, kRate);
    } else if (EndsWith(path, ".mid")) {
      bytes = test_midi::HeldChord();
    } else if (*kind.chain) {
      const std::string source = File(std::string(kind.name) + ".source.wav", wave);
      if (!EncodeWave(source, path + ".encoded", kind.chain)) return std::string();
      std::ifstream in(path + ".encoded", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      bytes = wave;
    }
    return File(kind.name, kind.edit(bytes));
  }

  // Reads what the frame sees of the player's entry and of the WAVE entry after it.
  // `step`: the time since the frame before.
  static void Look(Watched& w, double now, double step) {
    CMusicPlayer& player = *w.player;
    CMusicTrack* track = player.m_Tracks[0];
    CMusicTrack* next = player.m_Tracks[1];
    const bool playing = track->IsPlaying() && !track->IsOpening() && player.m_nPlayingIndex == 0;
    // The volume in force on the Ogg track's ring: the one looping buffer that plays (the worker
    // opens and frees the track's stream on its own thread, so it is not read through the track).
    LONG ringVolume = 0;
    bool ringFound = false;
    if (w.ogg)
      for (const platform_testing::SoundBufferState& b : platform_testing::SoundBuffers())
        if (!b.primary && b.playing && b.looping) {
          ringVolume = b.volume;
          ringFound = true;
        }
    if (playing && !w.playing) {
      w.starts.push_back(now);
      w.ends.push_back(-1);
      w.roundSteps.push_back(step);
      w.oggFadeOutAt.push_back(-1);
      w.oggFullSeen = false;
    }
    if (!playing && w.playing) w.ends.back() = now;
    if (playing || w.playing) w.roundSteps.back() = std::max(w.roundSteps.back(), step);
    w.playing = playing;
    if (playing && ringFound) {
      // The fade-in rises to full volume (0 hundredths of a decibel), the frame after it ends; the
      // first fall after that is the fade-out. A frame that comes late holds the fade-in's last step
      // on the ring past kFadeIn, which is no fall.
      if (ringVolume >= -10)
        w.oggFullSeen = true;
      else if (w.oggFullSeen && w.oggFadeOutAt.back() < 0)
        w.oggFadeOutAt.back() = now - w.starts.back();
    }
    const bool nextPlaying = next->IsPlaying() && !next->IsOpening() && player.m_nPlayingIndex == 1;
    if (nextPlaying && !w.nextPlaying) {
      ++w.nextStarts;
      if (w.playing) w.nextBeganWhileItPlayed = true;
    }
    w.nextPlaying = nextPlaying;
    if (playing && !w.starts.empty()) {
      const float length = track->GetLength();
      const float position = track->GetPosition();
      if (length > 0) w.positionPastLength = std::max(w.positionPastLength, double(position - length));
      if (now - w.starts.back() >= 1.0 && length > 0) {
        w.shortestLength = std::min(w.shortestLength, double(length));
        w.longestLength = std::max(w.longestLength, double(length));
      }
    }
  }
};

TEST_F(MusicKindsTest, EachKindPlaysWholeTwiceRoundWithItsFadeOutAtItsRealEnd) {
  SKIP_UNLESS_MP3_ENCODER();
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = kRate;
  const std::string after = File("after.wav", MakeWave(Bytes(MakeTone(kRate / 2, 2, kRate)), spec));
  std::vector<Watched> runs;
  for (const Kind& kind : Kinds()) {
    Watched w;
    w.kind = &kind;
    w.path = Make(kind);
    if (w.path.empty()) {
      const std::string missing = test_mp3::MissingElement({"lamemp3enc", "xingmux", "avenc_aac", "aacparse",
                                                            "mp4mux", "avenc_wmav2", "asfmux", "flacenc"});
      if (test_mp3::Required()) ADD_FAILURE() << kind.name << ": cannot be made (" << missing << " missing)";
      continue;
    }
    w.ogg = EndsWith(w.path, ".ogg");
    runs.push_back(std::move(w));
  }
  platform_testing::RecordFilterGraphOutput(true);
  for (Watched& w : runs) {
    w.player = std::make_unique<CMusicPlayer>();
    w.player->AddPlaylistEntry(w.path, w.ogg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow, 0, 100);
    w.player->AddPlaylistEntry(after, CMusicPlayer::kDirectShow, 0, 100);
    w.player->SetFadeInTime(kFadeIn);
    w.player->SetFadeOutTime(kFadeOut);
  }
  GetGlobalTimer();
  // Frames until every list went twice round (its WAVE entry began a second time) or gave its entry
  // up. Each list starts once the one before it plays, so that the opens do not all crowd one
  // moment, as a single program's never do. The bound only catches a list that stopped.
  const auto start = Clock::now();
  const auto bound = start + Scaled(std::chrono::milliseconds(60000));
  auto over = [](const Watched& w) { return w.nextStarts >= 2 || w.player->m_Tracks[0]->HasFailed(); };
  auto done = [&] { return std::all_of(runs.begin(), runs.end(), over); };
  size_t started = 0;
  // The longest time between two frames: the player acts at frames, so what it does is late by as
  // much as the machine left between two of them.
  double lastFrame = 0, longestStep = 0;
  while (!done() && Clock::now() < bound) {
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    const double step = now - lastFrame;
    longestStep = std::max(longestStep, step);
    lastFrame = now;
    if (started < runs.size() && (started == 0 || !runs[started - 1].starts.empty() ||
                                  runs[started - 1].player->m_Tracks[0]->HasFailed())) {
      runs[started].played = now;
      runs[started++].player->Play(false, true);
    }
    GetGlobalTimer()->Update();
    // A list that went twice round is left as it is: its second round is what is checked.
    for (size_t i = 0; i < started; ++i) {
      if (over(runs[i])) continue;
      runs[i].player->Update();
      Look(runs[i], now, step);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done()) << "a list did not go twice round within the bound";
  std::printf("the longest time between two frames: %.2f s\n", longestStep);
  const std::vector<platform_testing::FilterGraphState> graphs = platform_testing::FilterGraphs();
  for (Watched& w : runs) {
    SCOPED_TRACE(w.kind->name);
    // The length the track announces at its end, where the decoder delivered all of it.
    const float length = w.player->m_Tracks[0]->GetLength();
    EXPECT_NEAR(length, kSeconds, 0.05 * kSeconds);
    if (w.starts.size() < 2) {
      std::string said;
      for (const std::string& line : LogMessages())
        if (line.find(w.path) != std::string::npos) said += line;
      std::string probe;
      for (const platform_testing::FilterGraphState& graph : graphs)
        if (graph.file == w.path) probe += " " + graph.probeEnd;
      ADD_FAILURE() << "played " << w.starts.size() << " times; its probes ended at:" << probe << "; the log says:\n"
                    << said;
      continue;
    }
    EXPECT_FALSE(w.nextBeganWhileItPlayed) << "the next entry began while it played";
    EXPECT_EQ(w.nextStarts, 2);
    // Against the file's real length: the track's own final length may be the same wrong one.
    EXPECT_NEAR(w.shortestLength, kSeconds, 0.02 * kSeconds) << "announced a second or more into a round";
    EXPECT_NEAR(w.longestLength, kSeconds, 0.02 * kSeconds) << "announced a second or more into a round";
    EXPECT_LE(w.positionPastLength, 0.001);
    std::vector<Round> rounds;
    if (w.ogg) {
      for (size_t i = 0; i < 2; ++i) {
        Round round;
        round.seconds = w.ends[i] - w.starts[i];
        round.fadeOutAt = w.oggFadeOutAt[i];
        rounds.push_back(round);
      }
    } else {
      for (const platform_testing::FilterGraphState& graph : graphs)
        if (graph.file == w.path) rounds = RoundsHeard(graph.heard);
    }
    std::printf("%-18s opened in %.2f s, played %.2f s and %.2f s, sounded %.2f s and %.2f s, fade-out from %.2f s "
                "and %.2f s; length %.3f s, announced %.3f to %.3f s after a second\n",
                w.kind->name, w.starts[0] - w.played, w.ends[0] - w.starts[0], w.ends[1] - w.starts[1],
                rounds.size() > 0 ? rounds[0].seconds : -1, rounds.size() > 1 ? rounds[1].seconds : -1,
                rounds.size() > 0 ? rounds[0].fadeOutAt : -1, rounds.size() > 1 ? rounds[1].fadeOutAt : -1, length,
                w.shortestLength, w.longestLength);
    ASSERT_GE(rounds.size(), 2u) << "the output holds " << rounds.size() << " plays";
    // The MIDI file's chord is let go a quarter second before its end, its short release fading out.
    const double sounding = EndsWith(w.path, ".mid") ? test_midi::kChordSeconds : length;
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("round " + std::to_string(i + 1));
      // Late by as much as the frames of that round came apart, not those of another kind's round.
      const double late = w.roundSteps[i];
      EXPECT_NEAR(rounds[i].seconds, sounding, 0.05 * length + late) << "how long it sounded";
      EXPECT_NEAR(rounds[i].fadeOutAt, length - kFadeOut, 0.5 + late) << "when its fade-out began";
    }
  }
  for (const std::string& line : LogMessages())
    EXPECT_EQ(line.find("did not answer"), std::string::npos) << line;
  runs.clear();
}

}  // namespace
