#include <chrono>
#include <functional>
#include <thread>

#include "MusicPlayer.h"
#include "OggStream.h"
#include "audio_fixture.h"

namespace {

class MusicPlayerTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  }
  std::string ToneWave(const std::string& name, size_t frames) {
    return File(name, MakeWave(Bytes(MakeTone(frames, 1, 22050))));
  }
  std::string ToneOgg(const std::string& name, size_t frames) {
    return File(name, EncodeOgg(MakeTone(frames, 2, 44100), 2, 44100));
  }
  static LONG Attenuation(IDirectSoundBuffer* buffer) {
    return platform_testing::SoundBufferOf(buffer).volume;
  }
  // Waits (bounded, on the real clock) for a worker thread to bring a condition about; the bound is
  // generous enough for a loaded machine.
  static bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }
};

}  // namespace

TEST_F(MusicPlayerTest, WorksWithoutTheBassLibrary) {
  CMusicPlayer player;
  EXPECT_TRUE(Logged("Loading bass library FAILED!\n"));
  EXPECT_FALSE(player.m_bBassInUse);
  EXPECT_EQ(player.m_uFullVolume, 100u);
  EXPECT_EQ(player.m_nCurrentIndex, -1);
  ASSERT_TRUE(player.AddTrack(ToneWave("t.wav", 100), 0, 0, 0, 100));
  ASSERT_EQ(player.m_Tracks.size(), 1u);
  EXPECT_NE(player.m_Tracks[0]->m_pSound, nullptr);
  // A new track starts at the bottom of its range.
  EXPECT_EQ(Attenuation(player.m_Tracks[0]->m_pSound->m_pDSBuffer), DSBVOLUME_MIN);
}

TEST_F(MusicPlayerTest, UsesTheBassLibraryWhenPresent) {
  static std::vector<std::string> calls;
  calls.clear();
  struct Bass {
    static BOOL Init(int device, DWORD freq, DWORD, HWND, const GUID*) {
      calls.push_back("Init " + std::to_string(device) + " " + std::to_string(freq));
      return TRUE;
    }
    static BOOL Free() { return TRUE; }
    static BOOL SetConfig(DWORD option, DWORD value) {
      calls.push_back("SetConfig " + std::to_string(option) + " " + std::to_string(value));
      return TRUE;
    }
    static DWORD GetConfig(DWORD) { return 7000; }
    static DWORD GetVersion() { return 0x02040000; }
    static HSTREAM StreamCreateFile(BOOL, const void*, QWORD, QWORD, DWORD) { return 5; }
    static BOOL Dword(DWORD) { return TRUE; }
    static BOOL ChannelPlay(DWORD, BOOL) { return TRUE; }
    static int ErrorGetCode() { return 2; }
    static DWORD ChannelIsActive(DWORD) { return 0; }
    static DWORD ChannelFlags(DWORD, DWORD, DWORD) { return 0; }
    static HPLUGIN PluginLoad(const char*, DWORD) { return 0; }
    static QWORD Position(DWORD, DWORD) { return 0; }
    static double Seconds(DWORD, QWORD) { return 0; }
  };
  platform_testing::RegisterLibraryDouble("bass.dll", {{"BASS_Init", &Bass::Init},
                                                       {"BASS_Free", &Bass::Free},
                                                       {"BASS_SetConfig", &Bass::SetConfig},
                                                       {"BASS_GetConfig", &Bass::GetConfig},
                                                       {"BASS_GetVersion", &Bass::GetVersion},
                                                       {"BASS_StreamCreateFile", &Bass::StreamCreateFile},
                                                       {"BASS_StreamFree", &Bass::Dword},
                                                       {"BASS_ChannelPlay", &Bass::ChannelPlay},
                                                       {"BASS_ChannelStop", &Bass::Dword},
                                                       {"BASS_ErrorGetCode", &Bass::ErrorGetCode},
                                                       {"BASS_ChannelIsActive", &Bass::ChannelIsActive},
                                                       {"BASS_ChannelFlags", &Bass::ChannelFlags},
                                                       {"BASS_PluginLoad", &Bass::PluginLoad},
                                                       {"BASS_ChannelGetPosition", &Bass::Position},
                                                       {"BASS_ChannelBytes2Seconds", &Bass::Seconds},
                                                       {"BASS_ChannelGetLength", &Bass::Position}});
  CMusicPlayer player;
  EXPECT_TRUE(player.m_bBassInUse);
  EXPECT_EQ(calls, std::vector<std::string>{"Init -1 44100"});
  EXPECT_TRUE(Logged("Using bass library 2040000\n"));
  EXPECT_TRUE(Logged("Bass: FAILED to load bassmidi.dll with error: 2!\n"));
  ASSERT_TRUE(player.AddTrack("user.mp3", 0, CMusicPlayer::kDirectShow, 0, 100));
  EXPECT_EQ(player.m_Tracks[0]->m_hBassStream, 5u);

  // The stream volume is the library's global setting: muting saves it and sets 0.
  calls.clear();
  player.ToggleMute();
  player.m_Tracks[0]->SetVolume(40);
  player.ToggleMute();
  EXPECT_EQ(calls, (std::vector<std::string>{"SetConfig 5 0", "SetConfig 5 4000"}));
}

