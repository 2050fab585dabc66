/*
 * Runs the settings dialog on an in-memory copy of the settings. OnInitDialog loads defaults and
 * registry values, lists the adapters with their modes and sets the controls from the result.
 * Handlers then write each change into m_Settings, and OnOK saves them together and notifies the
 * scene program. The autostart entry and the playlist are exceptions, being written on their own.
 * CurMonitor links the parts: it indexes m_Adapters and m_Monitors and chooses which monitor's
 * mode settings are read and stored.
 */
#include "SettingsDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AutorunEntry.h"
#include "GoogleAnalytics4.h"
#include "Localization.h"
#include "ModuleDialog.h"
#include "Log.h"
#include "ModuleText.h"
#include "PlaylistDialog.h"
#include "ReloadNotice.h"
#include "SceneProgram.h"
#include "SettingsAnalytics.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"

const char kProductVersion[] = "1.0";

namespace {

// The controls whose handles the initialisation fetches, in its order.
const int kFetchedControls[] = {kMonitorList,   kBlankScreensBox,    kModeList,           kUseDesktopBox,
                                kGammaSlider,   kGammaLabel,         kEnableSoundsBox,    kSoundsSlider,
                                kSoundsLabel,   kEnableMusicBox,     kMusicSlider,        kMusicLabel,
                                kShowFpsBox,    kExitOnMouseMoveBox, kAutostartBox,       kAspectRatioList,
                                kWidescreenBox, kPlayMyMusicBox,     kEditPlaylistButton, kQualityLabel,
                                kQualitySlider};

// Graphics quality levels by `GraphicsQuality`.
const char* const kQualityNames[] = {"Minimal", "Low", "Middle", "High", "Maximal"};
// The highest index of kQualityNames and the right end of the quality slider; a new level has to
// change both.
const int kMaxQuality = 4;

// Depth-stencil formats the module tries, in order; no minimum depth or stencil bits.
const D3DFORMAT kDepthStencilCandidates[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4,
                                             D3DFMT_D16};

// The module lists monitors, and therefore adapters, up to the monitor records' limit.
const DWORD kMaxListedAdapters = kMaxMonitors;

// Sort order for the modes: wider first, then taller, then the lower format number. 1920 x 1080
// thus comes before 1280 x 1024 although it is only slightly taller. Equal modes give false both
// ways, as std::sort requires.
bool LargerMode(const D3DCandidateMode& a, const D3DCandidateMode& b) {
  if (a.Width != b.Width) return a.Width > b.Width;
  if (a.Height != b.Height) return a.Height > b.Height;
  return static_cast<DWORD>(a.Format) < static_cast<DWORD>(b.Format);
}

// With no selection the item is -1, and the control answers with the negative CB_ERR, which
// callers test for before they use the number.
LRESULT ItemData(HWND list, LRESULT item) {
  return SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(item), 0);
}

// The number attached to the item, not its position, carries the meaning in these lists. A failed
// insertion returns a negative value and attaches nothing.
LRESULT AddItem(HWND list, const std::string& text, LPARAM data) {
  const LRESULT item = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (item >= 0) SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(item), data);
  return item;
}

}  // namespace

CSettingsDlg::CSettingsDlg() {
  std::memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
  std::memset(&m_AdapterIdentifier, 0, sizeof(m_AdapterIdentifier));
  std::memset(m_Adapters, 0, sizeof(m_Adapters));
  std::memset(m_Monitors, 0, sizeof(m_Monitors));
}

// For the folder C:\Garden this gives "C:\Garden\Vellin Garden 3D Screensaver.exe" /w, with the
// quotes included because the file name has blanks. An unknown folder gives an empty string, which
// OnInitDialog treats as autostart being off.
std::string GetAutostartCommand() {
  const std::string folder = GetInstallFolder();
  return folder.empty() ? std::string() : "\"" + folder + "\\" + kSceneProgramFile + "\" /w";
}

INT_PTR CSettingsDlg::DoModal(HWND owner, LPARAM) {
  RunBoundDialog(this, 2003, owner, &CSettingsDlg::DialogProc);
  m_hWnd = nullptr;
  return 0;
}

// Windows sends some messages before WM_INITDIALOG, when no object may be bound yet, hence the
// null tests in the other branches.
INT_PTR CALLBACK CSettingsDlg::DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CSettingsDlg* dialog = BoundDialog<CSettingsDlg>(hDlg, uMsg, lParam);
  switch (uMsg) {
    case WM_DESTROY:
      if (dialog) dialog->OnDestroy();
      // The module has no message loop left to see it.
      PostQuitMessage(0);
      return TRUE;
    case WM_CLOSE:
      EndDialog(hDlg, 0);
      return TRUE;
    case WM_INITDIALOG:
      dialog->m_hWnd = hDlg;
      dialog->OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      // FALSE for a command without a handler leaves it to the dialog manager's default handling.
      return dialog && dialog->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_HSCROLL:
      if (!dialog) return FALSE;
      dialog->OnHScroll(reinterpret_cast<HWND>(lParam));
      return TRUE;
    default:
      return FALSE;
  }
}

