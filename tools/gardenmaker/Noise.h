// Deterministic numbers for the garden maker: a seeded integer generator whose values are mapped by
// this code (library distributions differ between versions), and lattice noise that can repeat with
// a period so that textures tile.
#pragma once

#include <cmath>
#include <cstdint>

namespace garden {

// 32-bit integer hash (avalanching), the base of every random value here.
inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
inline uint32_t Hash(int x, int y, uint32_t seed) {
  return Hash(uint32_t(x) * 0x8da6b343U ^ Hash(uint32_t(y) * 0xd8163841U ^ seed));
}

// A seeded sequence: Next() walks a counter through the hash.
class Random {
 public:
  explicit Random(uint32_t seed) : m_State(Hash(seed ^ 0x9e3779b9U)) {}
  uint32_t Next() { return Hash(m_State++); }
  // Uniform in [0, 1).
  float Unit() { return float(Next() >> 8) * (1.0f / 16777216.0f); }
  float Range(float a, float b) { return a + (b - a) * Unit(); }
  int Below(int n) { return int(Next() % uint32_t(n)); }

 private:
  uint32_t m_State;
};

inline float Smooth(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
inline float SmoothStep(float a, float b, float v) {
  const float t = Clamp01((v - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}

// Gradient noise in about [-1, 1] on the integer lattice; the lattice repeats every `period` cells
// in both directions when period > 0.
inline float GradientNoise(float x, float y, uint32_t seed, int period = 0) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  auto Wrap = [period](int i) { return period > 0 ? ((i % period) + period) % period : i; };
  auto Corner = [&](int i, int j, float dx, float dy) {
    const uint32_t h = Hash(Wrap(i), Wrap(j), seed);
    const float angle = float(h >> 8) * (6.2831853f / 16777216.0f);
    return std::cos(angle) * dx + std::sin(angle) * dy;
  };
  const float a = Corner(x0, y0, fx, fy), b = Corner(x0 + 1, y0, fx - 1, fy);
  const float c = Corner(x0, y0 + 1, fx, fy - 1), d = Corner(x0 + 1, y0 + 1, fx - 1, fy - 1);
  const float u = Smooth(fx), v = Smooth(fy);
  return Lerp(Lerp(a, b, u), Lerp(c, d, u), v) * 1.41f;
}

// Octaves of gradient noise, each of twice the frequency and `gain` times the amplitude; periodic
// over `period` cells of the first octave when period > 0.
inline float Fractal(float x, float y, int octaves, uint32_t seed, int period = 0, float gain = 0.5f) {
  float sum = 0.0f, amplitude = 1.0f, norm = 0.0f;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * GradientNoise(x, y, seed + uint32_t(i) * 101U, period);
    norm += amplitude;
    amplitude *= gain;
    x *= 2.0f;
    y *= 2.0f;
    if (period > 0) period *= 2;
  }
  return sum / norm;
}

// Distance to the nearest of one jittered point per cell (cellular noise), periodic like the above.
inline float CellDistance(float x, float y, uint32_t seed, int period = 0) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  float best = 9.0f;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      int cx = x0 + i, cy = y0 + j;
      const int wx = period > 0 ? ((cx % period) + period) % period : cx;
      const int wy = period > 0 ? ((cy % period) + period) % period : cy;
      const uint32_t h = Hash(wx, wy, seed);
      const float px = float(cx) + float(h & 0xFFFF) / 65536.0f, py = float(cy) + float(h >> 16) / 65536.0f;
      best = std::fmin(best, std::hypot(px - x, py - y));
    }
  return best;
}

}  // namespace garden
