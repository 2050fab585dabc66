// Fish flocks: one step of a flock (separation and alignment scan every pair, so the cost grows with
// the square of the count) and one frame of the garden's fish, five groups of ten, without drawing:
// bare flocks, and the garden's groups of clones from the built-in fish archive and tuning values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Scene.h"
#include "Timer.h"
#include "TuningControl.h"
#include "fish/BoidsFlock.h"
#include "fish/FishGroups.h"
#include "headless_device.h"

namespace {

// Flocks of fish objects in one scene, placed and headed at random in the garden's pond-sized area.
struct FishScene {
  FishScene(int groups, int fishPerGroup) : scene(device.device) {
    srand(1);
    for (int g = 0; g < groups; ++g) {
      auto pFlock = std::make_unique<BoidsFlock>(&scene);
      pFlock->SetAreaPosition(D3DXVECTOR3(0, 800, -100));
      pFlock->SetAreaDimension(D3DXVECTOR3(600, 300, 20));
      for (int i = 0; i < fishPerGroup; ++i) {
        const std::string name = "Fish_" + std::to_string(g) + "_" + std::to_string(i);
        scene.AddObject(new GeomObject(name));
        pFlock->AddBoid(name, name);
      }
      flocks.push_back(std::move(pFlock));
    }
  }

  HeadlessDevice device;
  Scene scene;
  std::vector<std::unique_ptr<BoidsFlock>> flocks;
};

void BM_FlockStep(benchmark::State& state) {
  FishScene fish(1, static_cast<int>(state.range(0)));
  BoidsFlock& flock = *fish.flocks[0];
  for (auto _ : state) flock.Step(1.0f / 60.0f);
  state.SetLabel(std::to_string(state.range(0)) + " boids");
}
BENCHMARK(BM_FlockStep)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// The garden's frame: every group updated once by a frame time of 1/60 s (one step each).
void BM_GardenFishFrame(benchmark::State& state) {
  FishScene fish(5, 10);
  GetGlobalTimer()->SetFrameTime(1.0f / 60.0f);
  for (auto& pFlock : fish.flocks) pFlock->Update();  // the measuring step is not part of a frame
  for (auto _ : state) {
    GetGlobalTimer()->SetFrameTime(1.0f / 60.0f);
    for (auto& pFlock : fish.flocks) pFlock->Update();
  }
  state.SetLabel("5 groups of 10, bar 200 us");
}
BENCHMARK(BM_GardenFishFrame)->Unit(benchmark::kMicrosecond);

// The garden's own fish: the built-in groups (quality 0) set up as the garden does, then a frame's
// update of all of them.
void BM_GardenFishGroups(benchmark::State& state) {
  HeadlessDevice device;
  TuningControl tuning;
  tuning.LoadFromFileOrResource("", 108, 2);
  srand(1);
  CFishGroups groups(device.device, &tuning, nullptr, nullptr);
  groups.InitFish();
  int fish = 0;
  for (const auto& pGroup : groups.GetFishGroups()) fish += pGroup->flock->GetBoidCount();
  for (auto _ : state) {
    GetGlobalTimer()->SetFrameTime(1.0f / 60.0f);
    groups.UpdateFish();
  }
  state.SetLabel(std::to_string(groups.GetFishGroups().size()) + " groups, " + std::to_string(fish) +
                 " fish, bar 200 us");
}
BENCHMARK(BM_GardenFishGroups)->Unit(benchmark::kMicrosecond);

}  // namespace
