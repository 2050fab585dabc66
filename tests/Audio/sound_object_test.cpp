/*
 * Checks sound objects from loading to playback: wave and Ogg data decoded into DirectSound
 * buffers, volume, muting, frequency, looping, recovery of lost buffers and 3D placement. The
 * fixture starts DirectSound and builds small files from a generated tone; a test then creates
 * sounds from them and compares the buffer state reported by platform_testing with the object's
 * own fields. The sounds also enter a global list, through which muting, searching and moving
 * reach them together. Time passes by advancing a test clock, so cursor positions and waits can be
 * checked exactly.
 */
#include <algorithm>
#include <cfloat>
#include <memory>

#include "Object.h"
#include "audio_fixture.h"
#include "testing/dsound_3d.h"

namespace {

class SoundObjectTest : public AudioTest {
 protected:
  // The device must exist before a sound can get a buffer. A failed assertion here makes
  // GoogleTest skip the test body, so no test runs against a missing device.
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  }
  // A mono 22,050 Hz WAVE file of the tone; its PCM bytes in *pcm.
  std::string ToneWave(const std::string& name, size_t frames, std::vector<uint8_t>* pcm = nullptr) {
    // One mono 16-bit frame is 2 bytes, so 11025 frames give 22050 bytes and last half a second.
    // The sizes and cursor positions in the tests follow from this.
    std::vector<uint8_t> data = Bytes(MakeTone(frames, 1, 22050));
    if (pcm) *pcm = data;
    return File(name, MakeWave(data));
  }
  // Uses EXPECT because ASSERT cannot return from a function that has a value; after a failed
  // creation the caller still gets the object, without a usable buffer. The pointer owns the
  // sound, and its destruction takes the sound off the global list.
  std::unique_ptr<SoundObject> Sound(const std::string& path, bool b3D = false, bool bFrequency = false) {
    auto sound = std::make_unique<SoundObject>();
    EXPECT_EQ(sound->Create(0, path, SoundObject::WaveFile, b3D, bFrequency), S_OK);
    return sound;
  }
};

// Turns a vector into a type GoogleTest can compare and print in one expression.
std::vector<float> Vec(const D3DVECTOR& v) { return {v.x, v.y, v.z}; }

// An object placed at (x, y, z) in the scene.
struct PlacedObject : Object {
  PlacedObject(float x, float y, float z) : Object("Dummy_sound") { MoveTo(x, y, z); }
  // The transform alone is not enough: the world matrix has to be recomputed after it. With the
  // identity passed in, the world position is exactly (x, y, z).
  void MoveTo(float x, float y, float z) {
    D3DXMATRIX m, identity;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixTranslation(&m, x, y, z);
    SetTransform(m);
    UpdateWorldMatrix(&identity);
  }
};

// Counts the reports and ignores their arguments, since the tests only compare how many there are.
struct ProgressCounter : SoundObject::CLoadingProgressHandler {
  void OnProgress(int, int) override { ++calls; }
  int calls = 0;
};

}  // namespace

// A sound joins the global list even when it never gets a buffer, so code that walks the list must
// expect a null m_pDSBuffer.
TEST_F(SoundObjectTest, CreateBeforeDirectSoundFailsAndLeavesNoBuffer) {
  ReleaseDirectSound();
  SoundObject sound;
  EXPECT_EQ(sound.Create(0, "any.wav", 0, false, false), E_FAIL);
  EXPECT_TRUE(Logged("  SoundObject error: No DirectSound interface\n"));
  EXPECT_EQ(sound.m_pDSBuffer, nullptr);
  EXPECT_EQ(GetSoundObjects(), std::vector<SoundObject*>{&sound});
}

