// The unit's life cycle, bounding box, linking and its heading and placement.
#include "Unit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "AnimationController.h"
#include "Camera.h"
#include "EulerAngles.h"
#include "Geometry.h"
#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "UnitManager.h"
#include "UnitMath.h"
#include "WalkableSurface.h"

namespace {

// Keeps a scripted actor's position, facing, visibility and bounding box, and writes the placement
// as one matrix to its root object. The wanted facing lives in m_Direction and the shown one in
// m_fHeading; the gradual turns set the direction, move the heading after it by one frame's step
// and then let WriteWorld compose the matrix. Update does the other work of a frame: animations,
// coroutines, culling and world matrices. TurnTo and TurnAlongPath advance by one step per call,
// so they have to be called again until they return true.
constexpr float kTwoPi = 6.2831853f;
// Marks a vector as not set. The test is an exact comparison of all three components, so this very
// value has to be assigned to clear a target or a turn start.
const D3DXVECTOR3 kUnset(FLT_MAX, FLT_MAX, FLT_MAX);

bool IsUnset(const D3DXVECTOR3& v) { return v.x == FLT_MAX && v.y == FLT_MAX && v.z == FLT_MAX; }

// The heading of a direction: its angle in the ground plane plus a right angle, in [0, 2π);
// π/2 without an x-y part.
float HeadingOf(const D3DXVECTOR3& d) {
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(len > 0.0f) || !std::isfinite(len)) return kPi * 0.5f;
  float h = std::asin(std::max(-1.0f, std::min(1.0f, d.y / len)));
  // asin covers only the right half-plane, so directions with negative x are mirrored into the
  // left one: (-1, 0) gives 0, then π, and with the added right angle 3π/2, while (0, -1) gives 0.
  if (d.x < 0.0f) h = kPi - h;
  h += kPi * 0.5f;
  if (h < 0.0f) h += kTwoPi;
  return h;
}

// The turn operations' target: the yaw of the direction plus a right angle.
float TurnTargetOf(const D3DXVECTOR3& d) {
  float yaw = 0.0f, pitch = 0.0f;
  DirectionToAngles(d, &yaw, &pitch);
  if (!std::isfinite(yaw)) yaw = 0.0f;
  float t = yaw + kPi * 0.5f;
  if (t < 0.0f) t += kTwoPi;
  return t;
}

// Corrects by a single turn only, so the input must lie less than one turn outside the range;
// exactly 2π stays as it is.
float WrapOnce(float a) {
  if (a > kTwoPi) return a - kTwoPi;
  if (a < 0.0f) return a + kTwoPi;
  return a;
}

D3DXVECTOR3 Flat(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out(v.x, v.y, 0.0f);
  D3DXVec3Normalize(&out, &out);
  return out;
}

// The root's own flag (when it is a geometry object) and its geometry children with theirs.
void ShowTree(Object* pRoot, bool bVisible) {
  if (pRoot->GetType() == Object::kGeomObject) static_cast<GeomObject*>(pRoot)->SetVisible(bVisible, false);
  for (unsigned i = 0; i < pRoot->GetChildCount(); ++i) {
    Object* pChild = pRoot->GetChild(i);
    if (pChild->GetType() == Object::kGeomObject) static_cast<GeomObject*>(pChild)->SetVisible(bVisible, true);
  }
}

// The object's local matrix L becomes L·P·X⁻¹ (P its parent's world matrix) and it moves under the
// new parent.
void Reparent(Object* pObject, Object* pNewParent, const D3DXMATRIX& inverse) {
  // Example with plain shifts: an object at 5 under a parent at 10 stands at 15 in the world;
  // under a new parent at 12 its local offset becomes 3, so it does not jump. The old parent's
  // matrix has to be read before the object is taken out of it.
  Object* pParent = pObject->GetParent();
  D3DXMATRIX m = pObject->m_mLocal;
  if (pParent) D3DXMatrixMultiply(&m, &m, &pParent->m_mWorld);
  D3DXMatrixMultiply(&m, &m, &inverse);
  pObject->SetTransform(m);
  if (pParent) pParent->RemoveChild(pObject);
  pNewParent->AddChild(pObject);
}

}  // namespace

