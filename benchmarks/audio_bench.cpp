// Audio: the garden's two sound objects made from the built-in sounds (decoding included).
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <windows.h>

#include <memory>

#include "DirectSoundDevice.h"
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

}  // namespace
