// Vector, plane and colour functions of the D3DX maths.
#include <d3dx9math.h>

#include <type_traits>

namespace {

// Hermite basis weights for v1, v2, t1, t2.
void HermiteWeights(FLOAT s, FLOAT w[4]) {
  FLOAT s2 = s * s, s3 = s2 * s;
  // At s = 0 only v1 has weight and at s = 1 only v2, so the curve meets both points. At s = 0.5
  // the weights are 0.5, 0.5, 0.125 and -0.125.
  w[0] = 2.0f * s3 - 3.0f * s2 + 1.0f;
  w[1] = -2.0f * s3 + 3.0f * s2;
  w[2] = s3 - 2.0f * s2 + s;
  w[3] = s3 - s2;
}

// Catmull-Rom weights for v0..v3: 0.5 * (2 v1 + (v2 - v0) s + (2 v0 - 5 v1 + 4 v2 - v3) s^2
// + (-v0 + 3 v1 - 3 v2 + v3) s^3).
void CatmullRomWeights(FLOAT s, FLOAT w[4]) {
  FLOAT s2 = s * s, s3 = s2 * s;
  // The weights sum to 1 for any s. At s = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
  w[0] = 0.5f * (-s3 + 2.0f * s2 - s);
  w[1] = 0.5f * (3.0f * s3 - 5.0f * s2 + 2.0f);
  w[2] = 0.5f * (-3.0f * s3 + 4.0f * s2 + s);
  w[3] = 0.5f * (s3 - s2);
}

// Any of the vector types seen as n floats.
template <int N, typename V>
V Combine(const V& a, FLOAT wa, const V& b, FLOAT wb, const V& c, FLOAT wc, const V& d, FLOAT wd) {
  V r;
  // Relies on the vector types converting to a pointer to their floats; N must not exceed the
  // number of floats in V.
  const FLOAT *pa = a, *pb = b, *pc = c, *pd = d;
  FLOAT* pr = r;
  for (int i = 0; i < N; ++i) pr[i] = wa * pa[i] + wb * pb[i] + wc * pc[i] + wd * pd[i];
  return r;
}

template <int N, typename V>
V* Hermite(V* out, const V* v1, const V* t1, const V* v2, const V* t2, FLOAT s) {
  FLOAT w[4];
  // The weights list both points first, while the arguments alternate point and tangent, so w[1]
  // belongs to v2 and w[2] to t1.
  HermiteWeights(s, w);
  *out = Combine<N>(*v1, w[0], *v2, w[1], *t1, w[2], *t2, w[3]);
  return out;
}

// The curve runs from v1 at s = 0 to v2 at s = 1; v0 and v3 only shape the slopes at the ends.
template <int N, typename V>
V* CatmullRom(V* out, const V* v0, const V* v1, const V* v2, const V* v3, FLOAT s) {
  FLOAT w[4];
  CatmullRomWeights(s, w);
  *out = Combine<N>(*v0, w[0], *v1, w[1], *v2, w[2], *v3, w[3]);
  return out;
}

// v1 + f (v2 - v1) + g (v3 - v1).
template <int N, typename V>
V* BaryCentric(V* out, const V* v1, const V* v2, const V* v3, FLOAT f, FLOAT g) {
  // Filled separately so that out may be one of the corners. With f = 1 and g = 0 the result is
  // v2; with both 0.5 it is the midpoint of v2 and v3.
  V r;
  const FLOAT *p1 = *v1, *p2 = *v2, *p3 = *v3;
  FLOAT* pr = r;
  for (int i = 0; i < N; ++i) pr[i] = p1[i] + f * (p2[i] - p1[i]) + g * (p3[i] - p1[i]);
  *out = r;
  return out;
}

// (x, y, z, w) * M.
D3DXVECTOR4 Transform4(FLOAT x, FLOAT y, FLOAT z, FLOAT w, const D3DXMATRIX* m) {
  // The value of w decides whether the translation row counts: 1 for points, 0 for directions.
  return D3DXVECTOR4(
      x * m->_11 + y * m->_21 + z * m->_31 + w * m->_41, x * m->_12 + y * m->_22 + z * m->_32 + w * m->_42,
      x * m->_13 + y * m->_23 + z * m->_33 + w * m->_43, x * m->_14 + y * m->_24 + z * m->_34 + w * m->_44);
}

// Steps in bytes, not elements, so the vectors may sit inside larger vertex records: with a stride
// of 32, element 3 starts 96 bytes on. The byte type follows the constness of T, as
// reinterpret_cast may not drop const.
template <typename T>
T* At(T* base, UINT stride, UINT i) {
  using Byte = typename std::conditional<std::is_const<T>::value, const BYTE, BYTE>::type;
  // Widening before the multiplication keeps large offsets from wrapping at 32 bits where size_t
  // is wider.
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<size_t>(stride) * i);
}

}  // namespace

