// Texture maps: loading from archive messages, the texture cache, formats per map class, mip
// levels skipped for smaller sizes, the half-size retry, frames and the animated matrix.
#include <cmath>

#include "../fuzz/seed_files.h"
#include "tex_map_fixture.h"

namespace {

using platform_testing::Journal;

constexpr D3DCOLOR kOpaqueRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

class TexMapLoadingTest : public TexMapFixture {};

// Where a texture coordinate (u, v) lands under a map's matrix (two-component coordinates take
// their translation from the third row).
D3DXVECTOR2 Transformed(const D3DXMATRIX& m, float u, float v) {
  return D3DXVECTOR2(u * m._11 + v * m._21 + m._31, u * m._12 + v * m._22 + m._32);
}

TEST_F(TexMapLoadingTest, MessageGivesNameAddressModesAndChannel) {
  struct Case {
    int addressModes;
    D3DTEXTUREADDRESS u, v;
  } cases[] = {
      {0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
      {0x3C, D3DTADDRESS_BORDER, D3DTADDRESS_BORDER},
      {0x24, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP},
      {0x10003, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},  // only the low 16 bits count
  };
  AddImage("bark.png", PictureBytes(D3DXIFF_PNG, 4, 4, kOpaqueRed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addressModes);
    DiffuseMap map;
    map.Load(Message({"bark.png"}, c.addressModes, 0, 0, 2), images, scene.get(), "Pre");
    EXPECT_EQ(map.GetAddressU(), c.u);
    EXPECT_EQ(map.GetAddressV(), c.v);
    EXPECT_EQ(map.GetAddressModeBits(), static_cast<uint16_t>(c.addressModes));
    EXPECT_EQ(map.GetTexCoordIndex(), 2u);
    EXPECT_EQ(map.GetName(), "Prebark.png");
  }
  DiffuseMap empty;
  empty.Load(Message({}), images, scene.get(), "Pre");
  EXPECT_EQ(empty.GetName(), "Unloaded");
  EXPECT_TRUE(empty.GetTextures().empty());
  EXPECT_TRUE(empty.IsChanged());
  EXPECT_FALSE(empty.IsChanged());
}

TEST_F(TexMapLoadingTest, CacheSharesTexturesPerNameAndMapType) {
  AddImage("leaf.png", PictureBytes(D3DXIFF_PNG, 4, 4, kGreen));
  DiffuseMap first, second;
  LightMap light;
  first.Load(Message({"leaf.png"}), images, scene.get(), "");
  EXPECT_TRUE(first.IsFreshlyLoaded());
  second.Load(Message({"leaf.png"}), images, scene.get(), "");
  light.Load(Message({"leaf.png"}), images, scene.get(), "");
  ASSERT_EQ(first.GetTextures().size(), 1u);
  EXPECT_EQ(second.GetTextures(), first.GetTextures());
  EXPECT_FALSE(second.IsFreshlyLoaded());
  ASSERT_EQ(light.GetTextures().size(), 1u);
  EXPECT_NE(light.GetTextures()[0], first.GetTextures()[0]);
  EXPECT_EQ(scene->GetTexture("leaf.png", 0), first.GetTextures()[0]);
  EXPECT_EQ(scene->GetTexture("leaf.png", 6), light.GetTextures()[0]);
  EXPECT_EQ(scene->GetTexture("leaf.png", 5), nullptr);
  // The cache holds the only reference: deleting the scene leaves nothing of the device alive.
  scene.reset();
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());
}

TEST_F(TexMapLoadingTest, TexturesComeFromArchiveThenStorageAndMissingOnesAreLogged) {
  const std::string storagePicture = PictureBytes(D3DXIFF_PNG, 8, 4, kBlue);
  std::ofstream(m_strRoot + "/stone.png", std::ios::binary) << storagePicture;
  Storage::CDiskStorage disk;
  disk.SetRoot(m_strRoot.c_str());
  GetMainStorage()->AddStorage(&disk, true);
  AddImage("moss.png", PictureBytes(D3DXIFF_PNG, 4, 4, kGreen));

  DiffuseMap map;
  map.Load(Message({"moss.png", "nothing.png", "stone.png"}), images, scene.get(), "");
  ASSERT_EQ(map.GetTextures().size(), 2u);
  EXPECT_EQ(TexturePixel(map.GetTextures()[0], 0, 0), kGreen);
  EXPECT_EQ(TexturePixel(map.GetTextures()[1], 0, 0), kBlue);
  EXPECT_EQ(LevelDesc(map.GetTextures()[1]).Width, 8u);
  EXPECT_TRUE(Logged("FAILED to find and load texture: nothing.png\n"));
  EXPECT_EQ(scene->GetTexture("nothing.png", 0), nullptr);
  GetMainStorage()->RemoveStorage(&disk);

  // Undecodable bytes: logged with the error text, nothing cached.
  AddImage("broken.png", "not a picture");
  DiffuseMap broken;
  broken.Load(Message({"broken.png"}), images, scene.get(), "");
  EXPECT_TRUE(broken.GetTextures().empty());
  EXPECT_TRUE(broken.IsFreshlyLoaded());
  EXPECT_TRUE(Logged("Error loading texture broken.png: D3DXERR_INVALIDDATA\n"));
  EXPECT_EQ(scene->GetTexture("broken.png", 0), nullptr);
}

// The loaded texture's format and its top-left pixel for each class and name: the extension picks
// the format, and for the alpha-carrying maps whether alpha is made from the colour.
TEST_F(TexMapLoadingTest, ExtensionRulesPerMapClass) {
  // Grey of (30, 60, 90) is 60; the files carry alpha 200; (3, 3, 3) is dark.
  const PictureColour picture = [](UINT, UINT x, UINT) { return x == 0 ? 0xC81E3C5Au : 0xC8030303u; };
  const std::string png = PictureBytes(D3DXIFF_PNG, 4, 4, picture);
  const std::string tga = PictureBytes(D3DXIFF_TGA, 4, 4, picture);
  const std::string bmp = PictureBytes(D3DXIFF_BMP, 4, 4, picture);
  const std::string dxt = PictureBytes(D3DXIFF_DDS, 4, 4, picture, D3DFMT_DXT1);

  struct Case {
    const char* kind;
    const char* name;
    const std::string* bytes;
    int addressModes;
    D3DFORMAT format;
    DWORD pixel0, pixel1;  // 0 for DXT
  } cases[] = {
      {"diffuse", "a.png", &png, 0, D3DFMT_A8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"diffuse", "a.tga", &tga, 0, D3DFMT_A8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"diffuse", "a.dds", &dxt, 0, D3DFMT_DXT1, 0, 0},
      {"diffuse", "a.PNG", &png, 0, D3DFMT_X8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"diffuse", "noextension", &png, 0, D3DFMT_X8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"alpha", "a.png", &png, 0, D3DFMT_A8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"alpha", "a.PNG", &png, 0, D3DFMT_A8R8G8B8, 0x3C1E3C5A, 0x03030303},
      {"alpha", "a.bmp", &bmp, 0, D3DFMT_A8R8G8B8, 0x3C1E3C5A, 0x03030303},
      {"alpha", "a.DdS", &dxt, 0, D3DFMT_DXT1, 0, 0},
      {"diffusealpha", "a.bmp", &bmp, 0, D3DFMT_A8R8G8B8, 0x3C1E3C5A, 0x03030303},
      {"diffusealpha", "a.bmp", &bmp, 1, D3DFMT_A8R8G8B8, 0xFF1E3C5A, 0x00030303},
      {"diffusealpha", "a.tga", &tga, 1, D3DFMT_A8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"light", "a.bmp", &bmp, 0, D3DFMT_A8R8G8B8, 0xC81E3C5A, 0xC8030303},
      {"light", "a.dds", &dxt, 0, D3DFMT_DXT1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name + " " + std::to_string(c.addressModes));
    ResetMainLog();
    scene.reset(new Scene(device));
    images.clear();
    AddImage(c.name, *c.bytes);
    std::unique_ptr<Map> map;
    const std::string kind = c.kind;
    if (kind == "diffuse") map.reset(new DiffuseMap);
    if (kind == "alpha") map.reset(new AlphaMap);
    if (kind == "diffusealpha") map.reset(new DiffuseAlphaMap);
    if (kind == "light") map.reset(new LightMap);
    map->Load(Message({c.name}, c.addressModes), images, scene.get(), "");
    ASSERT_EQ(map->GetTextures().size(), 1u);
    IDirect3DTexture9* texture = map->GetTextures()[0];
    EXPECT_EQ(LevelDesc(texture).Format, c.format);
    if (c.pixel0 || c.pixel1) {
      DWORD expected0 = c.pixel0, expected1 = c.pixel1;
      if (c.format == D3DFMT_X8R8G8B8) expected0 |= 0xFF000000, expected1 |= 0xFF000000;
      EXPECT_EQ(TexturePixel(texture, 0, 0) | (c.format == D3DFMT_X8R8G8B8 ? 0xFF000000 : 0), expected0);
      EXPECT_EQ(TexturePixel(texture, 1, 0) | (c.format == D3DFMT_X8R8G8B8 ? 0xFF000000 : 0), expected1);
    }
    // For an alpha map the case-blind ".dds" test keeps the file's DXT, the case-sensitive one then
    // asks for alpha from colour, which a block format cannot give.
    EXPECT_EQ(Logged("Error in src/Graphics/TexMap, line 482\n"), kind == "alpha" && c.format == D3DFMT_DXT1);
  }
}

TEST_F(TexMapLoadingTest, SmallerSizeSkipsDxtMipLevels) {
  // 64 x 64 DXT1 with a colour of its own per level: the level the load starts from shows.
  const D3DCOLOR levelColours[] = {kOpaqueRed, kGreen, kBlue, 0xFFFFFFFF, 0xFF000000, 0xFFFF00FF, 0xFF00FFFF};
  AddImage("tiles.dds", PictureBytes(
                            D3DXIFF_DDS, 64, 64, [&](UINT level, UINT, UINT) { return levelColours[level]; },
                            D3DFMT_DXT1, 7));
  struct Case {
    int shift;  // of the size modifier; -1: none
    UINT width;
    D3DCOLOR colour;
  } cases[] = {{-1, 64, kOpaqueRed}, {0, 64, kOpaqueRed}, {1, 32, kGreen}, {2, 16, kBlue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    scene.reset(new Scene(device));
    HalvingModifier modifier(c.shift);
    g_pTextureSizeModifier = c.shift < 0 ? nullptr : &modifier;
    DiffuseMap map;
    map.Load(Message({"tiles.dds"}, 0, 64, 64), images, scene.get(), "Set");
    g_pTextureSizeModifier = nullptr;
    ASSERT_EQ(map.GetTextures().size(), 1u);
    const D3DSURFACE_DESC desc = LevelDesc(map.GetTextures()[0]);
    EXPECT_EQ(desc.Width, c.width);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    EXPECT_EQ(map.GetTextures()[0]->GetLevelCount(), 1u);
    // Read the block back through a surface copy in A8R8G8B8.
    IDirect3DTexture9* readable = Hold(MakeTexture(c.width, c.width, D3DFMT_A8R8G8B8, 1,
                                                   [](UINT, UINT, UINT) { return 0u; }));
    IDirect3DSurface9 *to = nullptr, *from = nullptr;
    readable->GetSurfaceLevel(0, &to);
    map.GetTextures()[0]->GetSurfaceLevel(0, &from);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE, 0), S_OK);
    to->Release();
    from->Release();
    EXPECT_EQ(TexturePixel(readable, 0, 0), c.colour);
    if (c.shift >= 0) {
      EXPECT_EQ(modifier.m_Names, std::vector<std::string>{"Settiles.dds"});
    }
  }
}