// The order matters. The control handles come first because the helpers look controls up in them,
// then the settings because the device list reads the stored mode, then the device list because
// the aspect ratio, monitor and mode controls read the adapters.
void CSettingsDlg::OnInitDialog() {
  Localization& localization = GetLocalization();
  localization.SetLanguage(GetLanguageFromRegistry(kSettingsKey));
  localization.SetTextBlock("Screensaver Settings Dialog");
  localization.TranslateWindow(m_hWnd);

  // m_hControls runs parallel to kFetchedControls, so a control missing from that table is not
  // found by Control and the helpers leave it alone.
  for (size_t i = 0; i < sizeof(kFetchedControls) / sizeof(kFetchedControls[0]); ++i)
    m_hControls[i] = GetDlgItem(m_hWnd, kFetchedControls[i]);

  InitSettings();
  BuildDeviceList();

  CheckBox(kShowFpsBox, m_Settings.GetNode("ShowFPS").GetInt() != 0);
  // The setting is stored the other way round: 0 means that mouse movement ends the screen saver,
  // so 0 checks the box.
  CheckBox(kExitOnMouseMoveBox, m_Settings.GetNode("DisableOnMouseActivate").GetInt() == 0);

  // The gamma controls are usable just when the first adapter reports full-screen gamma support.
  const bool gamma = (m_d3dCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
  EnableControl(kGammaSlider, gamma);
  EnableControl(kGammaLabel, gamma);
  SetUpSlider(kGammaSlider, 100, m_Settings.GetNode("GammaControl").GetInt());
  UpdateGammaLabel();

  CheckBox(kWidescreenBox, m_Settings.GetNode("WidescreenMode").GetInt() != 0);
  UpdateWidescreenBox(m_Settings.GetNode("MonitorAspectRatio").GetInt());
  FillAspectRatioList(Control(kAspectRatioList));

  const bool soundOff = m_Settings.GetNode("DisableSound").GetInt() != 0;
  CheckBox(kEnableSoundsBox, !soundOff);
  SetUpSlider(kSoundsSlider, 100, m_Settings.GetNode("SoundsVolumePercentage").GetInt());
  UpdateSoundsLabel();
  if (soundOff) {
    EnableControl(kSoundsSlider, false);
    EnableControl(kSoundsLabel, false);
  }

  std::string autostart;
  const std::string expected = GetAutostartCommand();
  // The box is checked just for an exact match with the command this installation would write. An
  // entry naming another folder or other arguments leaves it clear.
  CheckBox(kAutostartBox, !expected.empty() &&
                              SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, kAutorunKey, kAutorunValue,
                                                           autostart, true)) &&
                              autostart == expected);

  const bool musicOff = m_Settings.GetNode("DisableMusic").GetInt() != 0;
  CheckBox(kEnableMusicBox, !musicOff);
  CheckBox(kPlayMyMusicBox, m_Settings.GetNode("UsePlaylist").GetInt() != 0);
  SetUpSlider(kMusicSlider, 100, m_Settings.GetNode("MusicVolumePercentage").GetInt());
  UpdateMusicLabel();
  if (m_Settings.GetNode("UsePlaylist").GetInt() == 0) EnableControl(kEditPlaylistButton, false);
  // Comes after the playlist test, so that music being off disables the playlist button even when
  // a playlist is in use.
  if (musicOff)
    for (int id : {kMusicSlider, kMusicLabel, kPlayMyMusicBox, kEditPlaylistButton}) EnableControl(id, false);

  SetUpSlider(kQualitySlider, kMaxQuality, m_Settings.GetNode("GraphicsQuality").GetInt());
  UpdateQualityLabel();

  FillMonitorList();
  FillModeList();

  SetWindowTextA(m_hWnd, TranslateFormatted("%s %s Configuration", {kProductTitle, kProductVersion}).c_str());

  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  // Loaded without the shared flag, so the dialog owns the icon and OnDestroy has to destroy it.
  m_hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                          GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  if (m_hIcon) SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
}

void CSettingsDlg::OnDestroy() {
  if (m_hIcon) DestroyIcon(m_hIcon);
  m_hIcon = nullptr;
}

