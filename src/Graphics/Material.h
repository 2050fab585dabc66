// Materials: the appearance of a surface and the process-wide values of their passes.
#pragma once

class Technique;

// D3DRS_DEPTHBIAS of every per-light pass after the first; the first pass alone writes depth.
extern float g_fMultipassDepthBias;

class Material {
 public:
  // Brings the material up to date when it is marked changed; the current technique, or null
  // without a valid one.
  Technique* GetTechnique();
};
