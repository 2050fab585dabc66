// Units over a 64 x 64-cell walkable surface cast onto an archive grid mesh: one unit manager
// frame of 100 units walking their spline paths with their own collision checks, and the frame in
// which all 100 build new paths.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "Timer.h"
#include "Unit.h"
#include "UnitManager.h"
#include "WalkableSurface.h"
#include "box_units.h"
#include "headless_device.h"

namespace {

const int kCells = 64;
const int kUnits = 100;

struct UnitWorld {
  UnitWorld() : ground("Ground") {
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(0.02f);
    srand(1);
    scene.reset(new Scene(device.device));
    ScenePack::Mesh grid;
    scenepack::SetGridMesh(&grid, "M", 0x112, kCells, kCells);
    Mesh* pGrid = new Mesh(grid, nullptr, &ground, 0, false);
    pGrid->BuildTriangleTree();
    ground.AddMesh(pGrid);
    surface.Generate(&ground, kCells, kCells);
    manager.SetScene(scene.get());
    manager.SetSurface(&surface);
    // A 10 x 10 block of units 6 apart, each a dummy with a 1-radius box mesh under it.
    for (int i = 0; i < kUnits; ++i) {
      CUnit* pUnit =
          AddBoxUnit(scene.get(), manager, i, D3DXVECTOR3(4.0f + 6.0f * float(i % 10), 4.0f + 6.0f * float(i / 10), 0.0f));
      pUnit->SetSpeed(3.0f);
      units.push_back(pUnit);
      targets.push_back(Target(i, 0));
    }
  }
  ~UnitWorld() { ResetGlobalTimers(); }

  // Across the block: each unit heads for the mirrored spot, shifted a little each round.
  static D3DXVECTOR3 Target(int i, int round) {
    return D3DXVECTOR3(58.0f - 6.0f * float(i % 10) + 0.5f * float(round % 3),
                       58.0f - 6.0f * float(i / 10) - 0.5f * float(round % 3), 0.0f);
  }
  void Frame() {
    GetGlobalTimer()->Update();
    for (int i = 0; i < kUnits; ++i) units[size_t(i)]->GoToPath(targets[size_t(i)]);
    manager.Update();
  }

  HeadlessDevice device;
  std::unique_ptr<Scene> scene;
  GeomObject ground;
  WalkableSurface surface;
  UnitManager manager;
  std::vector<CUnit*> units;
  std::vector<D3DXVECTOR3> targets;
};

// Paths are built before timing; a unit that arrives or resolves a collision builds anew within
// the frames, as it would in a scene.
void BM_UnitManagerFrame100Units(benchmark::State& state) {
  UnitWorld world;
  world.Frame();
  for (CUnit* pUnit : world.units) {
    if (pUnit->GetPath().GetKind() != PathKindSpline && pUnit->GetPath().GetKind() != PathKindPolyline) {
      state.SkipWithError("a unit has no path");
      return;
    }
    pUnit->SetPathLoop(true);
  }
  int round = 0;
  for (auto _ : state) {
    world.Frame();
    ++round;
  }
  int resolving = 0;
  for (CUnit* pUnit : world.units) resolving += pUnit->GetState() != UnitStateMoving;
  state.counters["not moving at end"] = resolving;
  state.counters["frames"] = round;
}
BENCHMARK(BM_UnitManagerFrame100Units)->Unit(benchmark::kMicrosecond);

// Every unit takes a new target, so each frame builds 100 paths across the surface.
void BM_UnitManagerFrameAllBuildPaths(benchmark::State& state) {
  UnitWorld world;
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kUnits; ++i) world.targets[size_t(i)] = UnitWorld::Target(i, round);
    world.Frame();
  }
}
BENCHMARK(BM_UnitManagerFrameAllBuildPaths)->Unit(benchmark::kMillisecond);

}  // namespace
