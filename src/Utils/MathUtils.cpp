/*
 * Supplies float helpers for ranges, angles, a table-driven square root and conversions to int
 * that test the range before the cast. The root table is filled during static initialisation, so
 * FastSqrt must not be called from another file's static constructors, which may run first.
 * TunedCount only adds a log line to BoundedCount.
 */
#include "MathUtils.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "Log.h"

namespace {

float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof(f));
  return f;
}

// Mantissas of the square roots of [2, 4) (entries below 32768) and [1, 2) (the rest).
struct SqrtTable {
  uint32_t entries[65536];
  SqrtTable() {
    for (uint32_t i = 0; i < 65536; ++i) {
      uint32_t inputBits = i < 32768 ? (0x40000000u | (i << 8)) : (0x3F800000u | ((i - 32768) << 8));
      entries[i] = FloatBits((float)std::sqrt((double)BitsFloat(inputBits))) & 0x007FFFFFu;
    }
  }
};

const SqrtTable g_SqrtTable;

}  // namespace

float Clamp(float value, float low, float high) {
  float m = value > low ? value : low;
  return m > high ? high : m;
}

float RandomRange(float min, float max) { return min + ((float)rand() / 32767.0f) * (max - min); }

float FastSqrt(float x) {
  uint32_t b = FloatBits(x);
  if (b == 0) return 0.0f;
  // Halves the exponent; the mask also drops the sign bit that wrapping leaves for x below 1. For
  // 9 this part is 2 and the table supplies the mantissa of 1.5, the root of 2.25, giving 3.
  uint32_t exponent = (((b - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  return BitsFloat(exponent | g_SqrtTable.entries[(b >> 8) & 0xFFFF]);
}

float Sign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// t = 1 gives a and t = 0 gives b.
float Lerp(float t, float a, float b) { return t * a + (1.0f - t) * b; }

float Atan2f(float y, float x) { return (float)std::atan2((long double)y, (long double)x); }

float AngleBetween(const MathVector3& a, const MathVector3& b, bool isSigned, const MathVector3& axis) {
  MathVector3 c = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  float s = 1.0f;
  if (isSigned) s = Sign(c.x * axis.x + c.y * axis.y + c.z * axis.z);
  float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  float dot = a.x * b.x + a.y * b.y + a.z * b.z;
  // Both arguments scale with the two lengths, so a and b need not be normalised.
  return std::atan2(length * s, dot);
}

int SaturatingInt(float value) {
  if (std::isnan(value)) return 0;
  // As a float this limit is 2147483648; the next float below, 2147483520, still fits an int.
  if (value >= 2147483647.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

int BoundedCount(float value, int limit) {
  if (!(value > 0.0f)) return 0;
  return value >= static_cast<float>(limit) ? limit : static_cast<int>(value);
}

int TunedCount(const std::string& name, float value, int limit) {
  if (value > static_cast<float>(limit))
    LogPrintf(GetMainLog(), "Error: %s %g is more than the most allowed, %d; %d used.\n", name.c_str(), value,
              limit, limit);
  return BoundedCount(value, limit);
}
