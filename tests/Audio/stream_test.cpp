#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "DirectShowObject.h"
#include "DirectSoundStream.h"
#include "MusicTrack.h"
#include "OggStream.h"
#include "audio_fixture.h"
#include "support/process_counts.h"
#include "support/time_scale.h"
#include "testing/dshow.h"
#include "testing/sync.h"

namespace {

const UINT kRing = 3 * 176400;  // three seconds of 16-bit stereo at 44,100 Hz

class StreamTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  }
  static WAVEFORMATEX Stereo() { return {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}; }
  // Waits for a worker thread to bring a condition about, bounded on the real clock by a hang
  // guard: a worker that stopped fails the test.
  static bool Eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }
  // Gives the workers time to act on something they must not act on.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
  static std::vector<BYTE> Pattern(size_t n, int seed) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + seed);
    return bytes;
  }
  static std::vector<uint8_t> RingBytes(DirectSoundStream& stream) {
    return platform_testing::SoundBufferOf(stream.m_pSoundBuffer).pcm;
  }
};

}  // namespace

TEST_F(StreamTest, RingTakesWhatFitsWrapsAcrossItsEndAndCountsAFullRing) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  EXPECT_EQ(stream.GetAvailableSize(), kRing);
  WAVEFORMATEX wfx = {};
  stream.GetFormat(&wfx);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
  EXPECT_FALSE(stream.Stop());  // not playing: nothing changes

  // Exactly the free size fits; the ring is then full, and one byte more is refused.
  const std::vector<BYTE> whole = Pattern(kRing, 1);
  ASSERT_TRUE(stream.AddSoundData(whole.data(), kRing));
  EXPECT_EQ(stream.GetAvailableSize(), 0u);
  const BYTE one = 9;
  EXPECT_FALSE(stream.AddSoundData(&one, 1));
  EXPECT_TRUE(Logged("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
  EXPECT_EQ(RingBytes(stream), std::vector<uint8_t>(whole.begin(), whole.end()));

  // One second played frees one second; a write across the end goes into two regions.
  ASSERT_TRUE(stream.Play());
  platform_testing::AdvanceClockMs(1000);
  EXPECT_EQ(stream.GetAvailableSize(), 176400u);
  DirectSoundStream wrapping;
  ASSERT_TRUE(wrapping.Create(g_pDS, Stereo()));
  const std::vector<BYTE> first = Pattern(400000, 2), second = Pattern(200000, 3);
  ASSERT_TRUE(wrapping.AddSoundData(first.data(), 400000));
  ASSERT_TRUE(wrapping.Play());
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(wrapping.AddSoundData(second.data(), 200000));
  EXPECT_EQ(wrapping.m_uWriteOffset, 200000u - (kRing - 400000u));
  const std::vector<uint8_t> ring = RingBytes(wrapping);
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + (kRing - 400000), ring.begin() + 400000));
  EXPECT_TRUE(std::equal(second.begin() + (kRing - 400000), second.end(), ring.begin()));
}

TEST_F(StreamTest, StreamRunsDryOnlyOnceTheClockCoversWhatWasWritten) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  const std::vector<BYTE> second = Pattern(176400, 4);
  ASSERT_TRUE(stream.AddSoundData(second.data(), 176400));
  ASSERT_TRUE(stream.Play());
  platform_testing::AdvanceClockMs(900);
  Settle();
  EXPECT_TRUE(stream.IsPlaying());
  EXPECT_FALSE(stream.m_bRanDry);
  platform_testing::AdvanceClockMs(150);
  ASSERT_TRUE(Eventually([&] { return !stream.IsPlaying(); }));
  EXPECT_TRUE(stream.m_bRanDry);
  EXPECT_TRUE(stream.IsFinished());
  EXPECT_EQ(stream.m_uTotalWritten, 0u);
  EXPECT_EQ(stream.m_uWriteOffset, 0u);
  EXPECT_EQ(stream.GetAvailableSize(), kRing);
}

