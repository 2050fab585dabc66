// Matrix functions of the D3DX maths. Row vectors: v' = v * M, translation in row 4.
#include <d3dx9math.h>

// Builds and combines 4x4 matrices for row vectors, so in a product a * b the effect of a comes
// first. Products and transposes are worked out in a local and stored last, which lets the output
// be one of the inputs; the transformation builders depend on this when they accumulate into one
// matrix. Inverse and determinant share one adjugate, the 2D and affine transformations feed the
// general one, and both look-at forms share a helper.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

// Gives the transpose of the whole product a * b, not a times the transpose of b.
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, a, b);
  return D3DXMatrixTranspose(out, &r);
}

// The local is needed when out is m: in place, element [0][1] would be overwritten before being
// read for [1][0].
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

namespace {

// The adjugate (transposed cofactors) of m; the determinant is the dot product of row 1 of m with
// column 1 of the adjugate.
D3DXMATRIX Adjugate(const D3DXMATRIX& m) {
  // 2x2 minors of the lower two rows and of the upper two rows.
  FLOAT s0 = m._31 * m._42 - m._32 * m._41, s1 = m._31 * m._43 - m._33 * m._41;
  FLOAT s2 = m._31 * m._44 - m._34 * m._41, s3 = m._32 * m._43 - m._33 * m._42;
  FLOAT s4 = m._32 * m._44 - m._34 * m._42, s5 = m._33 * m._44 - m._34 * m._43;
  FLOAT t0 = m._11 * m._22 - m._12 * m._21, t1 = m._11 * m._23 - m._13 * m._21;
  FLOAT t2 = m._11 * m._24 - m._14 * m._21, t3 = m._12 * m._23 - m._13 * m._22;
  FLOAT t4 = m._12 * m._24 - m._14 * m._22, t5 = m._13 * m._24 - m._14 * m._23;
  D3DXMATRIX r;
  // The first two columns of the result use the lower-row minors s, the last two the upper-row
  // minors t. For a diagonal matrix 2, 3, 4, 5 only s5 = 4 * 5 = 20 counts here, and _11 becomes 3
  // * 20 = 60.
  r._11 = m._22 * s5 - m._23 * s4 + m._24 * s3;
  r._21 = -(m._21 * s5 - m._23 * s2 + m._24 * s1);
  r._31 = m._21 * s4 - m._22 * s2 + m._24 * s0;
  r._41 = -(m._21 * s3 - m._22 * s1 + m._23 * s0);
  r._12 = -(m._12 * s5 - m._13 * s4 + m._14 * s3);
  r._22 = m._11 * s5 - m._13 * s2 + m._14 * s1;
  r._32 = -(m._11 * s4 - m._12 * s2 + m._14 * s0);
  r._42 = m._11 * s3 - m._12 * s1 + m._13 * s0;
  r._13 = m._42 * t5 - m._43 * t4 + m._44 * t3;
  r._23 = -(m._41 * t5 - m._43 * t2 + m._44 * t1);
  r._33 = m._41 * t4 - m._42 * t2 + m._44 * t0;
  r._43 = -(m._41 * t3 - m._42 * t1 + m._43 * t0);
  r._14 = -(m._32 * t5 - m._33 * t4 + m._34 * t3);
  r._24 = m._31 * t5 - m._33 * t2 + m._34 * t1;
  r._34 = -(m._31 * t4 - m._32 * t2 + m._34 * t0);
  r._44 = m._31 * t3 - m._32 * t1 + m._33 * t0;
  return r;
}

// Must be given the adjugate of the same m. With the diagonal 2, 3, 4, 5 it gives 2 * 60 = 120.
FLOAT DeterminantFromAdjugate(const D3DXMATRIX& m, const D3DXMATRIX& adj) {
  return m._11 * adj._11 + m._12 * adj._21 + m._13 * adj._31 + m._14 * adj._41;
}

}  // namespace

FLOAT D3DXMatrixDeterminant(const D3DXMATRIX* m) { return DeterminantFromAdjugate(*m, Adjugate(*m)); }

