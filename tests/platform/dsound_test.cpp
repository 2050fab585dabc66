/*
 * Checks a DirectSound implementation driven by a clock that the tests move themselves, so cursor
 * positions can be compared as exact byte counts. The fixture opens a device at priority level for
 * every test, and its helper creates PCM buffers whose byte rate makes the arithmetic easy. Tests
 * then act through the ordinary COM interfaces and confirm the outcome either through those
 * interfaces or through the platform_testing hooks, which expose buffer state, recorded plays and
 * the listener. Simulated conditions, such as a missing device or lost buffers, also come from
 * those hooks. Tests release the buffers they create, while the fixture releases the device.
 */
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <testing/dsound_3d.h>
#include <testing/dsound_plays.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Holds the window and device that each test starts with. Googletest builds a new fixture object
// per test, so these fields never carry over from one test to another.
class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    // SetCooperativeLevel needs a window handle; this small popup is never shown.
    hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(hWnd, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    // A fatal assertion in SetUp skips the test body but still runs TearDown, so the device may be
    // null here.
    if (ds) ds->Release();
    DestroyWindow(hWnd);
  }
  // A mono 16-bit buffer of `bytes` at 10,000 Hz (20,000 bytes a second).
  IDirectSoundBuffer* Buffer(DWORD bytes, DWORD flags = DSBCAPS_CTRLVOLUME, WORD channels = 1) {
    // The byte rate and block size scale with the channel count, which keeps the format
    // consistent: mono gives 20,000 bytes a second in 2-byte frames, stereo 40,000 in 4-byte
    // frames.
    WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, channels, 10000, 20000u * channels, WORD(2 * channels), 16, 0};
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), flags, bytes, 0, &wfx, DS3DALG_DEFAULT};
    IDirectSoundBuffer* buffer = nullptr;
    // The result goes into a field because the helper returns only the pointer, which stays null
    // when creation is refused. Each call overwrites it, so read it before creating another
    // buffer.
    last = ds->CreateSoundBuffer(&desc, &buffer, nullptr);
    return buffer;
  }
  static platform_testing::SoundBufferState State(IDirectSoundBuffer* b) {
    return platform_testing::SoundBufferOf(b);
  }

  HWND hWnd = nullptr;
  IDirectSound8* ds = nullptr;
  HRESULT last = S_OK;
};

}  // namespace

TEST_F(DirectSoundTest, EnumerationListsThePrimaryDriverAndTheHeadlessDevice) {
  std::vector<std::string> names;
  // Captures nothing, so it converts to the plain callback pointer the API takes; the vector
  // travels through the context argument instead. Returning TRUE keeps the enumeration going.
  auto collect = [](LPGUID, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
    static_cast<std::vector<std::string>*>(context)->push_back(description);
    return TRUE;
  };
  ASSERT_EQ(DirectSoundEnumerateA(collect, &names), DS_OK);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "Primary Sound Driver");

  // The callback appends, so the earlier names must go before the second enumeration can show an
  // empty list.
  names.clear();
  platform_testing::SetSoundDevicePresent(false);
  DirectSoundEnumerateA(collect, &names);
  EXPECT_TRUE(names.empty());
  IDirectSound8* none = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &none, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DirectSoundTest, CursorsFollowTheClockAndABufferPlayedOnceStopsAtItsEnd) {
  IDirectSoundBuffer* once = Buffer(20000);  // one second
  IDirectSoundBuffer* looped = Buffer(20000);
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(looped->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // At 20,000 bytes a second, 250 ms moves the play cursor 5,000 bytes. The write cursor leads by
  // 10 ms, another 200 bytes.
  platform_testing::AdvanceClockMs(250);
  DWORD play = 0, write = 0;
  once->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 5000u);
  EXPECT_EQ(write, 5200u);  // 10 ms ahead

  // A total of 1,250 ms is 25,000 bytes: past the end for the buffer played once, which stops and
  // rewinds to 0, while the looped one wraps to 25,000 - 20,000 = 5,000.
  platform_testing::AdvanceClockMs(1000);
  DWORD status = 0;
  once->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(State(once).playCursor, 0u);
  looped->GetStatus(&status);
  EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  EXPECT_EQ(State(looped).playCursor, 5000u);

  // Stopping keeps the cursor; a faster frequency needs the control.
  looped->Stop();
  platform_testing::AdvanceClockMs(500);
  EXPECT_EQ(State(looped).playCursor, 5000u);
  EXPECT_EQ(looped->SetFrequency(20000), DSERR_CONTROLUNAVAIL);
  once->Release();
  looped->Release();
}

