// The settings dialog as the user sees it: what opening shows for a stored tree, what its boxes and
// sliders store and enable, what OK, Cancel and the close box leave in the registry, the playlist
// editor opened from it, and the module run with "/c" telling a scene program of another process.
#include <commctrl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AutorunEntry.h"
#include "Localization.h"
#include "Log.h"
#include "PlaylistDialog.h"
#include "ScreensaverModule.h"
#include "SettingsDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "dialog_driving.h"
#include "settings_support.h"

namespace {

using Stored = std::vector<std::pair<const char*, std::string>>;

// The uninstall key that the autostart test gives an InstallLocation, from which
// GetAutostartCommand takes the program's folder when the product key has no AppPath.
const char kUninstallEntry[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellin Garden 3D Screensaver_is1";

// Every value of the product key: name and text (or the type of a value that is no string).
std::map<std::string, std::string> ProductKey() {
  // A key that cannot be opened gives an empty map, the same as a key without values.
  // RefusedSaveStillTellsTheSceneProgramAndCloses relies on this to show that nothing was stored.
  std::map<std::string, std::string> values;
  HKEY key = nullptr;
  // KEY_WOW64_64KEY picks the 64-bit view of the registry whatever the bitness of the test
  // program.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return values;
  // The buffers and sizes are declared inside the loop because RegEnumValueA overwrites both sizes
  // with the lengths it found, so each call needs the full capacity again. The zeroed data also
  // terminates a string stored without its final null.
  for (DWORD i = 0;; ++i) {
    char name[256] = "";
    char data[4096] = "";
    DWORD nameSize = sizeof(name), dataSize = sizeof(data), type = 0;
    // The index runs until the first call that does not succeed, normally ERROR_NO_MORE_ITEMS.
    // Names must fit in 255 characters and data in 4096 bytes to be listed.
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
        ERROR_SUCCESS)
      break;
    // A value of another type becomes a text such as "type 4" for a REG_DWORD, so a comparison of
    // whole maps fails with a readable difference.
    values[name] = type == REG_SZ ? std::string(data) : "type " + std::to_string(type);
  }
  RegCloseKey(key);
  return values;
}

// Tells a value that cannot be read, "(none)", from one that is there but empty, "". The autostart
// test expects the second after its box is unticked.
std::string RunValue() {
  std::string value;
  return SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, kAutorunKey, kAutorunValue, value, true)) ? value
                                                                                                   : "(none)";
}

