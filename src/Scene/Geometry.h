// Small geometry routines of the scene model: frustum planes, point, plane and segment tests,
// ray-box and sphere-box tests, direction-angle conversions and the layout of an FVF code.
// Culling planes come six at a time (left, right, top, bottom, near, far); a point is on a plane's
// inner side when a*x + b*y + c*z + d is positive. Angles are radians, Z up.
#pragma once

#include <d3dx9.h>

#include <cstdint>

// Where the parts of one vertex of an FVF code start, in bytes from the vertex start.
struct FvfLayout {
  bool hasNormal;
  uint8_t normalOffset;
  bool hasDiffuse;
  uint8_t diffuseOffset;
  uint8_t texCoordCount;
  uint8_t texCoordOffset;
};

// The six planes of m from its columns (left = c4 + c1, right = c4 - c1, top = c4 - c2,
// bottom = c4 + c2, near = c3, far = c4 - c3); not normalised.
void ExtractFrustumPlanes(D3DXPLANE out[6], const D3DXMATRIX& m);
// A point on a plane counts as inside.
bool PointInsideFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& p);
// -1 below the plane, 1 above, 0 on it.
int PlaneSide(const D3DXPLANE* plane, const D3DXVECTOR3* p);
// The point where segment a-b meets the plane (t in [0, 1]); false when parallel or outside.
bool SegmentPlaneIntersection(const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXPLANE* plane, D3DXVECTOR3* out);
float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& p);
bool IsNearZero(float x);
// Whether origin + t*dir, t >= 0, meets the box.
bool IntersectRayAabb(const D3DXVECTOR3& min, const D3DXVECTOR3& max, const D3DXVECTOR3& origin,
                      const D3DXVECTOR3& dir);
bool SphereIntersectsBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXVECTOR3& centre);
// The sphere taken into the space of a box placed by world.
bool SphereIntersectsLocalBox(const D3DXVECTOR3& min, const D3DXVECTOR3& max, float radius, const D3DXMATRIX& world,
                              const D3DXVECTOR3& centre);
// Either output may be null; NaN results become 0.
void DirectionToAngles(const D3DXVECTOR3& d, float* yaw, float* pitch);
void AnglesToDirection(D3DXVECTOR3* out, float yaw, float pitch);
// Along the shorter arc.
float LerpAngle(float a, float b, float t);
void LerpDirection(D3DXVECTOR3* out, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);
// Divides by the length through a reciprocal estimate refined by one Newton step.
void NormalizeInPlace(D3DXVECTOR3& v);
FvfLayout ParseFvfLayout(DWORD fvf);
