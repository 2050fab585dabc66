#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <dshow.h>

#include "DirectShowObject.h"
#include "MusicPlayer.h"
#include "OggStream.h"
#include "audio_fixture.h"
#include "bass_double.h"
#include "layer/file_reads.h"
#include "support/bounded_child.h"
#include "support/process_counts.h"
#include "support/share_mount.h"
#include "support/time_scale.h"
#include "testing/com.h"
#include "testing/dshow.h"
#include "testing/files_stall.h"
#include "testing/mounts.h"

namespace {

// The music passes over an entry that fails or does not answer within this; the tests wait its hang
// guard and print the figure.
constexpr std::chrono::seconds kPassedOverWithin(2);

// A filter graph whose RenderFile (or Stop) holds until Abort, or until the test lets it go: an
// open in progress for as long as the test wants, a request to its file waiting meanwhile. Deaf, it
// ignores Abort too, as a file that does not answer does. It plays and takes the volume.
class HeldGraph : public IGraphBuilder, public IMediaControl, public IBasicAudio {
 public:
  enum class Hold { kNothing, kRender, kStop };
  explicit HeldGraph(Hold holdAt = Hold::kRender, bool deafToAborts = false)
      : hold(holdAt), deaf(deafToAborts) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IBasicAudio)
      *ppv = static_cast<IBasicAudio*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }  // the test owns it
  STDMETHOD(RenderFile)(LPCWSTR wide, LPCWSTR) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      file.clear();
      for (; wide && *wide; ++wide) file += static_cast<char>(*wide);
    }
    ++renders;
    return hold == Hold::kRender ? HoldHere() : S_OK;
  }
  STDMETHOD(Abort)() override {
    std::lock_guard<std::mutex> lock(mutex);
    aborted = true;
    changed.notify_all();
    return S_OK;
  }
  STDMETHOD(Run)() override { return running = true, S_OK; }
  STDMETHOD(Pause)() override { return S_OK; }
  STDMETHOD(Stop)() override {
    const HRESULT hr = hold == Hold::kStop && running ? HoldHere() : S_OK;
    return running = false, hr;
  }
  STDMETHOD(put_Volume)(LONG v) override { return volume = v, S_OK; }
  STDMETHOD(get_Volume)(LONG* v) override { return *v = volume, S_OK; }

  // Waits (bounded) until the held call holds.
  bool WaitRendering() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, Scaled(std::chrono::milliseconds(20000)), [this] { return holding; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex);
    letGo = true;
    changed.notify_all();
  }
  // Makes CoCreateInstance of the filter graph hand out this graph.
  void Register() {
    platform_testing::RegisterComClass(CLSID_FilterGraph, [this] {
      AddRef();
      return static_cast<IUnknown*>(static_cast<IGraphBuilder*>(this));
    });
  }

  const Hold hold;
  const bool deaf;
  std::atomic<ULONG> refs{1};
  std::atomic<int> renders{0};
  std::atomic<bool> running{false};
  std::atomic<LONG> volume{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, aborted = false, letGo = false;
  std::string file;

 private:
  HRESULT HoldHere() {
    std::unique_lock<std::mutex> lock(mutex);
    layer::FileRequest request(file.c_str(), hold == Hold::kRender ? layer::FileCall::kOpen : layer::FileCall::kClose);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [this] { return (aborted && !deaf) || letGo; });
    holding = false;
    return aborted && !deaf ? E_ABORT : S_OK;
  }
};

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
  // Frames (player updates) until the condition holds, the player's worker working beside them;
  // bounded on the real clock.
  static bool FramesUntil(CMusicPlayer& player, const std::function<bool()>& condition) {
    return Eventually([&] {
      player.Update();
      return condition();
    });
  }
  // Track nIndex plays, its play carried out, and the worker has opened nothing else for now.
  static bool Settled(CMusicPlayer& player, int nIndex) {
    CMusicTrack* track = player.m_Tracks[nIndex];
    return player.m_nPlayingIndex == nIndex && !track->IsOpening() && track->IsPlaying() &&
           player.m_pWorker->OpenCount() <= 2;
  }
  static int LoggedCount(const std::string& line) {
    int n = 0;
    for (const std::string& m : LogMessages()) n += m == line;
    return n;
  }
  // Seconds until the condition holds, frames (player updates) running meanwhile; -1 when it does
  // not within the bound.
  static double SecondsUntil(CMusicPlayer& player, const std::function<bool()>& condition,
                             std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      player.Update();
      const auto now = std::chrono::steady_clock::now();
      if (condition()) return std::chrono::duration<double>(now - start).count();
      if (now - start > bound) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A test whose player may hang runs again in a process of its own, bounded: a freeze fails it in
  // seconds while the program's other tests go on. True in the first process, once the copy's
  // verdict is reported there.
  static bool RanInOwnProcess(int nSeconds) {
    if (InOwnProcess()) return false;
    ReportOwnProcessRun(RunCurrentTestInOwnProcess(std::chrono::seconds(nSeconds)));
    return true;
  }
  static std::string DidNotAnswer(const std::string& file) {
    return "CMusicPlayer: " + file + " did not answer within 1.8 s: passed over\n";
  }
  // `what`: what it was doing on its file ("in its open", "in a read", "in its close").
  static std::string DidNotAnswerAtTheEnd(const std::string& file, const std::string& what) {
    return "CMusicPlayer: " + file + " did not answer at the end: left behind " + what + "\n";
  }
  // Waits (bounded, on the real clock) for a worker thread to bring a condition about; the bound is
  // generous enough for a loaded machine.
  static bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(20000));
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
  const uint64_t written = stream->m_uTotalWritten;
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

TEST_F(MusicPlayerTest, EntriesThatAreNoRegularFileFailOnTheirTurnWithoutWaiting) {
  if (RanInOwnProcess(10)) return;
  CMusicPlayer player;
  EXPECT_FALSE(player.AddTrack(Path("missing.ogg"), 0, CMusicPlayer::kOggStream, 0, 100));
  EXPECT_TRUE(player.m_Tracks.empty());
  EXPECT_TRUE(Logged("  CCOggSoundRead::Open error: fopen call failed\n"));

  // A playlist of files of each kind and a real track; after the list is read, as a user's files may
  // change, each of the others becomes a FIFO or a folder: opening a FIFO would wait for a writer for
  // ever. The Ogg reader refuses them, and so does the filter graph itself, each with its line.
  struct Entry {
    std::string path;
    bool fifo;
    std::string refused;  // the back end's line
  };
  const auto ogg = [](const std::string& path) { return "m_pOggStream->Open 0 " + path + " FAILED: 80004005\n"; };
  const auto graph = [](const std::string& path) { return "m_pGraphBuilder->RenderFile FAILED: 80040216: " + path + "\n"; };
  std::vector<Entry> entries;
  for (const char* kind : {"ogg", "wav", "mp3"}) {
    for (const bool fifo : {true, false}) {
      const std::string path = ToneOgg(std::string(fifo ? "pipe." : "folder.") + kind, 4410);
      entries.push_back({path, fifo, std::string(kind) == "ogg" ? ogg(path) : graph(path)});
    }
  }
  std::string list;
  for (const Entry& entry : entries) list += entry.path + "\n";
  list += ToneOgg("tone.ogg", 4410) + "\n";
  WriteBytes(Path("list.m3u"), std::vector<uint8_t>(list.begin(), list.end()));
  ASSERT_TRUE(player.AddPlaylist(Path("list.m3u"), 0, 100));
  ASSERT_EQ(player.m_Tracks.size(), entries.size() + 1);
  for (const Entry& entry : entries) {
    ASSERT_TRUE(std::filesystem::remove(entry.path));
    if (entry.fifo)
      ASSERT_EQ(mkfifo(entry.path.c_str(), 0644), 0);
    else
      ASSERT_TRUE(std::filesystem::create_directory(entry.path));
  }
  player.Play(false, false);
  const double seconds = SecondsUntil(
      player, [&] { return Settled(player, static_cast<int>(entries.size())); }, HangGuard(kPassedOverWithin));
  // Give a blocked open its writer so that the test can end.
  for (const Entry& entry : entries) {
    const int fd = entry.fifo ? open(entry.path.c_str(), O_WRONLY | O_NONBLOCK) : -1;
    if (fd >= 0) close(fd);
  }
  EXPECT_GE(seconds, 0) << "the worker waited on a FIFO";
  // Each reached its turn and was refused there by its back end, named once, not passed over.
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].path);
    EXPECT_EQ(LoggedCount(entries[i].refused), 1);
    EXPECT_EQ(LoggedCount(DidNotAnswer(entries[i].path)), 0);
    EXPECT_TRUE(player.m_Tracks[i]->HasFailed());
  }
  ASSERT_GE(seconds, 0);
  EXPECT_FLOAT_EQ(player.m_Tracks[entries.size()]->m_pOggStream->GetLength(), 0.1f);
}

