// Three-dimensional improved gradient noise (Perlin 2002) in single precision.
#pragma once

// Fills the doubled permutation table; GradientNoise3 does this itself on its first call.
void BuildNoisePermutation();

// Smooth, repeatable noise in about [-1, 1]; 0 at every whole-numbered point, period 256 per axis.
float GradientNoise3(float x, float y, float z);