// The same file is loaded flat and positioned, and both must hold the PCM unchanged.
// DSBCAPS_GLOBALFOCUS keeps a sound audible while another window has the focus. The duration is
// 22050 bytes at 44100 bytes a second, 0.5 s.
TEST_F(SoundObjectTest, WaveFileFillsA2DOr3DBufferWithItsPcm) {
  std::vector<uint8_t> pcm;
  const std::string path = ToneWave("tone.wav", 11025, &pcm);
  for (bool b3D : {false, true}) {
    auto sound = Sound(path, b3D);
    platform_testing::SoundBufferState state = platform_testing::SoundBufferOf(sound->m_pDSBuffer);
    EXPECT_EQ(state.pcm, pcm);
    EXPECT_EQ(state.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(state.flags & DSBCAPS_GLOBALFOCUS, DWORD(DSBCAPS_GLOBALFOCUS));
    EXPECT_EQ(state.has3D, b3D);
    EXPECT_EQ(sound->Is3D(), b3D);
    EXPECT_FLOAT_EQ(sound->GetDuration(), 0.5f);
    EXPECT_EQ(sound->GetName(), path);
  }
}

TEST_F(SoundObjectTest, OggFileDecodesToItsSamples) {
  const std::vector<int16_t> tone = MakeTone(30000, 2, 44100);
  SoundObject sound;
  ASSERT_EQ(sound.Create(0, File("tone.ogg", EncodeOgg(tone, 2, 44100)), SoundObject::OggFile, false, false),
            S_OK);
  platform_testing::SoundBufferState state = platform_testing::SoundBufferOf(sound.m_pDSBuffer);
  // The length must match to the byte, 30000 frames of 4 bytes making 120000, although Vorbis
  // works in blocks: the end position stored in the stream lets the decoder cut off the padding.
  ASSERT_EQ(state.pcm.size(), tone.size() * 2);
  EXPECT_EQ(state.format.nChannels, 2);
  // Lossy, but close to the tone.
  double error = 0, energy = 0;
  const auto* decoded = reinterpret_cast<const int16_t*>(state.pcm.data());
  for (size_t i = 0; i < tone.size(); ++i) {
    // The cast comes before the multiplication because a difference can reach 65535, whose square
    // does not fit an int.
    error += double(decoded[i] - tone[i]) * (decoded[i] - tone[i]);
    energy += double(tone[i]) * tone[i];
  }
  // The squared error must stay below a hundredth of the tone's energy, a signal at least 20 dB
  // above the error. Swapped channels or a shift in time would show up here even when the length
  // is right.
  EXPECT_LT(error / energy, 0.01);
}

// Goes through three points of failure: a type that is neither wave nor Ogg, a source that cannot
// be opened, and a buffer DirectSound refuses. The middle sound has no path, so its name is built
// from its number.
TEST_F(SoundObjectTest, CreationFailuresAreReportedAndNamed) {
  SoundObject unknownType;
  EXPECT_EQ(unknownType.Create(0, ToneWave("t.wav", 100), 2, false, false), E_FAIL);
  EXPECT_EQ(unknownType.m_pDSBuffer, nullptr);

  SoundObject missing;
  EXPECT_EQ(missing.Create(9, "", SoundObject::WaveFile, false, false), E_FAIL);
  EXPECT_EQ(missing.GetName(), "Sound id 9");
  EXPECT_TRUE(Logged("  WaveOpenFile error: mmioOpen returned NULL\n"));

  // A 3D buffer takes mono sound only.
  SoundObject stereo3D;
  WaveSpec spec;
  spec.channels = 2;
  const std::string stereo = File("stereo.wav", MakeWave(Bytes(MakeTone(100, 2, 22050)), spec));
  EXPECT_EQ(stereo3D.Create(0, stereo, SoundObject::WaveFile, true, false), DSERR_INVALIDPARAM);
  EXPECT_TRUE(Logged("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for " + stereo +
                     " returned E_INVALIDARG\n"));
}

// A sound larger than a buffer holds is refused with its size: a small file whose "data" chunk
// says 268,435,456 bytes, one past the largest buffer.
TEST_F(SoundObjectTest, ASoundLargerThanABufferIsRefusedWithItsSize) {
  std::vector<uint8_t> wave = MakeWave(Bytes(MakeTone(100, 1, 22050)));
  const auto data = std::search(wave.begin(), wave.end(), std::begin("data"), std::end("data") - 1);
  ASSERT_NE(data, wave.end());
  const uint32_t size = 0x10000000;
  // The size field follows the four letters of the chunk's name. It is copied bytewise because it
  // need not be aligned within the vector. Only the declared size grows, so the refusal must come
  // from that number and not from the amount of data present.
  std::memcpy(&*(data + 4), &size, 4);
  const std::string path = File("long.wav", wave);
  SoundObject sound;
  EXPECT_EQ(sound.Create(0, path, SoundObject::WaveFile, false, false), DSERR_INVALIDPARAM);
  EXPECT_EQ(sound.m_pDSBuffer, nullptr);
  EXPECT_TRUE(Logged("  SoundObject::CreateStaticBuffer error: " + path +
                     " is 268435456 bytes of sound, more than the 268435455 a buffer holds\n"));
}

// The percentage is first placed inside the sound's range, then turned into hundredths of a
// decibel. In the range 20 to 80, 50 % becomes 20 + 60 * 0.5 = 50. The expected figures fit 5000 *
// log10(p / 100): 50 gives -1505, 30 gives -2614, and 1 already reaches the floor of -10000, which
// 0 shares because it has no logarithm.
TEST_F(SoundObjectTest, VolumePercentMapsIntoTheRangeAndOntoAttenuation) {
  struct Case {
    UINT min, max, percent;
    LONG attenuation;
  } cases[] = {
      {0, 100, 0, -10000},
      {0, 100, 1, -10000},
      {0, 100, 50, -1505},
      {0, 100, 100, 0},
      {0, 30, 100, -2614},
      {0, 30, 50, PercentToAttenuation(15)},
      {20, 80, 50, PercentToAttenuation(50)},
  };
  auto sound = Sound(ToneWave("t.wav", 100));
  for (const Case& c : cases) {
    sound->m_uMinVolume = c.min;
    sound->m_uMaxVolume = c.max;
    EXPECT_EQ(sound->SetVolume(c.percent), S_OK);
    EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume, c.attenuation)
        << c.min << ".." << c.max << " " << c.percent;
  }
  // Above 100 % the attenuation is positive, which DirectSound refuses.
  sound->m_uMinVolume = 0;
  sound->m_uMaxVolume = 100;
  // By the same formula 150 % would be about +880, above DSBVOLUME_MAX, which is 0.
  EXPECT_EQ(sound->SetVolume(150), DSERR_INVALIDPARAM);
  EXPECT_TRUE(Logged("  SoundObject::SetVolume error: SetVolume for " + sound->GetName() +
                     " returned E_INVALIDARG\n"));

  // The way back has to round to the whole percentage it came from, since the attenuation was cut
  // to an integer: -2614 stands for slightly more than 30 %.
  for (auto [attenuation, percent] : {std::pair<int, UINT>{-10000, 0}, {0, 100}, {-1505, 50}, {-2614, 30}})
    EXPECT_EQ(AttenuationToPercent(attenuation), percent);
  sound->SetVolume(50);
  EXPECT_EQ(sound->GetVolume(), 50u);
}

