// Smooth noise for object placement and vertices: a three-axis noise source over its own clocks, the
// modifiers that turn, shift or scale an object by it, and the vertex displacers of the same family.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

#include "Object.h"
#include "Timer.h"

class Camera;
class Mesh;

// Three axes of gradient noise, each sampled along its own clock; scaled or mapped into a range, and
// faded in or out.
class CNoiseCoord {
 public:
  CNoiseCoord();

  // The current noise. The vector is shared by every noise source and overwritten by the next call
  // of any of them: copy it at once.
  const D3DXVECTOR3& GetNoise();
  // Tests: the shared result back to zero.
  static void ResetSharedNoise();

  // The speeds of the three clocks; a clock's time stays continuous across a change.
  void SetFrequency(float f) { SetFrequency(f, f, f); }
  void SetFrequency(const D3DXVECTOR3& f) { SetFrequency(f.x, f.y, f.z); }
  void SetFrequency(float x, float y, float z);
  D3DXVECTOR3 GetFrequency();

  // Signed noise times the strength. An axis is switched on once its strength exceeds 1e-6 and is
  // never switched off again.
  void SetStrength(float s) { SetStrength(s, s, s); }
  void SetStrength(const D3DXVECTOR3& s) { SetStrength(s.x, s.y, s.z); }
  void SetStrength(float x, float y, float z);
  const D3DXVECTOR3& GetStrength() const { return m_vStrength; }
  // Noise 0..1 mapped onto low..high.
  void SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low);
  // out[0] the low end, out[1] the high end.
  void GetRange(D3DXVECTOR3 out[2]) const;

  // The noise-space start, taken by the first GetNoise; later changes do not move it.
  void SetOffset(float o) { SetOffset(o, o, o); }
  void SetOffset(const D3DXVECTOR3& o) { m_vOffset = o; }
  void SetOffset(float x, float y, float z) { m_vOffset = D3DXVECTOR3(x, y, z); }
  void SetScale(float s) { m_vScale = D3DXVECTOR3(s, s, s); }
  void SetScale(const D3DXVECTOR3& s) { m_vScale = s; }
  const D3DXVECTOR3& GetScale() const { return m_vScale; }
  void SetPosition(const D3DXVECTOR3& p) { m_vPosition = p; }

  // Fades the result's factor to `to` over the duration in seconds; at once for a zero duration.
  void StartFade(float to, float duration);

 protected:
  CLocalTimer m_TimerX;
  CLocalTimer m_TimerY;
  CLocalTimer m_TimerZ;
  D3DXVECTOR3 m_vStart;
  D3DXVECTOR3 m_vPosition;
  D3DXVECTOR3 m_vScale;
  D3DXVECTOR3 m_vOffset;
  D3DXVECTOR3 m_vStrength;
  D3DXVECTOR3 m_vRangeLow;
  bool m_bSigned = true;
  bool m_bRange = false;
  bool m_bAxisX = false;
  bool m_bAxisY = false;
  bool m_bAxisZ = false;
  float m_fFade = 1.0f;
  bool m_bFading = false;
  CLocalTimer m_FadeTimer;
  float m_fFadeFrom = 0.0f;
  float m_fFadeTo = 0.0f;
};

// Turns the object about its own origin by the noise angles: Y, then X, then Z.
class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object* pObject) override;
  std::string GetName() override { return "NoiseRotation"; }
};

// Shifts the object along the world axes by the noise.
class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object* pObject) override;
  std::string GetName() override { return "NoiseTranslation"; }
};

// Scales the object about its own origin by the noise. Nothing in the program makes one.
class CNoiseScaling : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object* pObject) override;
  std::string GetName() override { return "NoiseScaling"; }
};

// Displaces the vertices of a geometry object's meshes by noise that drifts through space and
// time, optionally weaker near the object's origin and fading out with the camera's distance.
class MaxNoiseModifier : public ObjectModifier {
 public:
  struct RestVertex {
    float x, y, z;
    float distance;
    float falloff;
  };

