// Single pixels of locked surfaces read and written as float colours whatever the format, and the
// copies and fills built on that. Pixel by pixel: meant for load time and tiny textures.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <vector>

// Colour columns: column x, entry y holds the (r, g, b) of pixel (x, y).
typedef std::vector<std::vector<D3DXVECTOR3>> ColorColumns;
// The colour of pixel (x, y) of a mip level: (level, x, y).
typedef std::function<D3DXCOLOR(UINT, UINT, UINT)> PixelColorFunction;

// Whether the conversions know the format; the others are left alone.
bool IsConvertibleFormat(D3DFORMAT format);
// Bytes of one pixel of a known format, 0 for the others.
UINT GetConvertibleFormatSize(D3DFORMAT format);

// Pixel `index` of a row: each field divided by its maximum; a missing channel reads 0. An unknown
// format leaves the colour as it was.
void ReadPixelColor(const BYTE* pRow, D3DFORMAT format, UINT index, D3DXCOLOR* pColor);
// Red, green and blue of pixel `index`, truncated and masked to their fields, no clamping; alpha
// and every other bit keep their contents.
void WritePixelColor(BYTE* pRow, D3DFORMAT format, UINT index, const D3DXCOLOR& color);

// Copies the common top-left part; true only when both surfaces have the same size.
bool CopySurface(IDirect3DSurface9* pDest, IDirect3DSurface9* pSource);
// Copies every common level; true only when all of them copied whole and the level counts match.
// A DXT source is refused.
bool CopyTextureLevels(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource);

// Every level from the same columns, alpha from the average of red, green and blue.
void FillTextureFromColors(IDirect3DTexture9* pTexture, const ColorColumns& columns);
void FillTextureFromFunction(IDirect3DTexture9* pTexture, const PixelColorFunction& function);
// Returns the lock's result (E_INVALIDARG when the columns do not cover the surface).
HRESULT FillSurfaceFromColors(IDirect3DSurface9* pSurface, const ColorColumns& columns);
// Every pixel takes the colour, its alpha included.
HRESULT FillSurfaceWithColor(IDirect3DSurface9* pSurface, const D3DXCOLOR& color);
// Alpha := average of red, green and blue, for formats with alpha.
void SetSurfaceAlphaFromIntensity(IDirect3DSurface9* pSurface);
void SetTextureAlphaFromIntensity(IDirect3DTexture9* pTexture);
