// What the surface fuzz target does with one input; the seed replay test does the same. The input
// is a surface file: it is written into a folder that the caller has mounted in the main storage,
// loaded with the hash it claims, searched, and saved and loaded again to the same nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Log.h"
#include "RegularNet.h"
#include "WalkableSurface.h"

namespace fuzz_inputs {

inline void SurfaceFile(const std::string& folder, const uint8_t* data, size_t size) {
  std::ofstream(folder + "/input.bin", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  SurfaceHash claimed = {{0, 0, 0}};
  if (size >= 20) std::memcpy(claimed.words, data + 8, 12);

  RegularNet net;
  if (!net.Load("input.bin", claimed, 0, 0)) return;
  net.BuildLinks();
  net.PrepareNodes();
  const unsigned count = net.GetListedCount();
  if (count != net.CountNodes()) std::abort();

  const D3DXVECTOR3 low(net.GetMinX(), net.GetMinY(), 0), high(net.GetMaxX(), net.GetMaxY(), 0);
  const D3DXVECTOR3 middle = (low + high) * 0.5f;
  const D3DXVECTOR3 points[] = {low, high, middle, middle * -3.0f, D3DXVECTOR3(1e30f, -1e30f, 0)};
  NetNode* first = net.GetListedNode(0);
  NetNode* last = count ? net.GetListedNode(count - 1) : nullptr;
  for (const D3DXVECTOR3& p : points) {
    net.FindNearestNode(p);
    net.GetNodeAt(p, last);
    net.IsCellComplete(p);
    net.CollectNodesAround(p, net.GetStepX(), 2.0f * net.GetStepX() + net.GetStepY());
  }
  net.IsSegmentOnNet(low, high, 16);
  NetPath path;
  net.FindPath(first, last, &path, true);
  path.clear();
  net.FindPathFromPoint(middle, last, &path, false);
  if (count <= 64) net.AllNodeReachable();

  // Saved and loaded again, as a surface: the same nodes, then its own queries.
  const std::string again = folder + "/again.bin";
  if (!net.Save(again, WalkableSurface::ComputeSourceHash(nullptr))) std::abort();
  WalkableSurface surface;
  if (!surface.Load("again.bin", nullptr, net.GetCellsX(), net.GetCellsY())) std::abort();
  if (surface.GetNet().CountNodes() != count) std::abort();
  for (const D3DXVECTOR3& p : points) {
    D3DXVECTOR3 out = p;
    surface.GetHeightAt(p.x, p.y, &out);
    surface.IsNearSurface(p.x, p.y, &out);
    surface.GetNearestNode(p.x, p.y);
  }
}

}  // namespace fuzz_inputs
