/*
 * Checks the text and picture files that DumpDeviceState writes, and the functions that turn state
 * numbers and values into words. The fixture makes the test's root the current folder, so the
 * relative paths used by the dump and by the checks meet there. A device test puts states,
 * textures or shaders in place, runs the dump and reads the files back, comparing text with stored
 * files and opening pictures through D3DX. Objects bound for a dump are unbound again before the
 * test's own references to them are released.
 */
#include "DeviceStateDump.h"

#include <d3dx9tex.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PixelConversion.h"
#include "graphics_fixture.h"

namespace {

// A file that can't be opened yields a marker with its path instead of an error, so a failed
// comparison shows which file was absent. Binary mode keeps the CR LF pairs that the line-end
// check looks for.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path + ">";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The dump's text files go out with CR LF; the expected files are kept with LF.
std::string WithoutCr(const std::string& text) {
  std::string out;
  // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while "a\rb" stays as it
  // is and shows up as a difference. The size check keeps a CR at the very end from reading past
  // the text.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::string Expected(const char* name) {
  return ReadFile(std::string(GRAPHICS_TEST_DATA_DIR "/dump/") + name);
}

class DeviceStateDump : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // The dump writes below the current folder: the test's fresh root.
    const char* root = getenv("VELLIN_ROOT");
    ASSERT_TRUE(root && SetCurrentDirectoryA(root));
  }
  // The test's texture references go first, while the base fixture is still up.
  void TearDown() override {
    for (IUnknown* p : m_Held) p->Release();
    m_Held.clear();
    GraphicsFixture::TearDown();
  }

  // Makes a square managed texture with each level filled with the same colour. The returned
  // pointer is borrowed: m_Held owns the reference and TearDown releases it, so callers must not.
  IDirect3DTexture9* Texture(UINT size, UINT levels, D3DCOLOR color) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              S_OK);
    m_Held.push_back(t);
    for (UINT level = 0; level < levels; ++level) {
      IDirect3DSurface9* s = nullptr;
      t->GetSurfaceLevel(level, &s);
      FillSurfaceWithColor(s, D3DXCOLOR(color));
      // GetSurfaceLevel adds a reference, which has to be given back for each level.
      s->Release();
    }
    return t;
  }

  // The known state: a few render and stage states away from their defaults, transforms, a
  // material, textures on stages 0 and 2 only.
  void SetKnownState() {
    manager->SetRenderState(D3DRS_ZENABLE, FALSE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_CULLMODE, 7);  // not in the cull table
    // Float states travel as the bits of the float in a DWORD, so 0.25f goes in as 0x3E800000 and
    // not as 0.
    manager->SetRenderState(D3DRS_FOGSTART, FloatDword(0.25f));
    manager->SetRenderState(D3DRS_AMBIENT, 0x00102030);
    manager->SetRenderState(D3DRS_DEPTHBIAS, FloatDword(1.0f));
    manager->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_TWEENING);
    // A flag joined to an argument makes a value that has no name of its own, so the dump meets a
    // known state with an unnamed value.
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    manager->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, FloatDword(-1.5f));
    manager->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED);
    // The low word picks coordinate set 3; the 0x10000 bit asks for camera-space normals as
    // generated coordinates.
    manager->SetTextureStageState(7, D3DTSS_TEXCOORDINDEX, 0x10003);
    D3DXMATRIX world, view, texture1;
    D3DXMatrixTranslation(&world, 1.f, 2.f, 3.f);
    D3DXMatrixScaling(&view, 2.f, 0.5f, -1.f);
    D3DXMatrixIdentity(&texture1);
    // With two-component texture coordinates the third row holds the translation, so this shifts u
    // by 0.125.
    texture1._31 = 0.125f;
    manager->SetTransform(D3DTS_WORLD, &world);
    manager->SetTransform(D3DTS_VIEW, &view);
    manager->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE1), &texture1);
    D3DMATERIAL9 material{};
    material.Ambient = {0.1f, 0.2f, 0.3f, 0.4f};
    material.Diffuse = {1.f, 0.5f, 0.25f, 1.f};
    material.Specular = {0.f, 0.f, 1.f, 0.f};
    material.Emissive = {0.75f, 0.f, 0.f, 0.5f};
    material.Power = 12.5f;
    device->SetMaterial(&material);
    // Size 4 with 3 levels gives 4x4, 2x2 and 1x1. Stage 1 stays empty on purpose: the picture
    // test relies on that gap before stage 2.
    device->SetTexture(0, Texture(4, 3, 0xFF336699));
    device->SetTexture(2, Texture(2, 1, 0xFF000000));
  }

  std::vector<IUnknown*> m_Held;
};

