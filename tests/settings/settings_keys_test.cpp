// The settings the dialog starts from: defaults chosen by the hardware, the registry over them, the
// memory of the chosen monitor's adapter, the language, and the save with its refusal box.
#include <wbemidl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>

#include "Localization.h"
#include "Log.h"
#include "SettingsDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "dialog_driving.h"
#include "settings_support.h"
#include "support/ddraw_double.h"

namespace {

using platform_testing::DisplayConfiguration;
using platform_testing::VirtualAdapter;

// The text is preset, so "(none)" comes back when the value cannot be read. The kind prefix is
// kept, which lets tests check the stored form, such as "2: 75".
std::string StoredValue(const char* name) {
  std::string text = "(none)";
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true);
  return text;
}


class SettingsKeys : public SettingsTest {
 protected:
  // Called without arguments this describes the card that gets quality 4 in the table below.
  // DirectDraw's figure defaults to 0, so a test that wants DirectDraw to supply the memory must
  // name it.
  static void Fresh(uint32_t vendor = 0x10DE, DWORD pixelShader = D3DPS_VERSION(3, 0),
                    uint64_t memoryMB = 512, DWORD directDrawMB = 0) {
    FreshMachine({vendor, pixelShader, memoryMB, directDrawMB, true});
  }
};

TEST_F(SettingsKeys, HardwareChoosesQualityModeAndFormat) {
  // Vendor, shader version and memory decide together. For 0x8086 with shader 3.0, 65 MiB gives
  // quality 1 and 64 MiB gives 0, yet both get 800 by 600. The desktop mode is chosen only in the
  // rows with quality 3 or 4. For 0x10DE with shader 3.0, 15 MiB lowers the quality from 4 to 1
  // and changes the format from 22 to 23.
  const struct {
    uint32_t vendor;
    int major, minor;
    uint64_t memoryMB;
    bool direct3D;
    int quality, desktop, width, height, format;
  } rows[] = {
      {0x10DE, 3, 0, 512, true, 4, 1, 1024, 768, 22}, {0x1002, 2, 0, 256, true, 3, 1, 1024, 768, 22},
      {0x10DE, 2, 0, 128, true, 2, 0, 1024, 768, 22}, {0x1002, 1, 4, 64, true, 1, 0, 1024, 768, 22},
      {0x10DE, 1, 3, 512, true, 0, 0, 800, 600, 22},  {0x8086, 3, 0, 65, true, 1, 0, 800, 600, 22},
      {0x8086, 3, 0, 64, true, 0, 0, 800, 600, 22},   {0x10DE, 3, 0, 8, false, 0, 0, 800, 600, 23},
      {0x10DE, 3, 0, 15, true, 1, 0, 1024, 768, 23},  {0x8086, 1, 4, 16, true, 0, 0, 800, 600, 22},
  };
  for (const auto& r : rows) {
    const std::string row = std::to_string(r.vendor) + " ps" + std::to_string(r.major) + "." +
                            std::to_string(r.minor) + " " + std::to_string(r.memoryMB) + " MiB";
    // Without Direct3D the figure comes from DirectDraw alone.
    Fresh(r.vendor, D3DPS_VERSION(r.major, r.minor), r.direct3D ? r.memoryMB : 2048,
          r.direct3D ? 0 : r.memoryMB);
    if (!r.direct3D) platform_testing::FailNext("Direct3DCreate9", 2, 0);
    auto dialog = std::make_unique<CSettingsDlg>();
    // The settings are prepared without a window, so these tests need neither DoModal nor a
    // callback.
    dialog->InitSettings();
    EXPECT_EQ(Setting(*dialog, "GraphicsQuality"), r.quality) << row;
    EXPECT_EQ(Setting(*dialog, "UseDesktopRes"), r.desktop) << row;
    EXPECT_EQ(Setting(*dialog, "ModeWidth"), r.width) << row;
    EXPECT_EQ(Setting(*dialog, "ModeHeight"), r.height) << row;
    EXPECT_EQ(Setting(*dialog, "ModeFormat"), r.format) << row;
    // The fixed list, with the music volume's second word.
    EXPECT_EQ(Setting(*dialog, "MusicVolumePercentage"), 60) << row;
    EXPECT_EQ(Setting(*dialog, "SoundsVolumePercentage"), 100) << row;
    EXPECT_EQ(Setting(*dialog, "GammaControl"), 50) << row;
    EXPECT_EQ(Setting(*dialog, "MonitorAspectRatio"), 4) << row;
    EXPECT_EQ(Setting(*dialog, "EnableMultiMonitorMode"), 1) << row;
    EXPECT_EQ(Setting(*dialog, "DisableOnMouseActivate"), 1) << row;
  }
}

