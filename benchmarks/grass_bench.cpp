// Grass generation as the scene load runs it: one surface of 10,000 blades of a 20-vertex sample
// over a 100 x 100 cell grid, placement, blade geometry and the pooled buffers included. The height
// map (a white 64 x 64 picture) is made outside the timing for each run, since generation releases it.
#include <d3dx9.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "GrassSurface.h"
#include "Mesh.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "WalkableSurface.h"
#include "headless_device.h"

namespace {

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// A sheet of w x h quads, width by height: flat in x and y, or upright in x and z.
ScenePack::Mesh Sheet(unsigned w, unsigned h, float width, float height, bool upright) {
  std::vector<Vertex> vertices;
  for (unsigned j = 0; j <= h; ++j)
    for (unsigned i = 0; i <= w; ++i) {
      const float a = width * i / w, b = height * j / h;
      vertices.push_back(upright ? Vertex{a, 0, b, 0, -1, 0, float(i) / w, float(j) / h}
                                 : Vertex{a, b, 0, 0, 0, 1, float(i) / w, float(j) / h});
    }
  std::vector<uint16_t> indices;
  for (unsigned j = 0; j < h; ++j)
    for (unsigned i = 0; i < w; ++i) {
      const uint16_t a = uint16_t(j * (w + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + w + 1), d = uint16_t(c + 1);
      indices.insert(indices.end(), {a, b, c, c, b, d});
    }
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x112, int32_t(vertices.size()), vertices.data(), vertices.size() * sizeof(Vertex),
                     indices);
  return message;
}

GeomObject* AddObject(Scene& scene, const std::string& name, const ScenePack::Mesh& message) {
  GeomObject* pObject = new GeomObject(name);
  Mesh* pMesh = new Mesh(message, &scene, pObject, 0, false);
  pMesh->SetMaterial(nullptr);
  pObject->AddMesh(pMesh);
  scene.AddObject(pObject);
  return pObject;
}

// A white one-level system-memory picture, as the record holds it after loading.
IDirect3DTexture9* WhiteHeightMap(IDirect3DDevice9* device) {
  IDirect3DTexture9* pMap = nullptr;
  device->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &pMap, nullptr);
  D3DLOCKED_RECT locked;
  pMap->LockRect(0, &locked, nullptr, 0);
  for (UINT y = 0; y < 64; ++y)
    for (UINT x = 0; x < 64; ++x) static_cast<D3DCOLOR*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFFFFFFFF;
  pMap->UnlockRect(0);
  return pMap;
}

// 10,000 blades over the 100 x 100 cell grid, in sub-areas of the counts given.
GrassGenerationParams Record(GeomObject* sample, GeomObject* ground, WalkableSurface* grid, int subAreas,
                             IDirect3DTexture9* pMap) {
  GrassGenerationParams params;
  params.m_pInstance = sample;
  params.m_pSurface = ground;
  params.m_pWalkableSurface = grid;
  params.m_nWidthCells = params.m_nHeightCells = 100;
  params.m_fGrassPerCell = 1;
  params.m_nWidthSubAreas = params.m_nHeightSubAreas = subAreas;
  params.m_fTotalScale = 1;
  params.m_fMaxScaleDelta = 0.1f;
  params.m_pHeightMap = pMap;
  return params;
}

void BM_GrassSurfaceOf10000Blades(benchmark::State& state) {
  HeadlessDevice headless;
  IDirect3DDevice9* device = headless.device;
  const D3DCAPS9& caps = headless.caps;
  {
    Scene scene(device);
    GeomObject* ground = AddObject(scene, "Grass_Surface01", Sheet(20, 20, 100, 100, false));
    GeomObject* sample = AddObject(scene, "Grass_Sample01", Sheet(1, 9, 0.2f, 1, true));  // 20 vertices
    WalkableSurface grid;
    grid.Generate(ground, 100, 100);

    int blades = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const GrassGenerationParams params = Record(sample, ground, &grid, 3, WhiteHeightMap(device));
      srand(1);
      state.ResumeTiming();

      GrassSurface grass(nullptr, &scene, &caps);
      grass.Create(params);
      blades = grass.GetTotalVertices() / 20;
      benchmark::DoNotOptimize(grass.GetVertexHandle().get());
    }
    state.SetLabel(std::to_string(blades) + " blades");
  }
}
BENCHMARK(BM_GrassSurfaceOf10000Blades)->Unit(benchmark::kMillisecond);

// One draw of a surface of 10 x 10 sub-areas with frustum culling on, the camera seeing all of them:
// with range 0 every sub-area lies beyond the draw distance; with range 9 nine are near enough and
// drawn (the fixed-function way: there is no controller and so no grass shader). Run it with
// VELLIN_RENDERER=none: the headless device then records without drawing.
void BM_GrassSurfaceRender(benchmark::State& state) {
  HeadlessDevice headless;
  IDirect3DDevice9* device = headless.device;
  const D3DCAPS9& caps = headless.caps;
  {
    Scene scene(device);
    GeomObject* ground = AddObject(scene, "Grass_Surface01", Sheet(20, 20, 100, 100, false));
    GeomObject* sample = AddObject(scene, "Grass_Sample01", Sheet(1, 9, 0.2f, 1, true));
    // Behind the ground's near edge, above it, looking down +y (a camera looks along its negative z).
    Camera* camera = new Camera("Cam");
    camera->m_mWorld = D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 50, -100, 50, 1);
    scene.AddObject(camera);
    camera->Apply();
    WalkableSurface grid;
    grid.Generate(ground, 100, 100);
    srand(1);
    GrassSurface grass(nullptr, &scene, &caps);
    grass.Create(Record(sample, ground, &grid, 10, WhiteHeightMap(device)));
    grass.SetUseFrustumCulling(true);
    grass.SetMaxDrawDistance(1000);
    const unsigned near = static_cast<unsigned>(state.range(0));
    for (unsigned i = 0; i < grass.GetSubAreaCount(); ++i) grass.GetSubArea(i)->SetDistance(i < near ? 10.f : 2000.f);
    device->BeginScene();
    for (auto _ : state) grass.Render();
    device->EndScene();
    state.SetLabel(std::to_string(grass.GetSubAreaCount()) + " sub-areas, " +
                   std::to_string(grass.GetRenderedSubAreaCount()) + " drawn");
  }
}
BENCHMARK(BM_GrassSurfaceRender)->Arg(0)->Arg(9)->Unit(benchmark::kMicrosecond);

}  // namespace