  MaxNoiseModifier();

  void Apply(Object* pObject) override;

  void SetParameters(float scale, float frequency, float phaseOffset, const D3DXVECTOR3& strength, bool falloff);
  void SetScale(float scale) { m_fScale = scale; }
  void SetFrequency(float frequency) { m_fFrequency = frequency; }
  void SetStrength(const D3DXVECTOR3& strength) { m_vStrength = strength; }
  void SetPhaseOffset(float phaseOffset);
  void SetFalloff(bool falloff);
  void SetDistanceFade(bool enabled, float fadeNear, float fadeFar);
  void SetDrift(const D3DXVECTOR3& direction, float speed);
  // The camera every modifier measures its distance fade from; the scene sets it each frame.
  static void SetCamera(Camera* pCamera);
  static Camera* GetCamera();

  float GetPhase() const { return m_fPhase; }
  const D3DXVECTOR3& GetDrift() const { return m_vDrift; }
  const std::vector<std::vector<RestVertex>>& GetRestVertices() const { return m_RestVertices; }

 private:
  void Initialise(Object* pObject);

  float m_fScale = 1.0f;
  float m_fFrequency = 1.0f;
  float m_fPhaseOffset = 0.0f;
  D3DXVECTOR3 m_vStrength{0, 0, 0};
  std::vector<std::vector<RestVertex>> m_RestVertices;
  std::vector<std::vector<D3DXVECTOR3>> m_RestPositions;
  bool m_bInitialised = false;
  bool m_bFalloff = false;
  float m_fPhase = 0.0f;
  CLocalTimer m_Timer;
  bool m_bDistanceFade = false;
  float m_fFadeNear = 0.0f;
  float m_fFadeFar = 100.0f;
  float m_fLastTime = 0.0f;
  D3DXVECTOR3 m_vDrift{0, 0, 0};
  D3DXVECTOR3 m_vDriftDirection{0, 0, 0};
  float m_fDriftSpeed = 0.0f;
};

// params: time scale, position scale, strength x, y, z.
void NoiseDisplacePoint(D3DXVECTOR3* out, const D3DXVECTOR3& p, float t, const float params[5]);

// Moves every vertex of a set of meshes back and forth around its rest position, further and faster
// the further the vertex lies from a centre. Nothing in the program makes one.
class VertexWobble {
 public:
  struct Parameters {
    Parameters() = default;
    // Axes a > 0, b > 0, c > 0; offsets 0..(a, b, c); speeds d..e on every axis.
    Parameters(float a, float b, float c, float d, float e);
    bool enabled[3] = {false, false, false};
    D3DXVECTOR3 offsetMin{0, 0, 0};
    D3DXVECTOR3 offsetMax{0, 0, 0};
    D3DXVECTOR3 speedMin{0, 0, 0};  // units per millisecond
    D3DXVECTOR3 speedMax{0, 0, 0};
  };
  struct VertexState {
    D3DXVECTOR3 rest;
    float distance;  // from the centre, over the largest distance
    float offset[3];
    float target[3];
    float speed[3];
  };

  VertexWobble(const Parameters& parameters, const D3DXVECTOR3& centre);

  // Moves the meshes' vertices by the milliseconds since the last call (ClockTimeGetTime) and marks
  // them for upload. The first call records the rest positions and moves nothing.
  void Apply(const std::vector<Mesh*>& meshes);
  const std::vector<std::vector<VertexState>>& GetStates() const { return m_States; }

 private:
  void Record(const std::vector<Mesh*>& meshes);
  void DrawTarget(VertexState& v, int axis, float sign) const;

  Parameters m_Parameters;
  D3DXVECTOR3 m_vCentre;
  std::vector<std::vector<VertexState>> m_States;
  bool m_bRecorded = false;
  DWORD m_nLastTime = 0;
};
