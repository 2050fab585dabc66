// Texture maps over the headless device: a scene for their texture cache, picture files made by the
// layer's own writers, archive messages and images, and the debug global timer to drive frames.
#pragma once

#include <d3dx9tex.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ResourceManager.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "Storage.h"
#include "TexMap.h"
#include "Timer.h"
#include "graphics_fixture.h"

typedef std::function<D3DCOLOR(UINT level, UINT x, UINT y)> PictureColour;

// Halves both sizes, as the application does unless it shows full-size textures.
class HalvingModifier : public Map::CTextureSizeModifier {
 public:
  explicit HalvingModifier(int shift = 1) : m_nShift(shift) {}
  void ModifySize(const std::string& strName, uint32_t* pWidth, uint32_t* pHeight) override {
    m_Names.push_back(strName);
    *pWidth >>= m_nShift;
    *pHeight >>= m_nShift;
  }
  int m_nShift;
  std::vector<std::string> m_Names;
};

class TexMapFixture : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    m_strRoot = platform_testing::UseFreshRoot();
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.f);
    srand(1);
    g_pTextureSizeModifier = nullptr;
    g_nTextureLoadFilter = D3DX_FILTER_TRIANGLE;
    g_nDiffuseMipLevels = g_nLightMapMipLevels = g_nDiffuseAlphaMipLevels = g_nAlphaMipLevels = 1;
    ResetMainStorage();
    scene.reset(new Scene(device));
  }

  void TearDown() override {
    GraphicsFixture::TearDown();
    g_pTextureSizeModifier = nullptr;
    g_nDiffuseMipLevels = g_nLightMapMipLevels = g_nDiffuseAlphaMipLevels = g_nAlphaMipLevels = 1;
    EnvironmentMap::SetCamera(nullptr);
    ProjectionMap::SetViewerCamera(nullptr);
    ProjectionMap::SetProjectorCamera(nullptr);
    ResetMainStorage();
    ResetGlobalTimers();
  }

  void ReleaseSharedObjects() override {
    GraphicsFixture::ReleaseSharedObjects();
    for (IUnknown* p : m_Held) p->Release();
    m_Held.clear();
    scene.reset();
    ReleaseSharedEnvironmentTextures();
  }

  // A texture released at the end of the test.
  template <class T>
  T* Hold(T* p) {
    if (p) m_Held.push_back(p);
    return p;
  }

  // A managed texture whose every level is filled from the colour function (A8R8G8B8 colours).
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, D3DFORMAT format, UINT levels,
                                 const PictureColour& colour) {
    IDirect3DTexture9* pColours = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pColours, nullptr),
              S_OK);
    if (!pColours) return nullptr;
    for (UINT level = 0; level < pColours->GetLevelCount(); ++level) {
      D3DSURFACE_DESC desc{};
      pColours->GetLevelDesc(level, &desc);
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(pColours->LockRect(level, &locked, nullptr, 0), S_OK);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colour(level, x, y);
      pColours->UnlockRect(level);
    }
    if (format == D3DFMT_A8R8G8B8) return pColours;
    IDirect3DTexture9* pTexture = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &pTexture, nullptr), S_OK);
    for (UINT level = 0; pTexture && level < pTexture->GetLevelCount(); ++level) {
      IDirect3DSurface9 *pTo = nullptr, *pFrom = nullptr;
      pTexture->GetSurfaceLevel(level, &pTo);
      pColours->GetSurfaceLevel(level, &pFrom);
      EXPECT_EQ(D3DXLoadSurfaceFromSurface(pTo, nullptr, nullptr, pFrom, nullptr, nullptr, D3DX_FILTER_NONE, 0), S_OK);
      pTo->Release();
      pFrom->Release();
    }
    pColours->Release();
    return pTexture;
  }

  // The bytes of a picture file written by the layer's D3DX writer and read back.
  std::string SaveBytes(IDirect3DBaseTexture9* pTexture, D3DXIMAGE_FILEFORMAT fileFormat) {
    const std::string path = m_strRoot + "/picture" + std::to_string(m_nPictures++);
    EXPECT_EQ(D3DXSaveTextureToFileA(path.c_str(), fileFormat, pTexture, nullptr), S_OK);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string PictureBytes(D3DXIMAGE_FILEFORMAT fileFormat, UINT width, UINT height, const PictureColour& colour,
                           D3DFORMAT format = D3DFMT_A8R8G8B8, UINT levels = 1) {
    IDirect3DTexture9* pTexture = MakeTexture(width, height, format, levels, colour);
    std::string bytes = SaveBytes(pTexture, fileFormat);
    if (pTexture) pTexture->Release();
    return bytes;
  }
  std::string PictureBytes(D3DXIMAGE_FILEFORMAT fileFormat, UINT width, UINT height, D3DCOLOR colour) {
    return PictureBytes(fileFormat, width, height, [colour](UINT, UINT, UINT) { return colour; });
  }

  // A DDS cube file whose faces have the colours given, one level.
  std::string CubeBytes(UINT edge, const std::vector<D3DCOLOR>& faces) {
    IDirect3DCubeTexture9* pCube = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(edge, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr), S_OK);
    for (UINT face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked{};
      EXPECT_EQ(pCube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), S_OK);
      for (UINT y = 0; y < edge; ++y)
        for (UINT x = 0; x < edge; ++x)
          reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = faces[face];
      pCube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    std::string bytes = SaveBytes(pCube, D3DXIFF_DDS);
    pCube->Release();
    return bytes;
  }

  // An archive image; the index the maps read points at it.
  void AddImage(const std::string& name, const std::string& bytes) {
    ScenePack::TextureImage& image = m_Images[name];
    image.set_name(name);
    image.set_data(bytes);
    images[name] = &image;
  }

  static ScenePack::TextureMap Message(const std::vector<std::string>& names, int addressModes = 0, int width = 0,
                                       int height = 0, int channel = 0) {
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_addressmodes(addressModes);
    message.set_texcoordchannel(channel);
    if (width) message.set_width(width);
    if (height) message.set_height(height);
    for (const std::string& name : names) message.add_texture(name);
    return message;
  }

  void SetTime(float seconds) { GetGlobalTimer()->SetTime(seconds); }

  // Pixel (x, y) of a level of a lockable texture as stored.
  static DWORD TexturePixel(IDirect3DBaseTexture9* pBase, UINT x, UINT y, UINT level = 0) {
    auto* pTexture = static_cast<IDirect3DTexture9*>(pBase);
    D3DSURFACE_DESC desc{};
    pTexture->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked{};
    if (FAILED(pTexture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    const BYTE* p = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
    DWORD value = 0;
    if (desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8)
      value = reinterpret_cast<const DWORD*>(p)[x];
    else
      value = reinterpret_cast<const WORD*>(p)[x];
    pTexture->UnlockRect(level);
    return value;
  }

  static D3DSURFACE_DESC LevelDesc(IDirect3DBaseTexture9* pBase, UINT level = 0) {
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DTexture9*>(pBase)->GetLevelDesc(level, &desc);
    return desc;
  }

  std::unique_ptr<Scene> scene;
  TextureImageIndex images;
  std::string m_strRoot;

 private:
  std::map<std::string, ScenePack::TextureImage> m_Images;
  std::vector<IUnknown*> m_Held;
  int m_nPictures = 0;
};
