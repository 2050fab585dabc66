// Small vector helpers shared by the spline, curve and path code.
#pragma once

#include "d3dx9math.h"

float SplineDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
// The unit vector along v; the zero vector for a zero or non-finite length.
D3DXVECTOR3 SplineNormalise(const D3DXVECTOR3& v);