TEST_F(MusicPlayerTest, ToggleMuteSilencesEveryTrackAndGivesTheVolumesBack) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(ToneWave("a.wav", 100), 0, 0, 0, 100));
  ASSERT_TRUE(player.AddTrack(ToneOgg("b.ogg", 20000), 0, CMusicPlayer::kOggStream, 0, 30));
  CMusicTrack* sound = player.m_Tracks[0];
  CMusicTrack* ogg = player.m_Tracks[1];
  ASSERT_NE(ogg->m_pOggStream, nullptr);
  IDirectSoundBuffer* oggBuffer = ogg->m_pOggStream->m_pStream->m_pSoundBuffer;
  sound->SetVolume(60);
  ogg->SetVolume(100);  // 30 % of the ogg's range
  EXPECT_EQ(ogg->GetVolume(), 30);
  EXPECT_EQ(Attenuation(oggBuffer), -2614);

  player.ToggleMute();
  EXPECT_EQ(Attenuation(sound->m_pSound->m_pDSBuffer), DSBVOLUME_MIN);
  EXPECT_EQ(Attenuation(oggBuffer), DSBVOLUME_MIN);
  // A volume set while muted is kept for the unmute.
  ogg->SetVolume(50);
  EXPECT_EQ(Attenuation(oggBuffer), DSBVOLUME_MIN);

  player.ToggleMute();
  EXPECT_EQ(Attenuation(sound->m_pSound->m_pDSBuffer), PercentToAttenuation(60));
  EXPECT_EQ(Attenuation(oggBuffer), PercentToAttenuation(15));
}

TEST_F(MusicPlayerTest, TrackPlayedOnceIsStoppedAndTheListStartsAgain) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(ToneWave("a.wav", 2205), 0, 0, 0, 100));  // 0.1 s
  CMusicTrack* track = player.m_Tracks[0];
  player.Play(false, false);
  EXPECT_TRUE(track->IsPlaying());
  EXPECT_EQ(player.m_nState, CMusicPlayer::kWaitEnd);
  EXPECT_EQ(Attenuation(track->m_pSound->m_pDSBuffer), 0);

  platform_testing::AdvanceClockMs(150);
  player.Update();  // the end is seen
  EXPECT_EQ(player.m_nState, CMusicPlayer::kIdle);
  player.Update();  // stop, next, play again
  EXPECT_EQ(player.m_nCurrentIndex, 0);
  EXPECT_TRUE(track->IsPlaying());

  player.Stop(false);
  EXPECT_FALSE(track->IsPlaying());
  EXPECT_EQ(player.m_nPlayingIndex, -1);
}

TEST_F(MusicPlayerTest, StopLeavesALoopedTrackThatNeedsNoWaiting) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(ToneWave("a.wav", 2205), 0, 0, 0, 100));
  player.Play(true, false);
  EXPECT_EQ(player.m_nState, CMusicPlayer::kIdle);
  player.Stop(false);
  EXPECT_TRUE(player.m_Tracks[0]->IsPlaying());
}