// Elapsed play time is counted in 64 bits: past 2^32 ms (49.7 days) a 32-bit count would start
// again near 0 and the ring would never be found dry.
TEST_F(StreamTest, StreamPlayingLongerThanFortyNineDaysStillRunsDryWhenTheClockPassesWhatWasWritten) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  const std::vector<BYTE> second = Pattern(176400, 5);
  ASSERT_TRUE(stream.AddSoundData(second.data(), 176400));
  ASSERT_TRUE(stream.Play());
  // As though 50 days had been written while it played.
  const uint64_t kFiftyDaysMs = 50ull * 86400 * 1000;
  stream.m_uTotalWritten = kFiftyDaysMs * 176400 / 1000;
  platform_testing::AdvanceClockMs(static_cast<DWORD>(kFiftyDaysMs / 2));
  platform_testing::AdvanceClockMs(static_cast<DWORD>(kFiftyDaysMs / 2 - 1000));
  Settle();
  EXPECT_TRUE(stream.IsPlaying());
  platform_testing::AdvanceClockMs(2000);
  ASSERT_TRUE(Eventually([&] { return !stream.IsPlaying(); }));
  EXPECT_TRUE(stream.m_bRanDry);
}

// A looped stream in wallpaper mode runs for days: the count of bytes written passes 2^32 after
// 6.76 hours at 44,100 Hz stereo and must not be taken for an empty ring then.
TEST_F(StreamTest, StreamPlaysOnPastFourGigabytesWrittenAndRunsDryOnlyWhenTheClockCatchesUp) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  const std::vector<BYTE> second = Pattern(176400, 8);
  ASSERT_TRUE(stream.AddSoundData(second.data(), 176400));
  ASSERT_TRUE(stream.AddSoundData(second.data(), 176400));
  ASSERT_TRUE(stream.Play());
  // Two seconds ahead of the clock all along: one second played, one second written.
  const uint64_t kSeconds = (uint64_t{1} << 32) / 176400 + 2;
  for (uint64_t s = 0; s < kSeconds; ++s) {
    platform_testing::AdvanceClockMs(1000);
    ASSERT_TRUE(stream.AddSoundData(second.data(), 176400)) << s;
  }
  ASSERT_GT(stream.m_uTotalWritten.load(), uint64_t{1} << 32);
  Settle();
  EXPECT_TRUE(stream.IsPlaying());
  EXPECT_FALSE(stream.m_bRanDry);
  platform_testing::AdvanceClockMs(1500);
  Settle();
  EXPECT_TRUE(stream.IsPlaying());
  platform_testing::AdvanceClockMs(600);
  ASSERT_TRUE(Eventually([&] { return !stream.IsPlaying(); }));
  EXPECT_TRUE(stream.m_bRanDry);
}

TEST_F(StreamTest, VolumeSetWhileMutedIsAppliedOnUnmute) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  ASSERT_TRUE(stream.SetVolume(80));
  stream.ToggleMute();
  EXPECT_TRUE(stream.SetVolume(40));
  EXPECT_EQ(platform_testing::SoundBufferOf(stream.m_pSoundBuffer).volume, DSBVOLUME_MIN);
  stream.ToggleMute();
  EXPECT_EQ(platform_testing::SoundBufferOf(stream.m_pSoundBuffer).volume, PercentToAttenuation(40));
}

TEST_F(StreamTest, LostRingIsRestoredAndTheOffsetGoesOnFromWhereTheDataWent) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, Stereo()));
  const std::vector<BYTE> early = Pattern(100000, 5), late = Pattern(50000, 6);
  ASSERT_TRUE(stream.AddSoundData(early.data(), 100000));
  ASSERT_TRUE(stream.Play());
  platform_testing::AdvanceClockMs(200);
  platform_testing::LoseSoundBuffers();
  ASSERT_TRUE(stream.AddSoundData(late.data(), 50000));
  const UINT end = stream.m_uWriteOffset;
  const std::vector<uint8_t> ring = RingBytes(stream);
  for (UINT i = 0; i < 50000; ++i) ASSERT_EQ(ring[(end + kRing - 50000 + i) % kRing], late[i]) << i;
  // The next piece follows straight on.
  const std::vector<BYTE> next = Pattern(1000, 7);
  ASSERT_TRUE(stream.AddSoundData(next.data(), 1000));
  const std::vector<uint8_t> after = RingBytes(stream);
  for (UINT i = 0; i < 1000; ++i) ASSERT_EQ(after[(end + i) % kRing], next[i]) << i;
}

