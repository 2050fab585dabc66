// Meshes: tangent generation of a 10,000-triangle mesh at its first tangent draw; the cached frustum
// test; a ray through the triangle tree of a 10,000-triangle mesh beside the search over all its
// triangles; one frame blend of 5,000 vertices.
#include <benchmark/benchmark.h>
#include <platform_testing.h>

#include <memory>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Mesh.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "SoftwareMesh.h"
#include "grid_mesh.h"

namespace {

// A wavy grid of w x h quads (50 x 100: 10,000 triangles), position, normal and one texture set.
ScenePack::Mesh WavyGrid(unsigned w = 50, unsigned h = 100, float lift = 0.0f) {
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  std::vector<Vertex> vertices;
  for (unsigned y = 0; y <= h; ++y)
    for (unsigned x = 0; x <= w; ++x)
      vertices.push_back(
          {float(x), float(y), float((x * 7 + y * 3) % 5) * 0.1f + lift, 0, 0, 1, x * 0.25f, y * 0.25f});
  const std::vector<uint16_t> indices = QuadGridIndices<uint16_t>(w, h);
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Bump", 0x112, int32_t(vertices.size()), vertices.data(),
                     vertices.size() * sizeof(Vertex), indices);
  return message;
}

void BM_TangentGeneration10kTriangles(benchmark::State& state) {
  const ScenePack::Mesh message = WavyGrid();
  for (auto _ : state) {
    state.PauseTiming();
    Mesh* pMesh = new Mesh(message, nullptr, nullptr, 0, false);
    pMesh->AddRef();
    state.ResumeTiming();
    pMesh->PrepareTangents();
    benchmark::DoNotOptimize(pMesh->GetVertexCount());
    state.PauseTiming();
    pMesh->Release();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TangentGeneration10kTriangles)->Unit(benchmark::kMillisecond);

// The device-state manager on a headless device, made once: mesh buffers need a device.
void UseHeadlessDevice() {
  static IDirect3DDevice9* s_pDevice = nullptr;
  if (s_pDevice) return;
  platform_testing::UseFreshRoot();
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &s_pDevice);
  CDeviceStateManager::Instance()->SetDevice(s_pDevice);
}

// Held meshes, released at the end of the benchmark.
struct HeldMesh {
  explicit HeldMesh(Mesh* p) : p(p) { p->AddRef(); }
  ~HeldMesh() { p->Release(); }
  Mesh* p;
};

void BM_CachedFrustumTest(benchmark::State& state) {
  UseHeadlessDevice();
  HeldMesh mesh(new Mesh(WavyGrid(4, 4), nullptr, nullptr, 0, false));
  mesh.p->IsInFrustum(true);
  for (auto _ : state) benchmark::DoNotOptimize(mesh.p->IsInFrustum(true));
}
BENCHMARK(BM_CachedFrustumTest);

// Vertical rays over the grid, one per iteration, through the tree or over all triangles.
void RayBenchmark(benchmark::State& state, bool bTree) {
  UseHeadlessDevice();
  HeldMesh mesh(new Mesh(WavyGrid(), nullptr, nullptr, 0, true));
  if (bTree) mesh.p->BuildTriangleTree();
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  unsigned k = 0, hits = 0;
  for (auto _ : state) {
    const D3DXVECTOR3 origin(0.37f + float(k % 50), 0.61f + float((k * 7) % 100), 5.0f);
    D3DXVECTOR3 hit;
    unsigned triangle = 0;
    hits += mesh.p->IntersectRay(&hit, &triangle, origin, D3DXVECTOR3(0, 0, -1), world);
    ++k;
  }
  if (hits != k) state.SkipWithError("a ray missed the grid");
}
void BM_TreeRay10kTriangles(benchmark::State& state) { RayBenchmark(state, true); }
void BM_AllTrianglesRay10kTriangles(benchmark::State& state) { RayBenchmark(state, false); }
BENCHMARK(BM_TreeRay10kTriangles);
BENCHMARK(BM_AllTrianglesRay10kTriangles)->Unit(benchmark::kMicrosecond);

void BM_BlendFrames5000Vertices(benchmark::State& state) {
  // 49 x 99 quads: 5,000 vertices.
  UseHeadlessDevice();
  const ScenePack::Mesh low = WavyGrid(49, 99), high = WavyGrid(49, 99, 2.0f);
  HeldMesh mesh(new Mesh(low, nullptr, nullptr, 0, false));
  SoftwareMesh* a = new SoftwareMesh(low);
  SoftwareMesh* b = new SoftwareMesh(high);
  a->AddRef();
  b->AddRef();
  float t = 0.0f;
  for (auto _ : state) {
    mesh.p->BlendFrames(t, *a, *b);
    t = t > 1.0f ? 0.0f : t + 0.01f;
  }
  if (!mesh.p->GetVertexHandle()) state.SkipWithError("the mesh has no vertex buffer");
  state.SetItemsProcessed(state.iterations() * mesh.p->GetVertexCount());
  a->Release();
  b->Release();
}
BENCHMARK(BM_BlendFrames5000Vertices)->Unit(benchmark::kMicrosecond);

}  // namespace
