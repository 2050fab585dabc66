// What the device's renderer costs: triangles per second of a lit, textured, depth-tested mesh
// into a 1920x1080 target, and a state change with and without a journal watching the device.
#include <d3d9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <memory>
#include <vector>

namespace {

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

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

// A grid of `cells` x `cells` quads over the whole target, facing the camera.
void BM_LitTexturedMesh1080(benchmark::State& state) {
  Device d(1920, 1080);
  IDirect3DDevice9* device = d.device;
  const UINT cells = static_cast<UINT>(state.range(0));
  const UINT vertices = (cells + 1) * (cells + 1), triangles = cells * cells * 2;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DTexture9* texture = nullptr;
  device->CreateVertexBuffer(vertices * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
  device->CreateIndexBuffer(triangles * 3 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr);
  device->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  Vertex* v = nullptr;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  for (UINT y = 0; y <= cells; ++y)
    for (UINT x = 0; x <= cells; ++x)
      *v++ = {-1.f + 2.f * x / cells, 1.f - 2.f * y / cells, 0.5f, 0.f, 0.f, -1.f, 4.f * x / cells, 4.f * y / cells};
  vb->Unlock();
  UINT* index = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&index), 0);
  for (UINT y = 0; y < cells; ++y)
    for (UINT x = 0; x < cells; ++x) {
      const UINT a = y * (cells + 1) + x, b = a + 1, c = a + cells + 1, e = c + 1;
      *index++ = a, *index++ = b, *index++ = c, *index++ = c, *index++ = b, *index++ = e;
    }
  ib->Unlock();
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    texture->LockRect(level, &lr, nullptr, 0);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = ((x ^ y) & 8) ? 0xFFC08040 : 0xFF4080C0;
    texture->UnlockRect(level);
  }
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
  device->SetTexture(0, texture);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetIndices(ib);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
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
  device->SetTexture(0, nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  texture->Release();
  vb->Release();
  ib->Release();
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
