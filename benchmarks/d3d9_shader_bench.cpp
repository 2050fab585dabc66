// What shaders cost on the device's renderer: translating and linking a typical pair (a lighting
// vertex shader and a texturing pixel shader), and drawing a mesh with them against the same mesh
// drawn by the fixed-function pipeline.
#include <d3d9.h>
#include <d3dx9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid_mesh.h"

namespace {

using Vertex = GridVertex;

// Position goes through the matrix in c0 to c3 and the normal through c4 to c6. The light term is
// the dot product with c7, held at or above c8.x, then scaled by c9 and raised by c10. With the
// constants set for the mesh benchmark, a normal of (0, 0, -1) gives 1, so the colour is 1 +
// 0.125, which saturates to 1.
const char* kVertexShader =
    "vs_1_1\n"
    "dcl_position v0\ndcl_normal v3\ndcl_texcoord0 v7\n"
    "m4x4 oPos, v0, c0\n"
    "m3x3 r0.xyz, v3, c4\n"
    "dp3 r1.x, r0, c7\n"
    "max r1.x, r1.x, c8.x\n"
    "mad oD0, c9, r1.x, c10\n"
    "mov oT0, v7\n";
// Samples the texture at the coordinates from oT0 and multiplies it by the interpolated colour
// from oD0; r0 is the pixel's result.
const char* kPixelShader = "ps_1_1\ntex t0\nmul r0, t0, v0\n";

// Turns shader text into the token stream that the create calls take. The buffer's size is in
// bytes, hence the division by 4, and the tokens are copied out because the buffer is released
// here. A failed assembly gives an empty vector.
std::vector<DWORD> Assemble(const char* text) {
  LPD3DXBUFFER code = nullptr;
  std::vector<DWORD> tokens;
  if (SUCCEEDED(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr))) {
    tokens.resize(code->GetBufferSize() / 4);
    std::memcpy(tokens.data(), code->GetBufferPointer(), tokens.size() * 4);
    code->Release();
  }
  return tokens;
}

// Keeps the back buffer beside the device so that benchmarks can read a pixel from it.
// GetBackBuffer hands out a reference, which the destructor gives back before it releases the
// device.
struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* back = nullptr;

  Device(UINT w, UINT h) {
    platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(w, h);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // Without culling, the winding of the triangles does not matter. Without a depth test,
    // repeated draws of one mesh do not reject each other's pixels.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  ~Device() {
    back->Release();
    device->Release();
    d3d->Release();
  }
};

// Creating both shaders (the translation), then the first draw with them (the link), read back.
void BM_ShaderPairTranslateAndLink(benchmark::State& state) {
  Device d(16, 16);
  IDirect3DDevice9* device = d.device;
  // Assembly happens once, ahead of the loop, so the timing starts from finished tokens.
  const std::vector<DWORD> vsTokens = Assemble(kVertexShader), psTokens = Assemble(kPixelShader);
  const Vertex tri[3] = {{-1, -1, 0.5f, 0, 0, -1, 0, 0}, {3, -1, 0.5f, 0, 0, -1, 0, 0}, {-1, 3, 0.5f, 0, 0, -1, 0, 0}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  const bool link = state.range(0) != 0;
  for (auto _ : state) {
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // Both shaders are created and released in each round; otherwise only the first round would
    // pay for the translation.
    device->CreateVertexShader(vsTokens.data(), &vs);
    device->CreatePixelShader(psTokens.data(), &ps);
    if (link) {
      device->SetVertexShader(vs);
      device->SetPixelShader(ps);
      device->BeginScene();
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex));
      device->EndScene();
      benchmark::DoNotOptimize(platform_testing::SurfacePixel(d.back, 8, 8));
      // The device keeps a reference to a bound shader. Unbinding lets the releases below drop the
      // pair, so the next round binds new objects.
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
    }
    vs->Release();
    ps->Release();
  }
  state.SetLabel(link ? "translate, link and draw" : "translate only");
}
BENCHMARK(BM_ShaderPairTranslateAndLink)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A lit, textured grid of 64 x 64 cells into 512 x 512, 8 draws a frame: fixed function (0) or
// the shader pair doing the same (1).
void BM_MeshShadersAgainstFixedFunction(benchmark::State& state) {
  Device d(512, 512);
  IDirect3DDevice9* device = d.device;
  // Declared after the device, so it is destroyed first, while the device still exists.
  GridMesh mesh(device, 64, 64, 1);
  const UINT vertices = mesh.vertices, triangles = mesh.triangles;
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);

  // These stay null in the fixed-function run, which is why the releases at the end test them.
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  const bool shaders = state.range(0) != 0;
  if (shaders) {
    const std::vector<DWORD> vsTokens = Assemble(kVertexShader), psTokens = Assemble(kPixelShader);
    device->CreateVertexShader(vsTokens.data(), &vs);
    device->CreatePixelShader(psTokens.data(), &ps);
    // Serves as both matrices: four rows for the position, and the first three for the normal.
    // Positions therefore reach clip space unchanged.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Fills c7 to c10 in one upload: direction towards the light, lower bound, diffuse colour and
    // ambient colour. The first is the negated Direction of the fixed-function light below, and
    // 0.125 stands close to its ambient byte 0x20, 32 / 255 = 0.1255. Change the two branches
    // together, or the comparison no longer holds.
    const float rest[4][4] = {{0.3f, -0.3f, -1.f, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {0.125f, 0.125f, 0.125f, 1}};
    device->SetVertexShaderConstantF(0, identity, 4);
    device->SetVertexShaderConstantF(4, identity, 3);
    device->SetVertexShaderConstantF(7, rest[0], 4);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
  } else {
    D3DMATERIAL9 material{};
    material.Diffuse = material.Ambient = {1.f, 1.f, 1.f, 1.f};
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.f, 1.f, 1.f, 1.f};
    light.Direction = {-0.3f, 0.3f, 1.f};
    device->SetMaterial(&material);
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  }
  const int draws = 8;
  for (auto _ : state) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->BeginScene();
    for (int i = 0; i < draws; ++i) device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
    device->EndScene();
    // The read needs the finished frame, so each iteration includes the drawing and not just the
    // queuing of calls.
    benchmark::DoNotOptimize(platform_testing::SurfacePixel(d.back, 256, 256));
  }
  // The total over all iterations, divided by elapsed time: a 1000-triangle mesh drawn 8 times in
  // 100 iterations counts 800,000. UseRealTime below makes that wall-clock time.
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(triangles) * draws * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(shaders ? "shaders" : "fixed function");
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  if (vs) vs->Release();
  if (ps) ps->Release();
}
BENCHMARK(BM_MeshShadersAgainstFixedFunction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