// A zero vector stays zero instead of becoming NaN.
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  FLOAT len = D3DXVec2Length(v);
  *out = len == 0.0f ? D3DXVECTOR2(0, 0) : D3DXVECTOR2(v->x / len, v->y / len);
  return out;
}

D3DXVECTOR2* D3DXVec2Hermite(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1,
                             const D3DXVECTOR2* v2, const D3DXVECTOR2* t2, FLOAT s) {
  return Hermite<2>(out, v1, t1, v2, t2, s);
}

D3DXVECTOR2* D3DXVec2CatmullRom(D3DXVECTOR2* out, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1,
                                const D3DXVECTOR2* v2, const D3DXVECTOR2* v3, FLOAT s) {
  return CatmullRom<2>(out, v0, v1, v2, v3, s);
}

D3DXVECTOR2* D3DXVec2BaryCentric(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                 const D3DXVECTOR2* v3, FLOAT f, FLOAT g) {
  return BaryCentric<2>(out, v1, v2, v3, f, g);
}

// The 2D point is taken as (x, y, 0, 1), and the full result is kept with no divide by w.
D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *out = Transform4(v->x, v->y, 0.0f, 1.0f, m);
  return out;
}

// Divides by w so that projective matrices work; with an affine matrix w is 1 and the divide
// changes nothing. The matrix must not bring w to zero for the given point.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Transform4(v->x, v->y, 0.0f, 1.0f, m);
  *out = D3DXVECTOR2(r.x / r.w, r.y / r.w);
  return out;
}

// With w = 0 the translation row drops out. The result is not normalised, so any scale in m shows
// in its length.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Transform4(v->x, v->y, 0.0f, 0.0f, m);
  *out = D3DXVECTOR2(r.x, r.y);
  return out;
}

// LookAt and D3DXPlaneFromPoints call this with the same vector as input and output, which works
// because the new value is built before it is stored. Zero input gives zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  FLOAT len = D3DXVec3Length(v);
  *out = len == 0.0f ? D3DXVECTOR3(0, 0, 0) : D3DXVECTOR3(v->x / len, v->y / len, v->z / len);
  return out;
}

D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                             const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s) {
  return Hermite<3>(out, v1, t1, v2, t2, s);
}

D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s) {
  return CatmullRom<3>(out, v0, v1, v2, v3, s);
}

D3DXVECTOR3* D3DXVec3BaryCentric(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                 const D3DXVECTOR3* v3, FLOAT f, FLOAT g) {
  return BaryCentric<3>(out, v1, v2, v3, f, g);
}

// Keeps w for the caller, who must divide by it to get a position after a projection.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = Transform4(v->x, v->y, v->z, 1.0f, m);
  return out;
}

// Dividing by w completes a projection. A point whose transformed w is zero has no finite image,
// so the caller must keep such points out.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Transform4(v->x, v->y, v->z, 1.0f, m);
  *out = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
  return out;
}

