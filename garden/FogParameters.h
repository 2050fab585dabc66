// The fog of the vegetation that draws with its own vertex shaders (leaves, grass), passed by value.
#pragma once

#include <d3d9.h>

#include <cmath>

struct FogParameters {
  D3DCOLOR m_dwColor = 0;
  int m_nMode = 0;  // 1 exponential, 2 squared exponential, any other value linear (D3DFOGMODE)
  float m_fDensity = 0.f;
  float m_fLinearStart = 0.f;
  float m_fLinearEnd = 0.f;
};

// 1 / (end - start) for the shaders' linear fog; where start and end meet (or the range is too
// small to invert) a steep but finite slope, so that the fog steps from none to full at the end
// distance and the factor there is 0, not NaN.
inline float FogRangeReciprocal(float start, float end) {
  const float range = end - start;
  return range != 0.f && std::isfinite(1.f / range) ? 1.f / range : 1e30f;
}
