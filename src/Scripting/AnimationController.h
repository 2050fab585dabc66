// The named animations of one actor: frame ranges of a scene object's key matrices (with its
// descendants on request), of a geometry object's mesh frames, or of a bone hierarchy that a
// skinned geometry object follows. Started, blended, stopped, sped up and measured by name; the
// first record of a name answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Timer.h"

class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;
struct lua_State;

// How one animation is started.
struct AnimationStartParams {
  std::string name;
  int32_t cycles = -1;  // -1 plays for ever
  float blendTime = 0.0f;  // seconds; 0 starts without blending
  float offset = 0.0f;     // seconds
  bool startChildAnimation = true;
  bool resetOnEnd = false;  // hold the first frame once the cycles are used up
  float startTime = 0.0f;   // out: the controller time of the start
};

class AnimationController {
 public:
  // Frame values standing for the object's own range from the scene archive.
  static const int32_t kObjectRangeStart = -10000000;
  static const int32_t kObjectRangeEnd = -10000001;
  // Frame numbers a script may give: the two range markers and whole frames up to this many.
  static const int32_t kMaxScriptFrame = 10000000;
  // A frame number from a script: one of the range markers or a whole frame up to kMaxScriptFrame
  // (a fraction is cut off); false for anything else.
  static bool ScriptFrame(double value, int* out);

  enum Kind { kMatrix = 1, kMesh = 2, kSkeletal = 3 };
  struct Animation {
    std::string name;
    Object* object;  // a GeomObject for a mesh animation; not owned
    int32_t start;   // frames
    int32_t end;
    float speed;
    int32_t kind;
  };

  AnimationController();
  // Takes the skinning modifiers off their objects and turns their frustum tests back on.
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  void AddMatrixAnimation(const std::string& name, Object* pObject, int start, int end);
  void AddMeshAnimation(const std::string& name, GeomObject* pObject, int start, int end);
  // Binds the skinned object to the bones under it on first use (the bind pose is the pose they
  // have now) and adds a record of the root's bone hierarchy.
  void AddSkeletalAnimation(const std::string& name, int start, int end, Scene* pScene,
                            const std::string& rootObjectName, const std::string& skinnedObjectName);

  bool Start(float offset, const std::string& name, int cycles, bool startChildAnimation, bool resetOnEnd);
  bool StartBlended(float blendTime, const std::string& name, int cycles, float offset, bool startChildAnimation,
                    bool resetOnEnd);
  bool StartWithParameters(AnimationStartParams& params);
  void Stop(const std::string& name);
  void SetAnimationSpeed(const std::string& name, float speed);
  void SetAnimationSpeed(Animation* pAnimation, float speed);
  // Seconds at the record's speed; 0 for an unknown name, a speed of 0 or an empty range.
  float GetAnimationLength(const std::string& name);
  float GetAnimationLength(const Animation* pAnimation) const;
  bool IsAnimationStarted(const std::string& name);
  bool IsAnimationStarted(const Animation* pAnimation) const;
  bool IsAnyAnimationStarted() const;
  // 0 to 1; 0 before the record is started.
  float GetAnimationProgress(const std::string& name);
  float GetAnimationProgress(const Animation* pAnimation) const;
  Animation* FindAnimation(const std::string& name);
  float GetTime();
  void SetSkinningEnabled(bool bEnabled);

  const Animation* GetCurrent() const { return m_pCurrent; }
  float GetStartMark() const { return m_fStartMark; }
  float GetDuration() const { return m_fDuration; }
  unsigned GetAnimationCount() const { return static_cast<unsigned>(m_Animations.size()); }
  unsigned GetBindingCount() const { return static_cast<unsigned>(m_Bindings.size()); }

  // Script methods: arguments from the top of the stack down, bad ones logged.
  // AddAnimation(name, start, end): a matrix animation of the bound object.
  int AddAnimation(lua_State* L, Object* pObject);
  // Start(name, cycles, startChildAnimation, resetOnEnd) with offset 0.
  int Start(lua_State* L);
  // Stop(name, a boolean that is read and ignored).
  int Stop(lua_State* L);
  // GetAnimationLength(name): one number, 0 on bad parameters.
  int GetAnimationLength(lua_State* L);

 private:
  struct SkeletalBinding {
    std::string name;
    GeomObject* object;
    std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
  };

  void Add(const std::string& name, Object* pObject, int start, int end, int kind);
  // current = the record; its start mark and duration.
  void MakeCurrent(Animation* pAnimation, float startMark);

  Animation* m_pCurrent = nullptr;
  std::vector<std::unique_ptr<Animation>> m_Animations;
  std::vector<SkeletalBinding> m_Bindings;
  CLocalTimer m_Timer;
  float m_fStartMark = 0.0f;
  float m_fDuration = 0.0f;
};