// Muting works through the global list and marks sounds with no buffer too, so the flags stay in
// step across all of them.
TEST_F(SoundObjectTest, ToggleMuteAllSoundsSilencesAndRestoresTheRememberedVolume) {
  auto a = Sound(ToneWave("a.wav", 100));
  auto b = Sound(ToneWave("b.wav", 100));
  SoundObject withoutBuffer;
  a->SetVolume(50);
  b->SetVolume(100);

  ToggleMuteAllSounds();
  EXPECT_TRUE(a->m_bMuted && b->m_bMuted && withoutBuffer.m_bMuted);
  EXPECT_EQ(platform_testing::SoundBufferOf(a->m_pDSBuffer).volume, DSBVOLUME_MIN);
  // A muted sound only remembers a new volume.
  EXPECT_EQ(a->SetVolume(40), E_FAIL);
  // SetVolume answers E_FAIL while muted, yet the 40 is kept; the buffer itself must not become
  // audible.
  EXPECT_EQ(platform_testing::SoundBufferOf(a->m_pDSBuffer).volume, DSBVOLUME_MIN);

  ToggleMuteAllSounds();
  EXPECT_FALSE(a->m_bMuted || b->m_bMuted || withoutBuffer.m_bMuted);
  // Unmuting applies the 40 set during the silence, not the 50 from before it. The other sound
  // returns to full volume, attenuation 0.
  EXPECT_EQ(platform_testing::SoundBufferOf(a->m_pDSBuffer).volume, PercentToAttenuation(40));
  EXPECT_EQ(platform_testing::SoundBufferOf(b->m_pDSBuffer).volume, 0);
}

TEST_F(SoundObjectTest, DeletedSoundLeavesTheSoundList) {
  auto a = Sound(ToneWave("a.wav", 100));
  { SoundObject temporary; }
  // The temporary sound has left its scope by now, and its destructor must have removed it from
  // the list.
  EXPECT_EQ(GetSoundObjects(), std::vector<SoundObject*>{a.get()});
  // Walks the list once more: an entry left behind by the temporary sound would be a dangling
  // pointer here.
  ToggleMuteAllSounds();
  EXPECT_TRUE(a->m_bMuted);
}

