/*
 * Checks how the application starts sound and music, loads sounds, sets their volumes, moves the
 * listener and lets everything go again. SoundsApp opens up the members the tests need, and
 * SoundsTest writes small sound files into the test root and reads the results back from the log
 * and from the simulated sound device. A typical test sets values in m_Settings first, then calls
 * InitSounds, then loads sounds, because each step uses what the one before it left. DirectSound
 * is shared by the whole process, so tests that go through several cases release the sounds and
 * then the device between rounds.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <testing/dsound_plays.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/bass_double.h"
#include "Camera.h"
#include "DirectSoundDevice.h"
#include "MusicPlayer.h"
#include "Object.h"
#include "Scene.h"
#include "SoundObject.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"
#include "sound_encode.h"

namespace {

// Makes the sound members reachable for the tests and owns the main scene that a test may give it.
class SoundsApp : public TestScreensaverApp {
 public:
  // A small popup window stands behind the application; tests use it for the Direct3D device and
  // as the target of MsgProc.
  SoundsApp() {
    m_hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  // The sounds go first because they may be attached to objects of the scene deleted next.
  // ReleaseSounds may already have run in the test, so it has to bear a second call. The scene
  // pointer is cleared because the base class destructor still runs after this one.
  ~SoundsApp() override {
    ReleaseSounds();
    delete m_pMainScene;
    m_pMainScene = nullptr;
  }
  using CScreensaverApp::m_bMusicOk;
  using CScreensaverApp::m_bMusicPlayerPending;
  using CScreensaverApp::m_bSoundInitPending;
  using CScreensaverApp::m_pMainScene;
  using CScreensaverApp::m_Sounds;
};

class SoundsTest : public AppFixture {
 protected:
  SoundsTest() { platform_testing::UseManualClock(); }
  // Runs after the test body has ended and its SoundsApp is destroyed, so the sound buffers are
  // gone before the device is released.
  ~SoundsTest() override { ReleaseDirectSound(); }

  // The temporary stream is closed when the statement ends, so the returned path names a complete
  // file. Binary mode keeps the bytes from being changed as line ends.
  static std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(std::getenv("VELLIN_ROOT")) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static std::string Wave(const std::string& name) { return File(name, MakeWave(Bytes(MakeTone(2205, 1, 22050)))); }
  static std::string Ogg(const std::string& name) { return File(name, EncodeOgg(MakeTone(2205, 1, 22050), 1, 22050)); }
  static LONG Attenuation(const SoundObject* sound) {
    return platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume;
  }
  // Counts the lines that contain the text, so a line counts once however often the text occurs in
  // it, and a part of a message is enough to match.
  static int CountLogged(const std::string& text) {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // Resets any rotation and puts the position into the fourth row, where Direct3D matrices keep
  // their translation.
  static void Place(Object* object, float x, float y, float z) {
    D3DXMatrixIdentity(&object->m_mWorld);
    object->m_mWorld._41 = x, object->m_mWorld._42 = y, object->m_mWorld._43 = z;
  }
};

}  // namespace

// Goes through the two switches with and without a sound device. A part that is switched on tries
// to start DirectSound, and one that fails warns and switches itself off.
TEST_F(SoundsTest, InitSoundsFollowsTheSwitchesAndTheDevice) {
  struct Case {
    int disableSound, disableMusic;
    bool device;
    bool soundOk, musicOk;
    int warnings;
    int disableSoundAfter, disableMusicAfter;
  };
  // Without a device, the warnings count the parts that tried: two when both are on, one when only
  // the music is on, none when both are off. After a failure the switch reads 1, as if the user
  // had turned that part off.
  const Case cases[] = {
      {0, 0, true, true, true, 0, 0, 0},
      {1, 0, true, false, true, 0, 1, 0},  // the music starts DirectSound itself
      {0, 1, true, true, false, 0, 0, 1},
      {0, 0, false, false, false, 2, 1, 1},
      {1, 0, false, false, false, 1, 1, 1},
      {1, 1, false, false, false, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DisableSound " << c.disableSound << ", DisableMusic " << c.disableMusic
                                    << (c.device ? ", device" : ", no device"));
    // The log is emptied for each case, as the counts below are meant for this round alone.
    ResetMainLog();
    platform_testing::SetSoundDevicePresent(c.device);
    SoundsApp app;
    app.m_Settings.GetNode("DisableSound") = c.disableSound;
    app.m_Settings.GetNode("DisableMusic") = c.disableMusic;
    app.InitSounds();
    EXPECT_EQ(app.m_bSoundOk, c.soundOk);
    EXPECT_EQ(app.m_bMusicOk, c.musicOk);
    // Either part is enough to bring DirectSound up, and it stays absent when neither succeeds.
    EXPECT_EQ(GetDirectSound() != nullptr, c.soundOk || c.musicOk);
    ASSERT_NE(app.m_pMusicPlayer, nullptr);  // made whatever follows
    EXPECT_EQ(CountLogged("Warning: DirectSound init failed!"), c.warnings);
    EXPECT_EQ(CountLogged(" Sound device parameters:"), c.soundOk || c.musicOk ? 1 : 0);
    // In memory only: the stored settings keep what the user chose.
    EXPECT_EQ(app.m_Settings.GetNode("DisableSound").GetInt(), c.disableSoundAfter);
    EXPECT_EQ(app.m_Settings.GetNode("DisableMusic").GetInt(), c.disableMusicAfter);
    // The read has to fail: nothing stored this value before, so finding it would mean that
    // InitSounds had written its own change to the registry.
    std::string stored;
    EXPECT_TRUE(
        FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, app.SettingsKey().c_str(), "DisableSound", stored, true)));

    // Once only.
    CMusicPlayer* player = app.m_pMusicPlayer;
    app.InitSounds();
    EXPECT_EQ(app.m_pMusicPlayer, player);
    EXPECT_EQ(CountLogged("Warning: DirectSound init failed!"), c.warnings);
    // The sounds and the player are released before the device they play on. The device is then
    // made present again so that the next case or test does not inherit its absence.
    app.ReleaseSounds();
    ReleaseDirectSound();
    platform_testing::SetSoundDevicePresent(true);
  }
}

TEST_F(SoundsTest, FirstSoundPlaysOnceInSilenceAndEverySoundTakesTheSettingsVolume) {
  SoundsApp app;
  // Set before any sound is loaded, because LoadSound gives each new sound the volume found in the
  // settings.
  app.m_Settings.GetNode("SoundsVolumePercentage") = 50;
  app.m_Settings.GetNode("DisableMusic") = 1;
  app.InitSounds();
  ASSERT_TRUE(app.m_bSoundOk);

  // The upper-case ending must still select the wave loader; the buffer checked below would be
  // missing otherwise.
  const std::string first = Wave("first.WAV");
  SoundObject* a = app.LoadSound(first.c_str(), false, false);
  ASSERT_NE(a->m_pDSBuffer, nullptr);
  EXPECT_EQ(CountLogged("Loading sound " + first), 1);
  // Played once from its start at -100 dB, then stopped and rewound, with its volume given back.
  std::vector<platform_testing::SoundPlayRecord> plays = platform_testing::SoundPlays();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].buffer, a->m_pDSBuffer);
  // The record keeps the volume at the moment of playing, whereas the buffer state read below
  // shows the one restored afterwards. Together they prove that the sound was silent only for that
  // first play.
  EXPECT_EQ(plays[0].volume, DSBVOLUME_MIN);
  EXPECT_FALSE(plays[0].looping);
  const platform_testing::SoundBufferState state = platform_testing::SoundBufferOf(a->m_pDSBuffer);
  EXPECT_FALSE(state.playing);
  EXPECT_EQ(state.playCursor, 0u);
  EXPECT_EQ(state.volume, PercentToAttenuation(50));
  EXPECT_EQ(a->m_uVolume, 50u);

  // The next sounds are only loaded: an Ogg Vorbis file (any name but ".wav"), positioned.
  SoundObject* b = app.LoadSound(std::string(Ogg("second.ogg")), true, false);
  ASSERT_NE(b->m_pDSBuffer, nullptr);
  EXPECT_TRUE(b->Is3D());
  EXPECT_EQ(Attenuation(b), PercentToAttenuation(50));
  EXPECT_EQ(platform_testing::SoundPlays().size(), 1u);
  // A sound that does not load stays in the list without a buffer.
  SoundObject* c = app.LoadSound("missing.wav", false, false);
  EXPECT_EQ(c->m_pDSBuffer, nullptr);
  // The text stops before the line number, so the check holds when the source lines move.
  EXPECT_EQ(CountLogged("Error in src/D3DApplication/ScreensaverApp, line "), 1);
  // The list keeps the order of loading and includes the sound that failed, so positions in it
  // stay matched to the calls.
  EXPECT_EQ(app.m_Sounds, (std::vector<SoundObject*>{a, b, c}));
}

// With sound switched off LoadSound still returns an object and puts it into the list, so callers
// need no null check. It has no buffer, and neither a load nor a play is recorded.
TEST_F(SoundsTest, WithoutSoundTheFirstSoundIsNotPlayed) {
  SoundsApp app;
  app.m_Settings.GetNode("DisableSound") = 1;
  app.m_Settings.GetNode("DisableMusic") = 1;
  app.InitSounds();
  SoundObject* a = app.LoadSound(Wave("a.wav").c_str(), false, false);
  EXPECT_EQ(a->m_pDSBuffer, nullptr);
  EXPECT_EQ(CountLogged("Loading sound"), 0);
  EXPECT_EQ(app.m_Sounds.size(), 1u);
  EXPECT_TRUE(platform_testing::SoundPlays().empty());
}

TEST_F(SoundsTest, VolumesFollowTheSettingsAndTheMonitor) {
  SoundsApp app;
  ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), D3D_OK);
  app.m_Settings.GetNode("SoundsVolumePercentage") = 50;
  app.m_Settings.GetNode("MusicVolumePercentage") = 60;
  app.InitSounds();
  SoundObject* flat = app.LoadSound(Wave("flat.wav").c_str(), false, false);
  SoundObject* placed = app.LoadSound(Wave("placed.wav").c_str(), true, false);
  ASSERT_TRUE(app.m_pMusicPlayer->AddTrack(Wave("music.wav"), 0, 0, 100));
  app.m_pMusicPlayer->Play(true, false);
  SoundObject* music = app.m_pMusicPlayer->m_Tracks[0]->m_pSound;

  // The given percentage scales the one from the settings, so 30 of 50 gives 15. The second
  // argument limits the call to positioned sounds, which is why the flat one stays at 50.
  app.SetSoundsVolume(30, true);  // positioned sounds only: 30 % of 50 %
  EXPECT_EQ(Attenuation(flat), PercentToAttenuation(50));
  EXPECT_EQ(Attenuation(placed), PercentToAttenuation(15));

  // The monitor goes off: sounds and music silent; it comes back: the settings' volumes.
  EXPECT_EQ(app.MsgProc(app.m_hWnd, WM_USER, 1, 0), 0);
  EXPECT_EQ(Attenuation(flat), DSBVOLUME_MIN);
  EXPECT_EQ(Attenuation(placed), DSBVOLUME_MIN);
  EXPECT_EQ(Attenuation(music), DSBVOLUME_MIN);
  EXPECT_EQ(app.m_pMusicPlayer->m_uFullVolume, 0u);
  app.MsgProc(app.m_hWnd, WM_USER, 0, 0);
  EXPECT_EQ(Attenuation(flat), PercentToAttenuation(50));
  // The positioned sound returns to 50 and not to the 15 it had before the monitor went off: the
  // message applies the settings anew and drops the earlier scaling.
  EXPECT_EQ(Attenuation(placed), PercentToAttenuation(50));
  EXPECT_EQ(Attenuation(music), PercentToAttenuation(60));
  EXPECT_EQ(app.m_pMusicPlayer->m_uFullVolume, 60u);
}

// A volume setting outside 0-100 is used clamped and logged once, though a fade sets the volume at
// every frame.
TEST_F(SoundsTest, VolumeSettingOutsideItsRangeIsClampedAndLoggedOnce) {
  SoundsApp app;
  ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), D3D_OK);
  app.m_Settings.GetNode("SoundsVolumePercentage") = 100000;
  app.InitSounds();
  SoundObject* flat = app.LoadSound(Wave("flat.wav").c_str(), false, false);
  // The last frame is 49, so the final call asks for 100 - 49 = 51 percent. The setting is clamped
  // to 100 first, and 51 percent of 100 is 51; without the clamp the result would be far above
  // full volume.
  for (int frame = 0; frame < 50; ++frame) app.SetSoundsVolume(100 - frame, false);
  EXPECT_EQ(Attenuation(flat), PercentToAttenuation(51));
  EXPECT_EQ(CountLogged("Error: SoundsVolumePercentage 100000 is outside 0-100; 100 used."), 1);
  EXPECT_EQ(CountLogged("SetVolume"), 0);
}

// The stored percentages are used within 0-100: at each bound and one step past it. A value
// outside is logged once for each setting, a value inside not at all.
TEST_F(SoundsTest, StoredPercentagesAreClampedAtTheirBounds) {
  const struct {
    int stored, used;
  } cases[] = {{-1, 0}, {0, 0}, {100, 100}, {101, 100}};
  const char* const kSettings[] = {"SoundsVolumePercentage", "MusicVolumePercentage", "GammaControl"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case needs a new root and a clean state, because the stored values and the logged lines
    // of the previous case would spoil the counts at the end.
    Reset();
    platform_testing::UseFreshRoot();
    // The prefix 2 marks an integer, the kind these settings are read as, so only the range is in
    // question here.
    const std::string text = "2: " + std::to_string(c.stored);
    for (const char* name : kSettings)
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", name,
                                    text.c_str(), true),
                S_OK);
    SoundsApp app;
    ASSERT_EQ(app.LoadSettings(), S_OK);
    // Loading leaves the value as it is; the limit is applied where a percentage is used.
    ASSERT_EQ(app.m_Settings.GetNode("SoundsVolumePercentage").GetInt(), c.stored);  // stored as it was
    ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), D3D_OK);
    app.InitSounds();
    SoundObject* flat = app.LoadSound(Wave("flat.wav").c_str(), false, false);
    ASSERT_TRUE(app.m_pMusicPlayer->AddTrack(Wave("music.wav"), 0, 0, 100));
    app.m_pMusicPlayer->Play(true, false);
    app.MsgProc(app.m_hWnd, WM_USER, 0, 0);  // the monitor back on: sounds and music at their settings
    EXPECT_EQ(Attenuation(flat), PercentToAttenuation(c.used));
    EXPECT_EQ(app.m_pMusicPlayer->m_uFullVolume, static_cast<UINT>(c.used));
    EXPECT_EQ(Attenuation(app.m_pMusicPlayer->m_Tracks[0]->m_pSound), PercentToAttenuation(c.used));
    // This read also makes sure that the third setting has been used before the log lines are
    // counted.
    EXPECT_EQ(app.PercentSetting("GammaControl"), c.used);
    for (const char* name : kSettings) {
      const std::string line = std::string("Error: ") + name + " " + std::to_string(c.stored) +
                               " is outside 0-100; " + std::to_string(c.used) + " used.";
      EXPECT_EQ(CountLogged(line), c.stored == c.used ? 0 : 1) << name;
    }
    // One line for each of the three settings, although the volumes are applied more than once.
    // This total also catches a message with different wording.
    EXPECT_EQ(CountLogged("is outside 0-100"), c.stored == c.used ? 0 : 3);
  }
}

// A volume stored as a float or a text is no volume of 0: the default's is used, and said.
TEST_F(SoundsTest, VolumeStoredAsAnotherKindKeepsTheDefault) {
  // The prefix 1 marks a float and 3 a text. Both hold 50, so a result of 100 shows that the
  // default was taken and the text was not converted.
  for (const char* stored : {"1: 50.000000", "3: 50"}) {
    SCOPED_TRACE(stored);
    Reset();
    platform_testing::UseFreshRoot();
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver",
                                  "SoundsVolumePercentage", stored, true),
              S_OK);
    SoundsApp app;
    // Read at the start and again when the scene is first set up: said once all the same.
    ASSERT_EQ(app.LoadSettings(), S_OK);
    ASSERT_EQ(app.LoadSettings(), S_OK);
    ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), D3D_OK);
    app.InitSounds();
    SoundObject* flat = app.LoadSound(Wave("flat.wav").c_str(), false, false);
    EXPECT_EQ(Attenuation(flat), PercentToAttenuation(100));
    EXPECT_EQ(CountLogged(std::string("Error: Settings value \"SoundsVolumePercentage\" skipped: \"") + stored +
                          "\" is stored where an integer is expected; 100 is used."),
              1);
  }
}

// The distance factor is one divided by the distance between the two marker objects, which tells
// DirectSound how long a unit of the scene is.
TEST_F(SoundsTest, DistanceFactorFromTheMarkers) {
  struct Case {
    const char* name;
    D3DXVECTOR3 first, second;
    bool both;
    float factor;
    const char* logged;
  };
  // The first pair is sqrt(0.36 + 0.64) = 1 apart and gives 1. The second is 100 apart and gives
  // 0.01. At distance 0 there is nothing to divide by, so the factor stays at 1 and a line says
  // why; with one marker missing it stays at 1 without a line.
  const Case cases[] = {
      {"one unit apart", {0, 0, 0}, {0.6f, 0.8f, 0}, true, 1.0f, " SetDistanceFactor: 1.000000"},
      {"100 units apart", {5, 5, 5}, {5, 5, 105}, true, 0.01f, " SetDistanceFactor: 0.010000"},
      {"at one place", {2, 2, 2}, {2, 2, 2}, true, 1.0f,
       "Dummy_meter01 and Dummy_meter02 are 0.000000 apart: the distance factor stays"},
      {"one missing", {0, 0, 0}, {0, 0, 3}, false, 1.0f, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    SoundsApp app;
    app.m_Settings.GetNode("DisableMusic") = 1;
    // The scene and its markers have to be in place before InitSounds, which is where the factor
    // is worked out.
    app.m_pMainScene = new Scene(nullptr);
    auto* first = new Object("Dummy_meter01");
    Place(first, c.first.x, c.first.y, c.first.z);
    app.m_pMainScene->AddObject(first);
    // For the incomplete case the second object gets a name that is not looked for, so the scene
    // still has two objects but only one marker.
    auto* second = new Object(c.both ? "Dummy_meter02" : "Dummy_meter03");
    Place(second, c.second.x, c.second.y, c.second.z);
    app.m_pMainScene->AddObject(second);
    app.InitSounds();
    ASSERT_TRUE(app.m_bSoundOk);
    EXPECT_FLOAT_EQ(platform_testing::SoundListener().flDistanceFactor, c.factor);
    if (c.logged)
      EXPECT_EQ(CountLogged(c.logged), 1);
    else
      EXPECT_EQ(CountLogged("SetDistanceFactor"), 0);
    app.ReleaseSounds();
    ReleaseDirectSound();
  }
}

// The scene has z pointing up and the device y, so y and z change places on the way: a camera at
// (1, 2, 3) is heard at (1, 3, 2).
TEST_F(SoundsTest, ListenerFollowsTheCurrentCameraAndSoundsTheirObjects) {
  struct Case {
    const char* name;
    D3DXMATRIX rotation;
    bool swapYZ;
    D3DVECTOR position, front, top;  // as the device holds them (y up)
  };
  const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // The rows are the camera's own axes. The front is the third row reversed, (0, -1, 0), which
  // becomes (0, 0, -1) after the exchange; the top is the second row, (1, 0, 0), which the
  // exchange leaves alone.
  const D3DXMATRIX turned(0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  const Case cases[] = {
      {"level", identity, false, {1, 3, 2}, {0, -1, 0}, {0, 0, 1}},
      {"turned", turned, false, {1, 3, 2}, {0, 0, -1}, {1, 0, 0}},
      {"axes exchanged", identity, true, {1, 2, 3}, {0, -1, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundsApp app;
    app.m_Settings.GetNode("DisableMusic") = 1;
    app.InitSounds();
    app.m_pMainScene = new Scene(nullptr);
    auto* camera = new Camera("Camera01");
    camera->m_mWorld = c.rotation;
    camera->m_mWorld._41 = 1, camera->m_mWorld._42 = 2, camera->m_mWorld._43 = 3;
    // With this set, the position reaches the device without the exchange, as (1, 2, 3).
    camera->SetSwapYZ(c.swapYZ);
    app.m_pMainScene->AddObject(camera);
    app.m_pMainScene->SetCamera(camera);
    auto* bird = new Object("Bird");
    Place(bird, 4, 5, 6);
    app.m_pMainScene->AddObject(bird);
    SoundObject* song = app.LoadSound(Wave("song.wav").c_str(), true, false);
    song->AttachToObject(bird);
    // The object moves after the sound was attached, so the sound can reach the new place only if
    // the update reads the object's matrix again. (7, 8, 9) arrives as (7, 9, 8).
    Place(bird, 7, 8, 9);

    app.UpdateSoundListener();
    const DS3DLISTENER listener = platform_testing::SoundListener();
    auto expectVector = [](const D3DVECTOR& got, const D3DVECTOR& want, const char* what) {
      EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
      EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
      EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
    };
    expectVector(listener.vPosition, c.position, "position");
    expectVector(listener.vVelocity, {0, 0, 0}, "velocity");
    expectVector(listener.vOrientFront, c.front, "front");
    expectVector(listener.vOrientTop, c.top, "top");
    // A factor of 0 turns the Doppler effect off, so a moving camera does not bend the pitch.
    EXPECT_EQ(listener.flDopplerFactor, 0.0f);
    // The sound went with its object.
    expectVector(platform_testing::SoundBufferOf(song->m_pDSBuffer).params3D.vPosition, {7, 9, 8}, "sound");
  }
}

TEST_F(SoundsTest, ReleaseSoundsDeletesTheSoundsThenStopsAndFreesTheMusic) {
  // The double has to be installed before InitSounds, since the player created there takes up the
  // BASS library.
  BassDouble::Install();
  BassDouble::files["song.mp3"] = 10.0;
  SoundsApp app;
  app.InitSounds();
  ASSERT_TRUE(app.m_pMusicPlayer->m_bBassInUse);
  ASSERT_TRUE(app.m_pMusicPlayer->AddTrack("song.mp3", CMusicPlayer::kDirectShow, 0, 100));
  SoundObject* loop = app.LoadSound(Wave("loop.wav").c_str(), false, false);
  app.LoadSound(Wave("other.wav").c_str(), true, false);
  // One sound is left looping and the music playing, so the release has to deal with active
  // playback and not just with idle objects.
  loop->PlayBuffer(true);
  app.m_pMusicPlayer->Play(false, false);
  ASSERT_EQ(app.m_pMusicPlayer->m_nState, CMusicPlayer::kWaitEnd);

  // Each step of the music, with the number of sounds still alive then.
  std::vector<std::string> steps;
  // Cleared and hooked only after playback has started, so the recorded steps are those of the
  // release alone.
  BassDouble::events.clear();
  BassDouble::onEvent = [&](const std::string& e) {
    steps.push_back(e + " (" + std::to_string(GetSoundObjects().size()) + " sounds)");
  };
  app.ReleaseSounds();
  // The count of 0 at every step shows that all sounds were deleted before the music was first
  // stopped. The library itself is freed last, after its stream.
  EXPECT_EQ(steps, (std::vector<std::string>{"stop 1 (0 sounds)", "stop 1 (0 sounds)", "free 1 (0 sounds)",
                                             "free (0 sounds)"}));
  // The entries become null but the list keeps its length, so a later release meets null pointers
  // and not deleted sounds.
  EXPECT_EQ(app.m_Sounds, (std::vector<SoundObject*>{nullptr, nullptr}));
  EXPECT_EQ(app.m_pMusicPlayer, nullptr);
  EXPECT_TRUE(platform_testing::SoundBuffers().size() <= 1u);  // the primary buffer only
  // Windows returns no handle for a module that is not loaded, so this shows that the library was
  // unloaded as well.
  EXPECT_EQ(GetModuleHandleA(BassDouble::Path().c_str()), nullptr);
}
