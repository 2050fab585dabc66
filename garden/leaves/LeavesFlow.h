// CLeavesFlow: leaves drifting down the stream. Leaves are emitted at a steady rate across the
// stream's start line, travel straight to a point across its end at a fixed speed, wobble sideways
// by gradient noise over the distance travelled, and vanish on arrival; slots and their leaf clones
// are reused.
#pragma once

#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"

class CLeavesFlow;
class GeomObject;
class Scene;
class ShadowVolumesControl;

// One slot of the flow: a travelling leaf or a free one.
class FlowLeaf {
 public:
  explicit FlowLeaf(CLeavesFlow* pFlow) : m_pFlow(pFlow) {}

  // Clones the slot's object on its first use, then travels from start along the unit direction.
  void Start(float speed, const D3DXVECTOR3& start, const D3DXVECTOR3& direction, float length);
  // Also the visible flag of the object and its geometry descendants.
  void SetActive(bool bActive);
  bool IsActive() const { return m_bActive; }
  // One step; a leaf that arrives is hidden and still placed at its final position.
  void Update(float dt);

  GeomObject* GetLeafObject() const { return m_pObject; }
  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
  const D3DXVECTOR3& GetSide() const { return m_vSide; }
  float GetTravelled() const { return m_fTravelled; }
  float GetLength() const { return m_fLength; }
  float GetSpeed() const { return m_fSpeed; }

 private:
  bool m_bActive = false;
  D3DXVECTOR3 m_vPosition{0, 0, 0};
  D3DXVECTOR3 m_vDirection{0, 0, 0};
  float m_fSpeed = 0.0f;
  float m_fTravelled = 0.0f;
  float m_fLength = 0.0f;
  GeomObject* m_pObject = nullptr;
  CLeavesFlow* m_pFlow;
  D3DXVECTOR3 m_vSide{0, 0, 0};
  float m_fNoiseOffset = 0.0f;
  float m_fNoiseFrequency = 0.0f;
  float m_fNoiseStrength = 0.0f;
};

class CLeavesFlow {
 public:
  explicit CLeavesFlow(Scene* pScene) : m_pScene(pScene) {}
  CLeavesFlow(const CLeavesFlow&) = delete;
  CLeavesFlow& operator=(const CLeavesFlow&) = delete;

  // ".LeavesPerSecond", ".MoveSpeed", ".Scale", ".PositionNoise.Strength" and ".PositionNoise.Scale"
  // under the prefix, with their defaults.
  void BindTuning(TuningControl* pTuning, const std::string& prefix);
  // Leaves are emitted only once both the start line and the end are set, and with a template.
  void SetStreamStart(const D3DXVECTOR3& start1, const D3DXVECTOR3& start2);
  void SetStreamEnd(const D3DXVECTOR3& end);
  void AddLeafTemplate(GeomObject* pTemplate);
  // New leaf clones are registered with the control when it is set.
  void SetShadowVolumes(ShadowVolumesControl* pShadowVolumes) { m_pShadowVolumes = pShadowVolumes; }

  // Emits the leaves due by the elapsed time, then moves every travelling leaf.
  void Update(float dt);
  // Starts one leaf at a random point of the start line towards one across the end.
  void EmitLeaf();
  // The first free slot; the slots double (to 100 from none) when all are busy.
  FlowLeaf& AcquireLeaf();
  // A clone of a random template named "<template>_flow_<n>", drawn without depth writes and
  // without an ambient colour of its own, registered by name with the shadow volumes when the flow
  // has them; null without templates.
  GeomObject* CreateLeafObject();

  bool CanEmit() const { return m_bStreamStartSet && m_bStreamEndSet && !m_Templates.empty(); }
  float GetLeavesPerSecond() const { return m_fLeavesPerSecond; }
  float GetMoveSpeed() const { return m_fMoveSpeed; }
  float GetPositionNoiseStrength() const { return m_fPositionNoiseStrength; }
  float GetPositionNoiseScale() const { return m_fPositionNoiseScale; }
  float GetScale() const { return m_fScale; }
  float GetElapsedTime() const { return m_fElapsedTime; }
  float GetEmittedTime() const { return m_fEmittedTime; }
  const std::vector<FlowLeaf>& GetLeaves() const { return m_Leaves; }
  const std::vector<GeomObject*>& GetTemplates() const { return m_Templates; }
  int GetCloneCount() const { return m_nCloneCounter; }
  int GetActiveCount() const;

 private:
  std::vector<FlowLeaf> m_Leaves;
  float m_fLeavesPerSecond = 1.0f;
  float m_fEmittedTime = 0.0f;
  float m_fElapsedTime = 0.0f;
  D3DXVECTOR3 m_vStreamStart1{0, 0, 0};
  D3DXVECTOR3 m_vStreamStart2{0, 0, 0};
  D3DXVECTOR3 m_vStreamEnd{0, 0, 0};
  bool m_bStreamStartSet = false;
  bool m_bStreamEndSet = false;
  std::vector<GeomObject*> m_Templates;
  Scene* m_pScene;
  int m_nCloneCounter = 0;
  float m_fPositionNoiseStrength = 20.0f;
  float m_fPositionNoiseScale = 0.01f;
  float m_fMoveSpeed = 50.0f;
  float m_fScale = 1.0f;
  ShadowVolumesControl* m_pShadowVolumes = nullptr;
  TuningControl::CHandlerOwner m_TuningHandlers;
};

// The garden's stream over the scene: the "LeavesFlow" tuning values, the templates
// "Leaf_Vellin\d\d", the start line between "Leafstream_start01" and "Leafstream_start02" and the
// end at "Leafstream_end01" (each raised by 1) when all three markers exist, the shadow volumes
// (may be null), then 1000 steps of 0.15 s so that the stream is full from the first frame.
std::shared_ptr<CLeavesFlow> CreateGardenLeavesFlow(Scene* pScene, TuningControl* pTuning,
                                                    ShadowVolumesControl* pShadowVolumes);