// Both sounds last 500 ms. At 250 ms the cursor is at 5512 whole frames, byte 11024. At 550 ms the
// looped one has run 12127 frames, 1102 past its first end, so its cursor is at byte 2204.
TEST_F(SoundObjectTest, PlayedOnceStopsAtItsEndLoopedGoesOn) {
  auto once = Sound(ToneWave("once.wav", 11025));
  auto looped = Sound(ToneWave("looped.wav", 11025));
  ASSERT_EQ(once->PlayBuffer(false), S_OK);
  ASSERT_EQ(looped->PlayBuffer(true), S_OK);
  platform_testing::AdvanceClockMs(250);
  EXPECT_TRUE(once->IsPlaying());
  EXPECT_EQ(platform_testing::SoundBufferOf(once->m_pDSBuffer).playCursor, 11024u);
  platform_testing::AdvanceClockMs(300);
  EXPECT_FALSE(once->IsPlaying());
  EXPECT_TRUE(looped->IsPlaying());
  EXPECT_EQ(platform_testing::SoundBufferOf(looped->m_pDSBuffer).playCursor, 2204u);

  EXPECT_EQ(looped->Stop(), S_OK);
  EXPECT_FALSE(looped->m_bPlaying);
  // Stopping also rewinds, so the next play begins at the start of the sound. DirectSound's own
  // Stop leaves the cursor where it was.
  EXPECT_EQ(platform_testing::SoundBufferOf(looped->m_pDSBuffer).playCursor, 0u);
}

TEST_F(SoundObjectTest, LostBufferIsRestoredAndRefilledBeforePlaying) {
  std::vector<uint8_t> pcm;
  auto sound = Sound(ToneWave("t.wav", 2000, &pcm));
  platform_testing::LoseSoundBuffers();
  // The first two attempts to restore are answered as still lost, so playing has to retry until
  // the third succeeds. Restoring brings back only the memory, not its contents, which is why the
  // PCM is compared again afterwards.
  platform_testing::FailNext("IDirectSoundBuffer::Restore", 2, DSERR_BUFFERLOST);
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  platform_testing::SoundBufferState state = platform_testing::SoundBufferOf(sound->m_pDSBuffer);
  EXPECT_FALSE(state.lost);
  EXPECT_TRUE(state.playing);
  EXPECT_EQ(state.pcm, pcm);
}

// The count of 3 includes the play that PlayBufferRepeated starts itself; the others are started
// by UpdatePosition once it finds the sound silent. At 40 ms a frame, a play of 100 ms is found
// finished on the third frame, so three take about 360 ms. The 800 ms simulated leave room for an
// unwanted fourth to show.
TEST_F(SoundObjectTest, RepeatedSoundPlaysAgainFromTheFrameUpdate) {
  auto sound = Sound(ToneWave("t.wav", 2205));  // 0.1 s
  ASSERT_EQ(sound->PlayBufferRepeated(3), S_OK);
  int starts = 1;
  for (int frame = 0; frame < 20; ++frame) {
    platform_testing::AdvanceClockMs(40);
    // Read before the update because the update is what restarts the sound: silent before and
    // playing after means one new start.
    const bool before = sound->IsPlaying();
    sound->UpdatePosition();
    if (!before && sound->IsPlaying()) ++starts;
  }
  EXPECT_EQ(starts, 3);
  EXPECT_FALSE(sound->IsPlaying());
}

// A minimum distance of zero or less is raised to FLT_EPSILON. A flat sound has no 3D part to set
// and answers E_FAIL, yet the corrected distances are still stored in its own record.
TEST_F(SoundObjectTest, DistancesOfA3DSoundGetASmallestMinimum) {
  auto positioned = Sound(ToneWave("p.wav", 100), true);
  EXPECT_EQ(positioned->SetObjectProperties(0.0f, 100.0f), S_OK);
  DS3DBUFFER params = platform_testing::SoundBufferOf(positioned->m_pDSBuffer).params3D;
  EXPECT_EQ(params.flMinDistance, FLT_EPSILON);
  EXPECT_EQ(params.flMaxDistance, 100.0f);
  EXPECT_EQ(params.dwMode, DWORD(DS3DMODE_NORMAL));

  auto flat = Sound(ToneWave("f.wav", 100));
  EXPECT_EQ(flat->SetObjectProperties(-1.0f, 50.0f), E_FAIL);
  EXPECT_EQ(flat->m_dsBufferParams.flMinDistance, FLT_EPSILON);
  EXPECT_EQ(flat->m_dsBufferParams.flMaxDistance, 50.0f);
}

