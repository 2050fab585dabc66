/*
 * Computes gradient noise by hashing the eight corners of the unit cube around a point and
 * blending their gradients. GradientNoise3 splits each coordinate into a cell number and a
 * fraction; the cell numbers walk the permutation table to a hash per corner, and Grad turns each
 * hash and the offset from that corner into a value. The table is shared state, filled on the
 * first call.
 */
#include "GradientNoise.h"

#include <cmath>
#include <cstdint>

namespace {

// The permutation of the reference implementation of improved noise.
const unsigned char kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The table is held twice so that sums need no wrapping: an entry plus a cell number is at most
// 255 + 255 = 510, and the next corner reads 511.
int p[512];
bool permutationBuilt = false;

// Floor without a library call: adding and removing 2^23 rounds to a whole number.
inline float FastFloor(float c) {
  // Floats from 2^23 up have no fraction bits, so values outside this range are whole already and
  // pass through.
  const float kTwo23 = 8388608.0f;
  float f = c;
  if (c < kTwo23 && c > -kTwo23) {
    float s = c < 0.0f ? -kTwo23 : kTwo23;
    f = (c + s) - s;
  }
  // The rounding goes to the nearest whole number, so it may land above c: 2.7 becomes 3 and is
  // lowered to 2, and -2.3 becomes -2 and is lowered to -3.
  if (f > c) f -= 1.0f;
  return f;
}

// Runs from 0 to 1 with zero first and second derivatives at both ends, which lets neighbouring
// cells join without a visible seam.
inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float NoiseLerp(float t, float a, float b) { return a + t * (b - a); }

// The low four bits choose two of the three axes and their signs: hash 5 gives -x + z.
inline float Grad(int hash, float x, float y, float z) {
  int h = hash & 15;
  float a = h < 8 ? x : y;
  float b = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) ? -a : a) + ((h & 2) ? -b : b);
}

// The low eight bits of a whole float. Floats beyond 2^62 are multiples of 256, and a non-number
// has no cell: both give 0 instead of an undefined conversion.
int LatticeCell(float whole) {
  // The mask also wraps negative cells, so -1 becomes 255 and the pattern repeats evenly across
  // zero.
  return std::fabs(whole) < 4.6e18f ? static_cast<int>(static_cast<int64_t>(whole) & 255) : 0;
}

}  // namespace

void BuildNoisePermutation() {
  for (int i = 0; i < 256; ++i) p[256 + i] = p[i] = kPermutation[i];
  permutationBuilt = true;
}

float GradientNoise3(float x, float y, float z) {
  if (!permutationBuilt) BuildNoisePermutation();

  float fx = FastFloor(x), fy = FastFloor(y), fz = FastFloor(z);
  int X = LatticeCell(fx), Y = LatticeCell(fy), Z = LatticeCell(fz);
  x -= fx;
  y -= fy;
  z -= fz;

  float u = Fade(x), v = Fade(y), w = Fade(z);

  // A and B are the two x sides; the second letter picks the y side, and adding 1 to the final
  // index picks the far z side.
  int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;

  // Blends along x, then y, then z; each far corner gets its offset by subtracting 1 on its axis.
  return NoiseLerp(
      w,
      NoiseLerp(v, NoiseLerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                NoiseLerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
      NoiseLerp(v, NoiseLerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                NoiseLerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}
