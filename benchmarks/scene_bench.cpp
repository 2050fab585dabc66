// Scene objects: one sample of a key track, and the per-frame hierarchy walk over 300 animated
// objects (the garden has 264 geometry objects and 22 cameras of 101 keys).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "Object.h"
#include "ScenePackBuilder.h"
#include "Timer.h"

namespace {

// A camera-like record: 101 keys every 33 ms, each a turn and a move.
Object* AnimatedObject(const std::string& name) {
  std::vector<scenepack::Key> keys;
  for (int i = 0; i < 101; ++i) {
    D3DXMATRIX turn, move;
    D3DXMatrixRotationZ(&turn, i * 0.01f);
    D3DXMatrixTranslation(&move, static_cast<float>(i), 2.0f, 3.0f);
    D3DXMatrixMultiply(&turn, &turn, &move);
    keys.push_back({i * 33, turn});
  }
  ScenePack::ObjectProperties properties;
  scenepack::SetObject(&properties, name, "Scene Root", keys);
  Object* object = new Object(properties);
  object->StartAnimation(0, 3300, 1.0f, -1, false, false, 0.0f);
  return object;
}

// The testing mode's global timer, advancing 16 ms per Update.
CTimer* FrameTimer() {
  ResetGlobalTimers();
  EnableDebugTimer();
  CTimer* timer = GetGlobalTimer();
  timer->SetSpeed(0.016f);
  return timer;
}

void BM_KeyTrackSample(benchmark::State& state) {
  CTimer* timer = FrameTimer();
  Object root("root");
  std::unique_ptr<Object> object(AnimatedObject("Camera01"));
  root.AddChild(object.get());
  AllocationCounter allocations(state);
  for (auto _ : state) {
    timer->Update();
    object->UpdateWorldMatrix(&root.m_mWorld);
    benchmark::DoNotOptimize(object->m_mWorld);
  }
  root.RemoveChild(object.get());
}
BENCHMARK(BM_KeyTrackSample);

void BM_UpdateHierarchy300Animated(benchmark::State& state) {
  CTimer* timer = FrameTimer();
  Object root("root");
  std::vector<std::unique_ptr<Object>> objects;
  for (int i = 0; i < 300; ++i) {
    objects.emplace_back(AnimatedObject("Object" + std::to_string(i)));
    // A few levels, as the garden's groups hold their parts.
    Object* parent = i % 10 == 0 ? &root : objects[i - i % 10].get();
    parent->AddChild(objects.back().get());
  }
  AllocationCounter allocations(state);
  for (auto _ : state) {
    timer->Update();
    root.UpdateHierarchy();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UpdateHierarchy300Animated)->Unit(benchmark::kMicrosecond);

}  // namespace
