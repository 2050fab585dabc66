// The two angles scripts read from a world matrix: the pitch a = asin(m._13) and the turn about z
// from m._21 and m._22, negated while a is below a right angle. Radians.
#pragma once

#include <d3dx9.h>

D3DXVECTOR3 GetEulerAngles(const D3DXMATRIX& m);
