// D3DX utility library: maths, meshes, textures and images, and (where present) shaders and effects.
#pragma once

#include <d3d9.h>

#include "d3dx9math.h"
#include "d3dx9mesh.h"
#include "d3dx9tex.h"
#if __has_include("d3dx9shader.h")
#include "d3dx9shader.h"
#endif
#if __has_include("d3dx9effect.h")
#include "d3dx9effect.h"
#endif
