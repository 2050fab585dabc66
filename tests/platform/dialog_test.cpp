/*
 * Runs modal dialogs through DialogBoxParamA and parses dialog template text, checking results,
 * layout, focus and error messages. In most dialog tests the fixture registers an action for the
 * next dialog and then blocks in the modal call; the action presses a button or posts a message,
 * the dialog procedure turns the resulting command into EndDialog, and the command's id comes back
 * as the call's result. Failing templates are opened directly, without an action. The parser test
 * at the end needs no window.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <functional>
#include <string>

#include "dialog/dialog_template.h"

namespace {

// Written on WM_INITDIALOG and not reset between tests, so its value means something only after a
// dialog has come up in the same test.
LPARAM g_initParam = 0;

// Ends the dialog with the id of any command.
INT_PTR CALLBACK EndOnCommand(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    g_initParam = lParam;
    // TRUE lets the dialog manager set the initial focus itself, which the check for control 12
    // having the focus relies on.
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    // The low word is the control's id and the high word, a notification code, is ignored.
    // Pressing button 14 thus makes DialogBoxParamA return 14.
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  // Leaves the message to the default dialog handling, which turns WM_CLOSE into an IDCANCEL
  // command that arrives here as WM_COMMAND.
  return FALSE;
}

// Walks the direct children only and returns the first with this id, or null when none has it.
HWND Control(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongPtrA(child, GWLP_ID) == id) return child;
  return nullptr;
}

std::string Text(HWND hwnd) {
  // Starts empty, so a window without text gives an empty string; text past 255 characters is cut.
  char text[256] = "";
  GetWindowTextA(hwnd, text, sizeof(text));
  return text;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }
  // The action must be registered first, because DialogBoxParamA returns only once the dialog has
  // ended. An action that doesn't end it leaves the test waiting. The 77 reaches the procedure as
  // the lParam of WM_INITDIALOG.
  INT_PTR Run(std::function<void(HWND)> action, HWND owner = nullptr) {
    platform_testing::OnNextDialog(std::move(action));
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(300), owner, &EndOnCommand, 77);
  }
};

TEST_F(Dialogs, UsersActionEndsTheDialogWithItsCommand) {
  const struct {
    const char* what;
    std::function<void(HWND)> action;
    INT_PTR result;
  } cases[] = {
      {"click", [](HWND d) { platform_testing::PressDialogButton(d, 14); }, 14},
      {"Enter", [](HWND) { PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0); }, 14},
      {"Escape", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL},
      {"close box", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }, IDCANCEL},
      {"cancel without a button", [](HWND d) { platform_testing::PressDialogButton(d, IDCANCEL); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    // Kept outside the action so the handle can be tested after Run returns; capturing by
    // reference works because the action runs inside that call.
    HWND seen = nullptr;
    INT_PTR result = Run([&](HWND d) {
      seen = d;
      c.action(d);
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_FALSE(IsWindow(seen)) << c.what << ": the dialog is destroyed";
  }
  // A disabled button cannot be clicked.
  EXPECT_EQ(Run([](HWND d) {
              // The refused press must leave the dialog open: the result of 12 comes from the
              // second press.
              EXPECT_FALSE(platform_testing::PressDialogButton(d, 13));
              platform_testing::PressDialogButton(d, 12);
            }),
            12);
}

TEST_F(Dialogs, DialogComesUpFromItsTemplateWhileTheOwnerWaits) {
  // A popup without a border has its client area at its window's corner, so the dialog's expected
  // position can be added straight to 100, 200.
  HWND owner = CreateWindowExA(0, "Static", "Owner", WS_POPUP | WS_VISIBLE, 100, 200, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  INT_PTR result = Run(
      [owner](HWND d) {
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_TRUE(IsWindowVisible(d));
        EXPECT_EQ(Text(d), "Test dialog");
        char cls[16] = "";
        GetClassNameA(d, cls, sizeof(cls));
        EXPECT_STREQ(cls, "#32770");
        // 8-point base units 6 x 13: 100 x 40 units are a 150 x 65 client, 10, 20 units from the owner.
        RECT client{}, rect{};
        GetClientRect(d, &client);
        // Horizontal units are quarters of the base width: 100 * 6 / 4 = 150. Vertical ones are
        // eighths of the height: 40 * 13 / 8 = 65.
        EXPECT_EQ(client.right, 150);
        EXPECT_EQ(client.bottom, 65);
        GetWindowRect(d, &rect);
        EXPECT_EQ(rect.left, 100 + 15);
        // 20 * 13 / 8 is 32.5, and the fraction is dropped.
        EXPECT_EQ(rect.top, 200 + 32);
        EXPECT_EQ(Text(Control(d, 11)), "Line one\nLine \"two\"");
        EXPECT_FALSE(IsWindowEnabled(Control(d, 13)));
        GetWindowRect(Control(d, 14), &rect);
        // 33 pixels are 22 units wide, 22 * 6 / 4.
        EXPECT_EQ(rect.right - rect.left, 33);
        // The first tab stop has the focus after WM_INITDIALOG answered TRUE.
        EXPECT_EQ(GetFocus(), Control(d, 12));
        platform_testing::PressDialogButton(d, 14);
      },
      owner);
  EXPECT_EQ(result, 14);
  EXPECT_EQ(g_initParam, 77);
  // The modal call enables the owner again before it returns.
  EXPECT_TRUE(IsWindowEnabled(owner));
  auto shown = platform_testing::DialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  // A template named by number is recorded as "#" and that number.
  EXPECT_EQ(shown[0].templateName, "#300");
  EXPECT_EQ(shown[0].caption, "Test dialog");
  EXPECT_EQ(shown[0].result, 14);
  DestroyWindow(owner);
}

TEST_F(Dialogs, QuitMessageEndsTheDialogAndStaysForTheCallersLoop) {
  // The quit message ends the modal loop with 0 rather than a command id, and 3 is the exit code
  // that must survive it.
  EXPECT_EQ(Run([](HWND) { PostQuitMessage(3); }), 0);
  MSG msg{};
  // PM_REMOVE also takes WM_QUIT off the queue.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Dialogs, MissingOrMalformedTemplateFailsWithoutAWindow) {
  // Drops earlier output, so the trace read below comes from these two calls.
  platform_testing::TakeDebugOutput();
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(301), nullptr, &EndOnCommand, 0), -1);
  // Read right after the call, before another call can change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxParamA(nullptr, "Broken", nullptr, &EndOnCommand, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  auto trace = platform_testing::TakeDebugOutput();
  ASSERT_FALSE(trace.empty());
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(trace.back().rfind("Dialog template Broken: line 3: PUSHBUTTON needs", 0), 0u) << trace.back();
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
  EXPECT_TRUE(platform_testing::DialogsShown().empty());
}

TEST(DialogTemplateText, MalformedLinesAreReportedWithTheirNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"CAPTION \"x\"\n", "no DIALOG statement"},
      {"DIALOG 0, 0, 10\n", "line 1: DIALOG needs x, y, cx, cy"},
      {"DIALOG 0 0 1 1\nCAPTION \"open\n", "line 2: unfinished text"},
      {"DIALOG 0 0 1 1\n# note\nSTYLE WS_POPUP | WS_NOSUCH\n", "line 3: unknown style WS_NOSUCH"},
      {"DIALOG 0 0 1 1\nSTYLE WS_POPUP WS_CAPTION\n", "line 2: expected '|' before WS_CAPTION"},
      {"DIALOG 0 0 1 1\nSTYLE WS_POPUP |\n", "line 2: expected a style"},
      {"DIALOG 0 0 1 1\nLISTBOX \"a\", 1, 0, 0, 1, 1\n", "line 2: unknown statement LISTBOX"},
      {"DIALOG 0 0 1 1\nFONT 8 MS\n", "line 2: FONT needs points and a face"},
      {"DIALOG 0 0 1 1\nLTEXT \"a\" 1 0 0 -1 1\n", "line 2: LTEXT needs a text, id, x, y, cx, cy"},
      {"DIALOG 0 0 1 1 ;\n", "line 1: unexpected ';'"},
      {"DIALOG 0 0 1 1\nCOMBOBOX 1, 0, 0, 10\n", "line 2: COMBOBOX needs an id, x, y, cx, cy"},
      {"DIALOG 0 0 1 1\nCOMBOBOX 1, 0, 0, 10, 10, CBS_NOSUCH\n", "line 2: unknown style CBS_NOSUCH"},
      {"DIALOG 0 0 1 1\n\nCONTROL \"\", 1, \"x\", 0, 0, 10, 10\n",
       "line 3: CONTROL needs a text, id, class, styles, x, y, cx, cy"},
      {"DIALOG 0 0 1 1\nCONTROL \"\", 1, TRACKBAR, 0, 0, 0, 10, 10\n",
       "line 2: CONTROL needs a text, id, class, styles, x, y, cx, cy"},
      {"DIALOG 0 0 1 1\nCONTROL \"\", 1, \"x\", TBS_TOP TBS_BOTH, 0, 0, 10, 10\n",
       "line 2: expected '|' before TBS_BOTH"},
      {"DIALOG 0 0 1 1\nCONTROL \"\", 1, \"x\", 0, 0, 0, 10, -10\n",
       "line 2: CONTROL needs a text, id, class, styles, x, y, cx, cy"},
      {"DIALOGEX 0 0 1\n", "line 1: DIALOGEX needs x, y, cx, cy"},
  };
  for (const auto& c : cases) {
    dialogs::DialogTemplate t;
    std::string error;
    EXPECT_FALSE(dialogs::ParseDialogTemplate(c.text, &t, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  dialogs::DialogTemplate t;
  std::string error;
  // The accepted text also covers CRLF line ends, hexadecimal numbers and an escape inside quotes.
  ASSERT_TRUE(
      dialogs::ParseDialogTemplate("DIALOG 1, 2, 30, 40\r\nSTYLE WS_POPUP | 0x10\r\nPUSHBUTTON "
                                   "\"Tab\\tbed\", 0x20, 1, 2, 3, 4, WS_GROUP\r\n",
                                   &t, &error))
      << error;
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | 0x10));
  ASSERT_EQ(t.controls.size(), 1u);
  EXPECT_EQ(t.controls[0].text, "Tab\tbed");
  EXPECT_EQ(t.controls[0].id, 0x20);
  // The text gives only WS_GROUP; the other three styles come with PUSHBUTTON itself.
  EXPECT_EQ(t.controls[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP));
}

}  // namespace
