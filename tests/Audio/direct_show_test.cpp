#include <dshow.h>
#include <layer/notices.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "DirectShowObject.h"
#include "MusicPlayer.h"
#include "OggSoundRead.h"
#include "OggStream.h"
#include "audio_fixture.h"
#include "support/bounded_child.h"
#include "support/descriptors_taken.h"
#include "support/environment.h"
#include "support/glib_lines.h"
#include "support/midi_file.h"
#include "support/mp3_encode.h"
#include "support/process_counts.h"
#include "support/time_scale.h"
#include "testing/dshow.h"

namespace {

// A filter graph double: renders any file, plays until the test ends the file.
class FakeGraph : public IGraphBuilder,
                  public IMediaControl,
                  public IMediaPosition,
                  public IMediaEvent,
                  public IBasicAudio {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaPosition)
      *ppv = static_cast<IMediaPosition*>(this);
    else if (riid == IID_IMediaEvent)
      *ppv = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IBasicAudio)
      *ppv = static_cast<IBasicAudio*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }  // the test owns it
  STDMETHOD(RenderFile)(LPCWSTR, LPCWSTR) override { return S_OK; }
  STDMETHOD(Abort)() override { return S_OK; }
  STDMETHOD(Run)() override { return running = true, S_OK; }
  STDMETHOD(Pause)() override { return S_OK; }
  STDMETHOD(Stop)() override { return running = false, S_OK; }
  STDMETHOD(get_Duration)(REFTIME* t) override { return *t = 30.0, S_OK; }
  STDMETHOD(put_CurrentPosition)(REFTIME t) override { return position = t, S_OK; }
  STDMETHOD(get_CurrentPosition)(REFTIME* t) override { return *t = position, S_OK; }
  STDMETHOD(WaitForCompletion)(LONG ms, LONG* code) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<LONG>(ms, 5)));
    *code = ended.exchange(false) ? EC_COMPLETE : 0;
    return *code ? S_OK : E_ABORT;
  }
  STDMETHOD(GetEventHandle)(OAEVENT*) override { return E_NOTIMPL; }
  STDMETHOD(GetEvent)(LONG*, LONG_PTR*, LONG_PTR*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(FreeEventParams)(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHOD(put_Volume)(LONG v) override { return volume = v, S_OK; }
  STDMETHOD(get_Volume)(LONG* v) override { return *v = volume, S_OK; }

  std::atomic<ULONG> refs{1};
  std::atomic<bool> running{false}, ended{false};
  std::atomic<double> position{5.0};
  std::atomic<LONG> volume{0};
};

using DirectShowTest = AudioTest;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }


}  // namespace

TEST_F(DirectShowTest, FilesTheGraphCannotRenderAreNotAdded) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  CMusicPlayer player;
  EXPECT_FALSE(player.AddTrack(Path("song.mp3"), 0, CMusicPlayer::kDirectShow, 0, 100));
  EXPECT_TRUE(Logged("m_pGraphBuilder->RenderFile FAILED: 80040216: " + Path("song.mp3") + "\n"));
  EXPECT_FALSE(player.AddTrack(File("notes.mp3", std::vector<uint8_t>(3000, 'a')), 0, CMusicPlayer::kDirectShow, 0,
                               100));
  EXPECT_TRUE(Logged("m_pGraphBuilder->RenderFile FAILED: 80040265: " + Path("notes.mp3") + "\n"));
  EXPECT_TRUE(player.m_Tracks.empty());
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
}

