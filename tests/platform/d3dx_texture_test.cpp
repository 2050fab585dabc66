// D3DX textures on the headless device: files saved and loaded again, DDS cube maps, device
// requirements, filters, colour keys, default-pool and render-target surfaces, damaged files.
#include <d3dx9.h>
#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/layer.h"
#include "d3d9_fixture.h"

namespace {

// Appends the low byte first whatever the host's byte order, so 0x00020100 goes out as 00 01 02
// 00. The DDS builders below use it for header fields and pixels alike.
void PutLE(std::vector<BYTE>* out, DWORD v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A DDS cube map of A8R8G8B8 faces, edge x edge with `levels` levels, written field by field.
// Pixel value: face in the top byte, level next, then x and y.
std::vector<BYTE> CubeDds(UINT edge, UINT levels) {
  // The four magic bytes and the 31 header DWORDs make 128 bytes in front of the pixels.
  std::vector<BYTE> f = {'D', 'D', 'S', ' '};
  // The order of the values is the file layout, so none may be added, dropped or moved: 124 is the
  // header's own size in bytes (31 x 4), and the 32 after the reserved run is the size of the
  // pixel format block. The fifth value is the bytes in one row of the top level, 4 per pixel.
  const DWORD header[31] = {124,
                            0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000,
                            edge,
                            edge,
                            edge * 4,
                            0,
                            levels,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,  // reserved
                            32,
                            0x41,
                            0,
                            32,
                            0xFF0000,
                            0xFF00,
                            0xFF,
                            0xFF000000,  // pixel format
                            0x1000 | 0x8 | 0x400000,
                            0x200 | 0xFC00,
                            0,
                            0,
                            0};
  for (DWORD d : header) PutLE(&f, d);
  // A DDS cube map holds each face with its whole mip chain before the next face starts, so face
  // must stay the outermost loop. The edge halves per level and stops at 1: CubeDds(8, 4) writes
  // 64 + 16 + 4 + 1 = 85 pixels per face, 2040 bytes for six faces.
  for (DWORD face = 0; face < 6; ++face)
    for (UINT level = 0, e = edge; level < levels; ++level, e = std::max(1u, e / 2))
      for (UINT y = 0; y < e; ++y)
        for (UINT x = 0; x < e; ++x) PutLE(&f, (face << 24) | (level << 16) | (x << 8) | y);
  return f;
}

// Binary mode keeps the bytes as they are on disk, which the comparison of whole files needs. A
// file that can't be opened gives an empty vector, not an error.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Gives each test a device created by the base fixture, together with helpers that make a known
// texture and read single pixels back. Textures and surfaces handed out as raw pointers belong to
// the test, which must release them.
class D3DXTextureTest : public D3D9Test {
 protected:
  // The base SetUp has to run before Create. A failed assertion here is fatal, so the test body
  // doesn't run without a device.
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(), S_OK);
  }

  // Builds the path and nothing more; no file is created. The same name gives the same path, so a
  // later save under that name replaces the earlier file.
  std::string TempFile(const char* name) { return layer::RootSubdir("temp") + "/" + name; }