TEST_F(DirectSoundTest, FrequencyChangesTheCursorSpeed) {
  IDirectSoundBuffer* b = Buffer(40000, DSBCAPS_CTRLFREQUENCY);
  b->Play(0, 0, DSBPLAY_LOOPING);
  platform_testing::AdvanceClockMs(100);  // 2,000 bytes
  // The new rate must apply only from this moment. Bytes already played stay counted at the old
  // rate, giving 2,000 + 4,000 = 6,000 rather than 8,000.
  ASSERT_EQ(b->SetFrequency(20000), DS_OK);
  platform_testing::AdvanceClockMs(100);  // 4,000 more
  EXPECT_EQ(State(b).playCursor, 6000u);
  EXPECT_EQ(b->SetFrequency(50), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(DirectSoundTest, LockGivesTwoRegionsWhenTheRangeWraps) {
  IDirectSoundBuffer* b = Buffer(1000);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Only 200 bytes remain between offset 800 and the end at 1,000, so the other 200 come from the
  // start of the buffer as the second region.
  ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
  EXPECT_EQ(n2, 200u);
  std::memset(p1, 1, n1);
  std::memset(p2, 2, n2);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  std::vector<uint8_t> pcm = State(b).pcm;
  EXPECT_EQ(pcm[0], 2);
  EXPECT_EQ(pcm[199], 2);
  // The byte just after the wrapped region still has the zero a new buffer is filled with, so
  // neither write ran over.
  EXPECT_EQ(pcm[200], 0);
  EXPECT_EQ(pcm[800], 1);

  uint8_t outside[4];
  EXPECT_EQ(b->Unlock(outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(1000, 10, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  // From the write cursor: 10 ms ahead of the playing cursor.
  ASSERT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  // The lock at offset 0 yields the buffer's base address, from which the next lock's offset is
  // measured.
  auto* start = static_cast<uint8_t*>(p1);
  b->Play(0, 0, DSBPLAY_LOOPING);
  platform_testing::AdvanceClockMs(5);
  // With this flag the offset argument is ignored. After 5 ms the play cursor is at 100 and the
  // write cursor 200 further on, hence 300.
  ASSERT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - start, 300);
  b->Release();
}

TEST_F(DirectSoundTest, VolumeNeedsItsControlAndStaysInRange) {
  IDirectSoundBuffer* b = Buffer(100);
  IDirectSoundBuffer* plain = Buffer(100, 0);
  EXPECT_EQ(b->SetVolume(-2500), DS_OK);
  LONG volume = 0;
  b->GetVolume(&volume);
  EXPECT_EQ(volume, -2500);
  // Volume is an attenuation in hundredths of a decibel, from -10,000 to 0, so both 1 and -10,001
  // fall just outside.
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
  b->Release();
  plain->Release();
}

TEST_F(DirectSoundTest, LostBufferRefusesPlayAndLockUntilRestoredEmpty) {
  IDirectSoundBuffer* b = Buffer(100);
  void* p = nullptr;
  DWORD n = 0;
  b->Lock(0, 100, &p, &n, nullptr, nullptr, 0);
  // Nonzero content lets the later check prove that restoring clears the memory instead of
  // bringing the old samples back.
  std::memset(p, 7, n);
  b->Unlock(p, n, nullptr, 0);
  b->Play(0, 0, DSBPLAY_LOOPING);
  platform_testing::LoseSoundBuffers();
  DWORD status = 0;
  b->GetStatus(&status);
  // Equality with the lost flag alone also shows that the playing and looping flags are gone.
  EXPECT_EQ(status, DWORD(DSBSTATUS_BUFFERLOST));
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Lock(0, 10, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  ASSERT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(State(b).pcm, std::vector<uint8_t>(100, 0));
  EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
  b->Release();
}

TEST_F(DirectSoundTest, PrimaryBufferFormatListenerAnd3DBuffers) {
  // A primary buffer is described with zero bytes and no format; its format is set afterwards
  // through SetFormat.
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr,
                       DS3DALG_DEFAULT};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  EXPECT_EQ(State(primary).format.nSamplesPerSec, 22050u);
  WAVEFORMATEX cd = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  ASSERT_EQ(ds->SetCooperativeLevel(hWnd, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&cd), DSERR_PRIOLEVELNEEDED);
  ds->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
  ASSERT_EQ(primary->SetFormat(&cd), DS_OK);
  WAVEFORMATEX got = {};
  primary->GetFormat(&got, sizeof(got), nullptr);
  EXPECT_EQ(got.nAvgBytesPerSec, 176400u);

  IDirectSound3DListener* listener = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
  EXPECT_EQ(listener->SetRolloffFactor(11.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetRolloffFactor(2.0f, DS3D_IMMEDIATE), DS_OK);
  EXPECT_EQ(platform_testing::SoundListener().flRolloffFactor, 2.0f);

  // 3D buffers: mono only, with the 3D interface; others have none.
  EXPECT_EQ(Buffer(100, DSBCAPS_CTRL3D, 2), nullptr);
  EXPECT_EQ(last, DSERR_INVALIDPARAM);
  IDirectSoundBuffer* mono3D = Buffer(100, DSBCAPS_CTRL3D);
  IDirectSoundBuffer* flat = Buffer(100);
  IDirectSound3DBuffer* b3d = nullptr;
  EXPECT_EQ(flat->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), E_NOINTERFACE);
  ASSERT_EQ(mono3D->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), S_OK);
  b3d->SetPosition(1, 2, 3, DS3D_IMMEDIATE);
  EXPECT_EQ(State(mono3D).params3D.vPosition.z, 3.0f);
  // The 3D interface keeps its buffer alive.
  mono3D->Release();
  // The three are the primary, the flat buffer and the 3D one, now held only by b3d. The refused
  // stereo buffer adds nothing.
  EXPECT_EQ(platform_testing::SoundBuffers().size(), 3u);
  b3d->Release();
  EXPECT_EQ(platform_testing::SoundBuffers().size(), 2u);
  flat->Release();
  listener->Release();
  primary->Release();
  EXPECT_TRUE(platform_testing::SoundBuffers().empty());
}

TEST_F(DirectSoundTest, BadBufferDescriptionsAreRefused) {
  WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 1, 10000, 20000, 2, 16, 0};
  // Each row spoils one aspect of a description: structure size, buffer length, missing format,
  // unsupported sample format, a byte rate that disagrees with the other fields, or a length given
  // for a primary buffer.
  struct Case {
    DWORD size, flags, bytes;
    WAVEFORMATEX format;
    bool withFormat;
    HRESULT result;
  } cases[] = {
      {sizeof(DSBUFFERDESC) - 4, 0, 100, wfx, true, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 2, wfx, true, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 100, wfx, false, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 100, {3, 1, 10000, 40000, 4, 32, 0}, true, DSERR_BADFORMAT},
      {sizeof(DSBUFFERDESC), 0, 100, {WAVE_FORMAT_PCM, 1, 10000, 9999, 2, 16, 0}, true, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 100, wfx, false, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    // The description takes a non-const format pointer, so the const row is copied first.
    WAVEFORMATEX f = c.format;
    DSBUFFERDESC desc = {c.size, c.flags, c.bytes, 0, c.withFormat ? &f : nullptr, DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), c.result);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(DirectSoundTest, NoVirtualizationAnswerMakesTheNext3DBufferOnly) {
  // The request stays pending through the flat buffer, is used up by the first 3D buffer, and
  // leaves the following one with a plain DS_OK.
  platform_testing::AnswerNoVirtualizationNext();
  IDirectSoundBuffer* flat = Buffer(100);
  EXPECT_EQ(last, DS_OK);
  IDirectSoundBuffer* positioned = Buffer(100, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  EXPECT_EQ(last, DS_NO_VIRTUALIZATION);
  // This code is a success value other than DS_OK, so callers comparing with DS_OK alone would
  // wrongly drop a usable buffer.
  EXPECT_TRUE(SUCCEEDED(last));
  ASSERT_NE(positioned, nullptr);
  EXPECT_TRUE(State(positioned).has3D);
  IDirectSoundBuffer* next = Buffer(100, DSBCAPS_CTRL3D);
  EXPECT_EQ(last, DS_OK);
  for (IDirectSoundBuffer* b : {flat, positioned, next}) b->Release();
}

TEST_F(DirectSoundTest, PlaysAreRecordedWithTheVolumeAndCursorInForce) {
  IDirectSoundBuffer* b = Buffer(20000);
  ASSERT_EQ(b->SetVolume(-600), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  platform_testing::AdvanceClockMs(250);
  ASSERT_EQ(b->Stop(), DS_OK);
  // Changing the volume between the plays shows that each record keeps the value at its own Play
  // call.
  ASSERT_EQ(b->SetVolume(DSBVOLUME_MIN), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  platform_testing::LoseSoundBuffers();
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);  // a refused play is not recorded

  const std::vector<platform_testing::SoundPlayRecord> plays = platform_testing::SoundPlays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].buffer, b);
  EXPECT_EQ(plays[0].volume, -600);
  EXPECT_EQ(plays[0].position, 0u);
  EXPECT_FALSE(plays[0].looping);
  EXPECT_EQ(plays[1].volume, DSBVOLUME_MIN);
  // Stop left the cursor at 5,000 after 250 ms, and the second Play resumes from there.
  EXPECT_EQ(plays[1].position, 5000u);
  EXPECT_TRUE(plays[1].looping);
  b->Release();
}