// A playlist whose first track breaks off into 5 GB of zeros: that track is refused at its turn with
// a line naming it, and the next one plays.
TEST_F(MusicPlayerTest, ABrokenOffOggTrackIsRefusedAndTheNextPlays) {
  const std::string broken = Path("broken.ogg");
  ASSERT_TRUE(MakeBrokenOffOgg(broken, 5ull << 30));
  const std::string list = Path("list.m3u");
  const std::string entries = broken + "\n" + ToneOgg("tone.ogg", 4410) + "\n";
  WriteBytes(list, std::vector<uint8_t>(entries.begin(), entries.end()));
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylist(list, 0, 100));
  ASSERT_EQ(player.m_Tracks.size(), 2u);
  player.Play(false, false);
  ASSERT_TRUE(FramesUntil(player, [&] { return Settled(player, 1); })) << "the broken track's open goes on";
  EXPECT_EQ(LoggedCount(NoOggPageAtTheEnd(broken) + "\n"), 1);
  EXPECT_EQ(LoggedCount("m_pOggStream->Open 0 " + broken + " FAILED: 80004005\n"), 1);
  EXPECT_TRUE(player.m_Tracks[0]->HasFailed());
}

// A playlist of 1,000 entries costs no thread, open file, buffer or graph while it waits; played,
// only the playing entry and the next one hold a back end.
TEST_F(MusicPlayerTest, ALongPlaylistHoldsNoBackEndUntilItsTurn) {
  const std::string ogg = ToneOgg("tone.ogg", 44100);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::string wave = File("tone.wav", MakeWave(Bytes(MakeTone(44100, 2, 44100)), spec));
  CMusicPlayer player;
  const size_t nBuffers = platform_testing::SoundBuffers().size();
  ASSERT_TRUE(player.AddPlaylistEntry(ogg, CMusicPlayer::kOggStream, 0, 100));  // the worker starts
  const int nThreads = CountsOf().threads;
  const int nFiles = CountsOf().files;
  for (int i = 1; i < 1000; ++i) {
    const bool bOgg = i % 2 == 0;
    ASSERT_TRUE(player.AddPlaylistEntry(bOgg ? ogg : wave,
                                        bOgg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow, 0, 100));
  }
  EXPECT_EQ(CountsOf().threads, nThreads);
  EXPECT_EQ(CountsOf().files, nFiles);
  EXPECT_EQ(platform_testing::SoundBuffers().size(), nBuffers);
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
  EXPECT_EQ(player.m_pWorker->OpenCount(), 0);

  // Its turn: the first plays and the second is opened ahead; moving on closes what went before.
  player.Play(false, false);
  for (int nIndex = 0; nIndex < 5; ++nIndex) {
    SCOPED_TRACE(nIndex);
    if (nIndex > 0) player.PlayNext(false, false);
    ASSERT_TRUE(FramesUntil(
        player, [&] { return Settled(player, nIndex) && player.m_Tracks[nIndex + 1]->HoldsBackEnd(); }));
    EXPECT_EQ(player.m_pWorker->OpenCount(), 2);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(player.m_Tracks[i]->HoldsBackEnd(), i == nIndex || i == nIndex + 1) << i;
    EXPECT_EQ(platform_testing::FilterGraphs().size(), 1u);
  }
  EXPECT_LE(CountsOf().files, nFiles + 4);
}

// Entries that cannot be opened are named once, passed over at once, and never opened again, also
// when the list comes round to them again.
TEST_F(MusicPlayerTest, EntriesThatCannotBeOpenedAreLoggedOncePassedOverAndNeverOpenedAgain) {
  const std::string words = File("words.ogg", std::vector<uint8_t>(3000, 'w'));
  const std::string notes = File("notes.mp3", std::vector<uint8_t>(3000, 'a'));
  const std::string good = ToneOgg("good.ogg", 4410);
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(words, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(notes, CMusicPlayer::kDirectShow, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(good, CMusicPlayer::kOggStream, 0, 100));
  player.Play(false, false);
  ASSERT_TRUE(FramesUntil(player, [&] { return Settled(player, 2); }));
  const std::vector<std::string> lines = {"m_pOggStream->Open 0 " + words + " FAILED: 80004005\n",
                                          "m_pGraphBuilder->RenderFile FAILED: 80040265: " + notes + "\n"};
  for (const std::string& line : lines) EXPECT_EQ(LoggedCount(line), 1) << line;

  // Round the list: the failed entries are passed over in the frame that moves on.
  for (int round = 0; round < 3; ++round) {
    player.PlayNext(false, false);
    EXPECT_EQ(player.m_nPlayingIndex, 2);
    EXPECT_EQ(player.m_nCurrentIndex, 2);
    ASSERT_TRUE(FramesUntil(player, [&] { return Settled(player, 2); }));
  }
  for (const std::string& line : lines) EXPECT_EQ(LoggedCount(line), 1) << line;
  EXPECT_EQ(player.m_pWorker->FailedCount(), 2);
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
}

// A damaged entry met while another track plays is opened ahead, refused then, and costs the music
// nothing: the next turn goes straight to the entry after it, already open.
TEST_F(MusicPlayerTest, ADamagedEntryMetWhileAnotherPlaysCostsNoSilence) {
  if (RanInOwnProcess(10)) return;
  const std::string words = File("words.ogg", std::vector<uint8_t>(3000, 'w'));
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("a.ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(words, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("b.ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
  player.Play(false, false);
  ASSERT_TRUE(FramesUntil(player, [&] {
    return Settled(player, 0) && player.m_Tracks[1]->HasFailed() && player.m_Tracks[2]->HoldsBackEnd();
  }));
  EXPECT_EQ(LoggedCount("m_pOggStream->Open 0 " + words + " FAILED: 80004005\n"), 1);
  // The turn passes over it in the frame that moves on, and plays what is open.
  player.PlayNext(false, false);
  EXPECT_EQ(player.m_nPlayingIndex, 2);
  EXPECT_TRUE(player.m_Tracks[2]->IsPlaying());
  ASSERT_TRUE(FramesUntil(player, [&] { return Settled(player, 2); }));
}

// A wish posted while the worker opens a run of failing entries ahead of their turn (here: stop the
// playing track) is carried out before the next of them is opened. The run's opens are held at
// their first reads: the first holds while the stop is posted, and the second shows where the
// worker went next.
TEST_F(MusicPlayerTest, AWishPostedWhileEntriesAheadFailIsCarriedOutBeforeTheRestOfThem) {
  if (RanInOwnProcess(20)) return;
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("playing.ogg", 44100), CMusicPlayer::kOggStream, 0, 100));
  std::vector<std::string> failing;
  for (int i = 1; i <= 4; ++i) {
    failing.push_back(File("words" + std::to_string(i) + ".ogg", std::vector<uint8_t>(3000, 'w')));
    ASSERT_TRUE(player.AddPlaylistEntry(failing.back(), CMusicPlayer::kOggStream, 0, 100));
  }
  const auto playing = [] {
    int n = 0;
    for (const platform_testing::SoundBufferState& b : platform_testing::SoundBuffers()) n += !b.primary && b.playing;
    return n;
  };
  const int ms = static_cast<int>(ScaledSeconds(5) * 1000);
  platform_testing::StallFileReads("words1.ogg", 0);
  player.Play(false, false);
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, ms)) << "the first failing entry was not opened ahead";
  ASSERT_EQ(playing(), 1);
  player.Stop(false);
  // The first one's read fails; the second one's open holds at its first read.
  platform_testing::StallFileReads("words2.ogg", 0);
  const bool reached = platform_testing::WaitForStalledFileReads(1, ms);
  const int stillPlaying = playing();
  platform_testing::StallFileReads("", 0);
  ASSERT_TRUE(reached) << "the worker did not go on with the run";
  EXPECT_EQ(stillPlaying, 0) << "the stop waited for the run of failing entries";
  ASSERT_TRUE(Eventually([&] { return player.m_pWorker->FailedCount() == 4; }));
  EXPECT_EQ(playing(), 0);
}

