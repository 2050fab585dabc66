/*
 * Keeps named frame ranges of scene objects and turns a start by name into a millisecond range
 * that the object itself plays. Start and StartBlended look the record up, make it current and
 * hand its range, speed and cycles to the object; the status queries ask the object again instead
 * of keeping a state of their own. Skeletal records also rely on a skinning modifier, attached
 * once to the skinned object and taken off by the destructor, so the objects must outlive the
 * controller. The script methods pop and check their arguments, then call the C++ methods.
 */
#include "AnimationController.h"

#include <lua.hpp>

#include <climits>
#include <cmath>

#include "GeomObject.h"
#include "Log.h"
#include "LuaBinding.h"
#include "Mesh.h"
#include "Scene.h"
#include "SkeletalAnimationModifier.h"

namespace {

// A length or share that a speed of 0 or an empty range made infinite or not a number.
float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Whole milliseconds of a time in seconds; a time before 0 counts as 0.
unsigned Milliseconds(float seconds) {
  const float ms = seconds * 1000.0f;
  // Written as a negated test so that NaN also gives 0.
  if (!(ms > 0.0f)) return 0;
  // The float literal rounds to 4294967296, and casting a value that large to a 32-bit unsigned is
  // undefined, hence the clamp. An ordinary 1.5 seconds gives 1500.
  return ms >= 4294967295.0f ? 4294967295u : static_cast<unsigned>(ms);
}

// Frame 3 at 0.5 seconds a frame lies at 1500 ms; a negative frame gives 0.
unsigned FrameMs(int32_t frame, float frameTime) { return Milliseconds(static_cast<float>(frame) * frameTime); }

// The range end in milliseconds, with a marker standing for the object's own value.
unsigned RangeMs(int32_t frame, int32_t marker, int32_t objectMs, float frameTime) {
  // Tested before any conversion, since FrameMs would turn the negative marker into 0.
  if (frame == marker) return static_cast<unsigned>(objectMs);
  return FrameMs(frame, frameTime);
}

// The expected value is the stack height left once the script's arguments are popped; a mismatch
// is only logged.
void CheckUnitStack(lua_State* L, const char* function, int expected) {
  if (lua_gettop(L) != expected) LogLuaFunctionStackError(function, expected, lua_gettop(L));
}

}  // namespace

AnimationController::AnimationController() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

AnimationController::~AnimationController() {
  for (SkeletalBinding& binding : m_Bindings) {
    // The object was given a bare pointer, so the modifier is taken off before the binding lets go
    // of it.
    binding.object->RemoveModifier(binding.modifier.get());
    for (Mesh* pMesh : binding.object->GetMeshes()) pMesh->SetFrustumCulling(true);
  }
}

void AnimationController::Add(const std::string& name, Object* pObject, int start, int end, int kind) {
  // Held through a pointer so that m_pCurrent stays valid when the vector grows. Duplicate names
  // are accepted, but a lookup finds only the first.
  m_Animations.push_back(std::unique_ptr<Animation>(new Animation{name, pObject, start, end, 1.0f, kind}));
}

void AnimationController::AddMatrixAnimation(const std::string& name, Object* pObject, int start, int end) {
  Add(name, pObject, start, end, kMatrix);
}

void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* pObject, int start, int end) {
  Add(name, pObject, start, end, kMesh);
}

