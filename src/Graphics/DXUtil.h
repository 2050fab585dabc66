// Direct3D helpers shared by the renderer: screen quads, the gamma ramp and screen projection.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FogParameters.h"

class Material;
class TuningControl;

// Draws a textured rectangle in screen pixels with the given blend; every state is restored.
void DrawScreenQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD alpha,
                    DWORD srcBlend, DWORD destBlend, bool bAlphaBlend, D3DCOLOR color);
// Source alpha over the target, added (bAdditive) or blended.
void DrawScreenQuadBlended(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture,
                           DWORD alpha, bool bAdditive, bool bAlphaBlend, D3DCOLOR color);

namespace DXUtil {
// Draws a texture over width x height pixels from pooled buffers; the states stay set.
void DrwaRect(IDirect3DDevice9* pDevice, UINT width, UINT height, IDirect3DBaseTexture9* pTexture);

// Text conversions with the ANSI code page. The size is in characters of the destination, -1 for
// the source's length plus one; the destination is always terminated. Null pointers do nothing.
void ConvertAnsiToWide(WCHAR* pDest, const char* pSource, int destChars);
void ConvertWideToAnsi(char* pDest, const WCHAR* pSource, int destChars);
void ConvertAnsiToAnsi(char* pDest, const char* pSource, int destChars);
// Writes "file(line): message" to the debugger output, with the result when it is a failure.
HRESULT Trace(const char* file, DWORD line, const char* message, HRESULT hr);
// The processor's cycle counter.
uint64_t ReadTimeStampCounter();
}  // namespace DXUtil

// The whole file from the main storage; false when it is not there.
bool ReadStorageFile(const char* name, std::vector<BYTE>* pData);
// The built-in textures from the main storage; null when missing or unreadable (an unreadable one is
// logged with what is wrong with it). They count as
// loaded textures: release them with CDeviceStateManager::ReleaseLoadedTexture.
IDirect3DTexture9* LoadBumpTexture();
IDirect3DCubeTexture9* LoadEnvironmentTexture();
// A texture scaled to 512 x 256 with one level.
IDirect3DTexture9* LoadTextureScaled(const char* name, D3DXIMAGE_INFO* pInfo);

// While the tuning value prefix + "Enable" is not zero, draws the texture at the rectangle and
// alpha of the values below the prefix (X, Y, Width, Height, Alpha).
void DrawTexturePreview(TuningControl* pTuning, IDirect3DBaseTexture9* pTexture, std::string prefix);

// Fog on with the record's colour and table mode; linear fog takes start and end, the others density.
void ApplyFogSettings(const FogParameters& fog);
// The record as vertex fog: on only when its mode is not 0; linear fog takes start and end, the
// others density.
void ApplyVertexFog(const FogParameters& fog);
// The process-wide fog, applied as vertex fog; on only when its mode is not 0.
FogParameters& GetGlobalFog();
bool& GetGlobalRangeFog();
void ApplyGlobalFog();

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

// A new material whose colours and power are all zero.
std::unique_ptr<Material> CreateBlankMaterial();
