// Where the scripting overlays print text beside a world point.
#pragma once

#include <d3dx9.h>

// The point through the device's view and projection matrices, placed by its current viewport as
// ((width·0.5 + x)·(px + 1), height − (height·0.5 + y)·(py + 1)). False without a device, when the
// point projects outside (−1, 1) on either axis, or lies behind the camera.
bool GetDebugTextSpot(const D3DXVECTOR3& point, float* pX, float* pY);
