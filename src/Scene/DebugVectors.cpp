/*
 * Defines the one shared length of debug vectors, initially 0.01.
 */
#include "DebugVectors.h"

float g_fDebugVectorsLength = 0.01f;
