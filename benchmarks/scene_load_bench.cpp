// Loading an archive of the garden's proportions (180 DXT5 images of 1024 x 1024, about 190 MB;
// 182 materials over the built-in effect documents; 264 geometry objects with 300 meshes; one point
// light; 22 cameras of 101 keys) on the headless device with the journal off: Scene::Parse alone,
// and Scene::Parse with Scene::Load. Then one Scene::Render of the loaded scene drawn on the device
// that does nothing. The archive is generated once per run.
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Storage.h"
#include "allocation_counter.h"
#include "null_device.h"

namespace {

struct GardenArchive {
  IDirect3DDevice9* device = nullptr;
  Storage::CDiskStorage folder;
  size_t bytes = 0;

  GardenArchive() {
    const std::string root = platform_testing::UseFreshRoot();
    SetCurrentDirectoryA(root.c_str());
    platform_testing::JournalEveryDevice(false);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(640, 480);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CDeviceStateManager::Instance()->SetDevice(device);
    const ScenePack::Scene archive = scenepack::GenerateArchive(device, scenepack::ArchiveProportions(), root);
    bytes = archive.ByteSizeLong();
    scenepack::WriteArchive(archive, root + "/garden.sss");
    folder.SetRoot(root.c_str());
    GetMainStorage()->AddStorage(&folder, false);
    EffectManager::GetInstance(GetMainStorage());
  }
};

GardenArchive& Archive() {
  static GardenArchive archive;
  return archive;
}

void BM_ParseGardenArchive(benchmark::State& state) {
  GardenArchive& archive = Archive();
  for (auto _ : state) {
    Scene scene(archive.device);
    benchmark::DoNotOptimize(scene.Parse("garden.sss"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(archive.bytes));
}
BENCHMARK(BM_ParseGardenArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseAndLoadGardenArchive(benchmark::State& state) {
  GardenArchive& archive = Archive();
  for (auto _ : state) {
    auto scene = std::make_unique<Scene>(archive.device);
    scene->Parse("garden.sss");
    scene->Load("garden.sss", nullptr);
    benchmark::DoNotOptimize(scene->GetObjects().size());
    state.PauseTiming();  // the scene's teardown is not part of loading
    scene.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(archive.bytes));
}
BENCHMARK(BM_ParseAndLoadGardenArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

// Counts the draws it is given.
struct CountingDevice : NullDevice {
  STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override {
    ++draws;
    return S_OK;
  }
  long draws = 0;
};

// The first camera looks down from above the middle of the objects' grid, so that every object is
// in view; one frame on the headless device fills the buffers before the device that does nothing
// takes over.
void BM_RenderGardenScene(benchmark::State& state) {
  GardenArchive& archive = Archive();
  Scene scene(archive.device);
  scene.Load("garden.sss", nullptr);
  scene.GetCamera()->SetTransform(scenepack::Translation(160.0f, 160.0f, 400.0f));
  scene.Render();
  static CountingDevice s_Null;
  CDeviceStateManager::Instance()->SetDevice(&s_Null);
  scene.Render();
  s_Null.draws = 0;
  {
    AllocationCounter allocations(state);
    for (auto _ : state) scene.Render();
  }
  state.counters["draws/frame"] = benchmark::Counter(double(s_Null.draws), benchmark::Counter::kAvgIterations);
  CDeviceStateManager::Instance()->SetDevice(archive.device);
}
BENCHMARK(BM_RenderGardenScene)->Unit(benchmark::kMicrosecond);

}  // namespace
