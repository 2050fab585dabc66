// The garden's sounds and music: what plays and at which volume over the start-up fade, the music
// tracks from the built-in music or the user's playlist, the sounds' tuning, and a run without a
// sound device.
#include <gtest/gtest.h>

#include <platform_testing.h>
#include <testing/dsound.h>
#include <testing/dshow.h>
#include <testing/dsound_plays.h>
#include <testing/journal_switch.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "D3DAppLoopState.h"
#include "DirectSoundDevice.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "MusicTrack.h"
#include "OggStream.h"
#include "Object.h"
#include "Scene.h"
#include "SoundObject.h"
#include "SoundRead.h"
#include "SystemUtils.h"
#include "VellinGarden.h"
#include "garden_fixture.h"
#include "started_garden.h"
#include "support/time_scale.h"

namespace garden_sounds {

LONG BufferVolume(const SoundObject* sound) { return platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume; }
// A music percentage on the built-in track's scale of 0 to 30, as the track computes it.
int OnBuiltInScale(int nPercent) { return static_cast<int>(30.0f * (static_cast<float>(nPercent) * 0.01f)); }

class SoundGarden : public CVellinGarden {
 public:
  SoundGarden() : CVellinGarden("") {
    m_hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    m_Tuning.SetChangeHandler(this);
    m_Settings.GetNode("SoundsVolumePercentage") = 100;
    m_Settings.GetNode("MusicVolumePercentage") = 60;
  }
  ~SoundGarden() override { ReleaseSounds(); }
  using CVellinGarden::m_bMusicOk;
  using CVellinGarden::m_bSoundOk;
  using CVellinGarden::m_fFadeLevel;
  using CVellinGarden::m_pMainScene;
  using CVellinGarden::m_pMusicPlayer;
  using CVellinGarden::m_Settings;
  using CVellinGarden::m_Sounds;
  using CVellinGarden::m_Tuning;
};

class GardenSoundsTest : public GardenFixture {
 protected:
  void SetUp() override {
    GardenFixture::SetUp();
    platform_testing::UseManualClock();
  }
  void TearDown() override {
    ReleaseDirectSound();
    GardenFixture::TearDown();
  }