// A refused track is said once for each attempt to open it, with the reason before the line of the
// step that failed: a broken-off Ogg file on either path, a WAVE file that goes on with 5 GB of
// zeros (the graph reads far into it), a text file named as an MP3.
TEST_F(DirectShowTest, EachRefusedTrackIsSaidOnceWithItsReason) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  const std::string broken = Path("broken.ogg"), upper = Path("BROKEN.OGG"), zeros = Path("zeros.wav");
  ASSERT_TRUE(MakeBrokenOffOgg(broken, 5ull << 30));
  ASSERT_TRUE(MakeBrokenOffOgg(upper, 5ull << 30));
  std::vector<uint8_t> wave = MakeWave(Bytes(MakeTone(44100, 2, 44100)));
  wave.resize(8192);
  ASSERT_TRUE(MakeSparseFile(zeros, 5ull << 30, std::string(wave.begin(), wave.end())));
  const std::string notes = File("notes.mp3", std::vector<uint8_t>(3000, 'a'));
  struct Case {
    std::string path;
    int type;
    std::vector<std::string> lines;
  } cases[] = {
      {broken,
       CMusicPlayer::kOggStream,
       {NoOggPageAtTheEnd(broken) + "\n", "m_pOggStream->Open 0 " + broken + " FAILED: 80004005\n"}},
      {upper, CMusicPlayer::kDirectShow, {NoOggPageAtTheEnd(upper, "DirectShowObject::Open") + "\n"}},
      {zeros,
       CMusicPlayer::kDirectShow,
       {"DirectShowObject::Open error: " + zeros +
            " is refused: the filter graph read far into it without finding its sound, so the file is damaged\n",
        "m_pGraphBuilder->RenderFile FAILED: 8004022f: " + zeros + "\n"}},
      {notes, CMusicPlayer::kDirectShow, {"m_pGraphBuilder->RenderFile FAILED: 80040265: " + notes + "\n"}},
  };
  CMusicPlayer player;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      ResetMainLog();
      EXPECT_FALSE(player.AddTrack(c.path, 0, c.type, 0, 100));
      EXPECT_EQ(LogMessages(), c.lines);
    }
  }
  EXPECT_TRUE(player.m_Tracks.empty());
}

// File names are UTF-8 on this platform: a playlist in a folder named beyond ASCII reaches the filter
// graph and the Ogg reader with the same names.
TEST_F(DirectShowTest, PlaylistInAFolderNamedBeyondAsciiPlaysBothKindsOfTrack) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  const std::string folder =
      Path("M\xC3\xBAsica \xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0");  // Música Музыка
  std::filesystem::create_directory(folder);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::string wave = folder + "/canci\xC3\xB3n.wav";
  const std::string ogg = folder + "/\xE2\x99\xAA.ogg";
  WriteBytes(wave, MakeWave(Bytes(MakeTone(44100 / 5, 2, 44100)), spec));
  WriteBytes(ogg, EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100));
  const std::string list = folder + "/liste.m3u";
  WriteBytes(list, Text(wave + "\n" + ogg + "\n"));

  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylist(list, 0, 100));
  ASSERT_EQ(player.m_Tracks.size(), 2u) << GetMainLog()->GetText();
  // Played, the first is opened and the second ahead of its turn.
  player.Play(false, false);
  const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(20000));
  while (std::chrono::steady_clock::now() < deadline && player.m_pWorker->OpenCount() < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(player.m_pWorker->OpenCount(), 2) << GetMainLog()->GetText();
  const std::vector<platform_testing::FilterGraphState> graphs = platform_testing::FilterGraphs();
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(graphs[0].file, wave);
  EXPECT_NEAR(graphs[0].duration, 0.2, 0.01);
  EXPECT_EQ(player.m_Tracks[1]->m_pOggStream->m_pReader->GetSize(), 4410u * 4);
}

