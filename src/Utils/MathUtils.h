// Small single-precision maths helpers shared by the animators, the renderer and the garden.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <cstring>
#include <string>

// The bit pattern of a float, as render, sampler and texture-stage states take float values.
inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

inline bool IsZero(const D3DXVECTOR3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The vector at length 1.
inline D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

struct MathVector3 {
  float x, y, z;
};

// Truncation toward zero into an int: what does not fit saturates, NaN gives 0.
int SaturatingInt(float value);
// A tuned count that sizes something: truncated, 0 for a negative value or NaN, at most limit.
int BoundedCount(float value, int limit);
// BoundedCount of the tuning value `name`, with a logged error when the value is above limit.
int TunedCount(const std::string& name, float value, int limit);

// high wins when low > high.
float Clamp(float value, float low, float high);
// min + rand() / 32767 * (max - min); max itself can come out.
float RandomRange(float min, float max);
// Square root from a 65,536-entry mantissa table; for non-negative inputs. The lowest 8 mantissa
// bits of x are ignored.
float FastSqrt(float x);
// -1 for negative values, else 1 (zero gives 1).
float Sign(float x);
// t * a + (1 - t) * b.
float Lerp(float t, float a, float b);
float Atan2f(float y, float x);
// Angle from a to b in [0, pi]; signed: in [-pi, pi], negative when a x b points away from axis.
float AngleBetween(const MathVector3& a, const MathVector3& b, bool isSigned, const MathVector3& axis);
