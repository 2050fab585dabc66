// The adapters, full-screen modes and monitors the settings dialog lists, and the monitor, mode
// and aspect-ratio lists with the settings their choices store, driven like a user.
#include <wbemidl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Localization.h"
#include "SettingsDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "dialog_driving.h"
#include "settings_support.h"
#include "support/ddraw_double.h"

namespace {

using platform_testing::DisplayConfiguration;
using platform_testing::VirtualAdapter;
using platform_testing::VirtualMode;
using platform_testing::VirtualMonitor;


// "1920x1080 22 hw 77": size, format, vertex processing and depth-stencil format of each mode.
std::vector<std::string> Modes(const CSettingsDlg& dialog, DWORD adapter) {
  std::vector<std::string> out;
  // Walks each device of the adapter and each of its modes in stored order, so the result also
  // shows how the dialog sorted them.
  const D3DAdapterInfo& a = dialog.Adapter(adapter);
  for (DWORD d = 0; d < a.dwNumDevices; ++d)
    for (DWORD m = 0; m < a.devices[d].dwNumModes; ++m) {
      const D3DModeInfo& mode = a.devices[d].modes[m];
      out.push_back(std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + " " +
                    std::to_string(mode.Format) + " " +
                    (mode.dwBehavior == D3DCREATE_HARDWARE_VERTEXPROCESSING   ? "hw"
                     : mode.dwBehavior == D3DCREATE_SOFTWARE_VERTEXPROCESSING ? "sw"
                                                                              : "?") +
                    " " + std::to_string(mode.DepthStencilFormat));
    }
  return out;
}

// Builds the monitor for a position on the desktop: index 0 is DISPLAY1, primary, at the left edge
// 0; index 1 is DISPLAY2 at 1920. Monitors stand side by side, each taken to be 1920 wide.
VirtualMonitor Monitor(int index, std::vector<VirtualMode> modes = {}, VirtualMode current = {}) {
  VirtualMonitor monitor;
  monitor.deviceName = "\\\\.\\DISPLAY" + std::to_string(index + 1);
  monitor.primary = index == 0;
  monitor.left = 1920 * index;
  monitor.current = current;
  monitor.modes = std::move(modes);
  return monitor;
}

// `count` cards of one monitor each.
DisplayConfiguration Cards(int count) {
  DisplayConfiguration config;
  // The default configuration already holds an adapter, which would otherwise add one to the
  // count.
  config.adapters.clear();
  for (int i = 0; i < count; ++i) {
    VirtualAdapter adapter;
    adapter.description = "Card " + std::to_string(i);
    adapter.monitors = {Monitor(i)};
    adapter.monitors[0].friendlyName = "Screen " + std::to_string(i);
    config.adapters.push_back(adapter);
  }
  return config;
}

// Combo items as "text=data".
std::vector<std::string> Items(HWND dialog, int id) {
  std::vector<std::string> out;
  HWND list = GetDlgItem(dialog, id);
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  // CB_GETLBTEXT is given no buffer size, so an item's text must fit in 255 characters and the
  // terminator.
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = "";
    SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    out.push_back(std::string(text) + "=" +
                  std::to_string(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
  }
  return out;
}

// Gives the index of the selected item, or CB_ERR, which is -1, when none is selected.
LRESULT Selection(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0); }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Runs the settings dialog's device code against a virtual display setup. A test first describes
// the displays and stores settings, then calls Build to fill the device list without a window, or
// Open to work on the real dialog. Both replace dialog_ with a new object, so nothing from an
// earlier dialog carries over. Tests that inject faults make these steps themselves, so that the
// fault falls between loading the settings and building the list.
class DeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLocalizationResourceId(11);
    platform_testing::UseFreshRoot();
    ddraw_double::Install(0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dialog_ = std::make_unique<CSettingsDlg>();
  }
  void TearDown() override {
    CoUninitialize();
    ResetLocalization();
    platform_testing::ResetAll();
  }
  // The settings are loaded before the list is built, because building it can correct the stored
  // monitor number. The reference stays valid until dialog_ is replaced.
  CSettingsDlg& Build() {
    dialog_ = std::make_unique<CSettingsDlg>();
    dialog_->InitSettings();
    dialog_->BuildDeviceList();
    return *dialog_;
  }
  // Opens the dialog, runs `act` on it once it is up, then cancels it.
  void Open(const std::function<void(HWND)>& act) {
    dialog_ = std::make_unique<CSettingsDlg>();
    bool ran = false;
    // The callback has to be registered before DoModal, which returns only once the dialog has
    // closed. A failed ASSERT inside act leaves act alone, so the dialog is still cancelled and
    // the test cannot hang on it. The ran flag catches a dialog that never came up, in which case
    // none of act's checks would have run.
    platform_testing::OnNextDialog([&](HWND d) {
      act(d);
      ran = true;
      platform_testing::PressDialogButton(d, IDCANCEL);
    });
    dialog_->DoModal(nullptr, 0);
    DrainQuitMessage();
    EXPECT_TRUE(ran);
  }
  std::unique_ptr<CSettingsDlg> dialog_;
};

