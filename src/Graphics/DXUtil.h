// Direct3D helpers shared by the renderer: screen quads, the gamma ramp and screen projection.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

// Draws a textured rectangle in screen pixels with the given blend; every state is restored.
void DrawScreenQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD alpha,
                    DWORD srcBlend, DWORD destBlend, bool bAlphaBlend, D3DCOLOR color);
// Source alpha over the target, added (bAdditive) or blended.
void DrawScreenQuadBlended(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD alpha,
                           bool bAdditive, bool bAlphaBlend, D3DCOLOR color);

namespace DXUtil {
// Draws a texture over width x height pixels from pooled buffers; the states stay set.
void DrwaRect(IDirect3DDevice9* pDevice, UINT width, UINT height, IDirect3DBaseTexture9* pTexture);
}  // namespace DXUtil

typedef WORD (*RampEntryFunction)(WORD entry, double parameter);
// Sets the gamma ramp of swap chain 0 from the ramp read on the first call, entry by entry.
void ApplyGammaRamp(IDirect3DDevice9* pDevice, RampEntryFunction function, double parameter);
WORD ScaleRampEntry(WORD entry, double parameter);
WORD PowerRampEntry(WORD entry, double gamma);
// Tests: forgets the ramp read at start-up.
void ForgetStartupGammaRamp();

// Projects a world point to viewport pixels; z is the projected depth before the divide.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3* pPoint);

// Frustum planes point inwards; true when a corner of the cube is inside all six.
bool IsCubeInFrustum(const D3DXPLANE* pPlanes, const D3DXVECTOR3& centre, float halfSize);
bool GetRenderTargetDesc(IDirect3DDevice9* pDevice, D3DSURFACE_DESC* pDesc);