// The skip past failed entries starts at the failed one's place: the entry right after it is next.
TEST_F(MusicPlayerTest, TheEntryRightAfterAFailedOneIsTheNextToPlay) {
  if (RanInOwnProcess(10)) return;
  const std::string words = File("words.ogg", std::vector<uint8_t>(3000, 'w'));
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(words, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("a.ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("b.ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
  player.Play(false, false);
  const auto bound = HangGuard(kPassedOverWithin);
  ASSERT_GE(SecondsUntil(
                player, [&] { return Settled(player, 1); }, bound),
            0);
  EXPECT_TRUE(player.m_Tracks[0]->HasFailed());
  // Round the list: b, then a again, the failed entry passed over.
  player.PlayNext(false, false);
  ASSERT_GE(SecondsUntil(
                player, [&] { return Settled(player, 2); }, bound),
            0);
  player.PlayNext(false, false);
  EXPECT_EQ(player.m_nPlayingIndex, 1);
  ASSERT_GE(SecondsUntil(
                player, [&] { return Settled(player, 1); }, bound),
            0);
}

// A playlist's Ogg track played with fades: its fade-out begins while it still plays (its position
// is seen moving), and the entry opened ahead meanwhile is opened once, however many frames set
// the volume.
TEST_F(MusicPlayerTest, APlaylistOggTrackFadesOutBeforeItsEndWhileTheNextWaitsOpened) {
  if (RanInOwnProcess(10)) return;
  HeldGraph held(HeldGraph::Hold::kNothing);
  held.Register();
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("a.ogg", 6 * 44100), CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(Path("b.mp3"), CMusicPlayer::kDirectShow, 0, 100));
  player.SetFadeInTime(0.5f);
  GetGlobalTimer();  // the time starts here
  player.Play(false, true);
  ASSERT_TRUE(FramesUntil(player, [&] { return Settled(player, 0) && held.renders == 1; }));
  COggStream* ogg = player.m_Tracks[0]->m_pOggStream;
  ASSERT_NE(ogg, nullptr);
  double fadeOutAt = -1;
  bool playedOnInTheFade = false;
  // Frames of 50 ms, each once the decoding has caught up, until the next entry's turn (the track
  // lasts 6 s: 120 frames).
  for (int frame = 0; frame < 200 && player.m_nPlayingIndex != 1; ++frame) {
    ASSERT_TRUE(Eventually(
        [&] { return ogg->m_nState != 2 || ogg->m_pStream->GetAvailableSize() <= ogg->RefillAbove(); }));
    platform_testing::AdvanceClockMs(50);
    GetGlobalTimer()->Update();
    player.Update();
    // As a fade frame does whose volume found the track busy: the worker is woken.
    player.m_pWorker->Post(player.m_Tracks[0]);
    if (player.m_nState == CMusicPlayer::kFadeOut && fadeOutAt < 0) {
      fadeOutAt = GetGlobalTimer()->GetTime();
      playedOnInTheFade = ogg->m_pStream->IsPlaying();
    }
  }
  EXPECT_EQ(player.m_nPlayingIndex, 1);
  EXPECT_GT(fadeOutAt, 0) << "no fade-out";
  EXPECT_LT(fadeOutAt, 5.0);
  EXPECT_TRUE(playedOnInTheFade);
  EXPECT_EQ(held.renders, 1);
}

TEST_F(MusicPlayerTest, AListOfWhichNothingOpensLeavesThePlayerIdleAndSilent) {
  if (RanInOwnProcess(10)) return;
  const std::string words = File("words.ogg", std::vector<uint8_t>(3000, 'w'));
  const std::string notes = File("notes.mp3", std::vector<uint8_t>(3000, 'a'));
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(words, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(notes, CMusicPlayer::kDirectShow, 0, 100));
  player.Play(false, false);
  ASSERT_TRUE(FramesUntil(player, [&] {
    return player.m_pWorker->FailedCount() == 2 && player.m_nState == CMusicPlayer::kIdle &&
           player.m_Queue.empty();
  }));
  // It stays so, frame after frame, and a new Play changes nothing.
  player.Play(false, false);
  for (int frame = 0; frame < 20; ++frame) {
    player.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(player.m_nState, CMusicPlayer::kIdle);
  EXPECT_TRUE(player.m_Queue.empty());
  EXPECT_EQ(player.m_nPlayingIndex, -1);
  EXPECT_EQ(LoggedCount("m_pOggStream->Open 0 " + words + " FAILED: 80004005\n"), 1);
  EXPECT_EQ(LoggedCount("m_pGraphBuilder->RenderFile FAILED: 80040265: " + notes + "\n"), 1);
  EXPECT_EQ(player.m_pWorker->OpenCount(), 0);
  EXPECT_TRUE(platform_testing::FilterGraphs().empty());
  for (const auto& buffer : platform_testing::SoundBuffers()) EXPECT_FALSE(buffer.playing);
}

// While an entry's open holds, frames go on: the entry counts as playing (it is not skipped), and
// the volume and mute set meanwhile reach it when it opens.
TEST_F(MusicPlayerTest, FramesGoOnWhileAnOpenHoldsAndWhatTheySetReachesTheTrackWhenItOpens) {
  if (RanInOwnProcess(10)) return;
  HeldGraph held;
  held.Register();
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(Path("held.mp3"), CMusicPlayer::kDirectShow, 0, 50));
  ASSERT_TRUE(player.AddPlaylistEntry(ToneOgg("next.ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
  GetGlobalTimer();  // the time starts here
  player.Play(false, true);
  ASSERT_TRUE(held.WaitRendering());
  // Frames of 50 ms: past the fade-in the player waits for the fade-out point, which a track
  // without a position yet has not reached.
  auto frames = std::async(std::launch::async, [&] {
    for (int frame = 0; frame < 50; ++frame) {
      platform_testing::AdvanceClockMs(50);
      GetGlobalTimer()->Update();
      player.Update();
      player.SetFullVolume(static_cast<UINT>(frame));
    }
    player.ToggleMute();
  });
  if (frames.wait_for(HangGuard(std::chrono::seconds(2))) != std::future_status::ready) {
    held.LetGo();
    frames.wait();
    FAIL() << "a frame waited for the open";
  }
  CMusicTrack* track = player.m_Tracks[0];
  EXPECT_EQ(player.m_nState, CMusicPlayer::kWaitFadeOutPoint);
  EXPECT_TRUE(track->IsOpening());
  EXPECT_TRUE(track->IsPlaying());
  EXPECT_EQ(track->GetVolume(), 24);  // 49 % of 0 to 50

  held.LetGo();
  ASSERT_TRUE(FramesUntil(player, [&] { return !track->IsOpening() && held.running; }));
  EXPECT_EQ(held.volume, DSBVOLUME_MIN);  // muted
  player.ToggleMute();
  EXPECT_EQ(held.volume, PercentToAttenuation(24));
}

// The player's end closes the tracks it holds open (the playing one and the one opened ahead) while
// it aborts the call in progress. Each close is held once it has freed its back end (the worker's
// seam) until the end aborts again: that abort reaches nothing freed (the sanitizer build sees it if
// it does), and the end leaves nothing behind.
TEST_F(MusicPlayerTest, TheEndsAbortNeverReachesABackEndTheCloseFreed) {
  if (!InOwnProcess()) {
    ReportOwnProcessRun(
        RunCurrentTestInOwnProcess(std::chrono::seconds(30), {{"VELLIN_TEST_HOLD_FREED_CLOSE", "1"}}));
    return;
  }
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  for (const int type : {CMusicPlayer::kDirectShow, CMusicPlayer::kOggStream}) {
    SCOPED_TRACE(type == CMusicPlayer::kDirectShow ? "filter graph" : "Ogg stream");
    auto player = std::make_unique<CMusicPlayer>();
    for (const char* name : {"a", "b"}) {
      const std::string path =
          type == CMusicPlayer::kDirectShow
              ? File(std::string(name) + ".wav", MakeWave(Bytes(MakeTone(44100, 2, 44100)), spec))
              : ToneOgg(std::string(name) + ".ogg", 44100);
      ASSERT_TRUE(player->AddPlaylistEntry(path, type, 0, 100));
    }
    player->Play(false, false);
    ASSERT_TRUE(FramesUntil(*player, [&] { return Settled(*player, 0) && player->m_Tracks[1]->HoldsBackEnd(); }));
    ASSERT_EQ(player->m_pWorker->OpenCount(), 2);
    player.reset();
    for (const std::string& line : LogMessages()) EXPECT_EQ(line.find("did not answer"), std::string::npos) << line;
  }
}

// The player's end during an open that would never end by itself: the open is aborted and the end
// comes at once.
TEST_F(MusicPlayerTest, ThePlayersEndAbortsAnOpenInProgress) {
  if (RanInOwnProcess(10)) return;
  HeldGraph held;
  held.Register();
  auto player = std::make_unique<CMusicPlayer>();
  ASSERT_TRUE(player->AddPlaylistEntry(Path("held.mp3"), CMusicPlayer::kDirectShow, 0, 100));
  player->Play(false, false);
  ASSERT_TRUE(held.WaitRendering());
  auto ended = std::async(std::launch::async, [&] { player.reset(); });
  // The end is heard within a fraction of a second.
  if (ended.wait_for(HangGuard(std::chrono::seconds(2))) != std::future_status::ready) {
    held.LetGo();
    ended.wait();
    FAIL() << "the player's end waited for the open";
  }
  EXPECT_TRUE(held.aborted);
  EXPECT_EQ(held.refs, 1u);  // the graph was released
  // Nothing is said against the file whose open was cut short.
  EXPECT_EQ(GetMainLog()->GetText().find("RenderFile FAILED"), std::string::npos) << GetMainLog()->GetText();
}

// An entry whose open, play or stop does not answer (a file that blocks, deaf to aborts), at each
// moment of its turn: the music passes to the next entry within 2 s of that turn, the entry is
// named once, frames go on, and the player's end comes within 2 s, leaving behind what holds.
TEST_F(MusicPlayerTest, AnEntryThatDoesNotAnswerIsPassedOverAtEveryMoment) {
  if (RanInOwnProcess(20)) return;
  using Hold = HeldGraph::Hold;
  using Step = std::function<bool(CMusicPlayer&, HeldGraph&)>;
  const Step nothing = [](CMusicPlayer&, HeldGraph&) { return true; };
  const Step playing = [](CMusicPlayer& p, HeldGraph& held) {
    p.Play(false, false);
    return FramesUntil(p, [&] { return Settled(p, 0) && (held.hold != Hold::kRender || held.holding); });
  };
  const auto play = [](CMusicPlayer& p) { p.Play(false, false); };
  const auto next = [](CMusicPlayer& p) { p.PlayNext(false, false); };
  const auto end = [](CMusicPlayer&) {};
  struct Moment {
    const char* name;
    Hold hold;
    std::vector<std::string> entries;  // "held" is the entry that does not answer
    Step before;                       // up to the moment before its turn
    std::function<void(CMusicPlayer&)> turn;
    int next;  // the entry the music passes to; -1 when the turn is the player's end
  };
  const std::vector<Moment> moments = {
      {"blocked in its open at its turn", Hold::kRender, {"held", "good"}, nothing, play, 1},
      {"blocked in its open ahead of its turn", Hold::kRender, {"first", "held", "good"}, playing, next, 2},
      {"blocked in its stop as the next track comes", Hold::kStop, {"held", "good"}, playing, next, 1},
      {"blocked in its open at the end", Hold::kRender, {"first", "held"}, playing, end, -1},
      {"blocked in its stop at the end", Hold::kStop, {"held", "good"}, playing, end, -1},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    // Kept for good: a thread left behind in its call still holds it.
    HeldGraph& held = *new HeldGraph(m.hold, true);
    held.Register();
    const std::string heldFile = Path(std::string("held") + std::to_string(&m - moments.data()) + ".mp3");
    auto player = std::make_unique<CMusicPlayer>();
    for (const std::string& entry : m.entries) {
      if (entry == "held")
        ASSERT_TRUE(player->AddPlaylistEntry(heldFile, CMusicPlayer::kDirectShow, 0, 100));
      else
        ASSERT_TRUE(
            player->AddPlaylistEntry(ToneOgg(entry + ".ogg", 4410), CMusicPlayer::kOggStream, 0, 100));
    }
    ASSERT_TRUE(m.before(*player, held));
    const auto turn = std::chrono::steady_clock::now();
    m.turn(*player);
    if (m.next >= 0) {
      const double silence = SecondsUntil(
          *player, [&] { return Settled(*player, m.next); }, HangGuard(kPassedOverWithin));
      EXPECT_GE(silence, 0) << "the music did not pass on";
      EXPECT_LE(silence, HangGuardSeconds(2));
      std::printf("%s: the next entry plays %.2f s after the turn\n", m.name, silence);
      EXPECT_TRUE(player->m_Tracks[m.entries[0] == "held" ? 0 : 1]->HasFailed());
    }
    const auto endAt = std::chrono::steady_clock::now();
    player.reset();
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - endAt).count();
    EXPECT_LE(ended, HangGuardSeconds(2));
    std::printf("%s: the player ended in %.2f s\n", m.name, ended);
    const bool atTheEnd = m.next < 0;
    EXPECT_EQ(LoggedCount(DidNotAnswer(heldFile)), atTheEnd ? 0 : 1) << GetMainLog()->GetText();
    const char* what = m.hold == Hold::kRender ? "in its open" : "in its close";
    EXPECT_EQ(LoggedCount(DidNotAnswerAtTheEnd(heldFile, what)), atTheEnd ? 1 : 0) << GetMainLog()->GetText();
    (void)turn;
  }
}

// An entry whose file stops answering (its reads block, deaf to aborts): an Ogg entry in its open or
// while it plays, a WAVE entry (the filter graph) while it plays, its sound running dry: the music
// passes to the next entry within 2 s of that moment, the entry is named once, and the player's end
// comes within 2 s.
TEST_F(MusicPlayerTest, AnEntryWhoseFileStopsAnsweringIsPassedOverAtEveryMoment) {
  if (RanInOwnProcess(30)) return;
  // Frames of 50 ms, each once the playing stream's decoding has caught up, until a read stalls.
  const auto playUntilStalled = [](CMusicPlayer& p) {
    COggStream* ogg = p.m_Tracks[0]->m_pOggStream;
    for (int frame = 0; frame < 400; ++frame) {
      if (!Eventually([&] {
            return platform_testing::StalledFileReads() > 0 ||
                   ogg->m_pStream->GetAvailableSize() <= ogg->RefillAbove();
          }))
        return false;
      if (platform_testing::StalledFileReads() > 0) return true;
      platform_testing::AdvanceClockMs(50);
      p.Update();
    }
    return false;
  };
  // Seconds from the moment the graph of `file` stood still until the condition holds, frames
  // running with the clock on real time; -1 when it does not within the bound.
  const auto secondsFromStandingStill = [](CMusicPlayer& p, const std::string& file,
                                           const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    double position = -1;
    long long advanced = 0;  // ms the clock went on
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      platform_testing::AdvanceClockMs(static_cast<int>(elapsed - advanced));
      advanced = elapsed;
      p.Update();
      for (const platform_testing::FilterGraphState& graph : platform_testing::FilterGraphs())
        if (graph.file == file) {
          // The rewind of its close is no move.
          if (graph.position > position) moved = now;
          position = graph.position;
        }
      if (condition()) return std::chrono::duration<double>(now - moved).count();
      if (now - start > bound) return -1.0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  struct Moment {
    const char* name;
    std::vector<std::string> entries;  // "stalled" is the entry whose file stops answering
    bool whilePlaying;                 // stalls once it plays, else at its first read
    bool next;                         // the player's next entry is asked before the stall's turn
    bool endAtTheStall;                // the player ends at the stall
    bool wave = false;                 // the stalled entry is a WAVE file (the filter graph)
  };
  const std::vector<Moment> moments = {
      {"in its open at its turn", {"stalled", "good"}, false, false, false},
      {"in its open ahead of its turn", {"first", "stalled", "good"}, false, true, false},
      {"while it plays", {"stalled", "good"}, true, false, false},
      {"while it plays, at the end", {"stalled", "good"}, true, false, true},
      {"in its open ahead, at the end", {"first", "stalled"}, false, false, true},
      {"a WAVE file while it plays", {"stalled", "good"}, true, false, false, true},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    const std::string name = "stalled" + std::to_string(&m - moments.data());
    const std::string stalled =
        m.wave ? ToneWave(name + ".wav", 10 * 22050) : ToneOgg(name + ".ogg", (m.whilePlaying ? 10 : 1) * 44100);
    // The reads an earlier case released have left the count.
    ASSERT_TRUE(Eventually([] { return platform_testing::StalledFileReads() == 0; }));
    // Released, and the reads held failed, whatever way the case ends.
    std::shared_ptr<void> release(nullptr, [](void*) { platform_testing::StallFileReads("", 0); });
    if (!m.whilePlaying) platform_testing::StallFileReads(stalled, 0);
    // The graph decodes far ahead of the clock: its reads stall past what its open reads (its sound
    // runs dry about a second in).
    if (m.wave) platform_testing::StallFileReads(stalled, 192 << 10);
    auto player = std::make_unique<CMusicPlayer>();
    int nStalled = 0;
    for (const std::string& entry : m.entries) {
      const bool isStalled = entry == "stalled";
      if (isStalled) nStalled = static_cast<int>(player->m_Tracks.size());
      ASSERT_TRUE(player->AddPlaylistEntry(isStalled ? stalled : ToneOgg(entry + ".ogg", 4410),
                                           isStalled && m.wave ? CMusicPlayer::kDirectShow : CMusicPlayer::kOggStream,
                                           0, 100));
    }
    player->Play(false, false);
    if (m.wave) {
      ASSERT_TRUE(FramesUntil(*player, [&] { return Settled(*player, 0); }));
      ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, ScaledMilliseconds(4000)));
      // The sound runs dry where the decoding stalled: the next entry plays within 2 s of that.
      const double silence = secondsFromStandingStill(
          *player, stalled, [&] { return Settled(*player, 1); }, HangGuard(kPassedOverWithin));
      EXPECT_GE(silence, 0) << "the music did not pass on";
      EXPECT_LE(silence, HangGuardSeconds(2));
      std::printf("%s: the next entry plays %.2f s after the sound ran dry\n", m.name, silence);
      EXPECT_TRUE(player->m_Tracks[0]->HasFailed());
    } else if (m.whilePlaying) {
      ASSERT_TRUE(FramesUntil(*player, [&] { return Settled(*player, 0); }));
      platform_testing::StallFileReads(stalled, 0);
      ASSERT_TRUE(playUntilStalled(*player));
    } else if (nStalled > 0) {
      ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, ScaledMilliseconds(4000)));
      if (m.next) player->PlayNext(false, false);
    }
    if (!m.endAtTheStall && !m.wave) {
      const double silence = SecondsUntil(
          *player, [&] { return Settled(*player, nStalled + 1); }, HangGuard(kPassedOverWithin));
      EXPECT_GE(silence, 0) << "the music did not pass on";
      EXPECT_LE(silence, HangGuardSeconds(2));
      std::printf("%s: the next entry plays %.2f s after the stall's turn\n", m.name, silence);
      EXPECT_TRUE(player->m_Tracks[nStalled]->HasFailed());
    }
    const auto endAt = std::chrono::steady_clock::now();
    player.reset();
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - endAt).count();
    EXPECT_LE(ended, HangGuardSeconds(2));
    std::printf("%s: the player ended in %.2f s\n", m.name, ended);
    EXPECT_EQ(LoggedCount(DidNotAnswer(stalled)), m.endAtTheStall ? 0 : 1) << GetMainLog()->GetText();
    EXPECT_EQ(LoggedCount(DidNotAnswerAtTheEnd(stalled, "in a read")), m.endAtTheStall ? 1 : 0)
        << GetMainLog()->GetText();
  }
}

