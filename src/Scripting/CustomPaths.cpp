// The unit manager's named custom paths: points collected by scripts, the four builders and the
// readers of the path map.
#include <algorithm>
#include <cmath>

#include "DebugInfo.h"
#include "Geometry.h"
#include "Log.h"
#include "Path.h"
#include "RegularNet.h"
#include "UnitManager.h"
#include "WalkableSurface.h"

namespace {

// Subdivision counts above this would only size a huge outline.
constexpr float kMaxFilletSubdivisions = 10000.0f;

void LogLine(const char* text) { LogPrintf(GetMainLog(), "%s", text); }

}  // namespace

void UnitManager::AddCustomPathPoint(const D3DXVECTOR3& point) {
  // The first point of a new list re-arms the message below, which is logged once per list.
  if (m_PathPoints.empty()) m_bPathPointsDropped = false;
  if (m_PathPoints.size() < kMaxPathPoints) {
    m_PathPoints.push_back(point);
    return;
  }
  if (!m_bPathPointsDropped)
    LogPrintf(GetMainLog(), "Error at function UnitManager::AddCustomPathPoint more than %u path points, the rest are dropped.\n",
              static_cast<unsigned>(kMaxPathPoints));
  m_bPathPointsDropped = true;
}

void UnitManager::ReversePathPoints() { std::reverse(m_PathPoints.begin(), m_PathPoints.end()); }

bool UnitManager::BuildCustomPath(const std::string& name, const std::string& kind) {
  return BuildNamed(name, kind, false);
}

bool UnitManager::RebuildCustomPath(const std::string& name, const std::string& kind) {
  return BuildNamed(name, kind, true);
}

// Common front of both kinds of build. An empty name, a taken name or a full map empties the
// collected points, while an unknown kind leaves them in place; the chosen builder does the rest.
bool UnitManager::BuildNamed(const std::string& name, const std::string& kind, bool rebuild) {
  const char* function = rebuild ? "RebuildCustomPath" : "BuildCustomPath";
  if (name.empty()) {
    LogPrintf(GetMainLog(),
              "Error at function UnitManager::%s failed to build new path, path name is empty string.\n", function);
    m_PathPoints.clear();
    return false;
  }
  if (!rebuild && m_CustomPaths.count(name)) {
    LogPrintf(GetMainLog(),
              "Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s already "
              "exist.\n",
              name.c_str());
    m_PathPoints.clear();
    return false;
  }
  if (m_PathPoints.empty()) {
    LogPrintf(GetMainLog(), "Error at function UnitManager::%s failed to build new path, no added path points.\n",
              function);
    return false;
  }
  // Only a new name is held to the limit, because replacing an existing path adds no entry.
  if (!m_CustomPaths.count(name) && m_CustomPaths.size() >= kMaxCustomPaths) {
    LogPrintf(GetMainLog(), "Error at function UnitManager::%s failed to build new path, there are %u paths already.\n",
              function, static_cast<unsigned>(kMaxCustomPaths));
    m_PathPoints.clear();
    return false;
  }
  if (kind == "Points") return BuildCustomPathPoints(name, rebuild);
  if (kind == "Polyline") return BuildCustomPathPolyline(name, rebuild);
  if (kind == "PointsSurface") return BuildCustomPathPointsSurface(name, rebuild);
  if (kind == "FilletRect") return BuildCustomPathFilletRect(name, rebuild);
  LogPrintf(GetMainLog(), "Error at function UnitManager::%s failed to build new path, bad path type.\n", function);
  return false;
}

// A rebuild works on the existing object in place; otherwise, or when no path is found, a new one
// is made. The result must go on to FinishBuild, which registers it under the name or deletes it.
CPath* UnitManager::TakeBuildPath(const std::string& name, bool rebuild) {
  CPath* pPath = rebuild ? FindCustomPath(name) : nullptr;
  if (!pPath) pPath = new CPath();
  pPath->SetSurface(m_pSurface);
  return pPath;
}