const char* GetUnitStateName(int state) {
  switch (state) {
    case UnitStateMoving: return "Moving";
    case UnitStateResolve: return "Resolve";
    case UnitStateAvoid: return "Avoid";
    default: return "";
  }
}

const char* const CUnit::kLuaClassName = "Unit";

CUnit::CUnit()
    : m_pAnimationController(new AnimationController()),
      m_Target(kUnset),
      m_Timer(1.0f, 0.0f, GetGlobalTimer()),
      m_fHeading(FLT_MAX),
      m_Pivot(kUnset),
      m_PivotEnd(kUnset),
      m_TurnStart(kUnset) {
  // Both parts are zero or more, so the random first direction lies between the positive x and y
  // axes. The heading stays unset, which makes the first smooth turn take its target at once.
  const float y = static_cast<float>(rand()) / 32767.0f;
  const float x = static_cast<float>(rand()) / 32767.0f;
  m_Direction = D3DXVECTOR3(x, y, 0.0f);
  D3DXVec3Normalize(&m_Direction, &m_Direction);
  // The box code indexes eight corners without checking the size, so the vector must keep exactly
  // this length.
  m_BoxCorners.resize(8, D3DXVECTOR3(0, 0, 0));
}

// The scene objects are hidden, not deleted; only the animation controller is owned here. The root
// must therefore still be alive, or be null, when the unit is destroyed.
CUnit::~CUnit() {
  if (m_pRoot) ShowTree(m_pRoot, false);
  if (m_pManager) m_pManager->RemoveUnit(this);
  if (m_bOutputDebugInfo) LogPrintf(GetMainLog(), "\tUnit \"%s\" deleted.\n", m_Name.c_str());
  ReleaseDebugColumn(this);
  DetachLua();
  delete m_pAnimationController;
}

void CUnit::ForgetUnit(CUnit* pOther) {
  m_CollidingUnits.erase(std::remove(m_CollidingUnits.begin(), m_CollidingUnits.end(), pOther),
                         m_CollidingUnits.end());
  m_NearUnits.erase(pOther);
}

// Takes over the position only; direction and heading stay as they were, and nothing is written
// back to the object.
void CUnit::SetRootObject(Object* pRoot) {
  m_pRoot = pRoot;
  if (pRoot) {
    const float* p = pRoot->GetWorldPosition();
    m_Position = D3DXVECTOR3(p[0], p[1], p[2]);
  }
}

