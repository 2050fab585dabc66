/*
 * Stateless vector, plane, box and angle calculations for culling, picking and blending
 * directions. The ray test narrows one interval of t slab by slab, and the sphere test in a placed
 * box moves the sphere into box space and reuses the plain test. LerpDirection turns both
 * directions into angles, blends those and turns them back, so the two angle conversions must stay
 * inverses of each other.
 */
#include "Geometry.h"

#include <cmath>
#include <utility>

void ExtractFrustumPlanes(D3DXPLANE out[6], const D3DXMATRIX& m) {
  // Column j of m as a plane (m1j, m2j, m3j, m4j).
  auto column = [&m](int j) { return D3DXPLANE(m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]); };
  // With row vectors, column j gives clip coordinate j of a point. Each plane restates one clip
  // rule: x >= -w gives c4 + c1, and z >= 0 gives c3 alone, because Direct3D depth starts at 0.
  const D3DXPLANE c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
  auto add = [](const D3DXPLANE& a, const D3DXPLANE& b, float s) {
    return D3DXPLANE(a.a + s * b.a, a.b + s * b.b, a.c + s * b.c, a.d + s * b.d);
  };
  out[0] = add(c4, c1, 1.0f);
  out[1] = add(c4, c1, -1.0f);
  out[2] = add(c4, c2, -1.0f);
  out[3] = add(c4, c2, 1.0f);
  out[4] = c3;
  out[5] = add(c4, c3, -1.0f);
}

float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& p) {
  return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

bool PointInsideFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& p) {
  for (int i = 0; i < 6; ++i) {
    // The sign alone decides, so planes of any length will do here.
    if (PlaneDotCoord(planes[i], p) < 0.0f) return false;
  }
  return true;
}

int PlaneSide(const D3DXPLANE* plane, const D3DXVECTOR3* p) {
  float value = PlaneDotCoord(*plane, *p);
  if (value < 0.0f) return -1;
  return value > 0.0f ? 1 : 0;
}

bool SegmentPlaneIntersection(const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXPLANE* plane, D3DXVECTOR3* out) {
  // This is the signed distance of a minus that of b, so distance(a) / m is the share of the way
  // to b. For the plane z = 0, a at z = 4 and b at z = -4, m is 8 and t is 0.5.
  float m = plane->a * (a->x - b->x) + plane->b * (a->y - b->y) + plane->c * (a->z - b->z);
  if (std::fabs(m) <= 1.1920929e-7f) return false;
  float t = (plane->a * a->x + plane->b * a->y + plane->c * a->z + plane->d) / m;
  if (t < 0.0f || t > 1.0f) return false;
  *out = *a - (*a - *b) * t;
  return true;
}

bool IsNearZero(float x) { return std::fabs(x) < 1e-5f; }

namespace {

// One slab of the ray-box test; false when the ray misses it.
bool ClipSlab(float min, float max, float o, float d, float& tmin, float& tmax) {
  // A ray that starts outside the slab and heads away from it can't enter it.
  if ((o < min && d < 0.0f) || (o > max && d > 0.0f)) return false;
  // The caller has to handle a near-zero d first, since it is the divisor here.
  float t1 = (min - o) / d, t2 = (max - o) / d;
  if (t1 > t2) std::swap(t1, t2);
  if (t1 > tmin) tmin = t1;
  if (t2 < tmax) tmax = t2;
  return true;
}

}  // namespace

bool IntersectRayAabb(const D3DXVECTOR3& min, const D3DXVECTOR3& max, const D3DXVECTOR3& origin,
                      const D3DXVECTOR3& dir) {
  float tmin = -3.4028235e38f, tmax = 3.4028235e38f;
  const float mins[3] = {min.x, min.y, min.z}, maxs[3] = {max.x, max.y, max.z};
  const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
  for (int axis = 0; axis < 2; ++axis) {
    // A ray parallel to the slab puts no limit on t; it hits or misses by its origin alone.
    if (std::fabs(d[axis]) < 1e-5f) {
      if (o[axis] < mins[axis] || o[axis] > maxs[axis]) return false;
      continue;
    }
    if (!ClipSlab(mins[axis], maxs[axis], o[axis], d[axis], tmin, tmax)) return false;
    // An empty interval means the slabs are crossed at different times, and a negative tmax puts
    // the box behind the origin.
    if (tmin > tmax || tmax < 0.0f) return false;
  }
  if (std::fabs(d[2]) < 1e-5f) return mins[2] <= o[2] && o[2] <= maxs[2];
  if (!ClipSlab(mins[2], maxs[2], o[2], d[2], tmin, tmax)) return false;
  return tmin <= tmax && tmax >= 0.0f;
}

