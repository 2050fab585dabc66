// The fog record: colour, mode and range, as the fixed-function fog and the vegetation's own vertex
// shaders take it, passed by value.
#pragma once

#include <d3d9.h>

#include <cmath>

struct FogParameters {
  D3DCOLOR m_dwColor = 0;
  int m_nMode = 0;  // D3DFOGMODE; the vegetation's shaders read any value but 1 and 2 as linear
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
