// Unit paths: the building of splines and smoothed curves through 200 way points, position queries
// on a 200-way-point spline path and a 200-point polyline, and routes across a 200 x 200-cell
// walkable surface cast onto an archive grid mesh; and a scripted frame that moves, turns and reads
// back 200 bound objects, and a scripted frame of 100 units whose coroutines follow their paths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Mesh.h"
#include "Path.h"
#include "Scene.h"
#include "Timer.h"
#include "Unit.h"
#include "UnitManager.h"
#include "ScriptProxy.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "WalkableSurface.h"
#include "UnitBindings.h"
#include "box_units.h"
#include "headless_device.h"

namespace {

const int kWayPoints = 200;
const int kSurfaceCells = 200;

// A winding route along x, 10 apart.
std::vector<D3DXVECTOR3> WindingPoints() {
  std::vector<D3DXVECTOR3> points;
  for (int i = 0; i < kWayPoints; ++i)
    points.emplace_back(10.0f * float(i), 30.0f * std::sin(0.3f * float(i)), 0.5f * float(i % 7));
  return points;
}

void BM_SplineRebuild200Points(benchmark::State& state) {
  CSpline spline;
  for (const D3DXVECTOR3& p : WindingPoints()) spline.AddPoint(p);
  for (auto _ : state) {
    spline.Rebuild();
    benchmark::DoNotOptimize(spline.GetLength());
  }
}
BENCHMARK(BM_SplineRebuild200Points)->Unit(benchmark::kMicrosecond);

// The Bezier chain is made as the way points come; Build resamples it into its spline.
void BM_CurveBuild200WayPoints(benchmark::State& state) {
  SplinePathCurve curve;
  for (const D3DXVECTOR3& p : WindingPoints()) curve.AddPoint(p);
  for (auto _ : state) {
    curve.Build();
    benchmark::DoNotOptimize(curve.GetLength());
  }
  state.counters["samples"] = double(curve.GetSpline().GetPointCount());
}
BENCHMARK(BM_CurveBuild200WayPoints)->Unit(benchmark::kMicrosecond);

// Queries spread over the whole path; argument 0 is the spline path, 1 the polyline.
void BM_PathPositionAtLength(benchmark::State& state) {
  CPath path;
  if (state.range(0) == 0) {
    path.BuildCustomPath(WindingPoints());
  } else {
    path.BuildCustomPathPolyline(WindingPoints());
  }
  const float total = path.GetLength();
  D3DXVECTOR3 out(0, 0, 0);
  unsigned k = 0;
  for (auto _ : state) {
    float length = total * float((k * 389u) % 1000u) * 0.001f;
    benchmark::DoNotOptimize(path.GetPositionAtLength(length, &out));
    ++k;
  }
  benchmark::DoNotOptimize(out);
}
BENCHMARK(BM_PathPositionAtLength)->Arg(0)->Arg(1);

// A flat archive grid (200 x 200 quads unless told) with the surface cast onto it at one node per
// vertex.
struct SurfaceWorld {
  explicit SurfaceWorld(int cells = kSurfaceCells) : ground("Ground") {
    ScenePack::Mesh message;
    scenepack::SetGridMesh(&message, "M", 0x112, cells, cells);
    pMesh = new Mesh(message, nullptr, &ground, 0, false);
    pMesh->AddRef();
    // The casts go through the triangle tree; over all 80,000 triangles each they take minutes.
    pMesh->BuildTriangleTree();
    ground.AddMesh(pMesh);
    surface.Generate(&ground, cells, cells);
  }
  ~SurfaceWorld() { pMesh->Release(); }
  HeadlessDevice device;
  GeomObject ground;
  Mesh* pMesh = nullptr;
  WalkableSurface surface;
};

// From one corner to the far side, then the first query, which resamples the curve.
void BM_BuildPathAcrossSurface(benchmark::State& state) {
  SurfaceWorld world;
  if (world.surface.GetNet().GetListedCount() != unsigned((kSurfaceCells + 1) * (kSurfaceCells + 1))) {
    state.SkipWithError("the surface missed grid points");
    return;
  }
  CPath path;
  path.SetSurface(&world.surface);
  path.SetUseSmoothPath(state.range(0) != 0);
  const D3DXVECTOR3 from(0.3f, 0.4f, 0.0f), target(199.6f, 120.3f, 0.0f);
  for (auto _ : state) {
    if (!path.BuildPath(from, target)) {
      state.SkipWithError("no route");
      break;
    }
    benchmark::DoNotOptimize(path.GetLength());
  }
  state.counters["kind"] = double(path.GetKind());
  state.counters["way points"] = double(path.GetCurve().GetPoints().size());
}
BENCHMARK(BM_BuildPathAcrossSurface)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One Render of a script that moves, turns and reads back 200 objects bound through the main scene.
void BM_ScriptRenderMoves200Objects(benchmark::State& state) {
  HeadlessDevice device;
  Scene scene(device.device);
  for (int i = 0; i < 200; ++i) scene.AddObject(new Object("O" + std::to_string(i)));
  lua_State* L = InitLuaState();
  lua_Proxy* pProxy = CreateLuaProxy(L);
  pProxy->SetScene(&scene);
  RunLuaText(L,
             "function Proxy:Init()\n"
             "  objects = {}\n"
             "  for i = 0, 199 do objects[#objects + 1] = self:GetScene():GetObject('O' .. i) end\n"
             "end\n"
             "function Proxy:Render()\n"
             "  local sum = 0\n"
             "  for i, o in ipairs(objects) do\n"
             "    o:SetPosition(i, 0, 1) o:RotateZ(2) sum = sum + o:GetPosition()[1]\n"
             "  end\n"
             "  total = sum\n"
             "end\n",
             "bench");
  if (!pProxy->RunInit(L))
    state.SkipWithError("Init failed");
  else
    for (auto _ : state) pProxy->Render(L);
  double total = 0.0;
  GetLuaGlobalNumber(L, "total", &total);
  lua_settop(L, 0);
  state.counters["x sum"] = total;  // 20100 when every frame ran whole
  pProxy->DeleteScene();
  CloseLuaState(L);
}
BENCHMARK(BM_ScriptRenderMoves200Objects)->Unit(benchmark::kMicrosecond);

// Pair collisions on: units on three staggered rings round the middle of a 64 x 64 surface, each
// walking by a line to the opposite side, so that all cross one area. Timed: one frame's detection
// and resolution; the units' steps between frames are not.
struct CrossingUnits {
  explicit CrossingUnits(int count) : world(64), scene(new Scene(world.device.device)) {
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(0.05f);
    srand(1);
    manager.SetScene(scene.get());
    manager.SetSurface(&world.surface);
    for (int i = 0; i < count; ++i) {
      const float a = 6.2831853f * float(i) / float(count), ring = 28.0f - 3.0f * float(i % 3);
      const D3DXVECTOR3 from(32.0f + ring * std::cos(a), 32.0f + ring * std::sin(a), 0.0f);
      CUnit* pUnit = AddBoxUnit(scene.get(), manager, i, from);
      starts.push_back(from);
      goals.push_back(D3DXVECTOR3(64.0f, 64.0f, 0.0f) - from);
      units.push_back(pUnit);
    }
  }
  ~CrossingUnits() {
    UnitManager::s_bSimpleCollisions = false;
    ResetGlobalTimers();
  }
  // Each unit steps towards its goal; once all have arrived (or after 150 frames) they start over
  // towards a goal moved a little, so that the lines are built anew.
  void Step() {
    if (++frame > 150 || std::all_of(units.begin(), units.end(), [](CUnit* u) { return u->IsOnPosition(); })) {
      frame = 0;
      ++round;
      for (size_t i = 0; i < units.size(); ++i) {
        units[i]->RestoreSpeed();
        units[i]->ForceSetPosition(starts[i]);
      }
    }
    GetGlobalTimer()->Update();
    const D3DXVECTOR3 shift(0.01f * float(round % 2), 0.0f, 0.0f);
    for (size_t i = 0; i < units.size(); ++i) units[i]->GoTo(goals[i] + shift);
  }