TEST_F(DirectShowTest, PlayerPlaysAPlaylistOfWaveAndMp3FilesThroughTheFilterGraph) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::vector<int16_t> tone = MakeTone(44100 * 3 / 10, 2, 44100);  // 0.3 s
  const std::string wave = File("first.wav", MakeWave(Bytes(tone), spec));
  const std::string mp3 = Path("second.mp3");
  SKIP_UNLESS_MP3_ENCODER();
  ASSERT_TRUE(EncodeMp3(File("for_mp3.wav", MakeWave(Bytes(MakeTone(44100 / 2, 2, 44100)), spec)), mp3));
  platform_testing::RecordFilterGraphOutput(true);
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(wave, 0, CMusicPlayer::kDirectShow, 0, 100));
  ASSERT_TRUE(player.AddTrack(mp3, 0, CMusicPlayer::kDirectShow, 0, 100));
  player.Play(false, false);
  // Each track plays to its end at full volume; then the next one starts, and the list again.
  for (int expected : {0, 1, 0}) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(player.m_nPlayingIndex, expected);
    CMusicTrack* track = player.m_Tracks[expected];
    ASSERT_TRUE(track->IsPlaying());
    EXPECT_EQ(platform_testing::FilterGraphs()[expected].volume, 0);
    platform_testing::AdvanceClockMs(track->GetLength() * 1000.0f + 10);
    for (int i = 0; i < 1000 && track->IsPlaying(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(track->IsPlaying());
    player.Update();  // the end is seen
    player.Update();  // stop, next, play
  }
  const std::vector<platform_testing::FilterGraphState> graphs = platform_testing::FilterGraphs();
  ASSERT_EQ(graphs.size(), 2u);
  std::vector<int16_t> twice = tone;  // what the first track played, whole, two times
  twice.insert(twice.end(), tone.begin(), tone.end());
  EXPECT_EQ(graphs[0].heard, twice);
  EXPECT_NEAR(graphs[1].duration, 0.5, 0.06);
  EXPECT_EQ(graphs[1].heard.size(), size_t(std::llround(graphs[1].duration * 44100)) * 2);
}

// The test command's MP3 switch (VELLIN_REQUIRE_MP3): an MP3 test on a machine without the encoder
// fails under it and skips without it. Each case runs this test again in a process of its own whose
// GStreamer finds no plugins.
TEST_F(DirectShowTest, AnMp3TestWithoutAnEncoderFailsUnderTheSwitchAndSkipsWithoutIt) {
  if (InOwnProcess()) {
    SKIP_UNLESS_MP3_ENCODER();
    ADD_FAILURE() << "lamemp3enc was found with no plugins";
    return;
  }
  const std::string plugins = Path("no plugins"), registry = Path("registry.bin");
  std::filesystem::create_directory(plugins);
  const struct {
    const char* required;  // the switch's value, or null for none
    bool fails;
  } cases[] = {{"1", true}, {nullptr, false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required ? std::string("VELLIN_REQUIRE_MP3=") + c.required : "no VELLIN_REQUIRE_MP3");
    const BoundedChildResult run = RunCurrentTestInOwnProcess(
        Scaled(std::chrono::seconds(20)), {{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str()},
                                           {"GST_PLUGIN_PATH_1_0", plugins.c_str()},
                                           {"GST_REGISTRY_1_0", registry.c_str()},
                                           {"VELLIN_REQUIRE_MP3", c.required}});
    ASSERT_FALSE(run.timedOut) << run.Describe();
    if (c.fails) {
      EXPECT_EQ(run.exitCode, 1) << run.Describe();
      EXPECT_NE(run.output.find(std::string(test_mp3::kMissing) + ", and VELLIN_REQUIRE_MP3 is set"),
                std::string::npos)
          << run.output;
    } else {
      EXPECT_TRUE(run.ended && run.skipped) << run.Describe();
      EXPECT_EQ(run.skipReason, test_mp3::kMissing);
    }
  }
}

