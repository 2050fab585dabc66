// Main loop: one idle turn without rendering (the message poll, the instance-event and monitor-power
// polls). The goal is well under 1% of a 33 ms frame, that is well under 330 us.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include <string>

#include "Log.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

// A wallpaper-like application that polls the monitor device, with a window of its own to peek at.
class IdleApp : public CD3DApplication {
 public:
  IdleApp() : CD3DApplication(std::string()) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = D3DAppWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Direct3D Window";
    RegisterClassA(&wc);
    m_hWnd = CreateWindowExA(0, "Direct3D Window", "Bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                             wc.hInstance, nullptr);
    m_bWallpaperMode = true;
    // The layer answers the monitor's power state for any open handle; it has no "\\.\LCD" device.
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    const std::string device = std::string(path) + "monitor-device";
    m_hMonitorDevice = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
  }
  ~IdleApp() override {
    if (m_hWnd) DestroyWindow(m_hWnd);
  }
  bool HasMonitorDevice() const { return m_hMonitorDevice && m_hMonitorDevice != INVALID_HANDLE_VALUE; }
};

void BM_IdleTurnWithoutRendering(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  ResetMainLog();
  ResetGlobalTimers();
  IdleApp app;
  if (!app.HasMonitorDevice()) {
    state.SkipWithError("no monitor device");
    return;
  }
  MSG msg;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    app.PollIdle();
  }
}
BENCHMARK(BM_IdleTurnWithoutRendering);

}  // namespace