TEST_F(TexMapLoadingTest, LoadOptionsHoldForTheirScopeAndThoseBeforeComeBack) {
  // The garden loads its sky box without the size modifier and with one mip level; loads after it
  // get the options from before.
  AddImage("sky.png", PictureBytes(D3DXIFF_PNG, 64, 64, kBlue));
  AddImage("ground.png", PictureBytes(D3DXIFF_PNG, 64, 64, kGreen));
  HalvingModifier modifier;
  g_pTextureSizeModifier = &modifier;
  g_nDiffuseMipLevels = 10;
  g_nLightMapMipLevels = 3;
  g_nDiffuseAlphaMipLevels = 4;
  g_nAlphaMipLevels = 5;
  DiffuseMap sky;
  {
    CTextureLoadOptions fullSize(1, nullptr);
    EXPECT_EQ(g_pTextureSizeModifier, nullptr);
    for (int32_t levels : {g_nDiffuseMipLevels, g_nLightMapMipLevels, g_nDiffuseAlphaMipLevels, g_nAlphaMipLevels})
      EXPECT_EQ(levels, 1);
    sky.Load(Message({"sky.png"}, 0, 64, 64), images, scene.get(), "");
  }
  DiffuseMap ground;
  ground.Load(Message({"ground.png"}, 0, 64, 64), images, scene.get(), "");

  EXPECT_EQ(LevelDesc(sky.GetTextures()[0]).Width, 64u);
  EXPECT_EQ(sky.GetTextures()[0]->GetLevelCount(), 1u);
  EXPECT_EQ(LevelDesc(ground.GetTextures()[0]).Width, 32u);
  EXPECT_EQ(ground.GetTextures()[0]->GetLevelCount(), 6u);
  EXPECT_EQ(modifier.m_Names, std::vector<std::string>{"ground.png"});
  EXPECT_EQ(g_pTextureSizeModifier, &modifier);
  EXPECT_EQ(std::vector<int32_t>({g_nDiffuseMipLevels, g_nLightMapMipLevels, g_nDiffuseAlphaMipLevels, g_nAlphaMipLevels}),
            std::vector<int32_t>({10, 3, 4, 5}));
}