TEST_F(DeviceList, ModesOnePerSizeAndFormatLargestFirst) {
  // The names starting with x are 32-bit modes and those with r are 16-bit ones. Each case
  // shuffles them, so the expected order comes from the dialog's sorting and not from the input.
  const VirtualMode x1920{1920, 1080, 60, 32}, x1280{1280, 1024, 60, 32}, x1024{1024, 768, 60, 32},
      x1024at75{1024, 768, 75, 32}, x640{640, 480, 60, 32}, x640by400{640, 400, 70, 32},
      x320{320, 240, 60, 32}, r1600{1600, 1200, 60, 16}, r800{800, 600, 60, 16}, r512{512, 384, 60, 16};
  // In the expected text 22 is D3DFMT_X8R8G8B8, 23 is D3DFMT_R5G6B5 and 77 is D3DFMT_D24X8. In the
  // first case nine modes shrink to four: the two 16-bit ones are hidden, 320x240 and 640x400 are
  // too small, and 1024x768 at 75 Hz merges with the one at 60 Hz.
  const struct {
    const char* what;
    std::vector<VirtualMode> modes;
    VirtualMode current;
    platform_testing::CapsProfile caps;
    std::vector<std::string> expected;
  } cases[] = {
      {"X8R8G8B8 hides R5G6B5; refresh rates and small modes drop out",
       {x640, x1024, r1600, x320, x1920, x1024at75, x640by400, x1280, r800},
       x1920,
       platform_testing::CapsProfile::ShaderModel3,
       {"1920x1080 22 hw 77", "1280x1024 22 hw 77", "1024x768 22 hw 77", "640x480 22 hw 77"}},
      {"only R5G6B5 modes are shown",
       {r800, r512, r1600},
       r1600,
       platform_testing::CapsProfile::ShaderModel3,
       {"1600x1200 23 hw 77", "800x600 23 hw 77"}},
      {"software vertex processing without hardware transform and lighting",
       {x1024, x1280},
       x1280,
       platform_testing::CapsProfile::SoftwareVertexProcessingOnly,
       {"1280x1024 22 sw 77", "1024x768 22 sw 77"}},
      {"a 16-bit desktop over 32-bit modes",
       {x1024, x1280},
       r800,
       platform_testing::CapsProfile::ShaderModel3,
       {"1280x1024 22 hw 77", "1024x768 22 hw 77"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a clean platform, because the configuration and the caps profile would
    // otherwise stay in force from the case before.
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    DisplayConfiguration config;
    config.adapters[0].monitors = {Monitor(0, c.modes, c.current)};
    platform_testing::SetDisplayConfiguration(config);
    platform_testing::SetCapsProfile(c.caps);
    CSettingsDlg& dialog = Build();
    ASSERT_EQ(dialog.AdapterCount(), 1u) << c.what;
    EXPECT_EQ(Modes(dialog, 0), c.expected) << c.what;
    EXPECT_EQ(dialog.Adapter(0).devices[0].DeviceType, D3DDEVTYPE_HAL);
  }
}

TEST_F(DeviceList, DepthStencilFormatsAreTriedInOrder) {
  // The layer itself offers D24X8, D24S8 and D16 of the candidates D32, D24X8, D24S8, D24X4S4, D16;
  // each refused check moves the choice one candidate on. A card that also has D32 answers the
  // checks of D32, the first ones, with S_OK.
  const auto refuse = [](const char* entry, int count) {
    return [entry, count] { platform_testing::FailNext(entry, count, D3DERR_NOTAVAILABLE); };
  };
  const char* const format = "IDirect3D9::CheckDeviceFormat";
  const char* const match = "IDirect3D9::CheckDepthStencilMatch";
  // The refusals count calls, not formats. Two refused format checks use up D32 and D24X8, which
  // leaves D24S8; five use up all candidates. The match check is reached only by a format that was
  // offered, so one refusal there already hits D24X8, and three hit D24X8, D24S8 and D16, after
  // which none is left.
  const struct {
    const char* what;
    std::function<void()> faults;
    D3DFORMAT expected;  // D3DFMT_UNKNOWN: no device
  } cases[] = {
      {"no fault", [] {}, D3DFMT_D24X8},
      {"D32 offered and matched",
       [=] {
         platform_testing::FailNext(format, 1, S_OK);
         platform_testing::FailNext(match, 1, S_OK);
       },
       D3DFMT_D32},
      {"D32 offered, its match refused", [=] { platform_testing::FailNext(format, 1, S_OK); }, D3DFMT_D24X8},
      {"format x2", refuse(format, 2), D3DFMT_D24S8},
      {"format x3", refuse(format, 3), D3DFMT_D16},  // D24X4S4 is not offered
      {"format x5", refuse(format, 5), D3DFMT_UNKNOWN},
      {"match x1", refuse(match, 1), D3DFMT_D24S8},
      {"match x3", refuse(match, 3), D3DFMT_UNKNOWN},
      {"device type x1", refuse("IDirect3D9::CheckDeviceType", 1), D3DFMT_UNKNOWN},
  };
  for (const auto& c : cases) {
    const std::string what = c.what;
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    dialog_ = std::make_unique<CSettingsDlg>();
    dialog_->InitSettings();
    // The fault is set directly before the list is built, so its count is spent on the calls made
    // there.
    c.faults();
    dialog_->BuildDeviceList();
    // An adapter without a usable depth-stencil format is left out altogether, and its monitor
    // with it.
    if (c.expected == D3DFMT_UNKNOWN) {
      EXPECT_EQ(dialog_->AdapterCount(), 0u) << what;
      EXPECT_EQ(dialog_->MonitorCount(), 0u) << what;
      continue;
    }
    ASSERT_EQ(dialog_->AdapterCount(), 1u) << what;
    EXPECT_EQ(dialog_->Adapter(0).devices[0].modes[0].DepthStencilFormat, c.expected) << what;
  }
}

TEST_F(DeviceList, MonitorsOfTheAdaptersThatGetADevice) {
  // The faults let adapter 0 through and stop adapter 1. The device type check passes once and
  // then fails once. The format check passes twice, since adapter 0 needs one call for D32 and one
  // for D24X8, and then fails five times, once for each candidate of adapter 1.
  const struct {
    const char* what;
    DisplayConfiguration config;
    std::function<void()> faults;
    std::vector<std::string> monitors;  // description / name
  } cases[] = {
      {"two cards, names from WMI", Cards(2), [] {}, {"Card 0 / Screen 0", "Card 1 / Screen 1"}},
      {"a monitor without a name of its own",
       [] {
         DisplayConfiguration config = Cards(2);
         config.adapters[1].monitors[0].friendlyName = "";
         config.adapters[1].monitors[0].monitorName = "Plug and Play Monitor";
         return config;
       }(),
       [] {},
       {"Card 0 / Screen 0", "Card 1 / Plug and Play Monitor"}},
      {"WMI cannot connect",
       Cards(2),
       [] { platform_testing::FailNext("IWbemLocator::ConnectServer", 2, WBEM_E_FAILED); },
       {"Card 0 / Generic PnP Monitor", "Card 1 / Generic PnP Monitor"}},
      {"adapter 1 has no usable format",
       Cards(2),
       [] { platform_testing::FailAfter("IDirect3D9::CheckDeviceType", 1, 1, D3DERR_NOTAVAILABLE); },
       {"Card 0 / Screen 0"}},
      {"adapter 1 has no depth-stencil format",
       Cards(2),
       [] { platform_testing::FailAfter("IDirect3D9::CheckDeviceFormat", 2, 5, D3DERR_NOTAVAILABLE); },
       {"Card 0 / Screen 0"}},
      {"one card with two heads",
       platform_testing::MultiHeadCard(2),
       [] {},
       {"Vellin Reference Adapter / VLN Reference Monitor",
        "Vellin Reference Adapter / VLN Reference Monitor"}},
  };
  for (const auto& c : cases) {
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    ddraw_double::Install(0);
    platform_testing::SetDisplayConfiguration(c.config);
    dialog_ = std::make_unique<CSettingsDlg>();
    dialog_->InitSettings();
    c.faults();
    dialog_->BuildDeviceList();
    std::vector<std::string> monitors;
    for (DWORD i = 0; i < dialog_->MonitorCount(); ++i)
      monitors.push_back(std::string(dialog_->Monitor(i).strAdapterDesc) + " / " +
                         dialog_->Monitor(i).strMonitorDesc);
    EXPECT_EQ(monitors, c.monitors) << c.what;
    // Each head counts as an adapter of its own, so a single card with two heads gives two
    // adapters and two monitors.
    EXPECT_EQ(dialog_->AdapterCount(), c.monitors.size()) << c.what;
    // Only the cases that keep both monitors can check the second. It starts where the first one
    // ends, at 1920, and is 1920 wide.
    if (dialog_->MonitorCount() == 2) {
      const D3DMonitorInfo& second = dialog_->Monitor(1);
      EXPECT_EQ(second.rcMonitor.left, 1920) << c.what;
      EXPECT_EQ(second.rcMonitor.right, 3840) << c.what;
      EXPECT_EQ(second.hMonitor, reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(1)))
          << c.what;
      // Building the device list leaves the adapter number of a monitor at -1; EnumerateMonitors
      // is the call that fills it in.
      EXPECT_EQ(second.nAdapter, -1) << c.what;
    }
  }
}

TEST_F(DeviceList, CurMonitorIsCorrectedOnlyWhenAnAdapterWasTaken) {
  // The number after the colon is the stored value. With two monitors only 0 and 1 are valid, so
  // 3, 2 and -1 fall back to 0 while 1 is kept. In the last case Direct3D cannot be created, no
  // adapter is taken, and the 3 stays as it was.
  const struct {
    const char* stored;
    bool direct3D;
    int expected;
  } cases[] = {
      {"2: 3", true, 0}, {"2: 1", true, 1}, {"2: -1", true, 0}, {"2: 2", true, 0}, {"2: 3", false, 3}};
  for (const auto& c : cases) {
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    platform_testing::SetDisplayConfiguration(Cards(2));
    Store("CurMonitor", c.stored);
    dialog_ = std::make_unique<CSettingsDlg>();
    dialog_->InitSettings();
    // Makes the next Direct3DCreate9 return null, as it does when Direct3D is not available.
    if (!c.direct3D) platform_testing::FailNext("Direct3DCreate9", 1, 0);
    dialog_->BuildDeviceList();
    EXPECT_EQ(Setting(*dialog_, "CurMonitor"), c.expected) << c.stored;
    EXPECT_EQ(dialog_->MonitorCount(), c.direct3D ? 2u : 0u) << c.stored;
  }
}

TEST_F(DeviceList, RecordsKeepNineAdaptersAndAHundredModes) {
  // Twelve cards are more than the nine records that are kept, so cards 9 to 11 are dropped and
  // "Card 8" is the last.
  DisplayConfiguration config = Cards(12);
  std::vector<VirtualMode> modes;
  // The modes grow from 640x480 in steps of 8 by 4, smallest first. The limit applies in this
  // order and the sorting comes afterwards, so the hundred kept are numbers 0 to 99. Number 99 is
  // 640 + 792 by 480 + 396, or 1432x876, which ends up in front, although the list went on to
  // 1832x1076.
  for (uint32_t i = 0; i < 150; ++i) modes.push_back({640 + 8 * i, 480 + 4 * i, 60, 32});
  config.adapters[0].monitors[0].modes = modes;
  config.adapters[0].monitors[0].current = modes[0];
  platform_testing::SetDisplayConfiguration(config);
  CSettingsDlg& dialog = Build();
  EXPECT_EQ(dialog.AdapterCount(), 9u);
  EXPECT_EQ(dialog.MonitorCount(), 9u);
  EXPECT_STREQ(dialog.Monitor(8).strAdapterDesc, "Card 8");
  const auto kept = Modes(dialog, 0);
  ASSERT_EQ(kept.size(), 100u);
  // The first hundred listed, largest first.
  EXPECT_EQ(kept.front(), "1432x876 22 hw 77");
  EXPECT_EQ(kept.back(), "640x480 22 hw 77");
}

TEST_F(DeviceList, LookUpsWithoutCallers) {
  DisplayConfiguration config = Cards(2);
  config.adapters[1].monitors[0].modes = {{1920, 1080, 60, 32}, {1280, 1024, 60, 32}, {1024, 768, 60, 32}};
  platform_testing::SetDisplayConfiguration(config);
  CSettingsDlg& dialog = Build();
  // The name is compared with letter case, so the lower-case spelling is not found. A name without
  // an adapter gives -1.
  EXPECT_EQ(dialog.FindAdapterByDeviceName("\\\\.\\DISPLAY2"), 1);
  EXPECT_EQ(dialog.FindAdapterByDeviceName("\\\\.\\display2"), -1);
  EXPECT_EQ(dialog.FindAdapterByDeviceName("\\\\.\\DISPLAY3"), -1);
  // Every mode of adapter 1 is found at its own index; what is not there gives 0, like the first.
  const D3DDeviceInfo& modes = dialog.Adapter(1).devices[0];
  // More than two modes are needed so that the last one has an index other than 0. Otherwise the
  // failed look-ups below could not be told from a hit.
  ASSERT_GT(modes.dwNumModes, 2u);
  // The refresh rate passed is 75 while the configured modes run at 60, so a hit shows that the
  // rate plays no part in the match.
  for (DWORD m = 0; m < modes.dwNumModes; ++m)
    EXPECT_EQ(dialog.FindModeIndex(1, modes.modes[m].Width, modes.modes[m].Height, 75, modes.modes[m].Format), m)
        << modes.modes[m].Width << "x" << modes.modes[m].Height;
  const D3DModeInfo& last = modes.modes[modes.dwNumModes - 1];
  // The three misses differ from a real mode in one thing each: the format, the width and an
  // adapter number beyond the two that exist.
  EXPECT_EQ(dialog.FindModeIndex(1, last.Width, last.Height, 0, D3DFMT_A2R10G10B10), 0u);
  EXPECT_EQ(dialog.FindModeIndex(1, last.Width + 1, last.Height, 0, last.Format), 0u);
  EXPECT_EQ(dialog.FindModeIndex(5, last.Width, last.Height, 0, last.Format), 0u);

  // The monitors again from the display devices alone, each with its adapter record.
  dialog.EnumerateMonitors();
  ASSERT_EQ(dialog.MonitorCount(), 2u);
  EXPECT_STREQ(dialog.Monitor(1).strAdapterDesc, "Card 1");
  // The configured name is "Screen 1", but this path does not ask WMI and so gets the generic name
  // from the display device.
  EXPECT_STREQ(dialog.Monitor(1).strMonitorDesc, "Generic PnP Monitor");
  EXPECT_EQ(dialog.Monitor(1).nAdapter, 1);
  EXPECT_EQ(dialog.Monitor(1).rcMonitor.left, 1920);
  EXPECT_EQ(dialog.Monitor(1).hMonitor, reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(1)));

  // Only three formats have a known depth. Others give 0, even D3DFMT_A1R5G5B5.
  const struct {
    D3DFORMAT format;
    int bits;
  } formats[] = {{D3DFMT_A8R8G8B8, 32}, {D3DFMT_X8R8G8B8, 32}, {D3DFMT_R5G6B5, 16},
                 {D3DFMT_X1R5G5B5, 16}, {D3DFMT_A1R5G5B5, 0},  {D3DFMT_D24S8, 0}};
  for (const auto& f : formats) EXPECT_EQ(CSettingsDlg::BitsPerPixel(f.format), f.bits) << f.format;
}