  SurfaceWorld world;
  std::unique_ptr<Scene> scene;
  UnitManager manager;
  std::vector<CUnit*> units;
  std::vector<D3DXVECTOR3> starts, goals;
  int frame = 0, round = 0;
};

void BM_PairCollisionsCrossing(benchmark::State& state) {
  CrossingUnits crossing(int(state.range(0)));
  UnitManager::s_bSimpleCollisions = true;
  size_t records = 0, most = 0;
  int frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    crossing.Step();
    state.ResumeTiming();
    crossing.manager.DetectPairCollisions();
    crossing.manager.ResolvePairCollisions();
    records += crossing.manager.GetPairCollisions().size();
    most = std::max(most, crossing.manager.GetPairCollisions().size());
    ++frames;
  }
  state.counters["records a frame"] = frames ? double(records) / frames : 0.0;
  state.counters["most records"] = double(most);
}
BENCHMARK(BM_PairCollisionsCrossing)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);


// One frame of 100 units made by a script in a 10 x 10 block on a 64 x 64 surface, each coroutine
// calling FollowPath and OnPosition towards the mirrored spot (looping paths keep them walking),
// with the proxy's Render before the manager's update.
void BM_ScriptedUnitsFollowPaths100(benchmark::State& state) {
  const int units = 100;
  EnableDebugTimer();
  GetGlobalTimer()->SetTime(0.0f);
  GetGlobalTimer()->SetSpeed(0.02f);
  srand(1);
  UnitManager::ResetUnitNameCounter();
  SurfaceWorld world(64);
  std::unique_ptr<Scene> scene(new Scene(world.device.device));
  lua_State* L = InitLuaState();
  lua_Proxy* pProxy = CreateLuaProxy(L);
  RegisterUnitClasses(L);
  pProxy->SetScene(scene.get());
  std::unique_ptr<UnitManager> manager(new UnitManager(L));
  manager->SetScene(scene.get());
  manager->SetSurface(&world.surface);
  manager->Expose(L, "Units");
  for (int i = 0; i < units; ++i)
    AddBoxObjects(scene.get(), i, D3DXVECTOR3(4.0f + 6.0f * float(i % 10), 4.0f + 6.0f * float(i / 10), 0.0f));
  RunLuaText(L,
             "function Walk(u)\n"
             "  local i = tonumber(u:GetRootDummyName():sub(2))\n"
             "  local x, y = 58 - 6 * (i % 10), 58 - 6 * math.floor(i / 10)\n"
             "  u:SetSpeed(3) u:FollowPath(x, y, 0) u:SetPathLoop(true)\n"
             "  while true do\n"
             "    u = coroutine.yield()\n"
             "    u:FollowPath(x, y, 0)\n"
             "    if u:OnPosition() then arrived = (arrived or 0) + 1 end\n"
             "  end\n"
             "end\n"
             "function Proxy:Init()\n"
             "  for i = 0, 99 do Units:AddUnit('D' .. i, 'M' .. i, 'U' .. i, 'Walk') end\n"
             "end\n"
             "function Proxy:Render() frames = (frames or 0) + 1 end\n",
             "bench");
  if (!pProxy->RunInit(L) || manager->GetUnitCount() != units) state.SkipWithError("Init failed");
  auto frame = [&] {
    GetGlobalTimer()->Update();
    pProxy->Render(L);
    manager->Update(L);
  };
  frame();
  for (int i = 0; i < manager->GetUnitCount(); ++i) {
    const int kind = manager->GetUnitAt(i)->GetPath().GetKind();
    if (kind != PathKindSpline && kind != PathKindPolyline) {
      state.SkipWithError("a unit has no path");
      break;
    }
  }
  for (auto _ : state) frame();
  int walking = 0;
  for (int i = 0; i < manager->GetUnitCount(); ++i) walking += manager->GetUnitAt(i)->GetPathDistance() > 0.0f;
  state.counters["walking at end"] = walking;
  lua_settop(L, 0);
  // The manager first, then the Lua state, then the scene.
  manager.reset();
  pProxy->DeleteScene();
  CloseLuaState(L);
  scene.reset();
  ResetGlobalTimers();
}
BENCHMARK(BM_ScriptedUnitsFollowPaths100)->Unit(benchmark::kMicrosecond);

}  // namespace