namespace {

class OggStreamTest : public StreamTest {
 protected:
  // An Ogg file of the tone, `frames` long (stereo at 44,100 Hz unless told); its decoded PCM in *pcm.
  std::string Piece(const std::string& name, size_t frames, std::vector<uint8_t>* pcm = nullptr,
                    int channels = 2, int rate = 44100) {
    const std::string path = File(name, EncodeOgg(MakeTone(frames, channels, rate), channels, rate));
    if (pcm) {
      COggSoundRead reader;
      EXPECT_EQ(reader.Open(0, path.c_str()), S_OK);
      pcm->resize(reader.GetSize());
      UINT read = 0;
      reader.Read(reader.GetSize(), pcm->data(), &read);
    }
    return path;
  }
  std::unique_ptr<COggStream> Open(const std::string& path) {
    auto ogg = std::make_unique<COggStream>();
    EXPECT_TRUE(ogg->Init());
    EXPECT_TRUE(ogg->Open(0, path.c_str()));
    return ogg;
  }
  static bool Full(COggStream& ogg) { return ogg.m_pStream->GetAvailableSize() <= COggStream::kRefillAbove; }
  static bool LoggedStarting(const std::string& start) {
    for (const std::string& m : LogMessages())
      if (m.rfind(start, 0) == 0) return true;
    return false;
  }
};

}  // namespace

TEST_F(OggStreamTest, LoopedPieceLiesInTheRingTwiceSampleForSample) {
  std::vector<uint8_t> pcm;
  auto ogg = Open(Piece("short.ogg", 22050, &pcm));  // 0.5 s, shorter than the ring
  ASSERT_TRUE(ogg->Play(true));
  EXPECT_EQ(ogg->m_nState, 4);
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  const std::vector<uint8_t> ring = platform_testing::SoundBufferOf(ogg->m_pStream->m_pSoundBuffer).pcm;
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin()));
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin() + pcm.size()));
}

// A piece the play itself decodes whole (shorter than one decode piece): looped, it lies in the ring
// again right behind itself; played once, one silence follows it.
TEST_F(OggStreamTest, APieceItsPlayDecodesWholeLoopsWithoutAGapAndEndsWithOneSilence) {
  std::vector<uint8_t> pcm;
  const std::string path = Piece("tiny.ogg", 4410, &pcm);  // 0.1 s
  ASSERT_LT(pcm.size(), static_cast<size_t>(COggStream::kDecodePiece));
  {
    SCOPED_TRACE("looped");
    auto ogg = Open(path);
    ASSERT_TRUE(ogg->Play(true));
    ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
    const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
    ASSERT_GE(ring.size(), 3 * pcm.size());
    for (size_t at = 0; at < 3 * pcm.size(); at += pcm.size())
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin() + at)) << "at byte " << at;
  }
  SCOPED_TRACE("once");
  auto ogg = Open(path);
  ASSERT_TRUE(ogg->Play(false));
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3 && !HoldsFile(path); }));
  EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, pcm.size() + 17640);
}

// Three seconds of mono below about 6.8 kHz are fewer bytes than one full decode piece: such a
// ring is filled in smaller pieces, with the track's own samples.
TEST_F(OggStreamTest, LowRateMonoRingsSmallerThanOnePieceFillWithTheDecodedSamples) {
  for (int rate : {4000, 6000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    std::vector<uint8_t> pcm;
    auto ogg = Open(Piece("low.ogg", 5 * static_cast<size_t>(rate), &pcm, 1, rate));
    ASSERT_TRUE(ogg->m_pStream);
    const UINT ring = ogg->m_pStream->GetSize();
    ASSERT_LT(ring, static_cast<UINT>(COggStream::kDecodePiece));
    ASSERT_GE(pcm.size(), ring);
    ASSERT_TRUE(ogg->Play(false));
    ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->m_uTotalWritten >= ring; }));
    const std::vector<uint8_t> bytes = platform_testing::SoundBufferOf(ogg->m_pStream->m_pSoundBuffer).pcm;
    ASSERT_EQ(bytes.size(), ring);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pcm.begin()));
    EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(ring));  // heard, not silence
  }
}

