// WalkableSurface: a grid of navigation nodes laid over the top of a geometry object by vertical
// ray casts, with the nodes under obstacle objects removed; loaded from and saved to a surface
// file that carries a hash of the source geometry. Answers heights, nearness, random positions and
// paths in world coordinates (z up).
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

#include "RegularNet.h"

class CDebugInfo;
class GeomObject;
class NodeList;

class WalkableSurface {
 public:
  WalkableSurface() = default;
  WalkableSurface(const WalkableSurface&) = delete;
  WalkableSurface& operator=(const WalkableSurface&) = delete;

  // Obstacles count for the next Generate; null is ignored.
  void AddObstacle(GeomObject* pObstacle) {
    if (pObstacle) m_Obstacles.push_back(pObstacle);
  }
  // Casts the grid over the source: cells x by cells y cells over its world bounds, one downward ray
  // per grid point, then drops the points under obstacles.
  bool Generate(GeomObject* pSource, int cellsX, int cellsY);
  // For each obstacle, the grid points (but those of the last row and column) whose downward ray
  // from above the obstacle meets it.
  void RemoveNodesUnderObstacles();
  // A surface file of the main storage made from this source; cell counts of 0 take the file's.
  bool Load(const std::string& name, GeomObject* pSource, int cellsX, int cellsY);
  bool Save(const std::string& path);

  // The surface height at (x, y) in the complete cell there; true without a grid (point untouched).
  bool GetHeightAt(float x, float y, D3DXVECTOR3* pPoint);
  // On the surface, or within step x + step y of its nearest node; true without a grid.
  bool IsNearSurface(float x, float y, D3DXVECTOR3* pPoint);
  NetNode* GetNearestNode(float x, float y);
  NetNode* GetNode(int row, int column);
  // Paths are emptied first; false without a grid.
  bool FindPath(NetNode* from, NetNode* to, NetPath* path, bool smooth);
  bool FindPathFromPoint(const D3DXVECTOR3& point, NetNode* to, NetPath* path, bool smooth);
  // The path as point records {0, x, y, height} in place of the list's points; the list's changed
  // flag is set. The list is untouched when no path is found.
  bool FindPathPoints(NetNode* from, NetNode* to, NodeList* pOut, bool smooth);
  NetNode* GetRandomNode();
  NetNode* GetRandomNodeAround(const D3DXVECTOR3& centre, float lower, float upper);
  void DebugRender(CDebugInfo* pDebug);

  float GetMinX() const { return m_Net.GetMinX(); }
  float GetMinY() const { return m_Net.GetMinY(); }
  float GetMaxX() const { return m_Net.GetMaxX(); }
  float GetMaxY() const { return m_Net.GetMaxY(); }
  float GetMinHeight() const { return m_bInitialised ? m_Net.GetLowestHeight() : 0.0f; }
  float GetMaxHeight() const { return m_bInitialised ? m_Net.GetHighestHeight() : 0.0f; }
  bool IsInitialised() const { return m_bInitialised; }
  GeomObject* GetSource() const { return m_pSource; }
  RegularNet& GetNet() { return m_Net; }

  // Fixed seeds, then the bit patterns of every vertex position XORed in, x into word 0, y into 1
  // and z into 2, mesh after mesh.
  static SurfaceHash ComputeSourceHash(GeomObject* pSource);

 private:
  GeomObject* m_pSource = nullptr;
  bool m_bInitialised = false;
  std::vector<GeomObject*> m_Obstacles;
  RegularNet m_Net;
};
