// Angle constants and the distance in the ground plane that the units, their paths and their
// script bindings share.
#pragma once

#include <cmath>

#include "d3dx9math.h"

constexpr float kPi = 3.14159265f;
constexpr float kDegreesToRadians = 0.017453294f;
constexpr float kRadiansToDegrees = 57.295776f;

// The distance between two points with their heights left out.
inline float PlanarDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return std::hypot(b.x - a.x, b.y - a.y); }