TEST_F(DirectShowTest, TrackPlaysMutesAndStopsAtTheEndOfItsFile) {
  static FakeGraph* graph = nullptr;
  FakeGraph fake;
  graph = &fake;
  platform_testing::RegisterComClass(CLSID_FilterGraph, [] {
    graph->AddRef();
    return static_cast<IUnknown*>(static_cast<IGraphBuilder*>(graph));
  });
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  {
    CMusicPlayer player;
    ASSERT_TRUE(player.AddTrack(Path("song.mp3"), 0, CMusicPlayer::kDirectShow, 0, 100));
    CMusicTrack* track = player.m_Tracks[0];
    EXPECT_EQ(fake.volume, DSBVOLUME_MIN);  // a new track starts at 0 %
    track->SetVolume(70);
    track->Play(false);
    EXPECT_TRUE(fake.running);
    EXPECT_TRUE(track->IsPlaying());
    EXPECT_FLOAT_EQ(track->GetLength(), 30.0f);

    player.ToggleMute();
    EXPECT_EQ(fake.volume, DSBVOLUME_MIN);
    track->SetVolume(40);  // kept for the unmute
    EXPECT_EQ(fake.volume, DSBVOLUME_MIN);
    player.ToggleMute();
    EXPECT_EQ(fake.volume, PercentToAttenuation(40));

    // The end of a file played once: stopped and rewound by the worker.
    fake.ended = true;
    for (int i = 0; i < 1000 && track->IsPlaying(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(track->IsPlaying());
    EXPECT_FALSE(fake.running);
    EXPECT_EQ(fake.position, 0.0);
  }
  // Released with the player: every reference given back.
  EXPECT_EQ(fake.refs, 1u);
}

TEST_F(DirectShowTest, PlaylistEntriesEndingInLowerCaseOggStreamTheOthersGoThroughTheFilterGraph) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::vector<int16_t> tone = MakeTone(44100 / 5, 2, 44100);
  const std::string ogg = File("first.ogg", EncodeOgg(tone, 2, 44100));
  const std::string upper = File("SECOND.OGG", EncodeOgg(tone, 2, 44100));
  const std::string mp3 = Path("third.mp3");
  SKIP_UNLESS_MP3_ENCODER();
  ASSERT_TRUE(EncodeMp3(File("for_mp3.wav", MakeWave(Bytes(tone), spec)), mp3));
  const std::string list =
      File("music.m3u", Text(ogg + "\n" + upper + "\r\n" + Path("gone.ogg") + "\n# a comment\n" + mp3 + "\n"));
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylist(list, 10, 90));
  // The missing file is not listed; the others are added in order with the range given, and
  // opened only when their turn comes.
  ASSERT_EQ(player.m_Tracks.size(), 3u);
  const int types[] = {CMusicPlayer::kOggStream, CMusicPlayer::kDirectShow, CMusicPlayer::kDirectShow};
  for (int i = 0; i < 3; ++i) {
    CMusicTrack* track = player.m_Tracks[i];
    EXPECT_EQ(track->m_nType, types[i]) << i;
    EXPECT_TRUE(track->IsDeferred()) << i;
    EXPECT_FALSE(track->HasBackEnd()) << i;
    EXPECT_EQ(track->m_nMinVolume, 10);
    EXPECT_EQ(track->m_nMaxVolume, 90);
    EXPECT_EQ(track->GetVolume(), 10);
  }
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());

  // An Ogg file that breaks off into 5 GB of zeros, named for the graph, is refused at its turn
  // before the graph searches it.
  const std::string broken = Path("BROKEN.OGG");
  ASSERT_TRUE(MakeBrokenOffOgg(broken, 5ull << 30));
  ASSERT_TRUE(player.AddPlaylist(File("broken.m3u", Text(broken + "\n" + ogg + "\n")), 0, 100));
  ASSERT_EQ(player.m_Tracks.size(), 5u);
  EXPECT_EQ(player.m_Tracks[3]->m_nType, CMusicPlayer::kDirectShow);
  EXPECT_EQ(player.m_Tracks[4]->m_nType, CMusicPlayer::kOggStream);
  player.SetCurrentIndex(3);
  player.Play(false, false);
  const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(20000));
  while (std::chrono::steady_clock::now() < deadline && !player.m_Tracks[3]->HasFailed())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(player.m_Tracks[3]->HasFailed());
  EXPECT_TRUE(Logged(NoOggPageAtTheEnd(broken, "DirectShowObject::Open") + "\n"));
  for (const platform_testing::FilterGraphState& graph : platform_testing::FilterGraphs())
    EXPECT_NE(graph.file, broken);

  // A playlist that cannot be read, or names nothing that exists, adds nothing.
  EXPECT_FALSE(player.AddPlaylist(Path("none.m3u"), 0, 100));
  EXPECT_FALSE(player.AddPlaylist(File("empty.m3u", Text(Path("gone.mp3") + "\n")), 0, 100));
  EXPECT_EQ(player.m_Tracks.size(), 5u);
}