  // A managed A8R8G8B8 texture whose pixels encode their position, with varied alpha.
  IDirect3DTexture9* Pattern(UINT w, UINT h) {
    // The caller owns the returned reference. The checks are EXPECT because gtest's ASSERT macros
    // return from the function without a value, which a function with a result can't do.
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(D3DXCreateTexture(device, w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Rows are stepped by the locked pitch in bytes, which may be larger than w * 4. Pixel (5, 3)
    // gets alpha 5 * 7 + 3 = 38, red 20, green 24 and blue 24, thus 0x26141818. Alpha and blue are
    // masked to a byte, but red and green are not: x must stay below 64 and y below 32, or the
    // products run into the neighbouring channel.
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
            ((x * 7 + y) & 0xFF) << 24 | (x * 4) << 16 | (y * 8) << 8 | ((x + y) * 3 & 0xFF);
    tex->UnlockRect(0);
    return tex;
  }

  // GetSurfaceLevel adds a reference to the surface, so it is released before returning; otherwise
  // each pixel read would keep the texture alive after the test's own Release.
  static DWORD TexturePixel(IDirect3DTexture9* tex, UINT level, UINT x, UINT y) {
    IDirect3DSurface9* s = nullptr;
    tex->GetSurfaceLevel(level, &s);
    DWORD v = Pixel32(s, x, y);
    s->Release();
    return v;
  }
};

// Sends one texture through save, image info and load for each format. The 24 x 16 size matters
// because 24 is no power of two, so a loader that rounded sizes would show up in the width.
TEST_F(D3DXTextureTest, SavedTextureLoadsAgainWithItsSizeAndLosslessPixels) {
  IDirect3DTexture9* original = Pattern(24, 16);
  struct Case {
    const char* file;
    D3DXIMAGE_FILEFORMAT format;
    bool lossless;
  } cases[] = {{"t.png", D3DXIFF_PNG, true}, {"t.bmp", D3DXIFF_BMP, true}, {"t.jpg", D3DXIFF_JPG, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = TempFile(c.file);
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), c.format, original, nullptr), D3D_OK);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, c.format);
    IDirect3DTexture9* loaded = nullptr;
    // D3DX_DEFAULT_NONPOW2 takes the size from the file unrounded, where D3DX_DEFAULT would turn
    // 24 into 32. With one level and D3DX_FILTER_NONE the pixels aren't resampled, so the lossless
    // formats can be compared exactly.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                           1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                           D3DX_DEFAULT, 0, nullptr, nullptr, &loaded),
              D3D_OK);
    D3DSURFACE_DESC desc;
    loaded->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 24u);
    EXPECT_EQ(desc.Height, 16u);
    // Samples 6 rows by 5 columns, 30 pixels per file. Each read gets and releases a surface of
    // its own, so a sparse grid keeps the test short.
    for (UINT y = 0; y < 16; y += 3)
      for (UINT x = 0; x < 24; x += 5) {
        DWORD want = TexturePixel(original, 0, x, y), got = TexturePixel(loaded, 0, x, y);
        if (c.lossless) {
          EXPECT_EQ(got, want) << x << "," << y;
        } else {
          // JPEG changes values slightly, so red, green and blue are compared one by one with a
          // margin of 40 out of 255. Stopping at shift 24 leaves out the alpha byte.
          for (int shift = 0; shift < 24; shift += 8)  // colour only: JPEG has no alpha
            EXPECT_NEAR((got >> shift) & 0xFF, (want >> shift) & 0xFF, 40) << x << "," << y;
        }
      }
    loaded->Release();
  }
  original->Release();
}

// Uses the values written by CubeDds to prove that each face and level lands in its own place,
// then checks that an ordinary picture is refused as a cube map.
TEST_F(D3DXTextureTest, DdsCubeMapWithMipsLoadsSixFacesAndItsLevels) {
  std::vector<BYTE> dds = CubeDds(8, 4);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), static_cast<UINT>(dds.size()), &info), D3D_OK);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(info.MipLevels, 4u);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, dds.data(), static_cast<UINT>(dds.size()), &cube),
            D3D_OK);
  EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(cube->GetLevelCount(), 4u);
  for (DWORD face = 0; face < 6; ++face) {
    for (UINT level = 0; level < 4; ++level) {
      IDirect3DSurface9* s = nullptr;
      ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s), D3D_OK);
      D3DSURFACE_DESC desc;
      s->GetDesc(&desc);
      // The edges are 8, 4, 2 and 1 for levels 0 to 3.
      EXPECT_EQ(desc.Width, 8u >> level);
      UINT last = desc.Width - 1;
      // Reads the right end of the top row, where x and y differ on the larger levels, so swapped
      // axes would be noticed. Face 2, level 1 has last = 3 and must hold 0x02010300.
      EXPECT_EQ(Pixel32(s, last, 0), (face << 24) | (level << 16) | (last << 8)) << face << "/" << level;
      s->Release();
    }
  }
  cube->Release();

  // A 2D picture is no cube map.
  IDirect3DTexture9* flat = Pattern(4, 4);
  std::string png = TempFile("flat.png");
  ASSERT_EQ(D3DXSaveTextureToFileA(png.c_str(), D3DXIFF_PNG, flat, nullptr), D3D_OK);
  flat->Release();
  std::vector<BYTE> bytes = ReadAll(png);
  // The pointer still holds the released cube's address. Clearing it lets the null check after the
  // failed load mean that no texture was handed out.
  cube = nullptr;
  EXPECT_EQ(
      D3DXCreateCubeTextureFromFileInMemory(device, bytes.data(), static_cast<UINT>(bytes.size()), &cube),
      D3DXERR_INVALIDDATA);
  EXPECT_EQ(cube, nullptr);
}

