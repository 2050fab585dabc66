/*
 * Judges a camera flight by casting a grid of rays from sampled keys and counting how many meet
 * each nearby object. CheckFraming picks the keys, NearestFill finds the object filling most of
 * each picture, and LookAxes supplies the axes the rays are spread along.
 */
#include "Framing.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace garden {

// The eye must not coincide with the target or look straight up or down: the cross product with
// the world's z is then zero and gives no right axis.
void LookAxes(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXVECTOR3* forward, D3DXVECTOR3* right,
              D3DXVECTOR3* up) {
  const D3DXVECTOR3 worldUp(0, 0, 1), direction = target - eye;
  D3DXVec3Normalize(forward, &direction);
  D3DXVec3Cross(right, forward, &worldUp);
  D3DXVec3Normalize(right, right);
  D3DXVec3Cross(up, right, forward);
}

NearFill NearestFill(const LightBaker& scene, const D3DXVECTOR3& eye, const D3DXVECTOR3& target, float fovY) {
  D3DXVECTOR3 forward, right, up;
  LookAxes(eye, target, &forward, &right, &up);
  const D3DXVECTOR3 toTarget = target - eye;
  const float near = kNearPart * D3DXVec3Length(&toTarget);
  const float halfHeight = std::tan(fovY * 0.5f), halfWidth = halfHeight * kFramingAspect;
  std::map<int, int> hits;  // owner -> rays
  for (int row = 0; row < kFramingRows; ++row)
    for (int column = 0; column < kFramingColumns; ++column) {
      const float sx = (2.0f * (float(column) + 0.5f) / kFramingColumns - 1.0f) * halfWidth;
      const float sy = (1.0f - 2.0f * (float(row) + 0.5f) / kFramingRows) * halfHeight;
      D3DXVECTOR3 d = forward + right * sx + up * sy;
      D3DXVec3Normalize(&d, &d);
      const LightBaker::Solid solid = scene.NearestSolid(eye, d, near);
      if (solid.owner >= 0) ++hits[solid.owner];
    }
  NearFill fill{-1, 0.0f};
  // Shares are of all 576 rays, so 87 on one owner exceed 0.15. On a tie the lowest owner index
  // wins.
  for (const auto& [owner, rays] : hits) {
    const float share = float(rays) / float(kFramingColumns * kFramingRows);
    if (share > fill.share) fill = {owner, share};
  }
  return fill;
}

Framing CheckFraming(const LightBaker& scene, const std::vector<D3DXVECTOR3>& path, const D3DXVECTOR3& target,
                     float fovY, int step) {
  Framing framing;
  const int last = int(path.size()) - 1;
  // Steps are clamped to land on the last key: 101 keys at step 5 give 21 pictures, and the third
  // crowded one refuses the flight. An empty path is not refused.
  for (int key = 0; key <= last; key = key == last ? last + 1 : std::min(key + std::max(step, 1), last)) {
    const NearFill fill = NearestFill(scene, path[size_t(key)], target, fovY);
    ++framing.keys;
    if (fill.share > kMostNearFill) ++framing.crowdedKeys;
    if (fill.share > framing.worst.share) {
      framing.worst = fill;
      framing.worstKey = key;
    }
  }
  framing.refused = float(framing.crowdedKeys) > kMostCrowdedTime * float(framing.keys);
  return framing;
}

}  // namespace garden