// The damaged-track check reads a file's two ends and lets go of it, and a refused open holds no
// file: opens of damaged and whole Ogg files, through the check, a filter-graph track and the Ogg
// reader, many times over, leave as many files open as before.
TEST_F(DirectShowTest, OpeningDamagedAndWholeTracksLeavesNoFileOpen) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  const std::string broken = Path("broken.ogg");
  ASSERT_TRUE(MakeBrokenOffOgg(broken, 8 << 20));
  const std::string whole = File("whole.ogg", EncodeOgg(MakeTone(4410, 1, 22050), 1, 22050));
  DirectShowObject track;
  ASSERT_TRUE(track.Init());
  // The graph refuses what the check lets through: no probe of the file behind the check's back.
  platform_testing::FailNext("IGraphBuilder::RenderFile", 1000, VFW_E_UNSUPPORTED_STREAM);
  const int before = CountsOf().files;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    ASSERT_TRUE(OggFileBreaksOff(broken.c_str()));
    ASSERT_FALSE(OggFileBreaksOff(whole.c_str()));
    ASSERT_FALSE(track.Open(broken));
    ASSERT_FALSE(track.Open(whole));
    COggSoundRead refused;
    ASSERT_EQ(refused.Open(0, broken.c_str()), E_FAIL);
    ASSERT_EQ(CountsOf().files, before) << "a refused open holds its file";
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, whole.c_str()), S_OK);
  }
  EXPECT_EQ(CountsOf().files, before);
  EXPECT_TRUE(Logged(NoOggPageAtTheEnd(broken, "DirectShowObject::Open") + "\n"));
}

