// Texture loading through the main storage, the texture preview, fog and the text helpers.
#include <fstream>
#include <memory>

#include "DXUtil.h"
#include "ResourceManager.h"
#include "Storage.h"
#include "TuningControl.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::Journal;

// A DDS file of 4 x 4 A8R8G8B8 pixels, one level, a cube map when asked.
std::string DdsFile(bool cube) {
  // The file is a 128-byte header, a 4-byte mark plus 124 bytes of description, followed directly
  // by the pixels. The indices below count DWORDs, so the field at byte offset 76 is header[19].
  DWORD header[32] = {};
  header[0] = 0x20534444;  // "DDS "
  header[1] = 124;
  header[2] = 0x100F;
  header[3] = header[4] = 4;
  header[5] = 16;
  header[19] = 32;
  header[20] = 0x41;
  header[22] = 32;
  header[23] = 0x00FF0000;
  header[24] = 0x0000FF00;
  header[25] = 0x000000FF;
  header[26] = 0xFF000000;
  header[27] = cube ? 0x1008 : 0x1000;
  header[28] = cube ? 0xFE00 : 0;
  std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
  // One face takes 4 x 4 pixels x 4 bytes = 64 bytes, so a plain texture carries 64 bytes and a
  // cube map 384.
  bytes.append((cube ? 6 : 1) * 4 * 4 * 4, '\x7F');
  return bytes;
}

class DXUtilLoadingTest : public GraphicsFixture {
 protected:
  // Starts with an empty main storage and no resource manager instance, so files and byte counts
  // from an earlier test cannot show up here. The disk storage must have its root before a texture
  // is looked up through it.
  void SetUp() override {
    GraphicsFixture::SetUp();
    ResetMainStorage();
    CResourceManager::SetInstance(nullptr);
    folder = platform_testing::UseFreshRoot();
    disk.SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  // The main storage was given a pointer to the disk member, so it is taken out here, before the
  // fixture object and its members are destroyed.
  void TearDown() override {
    GetMainStorage()->RemoveStorage(&disk);
    ResetMainStorage();
    CResourceManager::SetInstance(nullptr);
    GraphicsFixture::TearDown();
  }
  // Binary mode keeps pixel bytes from being altered as line ends. The temporary stream closes at
  // the end of the statement, so the file is complete before the next load.
  void Write(const char* name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }

  std::string folder;
  Storage::CDiskStorage disk;
};

TEST_F(DXUtilLoadingTest, MissingBuiltInTexturesGiveNullAndCountNothing) {
  EXPECT_EQ(LoadBumpTexture(), nullptr);
  EXPECT_EQ(LoadEnvironmentTexture(), nullptr);
  // Now the file exists but is no image. That failure must look like a missing file: a null
  // texture and nothing added to either count.
  Write("Bump.dds", "garbage");
  EXPECT_EQ(LoadBumpTexture(), nullptr);
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  EXPECT_EQ(CResourceManager::Instance()->GetTotalTextureMemory(), 0u);
}

TEST_F(DXUtilLoadingTest, BuiltInTexturesLoadFromTheMainStorageAndAreCounted) {
  Write("Bump.dds", DdsFile(false));
  Write("Environment.dds", DdsFile(true));
  IDirect3DTexture9* bump = LoadBumpTexture();
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(manager->GetLoadedTextureMemory(), static_cast<int>(GetTextureMemorySize(bump)));
  IDirect3DCubeTexture9* environment = LoadEnvironmentTexture();
  ASSERT_NE(environment, nullptr);
  const UINT bytes = GetTextureMemorySize(bump) + GetCubeTextureMemorySize(environment);
  // The base levels alone need 64 + 384 = 448 bytes. This is a lower bound because further mip
  // levels would add to it.
  EXPECT_GE(bytes, 64u + 6 * 64);
  EXPECT_EQ(manager->GetLoadedTextureMemory(), static_cast<int>(bytes));
  EXPECT_EQ(CResourceManager::Instance()->GetTotalTextureMemory(), bytes);
  // Takes the address of the pointer, so it can subtract the texture's size from the count and
  // also set the caller's pointer to null.
  CDeviceStateManager::ReleaseLoadedTexture(&bump);
  CDeviceStateManager::ReleaseLoadedTexture(&environment);
  EXPECT_EQ(bump, nullptr);
  EXPECT_EQ(manager->GetLoadedTextureMemory(), 0);
  EXPECT_EQ(manager->GetTotalMemory(), 0);
}

TEST_F(DXUtilLoadingTest, ScaledTextureIsMadeAtFiveHundredTwelveByTwoHundredFiftySix) {
  Write("picture.dds", DdsFile(false));
  D3DXIMAGE_INFO info{};
  IDirect3DTexture9* texture = LoadTextureScaled("picture.dds", &info);
  ASSERT_NE(texture, nullptr);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 512u);
  EXPECT_EQ(desc.Height, 256u);
  EXPECT_EQ(texture->GetLevelCount(), 1u);
  // The info describes the file, 4 pixels wide, and not the 512 x 256 texture made from it.
  EXPECT_EQ(info.Width, 4u);
  texture->Release();
  EXPECT_EQ(LoadTextureScaled("absent.dds", &info), nullptr);
}