// A call left behind that comes back at last, at each place one holds: an Ogg entry's open (its
// file's reads stall), a playing Ogg entry's read, a filter graph's open that then succeeds. While
// it holds, it keeps one thread; once it comes back while the player plays on, that thread ends and
// what the call opened is freed; after the player's end the process has the threads and files it
// had before.
TEST_F(MusicPlayerTest, ACallLeftBehindThatComesBackFreesItsThreadAndFile) {
  if (RanInOwnProcess(40)) return;
  struct Moment {
    const char* name;
    bool ogg;           // else a filter graph that holds its open until let go
    bool whilePlaying;  // the Ogg entry's read stalls once it plays, else in its open
  };
  const Moment moments[] = {
      {"an Ogg entry's open", true, false},
      {"a playing Ogg entry's read", true, true},
      {"a filter graph's open that then succeeds", false, false},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    const std::string name = "held" + std::to_string(&m - moments) + (m.ogg ? ".ogg" : ".mp3");
    const std::string held = m.ogg ? ToneOgg(name, 10 * 44100) : Path(name);
    const std::string good = ToneOgg("good.ogg", 4410);
    ASSERT_TRUE(Eventually([] { return platform_testing::StalledFileReads() == 0; }));
    ASSERT_TRUE(Eventually([] { return CMusicWorker::LeftBehindCount() == 0; }));
    const ProcessCounts before = CountsOf();
    HeldGraph graph(HeldGraph::Hold::kRender, true);
    if (!m.ogg) graph.Register();
    std::shared_ptr<void> release(nullptr, [&](void*) {
      platform_testing::StallFileReads("", 0);
      graph.LetGo();
    });
    if (m.ogg && !m.whilePlaying) platform_testing::StallFileReads(held, 0);
    auto player = std::make_unique<CMusicPlayer>();
    ASSERT_TRUE(player->AddPlaylistEntry(held, m.ogg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow, 0, 100));
    ASSERT_TRUE(player->AddPlaylistEntry(good, CMusicPlayer::kOggStream, 0, 100));
    player->Play(false, false);
    if (m.whilePlaying) {
      ASSERT_TRUE(FramesUntil(*player, [&] { return Settled(*player, 0); }));
      platform_testing::StallFileReads(held, 0);
      // The decoding reads on as the ring empties.
      ASSERT_TRUE(FramesUntil(*player, [&] {
        platform_testing::AdvanceClockMs(50);
        return platform_testing::StalledFileReads() > 0;
      }));
    }
    ASSERT_TRUE(FramesUntil(*player, [&] { return player->m_Tracks[0]->HasFailed() && Settled(*player, 1); }));
    EXPECT_EQ(CMusicWorker::LeftBehindCount(), 1);
    // The entry that plays lets its file go once its decoding met the end: at its start, for so
    // short a piece.
    ASSERT_TRUE(Eventually([&] { return !HoldsFile(good); }));
    const ProcessCounts holding = CountsOf();
    std::printf("%s: held, %d threads and %d files over the start's with the player\n", m.name,
                holding.threads - before.threads, holding.files - before.files);

    // Back while the player plays on: one thread per held call ends, with the file it held.
    release.reset();
    const int heldFiles = m.ogg ? 1 : 0;
    EXPECT_TRUE(Eventually([&] {
      const ProcessCounts now = CountsOf();
      return CMusicWorker::LeftBehindCount() == 0 && now.threads == holding.threads - 1 &&
             now.files == holding.files - heldFiles;
    })) << CountsOf().threads - holding.threads << " threads and " << CountsOf().files - holding.files
        << " files against the held call's";
    if (!m.ogg) {
      EXPECT_EQ(graph.refs, 1u) << "the graph opened late was released";
    }
    player.reset();
    EXPECT_TRUE(Eventually([&] {
      const ProcessCounts now = CountsOf();
      return now.threads == before.threads && now.files == before.files;
    })) << "threads " << CountsOf().threads << " and files " << CountsOf().files << " against "
        << before.threads << " and " << before.files << " before";
  }
}