TEST_F(DeviceStateDump, KnownStateGivesTheExpectedFiles) {
  SetKnownState();
  DumpDeviceState("Pond_Mesh01_Pass00");

  for (const char* name : {"RenderStates.txt", "TextureStageStates.txt", "Matrices.txt", "Material.txt"}) {
    SCOPED_TRACE(name);
    const std::string written = ReadFile(std::string("Pond_Mesh01_Pass00/") + name);
    EXPECT_EQ(WithoutCr(written), Expected(name));
    // The first LF must sit right behind a CR: in "ab\r\n" the pair is at 2 and the LF at 3. With
    // no pair at all, npos + 1 wraps to 0, so text with bare LFs fails unless it starts with one,
    // and an empty file fails too.
    EXPECT_EQ(written.find("\n"), written.find("\r\n") + 1) << "text-mode line ends";
  }
  EXPECT_EQ(WithoutCr(ReadFile("Pond_Mesh01_Pass00/Shaders.txt")),
            "VertexShader: 0x0000000000000000\nPixelShader: 0x0000000000000000\n");
  // The device keeps its own reference to a bound texture; unbinding lets the release in TearDown
  // be the last one.
  device->SetTexture(0, nullptr);
  device->SetTexture(2, nullptr);
}

TEST_F(DeviceStateDump, PicturesStopAtTheFirstStageWithoutTexture) {
  SetKnownState();
  DumpDeviceState("Pictures");
  EXPECT_TRUE(Exists("Pictures/Texture_0_0.bmp"));
  EXPECT_TRUE(Exists("Pictures/Texture_0_1.bmp"));
  EXPECT_TRUE(Exists("Pictures/Texture_0_2.bmp"));
  // Level 2 is the last of three, so no fourth picture may appear. Stage 2 does have a texture,
  // but empty stage 1 ends the walk before it.
  EXPECT_FALSE(Exists("Pictures/Texture_0_3.bmp"));
  EXPECT_FALSE(Exists("Pictures/Texture_2_0.bmp"));

  // The pictures hold the levels' pixels.
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileA("Pictures/Texture_0_1.bmp", &info), S_OK);
  EXPECT_EQ(info.Width, 2u);
  EXPECT_EQ(info.Height, 2u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, nullptr), S_OK);
  EXPECT_EQ(D3DXLoadSurfaceFromFileA(s, nullptr, nullptr, "Pictures/Texture_0_1.bmp", nullptr,
                                     D3DX_FILTER_NONE, 0, nullptr),
            S_OK);
  // The whole level has one colour, so the far corner stands for the rest. Masking off the top
  // byte compares red, green and blue and leaves alpha out.
  EXPECT_EQ(Pixel32(s, 1, 1) & 0xFFFFFF, 0x336699u);
  s->Release();
  device->SetTexture(0, nullptr);
  device->SetTexture(2, nullptr);
}

TEST_F(DeviceStateDump, CubeTexturePicturesGoLevelByLevelThroughTheSixFaces) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  device->SetTexture(0, cube);
  DumpDeviceState("Cube");
  const char* faces[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  int pictures = 0;
  for (int level = 0; level < 3; ++level)
    for (const char* face : faces) {
      const std::string path = "Cube/Texture_0_" + std::string(face) + "_" + std::to_string(level) + ".bmp";
      D3DXIMAGE_INFO info{};
      // Counts a picture only if it exists and has its level's width: 4, 2 and 1 for levels 0 to
      // 2. Three levels of six faces make 18; a lower count tells that some are absent or
      // mis-sized, not which.
      if (D3DXGetImageInfoFromFileA(path.c_str(), &info) == S_OK && info.Width == (4u >> level)) ++pictures;
    }
  EXPECT_EQ(pictures, 18);
  device->SetTexture(0, nullptr);
  cube->Release();
}