// Divides the adjugate by the determinant. The determinant is handed back even when there is no
// inverse; in that case the result is null and out keeps its old contents. The adjugate is a
// separate copy, so out may be m.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
  D3DXMATRIX adj = Adjugate(*m);
  FLOAT det = DeterminantFromAdjugate(*m, adj);
  if (determinant) *determinant = det;
  // Only an exact zero, an infinity or a NaN is refused. A nearly singular matrix still goes
  // through, so callers that need a tolerance must test the determinant themselves.
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  FLOAT inv = 1.0f / det;
  for (int i = 0; i < 16; ++i) (&out->_11)[i] = (&adj._11)[i] * inv;
  return out;
}

// Takes the lengths of the upper three rows as the scale, divides them out and reads the rotation
// from what remains. This fits a matrix built as scale, then rotation, then translation; with
// shear the rows are not perpendicular and the quaternion cannot describe them. Each output may be
// null, and on failure none is written.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                            const D3DXMATRIX* m) {
  D3DXVECTOR3 rows[3] = {D3DXVECTOR3(m->_11, m->_12, m->_13), D3DXVECTOR3(m->_21, m->_22, m->_23),
                         D3DXVECTOR3(m->_31, m->_32, m->_33)};
  D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  // A row of zero length has no direction, and the division below would give NaN.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 3; ++i) rows[i] /= (&scale.x)[i];
  // A mirroring matrix: carry the reflection in the x scale so the rest is a rotation.
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &rows[0], &rows[1]);
  // The triple product is 1 for a rotation and -1 for a mirror image. For the diagonal 2, 2, -2
  // the unit rows give -1, so the scale becomes (-2, 2, 2) and the rows left over are the diagonal
  // -1, 1, -1, a half turn about y.
  if (D3DXVec3Dot(&c, &rows[2]) < 0.0f) {
    scale.x = -scale.x;
    rows[0] = -rows[0];
  }
  D3DXMATRIX r(rows[0].x, rows[0].y, rows[0].z, 0, rows[1].x, rows[1].y, rows[1].z, 0, rows[2].x, rows[2].y,
               rows[2].z, 0, 0, 0, 0, 1);
  if (outScale) *outScale = scale;
  if (outRotation) D3DXQuaternionRotationMatrix(outRotation, &r);
  if (outTranslation) *outTranslation = D3DXVECTOR3(m->_41, m->_42, m->_43);
  return D3D_OK;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
  *out = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return out;
}

// Being in the fourth row, the offset is multiplied by w: points with w = 1 move, directions with
// w = 0 do not.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return out;
}

// The angle is in radians, and a positive one turns y towards z: a quarter turn takes (0, 1, 0) to
// (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns z towards x, which is why the minus sign sits in the first row here and
// not in the third.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns x towards y: a quarter turn takes (1, 0, 0) to (0, 1, 0).
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// The axis may have any length but zero. A zero axis normalises to zero and leaves cos(angle) on
// the upper diagonal, which is a scale and not a rotation. For the axis (0, 0, 1) the terms reduce
// to those of D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  FLOAT s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  *out = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                    t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                    t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, 0, 0, 0, 1);
  return out;
}

// Expects a unit quaternion, as nothing here normalises it. For (0, 0, 0.7071, 0.7071) the first
// row is 1 - 2 * 0.5 = 0, 2 * 0.5 = 1, 0, the same as a quarter turn from D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  *out = D3DXMATRIX(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0,
                    2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0,
                    2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0, 0, 0, 0,
                    1);
  return out;
}

// Roll about z acts first, then pitch about x, then yaw about y. Matrix products do not commute,
// so another order gives another orientation.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  D3DXMatrixMultiply(&z, &z, &x);
  return D3DXMatrixMultiply(out, &z, &y);
}