// More entries whose open never answers than calls may be left behind, on a mount of their own:
// once kMostLeftBehind calls are held, the rest of that mount's entries are passed over untouched,
// the mount named once, and an entry elsewhere plays. Where the mounts cannot be told from the
// table, no entry is opened any more, said once.
TEST_F(MusicPlayerTest, PastTheMostCallsLeftBehindAMountThatStoppedAnsweringIsPassedOver) {
  if (RanInOwnProcess(60)) return;
  constexpr int kMost = CMusicWorker::kMostLeftBehind;
  constexpr int kHeld = kMost + 3;
  const std::string share = Path("share");
  const std::string good = ToneOgg("good.ogg", 4410);
  const std::string told = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:52 / " + share + " rw - fuse.share share rw\n";
  const struct {
    const char* name;
    std::string table;
    bool told;
  } cases[] = {{"the mount told from the table", told, true}, {"a table that tells no mount", "none\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Eventually([] { return platform_testing::StalledFileReads() == 0; }));
    ASSERT_TRUE(Eventually([] { return CMusicWorker::LeftBehindCount() == 0; }));
    ResetMainLog();
    const ProcessCounts before = CountsOf();
    platform_testing::UseMountTable(c.table);
    // Every entry's file is named held.ogg: its reads stall from the first.
    platform_testing::StallFileReads("held.ogg", 0);
    std::shared_ptr<void> release(nullptr, [](void*) {
      platform_testing::StallFileReads("", 0);
      platform_testing::UseMountTable("");
    });
    auto player = std::make_unique<CMusicPlayer>();
    std::vector<std::string> held;
    for (int i = 0; i < kHeld; ++i) {
      std::filesystem::create_directories(share + "/" + std::to_string(i));
      held.push_back(File("share/" + std::to_string(i) + "/held.ogg", EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100)));
      ASSERT_TRUE(player->AddPlaylistEntry(held.back(), CMusicPlayer::kOggStream, 0, 100));
    }
    ASSERT_TRUE(player->AddPlaylistEntry(good, CMusicPlayer::kOggStream, 0, 100));
    player->Play(false, false);
    ProcessCounts most = CountsOf();
    // Bounded: each held entry costs about a second; the others nothing.
    const auto passed = [&] {
      for (int i = 0; i < kHeld + (c.told ? 0 : 1); ++i)
        if (!player->m_Tracks[i]->HasFailed()) return false;
      return true;
    };
    const double seconds = SecondsUntil(
        *player,
        [&] {
          const ProcessCounts now = CountsOf();
          most.threads = std::max(most.threads, now.threads);
          most.files = std::max(most.files, now.files);
          return passed() && (!c.told || Settled(*player, kHeld));
        },
        HangGuard(std::chrono::milliseconds(kHeld * 1000)));
    ASSERT_GE(seconds, 0) << GetMainLog()->GetText();
    std::printf("%s: %d entries passed over in %.2f s, at most %d threads and %d files over the start's\n", c.name,
                kHeld, seconds, most.threads - before.threads, most.files - before.files);
    EXPECT_EQ(CMusicWorker::LeftBehindCount(), kMost);
    EXPECT_EQ(platform_testing::StalledFileReads(), kMost) << "entries touched past the most held";
    int named = 0;
    for (const std::string& file : held) named += LoggedCount(DidNotAnswer(file));
    EXPECT_EQ(named, kMost);
    EXPECT_EQ(LoggedCount("CMusicPlayer: " + share + " stopped answering: its entries are passed over\n"), c.told ? 1 : 0)
        << GetMainLog()->GetText();
    EXPECT_EQ(LoggedCount("CMusicPlayer: " + std::to_string(kMost) +
                          " calls on music files did not answer: no more entries are opened\n"),
              c.told ? 0 : 1)
        << GetMainLog()->GetText();
    // The worker, one thread per held call, and the playing track's.
    EXPECT_LE(most.threads, before.threads + kMost + 6);
    // And the file of each held call.
    EXPECT_LE(most.files, before.files + kMost + 4);
    player.reset();
  }
}

