// Unit paths: the building of splines and smoothed curves through 200 way points, position queries
// on a 200-way-point spline path and a 200-point polyline, and routes across a 200 x 200-cell
// walkable surface cast onto an archive grid mesh; and a scripted frame that moves, turns and reads
// back 200 bound objects.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Mesh.h"
#include "Path.h"
#include "Scene.h"
#include "ScriptProxy.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "WalkableSurface.h"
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

// A flat 200 x 200-quad archive grid with the surface cast onto it at one node per vertex.
struct SurfaceWorld {
  SurfaceWorld() : ground("Ground") {
    ScenePack::Mesh message;
    scenepack::SetGridMesh(&message, "M", 0x112, kSurfaceCells, kSurfaceCells);
    pMesh = new Mesh(message, nullptr, &ground, 0, false);
    pMesh->AddRef();
    // The casts go through the triangle tree; over all 80,000 triangles each they take minutes.
    pMesh->BuildTriangleTree();
    ground.AddMesh(pMesh);
    surface.Generate(&ground, kSurfaceCells, kSurfaceCells);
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
  if (!pProxy->RunInit(L)) state.SkipWithError("Init failed");
  for (auto _ : state) pProxy->Render(L);
  double total = 0.0;
  GetLuaGlobalNumber(L, "total", &total);
  lua_settop(L, 0);
  state.counters["x sum"] = total;  // 20100 when every frame ran whole
  pProxy->DeleteScene();
  CloseLuaState(L);
}
BENCHMARK(BM_ScriptRenderMoves200Objects)->Unit(benchmark::kMicrosecond);

}  // namespace
