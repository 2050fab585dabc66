// Falling and drifting leaves over the built-in tuning values, without drawing: one update of a
// leaf fall of the garden's size (13 areas, 5 templates, a pool of 60) in the air, one update of
// the stream with about 80 leaves in flight, and the stream's start-up warm-up of 1000 steps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "GeomObject.h"
#include "LeafFall.h"
#include "LeavesFlow.h"
#include "Scene.h"
#include "TuningControl.h"
#include "headless_device.h"

namespace {

struct LeavesScene {
  LeavesScene() : scene(device.device) {
    srand(1);
    tuning.LoadFromFile(CONTROL_FILE, 2);
    for (int i = 1; i <= 5; ++i) scene.AddObject(new GeomObject("Leaf_Vellin0" + std::to_string(i)));
  }
  GeomObject* Marker(const std::string& name, float x, float y, float z) {
    GeomObject* pMarker = new GeomObject(name);
    D3DXMatrixTranslation(&pMarker->m_mLocal, x, y, z);
    pMarker->m_mWorld = pMarker->m_mLocal;
    scene.AddObject(pMarker);
    return pMarker;
  }
  // The stream of the shipped values (0.51 leaves per second at 15 units per second) 2400 units long,
  // about 80 leaves in flight once filled.
  std::unique_ptr<CLeavesFlow> Flow() {
    auto pFlow = std::make_unique<CLeavesFlow>(&scene);
    pFlow->BindTuning(&tuning, "LeavesFlow");
    for (int i = 1; i <= 5; ++i) pFlow->AddLeafTemplate(scene.GetGeomObject("Leaf_Vellin0" + std::to_string(i)));
    pFlow->SetStreamStart(D3DXVECTOR3(-100, 0, 1), D3DXVECTOR3(100, 0, 1));
    pFlow->SetStreamEnd(D3DXVECTOR3(0, 2400, 1));
    return pFlow;
  }

  HeadlessDevice device;
  Scene scene;
  TuningControl tuning;
};

void BM_LeafFallUpdate(benchmark::State& state) {
  LeavesScene leaves;
  LeafFall fall;
  fall.SetScene(&leaves.scene);
  for (int i = 1; i <= 13; ++i)
    fall.AddArea(leaves.Marker("Leaffall_Vellin" + std::to_string(100 + i).substr(1), 300.0f * i, 0, 400));
  for (int i = 1; i <= 5; ++i) fall.AddLeafMesh(leaves.scene.GetGeomObject("Leaf_Vellin0" + std::to_string(i)));
  fall.RegisterPresetTuning(&leaves.tuning, "Leaffalls.Vellin.");
  for (int i = 0; i < 1200; ++i) fall.Update(1.0f / 60.0f);  // 20 s: the air is full
  for (auto _ : state) fall.Update(1.0f / 60.0f);
  state.SetLabel(std::to_string(fall.GetLeaves().size()) + " leaves, " + std::to_string(fall.GetActiveCount()) +
                 " falling, bar 100 us");
}
BENCHMARK(BM_LeafFallUpdate)->Unit(benchmark::kMicrosecond);

void BM_LeavesFlowUpdate(benchmark::State& state) {
  LeavesScene leaves;
  std::unique_ptr<CLeavesFlow> pFlow = leaves.Flow();
  for (int i = 0; i < 1100; ++i) pFlow->Update(0.15f);  // 165 s: the stream is full
  for (auto _ : state) pFlow->Update(1.0f / 60.0f);
  state.SetLabel(std::to_string(pFlow->GetActiveCount()) + " leaves in flight, bar 100 us");
}
BENCHMARK(BM_LeavesFlowUpdate)->Unit(benchmark::kMicrosecond);

// The warm-up as the garden runs it while loading, over a fresh scene each time.
void BM_LeavesFlowWarmUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto pLeaves = std::make_unique<LeavesScene>();
    std::unique_ptr<CLeavesFlow> pFlow = pLeaves->Flow();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) pFlow->Update(0.15f);
    state.PauseTiming();
    pFlow.reset();
    pLeaves.reset();
    state.ResumeTiming();
  }
  state.SetLabel("1000 steps, bar 50 ms");
}
BENCHMARK(BM_LeavesFlowWarmUp)->Unit(benchmark::kMillisecond);

}  // namespace