TEST_F(DeviceList, MonitorListOffersMultiMonitorItemsOnlyOnAMultiHeadCard) {
  // The data of a single-monitor item is the monitor's index, and that of a multi-monitor item is
  // 1000 plus the index of the master. With monitor 1 as master the selection is 3: two single
  // items come first, then the one for master 0. Two separate cards get no such items even though
  // the setting asks for the mode. The blank-screens box needs a second monitor that the program
  // leaves unused, so it is disabled with one monitor and in multi-monitor mode.
  const struct {
    const char* what;
    DisplayConfiguration config;
    const char* multiMonitor;
    const char* current;
    std::vector<std::string> items;
    LRESULT selection;
    bool listEnabled, blankEnabled;
  } cases[] = {
      {"one monitor", Cards(1), "2: 1", "2: 0", {"Screen 0=0"}, 0, false, false},
      {"two cards", Cards(2), "2: 1", "2: 1", {"Screen 0=0", "Screen 1=1"}, 1, true, true},
      {"multi-head card, single monitor chosen",
       platform_testing::MultiHeadCard(2),
       "2: 0",
       "2: 1",
       {"VLN Reference Monitor=0", "VLN Reference Monitor=1",
        "Multi-monitor: VLN Reference Monitor master=1000",
        "Multi-monitor: VLN Reference Monitor master=1001"},
       1,
       true,
       true},
      {"multi-head card, monitor 1 the master",
       platform_testing::MultiHeadCard(2),
       "2: 1",
       "2: 1",
       {"VLN Reference Monitor=0", "VLN Reference Monitor=1",
        "Multi-monitor: VLN Reference Monitor master=1000",
        "Multi-monitor: VLN Reference Monitor master=1001"},
       3,
       true,
       false},
  };
  for (const auto& c : cases) {
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    ddraw_double::Install(0);
    platform_testing::SetDisplayConfiguration(c.config);
    // The settings are stored before Open because the dialog reads them while it starts.
    Store("EnableMultiMonitorMode", c.multiMonitor);
    Store("CurMonitor", c.current);
    Open([&](HWND d) {
      EXPECT_EQ(Items(d, kMonitorList), c.items) << c.what;
      EXPECT_EQ(Selection(d, kMonitorList), c.selection) << c.what;
      EXPECT_EQ(Enabled(d, kMonitorList), c.listEnabled) << c.what;
      EXPECT_EQ(Enabled(d, kBlankScreensBox), c.blankEnabled) << c.what;
      // The box keeps its tick even where it is disabled.
      EXPECT_TRUE(Checked(d, kBlankScreensBox)) << c.what;
    });
  }
}