// Played once, the piece lets its file go once its decoding met the end, while its ring still
// plays: a later play, or a rewind and a play, opens it again and plays it whole.
TEST_F(OggStreamTest, PiecePlayedOnceEndsWithSilenceThenStopsAndReplaysWholeFromTheStart) {
  std::vector<uint8_t> pcm;
  const std::string path = Piece("short.ogg", 22050, &pcm);
  auto ogg = Open(path);
  for (const char* how : {"first play", "played again", "rewound, then played"}) {
    SCOPED_TRACE(how);
    if (how[0] == 'r') {
      ASSERT_TRUE(ogg->Rewind());
      EXPECT_TRUE(HoldsFile(path));
    }
    ASSERT_TRUE(ogg->Play(false));
    ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3 && !HoldsFile(path); }));
    EXPECT_TRUE(ogg->IsPlaying());
    // From the beginning, at the start of the ring: all of it, then its silence.
    const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin()));
    EXPECT_EQ(std::vector<uint8_t>(ring.begin() + pcm.size(), ring.begin() + pcm.size() + 17640),
              std::vector<uint8_t>(17640, 0));
    EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, pcm.size() + 17640);
    platform_testing::AdvanceClockMs(650);  // the piece and its silence
    ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
    EXPECT_FALSE(ogg->IsPlaying());
  }
  for (const std::string& m : LogMessages())
    EXPECT_TRUE(m.find("error") == std::string::npos && m.find("FAILED") == std::string::npos) << m;
}

// A file let go at the end of a play and changed before the next is opened again with the open's
// checks: one that is no longer Ogg, or no longer in the ring's format, is refused with a line and
// not played, and the file made right plays whole at the play after.
TEST_F(OggStreamTest, AFileChangedAfterItsPlayIsCheckedAgainAtTheNextPlay) {
  const struct {
    const char* how;
    std::vector<uint8_t> bytes;
    std::string line;
  } changes[] = {
      {"no longer Ogg", std::vector<uint8_t>(4096, 'x'), "  CCOggSoundRead::Open error: ov_open returned -132\n"},
      {"another format", EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050),
       "  COggSoundRead::Reset error: "},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.how);
    ResetMainLog();
    std::vector<uint8_t> pcm;
    const std::string path = Piece("changed.ogg", 22050, &pcm);
    auto ogg = Open(path);
    ASSERT_TRUE(ogg->Play(false));
    ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3 && !HoldsFile(path); }));
    platform_testing::AdvanceClockMs(650);
    ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
    WriteBytes(path, change.bytes);
    EXPECT_FALSE(ogg->Play(false));
    EXPECT_FALSE(ogg->IsPlaying());
    EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, 0u) << "something of it went into the ring";
    EXPECT_TRUE(LoggedStarting(change.line)) << GetMainLog()->GetText();
    EXPECT_TRUE(Logged("m_pOggStream->Reset FAILED: 80004005\n")) << GetMainLog()->GetText();
    Piece("changed.ogg", 22050, &pcm);
    ASSERT_TRUE(ogg->Play(false));
    ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3; }));
    const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin()));
    EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, pcm.size() + 17640);
  }
}

// A piece whose pages repeat decodes twice what it announced: it plays all of it, then its silence,
// and ends as any piece does, not through the failures of reading past its end.
TEST_F(OggStreamTest, PieceThatDecodesMoreThanItAnnouncedPlaysToItsEndAndStops) {
  const std::string path = File("repeats.ogg", OggWithRepeatedPages());
  std::vector<uint8_t> pcm;
  {
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
    std::vector<BYTE> piece(4096);
    UINT read = 1;
    for (int calls = 0; calls < 1000 && reader.Read(4096, piece.data(), &read) == S_OK && read > 0; ++calls)
      pcm.insert(pcm.end(), piece.begin(), piece.begin() + read);
  }
  ASSERT_GT(pcm.size(), 80000u);
  auto ogg = Open(path);
  ASSERT_TRUE(ogg->Play(false));
  platform_testing::AdvanceClockMs(1000);  // room in the ring for the rest
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3; }));
  const UINT silence = 4410;  // 0.1 s of 16-bit mono at 22,050 Hz
  EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, pcm.size() + silence);
  const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin()));
  platform_testing::AdvanceClockMs(1200);
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
  EXPECT_FALSE(Logged("OggStream::Run NumFails >= 10\n"));
}