// Progress is reported once per started piece of 100,000 bytes: 50000 frames fill one piece
// exactly, and one frame more opens a second. LoadingSteps has to predict the same number without
// loading the sound into a buffer, and gives 0 for a source that does not exist, whose creation
// then fails without a report.
TEST_F(SoundObjectTest, LongSoundsReportProgressBetweenPieces) {
  const std::string path = ToneWave("long.wav", 125000);  // 250,000 bytes: three pieces
  // The count a loading screen is told beforehand is the count of reports.
  const struct {
    std::string name;
    int type;
    int steps;
  } cases[] = {
      {path, SoundObject::WaveFile, 3},
      {ToneWave("piece.wav", 50000), SoundObject::WaveFile, 1},  // one whole piece
      {ToneWave("more.wav", 50001), SoundObject::WaveFile, 2},   // a piece and one sample
      {"tone.ogg", SoundObject::OggFile, 1},                     // built in: 88,200 bytes decoded
      {"gone.wav", SoundObject::WaveFile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressCounter counter;
    // The handler is one static pointer shared by all sounds. The counter is declared inside the
    // loop, so each case starts from zero and its handler is gone before the next one is
    // installed.
    SoundObject::SetLoadingProgressHandler(&counter);
    EXPECT_EQ(SoundObject::LoadingSteps(0, c.name, c.type), c.steps);
    SoundObject sound;
    EXPECT_EQ(SUCCEEDED(sound.Create(0, c.name, c.type, false, false)), c.steps > 0);
    EXPECT_EQ(counter.calls, c.steps);
  }
  // The handler is gone and was uninstalled with it: loading goes on without one.
  EXPECT_EQ(SoundObject::s_pLoadingProgressHandler, nullptr);
  Sound(path);
}

// The scene has its height in z and DirectSound in y, so the two are exchanged on the way to the
// buffer: (1, 2, 3) arrives as (1, 3, 2).
TEST_F(SoundObjectTest, PositionedSoundFollowsItsObjectWithYAndZExchanged) {
  auto river = Sound(ToneWave("river.wav", 100), true);
  auto still = Sound(ToneWave("still.wav", 100), true);
  Object waterfall("Dummy_sound_waterfall01");
  D3DXMATRIX m, identity;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixTranslation(&m, 1.0f, 2.0f, 3.0f);
  waterfall.SetTransform(m);
  waterfall.UpdateWorldMatrix(&identity);
  // Attaching places the sound at once, without waiting for an update. Later moves of the object
  // reach the buffer only through UpdatePosition.
  river->AttachToObject(&waterfall);
  D3DVECTOR p = platform_testing::SoundBufferOf(river->m_pDSBuffer).params3D.vPosition;
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{1, 3, 2}));

  D3DXMatrixTranslation(&m, -4.0f, 5.0f, 6.0f);
  waterfall.SetTransform(m);
  waterfall.UpdateWorldMatrix(&identity);
  river->UpdatePosition();
  still->UpdatePosition();
  p = platform_testing::SoundBufferOf(river->m_pDSBuffer).params3D.vPosition;
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{-4, 6, 5}));
  // The remembered position stays in scene order, z being 6 here, while the buffer holds the
  // exchanged form. A sound attached to nothing stays where it was.
  EXPECT_EQ(river->m_vLastPosition.z, 6.0f);
  p = platform_testing::SoundBufferOf(still->m_pDSBuffer).params3D.vPosition;
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{0, 0, 0}));
}

