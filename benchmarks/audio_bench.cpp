// Audio: the garden's two sound objects made from the built-in sounds (decoding included), one
// decoding step of the streamed music, the main thread's part of starting it, and the audio work
// of one frame (listener, sounds and music player).
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <windows.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DirectSoundDevice.h"
#include "DirectSoundStream.h"
#include "MusicPlayer.h"
#include "Object.h"
#include "OggStream.h"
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

}  // namespace