void CUnit::SetGeomObject(GeomObject* pGeom) {
  m_pGeom = pGeom;
  m_fRadius = 0.0f;
  if (pGeom && pGeom->GetMeshCount() > 0) {
    D3DXVECTOR3 lo, hi;
    pGeom->GetWorldBoundsMin(&lo, false);
    pGeom->GetWorldBoundsMax(&hi, false);
    // Half the larger ground extent, height ignored: a box of 2 by 6 gives 3. Bounds that yield no
    // finite positive value leave the radius at 0.
    const float r = std::max((hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f);
    if (std::isfinite(r) && r > 0.0f) m_fRadius = r;
  }
  UpdateBoundingBox();
}

void CUnit::SetSurface(WalkableSurface* pSurface) {
  m_pSurface = pSurface;
  m_Path.SetSurface(pSurface);
  // Replaces any height speed set earlier with the mean of the two grid steps, per second: steps
  // of 0.5 and 1.5 give 1. A custom speed has to be set after the surface; a null surface keeps
  // the old one.
  if (pSurface) m_fHeightChangeSpeed = (pSurface->GetNet().GetStepX() + pSurface->GetNet().GetStepY()) * 0.5f;
}

void CUnit::SetRadius(float radius) { m_fRadius = std::isfinite(radius) ? std::max(0.0f, radius) : 0.0f; }

bool CUnit::HasTarget() const { return !IsUnset(m_Target); }

// Copies plain values without their side effects: the box corners and the root's matrix keep their
// old state until UpdateBoundingBox and the next placement write. Identity, scene links, position,
// direction, target and path are not taken over.
void CUnit::CopySettings(const CUnit& s) {
  m_fSpeed = s.m_fSpeed;
  m_fResolveTime = s.m_fResolveTime;
  m_fPauseUntil = s.m_fPauseUntil;
  m_fHeading = s.m_fHeading;
  m_fRotationSpeed = s.m_fRotationSpeed;
  m_fHeightChangeSpeed = s.m_fHeightChangeSpeed;
  m_nState = s.m_nState;
  m_nAvoidSide = s.m_nAvoidSide;
  m_bHeightFromSurface = s.m_bHeightFromSurface;
  m_bPriorityWhileResolving = s.m_bPriorityWhileResolving;
  m_bOutputDebugInfo = s.m_bOutputDebugInfo;
  m_bAvoidCollisions = s.m_bAvoidCollisions;
  m_fAvoidUntil = s.m_fAvoidUntil;
  m_bUseAcceleration = s.m_bUseAcceleration;
  m_fMaxSpeed = s.m_fMaxSpeed;
  m_fMinSpeed = s.m_fMinSpeed;
  m_fAccelerationDist = s.m_fAccelerationDist;
  m_fDecelerationDist = s.m_fDecelerationDist;
  m_bUseRotAcceleration = s.m_bUseRotAcceleration;
  m_fMaxRotationSpeed = s.m_fMaxRotationSpeed;
  m_fMinRotationSpeed = s.m_fMinRotationSpeed;
  m_fRotAccelerationAngle = s.m_fRotAccelerationAngle;
  m_fRotDecelerationAngle = s.m_fRotDecelerationAngle;
  m_bPushLowerPriority = s.m_bPushLowerPriority;
  m_bUseFrustumCulling = s.m_bUseFrustumCulling;
  m_fBoundingBoxScale = s.m_fBoundingBoxScale;
  m_fScale = s.m_fScale;
}

void CUnit::Update(lua_State* L) {
  UpdateAnimationSet();
  if (L) UpdateCoroutines(L);
  if (m_bUseFrustumCulling && m_pGeom) {
    m_bInFrustum = TestFrustum();
    m_pGeom->SetVisible(m_bInFrustum, true);
    m_pAnimationController->SetSkinningEnabled(m_bInFrustum);
  }
  if (m_pGeom && m_pRoot && m_pGeom->GetMeshCount() > 0) {
    // Meshes that are not skinned depend on the objects' world matrices, so a single one of them
    // is enough to have the hierarchy refreshed here.
    bool allSkinned = true;
    for (unsigned i = 0; i < m_pGeom->GetMeshCount(); ++i) allSkinned = allSkinned && m_pGeom->GetMesh(i)->IsSkinned();
    if (!allSkinned && m_pGeom->IsVisible() && m_bInFrustum) {
      m_pAnimationController->SetSkinningEnabled(false);
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      Object* pParent = m_pRoot->GetParent();
      m_pRoot->UpdateWorldMatrix(pParent ? &pParent->m_mWorld : &identity);
      m_pRoot->UpdateHierarchy();
      // Switching skinning back on needs no saved state, because this branch runs only while
      // m_bInFrustum is true.
      m_pAnimationController->SetSkinningEnabled(true);
    }
  }
  UpdateSpeedDependentAnimations();
  UpdateCollisionAnimation();
  if (m_bOutputDebugInfo) DrawDebugInfo();
  // Cleared even when nothing was drawn, otherwise the texts would pile up from frame to frame.
  m_DebugStrings.clear();
}

void CUnit::SetVisible(bool bVisible) {
  if (!m_pGeom || m_pGeom->GetType() != Object::kGeomObject || !m_pRoot) return;
  ShowTree(m_pRoot, bVisible);
}

void CUnit::SetUsageFrustumCulling(bool bOn) {
  m_bUseFrustumCulling = bOn;
  // Switching on takes effect with the next Update. Switching off has to undo the last test, which
  // may have left the geometry hidden and skinning disabled.
  if (bOn) return;
  m_bInFrustum = true;
  if (m_pGeom) m_pGeom->SetVisible(true, true);
  m_pAnimationController->SetSkinningEnabled(true);
}

// With culling on, this is the answer stored by the last Update; otherwise the box is tested
// afresh.
bool CUnit::IsInFrustum() { return m_bUseFrustumCulling ? m_bInFrustum : TestFrustum(); }

bool CUnit::TestFrustum() {
  if (!m_pRoot) return true;
  const D3DXPLANE* planes = Camera::GetCullingPlanes();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &m_pRoot->m_mWorld);
  // The box is rejected only if all eight corners fail the same plane. One that lies outside near
  // a frustum edge may still pass, which costs some drawing but hides nothing visible. Without a
  // root the unit counts as inside.
  for (int p = 0; p < 6; ++p) {
    bool passes = false;
    for (int i = 0; i < 8 && !passes; ++i)
      passes = planes[p].a * corners[i].x + planes[p].b * corners[i].y + planes[p].c * corners[i].z + planes[p].d > 0.0f;
    if (!passes) return false;
  }
  return true;
}