// Compares the saved file with the source byte for byte, header included. A change to any header
// value in CubeDds must therefore agree with what the DDS writer puts out, even if the loader
// would accept it.
TEST_F(D3DXTextureTest, CubeTextureSavedAsDdsKeepsFacesAndLevels) {
  std::vector<BYTE> dds = CubeDds(4, 3);
  IDirect3DCubeTexture9* cube = nullptr;
  // The FROM_FILE values take level count and format from the file, and D3DX_FILTER_NONE for both
  // filters leaves the three stored levels unresampled. Otherwise the saved copy could differ from
  // the input.
  ASSERT_EQ(
      D3DXCreateCubeTextureFromFileInMemoryEx(device, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                              D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE, D3DPOOL_MANAGED,
                                              D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &cube),
      D3D_OK);
  std::string path = TempFile("cube.dds");
  ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, cube, nullptr), D3D_OK);
  cube->Release();
  EXPECT_EQ(ReadAll(path), dds);
}

TEST_F(D3DXTextureTest, DamagedImageFilesGiveAnErrorAndNoTexture) {
  IDirect3DTexture9* pattern = Pattern(16, 8);
  std::vector<std::vector<BYTE>> files;
  // The formats share one file name, so each file must be read into memory before the next save
  // replaces it.
  for (auto format : {D3DXIFF_PNG, D3DXIFF_BMP, D3DXIFF_JPG, D3DXIFF_DDS, D3DXIFF_TGA}) {
    std::string path = TempFile("damaged");
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), format, pattern, nullptr), D3D_OK);
    files.push_back(ReadAll(path));
  }
  pattern->Release();
  // The saved files hold flat pictures; this one adds a cube map, whose end lies in the last level
  // of the sixth face.
  files.push_back(CubeDds(4, 3));
  for (const auto& file : files) {
    // The cuts cover an empty input, 3 bytes (one short of the DDS magic), 17 bytes (one short of
    // a TGA header), half the file, and a file missing just its last byte. The last one shows that
    // the data length is checked up to the end, not merely the header.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{17}, file.size() / 2, file.size() - 1}) {
      IDirect3DTexture9* tex = nullptr;
      // Only the length passed in is shortened; the buffer behind it stays whole. Both texture
      // loaders and the info reader must give the same error, whichever format was cut.
      EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), static_cast<UINT>(cut), &tex),
                D3DXERR_INVALIDDATA)
          << "cut to " << cut << " of " << file.size();
      EXPECT_EQ(tex, nullptr);
      IDirect3DCubeTexture9* cube = nullptr;
      EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), static_cast<UINT>(cut), &cube),
                D3DXERR_INVALIDDATA);
      D3DXIMAGE_INFO info;
      EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(cut), &info),
                D3DXERR_INVALIDDATA);
    }
  }
  IDirect3DTexture9* tex = nullptr;
  // A file that doesn't exist gives the same error code as damaged data, so callers can't tell the
  // two apart by the result.
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, TempFile("missing.png").c_str(), &tex), D3DXERR_INVALIDDATA);
}

