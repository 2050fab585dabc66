// The garden application's names: where its settings, its scene archive and its version come from.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <cstdlib>
#include <fstream>

#include "Log.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

namespace {

// Derives from the application so that a test can read a loaded setting out of m_Settings as an
// integer.
class NamedGarden : public CVellinGarden {
 public:
  NamedGarden() : CVellinGarden("") {}
  int Int(const char* name) { return m_Settings.GetNode(name).GetInt(); }
};

class VellinGardenTest : public GardenFixture {};

TEST_F(VellinGardenTest, SettingsComeFromTheTitlesKeyAndTheArchiveIsFoundByTheId) {
  const std::string root = std::getenv("VELLIN_ROOT");
  const char kKey[] = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  // The stored text carries a prefix: "2: 35" is read back below as the integer 35.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "MusicVolumePercentage", "2: 35", true), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AppPath", root.c_str(), true), S_OK);
  // The content is a placeholder: the lookup is expected to succeed by folder and file name alone.
  std::ofstream(root + "/vellingarden.sss") << "archive";

  NamedGarden garden;
  garden.LoadSettings();
  EXPECT_EQ(garden.Int("MusicVolumePercentage"), 35);
  EXPECT_EQ(garden.Int("SoundsVolumePercentage"), 100);  // the garden's own default
  // AppPath was stored without a trailing separator; the folder comes back with a backslash added.
  EXPECT_EQ(garden.RestartWithMissingResource(), root + "\\");
}

}  // namespace