TEST_F(OggStreamTest, PlayWithoutAReaderFailsWithTheLockFree) {
  COggStream ogg;
  ASSERT_TRUE(ogg.Init());
  EXPECT_FALSE(ogg.Play(false));
  bool taken = false;
  std::thread other([&] {
    taken = TryEnterCriticalSection(&ogg.m_Lock);
    if (taken) LeaveCriticalSection(&ogg.m_Lock);
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST_F(OggStreamTest, DecodingThatFallsBehindRestartsTheRingWhileTheTrackPlays) {
  // Rings of three seconds: the low rates hold less than two refills' worth.
  const struct { int rate, channels; } formats[] = {{44100, 2}, {22050, 1}, {16000, 1}, {8000, 1}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.channels << " channel(s)");
    auto ogg = Open(Piece("long.ogg", 6 * static_cast<size_t>(f.rate), nullptr, f.channels, f.rate));
    // Holding the track's lock keeps the worker from decoding; Play takes it again on this thread.
    EnterCriticalSection(&ogg->m_Lock);
    ASSERT_TRUE(ogg->Play(false));
    const uint64_t queued = ogg->m_pStream->m_uTotalWritten;
    ASSERT_GT(queued, 0u);
    // More than what was queued plays.
    platform_testing::AdvanceClockMs(
        static_cast<DWORD>(queued * 1000 / ogg->m_pStream->m_Format.nAvgBytesPerSec + 100));
    // The stream's worker marks the ring dry, then stops it.
    ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->m_bRanDry && !ogg->m_pStream->IsPlaying(); }));
    EXPECT_EQ(ogg->m_nState, 2);
    LeaveCriticalSection(&ogg->m_Lock);
    ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->IsPlaying(); }));
    EXPECT_EQ(ogg->m_nState, 2);
    EXPECT_GT(ogg->m_pStream->m_uTotalWritten, 0u);
  }
}

// Decoding that falls behind near the end: the ring runs dry with less left to decode than a
// restart waits for. The rest of the music and its silence still play, and then it ends.
TEST_F(OggStreamTest, DecodingThatFallsBehindNearTheEndStillPlaysTheRest) {
  std::vector<uint8_t> pcm;
  // 0.6 s: the two pieces Play decodes leave 0.14 s.
  auto ogg = Open(Piece("near_end.ogg", 26460, &pcm));
  EnterCriticalSection(&ogg->m_Lock);
  ASSERT_TRUE(ogg->Play(false));
  const uint64_t queued = ogg->m_pStream->m_uTotalWritten;
  ASSERT_EQ(queued, 2u * COggStream::kDecodePiece);
  const uint64_t rest = pcm.size() - queued;
  ASSERT_GT(rest, 0u);
  ASSERT_LT(rest + ogg->m_pStream->m_Format.nAvgBytesPerSec / 10, COggStream::kRefillAbove + 1u);
  platform_testing::AdvanceClockMs(static_cast<DWORD>(queued * 1000 / ogg->m_pStream->m_Format.nAvgBytesPerSec + 100));
  ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->m_bRanDry && !ogg->m_pStream->IsPlaying(); }));
  LeaveCriticalSection(&ogg->m_Lock);
  // The rest, then 0.1 s of silence, from the start of the ring, playing.
  ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->IsPlaying() || ogg->m_nState == 1; }));
  EXPECT_EQ(ogg->m_nState, 3);
  EXPECT_TRUE(ogg->m_pStream->IsPlaying());
  EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, rest + ogg->m_pStream->m_Format.nAvgBytesPerSec / 10);
  const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
  EXPECT_TRUE(std::equal(pcm.begin() + static_cast<std::ptrdiff_t>(queued), pcm.end(), ring.begin()));
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
  EXPECT_FALSE(ogg->m_pStream->IsPlaying());
}

