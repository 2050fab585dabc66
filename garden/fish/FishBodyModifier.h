// CFishBodyModifier bends a fish made of a chain of segment objects (head first): each segment turns
// about its own y axis by the curvature of a guiding curve, stronger toward the tail, plus a sine
// wave that runs along the body. It sits in each segment object's modifier list; the first segment
// applied in a frame recomputes the whole body, the others reuse it. A boid feeds it its speed
// ratio so that the wave runs faster when the fish swims faster.
#pragma once

#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

#include "Object.h"
#include "Timer.h"

// The curve a fish body follows, by distance along it.
class IBodyCurve {
 public:
  virtual void GetPointAt(D3DXVECTOR3* pOut, float distance) = 0;
  virtual void GetTangentAt(D3DXVECTOR3* pOut, float distance) = 0;

 protected:
  ~IBodyCurve() = default;
};

struct FishBodySegment {
  Object* object;
  float distance;  // along the chain from the first segment
  float angle;     // radians
  CLocalTimer timer;
  D3DXMATRIX baseMatrix;  // the object's local matrix when it was added
};

class CFishBodyModifier final : public ObjectModifier {
 public:
  CFishBodyModifier();
  CFishBodyModifier(const CFishBodyModifier&) = delete;
  CFishBodyModifier& operator=(const CFishBodyModifier&) = delete;
  ~CFishBodyModifier() = default;

  void Apply(Object* pObject) override;
  std::string GetName() override { return "FishBodyModifier"; }

  // Appends a segment for the object; neither the objects nor the curve are owned.
  void AddSegment(Object* pObject);
  void SetWaveParameters(float waveSpeed, float waveNumber, float amplitude, float attenuation);
  void SetMaxAngle(float radians) { m_fMaxAngle = radians; }
  void SetSpeedFactor(float factor) { m_fSpeedFactor = factor; }
  float GetSpeedFactor() const { return m_fSpeedFactor; }
  void SetCurveSource(IBodyCurve* pCurve) { m_pCurve = pCurve; }
  // Recomputes every segment's angle.
  void UpdateBodyCurve();

  float GetPhase() const { return m_fPhase; }
  unsigned GetSegmentCount() const { return static_cast<unsigned>(m_Segments.size()); }
  float GetSegmentDistance(unsigned index) const { return m_Segments[index].distance; }

 private:
  float m_fPhase;
  float m_fWaveSpeed = 10.0f;
  float m_fWaveNumber = 0.015f;
  float m_fWaveAmplitude = 1.0f;
  float m_fWaveAttenuation = 10.0f;
  std::vector<FishBodySegment> m_Segments;
  std::map<Object*, int> m_SegmentIndex;
  IBodyCurve* m_pCurve = nullptr;
  CLocalTimer m_UpdateTimer;
  float m_fMaxAngle = 3.1415927f;
  float m_fSpeedFactor = 1.0f;
};
