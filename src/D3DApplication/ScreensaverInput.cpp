// CScreensaverApp: the window procedure, the exit rules and the hot keys.
#include <windows.h>

#include <exception>
#include <string>

#include "Camera.h"
#include "ControlledCamera.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "Scene.h"
#include "SoundObject.h"
#include "ScreensaverAppInclude.h"
#include "Screenshot.h"
#include "SystemUtils.h"
#include "Timer.h"

namespace {

// Turns window messages into actions: running a hot key, ending the run, or passing the message on
// to the base class. MsgProc hands keys and mouse buttons to OnKeyDown and movement to
// OnMouseMove, and both ignore input until the first frame is rendered, apart from hot keys and
// camera keys. RegisterHotKeys fills m_HotKeys through AddHotKey, and each entry calls OnHotKey
// with its own key code. The flags that suppress a hot key must therefore be set before
// RegisterHotKeys runs. OnCameraKey and OnTuningKey treat keys separately, for switching cameras
// and for the tuning editor.
bool IsKeyDown(int key) { return (GetKeyState(key) & 0xF000) != 0; }

}  // namespace

LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Windows sends messages while the window is still being created, when there may be no device
  // yet.
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  const bool bWallpaperRunning = m_bWallpaperMode && m_bWallpaperReady;
  // The tray menu's commands.
  if (bWallpaperRunning && uMsg == WM_COMMAND && HIWORD(wParam) == 0) return OnTrayCommand(LOWORD(wParam));

  if (bWallpaperRunning) {
    if (uMsg == WM_DWMCOMPOSITIONCHANGED) OnWallpaperCompositionChanged();
    // Zero means the message was dealt with, so neither the exit rules nor the base class sees it.
    if (HandleWallpaperMessage(hWnd, uMsg, wParam, lParam) == 0) return 0;
  }

  // An embedded window ends only with its own destruction; keys, clicks and movement do not close
  // it here.
  if (m_bEmbedded) {
    if (uMsg == WM_DESTROY) RequestClose();
  } else {
    switch (uMsg) {
      case WM_DESTROY:
        RequestClose();
        break;
      // A zero wParam means the application is losing activation. A working wallpaper is exempt,
      // since the user works in other windows while it runs.
      case WM_ACTIVATEAPP:
        // Foreground changes while the screensaver starts do not count.
        if (wParam == 0 && !bWallpaperRunning && m_bFirstFrameRendered) {
          // The other window's title stays out of the log, which travels with error reports.
          if (GetForegroundWindow())
            LogPrintf(GetMainLog(), "WM_ACTIVATE received. Foreground window changed\n");
          RequestClose();
        }
        break;
      case WM_SETCURSOR:
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
        return TRUE;
      // Mouse buttons share the key path, but their wParam holds button flags, not a key code.
      // OnKeyDown therefore compares the message as well as the key.
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (!m_bWallpaperMode) OnKeyDown(hWnd, uMsg, wParam, lParam);
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaperMode) OnMouseMove(hWnd, uMsg, wParam, lParam);
        break;
      case WM_SYSCOMMAND:
        // The low four bits are the system's own.
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE) return 0;
        break;
      case WM_USER:
        OnVolumeMessage(hWnd, uMsg, wParam, lParam);
        break;
    }
  }

  // The test for zero matters: an unset message number would otherwise match WM_NULL, which is 0,
  // and reload the settings.
  if (m_uReloadSettingsMessage && uMsg == m_uReloadSettingsMessage) {
    LoadSettings();
    IsAutorunEnabled();
  }
  return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
}

bool CScreensaverApp::OnKeyDown(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  // With either Ctrl key held the hot keys are skipped, and the key goes on to the camera and the
  // exit rules.
  if (!IsKeyDown(VK_LCONTROL) && !IsKeyDown(VK_RCONTROL)) {
    // An entry consumes the key only if its action returns true. After false the search continues,
    // and the key may still end the run.
    for (const HotKey& hotKey : m_HotKeys) {
      if (hotKey.key == static_cast<int>(wParam) && hotKey.message == uMsg && hotKey.action &&
          hotKey.action(hotKey.parameter))
        return true;
    }
  }
  if (m_pMainScene) {
    // An archive camera could carry the controlled camera's name: only the real one counts.
    auto* pControlled = dynamic_cast<CControlledCamera*>(m_pMainScene->GetCamera());
    if (pControlled && pControlled->GetName() == "ControlledCamera" &&
        pControlled->IsControlKey(static_cast<unsigned>(wParam)))
      return true;
  }
  // Windows delivers a few events while the screensaver starts.
  if (!m_bFirstFrameRendered) return true;
  if (wParam == VK_SNAPSHOT) return false;
  if (m_bWallpaperMode && m_bWallpaperReady) return false;
  RequestClose();
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND, UINT, WPARAM, LPARAM lParam) {
  if (!m_bFirstFrameRendered) return true;
  if (m_Settings.GetNode("DisableOnMouseActivate").GetInt() != 0 || (m_bWallpaperMode && m_bWallpaperReady))
    return false;
  // The casts to short keep the sign: 0xFFFE becomes -2, not 65534, for positions left of or above
  // the origin.
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  // The first position after the first frame is the reference.
  if (m_ptMouseStart.x == -1) m_ptMouseStart.x = x;
  if (m_ptMouseStart.y == -1) m_ptMouseStart.y = y;
  // Windows also sends WM_MOUSEMOVE when the pointer has not moved, so an unchanged position must
  // not count. There is no tolerance: one pixel on either axis ends the run.
  if (x == m_ptMouseStart.x && y == m_ptMouseStart.y) {
    m_ptMouseStart.x = x;
    m_ptMouseStart.y = y;
    return false;
  }
  RequestClose();
  return false;
}