TEST_F(DeviceList, ChoosingAMonitorStoresTheModeAndTheMaster) {
  platform_testing::SetDisplayConfiguration(platform_testing::MultiHeadCard(2));
  Store("Language", "3: de");
  Open([&](HWND d) {
    // The item's text comes in the chosen language, while its data, 1001, does not depend on it.
    EXPECT_EQ(Items(d, kMonitorList)[3], "Mehrere Monitore: VLN Reference Monitor als Hauptmonitor=1001");
    ASSERT_TRUE(platform_testing::PickDialogListItem(d, kMonitorList, 3));
    SettleDialog();
    // Item 3 has the data 1001, which splits into multi-monitor mode on and monitor 1 as the
    // master. Item 0 below has the data 0, so it turns the mode off and goes back to monitor 0.
    EXPECT_EQ(Setting(*dialog_, "EnableMultiMonitorMode"), 1);
    EXPECT_EQ(Setting(*dialog_, "CurMonitor"), 1);
    EXPECT_FALSE(Enabled(d, kBlankScreensBox));
    ASSERT_TRUE(platform_testing::PickDialogListItem(d, kMonitorList, 0));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "EnableMultiMonitorMode"), 0);
    EXPECT_EQ(Setting(*dialog_, "CurMonitor"), 0);
    EXPECT_TRUE(Enabled(d, kBlankScreensBox));
    // The box starts out ticked, so one click clears it and stores 0. It has to be clicked here,
    // in single-monitor mode, as it is disabled in the other.
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kBlankScreensBox));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "ShowBlackScreens"), 0);
  });
}