  // Looped plays of one buffer from play number nFirst on (the layer plays the first sound once in silence).
  static int LoopedPlaysOf(const SoundObject* sound, size_t nFirst) {
    const auto plays = platform_testing::SoundPlays();
    int n = 0;
    for (size_t i = nFirst; i < plays.size(); ++i) n += plays[i].buffer == sound->m_pDSBuffer && plays[i].looping;
    return n;
  }
  // Waits (bounded, on the real clock) until the track's decoder has filled its ring: its worker
  // races the manual clock, and a clock moved past what it had decoded runs the ring dry, which
  // starts it again.
  static bool MusicDecoded(CMusicTrack* pTrack) {
    COggStream* pOgg = pTrack->m_pOggStream;
    if (!pOgg || !pOgg->m_pStream) return false;
    for (int i = 0; i < 2000; ++i) {
      if (pOgg->m_pStream->GetAvailableSize() <= pOgg->RefillAbove()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The built-in music's bytes under another name.
  static std::string MusicFileAs(const std::string& name) {
    HRSRC hInfo = FindSoundResource(0, "music01.ogg");
    EXPECT_NE(hInfo, nullptr);
    const char* pData = static_cast<const char*>(LockResource(LoadResource(nullptr, hInfo)));
    const std::string path = std::string(std::getenv("VELLIN_ROOT")) + "/" + name;
    std::ofstream(path, std::ios::binary).write(pData, SizeofResource(nullptr, hInfo));
    return path;
  }
};

TEST_F(GardenSoundsTest, StartFadeRaisesPictureSoundsAndMusicThenSoundsFollowTheCameraFade) {
  for (const bool bControlled : {false, true}) {
    SCOPED_TRACE(bControlled ? "controlled camera" : "camera selector");
    platform_testing::UseManualClock();
    const size_t nFirstPlay = platform_testing::SoundPlays().size();
    SoundGarden garden;
    *garden.m_Tuning.GetValue("ControlledCamera.Enable") = bControlled ? 1.0f : 0.0f;
    garden.InitSounds();
    ASSERT_TRUE(garden.m_bSoundOk && garden.m_bMusicOk);
    ASSERT_EQ(garden.m_pMusicPlayer->m_Tracks.size(), 1u);
    CMusicTrack* pTrack = garden.m_pMusicPlayer->m_Tracks[0];

    platform_testing::AdvanceClockMs(1500);
    EXPECT_EQ(garden.FrameMove(), S_OK);
    EXPECT_NEAR(garden.m_fFadeLevel, std::sin(3.14159265 / 4), 1e-5);
    EXPECT_EQ(BufferVolume(garden.GetAudio().GetWaterfallSound()), PercentToAttenuation(50));
    // The music starts looped, from silence, whatever the fade factor of its first frame.
    EXPECT_TRUE(pTrack->IsPlaying());
    EXPECT_EQ(pTrack->GetVolume(), 0);
    EXPECT_TRUE(garden.m_pMusicPlayer->m_bLooped);
    // Both loops started, looped, once.
    for (SoundObject* pSound : {garden.GetAudio().GetAmbientSound(), garden.GetAudio().GetWaterfallSound()})
      EXPECT_EQ(LoopedPlaysOf(pSound, nFirstPlay), 1) << pSound->GetName();
    const size_t nPlays = platform_testing::SoundPlays().size();

    ASSERT_TRUE(MusicDecoded(pTrack));
    platform_testing::AdvanceClockMs(1200);
    garden.FrameMove();
    EXPECT_EQ(BufferVolume(garden.GetAudio().GetWaterfallSound()), PercentToAttenuation(90));
    EXPECT_EQ(pTrack->GetVolume(), OnBuiltInScale(static_cast<int>(60 * std::sin(0.9f * 3.14159265f / 2))));

    // Past the fade the camera selector's fade (black without cameras) dips the sounds.
    ASSERT_TRUE(MusicDecoded(pTrack));
    platform_testing::AdvanceClockMs(800);
    garden.FrameMove();
    EXPECT_EQ(BufferVolume(garden.GetAudio().GetWaterfallSound()), PercentToAttenuation(bControlled ? 90 : 0));
    garden.GetCameras().Selector().SetBlackTime(0.0f);  // no fade: clear
    garden.FrameMove();
    EXPECT_EQ(BufferVolume(garden.GetAudio().GetWaterfallSound()), PercentToAttenuation(bControlled ? 90 : 100));
    EXPECT_EQ(platform_testing::SoundPlays().size(), nPlays);  // nothing started again
    EXPECT_TRUE(pTrack->IsPlaying());
  }
}

// A music percentage outside 0-100 is used clamped, in the fade and after it, and logged once
// though the fade sets the volume at every frame; the track's volume calls never fail.
TEST_F(GardenSoundsTest, MusicPercentageOutsideItsRangeIsClampedAndLoggedOnce) {
  const struct {
    int setting;
    int used;
  } cases[] = {{-40, 0}, {100000000, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const size_t logStart = GetMainLog()->GetText().size();
    platform_testing::UseManualClock();
    SoundGarden garden;
    garden.m_Settings.GetNode("UsePlaylist") = 0;
    garden.m_Settings.GetNode("MusicVolumePercentage") = c.setting;
    garden.InitSounds();
    ASSERT_EQ(garden.m_pMusicPlayer->m_Tracks.size(), 1u);
    CMusicTrack* pTrack = garden.m_pMusicPlayer->m_Tracks[0];
    for (DWORD ms = 0; ms < 4000; ms += 100) {
      platform_testing::AdvanceClockMs(100);
      garden.FrameMove();
    }
    EXPECT_EQ(pTrack->GetVolume(), OnBuiltInScale(c.used));
    const std::string log = GetMainLog()->GetText().substr(logStart);
    const std::string line = "Error: MusicVolumePercentage " + std::to_string(c.setting) +
                             " is outside 0-100; " + std::to_string(c.used) + " used.\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("SetVolume FAILED"), std::string::npos) << log;
  }
}

TEST_F(GardenSoundsTest, MusicTracksComeFromTheBuiltInMusicOrThePlaylist) {
  const std::string ogg = MusicFileAs("first.ogg");
  const std::string mp3 = MusicFileAs("second.mp3");
  const std::string upper = MusicFileAs("third.OGG");
  const std::string missing = std::string(std::getenv("VELLIN_ROOT")) + "/gone.ogg";
  struct Track {
    bool ogg;
    int maxVolume;
  };
  const struct {
    const char* name;
    int usePlaylist;
    std::string playlist;
    std::vector<Track> tracks;
  } cases[] = {
      {"built-in music", 0, ogg + "\n", {{true, 30}}},
      {"playlist", 1, ogg + "\n" + missing + "\n" + mp3 + "\n" + upper + "\n", {{true, 100}, {false, 100}, {false, 100}}},
      {"empty playlist", 1, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundGarden garden;
    garden.m_Settings.GetNode("UsePlaylist") = c.usePlaylist;
    WriteRegistryString(HKEY_LOCAL_MACHINE, garden.SettingsKey().c_str(), "PlayList", c.playlist, true);
    garden.InitSounds();
    ASSERT_EQ(garden.m_pMusicPlayer->m_Tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const CMusicTrack* pTrack = garden.m_pMusicPlayer->m_Tracks[i];
      EXPECT_EQ(pTrack->m_nType, c.tracks[i].ogg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow) << i;
      // The built-in music is opened at once; playlist entries only when their turn comes.
      EXPECT_EQ(pTrack->IsDeferred(), c.usePlaylist != 0) << i;
      EXPECT_EQ(pTrack->HasBackEnd(), c.usePlaylist == 0) << i;
      EXPECT_EQ(pTrack->m_nMinVolume, 0) << i;
      EXPECT_EQ(pTrack->m_nMaxVolume, c.tracks[i].maxVolume) << i;
    }
    // A playlist plays once through.
    platform_testing::AdvanceClockMs(100);
    garden.FrameMove();
    if (!c.tracks.empty()) {
      EXPECT_EQ(garden.m_pMusicPlayer->m_bLooped, c.usePlaylist == 0);
    }
    ReleaseDirectSound();
  }
}

// A playlist whose first entry cannot be opened: the scene's load opens nothing, and the music starts
// from the next entry within the first second, from silence, rising with the start fade; the
// damaged entry is named once.
TEST_F(GardenSoundsTest, PlaylistMusicStartsFromTheFirstEntryThatOpens) {
  const std::string damaged = std::string(std::getenv("VELLIN_ROOT")) + "/damaged.mp3";
  std::ofstream(damaged, std::ios::binary) << std::string(3000, 'a');
  const std::string music = MusicFileAs("music.ogg");
  SoundGarden garden;
  garden.m_Settings.GetNode("UsePlaylist") = 1;
  WriteRegistryString(HKEY_LOCAL_MACHINE, garden.SettingsKey().c_str(), "PlayList", damaged + "\n" + music + "\n",
                      true);
  garden.InitSounds();
  CMusicPlayer* pPlayer = garden.m_pMusicPlayer;
  ASSERT_EQ(pPlayer->m_Tracks.size(), 2u);
  EXPECT_EQ(pPlayer->m_pWorker->OpenCount(), 0);
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
  CMusicTrack* pTrack = pPlayer->m_Tracks[1];
  // Frames of 0.1 s; between two the worker is given the time (bounded) to do what it was asked.
  auto workerDone = [&] {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(20000));
    while (std::chrono::steady_clock::now() < deadline) {
      if (!pPlayer->m_Tracks[0]->IsOpening() && !pTrack->IsOpening()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  int nFirstPlaying = -1;
  std::vector<int> volumes;
  for (int frame = 0; frame < 34; ++frame) {
    platform_testing::AdvanceClockMs(100);
    garden.FrameMove();
    ASSERT_TRUE(workerDone()) << frame;
    if (nFirstPlaying < 0 && pTrack->IsPlaying()) nFirstPlaying = frame;
    if (nFirstPlaying >= 0) {
      ASSERT_TRUE(MusicDecoded(pTrack)) << frame;
      volumes.push_back(pTrack->GetVolume());
    }
  }
  ASSERT_GE(nFirstPlaying, 0);
  EXPECT_LT(nFirstPlaying, 10);
  EXPECT_LE(volumes.front(), 10);
  for (size_t i = 1; i < volumes.size(); ++i) EXPECT_GE(volumes[i], volumes[i - 1]) << i;
  EXPECT_EQ(volumes.back(), 60);
  EXPECT_EQ(platform_testing::SoundBufferOf(pTrack->m_pOggStream->m_pStream->m_pSoundBuffer).volume,
            PercentToAttenuation(60));
  EXPECT_TRUE(pPlayer->m_Tracks[0]->HasFailed());
  const std::string line = "m_pGraphBuilder->RenderFile FAILED: 80040265: " + damaged + "\n";
  const std::string log = GetMainLog()->GetText();
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(GardenSoundsTest, WaterfallIsPlacedAndSoundTuningTakesEffectAtOnce) {
  SoundGarden garden;
  garden.m_pMainScene = new Scene(nullptr);
  Object* pPlace = new Object("Dummy_sound_waterfall01");
  D3DXMatrixIdentity(&pPlace->m_mWorld);
  pPlace->m_mWorld._41 = 10, pPlace->m_mWorld._42 = 20, pPlace->m_mWorld._43 = 30;
  garden.m_pMainScene->AddObject(pPlace);
  *garden.m_Tuning.GetValue("Sounds.Ambient.MaxVolume") = 30;
  *garden.m_Tuning.GetValue("Sounds.Waterfall.MinDistance") = 200;
  *garden.m_Tuning.GetValue("Sounds.Waterfall.MaxDistance") = 100000;
  *garden.m_Tuning.GetValue("Sounds.RolloffFactor") = 1.6f;
  garden.InitSounds();
  ASSERT_TRUE(garden.m_bSoundOk);

  EXPECT_EQ(garden.GetAudio().GetWaterfallSound()->GetAttachedObject(), pPlace);
  const DS3DBUFFER placed = platform_testing::SoundBufferOf(garden.GetAudio().GetWaterfallSound()->m_pDSBuffer).params3D;
  EXPECT_FLOAT_EQ(placed.vPosition.x, 10);
  EXPECT_FLOAT_EQ(placed.vPosition.y, 30);  // y up
  EXPECT_FLOAT_EQ(placed.vPosition.z, 20);
  EXPECT_FLOAT_EQ(placed.flMinDistance, 200);
  EXPECT_FLOAT_EQ(placed.flMaxDistance, 100000);
  EXPECT_FLOAT_EQ(platform_testing::SoundListener().flRolloffFactor, 1.6f);
  EXPECT_EQ(BufferVolume(garden.GetAudio().GetAmbientSound()), PercentToAttenuation(30));

  // An edit in the tuning editor: the ceiling, the distances and the rolloff at once.
  *garden.m_Tuning.GetValue("Sounds.Ambient.MaxVolume") = 50;
  *garden.m_Tuning.GetValue("Sounds.Waterfall.MinDistance") = 300;
  *garden.m_Tuning.GetValue("Sounds.RolloffFactor") = 2.0f;
  garden.m_Tuning.OnValueChanged("Sounds.Ambient.MaxVolume", 50);
  EXPECT_EQ(BufferVolume(garden.GetAudio().GetAmbientSound()), PercentToAttenuation(50));
  EXPECT_FLOAT_EQ(platform_testing::SoundBufferOf(garden.GetAudio().GetWaterfallSound()->m_pDSBuffer).params3D.flMinDistance, 300);
  EXPECT_FLOAT_EQ(platform_testing::SoundListener().flRolloffFactor, 2.0f);
  // At half the sounds volume the ambient sound keeps its new ceiling.
  garden.SetSoundsVolume(50, false);
  EXPECT_EQ(BufferVolume(garden.GetAudio().GetAmbientSound()), PercentToAttenuation(25));
}

TEST_F(GardenSoundsTest, WithoutASoundDeviceNothingIsMadeOrPlayedAndEditsChangeNothing) {
  platform_testing::SetSoundDevicePresent(false);
  SoundGarden garden;
  garden.InitSounds();
  EXPECT_FALSE(garden.m_bSoundOk);
  EXPECT_FALSE(garden.m_bMusicOk);
  EXPECT_EQ(garden.GetAudio().GetAmbientSound(), nullptr);
  EXPECT_EQ(garden.GetAudio().GetWaterfallSound(), nullptr);
  EXPECT_TRUE(garden.m_Sounds.empty());
  garden.m_Tuning.OnValueChanged("Sounds.Ambient.MaxVolume", 50);
  for (const double ms : {1500.0, 3000.0}) {
    platform_testing::AdvanceClockMs(ms);
    EXPECT_EQ(garden.FrameMove(), S_OK);
  }
  EXPECT_TRUE(garden.m_pMusicPlayer->m_Tracks.empty());
  EXPECT_TRUE(platform_testing::SoundPlays().empty());
  EXPECT_TRUE(platform_testing::SoundBuffers().empty());
}

// The garden started as the program starts it, its frames run as the main loop runs them. Of the
// scene's drawing only the camera step runs: the sounds follow its fade.
class FramedGarden : public StartedGarden {
 public:
  HRESULT RenderScene() override {
    UpdateCamera();
    return S_OK;
  }
  using CVellinGarden::m_pMusicPlayer;
};

class GardenStartUpTest : public StartedGardenFixture {
 protected:
  void SetUp() override {
    StartedGardenFixture::SetUp();
    ResetMainLoopState();
    platform_testing::JournalEveryDevice(false);
  }
  void TearDown() override {
    platform_testing::JournalEveryDevice(true);
    ResetMainLoopState();
    StartedGardenFixture::TearDown();
  }
};

TEST_F(GardenStartUpTest, MusicAndSoundsRiseFromSilenceOverTheFirstFramesAfterALoadingLongerThanTheFade) {
  ASSERT_TRUE(RunInDesktopMode(640, 480));
  const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  const std::pair<const char*, const char*> settings[] = {
      {"GraphicsQuality", "2: 1"}, {"MusicVolumePercentage", "2: 100"}, {"SoundsVolumePercentage", "2: 100"}};
  for (const auto& setting : settings)
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, setting.first, setting.second, true), S_OK);
  auto garden = std::make_unique<FramedGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  ASSERT_EQ(garden->m_pMusicPlayer->m_Tracks.size(), 1u);
  CMusicTrack* pTrack = garden->m_pMusicPlayer->m_Tracks[0];
  platform_testing::AdvanceClockMs(3500);  // a start-up longer than the fade
  EXPECT_FALSE(pTrack->IsPlaying());

  // Frames of 0.1 s through the fade of 3 s and a little beyond.
  struct Levels {
    int music;
    LONG waterfall, ambient;
  };
  std::vector<Levels> frames;
  for (int frame = 0; frame < 33; ++frame) {
    ASSERT_EQ(garden->Render3DEnvironment(), S_OK) << frame;
    garden->Present();
    ASSERT_TRUE(pTrack->IsPlaying()) << frame;
    frames.push_back({pTrack->GetVolume(), BufferVolume(garden->GetAudio().GetWaterfallSound()),
                      BufferVolume(garden->GetAudio().GetAmbientSound())});
    platform_testing::AdvanceClockMs(100);
  }
  // The frame that starts the music starts it and the sounds in silence; from there each
  // frame is at least as loud as the one before.
  EXPECT_EQ(frames[0].music, 0);
  EXPECT_EQ(frames[0].waterfall, DSBVOLUME_MIN);
  EXPECT_EQ(frames[0].ambient, DSBVOLUME_MIN);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].music, frames[i - 1].music) << i;
    EXPECT_GE(frames[i].waterfall, frames[i - 1].waterfall) << i;
    EXPECT_GE(frames[i].ambient, frames[i - 1].ambient) << i;
  }
  // Halfway the fade is heard; past it the music and the sounds are at their settings, which the
  // fade's last frame came short of.
  EXPECT_GT(frames[15].music, 0);
  EXPECT_GT(frames[15].waterfall, DSBVOLUME_MIN);
  EXPECT_LT(frames[29].music, 30);
  EXPECT_EQ(frames.back().music, 30);
  EXPECT_EQ(frames.back().waterfall, 0);
}

}  // namespace garden_sounds
