// Size estimates of textures and surfaces, and the running total of texture memory that render
// targets, texture maps and loaded textures report.
#pragma once

#include <d3d9.h>

// Bytes per pixel of the formats stored pixel by pixel; 0 for block-compressed and unknown formats.
UINT GetBytesPerPixel(D3DFORMAT format);
// Bytes of one surface level of the given size and format, as the device stores it.
UINT GetSurfaceMemorySize(UINT width, UINT height, D3DFORMAT format);
// A null argument gives 0.
UINT GetSurfaceMemorySize(IDirect3DSurface9* pSurface);
UINT GetTextureMemorySize(IDirect3DTexture9* pTexture);
UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture);
// All mip levels of a texture of that size and format.
UINT GetTextureMemorySize(UINT width, UINT height, UINT levels, D3DFORMAT format);

class CResourceManager {
 public:
  // Creates the instance on the first call.
  static CResourceManager* Instance();
  // Replaces the instance, deleting the previous one; tests use it to start afresh.
  static void SetInstance(CResourceManager* pManager);

  virtual ~CResourceManager() = default;

  // Adds the texture's estimated size; the name is not used.
  void AddTexture(const char* name, IDirect3DBaseTexture9* pTexture);
  DWORD GetTotalTextureMemory() const { return m_nTextureMemory; }

 private:
  DWORD m_nTextureMemory = 0;
};