TEST_F(TexMapLoadingTest, LoadFilterIsTheOneInForce) {
  // A 2 x 1 picture (black, white) stretched to 4 x 1: a point filter keeps hard halves.
  AddImage("edge.png",
           PictureBytes(D3DXIFF_PNG, 2, 1, [](UINT, UINT x, UINT) { return x ? 0xFFFFFFFFu : 0xFF000000u; }));
  EXPECT_EQ(Map::SetLoadFilter(D3DX_FILTER_POINT), static_cast<DWORD>(D3DX_FILTER_TRIANGLE));
  DiffuseMap map;
  map.Load(Message({"edge.png"}, 0, 4, 1), images, scene.get(), "");
  EXPECT_EQ(Map::SetLoadFilter(D3DX_FILTER_TRIANGLE), static_cast<DWORD>(D3DX_FILTER_POINT));
  ASSERT_EQ(map.GetTextures().size(), 1u);
  EXPECT_EQ(TexturePixel(map.GetTextures()[0], 1, 0), 0xFF000000u);
  EXPECT_EQ(TexturePixel(map.GetTextures()[0], 2, 0), 0xFFFFFFFFu);
}

TEST_F(TexMapLoadingTest, LargeTextureThatFailsIsTriedOnceAtHalfSize) {
  const std::string png = PictureBytes(D3DXIFF_PNG, 4, 4, kOpaqueRed);
  struct Case {
    UINT width;
    int failures;
    UINT loadedWidth;  // 0: none
    size_t attempts;
    const char* outcome;  // of the retry, null when there is none
  } cases[] = {
      {4096, 1, 2048, 2, "SUCCEEDED"},
      {4096, 2, 0, 2, "FAILED"},
      {1024, 1, 0, 1, nullptr},
      {2048, 1, 1024, 2, "SUCCEEDED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ResetMainLog();
    Journal journal(device);
    journal.Clear();
    platform_testing::FailNext("IDirect3DDevice9::CreateTexture", c.failures, D3DERR_OUTOFVIDEOMEMORY);
    Map::LoadDescriptor descriptor;
    descriptor.m_nWidth = c.width;
    descriptor.m_nHeight = 4;
    descriptor.m_strName = "wide.png";
    IDirect3DTexture9* texture = Hold(LoadTextureFromMemory(
        device, reinterpret_cast<const BYTE*>(png.data()), static_cast<UINT>(png.size()), descriptor, 1,
        D3DFMT_A8R8G8B8));
    platform_testing::ClearFaults();
    EXPECT_EQ(journal.CallsNamed("CreateTexture").size(), c.attempts);
    EXPECT_TRUE(Logged("Error loading texture wide.png: D3DERR_OUTOFVIDEOMEMORY\n"));
    if (c.loadedWidth) {
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(LevelDesc(texture).Width, c.loadedWidth);
      EXPECT_EQ(LevelDesc(texture).Height, 2u);
    } else {
      EXPECT_EQ(texture, nullptr);
    }
    if (c.outcome) {
      EXPECT_TRUE(Logged(std::string("Trying to load half sized texture: ") + c.outcome + "\n"));
    } else {
      EXPECT_FALSE(LoggedLineEnding("Trying to load half sized texture: SUCCEEDED\n"));
      EXPECT_FALSE(LoggedLineEnding("Trying to load half sized texture: FAILED\n"));
    }
    EXPECT_EQ(Logged("Error: D3DERR_OUTOFVIDEOMEMORY\n"), c.failures == 2);
  }
}

TEST_F(TexMapLoadingTest, LoadedTexturesAreCountedAndGivenBackWithTheScene) {
  AddImage("count.png", PictureBytes(D3DXIFF_PNG, 16, 16, kOpaqueRed));
  CResourceManager::SetInstance(new CResourceManager);
  DiffuseMap map;
  map.Load(Message({"count.png"}), images, scene.get(), "");
  EXPECT_EQ(manager->GetLoadedTextureMemory(), 16 * 16 * 4);
  EXPECT_EQ(CResourceManager::Instance()->GetTotalTextureMemory(), 16u * 16u * 4u);
  scene.reset();
  EXPECT_EQ(manager->GetLoadedTextureMemory(), 0);
  CResourceManager::SetInstance(nullptr);
}

TEST_F(TexMapLoadingTest, FramesPlayAtTheirRateAndFixedFramesHold) {
  DiffuseMap map;
  IDirect3DTexture9* frames[4];
  for (IDirect3DTexture9*& frame : frames) {
    frame = Hold(MakeTexture(2, 2, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0u; }));
    map.AddTexture(frame);
  }
  EXPECT_EQ(map.GetTexture(), frames[0]);  // no rate: the first frame
  map.SetFrameRate(2.f);
  const int expected[] = {0, 1, 2, 3, 0, 1};
  for (int step = 0; step < 6; ++step) {
    SetTime(0.5f * step + 0.01f);
    EXPECT_EQ(map.GetFrameIndex(), expected[step]) << step;
    EXPECT_EQ(map.GetTexture(), frames[expected[step]]) << step;
    EXPECT_TRUE(map.IsChanged());  // playing frames are bound again every frame
  }
  map.SetFixedFrame(2);
  for (float t : {0.f, 0.7f, 5.3f}) {
    SetTime(t);
    EXPECT_EQ(map.GetTexture(), frames[2]);
  }
  map.SetFixedFrame(7);
  EXPECT_EQ(map.GetTexture(), nullptr);
  map.SetFixedFrame(-1);

  // A new rate carries the frames shown so far over as a phase.
  SetTime(10.f);
  map.SetFrameRate(2.f);
  SetTime(10.75f);  // 1.5 frames
  map.ChangeFrameRate(4.f);
  SetTime(11.f);  // + 1 frame
  EXPECT_EQ(map.GetFrameIndex(), 2);
}