TEST_F(MusicPlayerTest, OggTrackStreamsDecodedMusicIntoTheRing) {
  CMusicPlayer player;
  const std::vector<int16_t> tone = MakeTone(4 * 44100, 2, 44100);  // 4 s, longer than the ring
  ASSERT_TRUE(
      player.AddTrack(File("long.ogg", EncodeOgg(tone, 2, 44100)), 0, CMusicPlayer::kOggStream, 0, 100));
  COggStream* ogg = player.m_Tracks[0]->m_pOggStream;
  DirectSoundStream* stream = ogg->m_pStream;
  ASSERT_EQ(stream->GetSize(), 3u * 176400u);
  player.Play(false, false);
  EXPECT_TRUE(player.m_Tracks[0]->IsPlaying());
  EXPECT_EQ(platform_testing::SoundBufferOf(stream->m_pSoundBuffer).playing, true);
  // The worker fills the ring up to the refill mark.
  ASSERT_TRUE(Eventually([&] { return stream->GetAvailableSize() <= COggStream::kRefillAbove; }));

  // The ring's start holds the music's start.
  std::vector<uint8_t> ring = platform_testing::SoundBufferOf(stream->m_pSoundBuffer).pcm;
  const auto* decoded = reinterpret_cast<const int16_t*>(ring.data());
  double error = 0, energy = 0;
  for (size_t i = 0; i < 44100; ++i) {
    error += double(decoded[i] - tone[i]) * (decoded[i] - tone[i]);
    energy += double(tone[i]) * tone[i];
  }
  EXPECT_LT(error / energy, 0.01);

  // As the cursor moves on, the worker writes behind it.
  const UINT written = stream->m_uTotalWritten;
  platform_testing::AdvanceClockMs(1000);
  ASSERT_TRUE(Eventually([&] { return stream->m_uTotalWritten > written; }));

  // Stopped from the player: the stream is rewound and the track no longer plays.
  ASSERT_EQ(player.m_nState, CMusicPlayer::kWaitEnd);
  player.Stop(false);
  EXPECT_FALSE(player.m_Tracks[0]->IsPlaying());
  EXPECT_FALSE(platform_testing::SoundBufferOf(stream->m_pSoundBuffer).playing);
}

TEST_F(MusicPlayerTest, OggPieceEndsWithSilenceAndStopsWhenPlayedOut) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(ToneOgg("short.ogg", 22050), 0, CMusicPlayer::kOggStream, 0, 100));  // 0.5 s
  COggStream* ogg = player.m_Tracks[0]->m_pOggStream;
  ASSERT_TRUE(ogg->Play(false));
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 3; }));
  // Played out: the stream's worker stops it and the track turns idle.
  platform_testing::AdvanceClockMs(3100);
  ASSERT_TRUE(Eventually([&] { return ogg->m_nState == 1; }));
  EXPECT_FALSE(ogg->m_pStream->IsPlaying());
  EXPECT_TRUE(ogg->m_pStream->m_bRanDry);
}

TEST_F(MusicPlayerTest, BuiltInMusicStreamsFromItsResource) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack("tone.ogg", 0, CMusicPlayer::kOggStream, 0, 100));
  COggStream* ogg = player.m_Tracks[0]->m_pOggStream;
  EXPECT_EQ(ogg->m_pReader->GetSize(), 88200u);
  EXPECT_FLOAT_EQ(player.m_Tracks[0]->GetLength(), 0.5f);
}

TEST_F(MusicPlayerTest, MissingOggFileIsNotAdded) {
  CMusicPlayer player;
  EXPECT_FALSE(player.AddTrack(Path("missing.ogg"), 0, CMusicPlayer::kOggStream, 0, 100));
  EXPECT_TRUE(player.m_Tracks.empty());
  EXPECT_TRUE(Logged("  CCOggSoundRead::Open error: fopen call failed\n"));
}