bool CSettingsDlg::OnCommand(int id, int code) {
  // The handlers by control and notification, in the order they are looked up.
  static const struct {
    int id;
    int code;
    void (CSettingsDlg::*handler)();
  } kCommands[] = {
      {IDOK, BN_CLICKED, &CSettingsDlg::OnOK},
      {kUseDesktopBox, BN_CLICKED, &CSettingsDlg::OnUseDesktopSettings},
      {kEnableSoundsBox, BN_CLICKED, &CSettingsDlg::OnEnableSounds},
      {kEnableMusicBox, BN_CLICKED, &CSettingsDlg::OnEnableMusic},
      {kShowFpsBox, BN_CLICKED, &CSettingsDlg::OnShowFps},
      {kExitOnMouseMoveBox, BN_CLICKED, &CSettingsDlg::OnExitOnMouseMove},
      {kModeList, CBN_SELENDOK, &CSettingsDlg::OnVideoModeSelected},
      {kVisitButton, BN_CLICKED, &CSettingsDlg::OnVisitWebsite},
      {kMonitorList, CBN_SELENDOK, &CSettingsDlg::OnMonitorSelected},
      {kBlankScreensBox, BN_CLICKED, &CSettingsDlg::OnBlankScreens},
      {kAspectRatioList, CBN_SELENDOK, &CSettingsDlg::OnAspectRatioSelected},
      {kWidescreenBox, BN_CLICKED, &CSettingsDlg::OnWidescreen},
      {kAspectRatioList, CBN_SELCHANGE, &CSettingsDlg::OnAspectRatioChanged},
      {kPlayMyMusicBox, BN_CLICKED, &CSettingsDlg::OnPlayMyMusic},
      {kEditPlaylistButton, BN_CLICKED, &CSettingsDlg::OnEditPlaylist},
      {kAutostartBox, BN_CLICKED, &CSettingsDlg::OnAutostart},
  };
  // Checked ahead of the table; the Escape key comes this way too, as its notification code of 0
  // equals BN_CLICKED.
  if (id == IDCANCEL && code == BN_CLICKED) {
    EndDialog(m_hWnd, 0);
    return true;
  }
  // The notification code is part of the key, since the aspect ratio list has two rows: moving
  // through the list refreshes the widescreen box, and accepting a choice stores it. A pair found
  // nowhere is reported as unhandled.
  for (const auto& command : kCommands) {
    if (command.id != id || command.code != code) continue;
    (this->*command.handler)();
    return true;
  }
  return false;
}

void CSettingsDlg::InitSettings() {
  // Cleared first, so that without Direct3D the defaults are worked out from zeros and not from
  // values of an earlier run.
  std::memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
  std::memset(&m_AdapterIdentifier, 0, sizeof(m_AdapterIdentifier));
  if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    d3d->GetAdapterIdentifier(0, 0, &m_AdapterIdentifier);
    d3d->Release();
  }
  // The defaults go in before the registry is read, so that stored values replace them and
  // settings absent from the registry keep a default.
  LoadSettingsDefaults(m_Settings, m_d3dCaps, m_AdapterIdentifier);
  m_Settings.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
}

void CSettingsDlg::SaveSettings() {
  if (!m_Settings.SaveSettingsToRegistry(HKEY_LOCAL_MACHINE, kSettingsKey)) ShowRegistryError(m_hWnd);
}

// Accepts every combination, so in BuildDeviceList the vertex processing depends on the adapter's
// hardware transform capability alone.
HRESULT CSettingsDlg::ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }

bool CSettingsDlg::FindDepthStencilFormat(IDirect3D9* pD3D, UINT iAdapter, D3DDEVTYPE DeviceType,
                                          D3DFORMAT TargetFormat, D3DFORMAT* pDepthStencilFormat) {
  // The leading :: calls the free function of the same name; without it the name would be looked
  // up in the class first.
  return ::FindDepthStencilFormat(pD3D, iAdapter, DeviceType, TargetFormat, kDepthStencilCandidates,
                                  sizeof(kDepthStencilCandidates) / sizeof(kDepthStencilCandidates[0]),
                                  pDepthStencilFormat);
}

// Searches the records kept so far; the fourth argument is ignored.
DWORD CSettingsDlg::FindModeIndex(DWORD dwAdapter, DWORD dwWidth, DWORD dwHeight, DWORD, D3DFORMAT Format) {
  return ::FindModeIndex(m_Adapters, m_dwNumAdapters, dwAdapter, dwWidth, dwHeight, Format);
}

void CSettingsDlg::EnumerateMonitors() {
  m_dwNumMonitors = ::EnumerateMonitors(m_Monitors, m_Adapters, m_dwNumAdapters);
}

int CSettingsDlg::FindAdapterByDeviceName(const char* strDeviceName) {
  return ::FindAdapterByDeviceName(m_Adapters, m_dwNumAdapters, strDeviceName);
}

// Gives 0 for a format it does not know.
int CSettingsDlg::BitsPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
      return 16;
    default:
      return 0;
  }
}