// Small files that hold no sound the graph can play: a video container's header named as music,
// random bytes, an empty file and each kind's header cut short. Each is refused with its own line,
// within the hang guard of the probe's 2 s (the time each took is measured by scripts/measure.sh).
TEST_F(DirectShowTest, SmallFilesWithoutSoundAreRefusedSoonEachWithItsLine) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  auto padded = [](std::vector<uint8_t> head, size_t size) {
    head.resize(size, 0);
    return head;
  };
  std::vector<uint8_t> random(1024);
  uint32_t seed = 12345;
  for (uint8_t& b : random) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const std::vector<uint8_t> wave = MakeWave(Bytes(MakeTone(44100, 2, 44100)));
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);
  const size_t firstPage = 27 + ogg[26] + [&] {
    size_t body = 0;
    for (int i = 0; i < ogg[26]; ++i) body += ogg[27 + i];
    return body;
  }();
  const std::vector<uint8_t> mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                    'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  const std::vector<uint8_t> ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7,
                                         0x81, 0x01, 0x42, 0x82, 0x84, 'w',  'e',  'b',  'm'};
  const std::vector<uint8_t> avi = {'R', 'I', 'F', 'F', 0xF8, 0x01, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T',
                                    0xC0, 0x01, 0, 0, 'h', 'd', 'r', 'l'};
  const std::vector<uint8_t> flac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0x0E};
  const std::vector<uint8_t> mp3Frame = {0xFF, 0xFB, 0x90, 0x64};
  const std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0x40, 0, 0};  // a 1 MB tag
  const std::vector<uint8_t> flv = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  const std::vector<uint8_t> mpegPs = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
  std::vector<uint8_t> mpegTs(517, 0xFF);
  for (size_t i = 0; i + 4 <= mpegTs.size(); i += 188) {
    mpegTs[i] = 0x47, mpegTs[i + 1] = 0x40, mpegTs[i + 2] = 0, mpegTs[i + 3] = 0x10;
  }
  const std::vector<uint8_t> asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                    0x00, 0x62, 0xCE, 0x6C, 0x05, 0x02, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 2};
  std::vector<uint8_t> mp4Moov = mp4;
  const uint8_t moov[] = {0, 0, 0, 0x74, 'm', 'o', 'o', 'v', 0, 0, 0, 0x6C, 'm', 'v', 'h', 'd', 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE8, 0, 1, 0, 0, 1, 0};
  mp4Moov.insert(mp4Moov.end(), std::begin(moov), std::end(moov));
  // A Matroska file with a video track and no frames: the demuxer finds a stream that is no sound.
  using Bytes8 = std::vector<uint8_t>;
  auto element = [](Bytes8 id, const Bytes8& body) {
    id.push_back(static_cast<uint8_t>(0x80 | body.size()));
    id.insert(id.end(), body.begin(), body.end());
    return id;
  };
  auto join = [](std::initializer_list<Bytes8> parts) {
    Bytes8 out;
    for (const Bytes8& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto matroska = [&](const Bytes8& track) {
    return join(
      {element({0x1A, 0x45, 0xDF, 0xA3},
               join({element({0x42, 0x86}, {1}), element({0x42, 0xF7}, {1}), element({0x42, 0xF2}, {4}),
                     element({0x42, 0xF3}, {8}), element({0x42, 0x82}, {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}),
                     element({0x42, 0x87}, {4}), element({0x42, 0x85}, {2})})),
       {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       element({0x15, 0x49, 0xA9, 0x66}, element({0x2A, 0xD7, 0xB1}, {0x0F, 0x42, 0x40})),
       element({0x16, 0x54, 0xAE, 0x6B}, element({0xAE}, track))});
  };
  const Bytes8 mkv = matroska(join({element({0xD7}, {1}), element({0x73, 0xC5}, {1}), element({0x83}, {1}),
                                    element({0x86}, {'V', '_', 'V', 'P', '8'}),
                                    element({0xE0}, join({element({0xB0}, {0x01, 0x40}), element({0xBA}, {0x00, 0xF0})}))}));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"mkv.mp3", padded(mkv, 517)},
      {"cook.mp3", matroska(join({element({0xD7}, {1}), element({0x73, 0xC5}, {1}), element({0x83}, {2}),
                                  element({0x86}, {'A', '_', 'R', 'E', 'A', 'L', '/', 'C', 'O', 'O', 'K'}),
                                  element({0xE1}, join({element({0x9F}, {2}), element({0xB5}, {0x46, 0xAC, 0x44, 0})}))}))},
      {"vorbis.mp3", matroska(join({element({0xD7}, {1}), element({0x73, 0xC5}, {1}), element({0x83}, {2}),
                                    element({0x86}, {'A', '_', 'V', 'O', 'R', 'B', 'I', 'S'}),
                                    element({0xE1}, join({element({0x9F}, {2}), element({0xB5}, {0x46, 0xAC, 0x44, 0})}))}))},
      {"pcm.mp3", matroska(join({element({0xD7}, {1}), element({0x73, 0xC5}, {1}), element({0x83}, {2}),
                                 element({0x86}, {'A', '_', 'P', 'C', 'M', '/', 'I', 'N', 'T', '/', 'L', 'I', 'T'}),
                                 element({0xE1}, join({element({0x9F}, {2}), element({0xB5}, {0x46, 0xAC, 0x44, 0}),
                                                       element({0x62, 0x64}, {16})}))}))},
      {"mkv.wav", mkv},
      {"flv.mp3", padded(flv, 517)},
      {"ps.mp3", padded(mpegPs, 517)},
      {"ts.mp3", mpegTs},
      {"asf.wav", padded(asf, 517)},
      {"moov.mp3", padded(mp4Moov, 517)},
      {"video.mp3", padded(mp4, 517)},
      {"video.wav", padded(ebml, 517)},
      {"film.wav", padded(avi, 517)},
      {"random.mp3", random},
      {"empty.mp3", {}},
      {"cut.wav", std::vector<uint8_t>(wave.begin(), wave.begin() + 30)},
      {"cut.OGG", std::vector<uint8_t>(ogg.begin(), ogg.begin() + static_cast<long>(firstPage))},
      {"cut.mp3", padded(mp3Frame, 200)},
      {"tag.mp3", padded(id3, 300)},
      {"cut.flac", flac},
  };
  DirectShowObject track;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    const std::string path = File(c.name, c.bytes);
    ASSERT_TRUE(track.Init());
    const auto start = std::chrono::steady_clock::now();
    std::future<bool> open = std::async(std::launch::async, [&] { return track.Open(path); });
    if (open.wait_for(HangGuard(std::chrono::seconds(2))) != std::future_status::ready) {
      ADD_FAILURE() << "still probing";
      open.wait();
    }
    EXPECT_FALSE(open.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty(std::string("ms_") + c.name, static_cast<int>(took.count()));
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("m_pGraphBuilder->RenderFile FAILED: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - path.size() - 3), ": " + path + "\n") << lines[0];
    track.Release();
  }
}

// A valid track that finds no descriptor free to be opened with is said so, naming the file, on
// either path (not as a file not found), without a line of misuse from GStreamer; once descriptors
// are free again it is added.
TEST_F(DirectShowTest, ATrackOpenedWithNoDescriptorFreeIsSaidSo) {
  if (!InOwnProcess()) return RunCurrentTestWithoutGLibMisuse(std::chrono::seconds(60));
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::string wave = File("song.wav", MakeWave(Bytes(MakeTone(44100 / 5, 2, 44100)), spec));
  const std::string ogg = File("song.ogg", EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100));
  const struct {
    std::string path;
    int type;
    std::vector<std::string> lines;
  } cases[] = {
      {wave,
       CMusicPlayer::kDirectShow,
       {"DirectShowObject::Open error: " + wave + " cannot be opened: too many open files\n",
        "m_pGraphBuilder->RenderFile FAILED: 80070004: " + wave + "\n"}},
      {ogg,
       CMusicPlayer::kOggStream,
       {"  CCOggSoundRead::Open error: " + ogg + " cannot be opened: too many open files\n",
        "m_pOggStream->Open 0 " + ogg + " FAILED: 80004005\n"}},
  };
  // Each track added once before: the sanitizer build checks an object's type the first time a call
  // meets it through a pipe of its own, which no descriptor free would leave it.
  {
    CMusicPlayer before;
    for (const auto& c : cases) ASSERT_TRUE(before.AddTrack(c.path, 0, c.type, 0, 100)) << c.path;
  }
  CMusicPlayer player;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResetMainLog();
    bool added;
    {
      DescriptorsTaken taken(0);
      ASSERT_TRUE(taken.ok());
      added = player.AddTrack(c.path, 0, c.type, 0, 100);
    }
    EXPECT_FALSE(added);
    EXPECT_EQ(LogMessages(), c.lines);
    EXPECT_TRUE(player.AddTrack(c.path, 0, c.type, 0, 100)) << GetMainLog()->GetText();
  }
}

