// Audio: the garden's two sound objects made from the built-in sounds (decoding included), one
// decoding step of the streamed music and the main thread's part of starting it.
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <windows.h>

#include <memory>

#include "DirectSoundDevice.h"
#include "DirectSoundStream.h"
#include "OggStream.h"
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
        FAILED(river->Create(0, "river.ogg", SoundObject::OggFile, true, false)))
      state.SkipWithError("the built-in sounds did not load");
  }
}
BENCHMARK(BM_CreateGardenSounds)->Unit(benchmark::kMillisecond);

// One decoding step of the built-in music: 40960 bytes decoded into the ring (232 ms of music).
void BM_OggDecodingStep(benchmark::State& state) {
  SoundDevice device;
  COggStream ogg;
  if (!ogg.Init() || !ogg.Open(0, "music01.ogg")) state.SkipWithError("the built-in music did not open");
  DirectSoundStream& ring = *ogg.m_pStream;
  for (auto _ : state) {
    if (ring.GetAvailableSize() < COggStream::kDecodePiece) {
      state.PauseTiming();
      ring.Stop();  // empties the ring
      state.ResumeTiming();
    }
    if (ogg.m_pReader->GetRemaining() == 0) ogg.m_pReader->Reset();
    if (!ogg.StreamData()) state.SkipWithError("the decoding step failed");
  }
}
BENCHMARK(BM_OggDecodingStep)->Unit(benchmark::kMicrosecond);

// The main thread's part of starting the music: two decoding steps before the ring plays.
void BM_OggStreamPlay(benchmark::State& state) {
  SoundDevice device;
  COggStream ogg;
  if (!ogg.Init() || !ogg.Open(0, "music01.ogg")) state.SkipWithError("the built-in music did not open");
  for (auto _ : state) {
    if (!ogg.Play(false)) state.SkipWithError("the music did not play");
    state.PauseTiming();
    ogg.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OggStreamPlay)->Unit(benchmark::kMicrosecond);

}  // namespace
