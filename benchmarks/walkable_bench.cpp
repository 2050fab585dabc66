// Walkable-surface grids: the breadth-first path search across a 200 x 200 cell grid, and the
// nearest-node query by ring search near the grid against the scan of every node from far away.
#include <benchmark/benchmark.h>

#include "RegularNet.h"

namespace {

const int kCells = 200;

// A full grid of (kCells + 1)^2 nodes with unit steps, links built and nodes listed.
RegularNet& Grid() {
  static RegularNet* pNet = [] {
    RegularNet* p = new RegularNet;
    p->Init(0, 0, float(kCells), float(kCells), kCells + 1, kCells + 1);
    for (int r = 0; r <= kCells; ++r)
      for (int c = 0; c <= kCells; ++c) p->AddNode(r, c, 0.01f * float(r + c));
    p->BuildLinks();
    p->PrepareNodes();
    return p;
  }();
  return *pNet;
}

void BM_FindPathAcrossTheGrid(benchmark::State& state) {
  RegularNet& net = Grid();
  NetNode* from = net.GetNode(0, 0);
  NetNode* to = net.GetNode(kCells, kCells / 2);
  const bool smooth = state.range(0) != 0;
  NetPath path;
  path.reserve(2 * kCells);
  for (auto _ : state) {
    path.clear();
    benchmark::DoNotOptimize(net.FindPath(from, to, &path, smooth));
  }
  state.counters["nodes"] = double(path.size());
}
BENCHMARK(BM_FindPathAcrossTheGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Near: five cells beside the grid, where the ring search runs; far: a thousand cells away, where
// the query scans every listed node.
void BM_FindNearestNode(benchmark::State& state) {
  RegularNet& net = Grid();
  const D3DXVECTOR3 point(-float(state.range(0)), 0.37f * kCells, 0);
  for (auto _ : state) benchmark::DoNotOptimize(net.FindNearestNode(point));
}
BENCHMARK(BM_FindNearestNode)->Arg(5)->Arg(1000);

}  // namespace
