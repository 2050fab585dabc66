/*
 * Checks how the DirectSound device is brought up, described in the log, given listener settings
 * and released again. A test arms faults or device properties through platform_testing first, then
 * calls InitDirectSound, and judges the outcome by the returned code, the global pointers, the
 * logged lines and the state platform_testing reports. The device, primary buffer, listener and
 * saved primary volume are globals, so what one InitDirectSound leaves behind matters to the next,
 * and several tests run it twice for that reason.
 */
#include <dxerr.h>

#include "audio_fixture.h"

using SoundDeviceTest = AudioTest;

// Follows one whole life of the device: the three globals are set together by the start and
// cleared together by the release, after which no buffer is left and the COM initialisations are
// balanced by as many uninitialisations.
TEST_F(SoundDeviceTest, InitOpensDeviceListenerAndSixteenBitStereoPrimary) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  ASSERT_TRUE(g_pDS && g_pDSBPrimary && g_pDSListener);
  platform_testing::SoundBufferState primary = platform_testing::SoundBufferOf(g_pDSBPrimary);
  EXPECT_TRUE(primary.primary);
  // The flags are compared whole, so an extra capability fails the test as much as a missing one.
  // Volume control is what muting relies on, and 3D control is what lets the primary hand out the
  // listener.
  EXPECT_EQ(primary.flags, DWORD(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME));
  EXPECT_EQ(primary.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(primary.format.wBitsPerSample, 16);
  EXPECT_EQ(primary.format.nChannels, 2);
  EXPECT_TRUE(Logged(" Sound device: Primary Sound Driver\n"));
  EXPECT_TRUE(Logged(" Sound device parameters:\n"));
  EXPECT_TRUE(Logged("  supports sample rates from 100 Hz to 200000 Hz\n"));
  EXPECT_TRUE(Logged("The speakers are directed over an arc of 20 degrees.\n"));

  ReleaseDirectSound();
  EXPECT_FALSE(g_pDS || g_pDSBPrimary || g_pDSListener);
  EXPECT_TRUE(Logged(" Release g_pDS\n"));
  EXPECT_TRUE(platform_testing::SoundBuffers().empty());
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
}

