// What the device's renderer costs: triangles per second of a lit, textured, depth-tested mesh
// into a 1920x1080 target, and a state change with and without a journal watching the device.
#include <d3d9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include "grid_mesh.h"

#include <memory>
#include <vector>

namespace {

struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;

  Device(UINT w, UINT h) {
    platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(w, h);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~Device() {
    device->Release();
    d3d->Release();
  }
};

// A lit, textured, mipmapped grid of `cells` x `cells` quads, 8 draws a frame.
void BM_LitTexturedMesh1080(benchmark::State& state) {
  Device d(1920, 1080);
  IDirect3DDevice9* device = d.device;
  GridMesh mesh(device, static_cast<UINT>(state.range(0)), 256, 0);
  const UINT vertices = mesh.vertices, triangles = mesh.triangles;
  D3DMATERIAL9 material{};
  material.Diffuse = material.Ambient = {1.f, 1.f, 1.f, 1.f};
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.f, 1.f, 1.f, 1.f};
  light.Direction = {0.3f, -0.3f, 1.f};
  device->SetMaterial(&material);
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  const int draws = 8;
  for (auto _ : state) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    device->BeginScene();
    for (int i = 0; i < draws; ++i) device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
    device->EndScene();
    // Reading a pixel waits for the frame to be drawn.
    benchmark::DoNotOptimize(platform_testing::SurfacePixel(back, 960, 540));
  }
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(triangles) * draws * state.iterations(), benchmark::Counter::kIsRate);
  back->Release();
}
BENCHMARK(BM_LitTexturedMesh1080)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// A state change as the program makes them, with no journal (the program's run) and with one.
void BM_SetRenderState(benchmark::State& state) {
  Device d(64, 64);
  platform_testing::JournalEveryDevice(false);  // as in the program's run
  std::unique_ptr<platform_testing::Journal> journal;
  if (state.range(0)) journal = std::make_unique<platform_testing::Journal>(d.device);
  DWORD i = 0;
  for (auto _ : state) d.device->SetRenderState(D3DRS_ALPHABLENDENABLE, ++i & 1);
  state.SetLabel(state.range(0) ? "journal present" : "journal absent");
}
BENCHMARK(BM_SetRenderState)->Arg(0)->Arg(1);

}  // namespace