// Multiplies by m as given. To keep surface normals perpendicular under a non-uniform scale, the
// caller must pass the inverse transpose.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Transform4(v->x, v->y, v->z, 0.0f, m);
  *out = D3DXVECTOR3(r.x, r.y, r.z);
  return out;
}

// Each element writes 16 bytes but reads 12, so working in place needs strides of at least 16, or
// a write would spill into the next input. With n = 0 nothing is touched.
D3DXVECTOR4* D3DXVec3TransformArray(D3DXVECTOR4* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                    const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3Transform(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

// May work in place when both strides are equal, as each vector is read in full before it is
// written.
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                         const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformCoord(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

D3DXVECTOR3* D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                          UINT vStride, const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformNormal(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

namespace {

// A null matrix counts as the identity. The order is world, view, projection, since row vectors
// meet the leftmost matrix first.
D3DXMATRIX WorldViewProjection(const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) m = *world;
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (projection) D3DXMatrixMultiply(&m, &m, projection);
  return m;
}

}  // namespace

// Without a viewport the result stays in normalised device coordinates.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(projection, view, world);
  D3DXVECTOR3 c;
  D3DXVec3TransformCoord(&c, v, &m);
  if (viewport) {
    c.x = viewport->X + (1.0f + c.x) * viewport->Width / 2.0f;
    // Device y points up and viewport y points down, hence the minus: with Y = 0 and Height = 600,
    // y = 1 lands on 0 and y = -1 on 600.
    c.y = viewport->Y + (1.0f - c.y) * viewport->Height / 2.0f;
    c.z = viewport->MinZ + c.z * (viewport->MaxZ - viewport->MinZ);
  }
  *out = c;
  return out;
}

// Runs the steps of D3DXVec3Project backwards, so it must be given the same viewport and matrices
// to get the original point back.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(projection, view, world);
  // A combined matrix with no inverse gives null, and out is not written.
  if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
  D3DXVECTOR3 c = *v;
  if (viewport) {
    // Width and Height must be non-zero, and MinZ and MaxZ must differ. With X = 0 and Width =
    // 800, x = 400 goes back to 0.
    c.x = 2.0f * (c.x - viewport->X) / viewport->Width - 1.0f;
    c.y = 1.0f - 2.0f * (c.y - viewport->Y) / viewport->Height;
    c.z = (c.z - viewport->MinZ) / (viewport->MaxZ - viewport->MinZ);
  }
  // The divide by w in this call is needed to undo the perspective divide, not just the matrix.
  D3DXVec3TransformCoord(out, &c, &m);
  return out;
}

// All four components count towards the length, so w is scaled too; this is not the divide by w
// that a projected point needs.
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  FLOAT len = D3DXVec4Length(v);
  *out = len == 0.0f ? D3DXVECTOR4(0, 0, 0, 0) : D3DXVECTOR4(v->x / len, v->y / len, v->z / len, v->w / len);
  return out;
}

D3DXVECTOR4* D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b,
                           const D3DXVECTOR4* c) {
  // 2x2 minors of b and c, then the cofactor expansion along a.
  FLOAT zw = b->z * c->w - b->w * c->z, yw = b->y * c->w - b->w * c->y, yz = b->y * c->z - b->z * c->y;
  // For a, b and c along x, y and z only yz is non-zero, and the result is (0, 0, 0, -1). It is
  // perpendicular to all three inputs, and swapping two of them flips its sign.
  FLOAT xw = b->x * c->w - b->w * c->x, xz = b->x * c->z - b->z * c->x, xy = b->x * c->y - b->y * c->x;
  *out = D3DXVECTOR4(a->y * zw - a->z * yw + a->w * yz, -(a->x * zw - a->z * xw + a->w * xz),
                     a->x * yw - a->y * xw + a->w * xy, -(a->x * yz - a->y * xz + a->z * xy));
  return out;
}

D3DXVECTOR4* D3DXVec4Hermite(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* t1,
                             const D3DXVECTOR4* v2, const D3DXVECTOR4* t2, FLOAT s) {
  return Hermite<4>(out, v1, t1, v2, t2, s);
}