// Fails the steps of the start one at a time, in the order the table lists them.
// DSERR_INVALIDPARAM is the same value as E_INVALIDARG, which is why the log shows the latter
// name.
TEST_F(SoundDeviceTest, InitStopsAtTheFailingCallAndNamesIt) {
  struct Case {
    const char* fault;
    HRESULT result;
    const char* line;
  } cases[] = {
      {"DirectSoundCreate8", DSERR_NODRIVER,
       "  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"},
      {"IDirectSound8::SetCooperativeLevel", DSERR_INVALIDPARAM,
       "  InitDirectSound error: SetCooperativeLevel returned E_INVALIDARG\n"},
      {"IDirectSoundBuffer::QueryInterface", E_NOINTERFACE,
       "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned E_NOINTERFACE\n"},
      {"IDirectSoundBuffer::SetFormat", DSERR_BADFORMAT,
       "  InitDirectSound error: SetFormat returned DSERR_BADFORMAT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ResetMainLog();
    // The fault is armed for one call only, so the first start meets it and the second, made with
    // no release in between, runs through. The log is emptied beforehand so that a line from the
    // previous case cannot satisfy this one.
    platform_testing::FailNext(c.fault, 1, c.result);
    EXPECT_EQ(InitDirectSound(hWnd), c.result);
    EXPECT_TRUE(Logged(c.line));
    // A second attempt starts afresh instead of leaking what the first one made.
    EXPECT_EQ(InitDirectSound(hWnd), S_OK);
    ReleaseDirectSound();
    EXPECT_TRUE(platform_testing::SoundBuffers().empty());
  }
}

// With no device present the start ends with the driver error before the device is logged, and the
// device pointer stays null.
TEST_F(SoundDeviceTest, MachineWithoutSoundDeviceFailsInit) {
  platform_testing::SetSoundDevicePresent(false);
  EXPECT_EQ(InitDirectSound(hWnd), DSERR_NODRIVER);
  EXPECT_FALSE(Logged(" Sound device: Primary Sound Driver\n"));
  EXPECT_EQ(g_pDS, nullptr);
}

// The primary buffer is asked for with volume control first and, when that is refused, again
// without it. The refusal is logged but does not fail the start.
TEST_F(SoundDeviceTest, PrimaryWithoutVolumeControlStillInitialisesAndUnmutesToFullVolume) {
  // An earlier device's primary, turned down, saved its volume.
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  g_pDSBPrimary->SetVolume(-1200);
  g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
  ReleaseDirectSound();

  // Only the first CreateSoundBuffer call is refused, so the second attempt, with
  // DSBCAPS_CTRLVOLUME left out, succeeds.
  platform_testing::FailNext("IDirectSound8::CreateSoundBuffer", 1, DSERR_CONTROLUNAVAIL);
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  EXPECT_TRUE(Logged(
      "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned DSERR_CONTROLUNAVAIL\n"));
  EXPECT_EQ(platform_testing::SoundBufferOf(g_pDSBPrimary).flags,
            DWORD(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D));
  // The -1200 saved from the earlier device must not survive: a primary that cannot report its
  // volume counts as full volume, 0, and that is what unmuting would put back.
  EXPECT_EQ(g_lPrimaryVolume, 0);
}

TEST_F(SoundDeviceTest, ReleaseGivesTheMutedPrimaryItsSavedVolume) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  // The extra reference keeps the buffer alive through ReleaseDirectSound, which clears the
  // global, so its final volume can still be read. The matching Release is at the end of the test.
  IDirectSoundBuffer* pPrimary = g_pDSBPrimary;
  pPrimary->AddRef();
  pPrimary->SetVolume(-1200);
  // The volume is saved by hand before muting, as the release is expected to put back exactly this
  // value. Without it a muted primary would stay at DSBVOLUME_MIN.
  g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
  ToggleMutePrimaryBuffer();
  EXPECT_EQ(platform_testing::SoundBufferOf(pPrimary).volume, DSBVOLUME_MIN);
  ReleaseDirectSound();
  EXPECT_EQ(platform_testing::SoundBufferOf(pPrimary).volume, -1200);
  pPrimary->Release();
}

// A speaker configuration packs the arrangement and, for stereo, the angle of the speakers into
// one DWORD. An angle with a known description adds a second sentence; 33 has none, so the text
// ends after the first sentence and its line break. A value outside the known arrangements gives
// the fallback text.
TEST_F(SoundDeviceTest, SpeakerConfigurationTexts) {
  struct Case {
    DWORD config;
    const char* text;
  } cases[] = {
      {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 180),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 33), "The audio is played through stereo speakers.\n"},
      {DSSPEAKER_7POINT1,
       "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
      {9, "unknown speaker config"},
  };
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  for (const Case& c : cases) {
    platform_testing::SetSoundSpeakerConfig(c.config);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), c.text);
  }
  // A failing query gives the same fallback text as an unknown arrangement, so only the log line
  // tells the two apart.
  platform_testing::FailNext("IDirectSound8::GetSpeakerConfig", 1, E_FAIL);
  EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
  EXPECT_TRUE(Logged("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned E_FAIL\n"));
}