namespace {

// Holds a worker once at a moment (a seam it calls there) until let go, at the latest as it goes out
// of scope: declared after what the worker belongs to, it lets go before that is closed.
class HeldMoment {
 public:
  std::function<void()> Seam() {
    return [state = m_state] {
      std::unique_lock<std::mutex> lock(state->mutex);
      if (state->letGo) return;
      state->reached = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->letGo; });
    };
  }
  bool WaitReached(int ms) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_state->reached; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->letGo = true;
    m_state->changed.notify_all();
  }
  ~HeldMoment() { LetGo(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, letGo = false;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

// A pause or a stop at the moment the ring ran dry near the end, while the worker waits to write the
// rest, or once it has written it and the end and has yet to restart the ring: the worker neither
// refills nor restarts the ring while the music is paused or stopped. Resumed, the rest and its
// silence play; played again after the stop, it starts at its beginning.
TEST_F(OggStreamTest, APauseOrAStopWhenTheRingRanDryNearTheEndIsKeptUntilPlayGoesOn) {
  std::vector<uint8_t> pcm;
  // 1.2 s: Play's two pieces leave more than a restart waits for, and the refill writes the end.
  const std::string path = Piece("near_end.ogg", 52920, &pcm);
  ASSERT_GE(pcm.size(), 4u * COggStream::kDecodePiece + 1);
  const int bound = static_cast<int>(ScaledSeconds(5) * 1000);
  for (const bool refilled : {false, true}) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(stop ? "stopped" : "paused") + (refilled ? " once refilled" : " before the refill"));
      auto ogg = Open(path);
      HeldMoment beforeRestart;
      if (refilled) ogg->m_fnBeforeRestart = beforeRestart.Seam();
      // Holding the track's lock keeps the worker from writing; Play takes it again on this thread.
      EnterCriticalSection(&ogg->m_Lock);
      ASSERT_TRUE(ogg->Play(false));
      const uint64_t queued = ogg->m_pStream->m_uTotalWritten;
      ASSERT_EQ(queued, 2u * COggStream::kDecodePiece);
      ASSERT_TRUE(platform_testing::WaitForCriticalSectionWaiters(&ogg->m_Lock, 1, bound)) << "the worker never came to write";
      // What was queued plays, and the ring runs dry as its own worker finds it: stopped, marked dry.
      platform_testing::AdvanceClockMs(static_cast<DWORD>(queued * 1000 / ogg->m_pStream->m_Format.nAvgBytesPerSec + 100));
      ogg->m_pStream->m_bRanDry = true;
      ogg->m_pStream->Stop();
      ASSERT_FALSE(ogg->m_pStream->IsPlaying());
      if (refilled) {
        LeaveCriticalSection(&ogg->m_Lock);
        ASSERT_TRUE(beforeRestart.WaitReached(bound)) << "the worker never refilled the ring";
        EnterCriticalSection(&ogg->m_Lock);
        ASSERT_EQ(ogg->m_nState, 3);  // the end written
        ASSERT_EQ(ogg->m_pStream->m_uTotalWritten, pcm.size() - queued + ogg->m_pStream->m_Format.nAvgBytesPerSec / 10);
      }
      ASSERT_TRUE(stop ? ogg->Stop() : ogg->Pause());
      const int state = ogg->m_nState;
      EXPECT_EQ(state, stop ? 1 : 5);
      const uint64_t written = ogg->m_pStream->m_uTotalWritten;
      const std::vector<uint8_t> ring = RingBytes(*ogg->m_pStream);
      // The worker comes to the lock again (to refill, or to restart), and this thread takes it again
      // once the worker has left it.
      beforeRestart.LetGo();
      ASSERT_TRUE(platform_testing::WaitForCriticalSectionWaiters(&ogg->m_Lock, 1, bound));
      LeaveCriticalSection(&ogg->m_Lock);
      ASSERT_TRUE(platform_testing::WaitForCriticalSectionWaiters(&ogg->m_Lock, 0, bound));
      EnterCriticalSection(&ogg->m_Lock);
      EXPECT_EQ(ogg->m_nState, state);
      EXPECT_FALSE(ogg->m_pStream->IsPlaying()) << "restarted while the music was not playing";
      EXPECT_EQ(ogg->m_pStream->m_uTotalWritten, written) << "written to while the music was not playing";
      EXPECT_EQ(RingBytes(*ogg->m_pStream), ring);
      LeaveCriticalSection(&ogg->m_Lock);
      if (stop) {
        ASSERT_TRUE(ogg->Play(false));
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2 * COggStream::kDecodePiece, RingBytes(*ogg->m_pStream).begin()));
      } else {
        ASSERT_TRUE(ogg->Resume());
        ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3; }));
        ASSERT_TRUE(Eventually([&] { return ogg->m_pStream->IsPlaying(); }));
        const std::vector<uint8_t> rest = RingBytes(*ogg->m_pStream);
        EXPECT_TRUE(std::equal(pcm.begin() + static_cast<std::ptrdiff_t>(queued), pcm.end(), rest.begin()));
      }
    }
  }
}