TEST_F(TexMapLoadingTest, FrameTimeBeforeTheStartCountsBackFromTheEnd) {
  DiffuseMap map;
  for (int i = 0; i < 4; ++i)
    map.AddTexture(Hold(MakeTexture(2, 2, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0u; })));
  map.SetFrameRate(2.f);
  struct Case {
    float frameTime, now;
    int frame;
  } cases[] = {
      {0.25f, 0.f, 3},    // -0.5 frames: the last one
      {0.75f, 0.f, 2},    // -1.5 frames
      {2.f, 0.f, 0},      // -4 frames: a whole round back
      {3.25f, 0.f, 1},    // -6.5 frames
      {0.75f, 1.f, 0},    // 0.5 frames after the start
      {1e30f, 0.f, 0},    // far beyond any frame count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameTime);
    SetTime(0.f);
    map.SetFrameTime(c.frameTime);
    SetTime(c.now);
    const int frame = map.GetFrameIndex();
    EXPECT_GE(frame, 0);
    EXPECT_LT(frame, 4);
    if (c.frameTime < 1e29f) {
      EXPECT_EQ(frame, c.frame);
    }
  }
}

TEST_F(TexMapLoadingTest, AnimationTurnsAboutItsCentreAndScrolls) {
  DiffuseMap map;
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_DISABLE));
  map.AddTexture(Hold(MakeTexture(2, 2, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0u; })));
  Map::Animation turn;
  turn.m_fRotationSpeed = D3DX_PI;
  turn.m_fCenterU = turn.m_fCenterV = 0.5f;
  map.SetAnimation(turn, 0.f);
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
  SetTime(1.f);  // half a turn about the middle
  map.UpdateTransform();
  D3DXVECTOR2 corner = Transformed(map.GetMatrix(), 0.f, 0.f), middle = Transformed(map.GetMatrix(), 0.5f, 0.5f);
  EXPECT_NEAR(corner.x, 1.f, 1e-5f);
  EXPECT_NEAR(corner.y, 1.f, 1e-5f);
  EXPECT_NEAR(middle.x, 0.5f, 1e-5f);
  EXPECT_NEAR(middle.y, 0.5f, 1e-5f);
  EXPECT_TRUE(map.IsChanged());
  EXPECT_FALSE(map.IsChanged());

  Map::Animation scroll;
  scroll.m_fScrollU = 1.f;
  SetTime(0.f);
  map.SetAnimation(scroll, 0.f);
  for (float t : {0.25f, 1.f, 2.5f}) {
    SetTime(t);
    map.UpdateTransform();
    const D3DXVECTOR2 p = Transformed(map.GetMatrix(), 0.f, 0.f);
    EXPECT_NEAR(p.x, t, 1e-5f);
    EXPECT_NEAR(p.y, 0.f, 1e-5f);
  }
  // The base offset and scale apply beneath the animation; the start time shifts it.
  map.SetOffset(0.5f, 0.25f);
  map.SetScale(2.f, 2.f);
  SetTime(0.f);
  map.SetAnimation(scroll, 1.f);
  map.UpdateTransform();
  const D3DXVECTOR2 p = Transformed(map.GetMatrix(), 1.f, 1.f);
  EXPECT_NEAR(p.x, 2.f + 0.5f + 1.f, 1e-5f);
  EXPECT_NEAR(p.y, 2.f + 0.25f, 1e-5f);

  const Map::Animation fast = ScaleAnimationSpeeds(turn, 2.f);
  EXPECT_FLOAT_EQ(fast.m_fRotationSpeed, 2.f * D3DX_PI);
  EXPECT_FLOAT_EQ(fast.m_fCenterU, 0.5f);
}

