// CScreensaverApp: the application's device objects, the widescreen viewports, the monitor aspect
// ratio and the frame statistics written at the end.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BufferManager.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DebugVectors.h"
#include "DesktopOutput.h"
#include "DeviceStateManager.h"
#include "DirectSoundDevice.h"
#include "EffectManager.h"
#include "Log.h"
#include "MathUtils.h"
#include "Material.h"
#include "MusicPlayer.h"
#include "RenderToTexture.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"
#include "SystemUtils.h"
#include "TexMap.h"

namespace {

const float kSuperWideAspect = 32.0f / 9.0f;

float DisplayModeAspect(IDirect3D9* pD3D, UINT adapter, bool* pOk) {
  D3DDISPLAYMODE mode = {};
  *pOk = pD3D && SUCCEEDED(pD3D->GetAdapterDisplayMode(adapter, &mode)) && mode.Height;
  return *pOk ? static_cast<float>(mode.Width) / static_cast<float>(mode.Height) : 0.0f;
}

// A whole decimal number, sign allowed; false for anything else.
bool ParseDecimal(const std::string& text, long* pValue) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno || end != text.c_str() + text.size()) return false;
  *pValue = value;
  return true;
}

}  // namespace

float CScreensaverApp::GetMonitorAspectRatio() {
  switch (m_Settings.GetNode("MonitorAspectRatio").GetInt()) {
    case 0:
      return 1.25f;
    case 1:
      return 4.0f / 3.0f;
    case 2:
      return 16.0f / 9.0f;
    case 3:
      return 1.6f;
    case 4: {
      bool bOk = false;
      const float fAspect = DisplayModeAspect(m_pD3D, m_dwAdapter, &bOk);
      return bOk ? fAspect : m_fAspectRatio;
    }
    case 5:
      return 7.0f / 3.0f;
    default:
      return m_fAspectRatio;
  }
}