TEST_F(OggStreamTest, TenFailuresInARowStopTheMusicScatteredOnesDoNot) {
  // Each failed step loses its decoded piece: played once, the music must outlast ten of them after
  // a full ring, or its end (written as a success) comes first.
  auto ogg = Open(Piece("long.ogg", 10 * 44100));
  // Nine failed steps, then the ring fills; nine more after a second has played.
  // Looped, so that the pieces the failures lose never bring the end.
  platform_testing::FailAfter("IDirectSoundBuffer::Lock", 2, 9, E_FAIL);
  ASSERT_TRUE(ogg->Play(true));
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  platform_testing::FailNext("IDirectSoundBuffer::Lock", 9, E_FAIL);
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  EXPECT_EQ(ogg->m_nState, 4);
  EXPECT_FALSE(Logged("OggStream::Run NumFails >= 10\n"));

  // Ten in a row end the worker and stop the music.
  ASSERT_TRUE(ogg->Play(false));
  platform_testing::FailNext("IDirectSoundBuffer::Lock", 10, E_FAIL);
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
  EXPECT_TRUE(Logged("OggStream::Run NumFails >= 10\n"));
  EXPECT_FALSE(ogg->m_pStream->IsPlaying());

  // A later play starts a new worker that keeps the ring filled.
  ASSERT_TRUE(ogg->Play(true));
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  EXPECT_TRUE(ogg->IsPlaying());
}

// The owner's abort (the music player's end) fails every later step of the reader: the decoding
// worker's reads, its stop after ten of them, and the stop's and close's rewinds fail quietly, as
// nothing is wrong with the file.
TEST_F(OggStreamTest, StepsThatFailAfterTheOwnersAbortSayNothing) {
  auto ogg = Open(Piece("long.ogg", 10 * 44100));
  ASSERT_TRUE(ogg->Play(false));
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  ogg->Abort();
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
  ogg->Stop();
  ogg->Close();
  for (const std::string& line : LogMessages()) {
    EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(line.find("NumFails"), std::string::npos) << line;
  }
}

// A close while the decoding is held in a read of a file that stopped answering gives the stream up
// within its bound (false: its owner keeps it), freeing nothing the decoding still uses: once the
// read is let go, the decoding ends on what it holds (the sanitizer build sees any use of what was
// freed).
TEST_F(OggStreamTest, ACloseThatGivesUpOnADecodingHeldInAReadFreesNothingTheDecodingUses) {
  COggStream* ogg = Open(Piece("held.ogg", 10 * 44100)).release();
  KeepForEver(ogg);  // given up: never freed
  ASSERT_TRUE(ogg->Play(false));
  ASSERT_TRUE(Eventually([&] { return Full(*ogg); }));
  const int threads = CountsOf().threads;
  // The clock drains the ring: the decoding refills it, and its read holds.
  platform_testing::StallFileReads("held.ogg", 0);
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
  const auto start = std::chrono::steady_clock::now();
  std::future<bool> close = std::async(std::launch::async, [ogg] { return ogg->Close(COggStream::kCloseWithinMs); });
  const bool returned =
      close.wait_for(HangGuard(std::chrono::milliseconds(COggStream::kCloseWithinMs))) == std::future_status::ready;
  const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  platform_testing::StallFileReads("", 0);
  EXPECT_TRUE(returned) << "the close waited for the decoding held in its read";
  std::printf("the close gave up after %.0f ms (within %u ms)\n", tookMs, unsigned(COggStream::kCloseWithinMs));
  EXPECT_FALSE(close.get());
  EXPECT_TRUE(Eventually([&] { return CountsOf().threads < threads; })) << "the decoding did not end";
}

TEST_F(OggStreamTest, PauseAndResumeFromOnceAndLooped) {
  // Longer than the ring refilled after each stop, so that played once its end is never written.
  auto ogg = Open(Piece("long.ogg", 10 * 44100));
  struct Case {
    bool looped;
    int playing, paused;
  } cases[] = {{false, 2, 5}, {true, 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.looped);
    ASSERT_TRUE(ogg->Play(c.looped));
    ASSERT_TRUE(ogg->Pause());
    EXPECT_EQ(ogg->m_nState, c.paused);
    EXPECT_FALSE(ogg->IsPlaying());
    EXPECT_FALSE(platform_testing::SoundBufferOf(ogg->m_pStream->m_pSoundBuffer).playing);
    ASSERT_TRUE(ogg->Resume());
    EXPECT_EQ(ogg->m_nState, c.playing);
    // The worker decodes again and the ring plays.
    ASSERT_TRUE(Eventually([&] { return Full(*ogg) && ogg->m_pStream->IsPlaying(); }));
    EXPECT_EQ(ogg->m_nState, c.playing);
  }
}