// Fills m_Adapters and m_Monitors with the adapters that offer at least one usable mode. Each
// adapter is worked on in the next free slot, and the count goes up just at the end of a
// successful pass. A rejected adapter's slot is thus overwritten by the next one, and the kept
// records stay without gaps.
void CSettingsDlg::BuildDeviceList() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return;
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
  m_dwNumAdapters = 0;
  m_dwNumMonitors = 0;

  for (UINT a = 0; a < d3d->GetAdapterCount(); ++a) {
    if (m_dwNumAdapters >= kMaxListedAdapters) {
      LogPrintf(GetMainLog(),
                "Too many Direct3D adapters: adapter %u and the following ones are not listed\n", a);
      break;
    }
    D3DAdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
    StartAdapterRecord(d3d, a, &adapter);

    // R5G6B5 modes only on an adapter that lists no X8R8G8B8 mode.
    D3DCandidateMode modes[kMaxCandidateModes];
    // One more slot than there are modes, because the desktop's format is entered before the
    // formats of the modes.
    D3DFORMAT formats[kMaxCandidateModes + 1];
    DWORD numFormats = 0;
    formats[numFormats++] = adapter.d3ddmDesktop.Format;
    const D3DFORMAT adapterFormat =
        d3d->GetAdapterModeCount(a, D3DFMT_X8R8G8B8) > 0 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
    const DWORD numModes = CollectCandidateModes(d3d, a, &adapterFormat, 1, modes, formats, &numFormats);
    // Sorted before the copy below, so that the mode indexes and the list in the dialog both run
    // from the largest mode down.
    std::sort(modes, modes + numModes, LargerMode);

    D3DDeviceInfo& device = adapter.devices[0];
    std::memset(&device, 0, sizeof(device));
    device.DeviceType = D3DDEVTYPE_HAL;
    device.strDesc = "HAL";
    d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.d3dCaps);
    // These three arrays run parallel to formats: whether the format works, with which vertex
    // processing, and with which depth format.
    bool usable[kMaxCandidateModes + 1] = {};
    DWORD behavior[kMaxCandidateModes + 1] = {};
    D3DFORMAT depthFormat[kMaxCandidateModes + 1] = {};
    for (DWORD f = 0; f < numFormats; ++f) {
      // FALSE asks about full-screen use, which is how the listed modes are meant to be set.
      if (FAILED(d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE))) continue;
      if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
          SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]))) {
        behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        usable[f] = true;
      } else if (SUCCEEDED(ConfirmDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
        behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        usable[f] = true;
      }
      // A format without a matching depth-stencil format is dropped, and every mode in that format
      // goes with it.
      if (usable[f] && !FindDepthStencilFormat(d3d, a, D3DDEVTYPE_HAL, formats[f], &depthFormat[f]))
        usable[f] = false;
    }
    // Walking the modes in the outer loop keeps their sorted order. When the device's table is
    // full the remaining modes are left out, and these are the smallest ones.
    for (DWORD m = 0; m < numModes; ++m)
      for (DWORD f = 0; f < numFormats; ++f)
        if (usable[f] && formats[f] == modes[m].Format && device.dwNumModes < kMaxDeviceModes)
          device.modes[device.dwNumModes++] = {modes[m].Width, modes[m].Height, modes[m].Format, behavior[f],
                                               depthFormat[f]};

    if (device.dwNumModes > 0) {
      adapter.dwNumDevices = 1;
      // The record being filled counts as kept, so the stored mode is found on its own adapter.
      device.dwCurrentMode = ::FindModeIndex(
          m_Adapters, m_dwNumAdapters + 1, static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt()),
          static_cast<DWORD>(m_Settings.GetNode("ModeWidth").GetInt()),
          static_cast<DWORD>(m_Settings.GetNode("ModeHeight").GetInt()),
          static_cast<D3DFORMAT>(m_Settings.GetNode("ModeFormat").GetInt()));
    }
    // Skips the adapter without raising the count, so its slot is free again.
    if (adapter.dwNumDevices == 0) continue;

    // The monitor record takes the same index as its adapter, which is why one CurMonitor value
    // can index both arrays.
    D3DMonitorInfo& monitor = m_Monitors[m_dwNumAdapters];
    std::memset(&monitor, 0, sizeof(monitor));
    monitor.hMonitor = d3d->GetAdapterMonitor(a);
    MONITORINFOEXA info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    GetMonitorInfoA(monitor.hMonitor, &info);
    monitor.rcMonitor = info.rcMonitor;
    monitor.nAdapter = -1;
    // Through a copy: the compiler cannot tell that the adapter's text lies outside the monitor.
    const std::string description = adapter.d3dAdapterIdentifier.Description;
    std::snprintf(monitor.strAdapterDesc, sizeof(monitor.strAdapterDesc), "%s", description.c_str());
    // The device name stands in until an active display with a better description is found below.
    std::snprintf(monitor.strMonitorDesc, sizeof(monitor.strMonitorDesc), "%s", info.szDevice);
    DISPLAY_DEVICEA attached;
    // Ends at the first active display or when the system has no more to list. The structure is
    // cleared and its size set again for each call, as the call requires the size.
    for (DWORD i = 0;; ++i) {
      std::memset(&attached, 0, sizeof(attached));
      attached.cb = sizeof(attached);
      if (!EnumDisplayDevicesA(info.szDevice, i, &attached, 0)) break;
      if (!(attached.StateFlags & DISPLAY_DEVICE_ACTIVE)) continue;
      const std::string name = GetMonitorFriendlyName(attached);
      // The friendly name is preferred; when it is empty the device's own description is used.
      std::snprintf(monitor.strMonitorDesc, sizeof(monitor.strMonitorDesc), "%s",
                    name.empty() ? attached.DeviceString : name.c_str());
      break;
    }
    ++m_dwNumAdapters;
  }
  // One monitor was recorded for each kept adapter, so the counts are equal.
  m_dwNumMonitors = m_dwNumAdapters;
  d3d->Release();
  if (m_dwNumAdapters == 0) return;

  // The cast turns a negative number into a very large one, so -1 is caught by the same test as an
  // index past the end, and both select monitor 0.
  if (static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt()) >= m_dwNumMonitors)
    m_Settings.GetNode("CurMonitor") = NodeValue(0);
  std::vector<RECT> monitors;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) monitors.push_back(m_Monitors[i].rcMonitor);
  // Sent from here because the monitor sizes have just become known; with no usable adapter the
  // function has already returned and nothing is sent.
  SendSettingsOpenedEvent(monitors);
}