// A folder or a FIFO under an image's name: loading fails at once (a FIFO would wait for a writer,
// a folder used to throw from the reader), saving fails without touching it, and the debug output
// says why.
TEST_F(D3DXTextureTest, FoldersAndFifosAreNeitherReadNorWrittenAsImages) {
  // mkdir and mkfifo fail if the name exists already, so these two lines need a temp folder
  // without leftovers of the same names.
  ASSERT_EQ(mkdir(TempFile("folder.png").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(TempFile("fifo.png").c_str(), 0644), 0);
  IDirect3DTexture9* pattern = Pattern(4, 4);
  for (const char* name : {"folder.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    const std::string path = TempFile(name);
    platform_testing::TakeDebugOutput();
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &tex), D3DXERR_INVALIDDATA);
    EXPECT_EQ(tex, nullptr);
    D3DXIMAGE_INFO info{};
    EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3DXERR_INVALIDDATA);
    // Any error will do for saving, while the two reading calls must return D3DXERR_INVALIDDATA.
    EXPECT_NE(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_PNG, pattern, nullptr), D3D_OK);
    const std::vector<std::string> output = platform_testing::TakeDebugOutput();
    // The message contains the full path, so a line logged for the folder can't satisfy the check
    // for the FIFO. The search is for an exact string: the wording and the newline at the end are
    // part of what is tested.
    EXPECT_NE(std::find(output.begin(), output.end(), "D3DX: '" + path + "' is not a file\n"), output.end());
  }
  pattern->Release();
  struct stat st {};
  // Looks at what is under the name after the save: a writer that removed the FIFO and made a
  // regular file would pass the checks above but fail here. stat doesn't open the FIFO, so it
  // can't block.
  ASSERT_EQ(stat(TempFile("fifo.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(D3DXTextureTest, SizesFollowTheRequestAndTheDeviceCaps) {
  // A 3 x 5 picture.
  std::vector<BYTE> bmp;
  {
    IDirect3DTexture9* tex = Pattern(3, 5);
    std::string path = TempFile("odd.bmp");
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_BMP, tex, nullptr), D3D_OK);
    tex->Release();
    bmp = ReadAll(path);
  }
  // Loads the picture with the given request and returns the size of the top level. Since it reads
  // the device member at each call, it works on the new device after the switch further down.
  auto loadedSize = [&](UINT w, UINT h, UINT levels, UINT* outLevels) {
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, bmp.data(), static_cast<UINT>(bmp.size()), w, h,
                                                  levels, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
              D3D_OK);
    // The EXPECT above doesn't stop the lambda, so a failed load returns 0 x 0 here before the
    // null pointer is used; the caller's size check then fails too.
    if (!tex) return std::make_pair(0u, 0u);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    if (outLevels) *outLevels = tex->GetLevelCount();
    tex->Release();
    return std::make_pair(desc.Width, desc.Height);
  };
  UINT levels = 0;
  // Each edge is rounded up to a power of two on its own, 3 to 4 and 5 to 8. The full chain
  // follows the larger edge: 4 x 8, 2 x 4, 1 x 2, 1 x 1, which makes 4 levels.
  EXPECT_EQ(loadedSize(D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, &levels), std::make_pair(4u, 8u));
  EXPECT_EQ(levels, 4u);
  EXPECT_EQ(loadedSize(D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, nullptr), std::make_pair(3u, 5u));
  // An explicit size wins over the picture's own, and the 3 x 5 pixels are stretched to fill it.
  EXPECT_EQ(loadedSize(512, 256, 1, nullptr), std::make_pair(512u, 256u));

  // A card without non-power-of-two textures gets them rounded up.
  device->Release();
  // The old device is gone, so the pointer is cleared before Create sets up another. The caps
  // profile is chosen in between so that the new device is created under it.
  device = nullptr;
  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoNonPow2Textures);
  ASSERT_EQ(Create(), S_OK);
  EXPECT_EQ(loadedSize(D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, nullptr), std::make_pair(4u, 8u));
  IDirect3DTexture9* tex = nullptr;
  // Zero levels ask for a full chain. The edges 100 and 60 round up to 128 and 64, and halving 128
  // down to 1 gives 8 levels. D3DFMT_UNKNOWN leaves the format to the library, which picks
  // A8R8G8B8.
  ASSERT_EQ(D3DXCreateTexture(device, 100, 60, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, &tex), D3D_OK);
  D3DSURFACE_DESC desc;
  tex->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Height, 64u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(tex->GetLevelCount(), 8u);
  tex->Release();
}