void CUnit::SetBoundingBoxScale(float scale) {
  m_fBoundingBoxScale = std::isfinite(scale) ? scale : 1.0f;
  UpdateBoundingBox();
}

void CUnit::UpdateBoundingBox() {
  if (!m_pGeom) return;
  if (m_pGeom->GetMeshCount() == 0) {
    std::fill(m_BoxCorners.begin(), m_BoxCorners.end(), D3DXVECTOR3(0, 0, 0));
    return;
  }
  D3DXVECTOR3 lo, hi;
  m_pGeom->GetLocalBoundsMin(&lo);
  m_pGeom->GetLocalBoundsMax(&hi);
  // Each side moves by half of the extra size, so the centre stays put: from 0 to 4 with scale 1.5
  // each side moves by 1, giving -1 to 5, a length of 6.
  const D3DXVECTOR3 grow = (hi - lo) * ((m_fBoundingBoxScale - 1.0f) * 0.5f);
  lo -= grow;
  hi += grow;
  // The bits of the index choose the side: 1 for x, 2 for y, 4 for z. Corner 5 is high x, low y,
  // high z.
  for (int i = 0; i < 8; ++i)
    m_BoxCorners[i] = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
}

bool CUnit::Link(Object* pObject) {
  if (!pObject || !m_pRoot) return false;
  // Hanging the root or one of its ancestors below the root would close a loop in the hierarchy.
  for (Object* p = m_pRoot; p; p = p->GetParent()) {
    if (p == pObject) {
      LogPrintf(GetMainLog(), "Error in CUnit::Link: object \"%s\" holds the unit \"%s\".\n",
                pObject->GetName().c_str(), m_Name.c_str());
      return false;
    }
  }
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m_pRoot->m_mWorld)) {
    LogPrintf(GetMainLog(), "Error in CUnit::Link: the placement of unit \"%s\" cannot be inverted.\n",
              m_Name.c_str());
    return false;
  }
  Reparent(pObject, m_pRoot, inverse);
  return true;
}

