// Loading an archive of the garden's proportions (180 DXT5 images of 1024 x 1024, about 190 MB;
// 182 materials over the built-in effect documents; 264 geometry objects with 300 meshes; one point
// light; 22 cameras of 101 keys) on the headless device with the journal off: Scene::Parse alone,
// and Scene::Parse with Scene::Load. Then one Scene::Render of the loaded scene drawn on the device
// that does nothing. The archive is generated once per run. Then the loading of the program's
// built-in garden content.
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Storage.h"
#include "allocation_counter.h"
#include "check_run.h"
#include "null_device.h"

namespace {

// The headless device, made the state manager's, and the effect manager over the main storage
// (the program's resources first); every benchmark of this file shares them.
struct Engine {
  IDirect3DDevice9* device = nullptr;
  std::string root;

  Engine() {
    root = platform_testing::UseFreshRoot();
    SetCurrentDirectoryA(root.c_str());
    platform_testing::JournalEveryDevice(false);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(640, 480);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CDeviceStateManager::Instance()->SetDevice(device);
    EffectManager::GetInstance(GetMainStorage());
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

struct GardenArchive {
  IDirect3DDevice9* device = nullptr;
  Storage::CDiskStorage folder;
  size_t bytes = 0;

  GardenArchive() : device(TheEngine().device) {
    const std::string& root = TheEngine().root;
    const ScenePack::Scene archive = scenepack::GenerateArchive(device, scenepack::ArchiveProportions(), root);
    bytes = archive.ByteSizeLong();
    scenepack::WriteArchive(archive, root + "/garden.sss");
    folder.SetRoot(root.c_str());
    GetMainStorage()->AddStorage(&folder, false);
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
BENCHMARK(BM_ParseGardenArchive)->Unit(benchmark::kMillisecond)->Iterations(FixedIterations(3));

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
BENCHMARK(BM_ParseAndLoadGardenArchive)->Unit(benchmark::kMillisecond)->Iterations(FixedIterations(3));

// The scene program's built-in content as its loading reads it: the garden (parse, then load), the
// large sky box into a scene of its own, the fish, the environment cube and the water's bump map.
void BM_LoadBuiltInContent(benchmark::State& state) {
  IDirect3DDevice9* device = TheEngine().device;
  for (auto _ : state) {
    auto garden = std::make_unique<Scene>(device);
    auto sky = std::make_unique<Scene>(device);
    auto fish = std::make_unique<Scene>(device);
    garden->Parse("vellingarden.SSS");
    sky->Parse("Skybox2048.sss");
    garden->Load("vellingarden.SSS", nullptr);
    sky->Load("Skybox2048.sss", nullptr);
    fish->Load("Fish01.sss", nullptr);
    IDirect3DCubeTexture9* environment = LoadEnvironmentTexture();
    IDirect3DTexture9* bump = LoadBumpTexture();
    benchmark::DoNotOptimize(garden->GetObjects().size() + fish->GetObjects().size());
    state.PauseTiming();  // tearing down is not part of loading
    CDeviceStateManager::ReleaseLoadedTexture(&environment);
    CDeviceStateManager::ReleaseLoadedTexture(&bump);
    garden.reset();
    sky.reset();
    fish.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadBuiltInContent)->Unit(benchmark::kMillisecond)->Iterations(FixedIterations(3));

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
