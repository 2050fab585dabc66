// Audio: the garden's two sound objects made from the built-in sounds (decoding included), one
// decoding step of the streamed music, the main thread's part of starting it, the refusal of a
// music file that breaks off, the audio work of one frame (listener, sounds and music player), the
// cost of a playlist entry while the scene loads: its time and the memory it holds waiting, and the
// filter graph's cost of a track's turn and of a damaged entry, and how soon it refuses a small file
// without sound and one whose reads block.
#include <benchmark/benchmark.h>
#include <dshow.h>
#include <gst/gst.h>
#include <platform_testing.h>
#include <testing/dshow.h>
#include <testing/files_stall.h>
#include <windows.h>

#include <fcntl.h>
#include <malloc.h>
#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DirectSoundDevice.h"
#include "DirectSoundStream.h"
#include "MusicPlayer.h"
#include "NameList.h"
#include "Object.h"
#include "OggSoundRead.h"
#include "OggStream.h"
#include "check_run.h"
#include "wave_bytes.h"
#include "Scene.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"

namespace {

// A fresh layer with the headless sound device opened for a window.
struct SoundDevice {
  SoundDevice() {
    platform_testing::UseFreshRoot();
    hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    InitDirectSound(hWnd);
  }
  ~SoundDevice() {
    ReleaseDirectSound();
    DestroyWindow(hWnd);
  }
  HWND hWnd = nullptr;
};

// The garden's start: "ambient01.ogg" as a 2D sound, "river.ogg" as a 3D sound.
void BM_CreateGardenSounds(benchmark::State& state) {
  SoundDevice device;
  for (auto _ : state) {
    auto ambient = std::make_unique<SoundObject>();
    auto river = std::make_unique<SoundObject>();
    if (FAILED(ambient->Create(0, "ambient01.ogg", SoundObject::OggFile, false, false)) ||
        FAILED(river->Create(0, "river.ogg", SoundObject::OggFile, true, false))) {
      state.SkipWithError("the built-in sounds did not load");
      break;
    }
  }
}
BENCHMARK(BM_CreateGardenSounds)->Unit(benchmark::kMillisecond);

// One decoding step of the built-in music: 40960 bytes decoded into the ring (232 ms of music).
// The ring plays on the layer's manual clock, as the playing music's ring does: between steps the
// clock moves on until the play cursor has freed room for the next piece.
void BM_OggDecodingStep(benchmark::State& state) {
  SoundDevice device;
  platform_testing::UseManualClock();
  COggStream ogg;
  if (!ogg.Init() || !ogg.Open(0, "music01.ogg")) {
    state.SkipWithError("the built-in music did not open");
    return;
  }
  DirectSoundStream& ring = *ogg.m_pStream;
  const UINT uPiece = ogg.DecodePiece();
  const double dMsPerByte = 1000.0 / ring.m_Format.nAvgBytesPerSec;
  // The ring filled before it plays: every timed step finds it full, as a playing stream's worker does.
  while (ring.GetAvailableSize() >= uPiece) {
    if (!ogg.StreamData()) {
      state.SkipWithError("the ring did not fill");
      return;
    }
  }
  if (!ring.Play()) {
    state.SkipWithError("the ring did not play");
    return;
  }
  for (auto _ : state) {
    const UINT uAvailable = ring.GetAvailableSize();
    if (uAvailable < uPiece) {
      state.PauseTiming();
      // Up to the next whole millisecond past the bytes still missing.
      platform_testing::AdvanceClockMs(std::ceil((uPiece - uAvailable) * dMsPerByte) + 1.0);
      state.ResumeTiming();
    }
    if (ogg.m_pReader->GetRemaining() == 0) ogg.m_pReader->Reset();
    if (!ogg.StreamData()) {
      state.SkipWithError("the decoding step failed");
      break;
    }
  }
  // The ring played through every step without running dry.
  if (!ring.IsPlaying()) state.SkipWithError("the ring stopped");
  state.SetBytesProcessed(state.iterations() * uPiece);
}
BENCHMARK(BM_OggDecodingStep)->Unit(benchmark::kMicrosecond);

// The main thread's part of starting the music: two decoding steps before the ring plays.
void BM_OggStreamPlay(benchmark::State& state) {
  SoundDevice device;
  COggStream ogg;
  if (!ogg.Init() || !ogg.Open(0, "music01.ogg")) {
    state.SkipWithError("the built-in music did not open");
    return;
  }
  for (auto _ : state) {
    if (!ogg.Play(false)) {
      state.SkipWithError("the music did not play");
      break;
    }
    state.PauseTiming();
    ogg.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OggStreamPlay)->Unit(benchmark::kMicrosecond);

// Opening a music file that starts as the built-in music (its first 8 KB) and goes on with what is
// not Ogg, as a download cut off in a file made to its full length: 5 GB of zeros never written
// (argument 0; refused from its last 128 KB), or 1 GB of them followed by a whole page of another
// stream (argument 1; refused once the open has read 64 MB: the cost of a damaged Ogg entry of a
// playlist). Each is refused without waiting on the file's size.
void BM_OpenBrokenOffOgg(benchmark::State& state) {
  const std::string path = platform_testing::UseFreshRoot() + "/broken.ogg";
  HRSRC hInfo = FindResourceA(nullptr, "music01.ogg", RT_RCDATA);
  const auto* music =
      hInfo ? static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, hInfo))) : nullptr;
  if (!music || SizeofResource(nullptr, hInfo) < 8192) {
    state.SkipWithError("the built-in music is missing");
    return;
  }
  std::vector<unsigned char> tail;
  if (state.range(0) == 1) {
    // The music's last page, moved to another serial number with its checksum made anew.
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    const long size = static_cast<long>(SizeofResource(nullptr, hInfo));
    std::memcpy(ogg_sync_buffer(&sync, size), music, static_cast<size_t>(size));
    ogg_sync_wrote(&sync, size);
    ogg_page page;
    long header = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      tail.assign(page.header, page.header + page.header_len);
      tail.insert(tail.end(), page.body, page.body + page.body_len);
      header = page.header_len;
    }
    ogg_sync_clear(&sync);
    tail[14] ^= 0x5A;
    ogg_page moved = {tail.data(), header, tail.data() + header, static_cast<long>(tail.size()) - header};
    ogg_page_checksum_set(&moved);
  }
  const off_t size = state.range(0) == 1 ? off_t{1} << 30 : off_t{5} << 30;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const bool made = fd >= 0 && write(fd, music, 8192) == 8192 &&
                    ftruncate(fd, size - static_cast<off_t>(tail.size())) == 0 &&
                    pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                        static_cast<ssize_t>(tail.size());
  if (fd >= 0) close(fd);
  if (!made) {
    state.SkipWithError("the file could not be made");
    return;
  }
  for (auto _ : state) {
    COggSoundRead reader;
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
      state.SkipWithError("the broken file opened");
      break;
    }
  }
  unlink(path.c_str());
}
BENCHMARK(BM_OpenBrokenOffOgg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The application's audio work of one frame: the listener on the current camera with ten sounds
// (two of them following scene objects), and the music player's update while the built-in music
// streams.
class ListenerApp : public CScreensaverApp {
 public:
  ListenerApp() : CScreensaverApp(std::string()) {
    m_pMainScene = new Scene(nullptr);
    auto* camera = new Camera("Camera01");
    camera->m_mWorld._41 = 1, camera->m_mWorld._42 = 2, camera->m_mWorld._43 = 3;
    m_pMainScene->AddObject(camera);
    m_pMainScene->SetCamera(camera);
  }
  ~ListenerApp() override {
    for (SoundObject* pSound : sounds) delete pSound;
    delete m_pMainScene;
    m_pMainScene = nullptr;
  }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneObjects() override {}
  HRESULT RenderScene() override { return S_OK; }
  Scene* GetScene() { return m_pMainScene; }
  std::vector<SoundObject*> sounds;
};

void BM_FrameAudio(benchmark::State& state) {
  SoundDevice device;
  ListenerApp app;
  for (int i = 0; i < 10; ++i) {
    auto* pSound = new SoundObject();
    app.sounds.push_back(pSound);
    if (FAILED(pSound->Create(0, "river.ogg", SoundObject::OggFile, true, false))) {
      state.SkipWithError("the built-in sound did not load");
      return;
    }
    if (i < 2) {
      auto* pObject = new Object("Bird" + std::to_string(i));
      pObject->m_mWorld._41 = static_cast<float>(i);
      app.GetScene()->AddObject(pObject);
      pSound->AttachToObject(pObject);
    }
  }
  CMusicPlayer player;
  if (!player.AddTrack("music01.ogg", CMusicPlayer::kOggStream, 0, 100)) {
    state.SkipWithError("the built-in music did not open");
    return;
  }
  player.Play(true, false);
  for (auto _ : state) {
    app.UpdateSoundListener();
    player.Update();
  }
  if (!player.m_Tracks[0]->IsPlaying()) {
    state.SkipWithError("the music stopped");
    return;
  }
  // The camera stands at (1, 2, 3); the device holds y up.
  if (platform_testing::SoundListener().vPosition.y != 3.0f) state.SkipWithError("the listener is not on the camera");
}
BENCHMARK(BM_FrameAudio)->Unit(benchmark::kMicrosecond);

// A music file for a playlist: the built-in music's bytes as an Ogg file, or a second of 16-bit
// stereo silence as a WAVE file.
std::string PlaylistFile(bool bOgg) {
  char szFolder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, szFolder);
  const std::string path = std::string(szFolder) + (bOgg ? "entry.ogg" : "entry.wav");
  std::vector<char> bytes;
  if (bOgg) {
    HRSRC hInfo = FindSoundResource(0, "music01.ogg");
    if (!hInfo) return "";
    const char* pData = static_cast<const char*>(LockResource(LoadResource(nullptr, hInfo)));
    bytes.assign(pData, pData + SizeofResource(nullptr, hInfo));
  } else {
    bytes = WaveBytes(1.0, 0);
  }
  HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return "";
  DWORD dwWritten = 0;
  WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr);
  CloseHandle(hFile);
  return dwWritten == bytes.size() ? path : "";
}