// No file is written in this test: the names and the number lead to sounds built into the program.
// Number 7 and "tone.wav" are the same sound, so their PCM must agree, and 5512 frames of 2 bytes
// give the 11024.
TEST_F(SoundObjectTest, BuiltInSoundsAreFoundByNameAndByNumber) {
  SoundObject ogg;
  ASSERT_EQ(ogg.Create(0, "tone.ogg", SoundObject::OggFile, false, false), S_OK);
  EXPECT_EQ(platform_testing::SoundBufferOf(ogg.m_pDSBuffer).pcm.size(), 88200u);  // 0.5 s of 16-bit stereo
  EXPECT_FLOAT_EQ(ogg.GetDuration(), 0.5f);

  SoundObject byNumber;
  ASSERT_EQ(byNumber.Create(7, "", SoundObject::WaveFile, true, false), S_OK);
  EXPECT_EQ(byNumber.GetName(), "Sound id 7");
  SoundObject byName;
  ASSERT_EQ(byName.Create(0, "tone.wav", SoundObject::WaveFile, false, false), S_OK);
  const std::vector<uint8_t> pcm = platform_testing::SoundBufferOf(byName.m_pDSBuffer).pcm;
  EXPECT_EQ(pcm.size(), 11024u);
  EXPECT_EQ(platform_testing::SoundBufferOf(byNumber.m_pDSBuffer).pcm, pcm);
  EXPECT_EQ(Bytes(MakeTone(5512, 1, 22050)), pcm);
}

// Runs the same calls on a flat and a positioned sound. The flat one answers E_FAIL and its buffer
// stays at zero, but the object still remembers the position and distances it was given.
TEST_F(SoundObjectTest, PositionVelocityDistancesAndConeOf2DAnd3DSounds) {
  const std::string path = ToneWave("p.wav", 100);
  for (bool b3D : {false, true}) {
    SCOPED_TRACE(b3D ? "3D" : "2D");
    auto sound = Sound(path, b3D);
    // Takes a fresh snapshot on each call, since the state returned by SoundBufferOf is a copy
    // that does not follow later changes.
    auto params = [&] { return platform_testing::SoundBufferOf(sound->m_pDSBuffer).params3D; };
    const HRESULT ok = b3D ? S_OK : E_FAIL;
    const std::vector<float> zero = {0, 0, 0};

    EXPECT_EQ(sound->SetPosition({1, 2, 3}), ok);
    EXPECT_EQ(Vec(sound->m_vLastPosition), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Vec(params().vPosition), b3D ? (std::vector<float>{1, 3, 2}) : zero);
    // GetPosition reads the buffer and exchanges y and z back, so a positioned sound returns the
    // scene's order. A flat one returns zero, although m_vLastPosition holds (1, 2, 3).
    EXPECT_EQ(Vec(sound->GetPosition()), b3D ? (std::vector<float>{1, 2, 3}) : zero);
    EXPECT_EQ(sound->SetVelocity(4, 5, 6), ok);
    EXPECT_EQ(Vec(params().vVelocity), b3D ? (std::vector<float>{4, 6, 5}) : zero);
    EXPECT_EQ(Vec(sound->GetVelocity()), b3D ? (std::vector<float>{4, 5, 6}) : zero);

    // The cone stays when a later call sends the cached record whole.
    EXPECT_EQ(sound->SetConeAngles(90, 180), ok);
    EXPECT_EQ(sound->SetObjectProperties({7, 8, 9}, {1, 1, 2}, 0.0f, 50.0f), ok);
    EXPECT_EQ(Vec(sound->m_vLastPosition), (std::vector<float>{7, 8, 9}));
    float fMin = 0, fMax = 0;
    sound->GetMinMaxDistance(&fMin, &fMax);
    EXPECT_EQ(fMin, FLT_EPSILON);
    EXPECT_EQ(fMax, 50.0f);
    DS3DBUFFER got = {};
    // Unlike GetPosition, this returns DirectSound's own record, so the vectors come back with y
    // and z still exchanged.
    EXPECT_EQ(sound->GetObjectProperties(&got), ok);
    if (b3D) {
      EXPECT_EQ(Vec(got.vPosition), (std::vector<float>{7, 9, 8}));
      EXPECT_EQ(Vec(got.vVelocity), (std::vector<float>{1, 2, 1}));
      EXPECT_EQ(got.dwInsideConeAngle, 90u);
      EXPECT_EQ(got.dwOutsideConeAngle, 180u);
      EXPECT_EQ(got.flMinDistance, FLT_EPSILON);
    }

    // The record form takes the distances only.
    DS3DBUFFER record = {};
    record.dwSize = sizeof(record);
    // A position that must not arrive: the buffer is checked below to be still at the place set
    // earlier.
    record.vPosition = {100, 100, 100};
    record.flMinDistance = 2.0f;
    record.flMaxDistance = 20.0f;
    sound->SetObjectProperties(record);
    sound->GetMinMaxDistance(&fMin, &fMax);
    EXPECT_EQ(fMin, 2.0f);
    EXPECT_EQ(fMax, 20.0f);
    if (b3D) {
      EXPECT_EQ(params().flMaxDistance, 20.0f);
      EXPECT_EQ(Vec(params().vPosition), (std::vector<float>{7, 9, 8}));
    }

    // ApplyPosition: the attached object's place, else the last position.
    PlacedObject object(-1, -2, -3);
    // Set directly because AttachToObject would already move the sound, and the check is about
    // ApplyPosition alone.
    sound->m_pAttachedObject = &object;
    sound->ApplyPosition();
    EXPECT_EQ(Vec(sound->m_vLastPosition), (std::vector<float>{-1, -2, -3}));
    EXPECT_EQ(Vec(params().vPosition), b3D ? (std::vector<float>{-1, -3, -2}) : zero);
    // The object is declared after the sound and so is destroyed before it; detaching keeps the
    // sound from holding a pointer to it.
    sound->Detach();
  }
}

