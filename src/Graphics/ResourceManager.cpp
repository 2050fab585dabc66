/*
 * Estimates how many bytes textures and surfaces take and keeps a running total for the process.
 * The size functions meet in the overload for width, height and format, which asks GetLevelBytes;
 * those given a Direct3D object read the description of its levels first. AddTexture picks the 2D
 * or the cube variant by resource type and adds the result to the total, which nothing here lowers
 * again.
 */
#include "ResourceManager.h"

#include <memory>

#include "Log.h"
#include "PixelFormats.h"

namespace {
std::unique_ptr<CResourceManager> g_pResourceManager;
}

UINT GetBytesPerPixel(D3DFORMAT format) {
  const TPixelFormat* pRow = FindPixelFormat(format);
  return pRow && !pRow->m_nBlockBytes ? pRow->m_nBitsPerPixel / 8 : 0;
}

UINT GetSurfaceMemorySize(UINT width, UINT height, D3DFORMAT format) { return GetLevelBytes(width, height, format); }

UINT GetSurfaceMemorySize(IDirect3DSurface9* pSurface) {
  D3DSURFACE_DESC desc;
  if (!pSurface || FAILED(pSurface->GetDesc(&desc))) return 0;
  return GetSurfaceMemorySize(desc.Width, desc.Height, desc.Format);
}

namespace {
// Bytes of every level of a texture, or of one face of a cube texture.
template <class Texture>
UINT LevelBytes(Texture* pTexture) {
  if (!pTexture) return 0;
  UINT bytes = 0;
  D3DSURFACE_DESC desc;
  for (DWORD level = 0; level < pTexture->GetLevelCount(); ++level)
    if (SUCCEEDED(pTexture->GetLevelDesc(level, &desc)))
      bytes += GetSurfaceMemorySize(desc.Width, desc.Height, desc.Format);
  return bytes;
}
}  // namespace

UINT GetTextureMemorySize(IDirect3DTexture9* pTexture) { return LevelBytes(pTexture); }

UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture) { return 6 * LevelBytes(pTexture); }

UINT GetTextureMemorySize(UINT width, UINT height, UINT levels, D3DFORMAT format) {
  UINT bytes = 0;
  for (UINT level = 0; level < levels; ++level) {
    bytes += GetSurfaceMemorySize(width, height, format);
    // A 1x1 level ends a mip chain, so a larger level count adds nothing more: 4x1 with 8 levels
    // counts 4x1, 2x1 and 1x1.
    if (width == 1 && height == 1) break;
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return bytes;
}

CResourceManager* CResourceManager::Instance() {
  if (!g_pResourceManager) g_pResourceManager.reset(new CResourceManager());
  return g_pResourceManager.get();
}

// The unique_ptr takes ownership, so the argument must come from new. After null, the next
// Instance call builds a fresh manager.
void CResourceManager::SetInstance(CResourceManager* pManager) { g_pResourceManager.reset(pManager); }

void CResourceManager::AddTexture(const char* /*name*/, IDirect3DBaseTexture9* pTexture) {
  if (!pTexture) return;
  const D3DRESOURCETYPE type = pTexture->GetType();
  if (type == D3DRTYPE_TEXTURE)
    m_nTextureMemory += GetTextureMemorySize(static_cast<IDirect3DTexture9*>(pTexture));
  else if (type == D3DRTYPE_CUBETEXTURE)
    m_nTextureMemory += GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(pTexture));
  else
    LogPrintf(GetMainLog(), "CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
}
