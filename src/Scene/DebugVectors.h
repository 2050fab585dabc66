// Debug drawing of the geometry objects' mesh vectors.
#pragma once

// Length of the normal and tangent vectors that the debug drawing shows.
extern float g_fDebugVectorsLength;