// The text comes in the ANSI code page and is cut at 511 characters, which is why expected texts
// with umlauts go through Utf8ToCodepage before they are compared.
std::string Text(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

// A control as the user sees it: a check box's tick, a slider's range and position, else its text;
// " (disabled)" when it is.
std::string Look(HWND dialog, int id) {
  // The control's window class decides what is reported, so one call serves every entry of kShown.
  // An id missing from the dialog gives "(none)" and not an empty text.
  HWND control = GetDlgItem(dialog, id);
  if (!control) return "(none)";
  char className[64] = "";
  GetClassNameA(control, className, sizeof(className));
  std::string look;
  if (std::string(className) == TRACKBAR_CLASSA) {
    // The form is minimum, maximum and position, so a slider from 0 to 100 standing at 50 reads
    // "0..100@50".
    look = std::to_string(SendMessageA(control, TBM_GETRANGEMIN, 0, 0)) + ".." +
           std::to_string(SendMessageA(control, TBM_GETRANGEMAX, 0, 0)) + "@" +
           std::to_string(SendMessageA(control, TBM_GETPOS, 0, 0));
  } else if (std::string(className) == "Button" &&
             (GetWindowLongA(control, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX) {
    // The low four bits of the style hold the button's type. A push button such as Edit Playlist
    // shares the class "Button" but fails the type test and is reported by its caption.
    look = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? "[x]" : "[ ]";
  } else {
    look = Text(control);
  }
  // The suffix is added for each kind of control alike, so one string comparison checks both the
  // value and whether the user can change it.
  return IsWindowEnabled(control) ? look : look + " (disabled)";
}


// The fixture for the tests that work on a real dialog window. Tests put values in the registry
// with Store, then Open creates a new CSettingsDlg and runs it modally while the given function
// plays the user. Setting looks into the dialog's tree in memory, and ProductKey shows what
// reached the registry.
class SettingsDialog : public SettingsTest {
 protected:
  // One adapter that chooses the highest quality and the desktop mode, with or without full-screen
  // gamma.
  void Fresh(bool gamma = true) {
    // Loops call this at the start of each pass, before Store, so that a case does not depend on
    // what the one before it left behind.
    Machine machine;
    machine.fullScreenGamma = gamma;
    root_ = FreshMachine(machine);
  }
  // Opens the dialog and runs `act` once it is up; then Cancel is pressed, unless `act` ends the
  // dialog itself.
  void Open(const std::function<void(HWND)>& act, bool actEnds = false) {
    // The dialog is a member so that Setting can reach its tree from inside `act`. It lives on
    // after the window has closed, until the next Open replaces it or the fixture ends.
    dialog_ = std::make_unique<CSettingsDlg>();
    bool ran = false;
    // The callback has to be registered before DoModal, which does not return until the dialog has
    // ended. For the same reason it can capture locals by reference.
    platform_testing::OnNextDialog([&](HWND d) {
      ran = true;
      act(d);
      if (!actEnds) platform_testing::PressDialogButton(d, IDCANCEL);
    });
    // The result is 0 however the dialog ends, with OK as with Cancel, so it cannot be used to
    // tell the two apart.
    EXPECT_EQ(dialog_->DoModal(nullptr, 0), 0);
    DrainQuitMessage();
    // The expectations sit inside `act`, so a dialog that never came up would check nothing and
    // still pass without this flag.
    EXPECT_TRUE(ran);
  }
  // Reads the tree in memory, so it sees a change before OK has saved it. GetNode adds a node that
  // is not there yet, which matters where the entries are counted.
  int Setting(const char* name) { return dialog_->Settings().GetNode(name).GetInt(); }
  // The user's action, run as the dialog's loop would.
  static void Click(HWND d, int id) {
    // A failed ASSERT leaves only this helper and not the test that called it; the id in the
    // message tells which control was meant. Being static, Click and Move also serve the module
    // test, whose callback captures nothing.
    ASSERT_TRUE(platform_testing::ClickDialogButton(d, id)) << id;
    SettleDialog();
  }
  // The slider itself limits the position: asking the quality slider for 7 leaves it at 4.
  static void Move(HWND d, int id, int position) {
    ASSERT_TRUE(platform_testing::MoveDialogTrackbar(d, id, position)) << id;
    SettleDialog();
  }
  std::unique_ptr<CSettingsDlg> dialog_;
};

TEST_F(SettingsDialog, OpeningShowsTheStoredTree) {
  const int kShown[] = {kExitOnMouseMoveBox, kGammaSlider,    kGammaLabel,  kEnableSoundsBox, kSoundsSlider,
                        kSoundsLabel,        kEnableMusicBox, kMusicSlider, kMusicLabel,      kPlayMyMusicBox,
                        kEditPlaylistButton, kQualitySlider,  kQualityLabel};
  // The boxes named "Enable" and "Exit" show the opposite of their stored "Disable" keys:
  // DisableSound 1 gives "[ ]" and DisableOnMouseActivate 0 gives "[x]". The gamma label is the
  // position divided by 100 plus 0.5, so 20 reads 0.7. Edit Playlist is enabled only with both
  // music and my music on; the second case has UsePlaylist 1 but no music, so its box is ticked
  // and disabled.
  const struct {
    const char* what;
    Stored stored;
    bool gamma;
    std::vector<std::string> looks;  // in the order of kShown
    // Defaults to true so that only the last case has to name it.
    bool direct3D = true;
  } cases[] = {
      {"the defaults of a fast card",
       {},
       true,
       {"[ ]", "0..100@50", "Gamma control: 1.0", "[x]", "0..100@100", "Sounds volume: 100%", "[x]",
        "0..100@60", "Music volume: 60%", "[ ]", "Edit Playlist... (disabled)", "0..4@4",
        "Graphics quality: Maximal"}},
      {"no full-screen gamma; sounds and music off",
       {{"DisableOnMouseActivate", "2: 0"},
        {"GammaControl", "2: 20"},
        {"DisableSound", "2: 1"},
        {"SoundsVolumePercentage", "2: 37"},
        {"DisableMusic", "2: 1"},
        {"UsePlaylist", "2: 1"},
        {"MusicVolumePercentage", "2: 5"},
        {"GraphicsQuality", "2: 2"}},
       false,
       {"[x]", "0..100@20 (disabled)", "Gamma control: 0.7 (disabled)", "[ ]", "0..100@37 (disabled)",
        "Sounds volume: 37% (disabled)", "[ ]", "0..100@5 (disabled)", "Music volume: 5% (disabled)",
        "[x] (disabled)", "Edit Playlist... (disabled)", "0..4@2", "Graphics quality: Middle"}},
      {"my music played",
       {{"UsePlaylist", "2: 1"}, {"GraphicsQuality", "2: 0"}, {"MusicVolumePercentage", "2: 0"}},
       true,
       {"[ ]", "0..100@50", "Gamma control: 1.0", "[x]", "0..100@100", "Sounds volume: 100%", "[x]",
        "0..100@0", "Music volume: 0%", "[x]", "Edit Playlist...", "0..4@0", "Graphics quality: Minimal"}},
      {"a quality beyond the slider",
       {{"GraphicsQuality", "2: 9"}, {"GammaControl", "2: 100"}},
       true,
       {"[ ]", "0..100@100", "Gamma control: 1.5", "[x]", "0..100@100", "Sounds volume: 100%", "[x]",
        "0..100@60", "Music volume: 60%", "[ ]", "Edit Playlist... (disabled)", "0..4@4",
        "Graphics quality: Maximal"}},
      {"percentages beyond their sliders",
       {{"GammaControl", "2: 100000000"},
        {"SoundsVolumePercentage", "2: -5"},
        {"MusicVolumePercentage", "2: 100000000"}},
       true,
       {"[ ]", "0..100@100", "Gamma control: 1.5", "[x]", "0..100@0", "Sounds volume: 0%", "[x]",
        "0..100@100", "Music volume: 100%", "[ ]", "Edit Playlist... (disabled)", "0..4@4",
        "Graphics quality: Maximal"}},
      {"without Direct3D",
       {},
       true,
       {"[ ]", "0..100@50 (disabled)", "Gamma control: 1.0 (disabled)", "[x]", "0..100@100",
        "Sounds volume: 100%", "[x]", "0..100@60", "Music volume: 60%", "[ ]", "Edit Playlist... (disabled)",
        "0..4@0", "Graphics quality: Minimal"},
       false},
  };
  for (const auto& c : cases) {
    Fresh(c.gamma);
    // The values must be stored before Open, because the dialog reads the registry while it opens.
    for (const auto& s : c.stored) Store(s.first, s.second);
    // Set after Fresh and before Open, so that the look-ups made while opening meet the failure.
    // The quality then drops to 0 and the gamma controls are disabled.
    if (!c.direct3D) platform_testing::FailNext("Direct3DCreate9", 10, 0);
    Open([&](HWND d) {
      std::vector<std::string> looks;
      // All the looks are gathered first and compared once, so a failure prints the whole dialog
      // and not just its first wrong control.
      for (int id : kShown) looks.push_back(Look(d, id));
      EXPECT_EQ(looks, c.looks) << c.what;
      // The template has neither the frame-rate box nor the autostart box.
      EXPECT_EQ(GetDlgItem(d, kShowFpsBox), nullptr);
      EXPECT_EQ(GetDlgItem(d, kAutostartBox), nullptr);
    });
  }
}

// The stored percentages show within 0-100 on their sliders and labels: at each bound and one step
// past it. A value outside is logged, a value inside not.
TEST_F(SettingsDialog, PercentagesShowClampedAtTheirBounds) {
  // Two values lie outside the range and two on its bounds. The same value goes to all three keys,
  // so -1 has to show as 0 on each slider.
  const struct {
    int stored, shown;
  } cases[] = {{-1, 0}, {0, 0}, {100, 100}, {101, 100}};
  const char* const kPercentages[] = {"GammaControl", "SoundsVolumePercentage", "MusicVolumePercentage"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Fresh();
    // Emptied before the dialog opens, so that the text searched below comes from this pass alone.
    ResetMainLog();
    for (const char* name : kPercentages) Store(name, "2: " + std::to_string(c.stored));
    const std::string shown = std::to_string(c.shown);
    char gamma[32];
    // Works out the label from the clamped value and not the stored one: 0 gives "0.5" and 100
    // gives "1.5".
    std::snprintf(gamma, sizeof(gamma), "Gamma control: %.1f", c.shown / 100.0 + 0.5);
    Open([&](HWND d) {
      EXPECT_EQ(Look(d, kGammaSlider), "0..100@" + shown);
      EXPECT_EQ(Look(d, kGammaLabel), gamma);
      EXPECT_EQ(Look(d, kSoundsSlider), "0..100@" + shown);
      EXPECT_EQ(Look(d, kSoundsLabel), "Sounds volume: " + shown + "%");
      EXPECT_EQ(Look(d, kMusicSlider), "0..100@" + shown);
      EXPECT_EQ(Look(d, kMusicLabel), "Music volume: " + shown + "%");
    });
    const std::string log = GetMainLog()->GetText();
    for (const char* name : kPercentages) {
      // For a stored -1 the first line reads "Error: GammaControl -1 is outside 0-100; the slider
      // shows 0".
      const std::string line = std::string("Error: ") + name + " " + std::to_string(c.stored) +
                               " is outside 0-100; the slider shows " + shown;
      EXPECT_EQ(log.find(line) != std::string::npos, c.stored != c.shown) << name << "\n" << log;
    }
    // Looks for the message without a name, so a value on a bound must not be reported under some
    // other setting either.
    EXPECT_EQ(log.find("is outside 0-100") != std::string::npos, c.stored != c.shown) << log;
  }
}

TEST_F(SettingsDialog, OpensTranslatedWithTheTitleAndTheBigIcon) {
  // The texts are written in UTF-8 here while the window returns code page 1252, hence the
  // conversions. The quality text is converted where it is compared, the title and sounds text
  // already in the table, and the music text has no character that needs it.
  const struct {
    const char* language;
    std::string title, music, sounds, quality;
  } cases[] = {
      {nullptr, "Vellin Garden 3D Screensaver 1.0 Configuration", "Enable music", "Sounds volume: 100%",
       "Graphics quality: Maximal"},
      {"3: de", Utf8ToCodepage("Vellin Garden 3D Screensaver 1.0 – Einstellungen", 1252), "Musik einschalten",
       Utf8ToCodepage("Lautstärke der Klänge: 100%", 1252), "Grafikqualität: Maximal"},
  };
  for (const auto& c : cases) {
    Fresh();
    if (c.language) Store("Language", c.language);
    // Both handles are kept outside the callback so that they can be tried again once the dialog
    // has closed.
    HICON icon = nullptr;
    HWND shown = nullptr;
    Open([&](HWND d) {
      shown = d;
      EXPECT_EQ(Text(d), c.title);
      EXPECT_EQ(Look(d, kEnableMusicBox), "[x]");
      // Look reports only the tick of a check box, so its caption has to be read with Text.
      EXPECT_EQ(Text(GetDlgItem(d, kEnableMusicBox)), c.music);
      EXPECT_EQ(Look(d, kSoundsLabel), c.sounds);
      EXPECT_EQ(Look(d, kQualityLabel), Utf8ToCodepage(c.quality, 1252));
      EXPECT_TRUE(IsWindowVisible(d));
      icon = reinterpret_cast<HICON>(SendMessageA(d, WM_GETICON, ICON_BIG, 0));
      ICONINFO info = {};
      // GetIconInfo succeeds only on a live icon. It succeeds here and must fail on the same
      // handle after the close, which shows that the icon was destroyed.
      EXPECT_TRUE(GetIconInfo(icon, &info));
    });
    ASSERT_NE(icon, nullptr);
    ICONINFO info = {};
    EXPECT_FALSE(GetIconInfo(icon, &info)) << "the icon goes with the window";
    EXPECT_FALSE(IsWindow(shown));
  }
}

TEST_F(SettingsDialog, BoxesStoreTheirKeysAndEnableTheirControls) {
  // Music starts switched off, so the first click of the steps below switches it on and has to
  // store 0.
  Store("DisableMusic", "2: 1");
  // The steps build on each other, so their order matters. Step 0 enables the music controls but
  // not Edit Playlist, because my music is still unticked; step 1 ticks it. Step 2 turns music off
  // and disables all four, and step 3 turns it on again with Edit Playlist enabled at once, since
  // the tick was kept in between.
  const struct {
    int click;
    const char* key;
    int value;
    std::vector<std::pair<int, bool>> enabled;
  } steps[] = {
      {kEnableMusicBox,
       "DisableMusic",
       0,
       {{kMusicSlider, true}, {kMusicLabel, true}, {kPlayMyMusicBox, true}, {kEditPlaylistButton, false}}},
      {kPlayMyMusicBox, "UsePlaylist", 1, {{kEditPlaylistButton, true}}},
      {kEnableMusicBox,
       "DisableMusic",
       1,
       {{kMusicSlider, false}, {kMusicLabel, false}, {kPlayMyMusicBox, false}, {kEditPlaylistButton, false}}},
      {kEnableMusicBox,
       "DisableMusic",
       0,
       {{kMusicSlider, true}, {kMusicLabel, true}, {kPlayMyMusicBox, true}, {kEditPlaylistButton, true}}},
      {kPlayMyMusicBox, "UsePlaylist", 0, {{kEditPlaylistButton, false}}},
      {kEnableSoundsBox, "DisableSound", 1, {{kSoundsSlider, false}, {kSoundsLabel, false}}},
      {kEnableSoundsBox, "DisableSound", 0, {{kSoundsSlider, true}, {kSoundsLabel, true}}},
      {kExitOnMouseMoveBox, "DisableOnMouseActivate", 0, {}},
      {kExitOnMouseMoveBox, "DisableOnMouseActivate", 1, {}},
  };
  Open([&](HWND d) {
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
      Click(d, steps[i].click);
      // Checked after each click and before any OK, so the key changes in the tree as soon as the
      // box does.
      EXPECT_EQ(Setting(steps[i].key), steps[i].value) << "step " << i;
      for (const auto& e : steps[i].enabled)
        EXPECT_EQ(Enabled(d, e.first), e.second) << "step " << i << " " << e.first;
    }
  });
}

TEST_F(SettingsDialog, SlidersStoreTheirKeysAndRelabel) {
  // The label is rounded to one decimal while the key keeps the exact position: 64 gives 0.64 +
  // 0.5 = 1.14, shown as "1.1" and stored as 64. A slider is moved more than once, so its last row
  // decides the state it is left in, which for the quality is 1.
  const struct {
    int slider, position;
    const char* key;
    int value;
    int label;
    const char* text;
  } moves[] = {
      {kGammaSlider, 0, "GammaControl", 0, kGammaLabel, "Gamma control: 0.5"},
      {kGammaSlider, 100, "GammaControl", 100, kGammaLabel, "Gamma control: 1.5"},
      {kGammaSlider, 64, "GammaControl", 64, kGammaLabel, "Gamma control: 1.1"},
      {kSoundsSlider, 37, "SoundsVolumePercentage", 37, kSoundsLabel, "Sounds volume: 37%"},
      {kSoundsSlider, 0, "SoundsVolumePercentage", 0, kSoundsLabel, "Sounds volume: 0%"},
      {kMusicSlider, 100, "MusicVolumePercentage", 100, kMusicLabel, "Music volume: 100%"},
      {kQualitySlider, 2, "GraphicsQuality", 2, kQualityLabel, "Graphics quality: Middle"},
      {kQualitySlider, 7, "GraphicsQuality", 4, kQualityLabel,
       "Graphics quality: Maximal"},  // the thumb stops
      {kQualitySlider, 1, "GraphicsQuality", 1, kQualityLabel, "Graphics quality: Low"},
  };
  Open([&](HWND d) {
    for (const auto& m : moves) {
      Move(d, m.slider, m.position);
      EXPECT_EQ(Setting(m.key), m.value) << m.key << " " << m.position;
      EXPECT_EQ(Look(d, m.label), m.text) << m.key << " " << m.position;
    }
    // A scroll notice from another control changes nothing.
    const auto before = dialog_->Settings().GetEntries().size();
    // The position 3 differs from the quality of 1 left by the last move, so a notice wrongly
    // taken for the quality slider would show in the key or the label below.
    SendMessageA(d, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 3),
                 reinterpret_cast<LPARAM>(GetDlgItem(d, kModeList)));
    // A null control handle is what Windows sends for a window's own scroll bar, so this form must
    // be ignored as well.
    SendMessageA(d, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 3), 0);
    EXPECT_EQ(dialog_->Settings().GetEntries().size(), before);
    EXPECT_EQ(Setting("GraphicsQuality"), 1);
    EXPECT_EQ(Look(d, kQualityLabel), "Graphics quality: Low");
  });
}