TEST_F(SettingsKeys, MemoryComesFromTheAdapterThatCurMonitorNames) {
  // Adapter 0: 0x10DE with 512 MiB; adapter 1 another vendor with 128 MiB.
  const struct {
    const char* stored;  // raw text of CurMonitor, null for none
    DWORD memoryMB;
    int quality;  // vendor and shader version stay adapter 0's
    bool notANumber = false;  // the dialog's load of the settings logs it
  } cases[] = {
      {nullptr, 512, 4},
      {"2: 1", 128, 2},
      {"2:    1", 128, 2},
      {"2: 7", 512, 4},
      {"2: -1", 512, 4},
      {"2", 512, 4},
      {"2: x", 512, 4, true},
      // Read as the scene program reads it: wholly a number, blanks at its end aside.
      {"2: 1abc", 512, 4, true},
      {"2: 1\tabc", 512, 4, true},
      {"2: 1 \r\n", 128, 2},
      {"2: 0x1", 128, 2},
      {"3: 1", 512, 4},
  };
  for (const auto& c : cases) {
    const std::string what = c.stored ? c.stored : "(none)";
    Fresh();
    // The second adapter is added to the present configuration, so adapter 0 keeps what Fresh gave
    // it.
    DisplayConfiguration config = platform_testing::GetDisplayConfiguration();
    VirtualAdapter second;
    second.vendorId = 0x8086;
    // The shift turns MiB into bytes, in 64 bits to match the field: 128 << 20 is 134217728.
    second.videoMemoryBytes = 128ull << 20;
    second.monitors[0].deviceName = "\\\\.\\DISPLAY2";
    second.monitors[0].primary = false;
    second.monitors[0].left = 1920;
    config.adapters.push_back(second);
    platform_testing::SetDisplayConfiguration(config);
    if (c.stored) Store("CurMonitor", c.stored);
    EXPECT_EQ(GetCurrentMonitorVideoMemory(), c.memoryMB << 20) << what;
    // Emptied after the direct call above, so that only what the dialog's own load logs is
    // searched.
    ResetMainLog();
    auto dialog = std::make_unique<CSettingsDlg>();
    dialog->InitSettings();
    EXPECT_EQ(Setting(*dialog, "GraphicsQuality"), c.quality) << what;
    const std::string line = "Error: Settings value \"CurMonitor\" skipped: \"" + what + "\" is not a number.\n";
    // The line quotes the raw text with its prefix, and it must be absent for the values that are
    // accepted or silently passed over.
    EXPECT_EQ(GetMainLog()->GetText().find(line) != std::string::npos, c.notANumber) << GetMainLog()->GetText();
  }
}

TEST_F(SettingsKeys, MemoryFallsBackToDirectDrawThenZero) {
  Fresh(0x10DE, D3DPS_VERSION(3, 0), 512, 96);
  // With WMI refusing the connection, the 96 MiB of DirectDraw must come back and not the
  // adapter's 512.
  platform_testing::FailNext("IWbemLocator::ConnectServer", 1, WBEM_E_FAILED);
  EXPECT_EQ(GetCurrentMonitorVideoMemory(), 96u << 20);
  // Clears the failure and the machine set above, so the next figure comes from the default
  // adapter.
  platform_testing::ResetAll();
  platform_testing::UseFreshRoot();
  EXPECT_EQ(GetCurrentMonitorVideoMemory(), 2048u << 20);  // the system's DirectDraw finds the adapter
  // A DirectDraw that offers nothing: neither WMI's look-up nor DirectDraw's figure.
  platform_testing::RegisterLibraryDouble("ddraw.dll", {});
  EXPECT_EQ(GetCurrentMonitorVideoMemory(), 0u);
}

