/*
 * Turns a matrix's rotation entries into two angles, with the third component left at zero.
 */
#include "EulerAngles.h"

#include <cmath>

D3DXVECTOR3 GetEulerAngles(const D3DXMATRIX& m) {
  const float a = std::asin(m._13);
  const float turn = std::atan2(m._21, m._22);
  // asin reaches 1.5707964 only for an entry of 1, so nearly all matrices take the negated turn.
  const float b = a < 1.5707964f ? -turn : turn;
  return D3DXVECTOR3(a, b, 0.0f);
}
