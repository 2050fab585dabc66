/*
 * Builds the default settings, reports a refused registry write and measures video memory.
 * LoadSettingsDefaults first writes a fixed list into the tree, then asks
 * GetCurrentMonitorVideoMemory for a figure and combines it with the shader version and vendor to
 * overwrite some entries and add others. Order matters there, because a later write to the same
 * name replaces the earlier one.
 */
#include "SettingsKeys.h"

#include <string>

#include "HardwareQueries.h"
#include "Localization.h"
#include "SystemUtils.h"

const char kSettingsKey[] = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";

void LoadSettingsDefaults(Node& settings, const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier) {
  static const struct {
    const char* name;
    int value;
  } kFixed[] = {
      {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},       {"ShowFPS", 0},
      {"GammaControl", 50},          {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 80}, {"DisableSound", 0},           {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},
  };
  // These values are provisional: the music volume of 80 entered here is replaced by 60 at the end
  // of the function.
  for (const auto& entry : kFixed) settings.GetNode(entry.name) = NodeValue(entry.value);

  // Bytes become whole megabytes, rounded down: 268435456 gives exactly 256, which fails the ">
  // 256" test below and lands in the next tier.
  const unsigned memoryMB = GetCurrentMonitorVideoMemory() >> 20;
  // Packs the version into one comparable number: 1.4 becomes 14 and 2.0 becomes 20.
  const unsigned pixelShader = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) * 10 +
                               D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion);
  const DWORD vendor = identifier.VendorId;

  auto set = [&settings](const char* name, int value) { settings.GetNode(name) = NodeValue(value); };
  set("GraphicsQuality", 0);
  if ((vendor == 0x10DE || vendor == 0x1002) && pixelShader >= 14) {
    set("UseDesktopRes", 0);
    if (memoryMB > 256) {
      set("GraphicsQuality", 4);
      set("UseDesktopRes", 1);
    } else if (memoryMB > 128) {
      set("GraphicsQuality", 3);
      set("UseDesktopRes", 1);
    } else {
      set("GraphicsQuality", memoryMB > 64 ? 2 : 1);
    }
    set("ModeWidth", 1024);
    set("ModeHeight", 768);
    set("ModeFormat", D3DFMT_X8R8G8B8);
  } else {
    set("GraphicsQuality", pixelShader >= 14 && memoryMB > 64 ? 1 : 0);
    set("ModeWidth", 800);
    set("ModeHeight", 600);
    set("ModeFormat", D3DFMT_X8R8G8B8);
    set("UseDesktopRes", 0);
  }
  // Also taken when the memory is unknown, since a figure of 0 is below 16.
  if (memoryMB < 16) set("ModeFormat", D3DFMT_R5G6B5);
  set("MusicVolumePercentage", 60);
  set("SoundsVolumePercentage", 100);
}

void ShowRegistryError(HWND owner) {
  Localization& localization = GetLocalization();
  MessageBoxA(owner,
              localization
                  .TranslateText("Error writing to the system registry. Please NOTE: You need to have sufficient "
                                 "administrative rights to run this program successfully.")
                  .c_str(),
              localization.TranslateText("Error!").c_str(), MB_ICONERROR);
}

DWORD GetCurrentMonitorVideoMemory() {
  if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
    // Adapter 0 stands unless the stored text passes the whole test below: with two adapters "2:
    // 1" selects 1, while "2: 5" leaves 0.
    UINT adapter = 0;
    std::string text;
    int number = 0;
    // The raw text carries the kind prefix ("2: 1") and is read as the settings tree reads it: a
    // text that is not wholly a number names adapter 0 (the dialog's load of the tree logs it). A
    // negative number counts as out of range.
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor", text, true)) &&
        text.compare(0, 3, "2: ") == 0 && ReadStoredInt(text.c_str() + 3, &number) == StoredInt::Number &&
        static_cast<unsigned>(number) < d3d->GetAdapterCount())
      adapter = static_cast<UINT>(number);
    DWORD memory = 0;
    GetVideoMemoryViaWmi(d3d->GetAdapterMonitor(adapter), &memory);
    d3d->Release();
    if (memory) return memory;
  }
  // Reached when Direct3D cannot be created as well as when WMI leaves the figure at 0.
  return GetVideoMemoryViaDirectDraw();
}
