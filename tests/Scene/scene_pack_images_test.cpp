// The archive builder's image files, read back through D3DX as the loaders read them.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <string>
#include <vector>

#include "Graphics/graphics_fixture.h"
#include "ScenePackBuilder.h"

namespace {

// Each test encodes pictures to a byte string, has D3DX parse that string, and compares single
// texels through Texel. Any path handed to the encoders is work, so no test needs a file name of
// its own.
class ScenePackImages : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    work = EnterFreshRoot() + "/work.img";
  }

  static scenepack::Picture Solid(UINT w, UINT h, D3DCOLOR colour) {
    scenepack::Picture picture;
    picture.width = w;
    picture.height = h;
    // Row count and row length are multiplied as size_t, and the vector ends up with exactly w * h
    // entries. The encoders are expected to refuse any other count.
    picture.pixels.assign(size_t(w) * h, colour);
    return picture;
  }

  // The texel of a level, converted to A8R8G8B8 by D3DX.
  D3DCOLOR Texel(IDirect3DBaseTexture9* texture, UINT face, UINT level, UINT x, UINT y) {
    IDirect3DSurface9* surface = nullptr;
    // The face argument matters only for cube textures; for a 2D texture it is ignored and callers
    // pass 0. Either getter adds a reference to the surface, which the Release at the end gives
    // back.
    if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
      static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &surface);
    else
      static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, &surface);
    // This marker also comes back when the conversion fails, so a failed read shows up as a colour
    // mismatch. No test should use it as a real colour.
    if (!surface) return 0xDEADBEEF;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* plain = nullptr;
    // Compressed formats lock as 4 x 4 blocks, not texels, so D3DX first decodes the level into a
    // plain 32-bit surface. It has the level's own size, which lets D3DX_FILTER_NONE copy texel
    // for texel.
    device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
    D3DCOLOR texel = 0xDEADBEEF;
    if (plain && SUCCEEDED(D3DXLoadSurfaceFromSurface(plain, nullptr, nullptr, surface, nullptr, nullptr,
                                                      D3DX_FILTER_NONE, 0))) {
      D3DLOCKED_RECT locked;
      plain->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      // Pitch counts bytes and may exceed width * 4, so the row offset is added to a byte pointer
      // before the cast. Texel (3, 1) lies at Pitch + 12 bytes.
      texel = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
      plain->UnlockRect();
    }
    if (plain) plain->Release();
    surface->Release();
    return texel;
  }

  std::string work;
};

::testing::AssertionResult TexelNear(D3DCOLOR actual, D3DCOLOR expected, int tolerance) {
  // Compares blue, green, red and alpha in turn, each within the tolerance by itself; a tolerance
  // of 0 demands an exact match.
  for (int shift = 0; shift < 32; shift += 8) {
    // Both channels become signed ints so that the difference may go below zero instead of
    // wrapping.
    const int a = int(actual >> shift & 0xFF), e = int(expected >> shift & 0xFF);
    if (std::abs(a - e) > tolerance)
      return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ScenePackImages, DdsHoldsTheFormatAndAFilteredChainDownToOneTexel) {
  // Left half opaque white, right half black (transparent where the format has alpha levels):
  // every level keeps the halves until the last, which is their average.
  const struct {
    D3DFORMAT format;
    // The right half as it should read back, and the last level's expected average. With alpha
    // levels the alpha averages too, (255 + 0) / 2 giving about 0x80; the DXT1 case keeps both
    // halves opaque, so its alpha stays 0xFF.
    D3DCOLOR black, grey;
  } cases[] = {{D3DFMT_A8R8G8B8, 0x00000000, 0x80808080},
               {D3DFMT_DXT1, 0xFF000000, 0xFF808080},
               {D3DFMT_DXT3, 0x00000000, 0x80808080},
               {D3DFMT_DXT5, 0x00000000, 0x80808080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    scenepack::Picture picture = Solid(16, 8, c.black);
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 8; ++x) picture.At(x, y) = 0xFFFFFFFF;
    const std::string bytes = scenepack::EncodeDds(device, picture, c.format, true, work);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(GetFileAttributesA(work.c_str()), INVALID_FILE_ATTRIBUTES);  // the work file is gone
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), S_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.Format, c.format);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
    // 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
    EXPECT_EQ(info.MipLevels, 5u);

    IDirect3DTexture9* texture = nullptr;
    // D3DX_FROM_FILE and the two FILTER_NONE arguments make D3DX load the stored levels instead of
    // building its own, and D3DFMT_UNKNOWN keeps the file's format. Otherwise the checks below
    // could pass on a chain the encoder never wrote.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture),
              S_OK);
    ASSERT_EQ(texture->GetLevelCount(), 5u);
    EXPECT_TRUE(TexelNear(Texel(texture, 0, 0, 0, 0), 0xFFFFFFFF, 0));
    EXPECT_TRUE(TexelNear(Texel(texture, 0, 0, 15, 7), c.black, 0));
    EXPECT_TRUE(TexelNear(Texel(texture, 0, 3, 0, 0), 0xFFFFFFFF, 0));  // 2 x 1: still the two halves
    EXPECT_TRUE(TexelNear(Texel(texture, 0, 3, 1, 0), c.black, 0));
    // The slack covers rounding in the average and in the block formats: DXT3 has 4-bit alpha, so
    // 0x80 can come back as 0x88, which is 8 away.
    EXPECT_TRUE(TexelNear(Texel(texture, 0, 4, 0, 0), c.grey, 12));
    texture->Release();
  }
}