TEST_F(D3DXTextureTest, MipLevelsAreFilteredFromTheLevelAbove) {
  // 4 x 4 in 2 x 2 blocks of one grey each: 0, 40, 80, 120.
  BYTE grey[16];
  // Integer division by 2 finds the block, and the blocks are numbered row by row: pixel (3, 1) is
  // in block 0 * 2 + 1 and gets 40, pixel (0, 2) is in block 2 and gets 80.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) grey[y * 4 + x] = static_cast<BYTE>(40 * ((y / 2) * 2 + x / 2));
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 3u);
  IDirect3DSurface9* top = nullptr;
  tex->GetSurfaceLevel(0, &top);
  RECT all = {0, 0, 4, 4};
  // The source pitch is 4 because L8 takes one byte per pixel and a row has four. The grey value
  // goes into red, green and blue, so 40 becomes 0x282828.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(top, nullptr, nullptr, grey, D3DFMT_L8, 4, nullptr, &all,
                                      D3DX_FILTER_NONE, 0),
            D3D_OK);
  top->Release();
  // Level 0 is the source for the chain below it. A box filter averages 2 x 2 pixels; as each
  // block has one grey, level 1 must hold 0, 40, 80 and 120 exactly, and only level 2 mixes them.
  ASSERT_EQ(D3DXFilterTexture(tex, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  EXPECT_EQ(TexturePixel(tex, 1, 0, 0), 0xFF000000u);
  EXPECT_EQ(TexturePixel(tex, 1, 1, 0), 0xFF282828u);
  EXPECT_EQ(TexturePixel(tex, 1, 0, 1), 0xFF505050u);
  EXPECT_EQ(TexturePixel(tex, 1, 1, 1), 0xFF787878u);
  EXPECT_EQ(TexturePixel(tex, 2, 0, 0), 0xFF3C3C3Cu);  // (0 + 40 + 80 + 120) / 4
  tex->Release();
}

TEST_F(D3DXTextureTest, SurfacesConvertScaleAndKeyOutColours) {
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &dst, nullptr),
            D3D_OK);
  // 4 x 4 source: left half red, right half magenta (the colour key).
  DWORD src[16];
  // Columns 0 and 1 are red, columns 2 and 3 magenta, in each of the four rows.
  for (int i = 0; i < 16; ++i) src[i] = (i % 4) < 2 ? 0xFFFF0000u : 0xFFFF00FFu;
  RECT all = {0, 0, 4, 4};
  // The last argument is the colour key: source pixels equal to it become transparent black. Each
  // target pixel averages a 2 x 2 block that lies wholly in one half, so red and keyed pixels
  // never mix and the results are exact. The pitch of 16 is four pixels of 4 bytes.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dst, nullptr, nullptr, src, D3DFMT_A8R8G8B8, 16, nullptr, &all,
                                      D3DX_FILTER_BOX, 0xFFFF00FF),
            D3D_OK);
  EXPECT_EQ(Pixel16(dst, 0, 0), 0xF800);  // red
  EXPECT_EQ(Pixel16(dst, 1, 1), 0x0000);  // keyed out to transparent black

  // Point filtering keeps hard edges; no filter copies without scaling.
  IDirect3DSurface9* big = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &big, nullptr),
            D3D_OK);
  // Going from 2 x 2 to 4 x 4, target pixel (1, 1) takes source (0, 0) and (3, 3) takes source (1,
  // 1), with no blending at the edge between them.
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(big, nullptr, nullptr, dst, nullptr, nullptr, D3DX_FILTER_POINT, 0),
            D3D_OK);
  EXPECT_EQ(Pixel32(big, 1, 1), 0xFFFF0000u);
  // R5G6B5 stores no alpha, so the pixel keyed out to transparent black comes back as opaque
  // black.
  EXPECT_EQ(Pixel32(big, 3, 3), 0xFF000000u);
  RECT quarter = {0, 0, 2, 2};
  // The rectangle picks the top-left 2 x 2 of the larger surface, which is red throughout and
  // matches the target's size, as copying without a filter needs. It overwrites the black that dst
  // held at (1, 1).
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, big, nullptr, &quarter, D3DX_FILTER_NONE, 0),
            D3D_OK);
  EXPECT_EQ(Pixel16(dst, 1, 1), 0xF800);
  // A rectangle outside the surface is refused.
  RECT outside = {0, 0, 5, 5};
  // The source is 4 x 4, so a rectangle reaching to 5 is refused with an error instead of being
  // clipped.
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, big, nullptr, &outside, D3DX_FILTER_NONE, 0),
            D3DERR_INVALIDCALL);
  big->Release();
  dst->Release();
}

