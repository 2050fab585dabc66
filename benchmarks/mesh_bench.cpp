// Meshes: tangent generation of a 10,000-triangle mesh at its first tangent draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Mesh.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"

namespace {

// A wavy grid of 50 x 100 quads (10,000 triangles), position, normal and one texture set.
ScenePack::Mesh WavyGrid() {
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  const unsigned w = 50, h = 100;
  std::vector<Vertex> vertices;
  for (unsigned y = 0; y <= h; ++y)
    for (unsigned x = 0; x <= w; ++x)
      vertices.push_back({float(x), float(y), float((x * 7 + y * 3) % 5) * 0.1f, 0, 0, 1, x * 0.25f, y * 0.25f});
  std::vector<uint16_t> indices;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const uint16_t a = uint16_t(y * (w + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + w + 1), d = uint16_t(c + 1);
      indices.insert(indices.end(), {a, b, c, c, b, d});
    }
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

}  // namespace