const int kPlaylistEntries = 10000;

// The garden's playlist while the scene loads: 10,000 entries of one file (argument 1: an Ogg file,
// 0: a WAVE file for the filter graph) kept where the file exists, each added to the player as a
// track that waits for its turn. The counter gives the time per entry.
void BM_AddPlaylistEntries(benchmark::State& state) {
  SoundDevice device;
  const bool bOgg = state.range(0) != 0;
  const std::string file = PlaylistFile(bOgg);
  if (file.empty()) {
    state.SkipWithError("the music file was not written");
    return;
  }
  std::string text;
  for (int i = 0; i < kPlaylistEntries; ++i) text += file + "\n";
  for (auto _ : state) {
    auto player = std::make_unique<CMusicPlayer>();
    Playlist playlist;
    playlist.AddEntries(text, "");
    for (const std::string& entry : playlist.m_Entries)
      player->AddPlaylistEntry(entry, bOgg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow, 0, 100);
    if (player->m_Tracks.size() != static_cast<size_t>(kPlaylistEntries) || player->m_pWorker->OpenCount() != 0) {
      state.SkipWithError("the entries were not all added, or one was opened");
      return;
    }
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["per_entry"] = benchmark::Counter(kPlaylistEntries, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddPlaylistEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The memory a waiting entry holds: the heap in use after adding 10,000 entries to a player, less
// what it was before, per entry (the track, its name and its place in the lists).
void BM_WaitingTrackMemory(benchmark::State& state) {
  SoundDevice device;
  const std::string file = PlaylistFile(true);
  double dBytesPerTrack = 0;
  for (auto _ : state) {
    auto player = std::make_unique<CMusicPlayer>();
    player->AddPlaylistEntry(file, CMusicPlayer::kOggStream, 0, 100);  // the worker starts
    const size_t uBefore = mallinfo2().uordblks;
    for (int i = 1; i < kPlaylistEntries; ++i) player->AddPlaylistEntry(file, CMusicPlayer::kOggStream, 0, 100);
    const size_t uAfter = mallinfo2().uordblks;
    dBytesPerTrack = static_cast<double>(uAfter - uBefore) / (kPlaylistEntries - 1);
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_waiting_track"] = dBytesPerTrack;
}
BENCHMARK(BM_WaitingTrackMemory)->Unit(benchmark::kMillisecond);

bool WriteWhole(const std::string& path, const std::vector<char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The WAVE file encoded to MP3 through GStreamer's lamemp3enc; false where it is missing.
bool EncodeMp3(const std::string& wave, const std::string& mp3) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  const std::string description = "filesrc location=\"" + wave +
                                  "\" ! wavparse ! audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true "
                                  "! xingmux ! filesink location=\"" + mp3 + "\"";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return ok;
}

// One filter graph of the layer, as the music track holds it.
struct Graph {
  Graph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&builder));
    if (builder) builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  }
  ~Graph() {
    if (control) control->Release();
    if (builder) builder->Release();
  }
  HRESULT Render(const std::string& path) {
    std::u16string wide(path.begin(), path.end());
    return builder ? builder->RenderFile(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr) : E_FAIL;
  }
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
};

// A filter-graph track's turn: RenderFile (the look at the file's type ahead of the turn), Run and
// the whole file decoded, for a 2 s MP3 (argument 1) or WAVE (0). The processor time counts every
// thread of the process.
void BM_FilterGraphTurn(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  CoInitialize(nullptr);
  const std::string wave = root + "/turn.wav", mp3 = root + "/turn.mp3";
  if (!WriteWhole(wave, WaveBytes(2.0, 8000)) || (state.range(0) == 1 && !EncodeMp3(wave, mp3))) {
    state.SkipWithError("the music file could not be made (is lamemp3enc installed?)");
    return;
  }
  const std::string path = state.range(0) == 1 ? mp3 : wave;
  platform_testing::RecordFilterGraphOutput(true);  // FilterGraphs() waits for the decode's end
  for (auto _ : state) {
    Graph graph;
    if (FAILED(graph.Render(path)) || !graph.control || FAILED(graph.control->Run())) {
      state.SkipWithError("the file did not render or run");
      break;
    }
    if (!platform_testing::FilterGraphs().back().decoded) {
      state.SkipWithError("the decode did not end");
      break;
    }
  }
  platform_testing::RecordFilterGraphOutput(false);
  CoUninitialize();
}
BENCHMARK(BM_FilterGraphTurn)->Arg(1)->Arg(0)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// A damaged WAVE entry's cost: 8 KiB of a track, then zeros to 20 MB (never written), refused by
// the filter graph's RenderFile.
void BM_DamagedWaveEntry(benchmark::State& state) {
  const std::string path = platform_testing::UseFreshRoot() + "/damaged.wav";
  CoInitialize(nullptr);
  std::vector<char> bytes = WaveBytes(1.0, 8000);
  bytes.resize(8192);
  if (!WriteWhole(path, bytes) || truncate(path.c_str(), 20 << 20) != 0) {
    state.SkipWithError("the file could not be made");
    return;
  }
  for (auto _ : state) {
    Graph graph;
    if (SUCCEEDED(graph.Render(path))) {
      state.SkipWithError("the damaged file rendered");
      break;
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_DamagedWaveEntry)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// A file the filter graph refuses at its open, for the probe's promise of 2 s: argument 0, a small
// file without sound (1 KiB of random bytes named .mp3), refused in milliseconds; 1, a WAVE file
// whose first read blocks for good (a file on a share that stopped answering), refused at the
// probe's bound, its read left behind until the run lets it go. The counter is the slowest open, in
// seconds.
void BM_RefusedFile(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  CoInitialize(nullptr);
  const bool stalled = state.range(0) == 1;
  std::vector<char> bytes = WaveBytes(0.5, 8000);
  if (!stalled) {
    bytes.assign(1024, 0);
    uint32_t seed = 12345;
    for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  }
  const std::string path = root + (stalled ? "/stalled.wav" : "/noise.mp3");
  if (!WriteWhole(path, bytes)) {
    state.SkipWithError("the file could not be made");
    return;
  }
  if (stalled) platform_testing::StallFileReads(path, 0);
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Graph graph;
    const HRESULT hr = graph.Render(path);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (SUCCEEDED(hr)) {
      state.SkipWithError("the file rendered");
      break;
    }
  }
  if (stalled) platform_testing::StallFileReads("", 0);
  state.counters["slowest_s"] = slowest;
  CoUninitialize();
}
BENCHMARK(BM_RefusedFile)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedFile)->Arg(1)->Iterations(FixedIterations(2))->Unit(benchmark::kMillisecond);

}  // namespace