TEST_F(D3DXTextureTest, DefaultPoolTexturesAndRenderTargetsAreFilledAndReadThroughTheDevice) {
  std::vector<BYTE> dds = CubeDds(4, 1);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device, dds.data(), static_cast<UINT>(dds.size()),
                                                    D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT,
                                                    D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
            D3D_OK);
  // Only the loaded texture is left: the staging copy is gone.
  auto live = platform_testing::LiveResources(device);
  // This must come before the test creates anything else, since the count covers the device's live
  // resources. A staging texture that was not released would make it 2.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].pool, D3DPOOL_DEFAULT);
  cube->Release();

  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(
      D3DXCreateTexture(device, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target),
      D3D_OK);
  IDirect3DSurface9* surface = nullptr;
  target->GetSurfaceLevel(0, &surface);
  DWORD blue[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  RECT two = {0, 0, 2, 2};
  // Without a target rectangle the 2 x 2 source is stretched over the whole 8 x 8 surface. The
  // pitch of 8 is two pixels of 4 bytes.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, blue, D3DFMT_A8R8G8B8, 8, nullptr, &two,
                                      D3DX_FILTER_POINT, 0),
            D3D_OK);
  std::string path = TempFile("target.bmp");
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr), D3D_OK);
  surface->Release();
  target->Release();
  IDirect3DTexture9* back = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &back), D3D_OK);
  // The far corner shows that the fill reached the whole surface and that the saved file holds it.
  // The edges of 8 are powers of two already, so the default loader keeps the size and (7, 7) is
  // still the last pixel.
  EXPECT_EQ(TexturePixel(back, 0, 7, 7), 0xFF0000FFu);
  back->Release();
}

TEST_F(D3DXTextureTest, TexturesComeFromTheProgramsResources) {
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info{};
  // Covers both ways to name a resource. MAKEINTRESOURCE packs the number 201 into the pointer
  // itself, so that value must be tested as an ID and never read as a string. The null module
  // stands for the running program.
  for (LPCSTR name : {static_cast<LPCSTR>("checker.bmp"), static_cast<LPCSTR>(MAKEINTRESOURCE(201))}) {
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(device, nullptr, name, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                               D3DX_DEFAULT, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    // The info describes the stored picture, 24 bits without alpha, although the texture was
    // requested as A8R8G8B8. The missing alpha reads back as 0xFF in the pixels below.
    EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
    EXPECT_EQ(TexturePixel(tex, 0, 0, 0), 0xFFFF0000u);  // top row: red, white
    EXPECT_EQ(TexturePixel(tex, 0, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(TexturePixel(tex, 0, 0, 1), 0xFF0000FFu);  // bottom row: blue, green
    EXPECT_EQ(TexturePixel(tex, 0, 1, 1), 0xFF00FF00u);
    tex->Release();
  }
  EXPECT_EQ(D3DXCreateTextureFromResourceA(device, nullptr, "NoSuchPicture", &tex), D3DXERR_INVALIDDATA);
}

namespace {

// A 2D DDS file of `format` with the given levels of raw bytes.
std::vector<BYTE> FlatDds(UINT edge, UINT levels, D3DFORMAT format, const std::vector<BYTE>& data) {
  std::vector<BYTE> f = {'D', 'D', 'S', ' '};
  // The two layouts differ in the pixel format block: DXT1 is named by its four-character code
  // with bit count and masks at zero, while any other format passed in is described as 32-bit
  // A8R8G8B8.
  bool dxt = format == D3DFMT_DXT1;
  const DWORD header[31] = {124,
                            0x1 | 0x2 | 0x4 | 0x1000 | 0x20000,
                            edge,
                            edge,
                            0,
                            0,
                            levels,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            32,
                            dxt ? 0x4u : 0x41u,
                            dxt ? static_cast<DWORD>(D3DFMT_DXT1) : 0u,
                            dxt ? 0u : 32u,
                            dxt ? 0u : 0xFF0000u,
                            dxt ? 0u : 0xFF00u,
                            dxt ? 0u : 0xFFu,
                            dxt ? 0u : 0xFF000000u,
                            0x1000 | 0x8 | 0x400000,
                            0,
                            0,
                            0,
                            0};
  for (DWORD d : header) PutLE(&f, d);
  // The data is appended unchecked, so the caller must supply the levels largest first and with
  // the exact number of bytes for edge, levels and format.
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace

TEST_F(D3DXTextureTest, DxtFilesStayCompressedAndMissingLevelsAreMade) {
  // One 8 x 8 level of DXT1 blocks: solid red (0xF800 in both end points, all indices 0).
  std::vector<BYTE> blocks;
  // DXT1 stores 4 x 4 pixels in 8 bytes, so 8 x 8 needs four blocks, 32 bytes. The end points are
  // little-endian, hence 00 F8 for 0xF800.
  for (int b = 0; b < 4; ++b) blocks.insert(blocks.end(), {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  std::vector<BYTE> dds = FlatDds(8, 1, D3DFMT_DXT1, blocks);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, dds.data(), static_cast<UINT>(dds.size()), &tex),
            D3D_OK);
  D3DSURFACE_DESC desc;
  tex->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_DXT1);
  // The file holds one level, but the plain loader asks for a full chain: 8, 4, 2 and 1. The other
  // three are filtered from the stored one.
  ASSERT_EQ(tex->GetLevelCount(), 4u);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Compares the first block, which starts at the locked address whatever the pitch is. Equal
  // bytes mean the stored blocks were kept.
  EXPECT_EQ(0, std::memcmp(lr.pBits, blocks.data(), 8));
  tex->UnlockRect(0);
  // The made levels are red too, read back through a conversion to A8R8G8B8.
  IDirect3DSurface9 *small = nullptr, *plain = nullptr;
  // Level 3 is 1 x 1, the smallest made level, though it still fills a whole 4 x 4 block. Its size
  // equals the plain surface's, so the copy below needs no filter.
  tex->GetSurfaceLevel(3, &small);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(1, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &plain, nullptr),
            D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(plain, nullptr, nullptr, small, nullptr, nullptr, D3DX_FILTER_NONE, 0),
            D3D_OK);
  EXPECT_EQ(Pixel32(plain, 0, 0), 0xFFFF0000u);
  plain->Release();
  small->Release();
  tex->Release();
}

TEST_F(D3DXTextureTest, SkippedDdsLevelsStartTheTextureLower) {
  // 4 x 4 and 2 x 2 and 1 x 1 levels; each level's pixels hold its number.
  std::vector<BYTE> data;
  // Writes 16, 4 and 1 pixels, 84 bytes in all, with the level number in the blue byte so that a
  // pixel tells which stored level it came from.
  for (UINT level = 0, e = 4; level < 3; ++level, e /= 2)
    for (UINT i = 0; i < e * e; ++i) PutLE(&data, 0xFF000000u | level);
  std::vector<BYTE> dds = FlatDds(4, 3, D3DFMT_A8R8G8B8, data);
  IDirect3DTexture9* tex = nullptr;
  // Skipping one level makes the file's 2 x 2 level the top of the texture. The default size and
  // level count then follow from that level: 2 x 2 and 1 x 1, two levels holding the numbers 1 and
  // 2.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                device, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_SKIP_DDS_MIP_LEVELS(1, D3DX_DEFAULT),
                0, nullptr, nullptr, &tex),
            D3D_OK);
  D3DSURFACE_DESC desc;
  tex->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 2u);
  ASSERT_EQ(tex->GetLevelCount(), 2u);
  EXPECT_EQ(TexturePixel(tex, 0, 1, 1), 0xFF000001u);
  EXPECT_EQ(TexturePixel(tex, 1, 0, 0), 0xFF000002u);
  tex->Release();
}

