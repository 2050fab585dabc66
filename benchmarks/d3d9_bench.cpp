// Costs of the headless device's bookkeeping: every call is journalled and every draw keeps a
// snapshot of the states in force.
#include <d3d9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>

namespace {

// Owns the device with its vertex and index buffers and binds both once, so the timed loops need
// no setup of their own. A vertex is 32 bytes (position 12, normal 12, one texture coordinate pair
// 8), which makes room for 1024 vertices and, at three indices a triangle, 1024 triangles.
struct Bench {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;

  Bench() {
    platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 256;
    pp.BackBufferHeight = 256;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = reinterpret_cast<HWND>(1);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    device->CreateVertexBuffer(1024 * 32, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
    device->CreateIndexBuffer(3072 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    device->SetStreamSource(0, vb, 0, 32);
    device->SetIndices(ib);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  }
  ~Bench() {
    // The device holds references to bound buffers, so they are unbound before the releases below.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
    device->Release();
    d3d->Release();
  }
};

// One object of a scene: a few states, a constant upload and an indexed draw.
void BM_StatesAndIndexedDraw(benchmark::State& state) {
  Bench b;
  const float constants[16] = {};
  DWORD i = 0;
  // One scene spans the whole run, which keeps BeginScene and EndScene out of the timing.
  b.device->BeginScene();
  for (auto _ : state) {
    // The value alternates 1, 0, 1, so each call changes the state, while the sampler call below
    // repeats one value.
    b.device->SetRenderState(D3DRS_ALPHABLENDENABLE, ++i & 1);
    b.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    b.device->SetVertexShaderConstantF(0, constants, 4);
    b.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 1024, 0, 1000);
  }
  b.device->EndScene();
}
BENCHMARK(BM_StatesAndIndexedDraw);

void BM_ClearAndPresent256(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    // Clearing depth needs a depth buffer, which the constructor requests through
    // EnableAutoDepthStencil.
    b.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.f, 0);
    b.device->Present(nullptr, nullptr, nullptr, nullptr);
  }
}
BENCHMARK(BM_ClearAndPresent256);

}  // namespace