void AnimationController::AddSkeletalAnimation(const std::string& name, int start, int end, Scene* pScene,
                                               const std::string& rootObjectName,
                                               const std::string& skinnedObjectName) {
  GeomObject* pSkinned = pScene->GetGeomObject(skinnedObjectName);
  if (!pSkinned) {
    LogPrintf(GetMainLog(), "Error while adding animation no GeomObject with name \"%s\"\n",
              skinnedObjectName.c_str());
    return;
  }
  // An object without meshes, or one that is already skinned, gets no binding here but can still
  // get a record.
  bool bNeedsBinding = pSkinned->GetMeshCount() > 0 && !pSkinned->IsSkinned();
  for (const SkeletalBinding& binding : m_Bindings) {
    if (binding.name == skinnedObjectName) bNeedsBinding = false;
  }
  if (bNeedsBinding) {
    SkeletalBinding binding{skinnedObjectName, pSkinned, std::make_shared<SkeletalAnimationModifierSSE>(pScene)};
    pSkinned->AddModifier(binding.modifier.get());
    pSkinned->SetVisible(true, true);
    // The bind pose: the object's own matrix stays at identity; the modifier binds during this
    // update, and the world matrix is put back afterwards.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    pSkinned->SetTransform(identity);
    const D3DXMATRIX world = pSkinned->m_mWorld;
    pSkinned->UpdateHierarchy();
    pSkinned->m_mWorld = world;
    if (pSkinned->IsStatic()) pSkinned->MakeDynamic();
    // Skinned vertices leave the bounds of the bind pose.
    for (Mesh* pMesh : pSkinned->GetMeshes()) pMesh->SetFrustumCulling(false);
    m_Bindings.push_back(binding);
  }
  Object* pRoot = pScene->GetObject(rootObjectName, Object::kObject);
  // A binding made above stays when the root is missing; a later call with a valid root name
  // reuses it.
  if (!pRoot) {
    LogPrintf(GetMainLog(), "Error while adding animation no object with name \"%s\"\n", rootObjectName.c_str());
    return;
  }
  Add(name, pRoot, start, end, kSkeletal);
}

AnimationController::Animation* AnimationController::FindAnimation(const std::string& name) {
  for (const std::unique_ptr<Animation>& pAnimation : m_Animations) {
    if (pAnimation->name == name) return pAnimation.get();
  }
  return nullptr;
}

// The duration is worked out once, here, so a later SetAnimationSpeed does not change it.
void AnimationController::MakeCurrent(Animation* pAnimation, float startMark) {
  m_pCurrent = pAnimation;
  m_fStartMark = startMark;
  m_fDuration = GetAnimationLength(pAnimation);
}

bool AnimationController::Start(float offset, const std::string& name, int cycles, bool startChildAnimation,
                                bool resetOnEnd) {
  Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(), "Error at function AnimationController::Start no animation with given name \"%s\".\n",
              name.c_str());
    return false;
  }
  // Back-dates the mark by the offset: at time 10 with offset 2 it becomes 8, as if the animation
  // had begun earlier.
  MakeCurrent(pAnimation, static_cast<float>(m_Timer.GetTime()) - offset);
  Object* pObject = pAnimation->object;
  const float frameTime = pObject->GetFrameTime();
  if (pAnimation->kind == kMesh) {
    // The cast holds because kMesh records are stored by AddMeshAnimation, which takes a
    // GeomObject. On this branch startChildAnimation is not used and a negative offset counts as
    // 0.
    static_cast<GeomObject*>(pObject)->StartAnimation(FrameMs(pAnimation->start, frameTime),
                                                      FrameMs(pAnimation->end, frameTime),
                                                      Milliseconds(offset), pAnimation->speed, cycles,
                                                      resetOnEnd);
    return true;
  }
  // Only here are the range markers replaced by the object's own start and end times. The offset
  // is passed on as a float, so its sign is kept.
  pObject->StartAnimation(RangeMs(pAnimation->start, kObjectRangeStart, pObject->GetAnimTimeStart(), frameTime),
                          RangeMs(pAnimation->end, kObjectRangeEnd, pObject->GetAnimTimeEnd(), frameTime),
                          pAnimation->speed, cycles, startChildAnimation, resetOnEnd, offset * 1000.0f);
  return true;
}

bool AnimationController::StartBlended(float blendTime, const std::string& name, int cycles, float offset,
                                       bool startChildAnimation, bool resetOnEnd) {
  Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(),
              "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
              name.c_str());
    return false;
  }
  MakeCurrent(pAnimation, static_cast<float>(m_Timer.GetTime()));
  if (pAnimation->kind == kMesh) {
    LogPrintf(GetMainLog(),
              "Error at function AnimationController::StartBlended impossible to start mesh animation with "
              "blending.\n");
    return false;
  }
  Object* pObject = pAnimation->object;
  const float frameTime = pObject->GetFrameTime();
  pObject->StartAnimationBlended(FrameMs(pAnimation->start, frameTime), FrameMs(pAnimation->end, frameTime),
                                 pAnimation->speed, blendTime, cycles, startChildAnimation, resetOnEnd,
                                 offset * 1000.0f);
  return true;
}