bool UnitManager::FinishBuild(const std::string& name, CPath* pPath, bool built, const char* error) {
  if (built) {
    AddCustomPath(name, pPath);
    return true;
  }
  if (error) LogLine(error);
  auto it = m_CustomPaths.find(name);
  // The map still points at a path being rebuilt, so its entry is cleared before the delete. The
  // name stays in the map with a null, which the drawing and deleting below allow for and which
  // BuildNamed still counts as taken.
  if (it != m_CustomPaths.end() && it->second == pPath) it->second = nullptr;
  delete pPath;
  return false;
}

bool UnitManager::BuildFromPoints(const std::string& name, bool rebuild,
                                  bool (CPath::*build)(const std::vector<D3DXVECTOR3>&), const char* error) {
  CPath* pPath = TakeBuildPath(name, rebuild);
  const bool built = (pPath->*build)(m_PathPoints);
  m_PathPoints.clear();
  return FinishBuild(name, pPath, built, error);
}

bool UnitManager::BuildCustomPathPoints(const std::string& name, bool rebuild) {
  return BuildFromPoints(name, rebuild, &CPath::BuildCustomPath,
                         "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
}

bool UnitManager::BuildCustomPathPolyline(const std::string& name, bool rebuild) {
  return BuildFromPoints(name, rebuild, &CPath::BuildCustomPathPolyline,
                         "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n");
}

bool UnitManager::BuildCustomPathPointsSurface(const std::string& name, bool rebuild) {
  if (m_PathPoints.size() < 2) {
    LogLine("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
    return false;
  }
  CPath* pPath = TakeBuildPath(name, rebuild);
  std::vector<D3DXVECTOR3> route;
  for (size_t k = 0; k + 1 < m_PathPoints.size(); ++k) {
    NetNode* pDest = m_pSurface ? m_pSurface->GetNearestNode(m_PathPoints[k + 1].x, m_PathPoints[k + 1].y) : nullptr;
    // Also covers a missing surface, so m_pSurface is not null past this test. The leg is left out
    // and the route goes on with the next one.
    if (!pDest) {
      LogLine("Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
      continue;
    }
    NetNode* pStart = m_pSurface->GetNet().GetNodeAt(m_PathPoints[k], pDest);
    NetPath nodes;
    if (pStart == pDest) {
      nodes.push_back(pStart);
    } else if (!pStart || !m_pSurface->GetNet().FindPath(pStart, pDest, &nodes, true)) {
      // One leg without a path gives up the whole build, unlike a missing destination node.
      m_PathPoints.clear();
      return FinishBuild(name, pPath, false,
                         "Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
    }
    for (NetNode* pNode : nodes) route.push_back(pNode->GetPosition());
  }
  // Equal first and last points stand for a closed path. Their legs can still end on different
  // nodes, so the first position is repeated to close the ring.
  if (!route.empty() && m_PathPoints.front() == m_PathPoints.back() && route.front() != route.back())
    route.push_back(route.front());
  m_PathPoints.clear();
  return FinishBuild(name, pPath, pPath->BuildCustomPath(route),
                     "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n");
}

// Makes an outline of two straight sides and two half circles around two centre points. The third
// collected point is not a place: its x is the radius and its y the subdivision count. The outline
// goes back into m_PathPoints and is built like a Points path.
bool UnitManager::BuildCustomPathFilletRect(const std::string& name, bool rebuild) {
  if (m_PathPoints.size() < 3) {
    LogLine(
        "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for fillet "
        "rect path must be 3.\n");
    return false;
  }
  const D3DXVECTOR3 p1 = m_PathPoints[0], p2 = m_PathPoints[1];
  const float r = m_PathPoints[2].x, count = m_PathPoints[2].y;
  m_PathPoints.clear();
  // Negated so that a NaN count is refused too.
  if (!(count <= kMaxFilletSubdivisions)) {
    LogPrintf(GetMainLog(),
              "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, subdivision count must "
              "be a number up to %d.\n",
              static_cast<int>(kMaxFilletSubdivisions));
    return false;
  }
  const D3DXVECTOR3 along = p2 - p1;
  const float L = D3DXVec3Length(&along);
  if (L == 0.0f) {
    LogLine(
        "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, the two centre points are "
        "equal.\n");
    return false;
  }
  // At least 5, so h is at least 2 and halfStep never divides by 0; a count of 7.9 becomes N = 7
  // and h = 3.
  const int N = count < 5.0f ? 5 : static_cast<int>(count);
  const int h = N / 2;
  // S is u turned a quarter clockwise: u (1,0) gives S (0,-1), so -S points to the left when
  // looking from p1 to p2.
  const D3DXVECTOR3 u = along / L, S(u.y, -u.x, 0.0f), M = (p1 + p2) * 0.5f;
  const float step = 3.1415927f / static_cast<float>(N + 2);
  const float halfStep = L / 2.0f / static_cast<float>(h);
  std::vector<D3DXVECTOR3>& out = m_PathPoints;
  // The exact number of points pushed below: N = 5 and h = 2 give 4 + 15 + 5 = 24.
  out.reserve(static_cast<size_t>(2 * h + 3 * N + 5));
  // From the middle of the -S side to its end at p2. Centres (0,0) and (10,0) with r = 2 and N = 5
  // give (5,2), (7.5,2) and (10,2).
  for (int i = 0; i <= h; ++i) out.push_back(M - r * S + u * (halfStep * static_cast<float>(i)));
  float yaw = 0.0f;
  DirectionToAngles(-S, &yaw, nullptr);
  // The half circle around p2 is cut into N + 2 steps; its two end points belong to the straight
  // sides, so j runs only over the N + 1 points between them.
  for (int j = 1; j <= N + 1; ++j) {
    const float a = yaw - static_cast<float>(j) * step;
    out.push_back(D3DXVECTOR3(p2.x + r * std::cos(a), p2.y + r * std::sin(a), p2.z));
  }
  for (int j = 0; j <= N; ++j)
    out.push_back(M + r * S + u * (L / 2.0f) - u * (L / static_cast<float>(N) * static_cast<float>(j)));
  DirectionToAngles(S, &yaw, nullptr);
  // Includes the last step, the end at p1 - r * S, because the closing side starts one step after
  // it.
  for (int k = 1; k <= N + 2; ++k) {
    const float a = yaw - static_cast<float>(k) * step;
    out.push_back(D3DXVECTOR3(p1.x + r * std::cos(a), p1.y + r * std::sin(a), p1.z));
  }
  // Stops one step short of the middle, which the repeated first point then adds to close the
  // outline.
  for (int k = 1; k <= h - 1; ++k) out.push_back(p1 - r * S + u * (halfStep * static_cast<float>(k)));
  out.push_back(out.front());
  return BuildCustomPathPoints(name, rebuild);
}

// An unknown name is passed over without a message.
void UnitManager::SetPathLoop(const std::string& name, bool loop) {
  if (CPath* pPath = FindCustomPath(name)) pPath->SetLoop(loop);
}

float UnitManager::GetCustomPathLength(const std::string& name) {
  CPath* pPath = FindCustomPath(name);
  if (!pPath) {
    LogPrintf(GetMainLog(), "Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
    return 0.0f;
  }
  return pPath->GetLength();
}

void UnitManager::DeleteCustomPaths() {
  for (auto& entry : m_CustomPaths) delete entry.second;
  m_CustomPaths.clear();
}

void UnitManager::DrawCustomPaths() {
  for (auto& entry : m_CustomPaths)
    if (entry.second) entry.second->DebugDraw(GetDebugInfo());
}

void UnitManager::DrawCustomPaths(bool onlyWithDebugInfo) {
  // With false the paths are drawn whatever m_bOutputDebugInfo says.
  if (!onlyWithDebugInfo || m_bOutputDebugInfo) DrawCustomPaths();
}