bool CUnit::Unlink(Object* pObject) {
  if (!pObject || !m_pRoot || !m_pScene || !m_pScene->GetRoot()) return false;
  Object* pSceneRoot = m_pScene->GetRoot();
  D3DXMATRIX inverse;
  // The scene root's local matrix serves as its world matrix, which holds for a root without a
  // parent.
  if (!D3DXMatrixInverse(&inverse, nullptr, &pSceneRoot->m_mLocal)) {
    LogPrintf(GetMainLog(), "Error in CUnit::Unlink: the scene root's placement cannot be inverted.\n");
    return false;
  }
  Reparent(pObject, pSceneRoot, inverse);
  return true;
}

// On a miss the output string is left untouched.
bool CUnit::GetVariable(const std::string& name, std::string* pOut) const {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end()) return false;
  *pOut = it->second;
  return true;
}

// ---- heading and placement ----

float CUnit::FrameTime() { return static_cast<float>(m_Timer.GetFrameTime()); }
float CUnit::Now() { return static_cast<float>(m_Timer.GetTime()); }

// One step of at most `step` from the heading towards the target, the short way round.
float CUnit::StepHeading(float a, float t, float step) {
  const float diff = std::fabs(t - a);
  if (step >= diff || step >= std::fabs(kTwoPi - diff)) return m_fHeading = t;
  if (a > t) {
    m_fHeading = a - t >= kPi ? a + step : std::max(a - step, t);
  } else {
    m_fHeading = t - a >= kPi ? a - step : std::min(a + step, t);
  }
  return m_fHeading;
}

float CUnit::RotateTowards(float t) {
  if (!std::isfinite(t)) return m_fHeading;
  if (!m_bSmoothRotation) return m_fHeading = t;
  // With both accelerations on, the turning rate follows the walking speed: at 5.5 between 1 and
  // 10 the factor is 0.5, and rates of 0.157 and 1.571 give about 0.864.
  float r = m_fRotationSpeed;
  if (m_bUseAcceleration && m_bUseRotAcceleration) {
    const float range = m_fMaxSpeed - m_fMinSpeed;
    // Equal speeds leave no range to measure: the top rotation speed.
    const float f = range != 0.0f ? std::max(0.0f, std::min(1.0f, (m_fSpeed - m_fMinSpeed) / range)) : 1.0f;
    r = UnitRamp(m_fMinRotationSpeed, m_fMaxRotationSpeed, f);
  }
  if (!std::isfinite(r)) r = 0.0f;
  // A heading that was never set has nothing to turn from, so it starts at the target.
  if (m_fHeading == FLT_MAX) m_fHeading = t;
  m_fHeading = WrapOnce(m_fHeading);
  t = WrapOnce(t);
  return StepHeading(m_fHeading, t, FrameTime() * r);
}