// A hundred entries on a real share whose opens never answer, then a local one: the music passes on
// to the local entry, the share named once from the mount table, with a few threads and files more
// than a plain run of the local entry beside it, and the player ends as that run's does.
TEST_F(MusicPlayerTest, AHundredEntriesOnAShareThatStoppedAnsweringCostAFewThreadsAndFiles) {
  if (RanInOwnProcess(120)) return;
  constexpr int kEntries = 100;
  const std::string good = ToneOgg("good.ogg", 4410);
  const std::string source = Path("source");
  std::filesystem::create_directories(source);
  WriteBytes(source + "/0.ogg", EncodeOgg(MakeTone(4410, 2, 44100), 2, 44100));
  for (int i = 1; i < kEntries; ++i)
    ASSERT_EQ(link((source + "/0.ogg").c_str(), (source + "/" + std::to_string(i) + ".ogg").c_str()), 0);
  struct Run {
    ProcessCounts most;
    double endSeconds = 0;
  };
  // Plays the list to the local entry, bounded; the most threads and files meanwhile, and how long
  // the player's end took.
  const auto play = [&](const std::vector<std::string>& entries, Run* run) {
    auto player = std::make_unique<CMusicPlayer>();
    for (const std::string& entry : entries)
      ASSERT_TRUE(player->AddPlaylistEntry(entry, CMusicPlayer::kOggStream, 0, 100));
    const int last = static_cast<int>(entries.size()) - 1;
    player->Play(false, false);
    const double seconds = SecondsUntil(
        *player,
        [&] {
          const ProcessCounts now = CountsOf();
          run->most.threads = std::max(run->most.threads, now.threads);
          run->most.files = std::max(run->most.files, now.files);
          return Settled(*player, last);
        },
        Scaled(std::chrono::milliseconds(CMusicWorker::kMostLeftBehind * 3000 + 4000)));
    ASSERT_GE(seconds, 0) << "the local entry did not play";
    const auto endAt = std::chrono::steady_clock::now();
    player.reset();
    run->endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - endAt).count();
  };
  Run plain;
  play({good}, &plain);
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  ASSERT_TRUE(share.HoldOpen("*"));
  std::vector<std::string> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back(share.PathOf(std::to_string(i) + ".ogg"));
  entries.push_back(good);
  Run held;
  const auto start = std::chrono::steady_clock::now();
  play(entries, &held);
  std::printf("%d held entries: the local entry plays after %.2f s; %d threads and %d files more than a plain run's\n",
              kEntries, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              held.most.threads - plain.most.threads, held.most.files - plain.most.files);
  EXPECT_LE(held.most.threads, plain.most.threads + CMusicWorker::kMostLeftBehind + 2);
  EXPECT_LE(held.most.files, plain.most.files + CMusicWorker::kMostLeftBehind + 2);
  EXPECT_EQ(LoggedCount("CMusicPlayer: " + share.Folder() + " stopped answering: its entries are passed over\n"), 1)
      << GetMainLog()->GetText();
  EXPECT_EQ(GetMainLog()->GetText().find("at the end: left behind"), std::string::npos) << GetMainLog()->GetText();
  EXPECT_LE(held.endSeconds, plain.endSeconds + ScaledSeconds(0.5)) << "the player's end";
}

TEST_F(MusicPlayerTest, TrackSoundIsMutedByItsTrackOnly) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(ToneWave("music.wav", 100), 0, 0, 0, 100));
  SoundObject* music = player.m_Tracks[0]->m_pSound;
  SoundObject effect;
  ASSERT_EQ(effect.Create(0, ToneWave("effect.wav", 100), SoundObject::WaveFile, false, false), S_OK);
  player.m_Tracks[0]->SetVolume(80);
  effect.SetVolume(70);
  EXPECT_EQ(GetSoundObjects(), std::vector<SoundObject*>{&effect});

  // Sounds and music muted together (the mute key), then given back together.
  ToggleMuteAllSounds();
  player.ToggleMute();
  EXPECT_EQ(Attenuation(music->m_pDSBuffer), DSBVOLUME_MIN);
  EXPECT_EQ(Attenuation(effect.m_pDSBuffer), DSBVOLUME_MIN);
  ToggleMuteAllSounds();
  player.ToggleMute();
  EXPECT_EQ(Attenuation(music->m_pDSBuffer), PercentToAttenuation(80));
  EXPECT_EQ(Attenuation(effect.m_pDSBuffer), PercentToAttenuation(70));
}