// True tells OnKeyDown that the key is used up; false lets it go on to the camera and the exit
// rules.
bool CScreensaverApp::OnHotKey(INT_PTR nParam) {
  switch (nParam) {
    case VK_F1:
      ShowHotKeyHelp();
      return true;
    case 'W':
      // While the tuning editor is on screen the key is the editor's.
      if (m_bNoWidescreenKey || IsTuningEditorShown() || m_bWidescreenMonitor) return false;
      m_bWidescreenEmulation = !m_bWidescreenEmulation;
      m_fAspectRatio = m_bWidescreenEmulation ? m_fWidescreenAspect : GetMonitorAspectRatio();
      // The new ratio goes to every camera in the scene, not just the active one, so a later
      // camera switch keeps the right shape.
      if (m_pMainScene) {
        m_pMainScene->ForEachObjectMatching(".*", [this](Object* pObject) {
          if (pObject->GetType() == Object::kCamera)
            static_cast<Camera*>(pObject)->SetAspectRatio(m_fAspectRatio);
        });
      }
      // DeleteDeviceObjects writes the mode to the registry only when this flag is set.
      m_bWidescreenChanged = true;
      return true;
    case 'F':
      if (m_bNoShowFPSKey) return false;
      m_bShowFPSChanged = true;
      m_bShowFPS = m_bShowFPS ? FALSE : TRUE;
      return true;
    case 'M':
      if (m_bNoMuteKey) return false;
      ToggleMuteAllSounds();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 'P':
      // Stopping the timer keeps the time spent on the picture out of the animation.
      if (m_pGlobalTimer) m_pGlobalTimer->Pause();
      // A failed screenshot must not leave the clock stopped.
      try {
        Screenshot(m_dwAdapter, m_bMultiMonitor != FALSE, m_pd3dDevice, m_strName.c_str(), nullptr);
      } catch (const std::exception& e) {
        LogPrintf(GetMainLog(), "Screenshot failed: %s\n", e.what());
      }
      if (m_pGlobalTimer) m_pGlobalTimer->Resume();
      return true;
    // Returning false is deliberate: OnKeyDown then carries on to RequestClose, and the settings
    // are to open on exit.
    case 'S':
      m_bResetOnCleanup = true;
      m_bOpenSettingsOnExit = true;
      return false;
    case VK_F9:
      return true;
    default:
      return false;
  }
}

// Entries keep their order of registration, which is both the order OnKeyDown tries them in and
// the order DrawHotKeyList shows them in.
void CScreensaverApp::AddHotKey(int nKey, int, UINT uMsg, const std::string& strKeyName,
                                const std::string& strHelpText, const std::function<bool(INT_PTR)>& action,
                                INT_PTR nParam) {
  m_HotKeys.push_back(HotKey{nKey, uMsg, action, strKeyName, strHelpText, nParam});
}

// The key code serves as both the key to match and the parameter for OnHotKey. Each call appends
// to the list without clearing it.
void CScreensaverApp::RegisterHotKeys() {
  auto add = [this](int nKey, const char* name, const char* help) {
    AddHotKey(
        nKey, 0, WM_KEYDOWN, name, GetLocalizedText(help), [this](INT_PTR p) { return OnHotKey(p); }, nKey);
  };
  add(VK_F1, "F1", "- Help");
  if (!m_bNoWidescreenKey) add('W', "W", "- Widescreen emulation");
  if (!m_bNoShowFPSKey) add('F', "F", "- Show FPS");
  if (!m_bNoMuteKey) add('M', "M", "- Mute");
  add('P', "P", "- Take a screenshot to My Pictures");
  if (!m_bWallpaperMode) add('S', "S", "- Open settings");
  // F9 is registered only if the value reads exactly "1"; a failed read leaves it out, and F9 then
  // counts as an ordinary key.
  std::string strRecording;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableVideoRecording",
                                   strRecording, true)) &&
      strRecording == "1")
    add(VK_F9, "F9", "- Start/stop video recording");
}

bool CScreensaverApp::OnCameraKey(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg != WM_KEYDOWN) return false;
  if (wParam == VK_F1) {
    if (!m_pMainScene) return true;
    // The first camera from "Camera01" on, in name order.
    const auto& objects = m_pMainScene->GetObjects();
    Camera* pCamera = nullptr;
    for (auto it = objects.find("Camera01"); it != objects.end(); ++it) {
      // The type check makes the cast below valid; objects of other types are passed over.
      if (it->second->GetType() == Object::kCamera) {
        pCamera = static_cast<Camera*>(it->second);
        break;
      }
    }
    m_pMainScene->SetCamera(pCamera);
    return true;
  }
  if (wParam == VK_F2) {
    if (!m_pMainScene) return true;
    CControlledCamera* pControlled = CControlledCamera::Instance(m_pMainScene->GetCamera());
    pControlled->SetWindow(m_hWnd);
    m_pMainScene->SetCamera(pControlled);
    return true;
  }
  return false;
}

bool CScreensaverApp::OnTuningKey(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  // Written as a negated comparison so that a NaN also counts as switched off.
  if (!(*m_Tuning.GetValue("EnableControl") > 0.0f)) return false;
  // While the editor is on, other messages are reported as used without having any effect.
  if (uMsg != WM_KEYDOWN) return true;
  if (wParam == VK_ESCAPE) {
    if (m_Tuning.IsModified()) m_Tuning.Save("values.txt");
    RequestClose();
  }
  m_Tuning.OnKey(static_cast<unsigned>(wParam));
  return true;
}