TEST_F(TexMapLoadingTest, MapWithoutTexturesOrAnimationKeepsItsMatrix) {
  DiffuseMap map;
  Map::Animation scroll;
  scroll.m_fScrollU = 1.f;
  map.SetAnimation(scroll, 0.f);
  SetTime(1.f);
  map.UpdateTransform();  // no textures
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(map.GetMatrix(), identity);
}

TEST_F(TexMapLoadingTest, CopiesKeepEveryField) {
  AddImage("copy.png", PictureBytes(D3DXIFF_PNG, 4, 4, kOpaqueRed));
  DiffuseMap map;
  map.Load(Message({"copy.png"}, 0x3C, 0, 0, 1), images, scene.get(), "");
  map.SetOpacity(17);
  Map::Noise noise;
  noise.m_nFlags = 3;
  map.SetNoise(noise);
  DiffuseMap copy;
  copy = map;
  EXPECT_EQ(copy.GetTextures(), map.GetTextures());
  EXPECT_EQ(copy.GetOpacity(), 17);
  EXPECT_EQ(copy.GetAddressU(), D3DTADDRESS_BORDER);
  EXPECT_EQ(copy.GetTexCoordIndex(), 1u);
  EXPECT_TRUE(copy.IsNoiseOn());
  EXPECT_EQ(copy.GetNoise().m_nFlags, 3u);
  // The constructor's noise triples come from the seeded generator, in 0..1000.
  srand(7);
  DiffuseMap a;
  srand(7);
  DiffuseMap b;
  EXPECT_EQ(a.GetNoise().m_First[2], b.GetNoise().m_First[2]);
  EXPECT_GE(a.GetNoise().m_Second[0], 0.f);
  EXPECT_LE(a.GetNoise().m_Second[0], 1000.f);
}

