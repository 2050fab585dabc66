// How a camera flight frames what it shows: the objects close to the lens must not crowd the
// picture. The maker refuses a flight that breaks the rule, as it refuses one that stands in
// something or loses sight of its focal point.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "LightMaps.h"

namespace garden {

// The camera's axes looking from eye at target, the world's z up.
void LookAxes(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXVECTOR3* forward, D3DXVECTOR3* right,
              D3DXVECTOR3* up);

// The pictures the rule looks at: 16:9, the widest the program is shown at, as a grid of rays.
constexpr float kFramingAspect = 16.0f / 9.0f;
constexpr int kFramingColumns = 32, kFramingRows = 18;
// A near object lies closer than this part of the way to the focal point.
constexpr float kNearPart = 0.6f;
// At most this share of a picture may be one near object...
constexpr float kMostNearFill = 0.15f;
// ...except at up to this part of the flight's time.
constexpr float kMostCrowdedTime = 0.1f;

// The near object (its owner in the scene's occluders) that fills the largest share of the picture
// seen from eye looking at target with the vertical field of view fovY (radians), and that share
// (0 to 1); owner -1 and share 0 when nothing near is seen. The ground does not count.
struct NearFill {
  int owner;
  float share;
};
NearFill NearestFill(const LightBaker& scene, const D3DXVECTOR3& eye, const D3DXVECTOR3& target, float fovY);

// A flight's keys, evenly spaced in time, looking at target. The flight breaks the rule when at more
// than kMostCrowdedTime of the keys looked at (every `step`-th and the last) one near object fills
// more than kMostNearFill; the verdict names the worst such object and key.
struct Framing {
  bool refused = false;
  int crowdedKeys = 0, keys = 0;
  NearFill worst{-1, 0.0f};
  int worstKey = -1;
};
Framing CheckFraming(const LightBaker& scene, const std::vector<D3DXVECTOR3>& path, const D3DXVECTOR3& target,
                     float fovY, int step = 5);

}  // namespace garden