TEST_F(SettingsKeys, LanguageNeedsTheExactPrefixedText) {
  // The comparison is exact: the prefix, the case and the absence of a trailing blank all count.
  // "3: DE", "de" and "3: de " therefore give English, as do an unsupported language and a missing
  // value.
  const struct {
    const char* stored;
    const char* language;
  } cases[] = {{"3: de", "de"}, {"3: fr", "fr"},  {"3: ru", "ru"}, {"3: DE", "en"},
               {"de", "en"},    {"3: de ", "en"}, {"3: it", "en"}, {nullptr, "en"}};
  for (const auto& c : cases) {
    Fresh();
    if (c.stored) Store("Language", c.stored);
    EXPECT_EQ(GetLanguageFromRegistry(kSettingsKey), c.language) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(SettingsKeys, RegistryOverlaysTheDefaultsAndASaveKeepsTheSceneProgramsKeys) {
  Store("GammaControl", "2: 75");
  Store("ModeWidth", "2: 1280");
  Store("ShowFPS", "x: 1");                      // no kind prefix: ignored
  Store("DisableAnisotropicFiltering", "2: 1");  // the scene program's own keys
  Store("SoundsInWallpaper", "2: 0");
  auto dialog = std::make_unique<CSettingsDlg>();
  // The defaults go in first and the registry over them key by key, so a stored width of 1280
  // stands beside the default height of 768.
  dialog->InitSettings();
  EXPECT_EQ(Setting(*dialog, "GammaControl"), 75);
  EXPECT_EQ(Setting(*dialog, "ModeWidth"), 1280);
  EXPECT_EQ(Setting(*dialog, "ModeHeight"), 768);
  EXPECT_EQ(Setting(*dialog, "ShowFPS"), 0);
  EXPECT_EQ(Setting(*dialog, "MusicVolumePercentage"), 60);

  dialog->Settings().GetNode("CurMonitor");  // read, so present without a value
  dialog->SaveSettings();
  EXPECT_TRUE(platform_testing::MessageBoxesShown().empty());
  EXPECT_EQ(StoredValue("DisableAnisotropicFiltering"), "2: 1");
  EXPECT_EQ(StoredValue("SoundsInWallpaper"), "2: 0");
  EXPECT_EQ(StoredValue("GammaControl"), "2: 75");
  EXPECT_EQ(StoredValue("MusicVolumePercentage"), "2: 60");
  EXPECT_EQ(StoredValue("GraphicsQuality"), "2: 4");
  EXPECT_EQ(StoredValue("ModeFormat"), "2: 22");
  // A node without a value is not written, so merely asking for CurMonitor leaves no trace in the
  // registry.
  EXPECT_EQ(StoredValue("CurMonitor"), "(none)");
  EXPECT_EQ(StoredValue("UsePlaylist"), "(none)");
}

TEST_F(SettingsKeys, RefusedSaveShowsTheTranslatedBoxOwnedByTheDialog) {
  for (const char* language : {"3: en", "3: de"}) {
    Fresh();
    Store("Language", language);
    platform_testing::MachineDescription machine = platform_testing::GetMachineDescription();
    // Taken away only after the language has been stored, since that write needs the right too.
    machine.administrator = false;
    platform_testing::SetMachineDescription(machine);
    auto dialog = std::make_unique<CSettingsDlg>();
    HWND shown = nullptr;
    platform_testing::OnNextDialog([&](HWND d) {
      shown = d;
      // Changed directly in the tree, so that the refused save has a value whose absence can be
      // checked afterwards.
      dialog->Settings().GetNode("GammaControl") = NodeValue(10);
      platform_testing::PressDialogButton(d, IDOK);
    });
    EXPECT_EQ(dialog->DoModal(nullptr, 0), 0);
    DrainQuitMessage();
    const auto boxes = platform_testing::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u) << language;
    EXPECT_EQ(boxes[0].owner, shown);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    if (std::string(language) == "3: de") {
      EXPECT_EQ(boxes[0].caption, "Fehler!");
      // Searching backwards from position 0 can match only at the start, so this checks how the
      // German text begins and not its whole length.
      EXPECT_EQ(boxes[0].text.rfind("Fehler beim Schreiben in die Registrierung.", 0), 0u) << boxes[0].text;
    } else {
      EXPECT_EQ(boxes[0].caption, "Error!");
      EXPECT_EQ(
          boxes[0].text,
          "Error writing to the system registry. Please NOTE: You need to have sufficient administrative "
          "rights to run this program successfully.");
    }
    EXPECT_EQ(StoredValue("GammaControl"), "(none)");
    // Done at the end of each pass so that the next language does not meet the texts of this one.
    ResetLocalization();
  }
}

}  // namespace