// ---- Skipping DXT levels in file bytes ----

// A DXT DDS header and data: width x height, `mips` levels, `dataBytes` bytes after the header.
std::vector<BYTE> DxtFile(const char* fourCC, uint32_t width, uint32_t height, uint32_t mips, size_t dataBytes) {
  std::vector<BYTE> bytes(128 + dataBytes);
  std::memcpy(bytes.data(), "DDS ", 4);
  const uint32_t fields[][2] = {{4, 124}, {12, height}, {16, width}, {28, mips}};
  for (const auto& f : fields) std::memcpy(bytes.data() + f[0], &f[1], 4);
  std::memcpy(bytes.data() + 84, fourCC, 4);
  for (size_t i = 0; i < dataBytes; ++i) bytes[128 + i] = static_cast<BYTE>(i * 7);
  return bytes;
}

uint32_t Field(const std::vector<BYTE>& bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST(SkipDdsMipLevels, DropsWholeLevelsOfDxtFilesOnly) {
  struct Case {
    const char* what;
    std::vector<BYTE> file;
    uint32_t count;
    size_t skipped;  // 0: bytes used unchanged
    uint32_t width, height, mips;
  } cases[] = {
      {"dxt1 one level", DxtFile("DXT1", 64, 32, 7, 1024 + 256 + 64 + 16 + 8 + 8 + 8), 1, 1024, 32, 16, 6},
      {"dxt5 two levels", DxtFile("DXT5", 16, 16, 5, 256 + 64 + 16 + 16 + 16), 2, 256 + 64, 4, 4, 3},
      {"stops at the last level", DxtFile("DXT1", 8, 8, 2, 32 + 8), 5, 32, 4, 4, 1},
      {"count 0", DxtFile("DXT1", 8, 8, 2, 32 + 8), 0, 0, 0, 0, 0},
      {"not DXT", DxtFile("ARGB", 64, 64, 7, 8192), 1, 0, 0, 0, 0},
      {"too little left", DxtFile("DXT1", 8, 8, 2, 32), 1, 0, 0, 0, 0},
      {"levels overstate the data", DxtFile("DXT1", 4096, 4096, 13, 64), 3, 0, 0, 0, 0},
      {"sizes that would wrap", DxtFile("DXT5", 0xFFFFFFFF, 0xFFFFFFFF, 32, 64), 31, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> out = SkipDdsMipLevels(c.file.data(), c.file.size(), c.count);
    if (!c.skipped) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), c.file.size() - c.skipped);
    EXPECT_EQ(Field(out, 16), c.width);
    EXPECT_EQ(Field(out, 12), c.height);
    EXPECT_EQ(Field(out, 28), c.mips);
    EXPECT_EQ(std::memcmp(out.data() + 32, c.file.data() + 32, 96), 0);  // rest of the header
    EXPECT_TRUE(std::equal(out.begin() + 128, out.end(), c.file.begin() + 128 + c.skipped));
  }
  const char notDds[] = "DDX not a header";
  EXPECT_TRUE(SkipDdsMipLevels(reinterpret_cast<const BYTE*>(notDds), sizeof(notDds), 1).empty());
  EXPECT_TRUE(SkipDdsMipLevels(nullptr, 0, 1).empty());
  const std::vector<BYTE> shortHeader = DxtFile("DXT1", 8, 8, 2, 0);
  EXPECT_TRUE(SkipDdsMipLevels(shortHeader.data(), 90, 1).empty());
}