// Scales about one centre, rotates about another, then translates. A null scaling, rotation or
// translation drops that whole stage, and a null centre means the origin. The scaling centre and
// scaling rotation have no effect when scaling is null.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
  D3DXMATRIX r, t;
  // With all three stages absent this identity is the result.
  D3DXMatrixIdentity(&r);
  if (scaling) {
    D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3(0, 0, 0);
    D3DXMatrixTranslation(&r, -sc.x, -sc.y, -sc.z);
    D3DXMATRIX sr, srInv;
    D3DXMatrixIdentity(&sr);
    if (scalingRotation) D3DXMatrixRotationQuaternion(&sr, scalingRotation);
    D3DXMatrixTranspose(&srInv, &sr);  // a rotation's inverse
    // Undoing the scaling rotation first lines its axes up with x, y and z, so the plain scale
    // matrix stretches along the turned axes; the turn is put back straight after the scale. The
    // transpose equals the inverse only if scalingRotation is a unit quaternion.
    D3DXMatrixMultiply(&r, &r, &srInv);
    D3DXMatrixScaling(&t, scaling->x, scaling->y, scaling->z);
    D3DXMatrixMultiply(&r, &r, &t);
    D3DXMatrixMultiply(&r, &r, &sr);
    D3DXMatrixTranslation(&t, sc.x, sc.y, sc.z);
    D3DXMatrixMultiply(&r, &r, &t);
  }
  if (rotation) {
    D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3(0, 0, 0);
    // Moving the centre to the origin and back makes it the fixed point: with centre (1, 0, 0)
    // that point goes to the origin, is unchanged by the turn and returns to (1, 0, 0).
    D3DXMatrixTranslation(&t, -rc.x, -rc.y, -rc.z);
    D3DXMatrixMultiply(&r, &r, &t);
    D3DXMatrixRotationQuaternion(&t, rotation);
    D3DXMatrixMultiply(&r, &r, &t);
    D3DXMatrixTranslation(&t, rc.x, rc.y, rc.z);
    D3DXMatrixMultiply(&r, &r, &t);
  }
  if (translation) {
    D3DXMatrixTranslation(&t, translation->x, translation->y, translation->z);
    D3DXMatrixMultiply(&r, &r, &t);
  }
  *out = r;
  return out;
}

// Lifts the 2D inputs into the z = 0 plane, with a z scale of 1, and turns both angles into
// quaternions about z.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter,
                                       FLOAT scalingRotation, const D3DXVECTOR2* scaling,
                                       const D3DXVECTOR2* rotationCenter, FLOAT rotation,
                                       const D3DXVECTOR2* translation) {
  D3DXVECTOR3 sc(0, 0, 0), s(1, 1, 1), rc(0, 0, 0), t(0, 0, 0);
  if (scalingCenter) sc = D3DXVECTOR3(scalingCenter->x, scalingCenter->y, 0);
  if (scaling) s = D3DXVECTOR3(scaling->x, scaling->y, 1);
  if (rotationCenter) rc = D3DXVECTOR3(rotationCenter->x, rotationCenter->y, 0);
  if (translation) t = D3DXVECTOR3(translation->x, translation->y, 0);
  D3DXQUATERNION sr, r;
  D3DXVECTOR3 zAxis(0, 0, 1);
  D3DXQuaternionRotationAxis(&sr, &zAxis, scalingRotation);
  D3DXQuaternionRotationAxis(&r, &zAxis, rotation);
  // Null inputs are passed on as null, so their stages are skipped. The rotation stage runs
  // regardless; an angle of 0 gives the identity quaternion.
  return D3DXMatrixTransformation(out, scalingCenter ? &sc : nullptr, &sr, scaling ? &s : nullptr,
                                  rotationCenter ? &rc : nullptr, &r, translation ? &t : nullptr);
}

// A uniform scale is the same along any set of axes, so no scaling rotation is needed. The scale
// is about the origin; rotationCenter affects the rotation alone.
D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                           const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  D3DXVECTOR3 s(scaling, scaling, scaling);
  return D3DXMatrixTransformation(out, nullptr, nullptr, &s, rotationCenter, rotation, translation);
}

namespace {

// Rows are the camera's axes as columns, then the eye moved to the origin.
D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zDir, const D3DXVECTOR3* up) {
  D3DXVECTOR3 z, x, y;
  D3DXVec3Normalize(&z, &zDir);
  // The up vector must not be parallel to zDir, or this cross product is zero, stays zero when
  // normalised, and the x and y columns of the view vanish.
  D3DXVec3Cross(&x, up, &z);
  D3DXVec3Normalize(&x, &x);
  // Both inputs are unit length and perpendicular, so y needs no normalising.
  D3DXVec3Cross(&y, &z, &x);
  *out = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, &eye),
                    -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
  return out;
}

}  // namespace