namespace {

class BassPlayerTest : public MusicPlayerTest {
 protected:
  void SetUp() override {
    MusicPlayerTest::SetUp();
    BassDouble::Install();
    GetGlobalTimer();  // the time starts here
  }
  // One frame of the program: the clock and the global timer move on.
  static void NextFrame(int ms) {
    platform_testing::AdvanceClockMs(ms);
    GetGlobalTimer()->Update();
  }
  // The starts and stops asked since the last call, and the stream volume in force, in percent.
  static std::string FrameRecord() {
    std::string record;
    for (const std::string& e : BassDouble::events)
      if (e.rfind("start", 0) == 0 || e.rfind("stop", 0) == 0) record += e.substr(0, e.find(' ')) + " ";
    BassDouble::events.clear();
    return record + "v" + std::to_string(BassDouble::streamVolume / 100);
  }
};

}  // namespace

TEST_F(BassPlayerTest, ProgramsRunFrameByFrame) {
  using Action = std::function<void(CMusicPlayer&)>;
  const Action once = [](CMusicPlayer& p) { p.Play(false, false); };
  const Action looped = [](CMusicPlayer& p) { p.Play(true, false); };
  const Action onceFaded = [](CMusicPlayer& p) { p.Play(false, true); };
  const Action loopedFaded = [](CMusicPlayer& p) { p.Play(true, true); };
  const Action stop = [](CMusicPlayer& p) { p.Stop(false); };
  struct Case {
    const char* name;
    double length;                  // seconds
    std::map<int, Action> actions;  // by frame; the other frames run Update
    std::vector<std::string> frames;
  };
  // Frames of 0.25 s; fades of 1 s in and 2 s out from 0 % to 100 %.
  const std::vector<Case> cases = {
      {"once: played, waited for, stopped, and the same track again from its start",
       1.0,
       {{0, once}},
       {"start v100", "v100", "v100", "v100", "v100", "stop start v100", "v100"}},
      {"looped: plays on with the player idle; Stop then does nothing",
       1.0,
       {{0, looped}, {6, stop}},
       {"start v100", "v100", "v100", "v100", "v100", "v100", "v100"}},
      {"once with fades: in, full, out from length - 2 s to the start volume, then again",
       4.0,
       {{0, onceFaded}},
       {"start v0", "v25", "v50", "v75", "v75", "v100", "v100", "v100", "v100",          "v100", "v100",
        "v87",      "v75", "v62", "v50", "v37", "v25",  "v12",  "v12",  "stop start v0", "v25"}},
      {"looped with fades: in, then full until the fade-out point, and no fade-out",
       4.0,
       {{0, loopedFaded}},
       {"start v0", "v25", "v50", "v75", "v75", "v100", "v100", "v100", "v100", "v100", "v100", "v100"}},
      {"Play during a fade abandons it at once",
       4.0,
       {{0, loopedFaded}, {2, once}},
       {"start v0", "v25", "start v100", "v100", "v100"}},
      {"Update before the first Play does nothing",
       1.0,
       {{3, once}},
       {"v0", "v0", "v0", "start v100", "v100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BassDouble::Install();
    BassDouble::files["song.mp3"] = c.length;
    ResetGlobalTimers();
    GetGlobalTimer();
    CMusicPlayer player;
    ASSERT_TRUE(player.AddTrack("song.mp3", CMusicPlayer::kDirectShow, 0, 100));
    ASSERT_NE(player.m_Tracks[0]->m_hBassStream, 0u);
    FrameRecord();
    std::vector<std::string> frames;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      if (i > 0) NextFrame(250);
      auto action = c.actions.find(static_cast<int>(i));
      if (action != c.actions.end())
        action->second(player);
      else
        player.Update();
      frames.push_back(FrameRecord());
    }
    EXPECT_EQ(frames, c.frames);
  }
}

TEST_F(BassPlayerTest, FadeOutFollowsTheEndOfTheTrackAtSixtyFramesASecond) {
  BassDouble::files["song.mp3"] = 6.0;
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack("song.mp3", CMusicPlayer::kDirectShow, 0, 100));
  player.m_uStartVolume = 10;
  player.Play(false, true);
  const BassDouble::Stream& stream = BassDouble::streams.at(1);
  double fadeStart = -1, silentAt = -1;
  for (int frame = 1; frame <= 7 * 60; ++frame) {
    NextFrame(1000 / 60);
    player.Update();
    const double t = GetGlobalTimer()->GetTime();
    if (t > 3.0 && fadeStart < 0 && BassDouble::streamVolume < 10000) fadeStart = t;
    if (fadeStart > 0 && silentAt < 0 && BassDouble::streamVolume == 1000) silentAt = t;
  }
  // The fade begins as the position passes length - 2 s and reaches the start volume as the track
  // ends, each within the few frames the queue takes to move on.
  EXPECT_NEAR(fadeStart, 4.0, 0.07);
  EXPECT_NEAR(silentAt, 6.0, 0.07);
  EXPECT_GT(stream.startTime, 6.0);  // and the list began again
}

TEST_F(BassPlayerTest, PlayNextAndStopNow) {
  BassDouble::files["a.mp3"] = 4.0;
  BassDouble::files["b.mp3"] = 4.0;
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack("a.mp3", CMusicPlayer::kDirectShow, 0, 100));
  ASSERT_TRUE(player.AddTrack("b.mp3", CMusicPlayer::kDirectShow, 0, 100));
  const std::map<DWORD, BassDouble::Stream>& streams = BassDouble::streams;
  auto active = [&](DWORD h) { return BassDouble::Active(streams.at(h)); };

  // A looped track plays with the player idle: the next one replaces it.
  player.Play(true, false);
  ASSERT_TRUE(active(1));
  player.PlayNext(true, false);
  EXPECT_FALSE(active(1));
  EXPECT_TRUE(active(2));
  EXPECT_EQ(player.m_nPlayingIndex, 1);
  // After the last track the list starts again.
  player.PlayNext(false, false);
  EXPECT_FALSE(active(2));
  EXPECT_TRUE(active(1));

  // A waited-for track with fades fades out first.
  player.Play(false, true);
  for (int i = 0; i < 8; ++i) NextFrame(250), player.Update();  // faded in, waiting for the fade-out point
  ASSERT_EQ(player.m_nState, CMusicPlayer::kWaitFadeOutPoint);
  player.PlayNext(false, true);
  EXPECT_EQ(player.m_nState, CMusicPlayer::kFadeOut);
  EXPECT_TRUE(active(1));
  for (int i = 0; i < 9; ++i) NextFrame(250), player.Update();  // faded out, stopped, the next one fades in
  EXPECT_FALSE(active(1));
  EXPECT_TRUE(active(2));
  for (int i = 0; i < 5; ++i) NextFrame(250), player.Update();
  ASSERT_EQ(player.m_nState, CMusicPlayer::kWaitFadeOutPoint);
  ASSERT_EQ(player.m_nPlayingIndex, 1);

  // StopNow stops the waited-for track at once, and does nothing to an idle player.
  player.StopNow();
  EXPECT_FALSE(active(2));
  EXPECT_EQ(player.m_nPlayingIndex, -1);
  player.Play(true, false);
  player.StopNow();
  EXPECT_TRUE(active(2));
  // Without tracks both only update.
  CMusicPlayer empty;
  empty.PlayNext(true, true);
  EXPECT_EQ(empty.m_nCurrentIndex, -1);
}