// For monitor 2 and "ModeWidth" this asks for "ModeWidth2" and names plain "ModeWidth" as the
// fallback, so a monitor without values of its own can take the general ones.
int CSettingsDlg::MonitorSetting(const char* base, int monitor) {
  return m_Settings.GetNodeWithFallback(base + std::to_string(monitor), base).GetInt();
}

// The first monitor writes to the plain name, the others to a numbered one: "ModeWidth" for
// monitor 0, "ModeWidth2" for monitor 2. The result is a reference into m_Settings, which the
// callers assign to at once.
NodeValue& CSettingsDlg::MonitorSettingToStore(const char* base) {
  const int monitor = m_Settings.GetNode("CurMonitor").GetInt();
  return m_Settings.GetNode(monitor <= 0 ? std::string(base) : base + std::to_string(monitor));
}

// The desktop mode recorded when the list was built, or all zeros when CurMonitor has no adapter;
// callers must allow for a height of 0.
D3DDISPLAYMODE CSettingsDlg::CurrentDesktopMode() {
  const DWORD monitor = static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt());
  D3DDISPLAYMODE mode;
  std::memset(&mode, 0, sizeof(mode));
  if (monitor < m_dwNumAdapters) mode = m_Adapters[monitor].d3ddmDesktop;
  return mode;
}

// Uses the values of FillAspectRatioList: 0 and 1 are the 5:4 and 4:3 screens, where the box makes
// sense, and 4 is autodetection, which goes by the desktop's shape. A desktop of 1280 x 1024 gives
// 1.25 and enables the box; 1280 x 800 gives 1.6 and disables it. The height is tested first to
// avoid dividing by zero.
void CSettingsDlg::UpdateWidescreenBox(int aspectRatio) {
  bool enable = aspectRatio == 0 || aspectRatio == 1;
  if (aspectRatio == 4) {
    const D3DDISPLAYMODE desktop = CurrentDesktopMode();
    enable = desktop.Height != 0 &&
             static_cast<double>(desktop.Width) / static_cast<double>(desktop.Height) < 1.59;
  }
  EnableWindow(Control(kWidescreenBox), enable ? TRUE : FALSE);
}

// Looks for the item by its attached mode index and not by position. Without a match the selection
// stays as it was.
void CSettingsDlg::SelectModeListItem(DWORD modeIndex) {
  HWND list = Control(kModeList);
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT item = 0; item < count; ++item) {
    if (static_cast<DWORD>(ItemData(list, item)) != modeIndex) continue;
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    return;
  }
}

// Lists the monitors with their index as item data and, where the adapter drives several, a second
// set for multi-monitor mode with 1000 added. Two monitors give 0 and 1, then 1000 and 1001;
// OnMonitorSelected takes the numbers apart again. With a single monitor the list and the
// blank-screens box are disabled.
void CSettingsDlg::FillMonitorList() {
  HWND list = Control(kMonitorList);
  HWND blank = Control(kBlankScreensBox);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  CheckDlgButton(m_hWnd, kBlankScreensBox,
                 m_Settings.GetNode("ShowBlackScreens").GetInt() ? BST_CHECKED : BST_UNCHECKED);
  const bool several = m_dwNumMonitors > 1;
  EnableWindow(blank, several ? TRUE : FALSE);
  EnableWindow(list, several ? TRUE : FALSE);

  const int current = m_Settings.GetNode("CurMonitor").GetInt();
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    const LRESULT item = AddItem(list, m_Monitors[i].strMonitorDesc, static_cast<LPARAM>(i));
    if (static_cast<int>(i) == current) SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }
  if (!several || m_d3dCaps.NumberOfAdaptersInGroup <= 1) return;

  const bool multiMonitor = m_Settings.GetNode("EnableMultiMonitorMode").GetInt() != 0;
  // The count is taken before anything is added, so the loop does not run on over its own new
  // items.
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT monitor = ItemData(list, i);
    if (monitor < 0 || static_cast<DWORD>(monitor) >= m_dwNumMonitors) continue;
    const LRESULT item =
        AddItem(list, TranslateFormatted("Multi-monitor: %s master", {m_Monitors[monitor].strMonitorDesc}),
                static_cast<LPARAM>(1000 + monitor));
    // Moves the selection from the plain entry to the multi-monitor one. The other screens are in
    // use in that mode, so blanking them is not offered.
    if (multiMonitor && current == monitor) {
      SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
      EnableWindow(blank, FALSE);
    }
  }
}