// Stands in for a running scene program within the test's own process: a hidden window of the
// class "Direct3D Window", which TookNotice later asks whether the dialog's notice arrived. It
// must exist before the dialog ends, so tests create it ahead of Open.
class SceneWindow {
 public:
  SceneWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Direct3D Window";
    // The class stays registered for the life of the process, so a later object finds it there
    // already. That refusal does no harm, and the result is not looked at.
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(0, "Direct3D Window", "Scene", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                           nullptr);
  }
  // Destroyed on the thread that created it, as Windows demands, so that the next case starts
  // without this window.
  ~SceneWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

TEST_F(SettingsDialog, CancelAndTheCloseBoxWriteNothing) {
  // Both ways out run through the same changes, so each has something unsaved to discard.
  const struct {
    const char* what;
    std::function<void(HWND)> end;
  } ends[] = {
      {"Cancel", [](HWND d) { ASSERT_TRUE(platform_testing::PressDialogButton(d, IDCANCEL)); }},
      {"the close box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& e : ends) {
    Fresh();
    Store("GammaControl", "2: 75");
    Store("DisableAnisotropicFiltering", "2: 1");
    // Taken after the two Stores and before the dialog opens; comparing whole maps also catches a
    // key that was added.
    const auto before = ProductKey();
    SceneWindow scene;
    Open(
        [&](HWND d) {
          // Four settings are changed in memory first, among them gamma from the stored 75 to 10,
          // so that a write by mistake would alter the key.
          Move(d, kGammaSlider, 10);
          Move(d, kSoundsSlider, 37);
          Click(d, kPlayMyMusicBox);
          Click(d, kEnableMusicBox);
          e.end(d);
        },
        true);
    EXPECT_EQ(ProductKey(), before) << e.what;
    // The notice belongs to OK alone, since after a cancel there is nothing new to read.
    EXPECT_FALSE(TookNotice(scene.hwnd)) << e.what;
    EXPECT_EQ(platform_testing::DialogsShown().back().result, 0) << e.what;
  }
}

TEST_F(SettingsDialog, OkWritesTheWholeTreeAndTellsTheSceneProgram) {
  Store("DisableAnisotropicFiltering", "2: 1");  // the scene program's own key
  Store("Language", "3: en");
  SceneWindow scene;
  // Only the sounds volume and my music are changed. Everything else in the expected key comes
  // from the defaults or from the two values stored above.
  Open(
      [&](HWND d) {
        Move(d, kSoundsSlider, 37);
        Click(d, kPlayMyMusicBox);
        ASSERT_TRUE(platform_testing::PressDialogButton(d, IDOK));
      },
      true);
  // Maps are compared as a whole, so a missing key, an extra one or a wrong kind prefix fails. The
  // save writes settings the user never touched, such as ModeWidth, and leaves the scene program's
  // key and the language as they were.
  EXPECT_EQ(ProductKey(), (std::map<std::string, std::string>{
                              {"DisableAnisotropicFiltering", "2: 1"},
                              {"DisableMusic", "2: 0"},
                              {"DisableOnMouseActivate", "2: 1"},
                              {"DisableSound", "2: 0"},
                              {"EnableMultiMonitorMode", "2: 1"},
                              {"GammaControl", "2: 50"},
                              {"GraphicsQuality", "2: 4"},
                              {"Language", "3: en"},
                              {"ModeFormat", "2: 22"},
                              {"ModeHeight", "2: 768"},
                              {"ModeWidth", "2: 1024"},
                              {"MonitorAspectRatio", "2: 4"},
                              {"MusicVolumePercentage", "2: 60"},
                              {"ShowBlackScreens", "2: 1"},
                              {"ShowFPS", "2: 0"},
                              {"SoundsVolumePercentage", "2: 37"},
                              {"UseDesktopRes", "2: 1"},
                              {"UsePlaylist", "2: 1"},
                              {"WidescreenMode", "2: 0"},
                          }));
  EXPECT_TRUE(TookNotice(scene.hwnd));
  EXPECT_TRUE(platform_testing::MessageBoxesShown().empty());
  EXPECT_EQ(platform_testing::DialogsShown().back().result, 0);
}

TEST_F(SettingsDialog, RefusedSaveStillTellsTheSceneProgramAndCloses) {
  // Works on a copy of the present description, so that only the administrator right changes.
  // Without it the write to HKEY_LOCAL_MACHINE is refused.
  platform_testing::MachineDescription machine = platform_testing::GetMachineDescription();
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);
  SceneWindow scene;
  HWND shown = nullptr;
  Open(
      [&](HWND d) {
        shown = d;
        Move(d, kSoundsSlider, 37);
        ASSERT_TRUE(platform_testing::PressDialogButton(d, IDOK));
      },
      true);
  const auto boxes = platform_testing::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  // The box is owned by the settings dialog, so it came up while that window was still there; the
  // window is gone only afterwards.
  EXPECT_EQ(boxes[0].owner, shown);
  EXPECT_EQ(boxes[0].caption, "Error!");
  EXPECT_TRUE(TookNotice(scene.hwnd));
  EXPECT_FALSE(IsWindow(shown));
  // Nothing was stored beforehand, so an empty map shows that the refused save left no part of the
  // tree behind.
  EXPECT_TRUE(ProductKey().empty());
}

