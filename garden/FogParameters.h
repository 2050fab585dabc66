// The fog of the vegetation that draws with its own vertex shaders (leaves, grass), passed by value.
#pragma once

#include <d3d9.h>

struct FogParameters {
  D3DCOLOR m_dwColor = 0;
  int m_nMode = 0;  // 1 exponential, 2 squared exponential, any other value linear (D3DFOGMODE)
  float m_fDensity = 0.f;
  float m_fLinearStart = 0.f;
  float m_fLinearEnd = 0.f;
};