// Rebuilds the list for the monitor in CurMonitor, which must be set before the call. When desktop
// settings are used, the mode is read live from Direct3D and replaces the stored one, so the
// disabled list still shows what will run.
void CSettingsDlg::FillModeList() {
  HWND list = Control(kModeList);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const int monitor = m_Settings.GetNode("CurMonitor").GetInt();
  const bool desktop = MonitorSetting("UseDesktopRes", monitor) != 0;
  DWORD width = static_cast<DWORD>(MonitorSetting("ModeWidth", monitor));
  DWORD height = static_cast<DWORD>(MonitorSetting("ModeHeight", monitor));
  D3DFORMAT format = static_cast<D3DFORMAT>(MonitorSetting("ModeFormat", monitor));
  if (desktop) {
    D3DDISPLAYMODE mode;
    std::memset(&mode, 0, sizeof(mode));
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
      d3d->GetAdapterDisplayMode(static_cast<UINT>(monitor), &mode);
      d3d->Release();
    }
    width = mode.Width;
    height = mode.Height;
    format = mode.Format;
  }
  const DWORD selection = FindModeIndex(static_cast<DWORD>(monitor), width, height, 0, format);
  CheckDlgButton(m_hWnd, kUseDesktopBox, desktop ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(list, desktop ? FALSE : TRUE);

  // The monitor number indexes m_Adapters below, so it is checked first; with no adapter the list
  // stays empty.
  if (static_cast<DWORD>(monitor) >= m_dwNumAdapters || m_Adapters[monitor].dwNumDevices == 0) return;
  const D3DDeviceInfo& device = m_Adapters[monitor].devices[0];
  for (DWORD m = 0; m < device.dwNumModes; ++m) {
    char text[64];
    std::snprintf(text, sizeof(text), "%ld x %ld", static_cast<long>(device.modes[m].Width),
                  static_cast<long>(device.modes[m].Height));
    // The item carries the mode's index in device.modes, which OnVideoModeSelected uses to find
    // the mode again.
    const LRESULT item = AddItem(list, text, static_cast<LPARAM>(m));
    if (m == selection) SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }
}