TEST_F(DeviceList, ModeListShowsTheStoredModeAndStoresTheChoicePerMonitor) {
  DisplayConfiguration config = Cards(2);
  // The modes are unsorted, and 1280 x 1024 appears at two refresh rates, so five modes become
  // four items with the largest first.
  const std::vector<VirtualMode> modes = {{1024, 768, 60, 32},
                                          {1920, 1080, 60, 32},
                                          {1280, 1024, 75, 32},
                                          {1280, 1024, 60, 32},
                                          {800, 600, 60, 32}};
  for (auto& adapter : config.adapters) {
    adapter.monitors[0].modes = modes;
    adapter.monitors[0].current = {1280, 1024, 60, 32};
  }
  platform_testing::SetDisplayConfiguration(config);
  // The stored mode of 1024 by 768 in format 22 is the third item, hence the selection 2.
  Store("UseDesktopRes", "2: 0");
  Store("ModeWidth", "2: 1024");
  Store("ModeHeight", "2: 768");
  Store("ModeFormat", "2: 22");
  Open([&](HWND d) {
    EXPECT_EQ(Items(d, kModeList),
              (std::vector<std::string>{"1920 x 1080=0", "1280 x 1024=1", "1024 x 768=2", "800 x 600=3"}));
    EXPECT_EQ(Selection(d, kModeList), 2);
    EXPECT_TRUE(Enabled(d, kModeList));
    EXPECT_FALSE(Checked(d, kUseDesktopBox));

    // Monitor 1 starts from the unnumbered keys; a mode chosen there goes to its own keys.
    ASSERT_TRUE(platform_testing::PickDialogListItem(d, kMonitorList, 1));
    SettleDialog();
    EXPECT_EQ(Selection(d, kModeList), 2);
    ASSERT_TRUE(platform_testing::PickDialogListItem(d, kModeList, 3));
    SettleDialog();
    // Keys for monitor 1 carry its number at the end, and those for monitor 0 carry none. The
    // choice of 800 x 600 therefore goes to ModeWidth1 and leaves the 1024 in ModeWidth alone.
    EXPECT_EQ(Setting(*dialog_, "ModeWidth1"), 800);
    EXPECT_EQ(Setting(*dialog_, "ModeHeight1"), 600);
    EXPECT_EQ(Setting(*dialog_, "ModeFormat1"), 22);
    EXPECT_EQ(Setting(*dialog_, "ModeWidth"), 1024);

    // The desktop mode on monitor 1: its own key, the desktop's mode selected, the list disabled.
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kUseDesktopBox));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "UseDesktopRes1"), 1);
    EXPECT_EQ(Setting(*dialog_, "UseDesktopRes"), 0);
    EXPECT_FALSE(Enabled(d, kModeList));
    // The desktop runs at 1280 x 1024, which is item 1. The box only changes what is shown: the
    // chosen 800 x 600 stays stored, and clearing the box selects item 3 again.
    EXPECT_EQ(Selection(d, kModeList), 1);
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kUseDesktopBox));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "UseDesktopRes1"), 0);
    EXPECT_TRUE(Enabled(d, kModeList));
    EXPECT_EQ(Selection(d, kModeList), 3);

    // Back on monitor 0 its own choice is still selected; the desktop box works on the plain key.
    ASSERT_TRUE(platform_testing::PickDialogListItem(d, kMonitorList, 0));
    SettleDialog();
    EXPECT_EQ(Selection(d, kModeList), 2);
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kUseDesktopBox));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "UseDesktopRes"), 1);
    EXPECT_EQ(Selection(d, kModeList), 1);
  });

  // Stored desktop mode: the desktop's mode is selected and the list is disabled at open.
  Store("UseDesktopRes", "2: 1");
  // The second dialog opens on monitor 0, so it reads the plain keys and not those ending in 1.
  Open([&](HWND d) {
    EXPECT_TRUE(Checked(d, kUseDesktopBox));
    EXPECT_FALSE(Enabled(d, kModeList));
    EXPECT_EQ(Selection(d, kModeList), 1);
    // Cleared, the list goes back to the stored mode.
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, kUseDesktopBox));
    SettleDialog();
    EXPECT_EQ(Setting(*dialog_, "UseDesktopRes"), 0);
    EXPECT_EQ(Selection(d, kModeList), 2);
  });
}