float CUnit::RotateTowardsAccelerated(float t) {
  if (!m_bUseRotAcceleration) return RotateTowards(t);
  if (!std::isfinite(t)) return m_fHeading;
  if (m_fHeading == FLT_MAX) m_fHeading = t;
  m_fHeading = WrapOnce(m_fHeading);
  t = WrapOnce(t);
  const float frame = FrameTime();
  // Ends the turn once a frame at the plain rotation speed would cover the rest. Otherwise a
  // minimum speed of zero could let the heading creep towards the target without arriving.
  if (frame * m_fRotationSpeed >= std::fabs(t - m_fHeading)) return m_fHeading = t;

  float s = kPi * 0.5f;
  const float len = std::sqrt(m_TurnStart.x * m_TurnStart.x + m_TurnStart.y * m_TurnStart.y);
  if (len > 0.0f && std::isfinite(len)) {
    float angle = std::asin(std::max(-1.0f, std::min(1.0f, m_TurnStart.y / len)));
    if (m_TurnStart.x < 0.0f) angle = kPi - angle;
    s = angle + (angle < -kPi * 0.5f ? 7.853982f : kPi * 0.5f);
  }
  // The total is the length of the shorter arc between start and target: for 6.0 and 0.5 it is 2π
  // - 5.5, about 0.78.
  float total, x;
  if (s > t) {
    if (s - t < kPi) {
      total = s - t, x = m_fHeading - t;
    } else {
      total = kTwoPi - (s - t), x = WrapOnce(m_fHeading - s);
    }
  } else if (t - s < kPi) {
    total = t - s, x = m_fHeading - s;
  } else {
    total = kTwoPi - (t - s), x = WrapOnce(m_fHeading - t);
  }
  const float A = std::max(0.0f, m_fRotAccelerationAngle), D = std::max(0.0f, m_fRotDecelerationAngle);
  float accelEnd = A, decelLength = D;
  // An arc too short for both ramps is shared in proportion to their lengths: two ramps of 0.785
  // on an arc of 1 get 0.5 each. The rates below still divide by the full ramp length, so such a
  // turn peaks about 64% of the way from minimum to maximum speed.
  if (total <= A + D) {
    accelEnd = A + D > 0.0f ? A * total / (A + D) : 0.0f;
    decelLength = total - accelEnd;
  }
  float r = m_fMaxRotationSpeed;
  // Ramps of no length are skipped rather than divided by.
  if (x < accelEnd && A > 0.0f) r = UnitRamp(m_fMinRotationSpeed, m_fMaxRotationSpeed, x / A);
  if (total - x < decelLength && D > 0.0f) r = UnitRamp(m_fMinRotationSpeed, m_fMaxRotationSpeed, (total - x) / D);
  r = std::fabs(r);
  if (!std::isfinite(r)) r = 0.0f;
  return StepHeading(m_fHeading, t, frame * r);
}

// Row vectors apply the leftmost matrix first: scale, then the user angles in the model's own
// frame, then the heading about z, then the shift. Another order would make the user tilt ignore
// the heading or swing the unit around the origin.
D3DXMATRIX CUnit::ComposeWorld() const {
  D3DXMATRIX s, u, r, t, w;
  D3DXMatrixScaling(&s, m_fScale, m_fScale, m_fScale);
  D3DXMatrixRotationYawPitchRoll(&u, m_UserAngles[1], m_UserAngles[0], m_UserAngles[2]);
  D3DXMatrixRotationZ(&r, m_fHeading == FLT_MAX ? 0.0f : m_fHeading);
  D3DXMatrixTranslation(&t, m_Position.x, m_Position.y, m_Position.z);
  D3DXMatrixMultiply(&w, &s, &u);
  D3DXMatrixMultiply(&w, &w, &r);
  D3DXMatrixMultiply(&w, &w, &t);
  return w;
}

void CUnit::WriteWorld() {
  if (m_pRoot) m_pRoot->SetTransform(ComposeWorld());
}

// Expects the height from before the move, against which the climb is limited. Each call also
// takes one RotateTowards step, so a second call in a frame can turn the unit further.
void CUnit::ApplyTransform(float previousHeight) {
  if (m_bHeightFromSurface && m_pSurface) m_pSurface->IsNearSurface(m_Position.x, m_Position.y, &m_Position);
  D3DXVec3Normalize(&m_Direction, &m_Direction);
  RotateTowards(HeadingOf(m_Direction));
  if (m_bHeightFromSurface && m_Position.z != previousHeight && std::isfinite(previousHeight)) {
    // With a height speed of 2 and a frame of 0.1 s, a surface 3 higher raises the unit by only
    // 0.2. A previous height that is not finite lifts the limit.
    const float limit = std::max(0.0f, FrameTime() * m_fHeightChangeSpeed);
    m_Position.z = std::max(previousHeight - limit, std::min(previousHeight + limit, m_Position.z));
  }
  WriteWorld();
}

bool CUnit::TurnTo(const D3DXVECTOR3& p) {
  if (p == m_Position) return true;
  // Has to be read before the next line overwrites the direction; it stays fixed over the whole
  // turn, until FinishTurn clears it.
  if (IsUnset(m_TurnStart)) m_TurnStart = Flat(m_Direction);
  m_Direction = Flat(p - m_Position);
  return FinishTurn();
}