bool SphereIntersectsBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXVECTOR3& centre) {
  float d2 = 0.0f;
  const float mins[3] = {min.x, min.y, min.z}, maxs[3] = {max.x, max.y, max.z};
  const float c[3] = {centre.x, centre.y, centre.z};
  // Adds up the squared distance to the nearest point of the box; an axis on which the centre lies
  // within the box adds nothing. For a box from 0 to 1 and the centre (3, 0.5, 5), d2 is 4 + 0 +
  // 16 = 20, so a radius of 5 touches and 4 does not.
  for (int axis = 0; axis < 3; ++axis) {
    if (c[axis] < mins[axis]) {
      d2 += (mins[axis] - c[axis]) * (mins[axis] - c[axis]);
    } else if (c[axis] > maxs[axis]) {
      d2 += (c[axis] - maxs[axis]) * (c[axis] - maxs[axis]);
    }
  }
  return radius * radius >= d2;
}

bool SphereIntersectsLocalBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXMATRIX& world,
                              const D3DXVECTOR3& centre) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &world);
  // A second point, one radius away along world Z, goes through the same inverse to measure the
  // radius in box space: under an even scale of 2, a radius of 4 becomes 2. The result is exact
  // for even scaling.
  D3DXVECTOR3 c, e, edge = centre + D3DXVECTOR3(0.0f, 0.0f, radius);
  D3DXVec3TransformCoord(&c, &centre, &inverse);
  D3DXVec3TransformCoord(&e, &edge, &inverse);
  D3DXVECTOR3 offset = e - c;
  return SphereIntersectsBox(min, max, D3DXVec3Length(&offset), c);
}

void DirectionToAngles(const D3DXVECTOR3& d, float* yaw, float* pitch) {
  if (yaw) {
    // The arcsine covers just the half turn with positive x; negative x is mirrored, so (-1, 0, 0)
    // gives pi. Straight up or down is 0 / 0, which becomes yaw 0.
    float y = std::asin(d.y / std::sqrt(d.x * d.x + d.y * d.y));
    if (d.x < 0.0f) y = 3.1415927f - y;
    *yaw = std::isnan(y) ? 0.0f : y;
  }
  if (pitch) {
    // Reads z as a sine, so d must have unit length.
    float p = -std::asin(d.z);
    *pitch = std::isnan(p) ? 0.0f : p;
  }
}

void AnglesToDirection(D3DXVECTOR3* out, float yaw, float pitch) {
  D3DXMATRIX rotY, rotZ, m;
  D3DXMatrixRotationY(&rotY, pitch);
  D3DXMatrixRotationZ(&rotZ, yaw);
  // Pitch about Y comes first, then yaw about Z, giving (cos p cos y, cos p sin y, -sin p). The
  // other order would not undo DirectionToAngles.
  D3DXMatrixMultiply(&m, &rotY, &rotZ);
  const D3DXVECTOR3 x(1.0f, 0.0f, 0.0f);
  D3DXVec3TransformCoord(out, &x, &m);
}

float LerpAngle(float a, float b, float t) {
  float d = b - a;
  // A difference over half a turn is replaced by the way round the other side: from 3 to -3, d
  // goes from -6 to about 0.283. The inputs must lie within one turn of each other, and the result
  // is not wrapped back.
  if (std::fabs(d) > 3.1415927f) d = d < 0.0f ? 6.2831855f - std::fabs(d) : -(6.2831855f - std::fabs(d));
  return a + d * t;
}

void LerpDirection(D3DXVECTOR3* out, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t) {
  D3DXVECTOR3 a, b;
  // The pitch needs unit vectors; the lengths of the inputs are lost, and the result has length 1.
  D3DXVec3Normalize(&a, &from);
  D3DXVec3Normalize(&b, &to);
  float yawA, pitchA, yawB, pitchB;
  DirectionToAngles(a, &yawA, &pitchA);
  DirectionToAngles(b, &yawB, &pitchB);
  AnglesToDirection(out, LerpAngle(yawA, yawB, t), LerpAngle(pitchA, pitchB, t));
}

void NormalizeInPlace(D3DXVECTOR3& v) {
  // The length is divided by, so v must not be zero.
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  float e = 1.0f / length;  // the estimate
  e = 2.0f * e - e * e * length;
  v.x *= e;
  v.y *= e;
  v.z *= e;
}

FvfLayout ParseFvfLayout(DWORD fvf) {
  FvfLayout layout{};
  layout.hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  layout.normalOffset = 12;
  // The offsets assume a 12-byte position first. With a normal, a diffuse colour and one texture
  // set, the normal is at 12, the colour at 24 and the texture coordinates at 28.
  layout.diffuseOffset = layout.hasNormal ? 24 : 12;
  layout.hasDiffuse = false;
  layout.texCoordCount = static_cast<uint8_t>((fvf >> 8) & 0xF);
  layout.texCoordOffset = layout.diffuseOffset;
  if (layout.texCoordCount == 0) return layout;
  if (fvf & D3DFVF_DIFFUSE) {
    layout.hasDiffuse = true;
    layout.texCoordOffset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) layout.texCoordOffset += 4;
  return layout;
}