bool AnimationController::StartWithParameters(AnimationStartParams& params) {
  if (params.name.empty()) {
    LogPrintf(GetMainLog(), "Error at function AnimationController::Start wrong animation parameters.\n");
    return false;
  }
  // Exactly 0 selects the unblended start; any other value, a negative one too, goes to
  // StartBlended.
  const bool bStarted =
      params.blendTime == 0.0f
          ? Start(params.offset, params.name, params.cycles, params.startChildAnimation, params.resetOnEnd)
          : StartBlended(params.blendTime, params.name, params.cycles, params.offset, params.startChildAnimation,
                         params.resetOnEnd);
  if (!bStarted) return false;
  params.startTime = static_cast<float>(m_Timer.GetTime());
  return true;
}

// Stopping sets the object's speed to 0 but leaves the record's speed and the current record
// alone, so the next Start plays at the record's speed again.
void AnimationController::Stop(const std::string& name) {
  Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(), "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
              name.c_str());
    return;
  }
  // The key-matrix timers of the object and its descendants; a mesh-frame track runs on.
  pAnimation->object->Object::SetAnimationSpeed(0.0f);
}

void AnimationController::SetAnimationSpeed(const std::string& name, float speed) {
  Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(),
              "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
              name.c_str());
    return;
  }
  SetAnimationSpeed(pAnimation, speed);
}

void AnimationController::SetAnimationSpeed(Animation* pAnimation, float speed) {
  // Stored in any case, so a record that is not running takes the new speed at its next start.
  pAnimation->speed = speed;
  if (pAnimation != m_pCurrent || !IsAnimationStarted(pAnimation)) return;
  if (pAnimation->kind == kMesh) {
    static_cast<GeomObject*>(pAnimation->object)->SetAnimationSpeed(speed);
  } else {
    pAnimation->object->Object::SetAnimationSpeed(speed);
  }
}

float AnimationController::GetAnimationLength(const std::string& name) {
  const Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(), "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
              name.c_str());
    return 0.0f;
  }
  return GetAnimationLength(pAnimation);
}

float AnimationController::GetAnimationLength(const Animation* pAnimation) const {
  // Frames 10 to 50 at 0.5 seconds a frame and speed 2 last 40 * 0.5 / 2 = 10 seconds. Speed 0
  // divides to infinity or NaN, which becomes 0.
  return FiniteOrZero(static_cast<float>(pAnimation->end - pAnimation->start) * pAnimation->object->GetFrameTime() /
                      pAnimation->speed);
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  const Animation* pAnimation = FindAnimation(name);
  if (!pAnimation) {
    LogPrintf(GetMainLog(),
              "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
              "\"%s\".\n",
              name.c_str());
    return false;
  }
  return IsAnimationStarted(pAnimation);
}

bool AnimationController::IsAnimationStarted(const Animation* pAnimation) const {
  // Nothing has been started through this controller yet. Past this test the object is asked, not
  // m_pCurrent, so two records of the same kind on one object answer alike.
  if (!m_pCurrent) return false;
  if (pAnimation->kind == kMesh) return static_cast<GeomObject*>(pAnimation->object)->IsAnimationPlaying();
  return pAnimation->object->IsAnimationStarted(pAnimation->kind == kSkeletal);
}

bool AnimationController::IsAnyAnimationStarted() const {
  for (const std::unique_ptr<Animation>& pAnimation : m_Animations) {
    if (IsAnimationStarted(pAnimation.get())) return true;
  }
  return false;
}

float AnimationController::GetAnimationProgress(const std::string& name) {
  const Animation* pAnimation = FindAnimation(name);
  return pAnimation ? GetAnimationProgress(pAnimation) : 0.0f;
}

