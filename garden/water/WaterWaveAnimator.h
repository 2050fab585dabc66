// WaterWaveAnimator: lifts the vertices of a geometry object's first mesh with four travelling waves
// that fade in and out over their lifetimes, and recomputes the vertex normals. The garden does not
// create one; the pond shades the water surface by itself.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "Timer.h"

class Object;

struct WaterWave {
  static const int kNoiseSize = 30;

  // A wave of random direction, length, speed, lifetime and noise, starting now.
  WaterWave();
  // Seconds since the wave started.
  double GetAge() { return m_Timer.GetTime(); }

  CLocalTimer m_Timer;
  float m_fLifetime;
  float m_fFade = 1.f;
  float m_fAmplitude = 0.f;  // nothing changes it
  float m_fSpeed;
  float m_fLength;
  D3DXVECTOR3 m_vDirection;
  float m_fNoiseSeed;
  float m_fNoiseScale;
  float m_fRandom;
  float m_Noise[kNoiseSize][kNoiseSize];
};

class WaterWaveAnimator {
 public:
  static const unsigned kWaveCount = 4;

  struct Vertex {
    D3DXVECTOR3 position;
    float height = 0.f;
    D3DXVECTOR3 normal;
    // The neighbours in +x and +y direction, -1 where there is none.
    int nextX = -1;
    int nextY = -1;
  };

  // Moves the first mesh of a geometry object; other objects are left alone. The first call takes
  // the mesh's vertices and neighbours; later calls expect the same mesh.
  void Update(Object* pObject);

  std::vector<WaterWave>& GetWaves() { return m_Waves; }
  const std::vector<Vertex>& GetVertices() const { return m_Vertices; }

 private:
  bool TakeVertices(Object* pObject);
  void UpdateWaves();

  std::vector<Vertex> m_Vertices;
  std::vector<WaterWave> m_Waves;
};