TEST_F(D3DXTextureTest, TopLeftTgaWithAlphaLoads) {
  // 2 x 1, 32 bits, top-left origin: B, G, R, A per pixel.
  std::vector<BYTE> tga = {0, 0, 2, 0,  0,    0,    0,    0,    0,    0,    0,    0,    2,
                           0, 1, 0, 32, 0x28, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info{};
  // The first 18 bytes are the header; its last byte, 0x28, combines the top-left origin bit with
  // 8 alpha bits. Triangle filtering and dithering are requested, yet at equal size and depth the
  // values must come through unchanged: bytes 10 20 30 40 read as 0x40302010.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                device, tga.data(), static_cast<UINT>(tga.size()), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
                D3DX_FILTER_BOX, 0, &info, nullptr, &tex),
            D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  EXPECT_EQ(TexturePixel(tex, 0, 0, 0), 0x40302010u);
  EXPECT_EQ(TexturePixel(tex, 0, 1, 0), 0x80706050u);
  tex->Release();
}

TEST_F(D3DXTextureTest, FormatsInUseConvertBothWays) {
  // A 3 x 2 picture of one colour goes into each format and comes back as A8R8G8B8.
  struct Case {
    D3DFORMAT format;
    DWORD back;  // what the format keeps of 0xC0804020
    // Largest difference allowed per channel, not for the whole value. R5G6B5 needs 4: red 128
    // becomes step 16 of 31, which expands to 132. A4R4G4B4 needs none, because its expected value
    // is already the rounded one, such as 0xC0 becoming step 11 of 15 and coming back as 0xBB.
    int tolerance;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0xC0804020, 0}, {D3DFMT_X8R8G8B8, 0xFF804020, 0}, {D3DFMT_R8G8B8, 0xFF804020, 0},
      {D3DFMT_R5G6B5, 0xFF804020, 4},   {D3DFMT_X1R5G5B5, 0xFF804020, 4}, {D3DFMT_A1R5G5B5, 0xFF804020, 4},
      {D3DFMT_A4R4G4B4, 0xBB884422, 0}, {D3DFMT_L8, 0xFF4B4B4B, 1},       {D3DFMT_A8, 0xC0000000, 0},
      {D3DFMT_A8L8, 0xC04B4B4B, 1},     {D3DFMT_R16F, 0xFF80FFFF, 1},     {D3DFMT_G16R16F, 0xFF8040FF, 1},
      {D3DFMT_R32F, 0xFF80FFFF, 0},
  };
  DWORD colour[6];
  std::fill(colour, colour + 6, 0xC0804020u);
  RECT all = {0, 0, 3, 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DSurface9 *mid = nullptr, *back = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(3, 2, c.format, D3DPOOL_SCRATCH, &mid, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(3, 2, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &back, nullptr),
              D3D_OK);
    // The first copy converts into the tested format and the next one converts back. Sizes match,
    // so no filter is needed and a difference can come from the conversions alone. The pitch of 12
    // is three pixels of 4 bytes.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(mid, nullptr, nullptr, colour, D3DFMT_A8R8G8B8, 12, nullptr, &all,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(back, nullptr, nullptr, mid, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    DWORD got = Pixel32(back, 2, 1);
    // Splits the pixel into bytes so that the tolerance applies to each channel. Channels a format
    // lacks are expected too: a missing alpha reads 0xFF, as do green and blue of R32F, while A8
    // gives black.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((c.back >> shift) & 0xFF),
                  c.tolerance)
          << std::hex << got;
    mid->Release();
    back->Release();
  }
  // V8U8 holds signed values: 0.5 in both channels survives the trip through floats.
  IDirect3DSurface9* bump = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(1, 1, D3DFMT_V8U8, D3DPOOL_SCRATCH, &bump, nullptr), D3D_OK);
  float half[4] = {0.5f, 0.5f, 0, 1};
  RECT one = {0, 0, 1, 1};
  // The source is one pixel of four 32-bit floats, hence the pitch of 16.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(bump, nullptr, nullptr, half, D3DFMT_A32B32G32R32F, 16, nullptr, &one,
                                      D3DX_FILTER_NONE, 0),
            D3D_OK);
  WORD uv = Pixel16(bump, 0, 0);
  // Signed 8-bit channels run to 127 for 1.0, so 0.5 is 63.5 and may be stored as 63 or 64. The
  // first channel is in the low byte and the second in the high byte.
  EXPECT_NEAR(static_cast<signed char>(uv & 0xFF), 64, 1);
  EXPECT_NEAR(static_cast<signed char>(uv >> 8), 64, 1);
  bump->Release();
}

TEST_F(D3DXTextureTest, CubeFaceLoadsFromAPictureScaledToTheEdge) {
  IDirect3DTexture9* picture = Pattern(8, 8);
  std::string path = TempFile("face.png");
  ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_PNG, picture, nullptr), D3D_OK);
  DWORD corner = TexturePixel(picture, 0, 0, 0);
  picture->Release();
  std::vector<BYTE> png = ReadAll(path);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTexture(device, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &face), D3D_OK);
  D3DXIMAGE_INFO info{};
  // Both rectangles are null, so the whole 8 x 8 picture is scaled onto the whole 16 x 16 face.
  // The info still reports the picture's own width of 8, not the face's.
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(face, nullptr, nullptr, png.data(), static_cast<UINT>(png.size()),
                                            nullptr, D3DX_FILTER_POINT, 0, &info),
            D3D_OK);
  EXPECT_EQ(info.Width, 8u);
  EXPECT_EQ(Pixel32(face, 1, 1), corner);  // each source pixel covers 2 x 2
  face->Release();
  cube->Release();
}
