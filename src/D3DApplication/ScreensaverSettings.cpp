// CScreensaverApp: the user's settings, the display mode of a monitor, texture filtering and the
// interface language.
#include <windows.h>

#include <cstdio>
#include <string>

#include "DeviceStateManager.h"
#include "Localization.h"
#include "Log.h"
#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"
#include "TexMap.h"

namespace {

// First adapters whose linear mip filter is not used.
const DWORD kPointMipDevices[] = {0x20, 0x28, 0x29, 0x2C, 0x2D, 0xA0};

// Set by the first GetLocalizedText call and not cleared in this file, so the language read then
// stays in use for later texts.
bool g_bLocalizationReady = false;

// Tries anisotropic, then linear, then point, and takes the first that the device reports. When
// none fits it returns the caller's value; the callers pass D3DTEXF_NONE and take it to mean that
// the sampler is left alone.
DWORD PickFilter(const D3DCAPS9& caps, bool anisotropic, DWORD anisotropicCap, DWORD linearCap,
                 DWORD pointCap, DWORD current) {
  if (anisotropic && (caps.TextureFilterCaps & anisotropicCap)) return D3DTEXF_ANISOTROPIC;
  if (caps.TextureFilterCaps & linearCap) return D3DTEXF_LINEAR;
  if (caps.TextureFilterCaps & pointCap) return D3DTEXF_POINT;
  return current;
}

}  // namespace

// Defaults go in first and the registry is loaded over them, so a value that is not stored keeps
// its default. Each path returns S_OK: settings that are absent or can't be loaded do not stop the
// start.
HRESULT CScreensaverApp::LoadSettings() {
  LogPrintf(GetMainLog(), "Reading m_Settings\n");
  InitDefaultSettings();
  if (m_Settings.HasNode("GraphicsQuality", NodeValue::Int))
    LogPrintf(GetMainLog(), "Autodetected graphics quality: %i\n",
              m_Settings.GetNode("GraphicsQuality").GetInt());
  if (m_Settings.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, SettingsKey())) return S_OK;
  // A fresh machine has saved no settings yet: that is no fault, and is said once.
  HKEY hKey = nullptr;
  // The load result alone can't tell a missing key from a failed read, so the key is opened once
  // more just to see whether it is there. KEY_WOW64_64KEY selects the 64-bit registry view even in
  // a 32-bit process.
  const bool bStored = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                                     &hKey) == ERROR_SUCCESS;
  if (hKey) RegCloseKey(hKey);
  if (bStored) {
    LogPrintf(GetMainLog(), "Warning: Can't load m_Settings!\n");
  } else if (!m_bNoStoredSettingsLogged) {
    // Only the message about missing settings is held back after its first use; the warning above
    // repeats with each failed load.
    m_bNoStoredSettingsLogged = true;
    LogPrintf(GetMainLog(), "No settings stored yet: the defaults are used.\n");
  }
  return S_OK;
}

// Overwrites these twelve nodes whatever they hold, so it has to run before stored settings are
// loaded, not after. Nodes outside the table, such as GraphicsQuality, keep their values.
void CScreensaverApp::InitDefaultSettings() {
  static const struct {
    const char* name;
    int value;
  } kDefaults[] = {
      {"EnableMultiMonitorMode", 1},  {"ShowBlackScreens", 1},       {"ShowFPS", 0},
      {"GammaControl", 50},           {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 100}, {"DisableSound", 0},           {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},      {"WidescreenMode", 0},         {"HighQualityTextures", 1},
  };
  for (const auto& entry : kDefaults) m_Settings.GetNode(entry.name) = NodeValue(entry.value);
}