HRESULT CScreensaverApp::InitDeviceObjects() {
  GetDebugInfo();

  m_Tuning.AddChangeHandler3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                             [](float x, float y, float lineHeight) {
                               GetDebugInfo()->SetConsoleLayout(SaturatingInt(x), SaturatingInt(y),
                                                                SaturatingInt(lineHeight));
                             });
  m_Tuning.AddChangeHandler("Debug.VectorsLength", [](float value) { g_fDebugVectorsLength = value; });
  // The timer speed applies only while a video is recorded, which this build never does.
  m_Tuning.AddChangeHandler("Debug.TimerSpeed", [](float) {});
  m_Tuning.GetValueWithDefault("MultipassDepthBias", -0.00001f);
  m_Tuning.AddChangeHandler("MultipassDepthBias", SetMultipassDepthBias);

  SoundObject::SetLoadingProgressHandler(this);

  // Widescreen emulation: the scene's viewport shows m_fWidescreenAspect on the physical monitor.
  m_pd3dDevice->GetViewport(&m_vpFull);
  m_vpScene = m_vpFull;
  const float fWidth = static_cast<float>(m_vpFull.Width), fHeight = static_cast<float>(m_vpFull.Height);
  const float fScreenAspect = fHeight > 0.0f ? fWidth / fHeight : 0.0f;
  // A 32:9 screen counts as super-wide: its aspect and 32:9 are the same float.
  if (fScreenAspect >= kSuperWideAspect) {
    m_fWidescreenAspect = kSuperWideAspect;
    m_bWidescreenMonitor = true;
  }
  if (fWidth > 0.0f && fHeight > 0.0f) {
    // The monitor's own shape decides between letterbox and pillarbox (with square pixels it is the
    // screen's): a monitor narrower than its display mode would otherwise get a viewport wider than
    // the screen.
    const float fMonitorAspect = GetMonitorAspectRatio();
    const float fPixelShape = fMonitorAspect * fHeight / fWidth;
    if (m_fWidescreenAspect > fMonitorAspect) {
      m_vpScene.Height = static_cast<DWORD>(fWidth / m_fWidescreenAspect * fPixelShape);
      m_vpScene.Y = static_cast<DWORD>((fHeight - static_cast<float>(m_vpScene.Height)) * 0.5f);
    } else {
      m_vpScene.Width = static_cast<DWORD>(fHeight * m_fWidescreenAspect / fPixelShape);
      m_vpScene.X = static_cast<DWORD>((fWidth - static_cast<float>(m_vpScene.Width)) * 0.5f);
    }
  }

  m_bWidescreenEmulation = false;
  if (!m_bWallpaperMode && m_Settings.GetNode("WidescreenMode").GetInt() != 0) {
    const NodeValue& ratio = m_Settings.GetNode("MonitorAspectRatio");
    if (ratio.GetType() != NodeValue::Int || ratio.GetInt() == 0 || ratio.GetInt() == 1)
      m_bWidescreenEmulation = true;
    if (ratio.GetType() == NodeValue::Int && ratio.GetInt() == 4) {
      bool bOk = false;
      const UINT monitor = static_cast<UINT>(m_Settings.GetNode("CurMonitor").GetInt());
      const float fMonitorAspect = DisplayModeAspect(m_pD3D, monitor, &bOk);
      if (bOk && fMonitorAspect < 1.59f) m_bWidescreenEmulation = true;
    }
  }
  m_fAspectRatio =
      m_bWidescreenEmulation || m_bWidescreenMonitor ? m_fWidescreenAspect : GetMonitorAspectRatio();
  m_bNoWidescreenKey = GetMonitorAspectRatio() > 1.6f;

  SetUpInterfaceFont();
  m_pStateManager = CDeviceStateManager::Instance();

  const int nGamma = PercentSetting("GammaControl");
  m_fGamma = static_cast<float>(nGamma) / 100.0f + 0.5f;
  if (nGamma != 50)
    ApplyGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? &ScaleRampEntry : &PowerRampEntry, m_fGamma);

  if (m_Settings.HasNode("GraphicsQuality", NodeValue::Int))
    m_bHighQualityTextures = m_Settings.GetNode("GraphicsQuality").GetInt() >= 2;
  else
    m_bHighQualityTextures = m_Settings.GetNode("HighQualityTextures").GetInt();
  g_pTextureSizeModifier = this;

  if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) ShowCursor(FALSE);

  ApplyTextureFiltering();
  RegisterHotKeys();

  if (!m_bWallpaperMode) {
    std::string strLimit;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "CustomFPSLimit", strLimit,
                                     true))) {
      long nLimit = 0;
      if (!ParseDecimal(strLimit, &nLimit))
        LogPrintf(GetMainLog(), "Warning: CustomFPSLimit is not a whole number, ignored\n");
      else
        m_fFPSLimit = nLimit > 0 ? static_cast<float>(nLimit) : m_fRefreshRate;
    }
  }

  // Wallpaper copy mode: the key-colour picture on the desktop.
  if (m_bWallpaperMode && m_bWallpaperReady && m_pDesktopOutput && m_pDesktopOutput->IsEnabled())
    m_pDesktopOutput->SetBackgroundWallpaper();
  // The watch of the user's desktop picture.
  if (m_bWallpaperMode && m_bWallpaperReady) StartWallpaperWatch();

  // A working wallpaper: the autorun state and the tray icon.
  if (m_bWallpaperMode && m_bWallpaperReady) {
    IsAutorunEnabled();
    InitTrayIcon();
  }

  if (m_bShowSplash) {
    m_pSplash = new CRenderToTexture();
    if (FAILED(m_pSplash->Create(m_pd3dDevice, false, m_d3dpp.BackBufferWidth, m_d3dpp.BackBufferHeight,
                                 m_d3dpp.BackBufferFormat, nullptr))) {
      delete m_pSplash;
      m_pSplash = nullptr;
    }
  }

  LoadScene();
  // Told to quit while loading: the run ends before its first frame, and clean-up releases what
  // was made.
  if (QuitTaken()) return S_OK;
  m_bSceneLoadFailed = m_pMainScene && m_pMainScene->LoadFailed();
  if (m_bSceneLoadFailed) LogPrintf(GetMainLog(), "ERROR: The scene did not load; see the lines above\n");

  if (m_bSoundInitPending || m_bMusicPlayerPending) {
    LogPrintf(GetMainLog(), "Sound initialization...\n");
    InitSounds();
    LogPrintf(GetMainLog(), "Sound initialization completed\n");
  }
  if (m_bWallpaperMode) {
    // Both are toggles: they only silence what was started.
    if (m_bSoundOk && !IsSoundsInWallpaper()) ToggleMuteAllSounds();
    if (m_bMusicOk && m_pMusicPlayer && !IsMusicInWallpaper()) m_pMusicPlayer->ToggleMute();
  }

  m_bShowFPS = !m_bNoShowFPSKey && m_Settings.GetNode("ShowFPS").GetInt() != 0 ? 1 : 0;

  if (m_nLoadingCount != m_nLoadingTotal)
    LogPrintf(GetMainLog(), "Loading index: %u of %u (diff. %i)\n", static_cast<unsigned>(m_nLoadingCount),
              static_cast<unsigned>(m_nLoadingTotal), m_nLoadingCount - m_nLoadingTotal);
  DrawLoadingScreen(100000);
  return S_OK;
}

