// Quaternion functions of the D3DX maths. (x, y, z) is the vector part, w the scalar part.
#include <d3dx9math.h>

// Multiplies, inverts and blends rotation quaternions and builds them from an axis, a matrix or
// three angles. In a product the rotation of a is applied before that of b, in step with the
// matrix functions. Results are complete before they are stored, so the output may also be an
// input. Blending and the axis-angle conversion expect unit quaternions and do not normalise them,
// and the three-way blend is made of calls to D3DXQuaternionSlerp.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a,
                                       const D3DXQUATERNION* b) {
  // b * a, so that the matrix of the result is Matrix(a) * Matrix(b).
  D3DXQUATERNION r(b->w * a->x + b->x * a->w + b->y * a->z - b->z * a->y,
                   b->w * a->y - b->x * a->z + b->y * a->w + b->z * a->x,
                   b->w * a->z + b->x * a->y - b->y * a->x + b->z * a->w,
                   b->w * a->w - b->x * a->x - b->y * a->y - b->z * a->z);
  *out = r;
  return out;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  FLOAT len = D3DXQuaternionLength(q);
  *out = len == 0.0f ? D3DXQUATERNION(0, 0, 0, 0)
                     : D3DXQUATERNION(q->x / len, q->y / len, q->z / len, q->w / len);
  return out;
}

// Divides the conjugate by the squared length, so the input need not be a unit quaternion: (0, 0,
// 0, 2) gives w = 2 / 4 = 0.5. Zero has no inverse and yields zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  FLOAT lenSq = D3DXQuaternionLengthSq(q);
  if (lenSq == 0.0f) {
    *out = D3DXQUATERNION(0, 0, 0, 0);
    return out;
  }
  *out = D3DXQUATERNION(-q->x / lenSq, -q->y / lenSq, -q->z / lenSq, q->w / lenSq);
  return out;
}

// Half the angle is used because a quaternion acts twice on a vector: a half turn about z gives
// (0, 0, 1, 0).
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  FLOAT s = std::sin(angle / 2.0f), c = std::cos(angle / 2.0f);
  *out = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, c);
  return out;
}

// The upper 3x3 must be a pure rotation, which is why D3DXMatrixDecompose removes scale and
// mirroring first. Each branch solves for a component that is far from zero and divides by it. A
// half turn about x has the diagonal 1, -1, -1 and trace -1, so the second branch runs with s = 4
// and gives (1, 0, 0, 0).
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  FLOAT trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    FLOAT s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 >= m->_22 && m->_11 >= m->_33) {
    FLOAT s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;  // 4x
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 >= m->_33) {
    FLOAT s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;  // 4y
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    FLOAT s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;  // 4z
    q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  // Same order as the matrix form: roll, then pitch, then yaw.
  FLOAT sy = std::sin(yaw / 2.0f), cy = std::cos(yaw / 2.0f);
  FLOAT sp = std::sin(pitch / 2.0f), cp = std::cos(pitch / 2.0f);
  FLOAT sr = std::sin(roll / 2.0f), cr = std::cos(roll / 2.0f);
  *out = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                        cy * cp * cr + sy * sp * sr);
  return out;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                    FLOAT t) {
  FLOAT dot = D3DXQuaternionDot(a, b);
  FLOAT sign = 1.0f;
  // A quaternion and its negative are the same rotation; flipping the sign of b takes the shorter
  // way round.
  if (dot < 0.0f) {
    dot = -dot;
    sign = -1.0f;
  }
  FLOAT wa = 1.0f - t, wb = t;
  // For nearly equal inputs sin(theta) approaches zero, so the plain linear weights are kept.
  if (1.0f - dot > 0.001f) {
    FLOAT theta = std::acos(dot), s = std::sin(theta);
    wa = std::sin((1.0f - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  }
  wb *= sign;
  *out = D3DXQUATERNION(wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z,
                        wa * a->w + wb * b->w);
  return out;
}

// The axis is not normalised: for a unit quaternion its length is sin(angle / 2). The clamp keeps
// rounding just past 1 from making acos return NaN.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  if (angle) *angle = 2.0f * std::acos(q->w > 1.0f ? 1.0f : q->w < -1.0f ? -1.0f : q->w);
}

D3DXQUATERNION* D3DXQuaternionBaryCentric(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                          const D3DXQUATERNION* q2, const D3DXQUATERNION* q3, FLOAT f,
                                          FLOAT g) {
  // Avoids the division by f + g below; this also covers f = -g.
  if (f + g == 0.0f) {
    *out = *q1;
    return out;
  }
  D3DXQUATERNION a, b;
  D3DXQuaternionSlerp(&a, q1, q2, f + g);
  D3DXQuaternionSlerp(&b, q1, q3, f + g);
  // With f = g = 0.25, a and b lie halfway from q1 to q2 and q3, and the result halfway between
  // them.
  return D3DXQuaternionSlerp(out, &a, &b, g / (f + g));
}