// Works out the wanted mode, finds it in the adapter's list and stores the index in the current
// device's dwCurrentMode; the rest is logging. dwAdapter indexes m_Adapters directly, so it must
// be a valid adapter number.
void CScreensaverApp::SelectDisplayMode(DWORD dwAdapter) {
  // The settings dialog and the defaults keep monitor 0's mode, and the start of every other
  // monitor's, under the names without a number.
  auto setting = [&](const char* base) {
    char name[32];
    // For adapter 1, "ModeWidth" becomes "ModeWidth1", and the plain name is the fallback. The
    // longest base name here has 13 characters, so ten digits and the terminator still fit in 32.
    std::snprintf(name, sizeof(name), "%s%u", base, static_cast<unsigned>(dwAdapter));
    return m_Settings.GetNodeWithFallback(name, base).GetInt();
  };
  const bool bDesktop = setting("UseDesktopRes") != 0;
  DWORD dwWidth = static_cast<DWORD>(setting("ModeWidth"));
  DWORD dwHeight = static_cast<DWORD>(setting("ModeHeight"));
  D3DFORMAT format = static_cast<D3DFORMAT>(setting("ModeFormat"));

  // The desktop's current mode replaces the stored one when the setting asks for it, and for a
  // wallpaper in any case. If the query fails, the stored values stay in force.
  if ((bDesktop || m_bWallpaperMode) && m_pD3D) {
    D3DDISPLAYMODE mode = {};
    if (SUCCEEDED(m_pD3D->GetAdapterDisplayMode(dwAdapter, &mode))) {
      dwWidth = mode.Width;
      dwHeight = mode.Height;
      format = mode.Format;
    }
  }
  D3DAdapterInfo& adapter = m_Adapters[dwAdapter];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  device.dwCurrentMode = FindModeIndex(dwAdapter, dwWidth, dwHeight, 0, format);
  // A stored mode the adapter does not offer (a width of 0 or 100000) gives the list's first mode:
  // say so once, and name the mode used from here on.
  if (device.dwCurrentMode < device.dwNumModes) {
    const D3DModeInfo& used = device.modes[device.dwCurrentMode];
    if (used.Width != dwWidth || used.Height != dwHeight || used.Format != format) {
      LogPrintf(GetMainLog(),
                "Warning: the display mode %ux%ux%s is not offered by adapter %u; using %ux%ux%s\n",
                static_cast<unsigned>(dwWidth), static_cast<unsigned>(dwHeight), GetFormatName(format),
                static_cast<unsigned>(dwAdapter), static_cast<unsigned>(used.Width),
                static_cast<unsigned>(used.Height), GetFormatName(used.Format));
      // The lines below log the size and query the formats, so they must work with the mode really
      // chosen, not the one requested.
      dwWidth = used.Width;
      dwHeight = used.Height;
      format = used.Format;
    }
  }

  // Stays empty when no monitor is linked to this adapter; the log line is then written without a
  // name.
  const char* monitorName = "";
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].nAdapter == static_cast<int>(dwAdapter)) {
      monitorName = m_Monitors[i].strMonitorDesc;
      break;
    }
  LogPrintf(GetMainLog(), "Monitor %s:\n", monitorName);
  LogPrintf(GetMainLog(),
            bDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
            static_cast<unsigned>(dwWidth), static_cast<unsigned>(dwHeight), GetFormatName(format));
  // The mode index is already stored here; only the format lists need the Direct3D object.
  if (!m_pD3D) return;
  LogPrintf(GetMainLog(), "Supported texture formats for %s:\n", GetFormatName(format));
  LogSupportedTextureFormats(0, format);
  LogPrintf(GetMainLog(), "Supported depth/stencil buffer formats for %s:\n", GetFormatName(format));
  LogSupportedDepthFormats(format);
  LogPrintf(GetMainLog(), "Supported render target texture formats for %s:\n", GetFormatName(format));
  LogSupportedTextureFormats(D3DUSAGE_RENDERTARGET, format);
  LogPrintf(GetMainLog(), "\n");
}