TEST_F(SettingsDialog, PlaylistEditorIsOwnedByTheDialogAndKeepsItsOwnOk) {
  const std::string music = root_ + "/a.ogg";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the editor is asked to add it.
  std::ofstream(music) << "x";
  Store("UsePlaylist", "2: 1");
  const auto before = ProductKey();
  HWND settings = nullptr, owner = nullptr;
  Open(
      [&](HWND d) {
        settings = d;
        // The editor opens inside the click further down, which does not come back until the
        // editor has ended. Its callback must therefore be registered first, from within the
        // callback of the settings dialog.
        platform_testing::OnNextDialog([&](HWND playlist) {
          owner = GetWindow(playlist, GW_OWNER);
          // The answer is laid ready before Add is clicked, because that click opens the file box.
          platform_testing::AnswerOpenFile(music);
          ASSERT_TRUE(platform_testing::ClickDialogButton(playlist, kPlaylistAdd));
          ASSERT_TRUE(platform_testing::PressDialogButton(playlist, IDOK));
          // Taken once the editor has ended: this dialog is cancelled.
          ASSERT_TRUE(platform_testing::PressDialogButton(d, IDCANCEL));
        });
        // An unsaved change in the settings dialog. The expected key has no GammaControl, so the
        // editor's OK must store its list without saving this tree along with it.
        Move(d, kGammaSlider, 0);
        Click(d, kEditPlaylistButton);
      },
      true);
  const auto shown = platform_testing::DialogsShown();
  ASSERT_EQ(shown.size(), 2u);
  // Entry 0 is the settings dialog and entry 1 the editor, in the order they were shown.
  EXPECT_EQ(shown[1].templateName, "#162");
  EXPECT_EQ(owner, settings);
  auto after = before;
  // The path is stored with a line break after it and no kind prefix, and it stays although the
  // settings dialog is cancelled afterwards.
  after["PlayList"] = music + "\n";
  EXPECT_EQ(ProductKey(), after);
}

