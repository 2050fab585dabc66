// The built-in garden's leaf cards as the build wrote them: every alpha-tested atlas keeps the share
// of texels that pass its material's alpha test through the mip levels, so that distant crowns keep
// their leaves and needles.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics/graphics_fixture.h"
#include "ScenePackConvert.h"

namespace garden_foliage_mips_test {

class GardenFoliageMipsTest : public GraphicsFixture {
 protected:
  // The share of a level's texels (decoded to A8R8G8B8) whose alpha reaches alphaRef.
  double Coverage(IDirect3DTexture9* texture, UINT level, int alphaRef, UINT* width) {
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(level, &surface);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* plain = nullptr;
    device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
    double passing = 0;
    if (SUCCEEDED(D3DXLoadSurfaceFromSurface(plain, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0))) {
      D3DLOCKED_RECT locked;
      plain->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          passing += int(reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] >>
                         24) >= alphaRef;
      plain->UnlockRect();
    }
    plain->Release();
    surface->Release();
    *width = desc.Width;
    return passing / double(desc.Width * desc.Height);
  }
};

TEST_F(GardenFoliageMipsTest, AlphaTestedCoverageHoldsDownToTheSixteenTexelLevel) {
  std::ifstream in(std::string(GARDEN_CONTENT_DIR) + "/vellingarden.SSS", std::ios::binary);
  ASSERT_TRUE(in) << "the build makes the garden content";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ScenePack::Scene scene;
  ASSERT_TRUE(ParseScenePack(bytes.str().data(), bytes.str().size(), &scene));
  std::map<std::string, const std::string*> images;
  for (const ScenePack::TextureImage& image : scene.textureimage()) images[image.name()] = &image.data();

  // The leaf cards: alpha-tested, their leaves on a DiffuseAlpha map, lit by a light map.
  int atlases = 0;
  for (const ScenePack::Material& material : scene.material()) {
    std::string leaves;
    bool lit = false;
    for (const ScenePack::TextureMap& map : material.texturemap()) {
      if (map.typename_() == "DiffuseAlpha" && map.texture_size()) leaves = map.texture(0);
      lit = lit || map.typename_() == "Light";
    }
    if (leaves.empty() || !lit || material.alpharef() <= 0) continue;
    SCOPED_TRACE(material.name() + " " + leaves);
    ASSERT_EQ(images.count(leaves), 1u);
    const std::string& data = *images[leaves];
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, data.data(), UINT(data.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                  D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture),
              S_OK);
    UINT width = 0;
    const double top = Coverage(texture, 0, material.alpharef(), &width);
    EXPECT_GT(top, 0.1);
    for (UINT level = 1; level < texture->GetLevelCount(); ++level) {
      const double coverage = Coverage(texture, level, material.alpharef(), &width);
      if (width < 16) break;
      EXPECT_NEAR(coverage, top, 0.2 * top) << "level " << level << " (" << width << " texels wide)";
    }
    texture->Release();
    ++atlases;
  }
  EXPECT_GE(atlases, 9);  // every kind of leaf, needle and flower
}

}  // namespace garden_foliage_mips_test
