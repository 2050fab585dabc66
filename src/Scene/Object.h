// Object: the base of every scene node. A name, a parent and children, a local matrix and the
// world matrix computed from it once per frame, a key-matrix animation read from the scene archive,
// per-object modifiers, billboard turns and JSON metadata.
#pragma once

#include <d3dx9.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Timer.h"
#include "WorldPosition.h"

class CLog;
class Camera;
class Object;
namespace ScenePack {
class Matrix;
class ObjectProperties;
}  // namespace ScenePack

// Changes an object's placement every frame. Objects hold plain pointers and never delete one.
class ObjectModifier {
 public:
  virtual void Apply(Object* pObject) = 0;
  virtual std::string GetName() { return "Undefined"; }

 protected:
  ~ObjectModifier() = default;
};

class Object : public IWorldPosition {
 public:
  enum Type { kGeomObject = 0, kLight = 1, kCamera = 2, kObject = 3 };
  typedef std::vector<D3DXMATRIX, TAligned16Allocator<D3DXMATRIX>> MatrixVector;

  struct AnimationEvent {
    float time;  // animation time, seconds
    std::function<void(int, Object*, float)> callback;
    int argument;
  };
  struct KeyCallback {
    int32_t key;
    void (*callback)();
  };
  struct MatrixFrame {
    float time;  // seconds
    D3DXMATRIX matrix;
  };
  // The playback state of the key-matrix animation.
  struct TransformTrack {
    TransformTrack();
    D3DXMATRIX blendFrom;
    bool started = false;
    int32_t loopCount = 0;  // -1 plays for ever
    float duration = 0.0f;
    float start = 0.0f;
    bool rewindOnFinish = false;
    float lastTime = 0.0f;
    CLocalTimer timer;
    bool enabled = true;
    bool blending = false;
    float blendTime = 0.0f;
  };

  // From the archive record: the key track resampled to a uniform frame grid.
  explicit Object(const ScenePack::ObjectProperties& properties);
  explicit Object(const std::string& name);
  // A copy under a new name, attached beside the source when the source has a parent.
  Object(const Object& source, const std::string& name);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Every field, key vectors shared.
  void CopyFrom(const Object& source);

  // Scene objects live on 16-byte boundaries so that matrix work can use four floats at a time.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  // Slot order is kept by every derived class; new operations go after it.
  virtual int GetType() { return kObject; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsTransparent() { return false; }
  virtual void ReservedHook1(void*) {}
  virtual void ReservedHook2(void*) {}
  virtual void ReservedHook3(void*) {}
  virtual void UpdateWorldMatrix(const D3DXMATRIX* pParentWorld);
  virtual void UpdateAnimation() {}
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  // The translation row of the world matrix.
  const float* GetWorldPosition() override { return &m_mWorld._41; }
  virtual const float* GetLocalPosition() { return &m_mLocal._41; }
  virtual void MakeDynamic();
  virtual bool SetShowDebugInfo(bool bShow) {
    m_bShowDebugInfo = bShow;
    return true;
  }
  virtual bool GetShowDebugInfo() { return m_bShowDebugInfo; }

  // Hierarchy. Children are not owned: the scene that registered them deletes them.
  void AddChild(Object* pChild);
  void RemoveChild(Object* pChild);
  Object* GetParent() const { return m_pParent; }
  const std::string& GetParentName() const { return m_ParentName; }
  unsigned GetChildCount() const { return static_cast<unsigned>(m_Children.size()); }
  Object* GetChild(unsigned index) const { return index < m_Children.size() ? m_Children[index] : nullptr; }
  bool HasChild(Object* pChild) const;
  // Every direct child in order, then the same below each child in order.
  void ForEachDescendant(const std::function<void(Object*)>& f);
  // The per-frame walk: debug drawing and modifiers of this object, then for each child its
  // animation, its world matrix and its own walk.
  void UpdateHierarchy();
  // The names of the subtree to the main log, one more tab per level.
  void PrintHierarchy(const std::string& indent);

  const std::string& GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }

  void SetTransform(const D3DXMATRIX& m);
  void SetPosition(const D3DXVECTOR3& p);
  void SetStatic(bool bStatic) { m_bStatic = bStatic; }
  bool IsStatic() const { return m_bStatic; }
  void SetBillboard() { m_bBillboard = true; }
  void SetBillboardFree() { m_bBillboardAxial = false; }
  bool IsBillboard() const { return m_bBillboard; }
  bool IsBillboardAxial() const { return m_bBillboardAxial; }
  bool IsBillboardUpAligned() const { return m_bBillboardUpAligned; }
  float DistanceToWorldPosition(float x, float y, float z) const;
  float DistanceToLocalPosition(float x, float y, float z) const;
  float GetFrameTime() const { return m_fFrameTime; }
  // The animation's start and end from the archive, in milliseconds.
  int32_t GetAnimTimeStart() const { return m_nAnimTimeStart; }
  int32_t GetAnimTimeEnd() const { return m_nAnimTimeEnd; }
  const nlohmann::json& GetMetadata() const { return m_Metadata; }