// Without a General MIDI instrument set, a MIDI track is not added, the player's line naming the
// reason for each; the layer says once what is missing and which package brings it; a WAVE track
// is added all the same.
TEST_F(DirectShowTest, AMidiTrackWithoutAnInstrumentSetIsRefusedWithThatReason) {
  ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", (root + "/nothing").c_str());
  TakeLayerNotices();
  const std::string midi = File("notes.mid", test_midi::HeldChord());
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::string wave = File("song.wav", MakeWave(Bytes(MakeTone(44100 / 5, 2, 44100)), spec));
  CMusicPlayer player;
  for (int i = 0; i < 2; ++i) {
    ResetMainLog();
    EXPECT_FALSE(player.AddTrack(midi, 0, CMusicPlayer::kDirectShow, 0, 100));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "DirectShowObject::Open error: " + midi +
                                     " cannot be played: no General MIDI instrument set (SoundFont) could be loaded\n",
                                 "m_pGraphBuilder->RenderFile FAILED: 80040218: " + midi + "\n"}));
  }
  int said = 0;
  for (const std::string& notice : TakeLayerNotices())
    said += notice.find("timgm6mb-soundfont") != std::string::npos;
  EXPECT_EQ(said, 1);
  EXPECT_TRUE(player.AddTrack(wave, 0, CMusicPlayer::kDirectShow, 0, 100)) << GetMainLog()->GetText();
}
