// A scripted actor: a dummy object that carries the placement and one drawn geometry object, walking
// paths over a walkable surface, turning at a limited speed and making way for other units.
#pragma once

#include <d3dx9.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "AnimationController.h"
#include "Path.h"
#include "Timer.h"

class GeomObject;
class Object;
class Scene;
class UnitManager;
class WalkableSurface;
struct lua_State;
namespace LuaBindingDetail {
struct Instance;
}
template <class T>
struct LuaMethod;

enum UnitState { UnitStateMoving = 1, UnitStateResolve = 2, UnitStateAvoid = 3 };
enum UnitAccelerationType { UnitAccelerationAutomatic = 1, UnitAccelerationManual = 2 };

// (1 − f)·a + f·b: the speed ramps' interpolation.
inline float UnitRamp(float a, float b, float f) { return (1.0f - f) * a + f * b; }

// "Moving", "Resolve", "Avoid"; empty for any other value.
const char* GetUnitStateName(int state);

class CUnit {
 public:
  // The Lua class of units ("Unit").
  static const char* const kLuaClassName;

  CUnit();
  ~CUnit();
  CUnit(const CUnit&) = delete;
  CUnit& operator=(const CUnit&) = delete;

  // ---- identity, links and life cycle ----
  void SetRootObject(Object* pRoot);
  // A geometry object without meshes gives radius 0 and an empty box.
  void SetGeomObject(GeomObject* pGeom);
  void SetSurface(WalkableSurface* pSurface);
  void SetScene(Scene* pScene) { m_pScene = pScene; }
  void SetUnitManager(UnitManager* pManager) { m_pManager = pManager; }
  UnitManager* GetUnitManager() const { return m_pManager; }
  AnimationController* GetAnimationController() const { return m_pAnimationController; }
  Object* GetRootObject() const { return m_pRoot; }
  GeomObject* GetGeomObject() const { return m_pGeom; }
  const std::string& GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }
  int GetPriority() const { return m_nPriority; }
  void SetPriority(int priority) { m_nPriority = priority; }
  int GetLuaReference() const { return m_nLuaReference; }
  void SetLuaReference(int reference) { m_nLuaReference = reference; }
  void CopySettings(const CUnit& source);
  void Update(lua_State* L);
  void SetOutputDebugInfo(bool b) { m_bOutputDebugInfo = b; }
  // Text, direction, path, target and box on the debug overlay.
  void DrawDebugInfo();
  void AddDebugString(const std::string& text) { m_DebugStrings.push_back(text); }
  bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }

  void SetVisible(bool bVisible);
  void SetUsageFrustumCulling(bool bOn);
  bool IsInFrustum();
  void SetBoundingBoxScale(float scale);
  float GetBoundingBoxScale() const { return m_fBoundingBoxScale; }
  void UpdateBoundingBox();
  const std::vector<D3DXVECTOR3>& GetBoundingBoxCorners() const { return m_BoxCorners; }
  // Hang the object under the root object (or back under the scene root) keeping its world
  // placement. Refused with a log line for the root or one of its ancestors, or a singular matrix.
  bool Link(Object* pObject);
  bool Unlink(Object* pObject);
  void SetVariable(const std::string& name, const std::string& value) { m_Variables[name] = value; }
  bool GetVariable(const std::string& name, std::string* pOut) const;

  // ---- state ----
  const D3DXVECTOR3& GetPosition() const { return m_Position; }
  const D3DXVECTOR3& GetDirection() const { return m_Direction; }
  const D3DXVECTOR3& GetTarget() const { return m_Target; }
  bool HasTarget() const;
  float GetRadius() const { return m_fRadius; }
  void SetRadius(float radius);
  float GetEffectiveRadius() const { return m_fRadius * m_fCollisionFactor; }
  int GetState() const { return m_nState; }
  int GetAvoidSide() const { return m_nAvoidSide; }
  void SetAvoidSide(int side) { m_nAvoidSide = side; }
  bool GetAllowAvoidingCollisions() const { return m_bAvoidCollisions; }
  void SetAllowAvoidingCollisions(bool b) { m_bAvoidCollisions = b; }
  void SetPushLowerPriority(bool b) { m_bPushLowerPriority = b; }
  void SetAllowPriorityWhileResolving(bool b) { m_bPriorityWhileResolving = b; }
  bool IsOnPosition() const { return m_bOnPosition; }
  bool WasCollisionDetected() const { return m_bCollisionDetected; }
  bool IsSpeedOverridden() const { return m_bSpeedOverridden; }
  float GetCollisionFactor() const { return m_fCollisionFactor; }
  float GetResolveTime() const { return m_fResolveTime; }
  float GetPauseUntil() const { return m_fPauseUntil; }
  bool IsNearAnotherUnit() const { return m_bNearAnotherUnit; }
  const std::vector<CUnit*>& GetCollidingUnits() const { return m_CollidingUnits; }
  const std::set<CUnit*>& GetNearUnits() const { return m_NearUnits; }
  CPath& GetPath() { return m_Path; }
  float GetPathDistance() const { return m_fPathDistance; }
  CLocalTimer& GetTimer() { return m_Timer; }

  // ---- heading and placement ----
  float GetHeading() const { return m_fHeading; }
  void ApplyTransform(float previousHeight);
  float RotateTowards(float target);
  float RotateTowardsAccelerated(float target);
  bool TurnTo(const D3DXVECTOR3& point);
  bool TurnAlongPath(const D3DXVECTOR3& point);
  void TurnToPositionAtOnce(const D3DXVECTOR3& point);
  void TurnByAngle(float radians);
  void RotateDirection(float radians);
  void SetPositionFromObject(Object* pObject);
  void SetUseSmoothRotation(bool b) { m_bSmoothRotation = b; }
  void SetRotationSpeed(float r) { m_fRotationSpeed = r; }
  float GetRotationSpeed() const { return m_fRotationSpeed; }
  void SetMaxRotSpeed(float r) { m_fMaxRotationSpeed = r; }
  void SetMinRotSpeed(float r) { m_fMinRotationSpeed = r; }
  void SetRotAccelerationDist(float a) { m_fRotAccelerationAngle = a; }
  void SetRotDecelerationDist(float a) { m_fRotDecelerationAngle = a; }
  void SetUseRotAcceleration(bool b);
  void SetZPosChangeSpeed(float s) { m_fHeightChangeSpeed = s; }
  float GetZPosChangeSpeed() const { return m_fHeightChangeSpeed; }
  void SetGetPositionFromSurface(bool b);
  void SetUserAngles(float x, float y, float z);
  void SetUserAngleX(float a) { m_UserAngles[0] = a; }
  void SetUserAngleY(float a) { m_UserAngles[1] = a; }
  void SetUserAngleZ(float a) { m_UserAngles[2] = a; }
  void SetScale(float s);
  float GetScale() const { return m_fScale; }
  // The placement matrix of the current heading, user angles, scale and position.
  D3DXMATRIX ComposeWorld() const;

  // ---- movement ----
  void GoToPath(const D3DXVECTOR3& target);
  void GoTo(const D3DXVECTOR3& target);
  void GoRound(const D3DXVECTOR3& pivot, const D3DXVECTOR3& end);
  void Move();
  bool BuildPath(const D3DXVECTOR3& target);
  void SetCustomPath(const std::string& name);
  void SetPathLoop(bool b) { m_Path.SetLoop(b); }
  void SetUseSmoothPath(bool b) { m_Path.SetUseSmoothPath(b); }
  bool BuildIntermediatePath(const std::string& name, float blend, float* pOutLength);
  float GetPathLength() { return m_Path.GetLength(); }
  float GetPositionOnPath() const { return m_fPathDistance; }
  bool JumpToPathPosition(float distance);
  void UpdateSpeed();
  void SetSpeed(float s) { m_fSpeed = s; }
  float GetSpeed() const { return m_fSpeed; }
  void SetMaxSpeed(float s) { m_fMaxSpeed = s; }
  void SetMinSpeed(float s) { m_fMinSpeed = s; }
  void SetAccelerationDist(float d);
  void SetDecelerationDist(float d);
  void SetUseAcceleration(bool b);
  void SetAccelerationType(int type) { m_nAccelerationType = type; }
  bool SetAccelerationType(const std::string& name);
  void SetDestSpeed(float s) { m_fDestSpeed = s; }
  bool SetPosition(const D3DXVECTOR3& p);
  void ForceSetPosition(const D3DXVECTOR3& p);
  bool SetRandomPosition(const D3DXVECTOR3& centre, float radius);
  bool FindFreeSurfacePosition(D3DXVECTOR3* pOut);
  D3DXVECTOR3 GetRandomSurfacePosition();
  D3DXVECTOR3 GetRandomSurfacePositionEx(const D3DXVECTOR3& centre, float inner, float outer);
  bool IsValidSurfacePosition(float x, float y);

  // ---- animations ----
  // Records of the unit's controller; frames are whole numbers.
  void AddSkeletalAnimation(const std::string& name, const std::string& rootObjectName,
                            const std::string& skinnedObjectName, int startFrame, int endFrame);
  void AddMeshAnimation(const std::string& name, int startFrame, int endFrame);
  void AddMatrixAnimation(const std::string& name, int startFrame, int endFrame);
  // Explicit starts, remembered as the last started animation; a failure is logged.
  bool StartUnblockedAnimation(const std::string& name, int cycles, bool startChildAnimation, bool resetOnEnd);
  bool StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime,
                                       bool startChildAnimation, bool resetOnEnd);
  void StopAnimation(const std::string& name);
  void SetAnimationSpeed(const std::string& name, float speed);
  // 0 without such an animation.
  float GetAnimationSpeed(const std::string& name);
  float GetAnimationLength(const std::string& name);
  bool IsAnimationStarted(const std::string& name);
  // Without a name: whether any animation of the controller runs (false before the first start).
  bool IsAnimationStarted();
  const AnimationStartParams& GetLastStartedAnimation() const { return m_LastStartedAnimation; }

  // The animation that plays while the unit is blocked by another one.
  void SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime, bool startChildAnimation,
                                     bool resetOnEnd);
  void EnableCollisionExtarnalAnimation(bool bEnable) { m_bCollisionAnimationEnabled = bEnable; }
  bool IsCollisionAnimationEnabled() const { return m_bCollisionAnimationEnabled; }
  const AnimationStartParams& GetCollisionAnimation() const { return m_CollisionAnimation; }
  bool IsBlocked() const { return m_bBlocked; }
  void UpdateCollisionAnimation();

  // A list of animations played back to back, as a queue or a loop; each drives the unit's speed
  // from its start speed to its end speed over its playback.
  struct SetAnimationParameters {
    float startSpeed = 0.0f, endSpeed = 0.0f;
  };
  void SetUseAnimationSet(bool bOn);
  void AddAnimationToSet(const std::string& name);
  void ClearAnimationSet() { m_AnimationSet.clear(); }
  void SetAnimationSetLoop(bool bOn);
  int GetNumAnimationsInSet() const { return static_cast<int>(m_AnimationSet.size()); }
  int GetNumAnimationsInSetName(const std::string& name) const;
  std::string GetCurrentSetAnimation() const;
  void AddSetAnimationParameters(const std::string& name, float startSpeed, float endSpeed);
  SetAnimationParameters GetSetAnimationParameters(const std::string& name);
  std::string NextSetAnimation();
  void UpdateAnimationSet();
  const AnimationStartParams& GetSetAnimation() const { return m_SetAnimation; }
  // The screen column of a unit's animation-set lines: given on its first print, shared by all
  // units of the process, released when the unit goes.
  static unsigned GetDebugColumn(const CUnit* pUnit);
  static bool HasDebugColumn(const CUnit* pUnit);
  static void ReleaseDebugColumn(const CUnit* pUnit);

  // Animations whose playback speed follows the unit's speed over a reference speed.
  struct SpeedDependentAnimation {
    AnimationController::Animation* animation;
    float referenceSpeed;
  };
  void AddSpeedDependentAnimation(float referenceSpeed, const std::string& name);
  void UpdateSpeedDependentAnimations();
  const std::vector<SpeedDependentAnimation>& GetSpeedDependentAnimations() const { return m_SpeedDependent; }

  // ---- avoidance and collisions ----
  bool DetectCollisions();
  bool PushLowerPriorityUnit(CUnit* pOther);
  bool TryMoveTo(const D3DXVECTOR3& point);
  void StartResolve(float step);
  int GetSideOf(CUnit* pOther);
  bool BuildResolvePath(float step, CUnit* pOther, int side);
  CUnit* FindOncomingUnit();
  bool IsOncoming(CUnit* pOther) const;
  void SlowDown(float factor);
  void Halt();
  void RestoreSpeed();
  void SideStep(const D3DXVECTOR3& offset);
  void StartSideStepPath(const std::vector<D3DXVECTOR3>& points);
  float GetBaseSpeed() const { return m_bSpeedOverridden ? m_fSavedSpeed : m_fSpeed; }
  CUnit* GetResolveUnit() const;
  // Forget another unit that is going away.
  void ForgetUnit(CUnit* pOther);

  // ---- scripting ----
  // The script methods of the class "Unit" in their table order.
  static const LuaMethod<CUnit> kLuaMethods[];
  // The userdata that scripts hold for this unit (the state is the main one). Deleting the unit
  // detaches it: no object, its field table and the unit's references released.
  void AttachLuaInstance(lua_State* L, LuaBindingDetail::Instance* pInstance);
  void ForgetLuaInstance();
  // Pushes the unit's userdata (through its registry reference), or nil when it has none.
  void PushLuaValue(lua_State* L) const;
  // The first coroutine (global "<name>_coroutine") and further ones ("<name>_coroutine2", ...),
  // each running the function that the unit answers under that name (a method or a field set on
  // the unit or its class), else the global function; resumed every frame with the unit.
  void CreateCoroutine(lua_State* L, const std::string& functionName);
  void AddCoroutine(lua_State* L, const std::string& functionName);
  void UpdateCoroutines(lua_State* L);
  size_t GetCoroutineCount() const { return m_Coroutines.size(); }
  const std::vector<std::string>& GetDebugStrings() const { return m_DebugStrings; }
  void SetFOV(float radians) { m_fFieldOfView = radians; }
  float GetFOV() const { return m_fFieldOfView; }
  // Whether the other unit lies within half the field of view of the direction.
  bool IsInFOV(const CUnit& other) const;

  int LuaSetPosition(lua_State* L);
  int LuaForceSetPosition(lua_State* L);
  int LuaSetRandomPosition(lua_State* L);
  int LuaGetPosition(lua_State* L);
  int LuaGetDirection(lua_State* L);
  int LuaGetName(lua_State* L);
  int LuaAddSkeletalAnimation(lua_State* L);
  int LuaAddMeshAnimation(lua_State* L);
  int LuaAddMatrixAnimation(lua_State* L);
  int LuaStartUnblockedAnimation(lua_State* L);
  int LuaStartUnblockedAnimationBlending(lua_State* L);
  int LuaGetAnimationLength(lua_State* L);
  int LuaStopAnimation(lua_State* L);
  int LuaIsAnimationStarted(lua_State* L);
  int LuaBuildPath(lua_State* L);
  int LuaFollowPath(lua_State* L);
  int LuaFollowRoundPath(lua_State* L);
  int LuaFollowRoundPathPos(lua_State* L);
  int LuaMoveTo(lua_State* L);
  int LuaMove(lua_State* L);
  int LuaOnPosition(lua_State* L);
  int LuaTurnToObject(lua_State* L);
  int LuaTurnToUnit(lua_State* L);
  int LuaTurnToPosition(lua_State* L);
  int LuaTurnToPositionAtOnce(lua_State* L);
  int LuaTurnToPathDirection(lua_State* L);
  int LuaGetDistanceToUnit(lua_State* L);
  int LuaGetDistanceToObject(lua_State* L);
  int LuaLink(lua_State* L);
  int LuaUnlink(lua_State* L);
  int LuaSetSpeed(lua_State* L);
  int LuaGetSpeed(lua_State* L);
  int LuaSetUseSmoothRotation(lua_State* L);
  int LuaSetRotationSpeed(lua_State* L);
  int LuaGetRotationSpeed(lua_State* L);
  int LuaSetZPosChangeSpeed(lua_State* L);
  int LuaGetZPosChangeSpeed(lua_State* L);
  int LuaGetRadius(lua_State* L);
  int LuaSetRadius(lua_State* L);
  int LuaSetGetPositionFromSurface(lua_State* L);
  int LuaSetAllowPriorityWhileResolving(lua_State* L);
  int LuaSetAnimationSpeed(lua_State* L);
  int LuaOutputDebugInfo(lua_State* L);
  int LuaAddDebugString(lua_State* L);
  int LuaAllowAvoidingCollisions(lua_State* L);
  int LuaSetVisible(lua_State* L);
  int LuaSetMaxSpeed(lua_State* L);
  int LuaSetMinSpeed(lua_State* L);
  int LuaSetAccelerationDist(lua_State* L);
  int LuaSetDecelerationDist(lua_State* L);
  int LuaSetUseAcceleration(lua_State* L);
  int LuaSetAccelerationType(lua_State* L);
  int LuaSetDestSpeed(lua_State* L);
  int LuaSetMaxRotSpeed(lua_State* L);
  int LuaSetMinRotSpeed(lua_State* L);
  int LuaSetRotAccelerationDist(lua_State* L);
  int LuaSetRotDecelerationDist(lua_State* L);
  int LuaSetUseRotAcceleration(lua_State* L);
  int LuaIsValidSurfacePosition(lua_State* L);
  int LuaPushLowerPriorityFromPath(lua_State* L);
  int LuaSetUsageFrustumCulling(lua_State* L);
  int LuaLyingInFrustum(lua_State* L);
  int LuaSetBoundingBoxScale(lua_State* L);
  int LuaGetRandomSurfacePosition(lua_State* L);
  int LuaGetRandomSurfacePositionEx(lua_State* L);
  int LuaGetPathLength(lua_State* L);
  int LuaGetPositionOnPath(lua_State* L);
  int LuaSetPositionOnPath(lua_State* L);
  int LuaSetCustomPath(lua_State* L);
  int LuaSetPathLoop(lua_State* L);
  int LuaBuildIntermediatePath(lua_State* L);
  int LuaAddSpeedDependentAnimation(lua_State* L);
  int LuaGetNearestUnit(lua_State* L);
  int LuaIsInFOV(lua_State* L);
  int LuaSetFOV(lua_State* L);
  int LuaGetGeomObjectName(lua_State* L);
  int LuaGetRootDummyName(lua_State* L);
  int LuaSetVariable(lua_State* L);
  int LuaGetVariable(lua_State* L);
  int LuaSetCollisionExternalAnimation(lua_State* L);
  int LuaEnableCollisionExtarnalAnimation(lua_State* L);
  int LuaGetRandomSurfacePositionCollection(lua_State* L);
  int LuaSetUseSmoothPath(lua_State* L);
  int LuaSetScale(lua_State* L);
  int LuaGetScale(lua_State* L);
  int LuaSetUseAnimationSet(lua_State* L);
  int LuaAddAnimationToSet(lua_State* L);
  int LuaClearAnimationSet(lua_State* L);
  int LuaAddSetAnimationParameters(lua_State* L);
  int LuaGetAnimationSpeed(lua_State* L);
  int LuaSetAnimationSetLoop(lua_State* L);
  int LuaGetNumAnimationsInSet(lua_State* L);
  int LuaGetNumAnimationsInSetName(lua_State* L);
  int LuaGetCurrentSetAnimation(lua_State* L);
  int LuaAddCoroutine(lua_State* L);
  int LuaGetUnitState(lua_State* L);
  int LuaWasCollisionDetected(lua_State* L);
  int LuaSetUserAngles(lua_State* L);
  int LuaSetUserAngleX(lua_State* L);
  int LuaSetUserAngleY(lua_State* L);
  int LuaSetUserAngleZ(lua_State* L);
  int LuaGetCurrentMoveSpeed(lua_State* L);
  int LuaTurnByAngle(lua_State* L);
  int LuaSetPositionFromObject(lua_State* L);

 private:
  enum Mover { MoverPath, MoverLine, MoverRound };
  struct Saved {
    D3DXVECTOR3 position, direction;
    float distance;
  };
  Saved Save() const { return {m_Position, m_Direction, m_fPathDistance}; }
  void Restore(const Saved& s);
  float FrameTime();
  float Now();
  bool Rebuild(Mover mover);
  void UnsetGoal(Mover mover);
  void StepMoving(Mover mover);
  void StepResolve(Mover mover);
  void StepAvoid();
  void CollisionStep(const Saved& saved, float step);
  void UpdateCollisionFactor();
  bool IsOccupied(const D3DXVECTOR3& p);
  float StepHeading(float heading, float target, float step);
  void WriteWorld();
  // Turns towards the direction at the turn's rate and writes the placement; true when done.
  bool FinishTurn();
  // True while a pause is still running; a pause that ran out is cleared.
  bool IsPaused();
  // The box against the six culling planes the current camera published.
  bool TestFrustum();

  std::string m_Name;
  Object* m_pRoot = nullptr;
  GeomObject* m_pGeom = nullptr;
  Scene* m_pScene = nullptr;
  AnimationController* m_pAnimationController = nullptr;
  UnitManager* m_pManager = nullptr;
  WalkableSurface* m_pSurface = nullptr;
  float m_fRadius = 0.0f;
  CPath m_Path;
  int m_nLuaReference = -1;

  float m_fSpeed = 10.0f;
  float m_fPathDistance = 0.0f;
  int m_nPriority = 0;
  float m_fResolveTime = 0.0f;
  D3DXVECTOR3 m_Position = {0, 0, 0};
  D3DXVECTOR3 m_Target;
  D3DXVECTOR3 m_Direction;
  CLocalTimer m_Timer;
  float m_fPauseUntil = 0.0f;
  bool m_bOnPosition = true;
  bool m_bSmoothRotation = true;
  float m_fHeading;
  float m_fRotationSpeed = 1.5707964f;
  float m_fHeightChangeSpeed = 0.0f;
  int m_nState = UnitStateMoving;
  int m_nAvoidSide = 1;
  std::vector<CUnit*> m_CollidingUnits;
  bool m_bHeightFromSurface = true;
  bool m_bPriorityWhileResolving = false;
  D3DXVECTOR3 m_Pivot, m_PivotEnd;
  bool m_bOutputDebugInfo = false;
  bool m_bAvoidCollisions = false;
  float m_fAvoidUntil = 0.0f;
  bool m_bUseAcceleration = false;
  int m_nAccelerationType = UnitAccelerationAutomatic;
  float m_fDestSpeed = 10.0f;
  float m_fMaxSpeed = 10.0f, m_fMinSpeed = 1.0f, m_fAccelerationDist = 10.0f, m_fDecelerationDist = 10.0f;
  bool m_bUseRotAcceleration = false;
  float m_fMaxRotationSpeed = 1.5707964f, m_fMinRotationSpeed = 0.15707964f;
  float m_fRotAccelerationAngle = 0.7853982f, m_fRotDecelerationAngle = 0.7853982f;
  D3DXVECTOR3 m_TurnStart;
  bool m_bCollisionDetected = false;
  bool m_bPushLowerPriority = false;
  bool m_bUseFrustumCulling = false, m_bInFrustum = true;
  float m_fBoundingBoxScale = 1.0f;
  std::vector<D3DXVECTOR3> m_BoxCorners;
  float m_fFieldOfView = 1.5707964f;
  std::map<std::string, std::string> m_Variables;
  bool m_bBlocked = false, m_bBlockEnded = false;
  float m_fScale = 1.0f;
  std::vector<std::string> m_DebugStrings;
  float m_UserAngles[3] = {0, 0, 0};
  float m_fCollisionFactor = 1.0f;
  bool m_bNearAnotherUnit = false;
  float m_fLowFactorTime = 0.0f, m_fSlowedUntil = 0.0f;
  std::set<CUnit*> m_NearUnits;
  float m_fSavedSpeed = 0.0f;
  bool m_bSpeedOverridden = false, m_bSideStepPathActive = false;

  // Starts the set's animation with an offset into it.
  void StartSetAnimation(const std::string& name, float offset);
  void PrintAnimationSet(float progress);
  AnimationStartParams m_LastStartedAnimation;
  bool m_bCollisionAnimationEnabled = false;
  AnimationStartParams m_CollisionAnimation;
  std::vector<std::string> m_AnimationSet;
  size_t m_nSetPosition = 0;
  bool m_bAnimationSetLoop = false, m_bUseAnimationSet = false, m_bSetAnimationStarted = false;
  AnimationStartParams m_SetAnimation;
  std::map<std::string, SetAnimationParameters> m_SetAnimationParameters;
  std::vector<SpeedDependentAnimation> m_SpeedDependent;

  struct Coroutine {
    std::string name;
    int ref;
  };
  // Shared by CreateCoroutine and AddCoroutine.
  void MakeCoroutine(lua_State* L, const std::string& functionName, const std::string& globalName,
                     const char* failureFormat);
  // Releases what the unit holds in the Lua state and detaches its userdata.
  void DetachLua();
  std::vector<Coroutine> m_Coroutines;
  lua_State* m_pLuaState = nullptr;
  LuaBindingDetail::Instance* m_pLuaInstance = nullptr;
};