// Listener calls made before the device exists fail with E_FAIL. Afterwards the test separates
// what the device holds from what the program remembers: a distance factor the device refused
// stays remembered and goes out with the next full update.
TEST_F(SoundDeviceTest, ListenerGetsSceneVectorsWithYAndZExchangedAndKeepsRefusedFactors) {
  EXPECT_EQ(SetListenerParameters({1, 2, 3}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0f), E_FAIL);
  EXPECT_EQ(SetRolloffFactor(2.0f), E_FAIL);
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);

  // The refusal leaves the device at its default factor of 1 while 0.25 is kept on the program's
  // side.
  platform_testing::FailNext("IDirectSound3DListener::SetDistanceFactor", 1, DSERR_INVALIDPARAM);
  EXPECT_EQ(SetDistanceFactor(0.25f), DSERR_INVALIDPARAM);
  EXPECT_TRUE(Logged("  SetDistanceFactor error: SetDistanceFactor returned E_INVALIDARG\n"));
  EXPECT_EQ(platform_testing::SoundListener().flDistanceFactor, 1.0f);

  // The next listener update sends the refused factor again, with the vectors y-up.
  ASSERT_EQ(SetListenerParameters({1, 2, 3}, {4, 5, 6}, {0, 1, 0}, {0, 0, 1}, 0.0f), S_OK);
  DS3DLISTENER l = platform_testing::SoundListener();
  EXPECT_EQ(l.flDistanceFactor, 0.25f);
  // The rolloff of 2 asked for before the start has left no trace: the listener holds the default
  // 1. Only the factor refused by an existing listener is carried over.
  EXPECT_EQ(l.flRolloffFactor, 1.0f);
  EXPECT_EQ(l.flDopplerFactor, 0.0f);
  EXPECT_EQ((std::vector<float>{l.vPosition.x, l.vPosition.y, l.vPosition.z}), (std::vector<float>{1, 3, 2}));
  EXPECT_EQ((std::vector<float>{l.vVelocity.x, l.vVelocity.y, l.vVelocity.z}), (std::vector<float>{4, 6, 5}));
  EXPECT_EQ((std::vector<float>{l.vOrientFront.x, l.vOrientFront.y, l.vOrientFront.z}),
            (std::vector<float>{0, 0, 1}));
  EXPECT_EQ((std::vector<float>{l.vOrientTop.x, l.vOrientTop.y, l.vOrientTop.z}),
            (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(GetDistanceFactor(), 0.25f);
}

// Compares the complete log of a plain start, so an added, dropped or reordered line fails here
// even where the other tests, which look for single lines, still pass.
TEST_F(SoundDeviceTest, InitLogsTheHeadlessDeviceWhole) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  const std::vector<std::string> expected = {
      " Sound device: Primary Sound Driver\n",
      " Device module: \n",
      " Sound device: Headless Audio Device\n",
      " Device module: vellin-audio\n",
      " Sound device parameters:\n",
      "  is being emulated through the waveform-audio functions\n",
      "  supports primary sound buffers with 16-bit samples\n",
      "  supports stereo primary buffers\n",
      "  supports hardware-mixed secondary sound buffers with 16-bit samples\n",
      "  supports hardware-mixed stereo secondary buffers\n",
      "  supports sample rates from 100 Hz to 200000 Hz\n",
      "  number of unallocated static buffers 0\n",
      "  maximum number of static buffers 0\n",
      "  number of unallocated 3-D buffers 0\n",
      "  maximum number of static 3-D buffers 0\n",
      "The audio is played through stereo speakers.\n",
      "The speakers are directed over an arc of 20 degrees.\n",
  };
  EXPECT_EQ(LogMessages(), expected);
}

// Reading the capabilities only serves the log, so its failure must not stop the start.
// DSERR_GENERIC has the value of E_FAIL, hence the name in the message.
TEST_F(SoundDeviceTest, FailingGetCapsIsLoggedAndInitGoesOn) {
  platform_testing::FailNext("IDirectSound8::GetCaps", 1, DSERR_GENERIC);
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  EXPECT_TRUE(Logged("  GetSoundDeviceBufferCaps error: GetCaps returned E_FAIL\n"));
  // Nothing of the device is known: no flags, a zero rate range.
  EXPECT_FALSE(Logged("  supports stereo primary buffers\n"));
  EXPECT_TRUE(Logged("  supports sample rates from 0 Hz to 0 Hz\n"));
  EXPECT_TRUE(g_pDS && g_pDSBPrimary && g_pDSListener);
}

// A failed start leaves COM initialised, with a balance of 1, so the caller must still call
// ReleaseDirectSound. That call copes with null pointers and logs the three releases regardless.
TEST_F(SoundDeviceTest, ReleaseAfterAFailedStartLogsAllThreeReleasesAndBalancesCom) {
  platform_testing::FailNext("DirectSoundCreate8", 1, DSERR_NODRIVER);
  ASSERT_EQ(InitDirectSound(hWnd), DSERR_NODRIVER);
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 1);
  // Drops the lines of the failed start, so that the comparison below sees those of the release
  // alone.
  ResetMainLog();
  EXPECT_EQ(ReleaseDirectSound(), 0);
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{" Release g_pDSBPrimary\n", " Release g_pDSListener\n", " Release g_pDS\n"}));
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
}