TEST_F(DXUtilLoadingTest, TexturePreviewDrawsOnlyWhileEnabled) {
  TuningControl tuning;
  Write("Bump.dds", DdsFile(false));
  IDirect3DTexture9* texture = LoadBumpTexture();
  ASSERT_NE(texture, nullptr);
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  // The first call creates the Enable variable and stops there: nothing is drawn, and the position
  // variables do not exist yet.
  DrawTexturePreview(&tuning, texture, "Water.Preview");
  EXPECT_TRUE(journal.Draws().empty());
  EXPECT_TRUE(tuning.Exists("Water.Preview.Enable"));
  EXPECT_FALSE(tuning.Exists("Water.Preview.X"));

  *tuning.GetValue("Water.Preview.Enable") = 1.f;
  *tuning.GetValueWithDefault("Water.Preview.Alpha", 0.f) = 128.7f;
  // The prefix now ends in a dot, yet it must reach the same variables as the call without one.
  DrawTexturePreview(&tuning, texture, "Water.Preview.");
  device->EndScene();
  ASSERT_EQ(journal.Draws().size(), 1u);
  const auto& draw = journal.Draws()[0];
  float first[2], third[2];
  std::memcpy(first, &draw.vertexData[0], sizeof(first));
  std::memcpy(third, &draw.vertexData[2 * draw.upStride], sizeof(third));
  // A position of (200, 10) and a size of 300 x 300, less half a pixel, give corners (199.5, 9.5)
  // and (499.5, 309.5). Vertices 0 and 2 are opposite corners.
  EXPECT_EQ(first[0], 199.5f);
  EXPECT_EQ(first[1], 9.5f);
  EXPECT_EQ(third[0], 499.5f);
  EXPECT_EQ(third[1], 309.5f);
  // The alpha 128.7 is cut to 128 and goes into the top byte of the factor.
  EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 128u << 24);
  EXPECT_EQ(*tuning.GetValue("Water.Preview.Width"), 300.f);
  device->SetTexture(0, nullptr);
  texture->Release();
}

TEST_F(DXUtilLoadingTest, FogTakesRangeOrDensityByItsMode) {
  FogParameters linear;
  linear.m_dwColor = 0xFF102030;
  linear.m_nMode = D3DFOG_LINEAR;
  linear.m_fLinearStart = 10.f;
  linear.m_fLinearEnd = 50.f;
  ApplyFogSettings(linear);
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), 1u);
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGCOLOR), 0xFF102030u);
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGTABLEMODE), static_cast<DWORD>(D3DFOG_LINEAR));
  // Render states are DWORDs, so a float setting is compared by its bit pattern.
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGSTART), FloatDword(10.f));
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGEND), FloatDword(50.f));

  // The global fog and the range flag are references to shared settings, so what is written here
  // lasts beyond this test unless put back.
  GetGlobalFog() = FogParameters();
  GetGlobalFog().m_nMode = D3DFOG_EXP;
  GetGlobalFog().m_fDensity = 0.25f;
  GetGlobalRangeFog() = true;
  ApplyGlobalFog();
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGVERTEXMODE), static_cast<DWORD>(D3DFOG_EXP));
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGDENSITY), FloatDword(0.25f));
  EXPECT_EQ(DeviceRenderState(D3DRS_RANGEFOGENABLE), 1u);
  GetGlobalFog().m_nMode = D3DFOG_NONE;
  ApplyGlobalFog();
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), 0u);
  GetGlobalRangeFog() = false;
}

TEST(DXUtilTextTest, ConversionsStopAtTheDestinationSize) {
  WCHAR wide[4];
  // The size counts the terminator: 4 leaves room for three letters and the zero.
  DXUtil::ConvertAnsiToWide(wide, "abcdef", 4);
  EXPECT_EQ(wide[0], L'a');
  EXPECT_EQ(wide[2], L'c');
  EXPECT_EQ(wide[3], 0);
  char narrow[8];
  const WCHAR source[] = {L'x', L'\u00E9', L'z', 0};
  DXUtil::ConvertWideToAnsi(narrow, source, 8);
  EXPECT_STREQ(narrow, "x\xC3\xA9z");  // the ANSI code page is UTF-8
  DXUtil::ConvertAnsiToAnsi(narrow, "longer text", 5);
  EXPECT_STREQ(narrow, "long");
  // A null destination or a null source must be tolerated; reaching the end of the test is the
  // check.
  DXUtil::ConvertAnsiToAnsi(nullptr, "x", 5);
  DXUtil::ConvertAnsiToWide(wide, nullptr, 4);
}

TEST(DXUtilTextTest, TraceWritesFileLineAndAFailure) {
  // Empties the output gathered so far, so that the text joined below comes from Trace alone,
  // however many pieces it was written in.
  platform_testing::TakeDebugOutput();
  EXPECT_EQ(DXUtil::Trace("water.cpp", 42, "lost", E_FAIL), E_FAIL);
  std::string text;
  for (const std::string& t : platform_testing::TakeDebugOutput()) text += t;
  EXPECT_EQ(text, "water.cpp(42): lost(hr=80004005)\n\n");
  EXPECT_NE(DXUtil::ReadTimeStampCounter(), 0u);
}

}  // namespace
