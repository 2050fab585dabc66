// The module's own resources: the description string and the two dialog templates.
#include <commctrl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "Localization.h"

namespace {

// Loads resources from the running executable itself, since GetModuleHandleA(nullptr) names it, so
// they must be linked into this test program. The dialog tests first hand a callback to
// OnNextDialog, then open a template with DialogBoxParamA; the callback inspects the live windows
// and presses Cancel, which Quiet turns into the end of the modal call. The last test feeds the
// texts collected that way to Localization.
TEST(ModuleResources, DescriptionStringAndIcon) {
  char text[64] = "";
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 1, text, sizeof(text)), 28);
  EXPECT_STREQ(text, "Vellin Garden 3D Screensaver");
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
  ASSERT_NE(icon, nullptr);
  // GetIconInfo makes new bitmaps that belong to the caller, hence the two DeleteObject calls
  // below. The icon from LoadIconA is shared and is not destroyed.
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap = {};
  GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// Ends the dialog on any command and returns the control's id, so a pressed Cancel makes
// DialogBoxParamA return IDCANCEL. Returning true for WM_INITDIALOG leaves the first focus to the
// system.
INT_PTR CALLBACK Quiet(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND) EndDialog(dialog, LOWORD(wParam));
  return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

std::string ClassOf(HWND control) {
  char name[32] = "";
  GetClassNameA(control, name, sizeof(name));
  return name;
}

// Both dialogs come up from their templates with their controls of the right kinds and sizes.
TEST(ModuleResources, DialogTemplatesOpenWithTheirControls) {
  platform_testing::UseFreshRoot();
  const struct {
    int dialog;
    int id;
    const char* className;
    DWORD style;  // bits that must be set
    int width, height;  // client size in pixels, 8-point base units 6 x 13
  } cases[] = {
      {2003, 1001, "ComboBox", CBS_DROPDOWNLIST, 0, 0},
      {2003, 1043, TRACKBAR_CLASSA, 0x18, 0, 0},
      {2003, 1070, TRACKBAR_CLASSA, 0x5, 0, 0},
      {2003, 1069, "Button", BS_AUTOCHECKBOX, 0, 0},
      {2003, 0, "#32770", 0, 534, 390},
      {162, 1053, WC_LISTVIEWA, 0xC809, 0, 0},
      {162, 1055, "Button", BS_PUSHBUTTON, 0, 0},
      {162, 0, "#32770", 0, 369, 351},
  };
  for (int dialog : {2003, 162}) {
    // Has to be registered before the dialog opens, because DialogBoxParamA does not return until
    // the dialog has closed.
    platform_testing::OnNextDialog([&](HWND d) {
      for (const auto& c : cases) {
        if (c.dialog != dialog) continue;
        // Id 0 stands for the dialog itself, whose window class is "#32770".
        HWND control = c.id ? GetDlgItem(d, c.id) : d;
        ASSERT_NE(control, nullptr) << dialog << " " << c.id;
        EXPECT_EQ(ClassOf(control), c.className) << dialog << " " << c.id;
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)) & c.style, c.style) << c.id;
        // A width of 0 means the size is not checked. Templates are measured in dialog units, a
        // quarter of the base width and an eighth of the base height: 356 x 240 units give 356 * 6
        // / 4 = 534 by 240 * 13 / 8 = 390 pixels.
        if (c.width) {
          RECT client{};
          GetClientRect(control, &client);
          EXPECT_EQ(client.right, c.width) << dialog;
          EXPECT_EQ(client.bottom, c.height) << dialog;
        }
      }
      platform_testing::PressDialogButton(d, IDCANCEL);
    });
    EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog), nullptr, &Quiet, 0), IDCANCEL)
        << dialog;
  }
  platform_testing::ResetAll();
}

// Every text of both dialogs (caption, controls) and the texts the module puts in them have an
// entry of the block "Screensaver Settings Dialog" in each of the four languages.
TEST(ModuleResources, LanguagesHoldEveryDialogTextInFourLanguages) {
  platform_testing::UseFreshRoot();
  // Format strings are listed unfilled, as they are the keys looked up before any value is put in.
  std::vector<std::string> texts = {
      "%s %s Configuration", "Gamma control: %.1f", "Sounds volume: %.01i%%", "Music volume: %.01i%%",
      "Graphics quality: %s", "Minimal", "Low", "Middle", "High", "Maximal", "Multi-monitor: %s master",
      "5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")", "16:9 (widescreen LCDs)",
      "16:10 (most widescreen LCDs)", "21:9 (ultra widescreen LCDs)", "Autodetect", "All supported files",
      "Playlist Files", "Error!", "Can't find the main file! Please reinstall screensaver.",
      "Can't start the screensaver! Error code: %u. Please try to restart your computer."};
  for (int dialog : {2003, 162}) {
    platform_testing::OnNextDialog([&texts](HWND d) {
      // Visits the dialog first, for its caption, then its first child and that child's siblings
      // until there are none left.
      for (HWND w = d; w; w = w == d ? GetWindow(d, GW_CHILD) : GetWindow(w, GW_HWNDNEXT)) {
        char text[256] = "";
        GetWindowTextA(w, text, sizeof(text));
        if (*text) texts.push_back(text);
      }
      platform_testing::PressDialogButton(d, IDCANCEL);
    });
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog), nullptr, &Quiet, 0);
  }
  // The list starts with 22 texts, so at least 29 must have come from the dialogs; otherwise the
  // loop below could pass with hardly any of them checked.
  ASSERT_GT(texts.size(), 50u);
  SetLocalizationResourceId(11);
  ResetLocalization();
  Localization& localization = GetLocalization();
  for (const char* language : {"ru", "en", "de", "fr"}) {
    ASSERT_TRUE(localization.SetLanguage(language)) << language;
    ASSERT_TRUE(localization.SetTextBlock("Screensaver Settings Dialog"));
    for (const std::string& text : texts) {
      std::string translated;
      EXPECT_TRUE(localization.Translate(text, translated)) << language << ": " << text;
      // The English entry must equal its key.
      if (std::string(language) == "en") {
        EXPECT_EQ(translated, text);
      }
    }
  }
  ResetLocalization();
  platform_testing::ResetAll();
}

}  // namespace