TEST_F(ScenePackImages, OneLevelWhenNoChainIsAsked) {
  const std::string bytes = scenepack::EncodeDds(device, Solid(8, 8, 0xFF204060), D3DFMT_X8R8G8B8, false, work);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), S_OK);
  // A full chain for 8 x 8 would have four levels.
  EXPECT_EQ(info.MipLevels, 1u);
  EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
}

TEST_F(ScenePackImages, CubeDdsKeepsEachFaceInItsPlace) {
  // In D3DCUBEMAP_FACES order: +X, -X, +Y, -Y, +Z, -Z. All six differ, so two swapped faces would
  // be noticed.
  const D3DCOLOR colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  std::vector<scenepack::Picture> faces;
  for (D3DCOLOR colour : colours) faces.push_back(Solid(8, 8, colour));
  // A mirrored face would carry the mark to (0, 0), a transposed one to (0, 7).
  faces[4].At(7, 0) = 0xFF000000;  // one corner marks the orientation
  const std::string bytes = scenepack::EncodeCubeDds(device, faces, D3DFMT_A8R8G8B8, true, work);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), S_OK);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(info.MipLevels, 4u);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), &cube), S_OK);
  for (UINT face = 0; face < 6; ++face) {
    EXPECT_EQ(Texel(cube, face, 0, 0, 0), colours[face]) << face;
    // A solid face averages to its own colour, but the black corner of face 4 bleeds into its
    // smaller levels, so its last level has no exact value to compare.
    if (face != 4) {  // the filtered chain
      EXPECT_EQ(Texel(cube, face, 3, 0, 0), colours[face]) << face;
    }
  }
  EXPECT_EQ(Texel(cube, 4, 0, 7, 0), 0xFF000000u);
  cube->Release();

  // Five faces are not a cube.
  faces.pop_back();
  EXPECT_EQ(scenepack::EncodeCubeDds(device, faces, D3DFMT_A8R8G8B8, true, work), "");
  // The braces build six copies of one picture: the count is right, but 8 x 4 is not square.
  EXPECT_EQ(scenepack::EncodeCubeDds(device, {6, Solid(8, 4, 0)}, D3DFMT_A8R8G8B8, true, work), "");
}

TEST_F(ScenePackImages, GivenLevelsAreStoredAsDrawnAndWrongSizesGiveNoFile) {
  // Each level its own colour, unlike any average of the one above.
  const D3DCOLOR colours[4] = {0xFF000000, 0x80FF0000, 0xC000FF00, 0xFF0000FF};
  std::vector<scenepack::Picture> levels;
  // Sizes run 8 x 4, 4 x 2, 2 x 1, 1 x 1. At k = 3 the height shifts to 0, hence the clamp to 1.
  for (UINT k = 0; k < 4; ++k) levels.push_back(Solid(8u >> k, 4u >> k ? 4u >> k : 1u, colours[k]));
  const std::string bytes = scenepack::EncodeDdsLevels(device, levels, D3DFMT_A8R8G8B8, work);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture),
            S_OK);
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  // Filtering from level 0 would give black everywhere, so these colours can only come from the
  // given pictures.
  for (UINT k = 0; k < 4; ++k) EXPECT_EQ(Texel(texture, 0, k, 0, 0), colours[k]) << k;
  texture->Release();

  std::vector<scenepack::Picture> wrong = levels;
  // The level after 4 x 2 has to be 2 x 1.
  wrong[2] = Solid(2, 2, 0);
  EXPECT_EQ(scenepack::EncodeDdsLevels(device, wrong, D3DFMT_DXT5, work), "");
  // A lone 8 x 4 level stops short of 1 x 1.
  EXPECT_EQ(scenepack::EncodeDdsLevels(device, {levels[0]}, D3DFMT_DXT5, work), "");
}

TEST_F(ScenePackImages, TgaKeepsPixelsAlphaAndOrientation) {
  scenepack::Picture picture = Solid(4, 2, 0xFF102030);
  // The two marks sit in opposite corners, so a flip along either axis moves both. TGA rows may be
  // stored bottom-up, which makes a vertical flip the likely slip.
  picture.At(0, 0) = 0x80FF0000;
  picture.At(3, 1) = 0xFF00FF00;
  const std::string bytes = scenepack::EncodeTga(device, picture, work);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), S_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
  // 18 + 32 = 50 bytes leaves no room for an identifier, a palette or a footer.
  EXPECT_EQ(bytes.size(), 18u + 4 * 2 * 4);  // header and 32-bit pixels
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), &texture), S_OK);
  EXPECT_EQ(Texel(texture, 0, 0, 0, 0), 0x80FF0000u);
  EXPECT_EQ(Texel(texture, 0, 0, 3, 1), 0xFF00FF00u);
  EXPECT_EQ(Texel(texture, 0, 0, 1, 0), 0xFF102030u);
  texture->Release();
}

TEST_F(ScenePackImages, PixelsThatDoNotFitTheSizeGiveNoFile) {
  scenepack::Picture picture = Solid(4, 4, 0);
  // 15 pixels remain for a 4 x 4 picture, so a copy sized by width and height would run past the
  // end of the vector.
  picture.pixels.pop_back();
  EXPECT_EQ(scenepack::EncodeDds(device, picture, D3DFMT_DXT1, true, work), "");
  EXPECT_EQ(scenepack::EncodeTga(device, picture, work), "");
}

}  // namespace
