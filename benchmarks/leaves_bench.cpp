// The leaves pass: twelve leaves objects in view, each with its wind, its shader constants and one
// mesh draw, on the headless device with the journal off (as in the program's run). With
// VELLIN_RENDERER=none the device records without drawing: the figure is then the leaves' own work.
// The label counts the pixels one pass covers, so a pass that draws nothing shows.
#include <d3dx9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "Mesh.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "Timer.h"
#include "grid_mesh.h"
#include "headless_device.h"

namespace {

// A leaf mesh of 8 x 8 quads with 40-byte vertices (position, normal, two texture pairs).
ScenePack::Mesh LeafMesh() {
  struct Vertex {
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
  };
  const unsigned n = 8;
  std::vector<Vertex> vertices;
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      const float u = float(i) / n, v = float(j) / n;
      // Wound to face the camera below them, so the leaves are drawn and not culled.
      vertices.push_back({1 - u * 2, 0, 1 - v * 2, 0, -1, 0, u, v, u, v});
    }
  const std::vector<uint16_t> indices = QuadGridIndices<uint16_t>(n, n);
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "Leaf", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, int32_t(vertices.size()),
                     vertices.data(), vertices.size() * sizeof(Vertex), indices);
  return message;
}

// Draws one pass over a cleared back buffer and counts the pixels it changed (0 without a renderer).
unsigned CoveredPixels(IDirect3DDevice9* device, LeavesManager& leaves) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
  device->BeginScene();
  for (unsigned i = 0; i < leaves.GetLeavesCount(); ++i) leaves.GetLeaves(i)->Render();
  device->EndScene();
  IDirect3DSurface9* backBuffer = nullptr;
  D3DSURFACE_DESC desc;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  backBuffer->GetDesc(&desc);
  unsigned covered = 0;
  for (UINT y = 0; y < desc.Height; ++y)
    for (UINT x = 0; x < desc.Width; ++x)
      if ((platform_testing::SurfacePixel(backBuffer, x, y) & 0xFFFFFF) != 0x102030) ++covered;
  backBuffer->Release();
  return covered;
}

void BM_LeavesPassTwelveInView(benchmark::State& state) {
  HeadlessDevice headless;
  IDirect3DDevice9* device = headless.device;

  {
    // At the origin looking down +y, z up; applying it sets the view, projection and culling planes.
    Camera camera("Cam");
    camera.m_mWorld = D3DXMATRIX(-1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    camera.SetFovCorrection(false);
    camera.SetFov(D3DX_PI / 2);
    camera.SetAspectRatio(4.f / 3);
    camera.SetNearPlane(1.f);
    camera.SetFarPlane(1000.f);
    camera.Apply();
    Scene scene(device);
    const ScenePack::Mesh message = LeafMesh();
    std::vector<GeomObject*> objects;
    for (int i = 0; i < 12; ++i) {
      GeomObject* pObject = new GeomObject("Leaves" + std::to_string(i));
      D3DXMatrixTranslation(&pObject->m_mWorld, float(i % 4) * 3 - 4.5f, 10.f + float(i / 4) * 5, 0);
      Mesh* pMesh = new Mesh(message, &scene, pObject, 0, false);
      pMesh->SetMaterial(nullptr);
      pObject->AddMesh(pMesh);
      scene.AddObject(pObject);
      objects.push_back(pObject);
    }
    auto pLeavesManager = std::make_unique<LeavesManager>(&scene);
    LeavesManager& leaves = *pLeavesManager;
    for (GeomObject* pObject : objects) {
      Leaves* pLeaves = leaves.AddLeaves(pObject->GetName());
      pLeaves->SetWaveDistort(D3DXVECTOR3(1, 1, 1));
      pLeaves->SetWindChangeFrequency(0.2f);
      pLeaves->SetWindMinScale(0.6f);
    }
    FogParameters fog;
    fog.m_fLinearStart = 10;
    fog.m_fLinearEnd = 100;
    leaves.SetFog(fog);

    float time = 0;
    Mesh::ResetDrawCallCounter();
    for (auto _ : state) {
      GetGlobalTimer()->SetTime(time += 0.02f);
      device->BeginScene();
      for (unsigned i = 0; i < leaves.GetLeavesCount(); ++i) leaves.GetLeaves(i)->Render();
      device->EndScene();
    }
    const unsigned drawsPerPass = unsigned(Mesh::GetDrawCallCounter() / state.iterations());
    state.SetLabel(std::to_string(leaves.GetLeavesCount()) + " leaves, " + std::to_string(drawsPerPass) +
                   " draws a pass, " + std::to_string(CoveredPixels(device, leaves)) + " pixels covered");
    pLeavesManager.reset();
  }
}
BENCHMARK(BM_LeavesPassTwelveInView)->Unit(benchmark::kMicrosecond);

}  // namespace
