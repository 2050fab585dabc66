// Culling in one frame: the octree's pass over 300 static objects spread around the camera, and the
// occluder volumes of 10 quads built for the camera.
#include <benchmark/benchmark.h>

#include <platform_testing.h>

#include <string>
#include <vector>

#include "allocation_counter.h"
#include "BufferManager.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "OccluderList.h"
#include "Octree.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"

namespace {

// A headless device and a scene on it, with a camera at (0, 0, 2) looking along +Y; released in
// order at the end.
class CullingWorld {
 public:
  CullingWorld() {
    platform_testing::UseFreshRoot();
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 48);
    m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice);
    CDeviceStateManager::DestroyInstance();
    CDeviceStateManager::Instance()->SetDevice(m_pDevice);
    m_pScene = new Scene(m_pDevice);
    m_pCamera = new Camera("Camera01");
    m_pScene->AddObject(m_pCamera);
    D3DXMatrixRotationX(&m_pCamera->m_mWorld, 1.5707964f);
    m_pCamera->m_mWorld._43 = 2;
    m_pCamera->SetNearPlane(1.0f);
    m_pCamera->SetFarPlane(200.0f);
    m_pCamera->Apply();
  }
  ~CullingWorld() {
    delete m_pScene;
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CDeviceStateManager::DestroyInstance();
    m_pDevice->Release();
    m_pD3D->Release();
  }

  // A geometry object whose one mesh is the box from lo to hi, placed at p.
  GeomObject* AddBox(const std::string& name, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXVECTOR3& p) {
    const float v[3][8] = {{lo.x, lo.y, lo.z, 0, 0, 1, 0, 0}, {hi.x, hi.y, hi.z, 0, 0, 1, 1, 1},
                           {hi.x, lo.y, lo.z, 0, 0, 1, 1, 0}};
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "", 0x112, 3, v, sizeof(v), {0, 1, 2});
    GeomObject* pObject = new GeomObject(name);
    pObject->AddMesh(new Mesh(message, m_pScene, pObject, 0, true));
    D3DXMatrixTranslation(&pObject->m_mWorld, p.x, p.y, p.z);
    m_pScene->AddObject(pObject);
    return pObject;
  }

  Scene* GetScene() const { return m_pScene; }
  Camera* GetCamera() const { return m_pCamera; }

 private:
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  Scene* m_pScene = nullptr;
  Camera* m_pCamera = nullptr;
};

// 300 boxes on a 20 x 15 grid 300 by 300 units around the camera: about a sixth in view.
void BM_OctreeCull300Static(benchmark::State& state) {
  CullingWorld world;
  for (int i = 0; i < 300; ++i) {
    const D3DXVECTOR3 p(-150.0f + 15.0f * (i % 20), -150.0f + 20.0f * (i / 20), 0);
    world.AddBox("Static" + std::to_string(i), D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 3), p);
  }
  COctreeManager octree(world.GetScene());
  octree.CollectAndBuild(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  octree.Cull();
  state.counters["culled"] = octree.GetCulledCount();
  {
    AllocationCounter allocations(state);
    for (auto _ : state) {
      octree.Cull();
      benchmark::DoNotOptimize(octree.GetRoot()->IsVisible());
    }
  }
  for (const auto& named : world.GetScene()->GetObjects())
    if (named.second->GetType() == Object::kGeomObject) static_cast<GeomObject*>(named.second)->SetOctree(nullptr);
}
// Octree of depth 3 and quadtree of depth 4.
BENCHMARK(BM_OctreeCull300Static)->Args({1, 3})->Args({2, 4});

// 10 quads of 4 by 4 units standing in a row ahead of the camera and to its sides.
void BM_OccluderVolumes10Quads(benchmark::State& state) {
  CullingWorld world;
  OccluderList occluders;
  for (int i = 0; i < 10; ++i) {
    GeomObject* pQuad = world.AddBox("Occluder" + std::to_string(i), D3DXVECTOR3(-2, -2, 0), D3DXVECTOR3(2, 2, 0),
                                     D3DXVECTOR3(-45.0f + 10.0f * i, 30, 2));
    D3DXMATRIX stand;
    D3DXMatrixRotationX(&stand, 1.5707964f);
    pQuad->m_mWorld = stand * pQuad->m_mWorld;
    occluders.AddOccluder(pQuad);
  }
  occluders.BuildVolumes(world.GetCamera());
  state.counters["volumes"] = static_cast<double>(occluders.GetVolumes().size());
  AllocationCounter allocations(state);
  for (auto _ : state) {
    occluders.BuildVolumes(world.GetCamera());
    benchmark::DoNotOptimize(occluders.GetVolumes().data());
  }
}
BENCHMARK(BM_OccluderVolumes10Quads);

}  // namespace
