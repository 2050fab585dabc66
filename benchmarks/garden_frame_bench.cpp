// One frame of the whole garden as the program runs it (FrameMove, Render with the scene's every
// feature, Present) at the default graphics quality 4 on a 1024 x 768 desktop, on the headless
// device with the journal off. The garden is started through the framework with its built-in
// archives; the scene time steps 1/60 s a frame on the manual clock. Each frame ends by reading a
// pixel of the picture, which waits for the device to finish it. With VELLIN_RENDERER=none the
// device records without drawing: the figure is then the garden's own work; with the OpenGL
// renderer it holds the rasteriser's. Counters per frame: the draws, the GL calls the renderer
// made (0 without it) and the allocations on the main thread.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "check_run.h"

#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"

namespace {

class BenchGarden : public CVellinGarden {
 public:
  BenchGarden() : CVellinGarden("") {}
  ~BenchGarden() override {
    if (m_pd3dDevice) Cleanup3DEnvironment();
    for (HANDLE h : {m_hInstanceMutex, m_hInstanceEvent, m_hPauseEvent})
      if (h) CloseHandle(h);
    ReleaseDeviceAndWindow();
  }
  // One frame as the main loop runs it, finished by the device.
  void Frame() {
    platform_testing::AdvanceClockMs(16);
    Render3DEnvironment();
    Present();
    IDirect3DSurface9* pBackBuffer = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer))) {
      benchmark::DoNotOptimize(platform_testing::SurfacePixel(pBackBuffer, 0, 0));
      pBackBuffer->Release();
    }
  }
  IDirect3DDevice9* Device() const { return m_pd3dDevice; }
};

void StoreSetting(const char* name, const char* text) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver", name, text, true);
}

void BM_GardenFrame(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  platform_testing::JournalEveryDevice(false);
  platform_testing::UseManualClock();
  ResetGlobalTimers();
  platform_testing::DisplayConfiguration display;
  display.adapters[0].monitors[0].current.width = 1024;
  display.adapters[0].monitors[0].current.height = 768;
  platform_testing::SetDisplayConfiguration(display);
  StoreSetting("UseDesktopRes0", "2: 1");
  StoreSetting("GraphicsQuality", "2: 4");

  auto garden = std::make_unique<BenchGarden>();
  if (FAILED(garden->Create(nullptr))) {
    state.SkipWithError("the garden did not start");
    return;
  }
  std::srand(3);  // the camera selection's picks (the start seeds by the time of day)
  // Past the start-up fade, then one frame in a journal for its draws.
  for (int i = 0; i < 4; ++i) garden->Frame();
  platform_testing::AdvanceClockMs(3000);
  size_t draws = 0;
  {
    platform_testing::Journal journal(garden->Device());
    journal.SetLimits(1000000, 100000);
    garden->Frame();
    draws = journal.Draws().size();
  }
  const uint64_t glCalls = platform_testing::GlCalls();
  const long allocations = t_nThreadAllocations;
  for (auto _ : state) garden->Frame();
  // Both read before the counters below allocate their entries.
  const uint64_t frameGlCalls = platform_testing::GlCalls() - glCalls;
  const long frameAllocations = t_nThreadAllocations - allocations;
  state.counters["gl_calls"] =
      benchmark::Counter(static_cast<double>(frameGlCalls), benchmark::Counter::kAvgIterations);
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(frameAllocations), benchmark::Counter::kAvgIterations);
  state.counters["draws"] = static_cast<double>(draws);
  state.counters["device draws"] = platform_testing::DeviceDraws(garden->Device()) ? 1 : 0;
}
BENCHMARK(BM_GardenFrame)->Unit(benchmark::kMillisecond)->Iterations(FixedIterations(120));

}  // namespace