void CScreensaverApp::ReleaseProcessWideHooks() {
  SoundObject::SetLoadingProgressHandler(nullptr);
  if (g_pTextureSizeModifier == this) g_pTextureSizeModifier = nullptr;
}

HRESULT CScreensaverApp::RestoreDeviceObjects() {
  if (CDeviceStateManager::Instance()->Reset(&m_d3dpp)) m_pGlobalTimer->Resume();
  ApplyTextureFiltering();
  return S_OK;
}

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop(false);
  ReleaseProcessWideHooks();

  const float fAverage = GetAverageFPS();
  if (fAverage > 0.0f) {
    LogPrintf(GetMainLog(), "\n");
    LogPrintf(GetMainLog(), "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
              static_cast<double>(fAverage), static_cast<double>(m_fStatLowestFPS),
              static_cast<double>(m_fStatHighestFPS));
    LogPrintf(GetMainLog(), "Longest time between two frames: %.3f s\n", m_fLongestFrameTime);
    LogPrintf(GetMainLog(), "\n");
  }

  char value[32];
  if (m_bShowFPSChanged) {
    std::snprintf(value, sizeof(value), "2: %u", m_bShowFPS ? 1u : 0u);
    WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "ShowFPS", value, true);
  }
  if (m_bWidescreenChanged) {
    std::snprintf(value, sizeof(value), "2: %u", m_bWidescreenEmulation ? 1u : 0u);
    WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "WidescreenMode", value, true);
  }

  LogPrintf(GetMainLog(), "Deleting resources...\n");
  DeleteSceneObjects();
  LogPrintf(GetMainLog(), "Delete m_pMainScene\n");
  delete m_pMainScene;
  m_pMainScene = nullptr;

  LogPrintf(GetMainLog(), "Delete sounds\n");
  ReleaseSounds();

  LogPrintf(GetMainLog(), "Releasing DirectSound\n");
  ReleaseDirectSound();

  LogPrintf(GetMainLog(), "Releasing managers\n");
  CBufferManager<IDirect3DVertexBuffer9*>::DestroyInstance();
  CBufferManager<IDirect3DIndexBuffer9*>::DestroyInstance();
  EffectManager::DestroyInstance();
  // The environment maps' shared cubes and the materials' normalization cube are textures of
  // this device.
  ReleaseSharedEnvironmentTextures();
  MaterialEffect::ReleaseNormalizationCubeMap();

  // The run may end before the fade from the loading picture is over.
  delete m_pSplash;
  m_pSplash = nullptr;
  // The logo is a texture of this device: it must not outlive it.
  CDeviceStateManager::ReleaseLoadedTexture(&m_Loading.pLogo);
  // So is the interface font's page.
  m_Font.ReleaseTexture();

  if (CDeviceStateManager* pStates = CDeviceStateManager::PeekInstance()) pStates->NotifyLostDevice();
  LogPrintf(GetMainLog(), "Deleting resources completed\n");

  for (HANDLE* pHandle : {&m_hInstanceEvent, &m_hPauseEvent}) {
    if (*pHandle) CloseHandle(*pHandle);
    *pHandle = nullptr;
  }
  CloseWallpaperWatch();
  return S_OK;
}