namespace {

class DirectShowTrackTest : public StreamTest {
 protected:
  // A stereo 44,100 Hz WAVE file of `seconds` of the tone.
  std::string Wave(const std::string& name, double seconds) {
    WaveSpec spec;
    spec.channels = 2;
    spec.rate = 44100;
    return File(name, MakeWave(Bytes(MakeTone(static_cast<size_t>(seconds * 44100), 2, 44100)), spec));
  }
  std::unique_ptr<DirectShowObject> Open(const std::string& path) {
    auto object = std::make_unique<DirectShowObject>();
    EXPECT_TRUE(object->Init());
    EXPECT_TRUE(object->Open(path));
    return object;
  }
  static platform_testing::FilterGraphState Graph() { return platform_testing::FilterGraphs().back(); }
};

}  // namespace

TEST_F(DirectShowTrackTest, PlayedOnceStopsRewoundLoopedRestartsAtEachEnd) {
  auto once = Open(Wave("once.wav", 0.3));
  ASSERT_TRUE(once->Play(false));
  platform_testing::AdvanceClockMs(310);
  ASSERT_TRUE(Eventually([&] { return !once->IsPlaying(); }));
  EXPECT_EQ(once->m_nState, 1);
  EXPECT_EQ(Graph().state, 0);
  EXPECT_EQ(once->GetPosition(), 0.0f);
  once.reset();

  auto looped = Open(Wave("looped.wav", 0.3));
  ASSERT_TRUE(looped->Play(true));
  for (int end = 0; end < 2; ++end) {
    platform_testing::AdvanceClockMs(310);
    ASSERT_TRUE(Eventually([&] { return Graph().position == 0.0; })) << end;
    EXPECT_TRUE(looped->IsPlaying());
    EXPECT_EQ(Graph().state, 2);
  }
}

TEST_F(DirectShowTrackTest, UnrenderableFileIsRefused) {
  DirectShowObject object;
  ASSERT_TRUE(object.Init());
  EXPECT_FALSE(object.Open(File("notes.mp3", std::vector<uint8_t>(3000, 'a'))));
  EXPECT_TRUE(Logged("m_pGraphBuilder->RenderFile FAILED: 80040265: " + Path("notes.mp3") + "\n"));
}

TEST_F(DirectShowTrackTest, AbortStopsTheObjectAndALaterPlayWorks) {
  auto object = Open(Wave("song.wav", 0.3));
  ASSERT_TRUE(object->Play(false));
  platform_testing::AdvanceClockMs(100);
  platform_testing::AbortFilterGraphs();
  ASSERT_TRUE(Eventually([&] { return !object->IsPlaying(); }));
  EXPECT_EQ(object->m_nState, 1);
  // A new worker waits for the end of the next play.
  ASSERT_TRUE(object->Play(false));
  platform_testing::AdvanceClockMs(210);
  ASSERT_TRUE(Eventually([&] { return !object->IsPlaying(); }));
  EXPECT_EQ(object->GetPosition(), 0.0f);
}

TEST_F(DirectShowTrackTest, PausedPlayWaitsAndResumedReachesTheEnd) {
  auto object = Open(Wave("song.wav", 0.3));
  ASSERT_TRUE(object->Play(false));
  platform_testing::AdvanceClockMs(100);
  ASSERT_TRUE(object->Pause());
  EXPECT_EQ(object->m_nState, 3);
  platform_testing::AdvanceClockMs(1000);
  Settle();
  EXPECT_EQ(object->m_nState, 3);
  EXPECT_NEAR(object->GetPosition(), 0.1f, 1e-5f);
  ASSERT_TRUE(object->Resume());
  EXPECT_TRUE(object->IsPlaying());
  platform_testing::AdvanceClockMs(210);
  ASSERT_TRUE(Eventually([&] { return !object->IsPlaying(); }));
  EXPECT_EQ(object->m_nState, 1);
}

TEST_F(StreamTest, PlayingTracksOfBothKindsAreDestroyedWithoutAHang) {
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::string wave = File("w.wav", MakeWave(Bytes(MakeTone(44100, 2, 44100)), spec));
  const std::string ogg = File("o.ogg", EncodeOgg(MakeTone(44100, 2, 44100), 2, 44100));
  for (int round = 0; round < 100; ++round) {
    auto stream = std::make_unique<COggStream>();
    ASSERT_TRUE(stream->Init() && stream->Open(0, ogg.c_str()));
    ASSERT_TRUE(stream->Play(round % 2 == 0));
    auto object = std::make_unique<DirectShowObject>();
    ASSERT_TRUE(object->Init() && object->Open(wave));
    ASSERT_TRUE(object->Play(round % 2 == 1));
    platform_testing::AdvanceClockMs(round % 3 * 400);
  }
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
}