TEST_F(BassPlayerTest, VolumeRangeAndTheSharedStreamVolume) {
  BassDouble::files["a.mp3"] = 4.0;
  BassDouble::files["b.mp3"] = 3.0;
  CMusicPlayer player;
  // A new track starts at the bottom of its range.
  ASSERT_TRUE(player.AddTrack("a.mp3", CMusicPlayer::kDirectShow, 20, 80));
  EXPECT_EQ(BassDouble::streamVolume, 2000u);
  ASSERT_TRUE(player.AddTrack("b.mp3", CMusicPlayer::kDirectShow, 0, 100));
  EXPECT_EQ(BassDouble::streamVolume, 0u);
  CMusicTrack* a = player.m_Tracks[0];
  CMusicTrack* b = player.m_Tracks[1];
  struct Case {
    CMusicTrack* track;
    int percent;
    int volume;
  } cases[] = {{a, 50, 50}, {a, 0, 20}, {a, 100, 80}, {a, 25, 35}, {b, 37, 37}, {b, 0, 0}};
  for (const Case& c : cases) {
    c.track->SetVolume(c.percent);
    EXPECT_EQ(c.track->GetVolume(), c.volume) << c.percent;
    EXPECT_EQ(BassDouble::streamVolume, static_cast<DWORD>(c.volume * 100)) << c.percent;
  }

  // The stream volume is one for all streams: muting one track silences the other too.
  a->SetVolume(50);
  a->Play(true);
  b->Play(true);
  a->ToggleMute();
  EXPECT_EQ(BassDouble::streamVolume, 0u);
  a->SetVolume(100);  // kept for the unmute
  EXPECT_EQ(BassDouble::streamVolume, 0u);
  a->ToggleMute();
  EXPECT_EQ(BassDouble::streamVolume, 8000u);

  // Position and length in seconds.
  NextFrame(1500);
  EXPECT_FLOAT_EQ(a->GetPosition(), 1.5f);
  EXPECT_FLOAT_EQ(a->GetLength(), 4.0f);
  NextFrame(2000);
  EXPECT_FLOAT_EQ(b->GetPosition(), 0.5f);  // looped: the second time through
  b->Stop();
  EXPECT_FLOAT_EQ(b->GetPosition(), 0.0f);
  EXPECT_FLOAT_EQ(b->GetLength(), 3.0f);
}

TEST_F(BassPlayerTest, StreamsFromTheResourceThenTheFileThenTheTracksOwnBackEnd) {
  const std::string file = ToneOgg("user.ogg", 4410);
  BassDouble::files[file] = 2.0;
  {
    CMusicPlayer player;
    ASSERT_TRUE(player.m_bBassInUse);
    // The built-in tone is streamed from the program's memory.
    ASSERT_TRUE(player.AddTrack("tone.ogg", CMusicPlayer::kOggStream, 0, 100));
    HRSRC resource = FindResourceA(nullptr, "TONE.OGG", RT_RCDATA);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(BassDouble::opened,
              std::vector<std::string>{"memory " + std::to_string(SizeofResource(nullptr, resource))});
    EXPECT_TRUE(BassDouble::streams.at(1).fromMemory);
    // A file that is no resource.
    ASSERT_TRUE(player.AddTrack(file, CMusicPlayer::kOggStream, 0, 100));
    EXPECT_EQ(BassDouble::opened.back(), "file " + file);
    EXPECT_EQ(player.m_Tracks[1]->m_hBassStream, 2u);
    // The library refuses the WAVE resource and finds no such file: the track's own back end.
    ASSERT_TRUE(player.AddTrack("tone.wav", 7, SoundObject::WaveFile, 0, 100));
    EXPECT_EQ(BassDouble::opened.size(), 4u);
    EXPECT_EQ(BassDouble::opened[3], "file tone.wav");
    EXPECT_TRUE(Logged("BASS_StreamCreateFile FAILED with error: 2!\n"));
    EXPECT_EQ(player.m_Tracks[2]->m_hBassStream, 0u);
    ASSERT_NE(player.m_Tracks[2]->m_pSound, nullptr);
    EXPECT_NE(player.m_Tracks[2]->m_pSound->m_pDSBuffer, nullptr);
    BassDouble::events.clear();
  }
  // The player goes: its streams, then the library.
  EXPECT_EQ(BassDouble::events, (std::vector<std::string>{"stop 1", "free 1", "stop 2", "free 2", "free"}));
  EXPECT_EQ(GetModuleHandleA(BassDouble::Path().c_str()), nullptr);
}

TEST_F(BassPlayerTest, LibraryThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> without;
    BOOL init;
    bool inUse;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"a function missing", {"BASS_ChannelGetLength"}, TRUE, false, {"Can't use bass library 2040f00\n"}},
      {"no version either", {"BASS_GetVersion", "BASS_Init"}, TRUE, false, {}},
      {"the start refused",
       {},
       FALSE,
       false,
       {"Using bass library 2040f00\n", "Bass init FAILED with error: 3!\n"}},
      {"no plug-in loader", {"BASS_PluginLoad"}, TRUE, true, {"Bass: no BASS_PluginLoad function found!\n"}},
      {"no error function", {"BASS_ErrorGetCode"}, FALSE, false, {"Bass init FAILED with error: -1!\n"}},
  };
  const std::string file = ToneOgg("t.ogg", 4410);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    BassDouble::Install(c.without);
    BassDouble::initResult = c.init;
    BassDouble::errorCode = 3;
    BassDouble::files[file] = 0.1;
    {
      CMusicPlayer player;
      EXPECT_EQ(player.m_bBassInUse, c.inUse);
      for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line;
      if (c.logged.empty()) {
        EXPECT_FALSE(Logged("Loading bass library FAILED!\n"));
      }
      // Without the library the track plays through its own back end.
      ASSERT_TRUE(player.AddTrack(file, CMusicPlayer::kOggStream, 0, 100));
      EXPECT_EQ(player.m_Tracks[0]->m_pOggStream != nullptr, !c.inUse);
      // An unused library stays loaded; it is freed only when it was in use.
      EXPECT_NE(GetModuleHandleA(BassDouble::Path().c_str()), nullptr);
    }
    HMODULE left = GetModuleHandleA(BassDouble::Path().c_str());
    EXPECT_EQ(left == nullptr, c.inUse);
    if (left) FreeLibrary(left);
    EXPECT_TRUE(BassDouble::plugins.empty());
  }
}

TEST_F(BassPlayerTest, LibraryAndPluginsComeFromTheProgramsFolderOnly) {
  BassDouble::pluginResults = {TRUE, FALSE, TRUE, FALSE};
  BassDouble::errorCode = 2;
  {
    CMusicPlayer player;
    EXPECT_TRUE(player.m_bBassInUse);
    const std::string folder = ProgramFolder();
    EXPECT_EQ(BassDouble::plugins,
              (std::vector<std::string>{folder + "basswma.dll", folder + "bassmidi.dll",
                                        folder + "bassflac.dll", folder + "bass_aac.dll"}));
    EXPECT_TRUE(Logged("Bass: FAILED to load bassmidi.dll with error: 2!\n"));
    EXPECT_TRUE(Logged("Bass: FAILED to load bass_aac.dll with error: 2!\n"));
    EXPECT_FALSE(Logged("Bass: FAILED to load basswma.dll with error: 2!\n"));
  }
  // A library of that name in another folder (the test's) is not loaded.
  platform_testing::RemoveLibraryDouble(BassDouble::Path());
  platform_testing::RegisterLibraryDouble(Path("bass.dll"), {{"BASS_Init", &BassDouble::Init}});
  ResetMainLog();
  CMusicPlayer player;
  EXPECT_FALSE(player.m_bBassInUse);
  EXPECT_TRUE(Logged("Loading bass library FAILED!\n"));
}

// The library's functions go with the last player that started it: none is left aimed into the unloaded
// module, and none goes while another player still plays through them.
TEST_F(BassPlayerTest, TheLibrarysFunctionsGoWithTheLastPlayerThatStartedIt) {
  {
    CMusicPlayer first;
    ASSERT_TRUE(first.m_bBassInUse);
    {
      CMusicPlayer second;
      EXPECT_TRUE(second.m_bBassInUse);
    }
    EXPECT_NE(g_Bass.BASS_ChannelPlay, nullptr);
  }
  EXPECT_EQ(GetModuleHandleA(BassDouble::Path().c_str()), nullptr);
  const BassFunctions none{};
  EXPECT_EQ(std::memcmp(&g_Bass, &none, sizeof none), 0);
}