TEST_F(SettingsDialog, FrameRateAndAutostartBoxesAnswerThoughTheTemplateLacksThem) {
  // Begins after the folder and closes the quotation mark that each expected command opens, so the
  // folder's blanks stay inside the quotes while /w stays outside.
  const std::string program = "\\Vellin Garden 3D Screensaver.exe\" /w";
  // AppPath wins when both places name a folder, InstallLocation serves when it is missing, and
  // with neither the command is empty.
  const struct {
    const char* appPath;
    const char* installLocation;
    std::string command;
  } cases[] = {
      {"C:\\Program Files\\Vellin Garden", "D:\\Other", "\"C:\\Program Files\\Vellin Garden" + program},
      {nullptr, "D:\\Games\\Vellin Garden 3D", "\"D:\\Games\\Vellin Garden 3D" + program},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    Fresh();
    if (c.appPath) Store("AppPath", c.appPath);
    if (c.installLocation) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntry, "InstallLocation", c.installLocation,
                                    true),
                S_OK);
    }
    EXPECT_EQ(GetAutostartCommand(), c.command);
  }

  // The boxes put in after the dialog opened, as a template with them would have them.
  Store("AppPath", "C:\\Program Files\\Vellin Garden");
  Open([&](HWND d) {
    for (int id : {kShowFpsBox, kAutostartBox})
      ASSERT_NE(CreateWindowExA(0, "Button", "", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 10, d,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr),
                nullptr);
    Click(d, kShowFpsBox);
    EXPECT_EQ(Setting("ShowFPS"), 1);
    Click(d, kAutostartBox);
    // Unlike the other boxes this one writes to the user's Run key at once, without waiting for
    // OK.
    EXPECT_EQ(RunValue(), "\"C:\\Program Files\\Vellin Garden" + program);
    Click(d, kShowFpsBox);
    EXPECT_EQ(Setting("ShowFPS"), 0);
    Click(d, kAutostartBox);
    // Unticking leaves the value in place with an empty text: a missing value would read "(none)".
    EXPECT_EQ(RunValue(), "");
  });
}

