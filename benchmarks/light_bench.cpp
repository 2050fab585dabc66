// Shadow volumes and sun rays: one frame's update of each, without drawing. The garden's sizes: 16
// shadow boxes and 150 registered objects crossing them, 95 sun rays with the built-in ranges.
#include <benchmark/benchmark.h>

#include <d3dx9.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Timer.h"
#include "headless_device.h"
#include "light/ShadowVolumes.h"
#include "light/SunRays.h"

namespace {

// The twelve triangles of the box [lo, hi] (positions only).
ScenePack::Mesh LightBenchBox(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
  std::vector<D3DXVECTOR3> corners;
  for (int i = 0; i < 8; ++i) corners.push_back(D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
  const std::vector<uint16_t> indices = {0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5};
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "ShadowBox", D3DFVF_XYZ, 8, corners.data(), corners.size() * sizeof(D3DXVECTOR3),
                     indices);
  return message;
}

GeomObject* LightBenchObject(Scene* pScene, const std::string& name, const ScenePack::Mesh& mesh, float x, float y) {
  GeomObject* pObject = new GeomObject(name);
  D3DXMatrixTranslation(&pObject->m_mWorld, x, y, 0);
  pObject->AddMesh(new Mesh(mesh, pScene, pObject, 0, false));
  pScene->AddObject(pObject);
  return pObject;
}

// 16 boxes of 100 x 100 on a 4 x 4 grid 200 apart; 150 objects that step in and out of them every
// frame, so every object fades each frame (the garden's fade time of 5 s never lets them rest).
void BM_ShadowVolumesUpdate(benchmark::State& state) {
  HeadlessDevice device;
  Scene scene(device.device);
  ShadowVolumesControl control(&scene);
  for (int i = 0; i < 16; ++i) {
    const float x = float(i % 4) * 200, y = float(i / 4) * 200;
    const std::string name = "Shadow_Box" + std::to_string(101 + i).substr(1);
    LightBenchObject(&scene, name, LightBenchBox({-50, -50, -50}, {50, 50, 50}), x, y);
    control.AddVolume(name);
  }
  control.SetMinFactor(0, 1.0f);
  control.SetFadeTime(0, 5.0f);
  const ScenePack::Mesh quad = LightBenchBox({-1, -1, -1}, {1, 1, 1});
  std::vector<GeomObject*> objects;
  for (int i = 0; i < 150; ++i) {
    const float x = float(i % 16 % 4) * 200, y = float(i % 16 / 4) * 200;
    objects.push_back(LightBenchObject(&scene, "Fish" + std::to_string(i), quad, x, y));
    control.AddShadowedObject(objects.back(), objects.back());
  }
  float shift = 100;
  for (auto _ : state) {
    for (GeomObject* pObject : objects) pObject->m_mWorld._41 += shift;
    shift = -shift;
    GetGlobalTimer()->SetFrameTime(1.0f / 60.0f);
    control.Update();
  }
  state.SetLabel("16 boxes, 150 objects, bar 100 us");
}
BENCHMARK(BM_ShadowVolumesUpdate)->Unit(benchmark::kMicrosecond);

// 95 rays with the built-in ranges (55 to 85 at once, lives of 100 to 150 s); 1/60 s per frame.
void BM_SunRaysUpdate(benchmark::State& state) {
  HeadlessDevice device;
  Scene scene(device.device);
  const ScenePack::Mesh card = LightBenchBox({-30, 0, 0}, {30, 0.1f, 1400});
  for (int i = 0; i < 95; ++i)
    LightBenchObject(&scene, "bb_Ray" + std::to_string(100 + i).substr(1), card, float(i % 10) * 150,
                     float(i / 10) * 150);
  Camera* pCamera = new Camera("Camera01");
  D3DXMatrixTranslation(&pCamera->m_mWorld, 700, -400, 300);
  scene.AddObject(pCamera);
  srand(1);
  SunRays rays;
  std::vector<RenderQueueObjectPart*> parts;
  rays.Build(&scene, &parts);
  rays.SetLifeTime(100, 150);
  rays.SetShowTime(3, 4);
  rays.SetHideTime(3, 4);
  rays.SetCounts(55, 85);
  rays.SetMaxOpacity(0.4f);
  rays.SetHideCameraDistance(100, 200);
  double time = GetGlobalTimer()->GetTime();
  for (auto _ : state) {
    time += 1.0 / 60.0;
    GetGlobalTimer()->SetTime(static_cast<float>(time));
    rays.Update(pCamera);
  }
  state.SetLabel(std::to_string(rays.GetActiveCount()) + " of 95 rays shining, bar 100 us");
}
BENCHMARK(BM_SunRaysUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
