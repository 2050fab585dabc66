#include "Material.h"

float g_fMultipassDepthBias = 0.001f;