// The z axis points from the eye to the target, so what the camera sees has positive z.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *at - *eye, up);
}

// The z axis points from the target back to the eye, so what the camera sees has negative z.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *eye - *at, up);
}

// The sizes w and h are measured at the near plane. View z becomes the output w, and after the
// divide depth runs from 0 at zn to 1 at zf: with zn = 1 and zf = 100, z = 100 gives (10000 - 100)
// / 99 / 100 = 1. The planes must differ and w and h be non-zero.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / w, 0, 0, 0, 0, 2.0f * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                    zn * zf / (zn - zf), 0);
  return out;
}

// Visible points have negative z here, so the output w is -z and stays positive; depth still runs
// from 0 to 1.
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / w, 0, 0, 0, 0, 2.0f * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0,
                    zn * zf / (zn - zf), 0);
  return out;
}

// The vertical angle is in radians and aspect is width over height. At 90 degrees yScale is 1, and
// an aspect of 2 makes xScale 0.5.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT yScale = 1.0f / std::tan(fovy / 2.0f), xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT yScale = 1.0f / std::tan(fovy / 2.0f), xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// The third row shifts x and y in proportion to depth, so the shift survives the divide by w. When
// l = -r and b = -t it is zero and the result equals D3DXMatrixPerspectiveLH.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / (r - l), 0, 0, 0, 0, 2.0f * zn / (t - b), 0, 0, (l + r) / (l - r),
                    (t + b) / (b - t), zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// The shift terms have the opposite sign to the left-handed form, because w is -z.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / (r - l), 0, 0, 0, 0, 2.0f * zn / (t - b), 0, 0, (l + r) / (r - l),
                    (t + b) / (t - b), zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// The output w stays 1, so depth is linear: with zn = 1 and zf = 5, z = 3 gives 3 / 4 - 1 / 4 =
// 0.5.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// Only the z scale changes sign, so z = -zn gives depth 0 and z = -zf gives 1.
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// Without a divide by depth the shift belongs in the fourth row. With l = 0 and r = 800, x = 0
// maps to -1 and x = 800 to 2 - 1 = 1. Passing b greater than t turns y upside down.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf) {
  *out = D3DXMATRIX(2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, 1.0f / (zf - zn), 0,
                    (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf) {
  *out = D3DXMATRIX(2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, 1.0f / (zn - zf), 0,
                    (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

// Subtracts twice the signed distance to the plane along its normal, which needs a unit normal,
// hence the normalising. For the plane (0, 1, 0, -1) a point at y = 3 goes to -3 + 2 = -1. A plane
// with a zero normal gives the identity.
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  *out = D3DXMATRIX(-2.0f * p.a * p.a + 1.0f, -2.0f * p.b * p.a, -2.0f * p.c * p.a, 0,  //
                    -2.0f * p.a * p.b, -2.0f * p.b * p.b + 1.0f, -2.0f * p.c * p.b, 0,  //
                    -2.0f * p.a * p.c, -2.0f * p.b * p.c, -2.0f * p.c * p.c + 1.0f, 0,  //
                    -2.0f * p.a * p.d, -2.0f * p.b * p.d, -2.0f * p.c * p.d, 1);
  return out;
}

// Sends a point v to (v . plane) * light - (plane . light) * v, which lies on the plane. A light w
// of 1 is a position and 0 a direction. The result needs the divide by w: for the plane y = 0, a
// light at (0, 10, 0, 1) and the point (1, 5, 0), it is (-10, 0, 0, -5), so the shadow falls at x
// = 2.
D3DXMATRIX* D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  FLOAT d = -D3DXPlaneDot(&p, light);
  const FLOAT pc[4] = {p.a, p.b, p.c, p.d};
  const FLOAT lc[4] = {light->x, light->y, light->z, light->w};
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = pc[i] * lc[j] + (i == j ? d : 0.0f);
  *out = r;
  return out;
}
