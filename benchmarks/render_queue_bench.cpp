// The render queue's frame: 400 parts re-keyed and sorted from the last frame's order (drawing
// nothing), and one geometry object's draw of a one-pass mesh without overrides.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "null_device.h"

namespace {

// Opaque and transparent parts whose distances drift a little every frame, so that each sort starts
// from an almost sorted list.
struct DriftingPart : RenderQueueObjectPart {
  DriftingPart(int priority, float distance) : m_fBase(distance) { m_nPriority = priority; }
  void Render() override {}
  void UpdateSortKey() override {
    // The phase runs 0.37, 0.74, 1.11, then restarts at -1 because 1.11 is above 1; it stays below
    // 1.37. Parts updated equally often share the same phase.
    m_fPhase = m_fPhase > 1.0f ? -1.0f : m_fPhase + 0.37f;
    m_fDistance = m_fBase + m_fPhase;
  }
  float m_fBase;
  float m_fPhase = 0.0f;
};

void BM_RenderQueueSort400AlmostSorted(benchmark::State& state) {
  std::vector<std::unique_ptr<DriftingPart>> parts;
  RenderQueue queue;
  for (int i = 0; i < 400; ++i) {
    // Every fourth part (i = 3, 7, ...) gets 200000, 100 of the 400; the others spread over 100000
    // to 100002, so priority and distance both matter.
    const int priority = i % 4 == 3 ? 200000 : 100000 + i % 3;
    parts.emplace_back(new DriftingPart(priority, static_cast<float>((i * 7919) % 1000)));
    // The queue gets a bare pointer. The vector owns the parts and is declared before the queue,
    // so they outlive it.
    queue.AddPart(parts.back().get());
  }
  // The sort from insertion order happens here, outside the timed loop.
  queue.Render();
  AllocationCounter allocations(state);
  for (auto _ : state) {
    queue.Render();
    benchmark::DoNotOptimize(queue.GetPart(0));
  }
}
BENCHMARK(BM_RenderQueueSort400AlmostSorted);

// The mesh's buffers come from the headless device; the draw goes to the device that does nothing.
void BM_GeomObjectRenderMeshOnePass(benchmark::State& state) {
  platform_testing::UseFreshRoot();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager::Instance()->SetDevice(device);
  // Static, so a pointer to it stays valid after this function returns.
  static NullDevice s_NullDevice;
  {
    // The block ends the scene before the managers are destroyed and the device is released.
    Scene scene(device);
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    for (int y = 0; y <= 8; ++y)
      for (int x = 0; x <= 8; ++x) vertices.insert(vertices.end(), {float(x), float(y), 0, 0, 0, 1, 0, 0});
    for (uint16_t y = 0; y < 8; ++y)
      for (uint16_t x = 0; x < 8; ++x) {
        // For x = 2, y = 1 the corners are 11, 12, 20 and 21, giving triangles 11, 12, 20 and 20,
        // 12, 21. The highest index is 80, the last of the 9 x 9 vertices.
        const uint16_t a = uint16_t(y * 9 + x), b = uint16_t(a + 1), c = uint16_t(a + 9), d = uint16_t(c + 1);
        indices.insert(indices.end(), {a, b, c, c, b, d});
      }
    ScenePack::GeomObject message;
    message.mutable_object()->set_name("Bench");
    scenepack::SetMesh(message.add_meshframe()->add_mesh(), "", 0x112, 81, vertices.data(),
                       vertices.size() * sizeof(float), indices);
    GeomObject* pObject = new GeomObject(message, &scene);
    scene.AddObject(pObject);
    Mesh* pMesh = pObject->GetMesh(0);
    pMesh->SetMaterial(nullptr);
    pMesh->SetFrustumCulling(false);
    // Both updates come before the switch to the null device, which would report success without
    // making a buffer.
    pMesh->GetVertexHandle()->Update();
    pMesh->GetIndexHandle()->Update();
    CDeviceStateManager::Instance()->SetDevice(&s_NullDevice);
    // One draw before counting keeps first-draw work out of the figures.
    pObject->RenderMesh(&s_NullDevice, 0);
    {
      AllocationCounter allocations(state);
      for (auto _ : state) pObject->RenderMesh(&s_NullDevice, 0);
    }
    // The real device is back in place before the scene is destroyed.
    CDeviceStateManager::Instance()->SetDevice(device);
  }
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  CDeviceStateManager::DestroyInstance();
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_GeomObjectRenderMeshOnePass);

}  // namespace