TEST_F(DeviceList, AspectRatioListAndWidescreenEmulation) {
  // The order of the items is not the order of their data: 21:9 has the value 5 but stands before
  // Autodetect, which has 4. Index and data must therefore not be mixed up when a choice is
  // checked.
  const std::vector<std::string> texts = {
      "5:4 (most LCDs 17-19\")=0",      "4:3 (CRT, most LCDs 15, 20-21\")=1", "16:9 (widescreen LCDs)=2",
      "16:10 (most widescreen LCDs)=3", "21:9 (ultra widescreen LCDs)=5",     "Autodetect=4"};
  // Widescreen emulation is offered for the narrow ratios 5:4 and 4:3. Under Autodetect, the last
  // item, the desktop decides: 1280x1024 is 5:4 and enables the box, while 1920x1080 is 16:9 and
  // does not. The second case stores 7, which matches no item, so the list falls back to the
  // first.
  const struct {
    VirtualMode desktop;
    const char* stored;
    LRESULT selection;
    std::vector<bool> widescreenByItem;  // after picking each item in turn
  } cases[] = {
      {{1280, 1024, 60, 32}, "2: 3", 3, {true, true, false, false, false, true}},
      {{1920, 1080, 60, 32}, "2: 7", 0, {true, true, false, false, false, false}},
  };
  for (const auto& c : cases) {
    platform_testing::ResetAll();
    platform_testing::UseFreshRoot();
    DisplayConfiguration config;
    config.adapters[0].monitors[0].current = c.desktop;
    platform_testing::SetDisplayConfiguration(config);
    Store("MonitorAspectRatio", c.stored);
    Open([&](HWND d) {
      EXPECT_EQ(Items(d, kAspectRatioList), texts);
      EXPECT_EQ(Selection(d, kAspectRatioList), c.selection);
      for (size_t item = 0; item < texts.size(); ++item) {
        ASSERT_TRUE(platform_testing::PickDialogListItem(d, kAspectRatioList, static_cast<int>(item)));
        SettleDialog();
        EXPECT_EQ(Enabled(d, kWidescreenBox), c.widescreenByItem[item])
            << c.desktop.width << " item " << item;
        // The item's data is stored and not its index, so picking item 4 stores 5.
        EXPECT_EQ(Setting(*dialog_, "MonitorAspectRatio"),
                  static_cast<int>(SendDlgItemMessageA(d, kAspectRatioList, CB_GETITEMDATA, item, 0)));
      }
      // The loop ends on Autodetect, where the box is disabled on the wide desktop. Going back to
      // 5:4 enables it, so that it can be clicked in both cases.
      ASSERT_TRUE(platform_testing::PickDialogListItem(d, kAspectRatioList, 0));
      SettleDialog();
      ASSERT_TRUE(platform_testing::ClickDialogButton(d, kWidescreenBox));
      SettleDialog();
      EXPECT_EQ(Setting(*dialog_, "WidescreenMode"), 1);
    });
  }

  // Without Direct3D no adapter is kept: the lists stay empty, and under autodetect the all-zero
  // desktop leaves the box disabled.
  platform_testing::ResetAll();
  platform_testing::UseFreshRoot();
  // Ten failures are set so that each attempt to create Direct3D while the dialog is open can
  // fail, not just the first.
  platform_testing::FailNext("Direct3DCreate9", 10, 0);
  Open([&](HWND d) {
    EXPECT_TRUE(Items(d, kMonitorList).empty());
    EXPECT_TRUE(Items(d, kModeList).empty());
    // The ratio list is fixed and does not depend on the adapters, so its six items are there even
    // now. Nothing is stored in the fresh root, so index 5, Autodetect, is the default choice.
    EXPECT_EQ(Items(d, kAspectRatioList).size(), 6u);
    EXPECT_EQ(Selection(d, kAspectRatioList), 5);
    EXPECT_FALSE(Enabled(d, kWidescreenBox));
  });
}

}  // namespace