// Requests are clamped to between 100 and 200000 Hz instead of being refused: 50 becomes 100 and
// 500000 becomes 200000. The base frequency remains that of the file, so the original pitch can be
// set again.
TEST_F(SoundObjectTest, FrequencyCapsAndVolumeRangeOf2DAnd3DSounds) {
  const std::string path = ToneWave("f.wav", 100);
  for (bool b3D : {false, true}) {
    SCOPED_TRACE(b3D ? "3D" : "2D");
    auto sound = Sound(path, b3D, true);
    EXPECT_EQ(sound->GetBaseFrequency(), 22050u);
    struct Case {
      DWORD asked, set;
    } cases[] = {{11025, 11025}, {50, 100}, {500000, 200000}};
    for (const Case& c : cases) {
      EXPECT_EQ(sound->SetFrequency(c.asked), S_OK);
      EXPECT_EQ(sound->GetFrequency(), c.set);
      EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).frequency, c.set);
    }
    EXPECT_EQ(sound->GetBaseFrequency(), 22050u);

    DSBCAPS caps = {};
    EXPECT_EQ(sound->GetCaps(&caps), S_OK);
    // DirectSound rejects a capability record whose dwSize is not filled in. The caller passes
    // zeros, so GetCaps has to set the size itself.
    EXPECT_EQ(caps.dwSize, sizeof(DSBCAPS));
    EXPECT_EQ(caps.dwBufferBytes, 200u);
    EXPECT_EQ(caps.dwFlags & DSBCAPS_CTRL3D, b3D ? DWORD(DSBCAPS_CTRL3D) : 0u);
    EXPECT_TRUE(sound->IsInSoftware());

    // SetMaxVolume applies the stored volume inside the new range; SetVolumeRange alone does not.
    ASSERT_EQ(sound->SetVolume(100), S_OK);
    // The stored 100 % is placed in 0 to 30 and gives the attenuation for 30 %, -2614. The new
    // range of 20 to 80 takes effect only with the next SetVolume, where 100 % means 80.
    EXPECT_EQ(sound->SetMaxVolume(30), S_OK);
    EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume, -2614);
    sound->SetVolumeRange(20, 80);
    EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume, -2614);
    EXPECT_EQ(sound->SetVolume(100), S_OK);
    EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).volume, PercentToAttenuation(80));
  }
  // Without a buffer nothing answers.
  SoundObject empty;
  DSBCAPS caps = {};
  EXPECT_EQ(empty.GetCaps(&caps), E_FAIL);
  // The size is filled in before the missing buffer is noticed, so it is set even when the call
  // fails.
  EXPECT_EQ(caps.dwSize, sizeof(DSBCAPS));
  EXPECT_FALSE(empty.IsInSoftware());
  EXPECT_EQ(empty.GetFrequency(), 0u);
  EXPECT_EQ(empty.SetFrequency(8000), E_FAIL);
}