TEST_F(DeviceStateDump, ShadersAreWrittenAsTheirAddresses) {
  static const DWORD kVertexShader[] = {0xFFFE0101, 0x0000FFFF};  // vs_1_1, end
  static const DWORD kPixelShader[] = {0xFFFF0101, 0x0000FFFF};   // ps_1_1, end
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreateVertexShader(kVertexShader, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(kPixelShader, &ps), S_OK);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  DumpDeviceState("Shaders");
  char expected[128];
  // Sixteen upper-case digits are expected whatever the pointer size; going through uintptr_t
  // widens a 32-bit address with zeros.
  snprintf(expected, sizeof(expected), "VertexShader: 0x%016llX\nPixelShader: 0x%016llX\n",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(vs)),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ps)));
  EXPECT_EQ(WithoutCr(ReadFile("Shaders/Shaders.txt")), expected);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}

TEST_F(DeviceStateDump, FolderNamesAreMadeSafeBeforeTheyReachThePath) {
  ASSERT_TRUE(CreateDirectoryA("inner", nullptr));
  // From inside "inner", a name starting with "../" would land in the test's root, where the next
  // check can look for it.
  ASSERT_TRUE(SetCurrentDirectoryA("inner"));
  DumpDeviceState("../outside/Tree\\Mesh:01");
  EXPECT_FALSE(Exists("../outside/RenderStates.txt"));
  EXPECT_TRUE(Exists("___outside_Tree_Mesh_01/RenderStates.txt"));

  // Separators, colons, spaces and bytes outside ASCII each turn into one underscore, so a
  // two-byte letter gives two. A single dot inside a name stays, but a leading dot and both dots
  // of a pair are replaced. An empty name becomes "_", so there is still a folder name to use.
  const struct {
    const char* name;
    const char* safe;
  } cases[] = {
      {"Skybox01_Mesh00_Pass01", "Skybox01_Mesh00_Pass01"},
      {"..", "__"},
      {".hidden", "_hidden"},
      {"a..b", "a__b"},
      {"Leaf.002 copy", "Leaf.002_copy"},
      {"C:\\Windows\\x", "C__Windows_x"},
      {"", "_"},
      {"\xC3\xA9t\xC3\xA9", "__t__"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSafeFileName(c.name), c.safe) << c.name;
  // Long names are cut to 128 characters.
  EXPECT_EQ(MakeSafeFileName(std::string(300, 'x')).size(), 128u);
}

TEST_F(DeviceStateDump, AFolderThatCannotBeMadeWritesNothingAndDoesNotFail) {
  {
    // The inner scope closes the stream before the dump runs, leaving a plain file that holds the
    // name and makes creating the folder fail.
    std::ofstream blocker("Blocked");  // a file where the folder should go
  }
  DumpDeviceState("Blocked");
  EXPECT_FALSE(Exists("Blocked/RenderStates.txt"));
}

// These functions work from numbers alone, so no device or fixture is needed. The strings are
// matched letter for letter; a change to a name table shows up here and in any stored dump text
// using that name.
TEST(DeviceStateTexts, NamesAndValuesOfStates) {
  EXPECT_EQ(DescribeRenderStates(D3DRS_DEPTHBIAS), "DepthBias");
  EXPECT_EQ(DescribeRenderStates(D3DRS_MULTISAMPLEMASK), "MustisampleMask");
  EXPECT_EQ(DescribeRenderStates(D3DRS_SCISSORTESTENABLE), "Undefined: 174");
  EXPECT_EQ(GetRenderStateValueText(D3DRS_SRCBLEND, D3DBLEND_BOTHINVSRCALPHA), "BothInvSrcAlpha");
  // Comparison functions run from 1 to 8. A known state with an unlisted value gives empty text,
  // whereas an unknown state gives "Undefined: " and its number.
  EXPECT_EQ(GetRenderStateValueText(D3DRS_ZFUNC, 9), "");
  EXPECT_EQ(GetRenderStateValueText(D3DRS_COLORWRITEENABLE, 0x7), "True");
  EXPECT_EQ(GetRenderStateValueText(D3DRS_FOGCOLOR, 0xFF00AB), "0x00ff00ab");
  EXPECT_EQ(GetRenderStateValueText(D3DRS_POINTSIZE, FloatDword(2.5f)), "2.500000");
  EXPECT_EQ(GetRenderStateValueText(D3DRS_VERTEXBLEND, 256), "0Weights");
  EXPECT_EQ(GetRenderStateValueText(200, 1), "Undefined: 200");

  EXPECT_EQ(GetTextureStageStateName(D3DTSS_BUMPENVLOFFSET), "BumpenvLoffSet");
  EXPECT_EQ(GetTextureStageStateName(12), "Undefined: 12");
  // The value comes first and the state second here and in the sampler version, the reverse of
  // GetRenderStateValueText.
  EXPECT_EQ(GetTextureStageStateValueText(D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTSS_ALPHAOP),
            "ModulateInvColor_AddAlpha");
  EXPECT_EQ(GetTextureStageStateValueText(D3DTA_ALPHAREPLICATE, D3DTSS_RESULTARG), "AlphaReplicate");
  EXPECT_EQ(GetTextureStageStateValueText(D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTSS_COLORARG1), "");
  EXPECT_EQ(GetTextureStageStateValueText(D3DTTFF_PROJECTED, D3DTSS_TEXTURETRANSFORMFLAGS), "Projected");
  // The lookup wants the exact value: 256 alone is "Projected", but 3 | 256 = 259 matches no
  // entry.
  EXPECT_EQ(GetTextureStageStateValueText(D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, D3DTSS_TEXTURETRANSFORMFLAGS),
            "");

  EXPECT_EQ(GetSamplerStateName(D3DSAMP_MAXANISOTROPY), "MaxAnisotropy");
  EXPECT_EQ(GetSamplerStateName(D3DSAMP_SRGBTEXTURE), "Undefined: 11");
  EXPECT_EQ(GetSamplerStateValueText(D3DTADDRESS_MIRRORONCE, D3DSAMP_ADDRESSW), "MirrorOnce");
  EXPECT_EQ(GetSamplerStateValueText(D3DTEXF_ANISOTROPIC, D3DSAMP_MIPFILTER), "Anisotropic");
  EXPECT_EQ(GetSamplerStateValueText(FloatDword(-0.5f), D3DSAMP_MIPMAPLODBIAS), "-0.500000");
  EXPECT_EQ(GetSamplerStateValueText(16, D3DSAMP_MAXANISOTROPY), "0x00000010");
  EXPECT_EQ(GetSamplerStateValueText(1, 0), "Undefined: 0");

  EXPECT_EQ(GetTransformStateName(D3DTS_VIEW), "View");
  EXPECT_EQ(GetTransformStateName(D3DTS_TEXTURE7), "Texture7");
  // World matrices start at 256, so 259 is the fourth and 260 is past the named ones. Number 4
  // falls in the gap between the projection (3) and the first texture matrix (16).
  EXPECT_EQ(GetTransformStateName(256), "World");
  EXPECT_EQ(GetTransformStateName(259), "World3");
  EXPECT_EQ(GetTransformStateName(260), "Undefined");
  EXPECT_EQ(GetTransformStateName(4), "Undefined");

  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1.f, -2.f, 0.5f);
  // One line per row, with the translation in the last row as Direct3D's row vectors need it.
  EXPECT_EQ(FormatMatrix(m),
            "1.000000, 0.000000, 0.000000, 0.000000\n"
            "0.000000, 1.000000, 0.000000, 0.000000\n"
            "0.000000, 0.000000, 1.000000, 0.000000\n"
            "1.000000, -2.000000, 0.500000, 1.000000\n");
}

TEST_F(DeviceStateDump, SingleStatesReadFromTheDevice) {
  manager->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  manager->SetTextureStageState(3, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  // The text is made from what the device reports, so this also needs the manager to have passed
  // both sets on.
  EXPECT_EQ(GetRenderStateText(device, D3DRS_BLENDOP), "RevSubtract");
  EXPECT_EQ(GetTextureStageStateText(device, 3, D3DTSS_ALPHAARG2), "TFactor");
}

}  // namespace
