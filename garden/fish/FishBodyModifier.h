// The fish body modifier as a boid sees it: the speed factor that the boid feeds it every step
// (how fast the body wave runs compared with swimming at the base speed).
#pragma once

class CFishBodyModifier {
 public:
  void SetSpeedFactor(float factor) { m_fSpeedFactor = factor; }
  float GetSpeedFactor() const { return m_fSpeedFactor; }

 private:
  float m_fSpeedFactor = 1.0f;
};