// Two sounds share one object, so the search has a choice and returns the one created first. A
// null object finds nothing, even though the loose sound is attached to none.
TEST_F(SoundObjectTest, SoundListFindsMovesAndScalesEverySound) {
  const std::string path = ToneWave("s.wav", 100);
  auto first = Sound(path, true);
  auto second = Sound(path, true);
  auto loose = Sound(path, true);
  PlacedObject waterfall(1, 2, 3), elsewhere(0, 0, 0);
  first->AttachToObject(&waterfall);
  second->AttachToObject(&waterfall);
  loose->SetPosition({1, 1, 1});
  EXPECT_EQ(FindSoundByObject(&waterfall), first.get());
  EXPECT_EQ(FindSoundByObject(&elsewhere), nullptr);
  EXPECT_EQ(FindSoundByObject(nullptr), nullptr);

  waterfall.MoveTo(4, 5, 6);
  UpdateAllSoundPositions();
  for (SoundObject* s : {first.get(), second.get()})
    EXPECT_EQ(Vec(platform_testing::SoundBufferOf(s->m_pDSBuffer).params3D.vPosition),
              (std::vector<float>{4, 6, 5}));

  // Changing the scale sends positions out again at once: (4, 5, 6) doubled and exchanged is (8,
  // 12, 10). The remembered position stays unscaled, so going back to 1 restores (1, 1, 1) exactly
  // and factors never pile up.
  SetPositionScale(2.0f);
  EXPECT_EQ(Vec(ScalePosition({1, 2, 3})), (std::vector<float>{2, 4, 6}));
  EXPECT_EQ(Vec(platform_testing::SoundBufferOf(first->m_pDSBuffer).params3D.vPosition),
            (std::vector<float>{8, 12, 10}));
  EXPECT_EQ(Vec(platform_testing::SoundBufferOf(loose->m_pDSBuffer).params3D.vPosition),
            (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(Vec(loose->m_vLastPosition), (std::vector<float>{1, 1, 1}));
  SetPositionScale(1.0f);
  EXPECT_EQ(Vec(platform_testing::SoundBufferOf(loose->m_pDSBuffer).params3D.vPosition),
            (std::vector<float>{1, 1, 1}));
}

// DS_NO_VIRTUALIZATION is a success code: the buffer exists, but without the requested 3D
// processing. Sound() expects S_OK, so Create must turn it into plain success and leave only the
// warning. The flat sound, made first, does not use up the prepared answer.
TEST_F(SoundObjectTest, UnvirtualisedPositionedSoundIsMadeWithAWarning) {
  const std::string path = ToneWave("v.wav", 100);
  const char* warning =
      "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n";
  platform_testing::AnswerNoVirtualizationNext();
  auto flat = Sound(path, false);
  EXPECT_FALSE(Logged(warning));
  auto positioned = Sound(path, true);
  EXPECT_TRUE(Logged(warning));
  EXPECT_TRUE(positioned->Is3D());
  EXPECT_EQ(platform_testing::SoundBufferOf(positioned->m_pDSBuffer).pcm.size(), 200u);
}

// Finds the exact limit of the retries. The first attempt is followed by up to 100 more, 10 ms
// apart, so 100 lost answers still end in success on the last attempt and 101 in failure. Both
// take the same 1000 ms.
TEST_F(SoundObjectTest, RestoreWaitsAboutASecondForTheDeviceThenFails) {
  std::vector<uint8_t> pcm;
  auto sound = Sound(ToneWave("r.wav", 500, &pcm));
  struct Case {
    int lostAnswers;
    HRESULT result;
  } cases[] = {{100, S_OK}, {101, DSERR_BUFFERLOST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lostAnswers);
    ResetMainLog();
    platform_testing::LoseSoundBuffers();
    platform_testing::FailNext("IDirectSoundBuffer::Restore", c.lostAnswers, DSERR_BUFFERLOST);
    const DWORD start = timeGetTime();
    EXPECT_EQ(sound->PlayBuffer(false), c.result);
    EXPECT_EQ(timeGetTime() - start, 1000u);
    EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).playing, SUCCEEDED(c.result));
    // The error is logged only when the retries run out, not for each lost answer. Emptying the
    // log at the top of the loop keeps the cases apart.
    EXPECT_EQ(Logged("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for " + sound->GetName() +
                     " returned DSERR_BUFFERLOST\n"),
              FAILED(c.result));
    // Ends the play of the successful case, so that the next one does not find the buffer already
    // playing.
    sound->Stop();
  }
  // The device came back: the next play restores and refills.
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  EXPECT_EQ(platform_testing::SoundBufferOf(sound->m_pDSBuffer).pcm, pcm);
}