// Sets the samplers of eight stages, the basic render states and the mip level counts. It decides
// from m_d3dCaps, so the device capabilities must be filled in before the call.
void CScreensaverApp::ApplyTextureFiltering() {
  CDeviceStateManager* states = CDeviceStateManager::Instance();
  const D3DCAPS9& caps = m_d3dCaps;
  const bool anisotropic = m_Settings.GetNode("DisableAnisotropicFiltering").GetInt() == 0;
  for (DWORD stage = 0; stage < 8; ++stage) {
    // Magnification and minification are chosen separately: a device with anisotropic filtering
    // only for minification gets that there and linear for magnification.
    DWORD mag = PickFilter(caps, anisotropic, D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR,
                           D3DPTFILTERCAPS_MAGFPOINT, D3DTEXF_NONE);
    if (mag != D3DTEXF_NONE) states->SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
    DWORD min = PickFilter(caps, anisotropic, D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR,
                           D3DPTFILTERCAPS_MINFPOINT, D3DTEXF_NONE);
    if (min != D3DTEXF_NONE) states->SetSamplerState(stage, D3DSAMP_MINFILTER, min);
  }

  if (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // The device identifier is taken from adapter 0, whichever adapter is in use. A match skips
    // the linear choice and falls through to point, if the device reports it.
    bool exception = false;
    for (DWORD id : kPointMipDevices)
      exception = exception || m_Adapters[0].d3dAdapterIdentifier.DeviceId == id;
    DWORD mip = D3DTEXF_NONE;
    if (!exception && (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR))
      mip = D3DTEXF_LINEAR;
    else if (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFPOINT)
      mip = D3DTEXF_POINT;
    if (mip != D3DTEXF_NONE)
      for (DWORD stage = 0; stage < 8; ++stage) states->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
  }

  // Blending weighs the new colour by its alpha and the old one by the rest: alpha 0.25 gives a
  // quarter new and three quarters old. The alpha test passes values above 0, so fully transparent
  // pixels are dropped and leave no depth behind.
  static const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } kStates[] = {
      {D3DRS_NORMALIZENORMALS, TRUE},
      {D3DRS_DITHERENABLE, FALSE},
      {D3DRS_SPECULARENABLE, FALSE},
      {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_LIGHTING, TRUE},
      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ALPHABLENDENABLE, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_FOGENABLE, FALSE},
      {D3DRS_CLIPPING, TRUE},
      {D3DRS_RANGEFOGENABLE, TRUE},
      {D3DRS_ALPHATESTENABLE, TRUE},
      {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
      {D3DRS_ALPHAREF, 0},
  };
  for (const auto& entry : kStates) states->SetRenderState(entry.state, entry.value);

  // One tuning value, with its fraction cut off (3.9 gives 3), serves all four kinds of texture.
  const int32_t nMipLevels = static_cast<int32_t>(*m_Tuning.GetValue("MipMapNumber"));
  g_nDiffuseMipLevels = g_nLightMapMipLevels = g_nDiffuseAlphaMipLevels = g_nAlphaMipLevels = nMipLevels;
}

// Without high-quality textures both sides are halved, so 256 by 128 becomes 128 by 64. The
// texture's name plays no part.
void CScreensaverApp::ModifyTextureSize(const std::string&, uint32_t* pWidth, uint32_t* pHeight) {
  if (m_bHighQualityTextures) return;
  *pWidth >>= 1;
  *pHeight >>= 1;
}

std::string CScreensaverApp::GetLanguage() { return GetLanguageFromRegistry(SettingsKey()); }

std::string CScreensaverApp::GetLocalizedText(const std::string& text) {
  Localization& localization = GetLocalization();
  if (!g_bLocalizationReady) {
    // The language and text block are set up at the first request, before anything is translated;
    // later calls go straight to the lookup.
    localization.SetLanguage(GetLanguage());
    localization.SetTextBlock("Screensaver");
    g_bLocalizationReady = true;
  }
  return localization.TranslateText(text);
}

void CScreensaverApp::SetUpInterfaceFont() {
  // Russian takes its font from the program's resources. For other languages a newfont.fnt on disk
  // comes first, and the built-in copy is used only when that file fails to load.
  if (GetLanguage() == "ru") {
    m_Font.LoadFromResource("rusfont.fnt");
  } else if (!m_Font.LoadFromFile("newfont.fnt")) {
    m_Font.LoadFromResource("newfont.fnt");
  }
  const float fWidthFactor = TextScaleForWidth(m_d3dsdBackBuffer.Width);
  const uint32_t nLineHeight = m_Font.GetLineHeight();
  // Scales the font so that a line is 15 units high before the width factor: with m_fScaleY at
  // 1.6, a line height of 30 and a factor of 1, the scale is 0.8. A line height of 0 gives scale 0
  // and avoids the division.
  m_fTextScale = nLineHeight ? m_fScaleY * 15.0f / static_cast<float>(nLineHeight) * fWidthFactor : 0.0f;
  for (int i = 0; i < 3; ++i) m_TextColor[i] = 110.0f / 255.0f;
  m_TextColor[3] = 1.0f;
  m_Text.SetFont(&m_Font);
}
