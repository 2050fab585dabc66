// The settings dialog (resource 2003) as the module runs it: modal, owned by the window the
// command line names. It holds the settings tree (defaults by the hardware, overlaid by the
// registry) and the adapters, full-screen modes and monitors it lists; its lists, check boxes and
// sliders edit the tree in memory, and OK writes the whole tree back and tells a running scene
// program to read it again. It closes with 0 by OK, Cancel or the close box and posts the quit
// message when destroyed.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

#include "D3DEnumeration.h"
#include "Node.h"

// Control identifiers of dialog 2003. The template has no frame-rate box (1021) and no box for
// starting the wallpaper with Windows (1057); the dialog still sets them up and answers them.
enum SettingsControl : int {
  kModeList = 1001,
  kMonitorList = 1002,
  kUseDesktopBox = 1012,
  kBlankScreensBox = 1013,
  kShowFpsBox = 1021,
  kEnableSoundsBox = 1022,
  kExitOnMouseMoveBox = 1023,
  kEnableMusicBox = 1032,
  kGammaLabel = 1042,
  kGammaSlider = 1043,
  kMusicSlider = 1044,
  kMusicLabel = 1045,
  kSoundsLabel = 1046,
  kSoundsSlider = 1047,
  kAutostartBox = 1057,
  kAspectRatioList = 1058,
  kWidescreenBox = 1059,
  kPlayMyMusicBox = 1069,
  kQualitySlider = 1070,
  kQualityLabel = 1071,
  kVisitButton = 6,
  kEditPlaylistButton = 4,
};

// The product's version as the dialog's title shows it.
extern const char kProductVersion[];

// The command that starts the animated wallpaper with Windows: the scene program in the install
// folder, quoted, then "/w"; "" when no install folder is known.
std::string GetAutostartCommand();

// The monitor's own name from WMI (WmiMonitorID of its hardware identifier, the second part of the
// monitor device's identifier text); empty when WMI gives none. COM must be initialised.
std::string GetMonitorFriendlyName(const DISPLAY_DEVICEA& monitorDevice);

class CSettingsDlg {
 public:
  CSettingsDlg();
  CSettingsDlg(const CSettingsDlg&) = delete;
  CSettingsDlg& operator=(const CSettingsDlg&) = delete;
  virtual ~CSettingsDlg() = default;

  // Runs the dialog; always 0.
  INT_PTR DoModal(HWND owner, LPARAM initParam);

  // Adapter 0's capabilities and identifier, the defaults they give, overlaid by the registry.
  void InitSettings();
  // Writes the whole tree; a refused write shows the registry error box owned by the dialog.
  void SaveSettings();

  // Adapters with their hardware device, full-screen modes and monitors; corrects `CurMonitor`.
  void BuildDeviceList();
  // The dialog's acceptance test for a device: every device is accepted.
  virtual HRESULT ConfirmDevice(D3DCAPS9* pCaps, DWORD dwBehavior, D3DFORMAT Format);
  bool FindDepthStencilFormat(IDirect3D9* pD3D, UINT iAdapter, D3DDEVTYPE DeviceType, D3DFORMAT TargetFormat,
                              D3DFORMAT* pDepthStencilFormat);
  DWORD FindModeIndex(DWORD dwAdapter, DWORD dwWidth, DWORD dwHeight, DWORD dwRefreshRate, D3DFORMAT Format);
  // The monitors from the display devices alone (the device list fills them otherwise).
  void EnumerateMonitors();
  int FindAdapterByDeviceName(const char* strDeviceName);
  // 32 for A8R8G8B8 and X8R8G8B8, 16 for R5G6B5 and X1R5G5B5, else 0.
  static int BitsPerPixel(D3DFORMAT format);

  void FillMonitorList();
  void FillModeList();
  void FillAspectRatioList(HWND list);

  Node& Settings() { return m_Settings; }
  DWORD AdapterCount() const { return m_dwNumAdapters; }
  const D3DAdapterInfo& Adapter(DWORD i) const { return m_Adapters[i]; }
  DWORD MonitorCount() const { return m_dwNumMonitors; }
  const D3DMonitorInfo& Monitor(DWORD i) const { return m_Monitors[i]; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  bool OnCommand(int id, int code);
  void OnDestroy();
  void OnOK();
  void OnEnableSounds();
  void OnEnableMusic();
  void OnPlayMyMusic();
  void OnExitOnMouseMove();
  void OnShowFps();
  void OnAutostart();
  // Any scroll notification of a slider, told by its handle.
  void OnHScroll(HWND slider);

  void OnMonitorSelected();
  void OnVideoModeSelected();
  void OnUseDesktopSettings();
  void OnAspectRatioChanged();
  void OnAspectRatioSelected();
  void OnBlankScreens();
  void OnWidescreen();
  void OnVisitWebsite();
  void OnEditPlaylist();

  // The value of the key for the chosen monitor: "<base><c>", falling back to "<base>".
  int MonitorSetting(const char* base, int monitor);
  // The key that the chosen monitor's value is stored under: "<base>" for monitor 0, else "<base><c>".
  NodeValue& MonitorSettingToStore(const char* base);
  // The desktop mode of adapter `CurMonitor`; all zeros when it names no kept adapter.
  D3DDISPLAYMODE CurrentDesktopMode();
  // "Widescreen emulation" is offered for 5:4 and 4:3, and for autodetect on a desktop narrower
  // than 16:10.
  void UpdateWidescreenBox(int aspectRatio);
  void SelectModeListItem(DWORD modeIndex);
  void CheckBox(int id, bool checked);
  bool IsBoxChecked(int id) const;
  void EnableControl(int id, bool enable);
  // Range 0 to max (redrawn) and the position.
  void SetUpSlider(int id, int max, int position);
  // The labels of the sliders from the tree.
  // A percentage setting as its slider shows it (0-100); a value outside is logged.
  int ShownPercent(const char* name);
  void UpdateGammaLabel();
  void UpdateSoundsLabel();
  void UpdateMusicLabel();
  void UpdateQualityLabel();
  // The handle fetched when the dialog opened; null for a control the template does not have.
  HWND Control(int id) const;

  HWND m_hWnd = nullptr;
  // The controls' handles, in the order of the identifiers the initialisation fetches.
  HWND m_hControls[21] = {};
  HICON m_hIcon = nullptr;
  Node m_Settings;
  D3DCAPS9 m_d3dCaps;
  D3DADAPTER_IDENTIFIER9 m_AdapterIdentifier;
  D3DAdapterInfo m_Adapters[kMaxAdapters];
  DWORD m_dwNumAdapters = 0;
  D3DMonitorInfo m_Monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;
};