TEST_F(SettingsDialog, ModuleRunWithSlashCWritesAndTheSceneProgramReadsTheNewValues) {
  Store("SoundsInWallpaper", "2: 0");  // the scene program's own key, kept through the save
  // A scene program of this product in another process, waiting for the notice.
  const char kReady[] = "VellinSettingsReloadReady";
  // Created before the process so that the child can find it by name. It is a manual-reset event,
  // so once set it stays set.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReady);
  std::string command =
      std::string("\"") + SSAVER_CHILD_PATH + "\" reload \"Vellin Garden 3D Screensaver\" " + kReady;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessA takes the command line as a writable buffer, which is why the string's own
  // characters are passed and not a constant.
  ASSERT_TRUE(
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // The dialog must not save before the child is ready, or the notice would go out with nobody
  // waiting for it.
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

  platform_testing::OnNextDialog([](HWND d) {
    Move(d, kSoundsSlider, 37);
    Move(d, kGammaSlider, 100);
    Move(d, kQualitySlider, 2);
    Click(d, kEnableMusicBox);
    ASSERT_TRUE(platform_testing::PressDialogButton(d, IDOK));
  });
  // The module is started below with a null command line argument, so the "/c" can reach it only
  // through the process command line set here.
  platform_testing::SetCommandLine("\"C:\\Windows\\system32\\Vellin Garden 3D.scr\" /c");
  EXPECT_EQ(ScreensaverModuleMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 0);
  DrainQuitMessage();
  // The registry is checked first, so a failure further down can be put down to the notice or to
  // the child's reading.
  const auto written = ProductKey();
  EXPECT_EQ(written.at("SoundsVolumePercentage"), "2: 37");
  EXPECT_EQ(written.at("GammaControl"), "2: 100");
  EXPECT_EQ(written.at("GraphicsQuality"), "2: 2");
  EXPECT_EQ(written.at("DisableMusic"), "2: 1");

  // The child runs at its own pace, so the test waits until its report has some text before
  // reading it as pairs of name and value.
  ASSERT_TRUE(WaitFor([&] { return !ReadText(root_ + "/reloaded.txt").empty(); }, 30));
  std::map<std::string, int> read;
  std::istringstream lines(ReadText(root_ + "/reloaded.txt"));
  std::string name;
  int value = 0;
  while (lines >> name >> value) read[name] = value;
  EXPECT_EQ(read["SoundsVolumePercentage"], 37);
  EXPECT_EQ(read["GammaControl"], 100);
  EXPECT_EQ(read["GraphicsQuality"], 2);
  EXPECT_EQ(read["DisableMusic"], 1);
  EXPECT_EQ(read["SoundsInWallpaper"], 0);
  // The dialog's own default, not the scene program's.
  EXPECT_EQ(read["MusicVolumePercentage"], 60);

  // The child has to end by itself once it has reloaded; nothing here stops it.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  // Starts as 1 so that a failed query cannot pass for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // CreateProcessA hands over a thread handle and a process handle, and both have to be closed by
  // the caller.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(ready);
}

}  // namespace
