#include "ResourceManager.h"

#include <memory>

#include "Log.h"

namespace {
std::unique_ptr<CResourceManager> g_pResourceManager;
}

UINT GetBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
      return 2;
    default:
      return 0;
  }
}

UINT GetSurfaceMemorySize(UINT width, UINT height, D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT1:
      return width * height / 16 * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return width * height;
    default:
      return GetBytesPerPixel(format) * width * height;
  }
}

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