  // Matrix animation; times in milliseconds, blend time in seconds.
  void StartAnimation(unsigned from, unsigned to, float speed, int loops, bool recursive, bool rewindOnFinish,
                      float offsetMs);
  void StartAnimationBlended(unsigned from, unsigned to, float speed, float blendTime, int loops, bool recursive,
                             bool rewindOnFinish, float offsetMs);
  void StopAnimation(bool recursive, bool resetToFirstFrame);
  // Always the whole subtree.
  void SetAnimationSpeed(float speed);
  float GetAnimationSpeed() { return static_cast<float>(m_Track.timer.GetSpeed()); }
  void SetAnimationEnabled(bool enabled, bool recursive);
  bool IsAnimationEnabled() const { return m_Track.enabled; }
  bool IsAnimationStarted(bool includeDescendants);
  bool IsAnimated() const { return m_pMatrices->size() > 1; }
  unsigned GetMatrixFrameCount() const { return static_cast<unsigned>(m_pMatrices->size()); }
  // One process-wide record, overwritten by each call.
  const MatrixFrame& GetFirstMatrixFrame() const;
  float GetAnimationTimeMs();
  float GetAnimationProgress();
  void AddMatrixFrame(unsigned timeMs, const D3DXMATRIX& m);
  void ClearMatrixFrames();
  void SetReversed(bool reversed);
  bool IsReversed() const { return m_bReversed; }
  // Private copies of the key matrices and times.
  void DetachTracks();
  void AddAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback, int argument);
  void ClearAnimationEvents() { m_Events.clear(); }
  void AddKeyCallback(int32_t key, void (*callback)()) { m_KeyCallbacks.push_back({key, callback}); }

  const MatrixVector& GetKeyMatrices() const { return *m_pMatrices; }
  const std::vector<float>& GetKeyTimes() const { return *m_pFrameTimes; }
  const std::vector<int32_t>& GetFrameTable() const { return m_FrameTable; }
  float GetFrameDuration() const { return m_fFrameDuration; }
  const TransformTrack& GetTrack() const { return m_Track; }

  // Modifiers, applied in order on every hierarchy update.
  void AddModifier(ObjectModifier* pModifier) { m_Modifiers.push_back(pModifier); }
  // Starts running on the hierarchy update after the next one.
  void QueueModifier(ObjectModifier* pModifier) { m_NewModifiers.push_back(pModifier); }
  void RemoveModifier(ObjectModifier* pModifier);
  int GetModifierCount() const { return static_cast<int>(m_Modifiers.size()); }
  ObjectModifier* GetModifier(int index) const;
  // The n-th modifier of that name (0 the first); null for n < 0 or too few matches.
  ObjectModifier* FindModifier(const std::string& name, int n) const;

  void DrawDebugInfo();

  alignas(16) D3DXMATRIX m_mLocal;
  D3DXMATRIX m_mWorld;

 protected:
  void SampleTrack();
  void TurnBillboard(Camera* pCamera);

  TransformTrack m_Track;
  std::vector<Object*> m_Children;
  bool m_bStatic = false;
  std::string m_Name;
  std::vector<ObjectModifier*> m_Modifiers;
  std::vector<ObjectModifier*> m_NewModifiers;
  Object* m_pParent = nullptr;
  std::string m_ParentName;
  int32_t m_nAnimTimeStart = 0;
  int32_t m_nAnimTimeEnd = 0;
  std::shared_ptr<MatrixVector> m_pMatrices;
  std::shared_ptr<std::vector<float>> m_pFrameTimes;
  float m_fFrameDuration = 0.0f;
  std::vector<int32_t> m_FrameTable;
  std::vector<KeyCallback> m_KeyCallbacks;
  bool m_bHasChildren = false;
  bool m_bBillboard = false;
  bool m_bBillboardAxial = false;
  bool m_bBillboardUpAligned = false;
  float m_fFrameTime = 0.0f;
  float m_fLastSampleTime = 0.0f;
  std::vector<AnimationEvent> m_Events;
  bool m_bReversed = false;
  bool m_bShowDebugInfo = false;
  nlohmann::json m_Metadata;
};

// out = a * (1 - t) + b * t, element by element.
void LerpMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float t, D3DXMATRIX* out);
// Four rows of "%f %f %f %f\n".
void PrintMatrix(CLog* log, const D3DXMATRIX& m);
// Translation, scale (column lengths of the upper 3x3) and rotation (normalised columns).
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation);
// The camera billboards turn toward; null keeps their plain world matrices.
void SetCurrentCamera(Camera* pCamera);
Camera* GetCurrentCamera();