// The numbers are what the registry stores and do not follow the display order: 21:9 is 5 and
// stands before Autodetect, which is 4. New ratios need a new number, since changing an old one
// would alter the meaning of stored settings. An unknown stored number shows the first entry and
// is itself left unchanged.
void CSettingsDlg::FillAspectRatioList(HWND list) {
  static const struct {
    const char* text;
    int value;
  } kRatios[] = {
      {"5:4 (most LCDs 17-19\")", 0},      {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
      {"16:9 (widescreen LCDs)", 2},       {"16:10 (most widescreen LCDs)", 3},
      {"21:9 (ultra widescreen LCDs)", 5}, {"Autodetect", 4},
  };
  Localization& localization = GetLocalization();
  const int stored = m_Settings.GetNode("MonitorAspectRatio").GetInt();
  LRESULT selected = 0;
  for (const auto& ratio : kRatios) {
    const LRESULT item = AddItem(list, localization.TranslateText(ratio.text), ratio.value);
    if (ratio.value == stored) selected = item;
  }
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void CSettingsDlg::OnMonitorSelected() {
  HWND list = Control(kMonitorList);
  const LRESULT data = ItemData(list, SendMessageA(list, CB_GETCURSEL, 0, 0));
  if (data < 0) return;
  // Item data of 1001 means multi-monitor mode with monitor 1 as master, while 1 means monitor 1
  // alone.
  const bool multiMonitor = data >= 1000;
  m_Settings.GetNode("EnableMultiMonitorMode") = NodeValue(multiMonitor ? 1 : 0);
  m_Settings.GetNode("CurMonitor") = NodeValue(static_cast<int>(multiMonitor ? data - 1000 : data));
  // Has to follow the assignment of CurMonitor, because the mode list is built for that monitor.
  FillModeList();
  EnableWindow(Control(kBlankScreensBox), multiMonitor ? FALSE : TRUE);
}

void CSettingsDlg::OnVideoModeSelected() {
  HWND list = Control(kModeList);
  const LRESULT data = ItemData(list, SendMessageA(list, CB_GETCURSEL, 0, 0));
  const DWORD monitor = static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt());
  // Covers a list without a selection as well as a monitor without modes, before either number is
  // used as an index.
  if (data < 0 || monitor >= m_dwNumAdapters || m_Adapters[monitor].dwNumDevices == 0) return;
  D3DDeviceInfo& device = m_Adapters[monitor].devices[0];
  if (static_cast<DWORD>(data) >= device.dwNumModes) return;
  // Remembered in the device record too, so that OnUseDesktopSettings can return to this mode when
  // its box is cleared.
  device.dwCurrentMode = static_cast<DWORD>(data);
  const D3DModeInfo& mode = device.modes[data];
  MonitorSettingToStore("ModeWidth") = NodeValue(static_cast<int>(mode.Width));
  MonitorSettingToStore("ModeHeight") = NodeValue(static_cast<int>(mode.Height));
  MonitorSettingToStore("ModeFormat") = NodeValue(static_cast<int>(mode.Format));
}

// Checking the box selects the desktop's mode in the list and disables it; clearing it brings back
// the mode last chosen for this monitor. The stored width, height and format are not touched, so
// switching back and forth loses nothing.
void CSettingsDlg::OnUseDesktopSettings() {
  const bool desktop = IsDlgButtonChecked(m_hWnd, kUseDesktopBox) == BST_CHECKED;
  MonitorSettingToStore("UseDesktopRes") = NodeValue(desktop ? 1 : 0);
  CheckDlgButton(m_hWnd, kUseDesktopBox, desktop ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(Control(kModeList), desktop ? FALSE : TRUE);
  const DWORD monitor = static_cast<DWORD>(m_Settings.GetNode("CurMonitor").GetInt());
  if (desktop) {
    const D3DDISPLAYMODE mode = CurrentDesktopMode();
    SelectModeListItem(FindModeIndex(monitor, mode.Width, mode.Height, 0, mode.Format));
  } else if (monitor < m_dwNumAdapters) {
    SelectModeListItem(m_Adapters[monitor].devices[0].dwCurrentMode);
  }
}

// Runs while the user is still moving through the open list, so it adjusts the widescreen box and
// stores nothing; OnAspectRatioSelected stores the accepted choice.
void CSettingsDlg::OnAspectRatioChanged() {
  HWND list = Control(kAspectRatioList);
  UpdateWidescreenBox(static_cast<int>(ItemData(list, SendMessageA(list, CB_GETCURSEL, 0, 0))));
}

void CSettingsDlg::OnAspectRatioSelected() {
  HWND list = Control(kAspectRatioList);
  const LRESULT data = ItemData(list, SendMessageA(list, CB_GETCURSEL, 0, 0));
  if (data >= 0) m_Settings.GetNode("MonitorAspectRatio") = NodeValue(static_cast<int>(data));
}

void CSettingsDlg::OnBlankScreens() {
  m_Settings.GetNode("ShowBlackScreens") =
      NodeValue(IsDlgButtonChecked(m_hWnd, kBlankScreensBox) == BST_CHECKED ? 1 : 0);
}

void CSettingsDlg::OnEditPlaylist() {
  // Lives just for this modal run. The playlist is written by its own OK button, so cancelling the
  // settings dialog afterwards does not undo it.
  CPlaylistDlg playlist(kProductTitle);
  playlist.DoModal(GetActiveWindow());
}

void CSettingsDlg::OnVisitWebsite() {
  // The client is null unless the opening report created one; the site is opened either way.
  if (const std::shared_ptr<GoogleAnalytics4>& client = SettingsAnalyticsClient())
    client->SendEvent("VisitWebsiteClicked");
  const std::string address = SettingsWebsiteAddress(GetLocalization().GetLanguageTag());
  ShellExecuteA(m_hWnd, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CSettingsDlg::OnWidescreen() {
  m_Settings.GetNode("WidescreenMode") =
      NodeValue(IsDlgButtonChecked(m_hWnd, kWidescreenBox) == BST_CHECKED ? 1 : 0);
}

// The settings must be saved before the notice goes out, because the scene program reads them
// again when it receives it.
void CSettingsDlg::OnOK() {
  SaveSettings();
  NotifySceneProgram();
  EndDialog(m_hWnd, 0);
}

void CSettingsDlg::OnEnableSounds() {
  const bool off = !IsBoxChecked(kEnableSoundsBox);
  m_Settings.GetNode("DisableSound") = NodeValue(off ? 1 : 0);
  EnableControl(kSoundsSlider, !off);
  EnableControl(kSoundsLabel, !off);
}

void CSettingsDlg::OnEnableMusic() {
  const bool off = !IsBoxChecked(kEnableMusicBox);
  m_Settings.GetNode("DisableMusic") = NodeValue(off ? 1 : 0);
  for (int id : {kMusicSlider, kMusicLabel, kPlayMyMusicBox}) EnableControl(id, !off);
  // The playlist button needs both music and the playlist option, so turning music back on does
  // not enable it by itself.
  EnableControl(kEditPlaylistButton, !off && m_Settings.GetNode("UsePlaylist").GetInt() != 0);
}

// The music setting need not be checked here: while music is off this box is disabled and cannot
// be clicked.
void CSettingsDlg::OnPlayMyMusic() {
  const bool playlist = IsBoxChecked(kPlayMyMusicBox);
  m_Settings.GetNode("UsePlaylist") = NodeValue(playlist ? 1 : 0);
  EnableControl(kEditPlaylistButton, playlist);
}

void CSettingsDlg::OnExitOnMouseMove() {
  // Inverted, matching the check in OnInitDialog: a checked box stores 0.
  m_Settings.GetNode("DisableOnMouseActivate") = NodeValue(IsBoxChecked(kExitOnMouseMoveBox) ? 0 : 1);
}

void CSettingsDlg::OnShowFps() {
  m_Settings.GetNode("ShowFPS") = NodeValue(IsBoxChecked(kShowFpsBox) ? 1 : 0);
}

// Written at the click and not at OK, so cancelling the dialog does not take it back. A cleared
// box passes an empty command. A failure is logged and shows no message.
void CSettingsDlg::OnAutostart() {
  const std::string command = IsBoxChecked(kAutostartBox) ? GetAutostartCommand() : std::string();
  if (FAILED(WriteRegistryString(HKEY_CURRENT_USER, kAutorunKey, kAutorunValue, command, true)))
    LogPrintf(GetMainLog(), "Error: can't write the autorun value \"%s\"\n", kAutorunValue);
}

// The message names its slider by window handle. A null handle is turned away first, since it
// would otherwise equal the null that Control returns for a missing control. The position is asked
// from the slider itself because not every scroll notification carries it. Each branch stores the
// value before it updates the label, as the label is built from the setting.
void CSettingsDlg::OnHScroll(HWND slider) {
  if (!slider) return;
  const int position = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
  if (slider == Control(kSoundsSlider)) {
    m_Settings.GetNode("SoundsVolumePercentage") = NodeValue(position);
    UpdateSoundsLabel();
  } else if (slider == Control(kMusicSlider)) {
    m_Settings.GetNode("MusicVolumePercentage") = NodeValue(position);
    UpdateMusicLabel();
  } else if (slider == Control(kGammaSlider)) {
    m_Settings.GetNode("GammaControl") = NodeValue(position);
    UpdateGammaLabel();
  } else if (slider == Control(kQualitySlider)) {
    m_Settings.GetNode("GraphicsQuality") = NodeValue(position);
    UpdateQualityLabel();
  }
}

// Finds the handle by the control's place in kFetchedControls. An id that is not in the table
// gives null, as does a control the dialog template lacks.
HWND CSettingsDlg::Control(int id) const {
  for (size_t i = 0; i < sizeof(kFetchedControls) / sizeof(kFetchedControls[0]); ++i)
    if (kFetchedControls[i] == id) return m_hControls[i];
  return nullptr;
}

void CSettingsDlg::CheckBox(int id, bool checked) {
  if (HWND box = Control(id)) SendMessageA(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The box that sent the command, looked up again: the handler answers whichever box has the id.
bool CSettingsDlg::IsBoxChecked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void CSettingsDlg::EnableControl(int id, bool enable) {
  if (HWND control = Control(id)) EnableWindow(control, enable ? TRUE : FALSE);
}

// The range goes first because the slider forces a position into its current range. MAKELONG puts
// the minimum 0 in the low word and the maximum in the high word.
void CSettingsDlg::SetUpSlider(int id, int max, int position) {
  HWND slider = Control(id);
  if (!slider) return;
  SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELONG(0, max));
  SendMessageA(slider, TBM_SETPOS, TRUE, position);
}

// Limits the value for display and logs the difference, but leaves the setting alone: a stored 130
// shows as 100 and stays 130 until the slider is moved.
int CSettingsDlg::ShownPercent(const char* name) {
  const int value = m_Settings.GetNode(name).GetInt();
  const int shown = std::min(std::max(value, 0), 100);
  if (shown != value)
    LogPrintf(GetMainLog(), "Error: %s %d is outside 0-100; the slider shows %d\n", name, value, shown);
  return shown;
}

void CSettingsDlg::UpdateGammaLabel() {
  char gamma[32];
  // Maps 0 to 100 onto a gamma of 0.5 to 1.5, so the middle position 50 shows 1.0. The number is
  // formatted here and passed on as finished text.
  std::snprintf(gamma, sizeof(gamma), "%.1f", ShownPercent("GammaControl") / 100.0 + 0.5);
  SetWindowTextA(Control(kGammaLabel), TranslateFormatted("Gamma control: %.1f", {gamma}).c_str());
}

void CSettingsDlg::UpdateSoundsLabel() {
  SetWindowTextA(
      Control(kSoundsLabel),
      TranslateFormatted("Sounds volume: %.01i%%", {std::to_string(ShownPercent("SoundsVolumePercentage"))})
          .c_str());
}

void CSettingsDlg::UpdateMusicLabel() {
  SetWindowTextA(
      Control(kMusicLabel),
      TranslateFormatted("Music volume: %.01i%%", {std::to_string(ShownPercent("MusicVolumePercentage"))})
          .c_str());
}

void CSettingsDlg::UpdateQualityLabel() {
  int level = m_Settings.GetNode("GraphicsQuality").GetInt();
  // The level indexes kQualityNames, so it must be brought into range first: a stored 7 becomes 4
  // and shows "Maximal", and -1 becomes 0 and shows "Minimal". The setting itself is not
  // corrected.
  if (level < 0 || level > kMaxQuality) {
    LogPrintf(GetMainLog(), "Error: GraphicsQuality %d is outside 0 to %d; the slider shows %d\n", level,
              kMaxQuality, std::min(std::max(level, 0), kMaxQuality));
    level = std::min(std::max(level, 0), kMaxQuality);
  }
  SetWindowTextA(
      Control(kQualityLabel),
      TranslateFormatted("Graphics quality: %s", {GetLocalization().TranslateText(kQualityNames[level])})
          .c_str());
}