float AnimationController::GetAnimationProgress(const Animation* pAnimation) const {
  if (!m_pCurrent || !IsAnimationStarted(pAnimation)) return 0.0f;
  Object* pObject = pAnimation->object;
  const float progress = pAnimation->kind == kMesh ? static_cast<GeomObject*>(pObject)->GetAnimationProgress()
                                                   : pObject->GetAnimationProgress();
  // FiniteOrZero must come first: std::max and std::min hand back a NaN first argument unchanged,
  // so clamping alone would let it through.
  return std::min(std::max(FiniteOrZero(progress), 0.0f), 1.0f);
}

float AnimationController::GetTime() { return static_cast<float>(m_Timer.GetTime()); }

// Acts on the bindings made so far; the setting is not stored, so a binding added later does not
// take it over.
void AnimationController::SetSkinningEnabled(bool bEnabled) {
  for (SkeletalBinding& binding : m_Bindings) binding.modifier->SetEnabled(bEnabled);
}

bool AnimationController::ScriptFrame(double value, int* out) {
  // The end marker is the smaller of the two (-10000001 against -10000000), so as the lower bound
  // it lets both through.
  return LuaNumberToInt(value, kObjectRangeEnd, kMaxScriptFrame, out);
}

int AnimationController::AddAnimation(lua_State* L, Object* pObject) {
  const int expected = lua_gettop(L) - 3;
  float start = 0.0f, end = 0.0f;
  std::string name;
  int startFrame = 0, endFrame = 0;
  // Arguments come off the stack last one first, and the || chain keeps that order. Both markers
  // survive the float, which holds whole numbers exactly up to 16777216.
  if (!PopLuaNumber(L, &end) || !PopLuaNumber(L, &start) || !PopLuaString(L, -1, &name) ||
      !ScriptFrame(start, &startFrame) || !ScriptFrame(end, &endFrame) || !pObject) {
    LogPrintf(GetMainLog(), "Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return 0;
  }
  AddMatrixAnimation(name, pObject, startFrame, endFrame);
  CheckUnitStack(L, "AnimationController:AddAnimation", expected);
  return 0;
}

int AnimationController::Start(lua_State* L) {
  const int expected = lua_gettop(L) - 4;
  bool startChildAnimation = false, resetOnEnd = false;
  float cycles = 0.0f;
  std::string name;
  int plays = 0;
  // The range test stands last so that all four arguments are popped before the count is judged;
  // -1 is allowed because it means endless play.
  if (!PopLuaBoolean(L, &resetOnEnd) || !PopLuaBoolean(L, &startChildAnimation) || !PopLuaNumber(L, &cycles) ||
      !PopLuaString(L, -1, &name) || !LuaNumberToInt(cycles, -1, INT_MAX, &plays)) {
    LogPrintf(GetMainLog(), "Units Error: bad parameters at function AnimationController::Start\n");
    return 0;
  }
  Start(0.0f, name, plays, startChildAnimation, resetOnEnd);
  CheckUnitStack(L, "AnimationController:Start", expected);
  return 0;
}

int AnimationController::Stop(lua_State* L) {
  const int expected = lua_gettop(L) - 2;
  bool ignored = false;
  std::string name;
  // The boolean lies above the name on the stack, so it has to be popped although its value is not
  // used.
  if (!PopLuaBoolean(L, &ignored) || !PopLuaString(L, -1, &name)) {
    LogPrintf(GetMainLog(), "Units Error: bad parameters at function AnimationController::Stop\n");
    return 0;
  }
  Stop(name);
  CheckUnitStack(L, "AnimationController:Stop", expected);
  return 0;
}

int AnimationController::GetAnimationLength(lua_State* L) {
  std::string name;
  float length = 0.0f;
  if (PopLuaString(L, -1, &name)) {
    length = GetAnimationLength(name);
  } else {
    LogPrintf(GetMainLog(), "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
  }
  // Pushed on both branches, so the script gets one number even after bad arguments.
  lua_pushnumber(L, length);
  return 1;
}