D3DXVECTOR4* D3DXVec4CatmullRom(D3DXVECTOR4* out, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, FLOAT s) {
  return CatmullRom<4>(out, v0, v1, v2, v3, s);
}

// Uses the caller's own w, so the same call serves points and directions.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  *out = Transform4(v->x, v->y, v->z, v->w, m);
  return out;
}

// ---- Planes ----

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

// The order of the points sets which side the normal faces: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives
// the normal (0, 0, 1). Points on one line have no normal and give the zero plane.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                               const D3DXVECTOR3* v3) {
  D3DXVECTOR3 e1 = *v2 - *v1, e2 = *v3 - *v1, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(out, v1, &n);
}

// Only a, b and c make up the length, but d is divided too, so the plane itself does not move: (0,
// 2, 0, -6) becomes (0, 1, 0, -3).
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  FLOAT len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = len == 0.0f ? D3DXPLANE(0, 0, 0, 0) : D3DXPLANE(p->a / len, p->b / len, p->c / len, p->d / len);
  return out;
}

// Multiplies the plane as a plain row vector, so m must be the inverse transpose of the matrix
// that moves the points.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Transform4(p->a, p->b, p->c, p->d, m);
  *out = D3DXPLANE(r.x, r.y, r.z, r.w);
  return out;
}

D3DXPLANE* D3DXPlaneTransformArray(D3DXPLANE* out, UINT outStride, const D3DXPLANE* p, UINT pStride,
                                   const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXPlaneTransform(At(out, outStride, i), At(p, pStride, i), m);
  return out;
}

D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                    const D3DXVECTOR3* v2) {
  D3DXVECTOR3 dir = *v2 - *v1;
  FLOAT dot = D3DXPlaneDotNormal(p, &dir);
  // The line runs parallel to the plane or lies in it, so there is no single crossing point; out
  // is not written.
  if (dot == 0.0f) return nullptr;
  // The factor is not limited to the stretch between v1 and v2. For the plane (0, 1, 0, -3) and a
  // line from the origin to (0, 1, 0), t is 3 and the crossing is (0, 3, 0), beyond v2.
  FLOAT t = -D3DXPlaneDotCoord(p, v1) / dot;
  *out = *v1 + dir * t;
  return out;
}

// ---- Colours ----

D3DXCOLOR* D3DXColorAdjustSaturation(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) {
  // The weights sum to 1, so a grey input is unchanged. With s = 0 the result is grey, with s = 1
  // the colour is kept, and above 1 it moves away from grey without being clamped.
  FLOAT grey = c->r * 0.2125f + c->g * 0.7154f + c->b * 0.0721f;
  *out = D3DXCOLOR(grey + s * (c->r - grey), grey + s * (c->g - grey), grey + s * (c->b - grey), c->a);
  return out;
}

D3DXCOLOR* D3DXColorAdjustContrast(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) {
  *out = D3DXCOLOR(0.5f + s * (c->r - 0.5f), 0.5f + s * (c->g - 0.5f), 0.5f + s * (c->b - 0.5f), c->a);
  return out;
}

FLOAT D3DXFresnelTerm(FLOAT cosTheta, FLOAT refractionIndex) {
  FLOAT c = cosTheta;
  // Needs the squared index plus the squared cosine to be at least 1, or the root is NaN; an index
  // of 1 or more meets this for any cosine.
  FLOAT g = std::sqrt(refractionIndex * refractionIndex + c * c - 1.0f);
  FLOAT a = (g - c) / (g + c);
  FLOAT b = (c * (g + c) - 1.0f) / (c * (g - c) + 1.0f);
  // Seen head on with an index of 1.5, a is 0.2 and b is 1, so 0.5 * 0.04 * 2 = 0.04 of the light
  // is reflected. At a cosine of 0 the result is 1.
  return 0.5f * a * a * (1.0f + b * b);
}
