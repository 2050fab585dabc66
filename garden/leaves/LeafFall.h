// LeafFall: leaves dropping from the trees. Each leaf fall owns round start areas (marker objects),
// leaf templates and a pool of leaf clones; leaves start at random points of the areas, fall along
// a base direction disturbed by noise, tumble and sway by two noise modifiers, and go back to the
// pool below a height. How many fall at once and how often one starts follows a random blend of
// three presets (Max, Med, Min). Every value is a tuning value under the creator's key prefix.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NoiseModifiers.h"
#include "TuningControl.h"

class GeomObject;
class LeafFall;
class Scene;

// a at t = 0, b at t = 1, zero slope at both ends.
float CosineInterpolate(float a, float b, float t);
float LinearInterpolate(float a, float b, float t);
// The value truncated towards zero into an unsigned 32-bit number, as a float: -1 and below wrap
// modulo 2^32; a value that is not a number gives 0.
float LeafFallWhole(float value);

// One pooled leaf: its clone in the scene and the noise that moves it. The clone keeps pointers to
// the leaf's two modifiers while the leaf lives; the leaf takes them out again when it goes.
class Leaf {
 public:
  // Inactive and hidden at the object's current world position.
  Leaf(LeafFall* pOwner, GeomObject* pObject);
  ~Leaf();
  Leaf(const Leaf&) = delete;
  Leaf& operator=(const Leaf&) = delete;

  // The strength and frequency handlers of the fall noise, the rotation and the translation.
  void BindTuning(TuningControl* pTuning, const std::string& prefix);
  // Stores the position; the local matrix becomes Scaling(Scale) x Translation(position).
  void UpdateMatrix(const D3DXVECTOR3& position);
  // Falls from the position at a newly drawn speed.
  void Start(const D3DXVECTOR3& position);
  // One fall step; below the leaf fall's DestHeight the leaf goes back to the pool.
  void Move(float dt);
  // Also the visible flag of the object itself (not of its children).
  void SetActive(bool bActive);
  bool IsActive() const { return m_bActive; }
  const D3DXVECTOR3* GetPosition() const { return &m_vPosition; }
  float GetSpeed() const { return m_fSpeed; }
  GeomObject* GetLeafObject() const { return m_pObject; }
  CNoiseCoord& GetFallNoise() { return m_FallNoise; }
  CNoiseRotation& GetRotation() { return m_Rotation; }
  CNoiseTranslation& GetTranslation() { return m_Translation; }

 private:
  bool m_bActive = false;
  float m_fSpeed = 10.0f;
  GeomObject* m_pObject;
  LeafFall* m_pOwner;
  D3DXVECTOR3 m_vPosition{0, 0, 0};
  CNoiseCoord m_FallNoise;
  CNoiseRotation m_Rotation;
  CNoiseTranslation m_Translation;
  TuningControl::CHandlerOwner m_TuningHandlers;
};

class LeafFall {
 public:
  struct Preset {
    Preset() = default;
    Preset(uint32_t numLeaves, float interval, float leavesTime)
        : NumLeaves(numLeaves), MinInterval(interval), MaxInterval(interval), LeavesTime(leavesTime) {}
    uint32_t NumLeaves = 0;
    float MinInterval = 0.0f;
    float MaxInterval = 0.0f;
    float LeavesTime = 0.0f;
  };

  LeafFall();
  // Releases the leaves and with them their modifiers; the clones stay in the scene, which must
  // still be alive.
  ~LeafFall();
  LeafFall(const LeafFall&) = delete;
  LeafFall& operator=(const LeafFall&) = delete;

  void SetScene(Scene* pScene) { m_pScene = pScene; }
  Scene* GetScene() const { return m_pScene; }
  void AddArea(GeomObject* pArea) { m_Areas.push_back(pArea); }
  // Null is ignored.
  void AddLeafMesh(GeomObject* pMesh);
  // Creates the missing keys with their defaults and binds every key; the Max.NumLeaves handler,
  // which runs first, builds the pool.
  void RegisterPresetTuning(TuningControl* pTuning, const std::string& prefix);
  // Grows the pool to Max.NumLeaves clones of the templates in turn; nothing without areas.
  void AddLeafObject();
  void Update(float dt);
  // A new random blend of the presets into the current values.
  void ChoosePreset();
  // A uniformly random point of a random area's disc, at the marker's height.
  D3DXVECTOR3 GetRandomAreaPoint();
  // Console lines and area circles in the debug overlay.
  void PrintStats();

  void SetMaxNumLeaves(int count);
  void SetMinNumLeaves(int count);
  void SetMedNumLeaves(int count);
  // Normalised unless its length is 0.
  void SetBaseFallDirection(float x, float y, float z);
  const D3DXVECTOR3* GetBaseFallDirection() const { return &m_vBaseFallDirection; }

  const Preset& GetMaxPreset() const { return m_Max; }
  const Preset& GetMinPreset() const { return m_Min; }
  const Preset& GetMedPreset() const { return m_Med; }
  const Preset& GetCurrent() const { return m_Current; }
  float GetClock() const { return m_fClock; }
  float GetNextStartTime() const { return m_fNextStartTime; }
  float GetNextBlendTime() const { return m_fNextBlendTime; }
  float GetAreaRadius() const { return m_fAreaRadius; }
  float GetMinSpeed() const { return m_fMinSpeed; }
  float GetMaxSpeed() const { return m_fMaxSpeed; }
  float GetScale() const { return m_fScale; }
  float GetDestHeight() const { return m_fDestHeight; }
  const std::string& GetPrefix() const { return m_Prefix; }
  const std::vector<GeomObject*>& GetAreas() const { return m_Areas; }
  const std::vector<GeomObject*>& GetLeafMeshes() const { return m_LeafMeshes; }
  const std::vector<std::shared_ptr<Leaf>>& GetLeaves() const { return m_Leaves; }
  int GetActiveCount() const;

 private:
  Scene* m_pScene = nullptr;
  std::vector<GeomObject*> m_Areas;
  std::vector<GeomObject*> m_LeafMeshes;
  std::vector<std::shared_ptr<Leaf>> m_Leaves;
  TuningControl* m_pTuning = nullptr;
  Preset m_Max{20, 0.5f, 3.0f};
  Preset m_Min{5, 1.5f, 10.0f};
  Preset m_Med{10, 0.8f, 20.0f};
  Preset m_Current;
  float m_fNextBlendTime = -1.0f;
  float m_fClock = 0.0f;
  float m_fNextStartTime = 0.0f;
  float m_fAreaRadius = 0.0f;
  D3DXVECTOR3 m_vBaseFallDirection{0, 0, -1};
  std::string m_Prefix;
  float m_fMinSpeed = 0.0f;
  float m_fMaxSpeed = 0.0f;
  float m_fScale = 1.0f;
  float m_fDestHeight = 0.0f;
  TuningControl::CHandlerOwner m_TuningHandlers;
};

// Leaf falls by area word, in byte order of the words.
typedef std::map<std::string, std::shared_ptr<LeafFall>> LeafFallMap;
// The scene's leaf falls: one per word of the markers "Leaffall_<word><digits>", with the templates
// "Leaf_<word><digits>" of that word, each registered under "Leaffalls.<word>." once every marker
// and template is collected. A template whose word has no marker is logged and left out.
void CreateLeafFalls(Scene* pScene, TuningControl* pTuning, LeafFallMap* pLeafFalls);