TEST_F(TexMapLoadingTest, FuzzSeedsReplay) {
  // The same feed as the fuzz target: skipped levels and a load through every map class.
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("texture_map", [&](const uint8_t* data, size_t size) {
    const std::vector<BYTE> skipped = SkipDdsMipLevels(data, size, 2);
    EXPECT_TRUE(skipped.empty() || skipped.size() < size);
    scene.reset(new Scene(device));
    images.clear();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"seed.dds", "seed.png", "seed"}) AddImage(name, bytes);
    DiffuseMap diffuse;
    AlphaMap alpha;
    EnvironmentMap environment;
    diffuse.Load(Message({"seed.dds", "seed.png"}, 0, 64, 64), images, scene.get(), "");
    alpha.Load(Message({"seed"}, 0, 8, 8), images, scene.get(), "");
    environment.Load(Message({"seed.png", "seed.dds"}, 0, 8, 8), images, scene.get(), "Fuzz");
    scene.reset();
    ReleaseSharedEnvironmentTextures();
  }));
}

// Choosing a texture format keeps nothing of the device: the device and its Direct3D object go with
// their owner's last references.
TEST_F(TexMapLoadingTest, FormatChoiceKeepsNoReferenceOfTheDevice) {
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Windowed();
  IDirect3DDevice9* pDevice = nullptr;
  ASSERT_EQ(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                               &pDevice),
            S_OK);
  EXPECT_EQ(ChooseOpaqueTextureFormat(pDevice), D3DFMT_X8R8G8B8);
  EXPECT_EQ(ChooseAlphaTextureFormat(pDevice), D3DFMT_A8R8G8B8);
  EXPECT_EQ(pDevice->Release(), 0u);
  EXPECT_EQ(pD3D->Release(), 0u);
}

}  // namespace
