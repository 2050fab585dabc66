// The units of one scene and one walkable surface: creation, lookup, deletion, the per-frame update
// in priority order, the questions units ask about one another, and named custom paths.
#pragma once

#include <d3dx9.h>

#include <map>
#include <string>
#include <vector>

#include "Timer.h"

class CPath;
class CUnit;
class Scene;
class WalkableSurface;
struct lua_State;

class UnitManager {
 public:
  explicit UnitManager(lua_State* L = nullptr);
  ~UnitManager();
  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  // When set, the manager handles collisions pairwise and units skip their own checks.
  static bool s_bSimpleCollisions;

  void SetScene(Scene* pScene) { m_pScene = pScene; }
  void SetSurface(WalkableSurface* pSurface) { m_pSurface = pSurface; }
  Scene* GetScene() const { return m_pScene; }
  WalkableSurface* GetSurface() const { return m_pSurface; }

  // A unit on the named dummy and mesh of the scene, without scripting; null (logged) when either
  // is missing or the unit name is taken.
  CUnit* CreateUnit(const std::string& dummyName, const std::string& meshName, const std::string& unitName);
  CUnit* FindUnit(const std::string& name) const;
  int GetUnitCount() const { return static_cast<int>(m_Units.size()); }
  CUnit* GetUnitAt(int index) const;
  // Takes the unit out of the list without deleting it.
  void RemoveUnit(CUnit* pUnit);
  // Deletes the unit of that name (its objects are hidden and stay in the scene); logged when none.
  void DeleteUnitByName(const std::string& name);

  bool IsUnitOverlapping(CUnit* pUnit) const;
  bool IsPositionOccupied(const D3DXVECTOR3& position, CUnit* pUnit) const;
  CUnit* GetNearestUnit(CUnit* pUnit) const;

  void SetUsageFrustumCulling(bool bOn);
  void SetBoundingBoxScale(float scale);
  void SetOutputDebugInfo(bool bOn);
  void SetCloneUnitMeshes(bool bOn) { m_bCloneUnitMeshes = bOn; }

  void Update(lua_State* L = nullptr);

  // Named custom paths, owned; adding under a taken name replaces the old path. A name whose
  // rebuild failed maps to null: it reads as missing but stays taken for BuildCustomPath.
  void AddCustomPath(const std::string& name, CPath* pPath);
  CPath* FindCustomPath(const std::string& name) const;
  const std::map<std::string, CPath*>& GetCustomPaths() const { return m_CustomPaths; }

  // Points collect between builds; a build of kind "Points", "Polyline", "PointsSurface" or
  // "FilletRect" turns them into a named path. Every failure is logged and returns false.
  void AddCustomPathPoint(const D3DXVECTOR3& point) { m_PathPoints.push_back(point); }
  void ReversePathPoints();
  const std::vector<D3DXVECTOR3>& GetPathPoints() const { return m_PathPoints; }
  bool BuildCustomPath(const std::string& name, const std::string& kind);
  bool RebuildCustomPath(const std::string& name, const std::string& kind);
  bool BuildCustomPathPoints(const std::string& name, bool rebuild);
  bool BuildCustomPathPolyline(const std::string& name, bool rebuild);
  bool BuildCustomPathPointsSurface(const std::string& name, bool rebuild);
  // A stadium outline around the segment of the first two points; the third holds the radius (x)
  // and the subdivision count (y, at least 5).
  bool BuildCustomPathFilletRect(const std::string& name, bool rebuild);
  void SetPathLoop(const std::string& name, bool loop);
  // 0, logged, without such a path.
  float GetCustomPathLength(const std::string& name);
  void DeleteCustomPaths();
  // Every path into the debug overlay; the second form only while output debug info is on.
  void DrawCustomPaths();
  void DrawCustomPaths(bool onlyWithDebugInfo);
  // A random node of the surface grid's named node set; (0, 0, 0) without such a set or nodes.
  D3DXVECTOR3 GetRandomPositionInCollection(const std::string& name) const;

 private:
  std::vector<CUnit*> m_Units;
  Scene* m_pScene = nullptr;
  WalkableSurface* m_pSurface = nullptr;
  int m_nNextPriority = 1;
  lua_State* m_pState;
  int m_nResumeRef = -1;
  CLocalTimer m_Clock;
  // The path a builder fills: the named one in place when rebuilding, else a new one.
  CPath* TakeBuildPath(const std::string& name, bool rebuild);
  // Maps the name to the built path, or logs the text and deletes the path (a rebuilt one leaves its
  // name mapping to null).
  bool FinishBuild(const std::string& name, CPath* pPath, bool built, const char* error);
  bool BuildFromPoints(const std::string& name, bool rebuild,
                       bool (CPath::*build)(const std::vector<D3DXVECTOR3>&), const char* error);
  bool BuildNamed(const std::string& name, const std::string& kind, bool rebuild);

  std::map<std::string, CPath*> m_CustomPaths;
  std::vector<D3DXVECTOR3> m_PathPoints;
  bool m_bOutputDebugInfo = false;
  bool m_bCloneUnitMeshes = true;
};