bool CUnit::FinishTurn() {
  const float t = TurnTargetOf(m_Direction);
  // The exact comparison works because arrival stores the target value itself.
  bool done = RotateTowardsAccelerated(t) == t;
  if (done) m_TurnStart = kUnset;
  WriteWorld();
  return done;
}

bool CUnit::TurnAlongPath(const D3DXVECTOR3& p) {
  // Height is left out of the comparison, so the path is rebuilt only when the goal moves in the
  // ground plane. A failed build returns true, which keeps a waiting caller from waiting for good.
  if (p.x != m_Target.x || p.y != m_Target.y) {
    m_Target = p;
    m_bOnPosition = false;
    if (!m_Path.BuildPath(m_Position, p)) {
      m_Target = kUnset;
      return true;
    }
    m_nState = UnitStateMoving;
  }
  float length = 1.0f;
  D3DXVECTOR3 q;
  // The position itself is not used; the call is made for the direction the path reports
  // afterwards. If it fails, the old direction stays.
  if (m_Path.GetPositionAtLength(length, &q)) m_Direction = Flat(m_Path.GetDirection());
  if (IsUnset(m_TurnStart)) m_TurnStart = Flat(m_Direction);
  return FinishTurn();
}

void CUnit::TurnToPositionAtOnce(const D3DXVECTOR3& p) {
  if (p == m_Position) return;
  m_Direction = Flat(p - m_Position);
  m_fHeading = TurnTargetOf(m_Direction);
  WriteWorld();
}

// Changes the wanted facing only; heading and matrix follow with the next ApplyTransform.
void CUnit::RotateDirection(float radians) {
  D3DXMATRIX r;
  D3DXMatrixRotationZ(&r, std::isfinite(radians) ? radians : 0.0f);
  D3DXVec3TransformNormal(&m_Direction, &m_Direction, &r);
  D3DXVec3Normalize(&m_Direction, &m_Direction);
}

void CUnit::TurnByAngle(float radians) {
  RotateDirection(radians);
  ApplyTransform(m_Position.z);
}

void CUnit::SetPositionFromObject(Object* pObject) {
  if (!pObject) return;
  const D3DXMATRIX& w = pObject->m_mWorld;
  m_Position = D3DXVECTOR3(w._41, w._42, w._43);
  const float a = GetEulerAngles(w).y;
  // Takes off the right angle that HeadingOf adds, so the angle survives the round trip: π/2
  // becomes (1, 0) and then π/2 again.
  m_Direction = D3DXVECTOR3(std::cos(a - kPi * 0.5f), std::sin(a - kPi * 0.5f), 0.0f);
  const bool smooth = m_bSmoothRotation;
  // Smooth turning is off for this one call, so the heading jumps to the object's instead of
  // taking a single step towards it.
  m_bSmoothRotation = false;
  ApplyTransform(m_Position.z);
  m_bSmoothRotation = smooth;
}

void CUnit::SetUseRotAcceleration(bool b) {
  // Only the change from on to off carries the top speed over; switching off twice keeps a
  // rotation speed set in between.
  if (m_bUseRotAcceleration && !b) m_fRotationSpeed = m_fMaxRotationSpeed;
  m_bUseRotAcceleration = b;
}

void CUnit::SetGetPositionFromSurface(bool b) {
  m_bHeightFromSurface = b;
  // Unit and path have to agree on where heights come from.
  m_Path.SetUseSurface(b);
}

// Only stored; the angles show with the next matrix write, whereas SetScale writes at once.
void CUnit::SetUserAngles(float x, float y, float z) {
  m_UserAngles[0] = x;
  m_UserAngles[1] = y;
  m_UserAngles[2] = z;
}

void CUnit::SetScale(float s) {
  m_fScale = std::isfinite(s) ? s : 1.0f;
  ApplyTransform(m_Position.z);
}
