// The garden's default settings by the graphics adapter.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include "Log.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

namespace {

class ProfileGarden : public CVellinGarden {
 public:
  ProfileGarden() : CVellinGarden("") {}
  // The adapter as the framework has it when the settings are read: vendor, pixel shaders, memory.
  void SetAdapter(DWORD vendor, DWORD psMajor, DWORD psMinor, int memoryMB) {
    m_Adapters[0].d3dAdapterIdentifier.VendorId = vendor;
    m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(psMajor, psMinor);
    m_dwVideoMemory = memoryMB << 20;
  }
  int Int(const char* name) { return m_Settings.GetNode(name).GetInt(); }
};

class GardenDefaults : public GardenFixture {};

TEST_F(GardenDefaults, QualityAndModeFollowVendorShadersAndVideoMemory) {
  const struct {
    DWORD vendor, psMajor, psMinor;
    int memoryMB;
    int quality, desktop, width, height, format;
  } cases[] = {
      {0x10DE, 2, 0, 512, 4, 1, 1024, 768, 22},   // a known vendor with plenty of memory
      {0x10DE, 2, 0, 257, 4, 1, 1024, 768, 22},   //
      {0x1002, 2, 0, 256, 3, 1, 1024, 768, 22},   // 256 is not above 256
      {0x1002, 1, 4, 129, 3, 1, 1024, 768, 22},   // shaders 1.4 are enough for the known vendors
      {0x10DE, 2, 0, 128, 2, 0, 1024, 768, 22},   //
      {0x10DE, 2, 0, 65, 2, 0, 1024, 768, 22},    //
      {0x10DE, 2, 0, 64, 1, 0, 1024, 768, 22},    //
      {0x1002, 1, 3, 1024, 0, 0, 800, 600, 22},   // a known vendor below shaders 1.4
      {0x8086, 2, 0, 256, 1, 0, 800, 600, 22},    // other vendors need shaders 3.0
      {0x8086, 3, 0, 100, 2, 0, 1024, 768, 22},   // capable through the shader version
      {0x8086, 3, 0, 300, 4, 1, 1024, 768, 22},   //
      {0x8086, 1, 4, 64, 0, 0, 800, 600, 22},     // too little memory for quality 1
      {0x8086, 1, 3, 512, 0, 0, 800, 600, 22},    //
      {0x10DE, 2, 0, 15, 1, 0, 1024, 768, 23},    // below 16 MB: 16-bit colour
      {0x8086, 1, 1, 15, 0, 0, 800, 600, 23},     //
      {0x10DE, 2, 0, 16, 1, 0, 1024, 768, 22},    //
  };
  for (const auto& c : cases) {
    ProfileGarden garden;
    garden.SetAdapter(c.vendor, c.psMajor, c.psMinor, c.memoryMB);
    garden.InitDefaultSettings();
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << std::dec << " ps " << c.psMajor << "."
                                    << c.psMinor << " " << c.memoryMB << " MB");
    EXPECT_EQ(garden.Int("GraphicsQuality"), c.quality);
    EXPECT_EQ(garden.Int("UseDesktopRes"), c.desktop);
    EXPECT_EQ(garden.Int("ModeWidth"), c.width);
    EXPECT_EQ(garden.Int("ModeHeight"), c.height);
    EXPECT_EQ(garden.Int("ModeFormat"), c.format);
    EXPECT_EQ(garden.Int("MusicVolumePercentage"), 60);
    EXPECT_EQ(garden.Int("SoundsVolumePercentage"), 100);
    EXPECT_EQ(garden.Int("GammaControl"), 50);  // the shared defaults stay
  }
}

TEST_F(GardenDefaults, StoredSettingsWinOverTheHardwareDefaults) {
  ProfileGarden garden;
  garden.SetAdapter(0x10DE, 2, 0, 512);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                "GraphicsQuality", "2: 1", true),
            S_OK);
  garden.LoadSettings();
  EXPECT_EQ(garden.Int("GraphicsQuality"), 1);
  EXPECT_EQ(garden.Int("ModeWidth"), 1024);
  EXPECT_NE(GetMainLog()->GetText().find("Autodetected graphics quality: 4\n"), std::string::npos);
}

}  // namespace
