// What a leaves object uploads for its leaf shaders, as the input of one vertex for the shader runner.
#pragma once

#include <platform_testing.h>

// The constants a leaves object uploads, with identity transforms and wave i of the four moving x,
// y, z by its own sine (lane 3 weighs nothing); the vertex at position p with v of pair 0.
inline platform_testing::ShaderRunInput LeafVertexInput(platform_testing::ShaderVector p, float v) {
  const float pi = 3.14159265f;
  platform_testing::ShaderRunInput in;
  in.inputs[0] = p;
  in.inputs[7] = {0.25f, v, 0, 1};
  in.inputs[8] = {0.75f, 0.5f, 0, 1};
  in.constants[0] = {0, 0.5f, 1, 2};
  in.constants[1] = {0, 0, 0, 0};
  for (UINT r = 0; r < 4; ++r) {
    platform_testing::ShaderVector row{};
    row[r] = 1;
    in.constants[4 + r] = row;
    in.constants[21 + r] = row;
  }
  in.constants[8] = {-0.16161616f, 0.0083333f, -0.00019841f, 0.000002755731f};
  in.constants[10] = {1.07f, 0, 0, 0};
  in.constants[11] = {1, 0, 0, 0};
  in.constants[12] = {0, 1, 0, 0};
  in.constants[13] = {0, 0, 1, 0};
  in.constants[14] = {0.1f, 0.2f, 0.3f, 0.4f};
  in.constants[15] = {0.05f, 0.0f, 0.15f, 0.0f};
  in.constants[16] = {0.3f, 0.3f, 0.3f, 0.3f};
  in.constants[17] = {4, pi / 2, pi, 2 * pi};
  in.constants[18] = {0.4f, 0.2f, 0.1f, 0};
  in.constants[19] = {0, 1, 0.0000000447f, 0};
  in.constants[20] = {10, 50, 1.0f / 40, 0.1f};
  in.constants[25] = {1, 0.01f, 0.001f, 0.0001f};
  in.constants[26] = {1, 1, 1, 1};
  return in;
}
