// Materials: the appearance of a surface and the process-wide values of their passes.
#pragma once

// D3DRS_DEPTHBIAS of every per-light pass after the first; the first pass alone writes depth.
extern float g_fMultipassDepthBias;
