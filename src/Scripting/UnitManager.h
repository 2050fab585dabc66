// The units of one scene and one walkable surface: creation, lookup, deletion, the per-frame update
// in priority order, the questions units ask about one another, and named custom paths.
#pragma once

#include <d3dx9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Timer.h"

class CPath;
class CUnit;
class GeomObject;
class Object;
class Scene;
class WalkableSurface;
struct lua_State;
namespace LuaBindingDetail {
struct Instance;
}
template <class T>
struct LuaMethod;

// Two units predicted to meet, and how the manager settles it: 0 new, 1 avoiding, 2 waiting (any
// other state counts as avoiding).
struct SimpleCollision {
  SimpleCollision(CUnit* a, CUnit* b, const D3DXVECTOR3& p) : unitA(a), unitB(b), point(p) {}
  bool Involves(const CUnit* pUnit) const { return pUnit == unitA || pUnit == unitB; }

  CUnit* unitA;  // the earlier in the manager's list: the lower priority
  CUnit* unitB;
  D3DXVECTOR3 point;
  int state = 0;
  float startTime = 0.0f;
  float duration = 0.0f;
};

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
  // The same through the class "Unit": the unit's userdata becomes the global of its name and the
  // unit's first coroutine runs aiFunctionName.
  CUnit* CreateUnit(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                    const std::string& aiFunctionName, lua_State* L);
  // A unit on copies (named with the postfix) of the source unit's objects, with its settings.
  CUnit* CloneUnit(const std::string& unitName, const std::string& postfix, const std::string& aiFunctionName,
                   lua_State* L);
  CUnit* CloneUnit(const std::string& unitName, const std::string& postfix);
  void CloneUnitHierarchy(const std::string& unitName, const std::string& postfix);
  // Copies the plain and geometry objects of the tree under their names with the suffix; a copy
  // whose name the scene holds stays linked and is adopted by the scene.
  void CloneObjectHierarchy(Object* pRoot, const std::string& suffix);
  // The number of "AddUnit" calls made with each unit name, common to all managers.
  static void ResetUnitNameCounter();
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

  // Units are updated in priority order; additions and deletions made meanwhile (by their
  // coroutines) take effect after the walk, in call order.
  void Update(lua_State* L = nullptr);
  int GetResumeReference() const { return m_nResumeRef; }

  // ---- scripting ----
  static const char* const kLuaClassName;
  static const LuaMethod<UnitManager> kLuaMethods[];
  // What scripts may make: units of one manager, points collected for one build, custom paths.
  static constexpr int kMaxUnits = 2048;
  static constexpr size_t kMaxPathPoints = 16384;
  static constexpr size_t kMaxCustomPaths = 256;
  // The userdata that scripts hold for this manager; host-owned managers are never freed by it.
  void AttachLuaInstance(LuaBindingDetail::Instance* pInstance, bool bOwnedByLua);
  // The userdata is being collected; when the state closes, nothing of it is used afterwards.
  void ForgetLuaInstance(bool bStateClosing);
  bool IsOwnedByLua() const { return m_bOwnedByLua; }
  // The global of that name becomes a userdata of the class "UnitManager" for this (host) manager.
  void Expose(lua_State* L, const std::string& globalName);

  int LuaAddUnit(lua_State* L);
  int LuaSetUsageFrustumCulling(lua_State* L);
  int LuaSetBoundingBoxScale(lua_State* L);
  int LuaOutputDebugInfo(lua_State* L);
  int LuaClone(lua_State* L);
  int LuaGetUnit(lua_State* L);
  int LuaAddCustomPathPoint(lua_State* L);
  int LuaBuildCustomPath(lua_State* L);
  int LuaRebuildCustomPath(lua_State* L);
  int LuaSetPathLoop(lua_State* L);
  int LuaGetCustomPathLength(lua_State* L);
  int LuaAddNodesToCollectionByPosition(lua_State* L);
  int LuaAddNodesToCollectionByBoundingBox(lua_State* L);
  int LuaReversePathPoints(lua_State* L);
  int LuaSetCloneUnitMeshes(lua_State* L);
  int LuaDeleteUnit(lua_State* L);

  // ---- pair collisions (while s_bSimpleCollisions is set) ----
  // Walks both paths ahead for up to 1.5 s; true, with the midpoint of the two units in out, when
  // they come closer than the sum of their radii.
  bool PredictCollision(CUnit* a, CUnit* b, D3DXVECTOR3* pOut, bool useBaseSpeed);
  bool WillCollide(CUnit* a, CUnit* b) { return PredictCollision(a, b, nullptr, true); }
  bool HasPairCollision(const CUnit* a, const CUnit* b) const;
  void DetectPairCollisions();
  // True when the record is settled and may go.
  bool ResolvePairCollision(SimpleCollision& record);
  void ResolvePairCollisions();
  void DrawPairCollisions();
  // The direction without its z part, normalised.
  static D3DXVECTOR3 GetGroundDirection(const D3DXVECTOR3& direction);
  const std::vector<std::shared_ptr<SimpleCollision>>& GetPairCollisions() const { return m_Collisions; }

  // Named custom paths, owned; adding under a taken name replaces the old path. A name whose
  // rebuild failed maps to null: it reads as missing but stays taken for BuildCustomPath.
  void AddCustomPath(const std::string& name, CPath* pPath);
  CPath* FindCustomPath(const std::string& name) const;
  const std::map<std::string, CPath*>& GetCustomPaths() const { return m_CustomPaths; }

  // Points collect between builds; a build of kind "Points", "Polyline", "PointsSurface" or
  // "FilletRect" turns them into a named path. Every failure is logged and returns false.
  // Past kMaxPathPoints a point is dropped; the first dropped one is logged.
  void AddCustomPathPoint(const D3DXVECTOR3& point);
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
  // Drops the records that involve the unit; the other unit of each gets its speed back.
  void DropPairCollisionsOf(CUnit* pUnit);
  bool BuildNamed(const std::string& name, const std::string& kind, bool rebuild);

  std::map<std::string, CPath*> m_CustomPaths;
  std::vector<D3DXVECTOR3> m_PathPoints;
  bool m_bPathPointsDropped = false;
  std::vector<std::shared_ptr<SimpleCollision>> m_Collisions;
  bool m_bOutputDebugInfo = false;
  bool m_bCloneUnitMeshes = true;

  // Takes the reference to coroutine.resume.
  void HoldResume(lua_State* L);
  // Detaches the userdata and releases the manager's own reference to it.
  void DetachLua();
  // Whether a deferred change is pending for the unit (an addition or a deletion).
  bool IsPending(const CUnit* pUnit, bool bAdd) const;
  // Finds the dummy and the mesh; false (logged) when either is missing or the unit name is taken.
  bool FindUnitParts(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                     Object** ppDummy, GeomObject** ppMesh) const;
  void SetUpUnit(CUnit* pUnit, Object* pDummy, GeomObject* pMesh, const std::string& unitName);
  void InsertUnit(CUnit* pUnit);
  void DeleteUnit(CUnit* pUnit);
  struct Change {
    CUnit* unit;
    bool add;
  };
  bool m_bUpdating = false;
  std::vector<Change> m_Changes;
  LuaBindingDetail::Instance* m_pLuaInstance = nullptr;
  bool m_bOwnedByLua = false;
  int m_nSelfRef = -1;
};
