/*
 * Tests Win32 dialogs, common controls and the open-file dialog through the ordinary API, with
 * platform_testing playing the user. The dialog tests queue an action, open a modal dialog and
 * compare what its procedure stored in g_seen. The control tests skip the dialog and send messages
 * straight to children of a bare parent window. The open-file cases queue an answer, call
 * GetOpenFileNameA and inspect both the result buffer and the recorded request. The remaining
 * tests feed text to the dialog template parser, including the stored fuzz seeds.
 */
#include <commctrl.h>
#include <commdlg.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/dialog_template_check.h"
#include "dialog/dialog_template.h"

namespace {

// Control ids have to agree with dialog resource 302, because the tests find the controls by id
// alone. The tests use 99 as an id that no control has.
const int kCheck = 20, kCombo = 21, kSlider = 22, kTicks = 23, kList = 24, kOff = 25, kOffSlider = 26;

// What the dialog procedure of the controls dialog received, and the controls' states at OK.
struct Seen {
  // One line per message, in order of arrival, so comparing the whole vector checks order and
  // count as well as content.
  std::vector<std::string> messages;
  UINT check = 0;
  LRESULT selection = 0, position = 0, selectedRows = 0;
  std::string comboText;
};
// Global because the dialog procedure is a plain callback. It has to be reset before each dialog
// run, or the messages of one run would show up in the next.
Seen g_seen;

// Builds the tail of a log line from the sender's handle. A handle that is not a direct child of
// the dialog adds extra text, so the comparison with the expected line fails.
std::string FromControl(HWND dialog, LPARAM control) {
  return " from " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(control))) +
         (GetParent(reinterpret_cast<HWND>(control)) == dialog ? "" : " (not a child)");
}

// Runs during WM_INITDIALOG, so the contents exist before the queued action touches the controls.
// The combo box has no sort style, which keeps "1024 x 768" at index 2 as the pick case expects.
void FillControls(HWND d) {
  for (const char* text : {"640 x 480", "800 x 600", "1024 x 768"})
    SendDlgItemMessageA(d, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // The low word is the minimum and the high word the maximum, so a request for 150 ends at 100.
  SendDlgItemMessageA(d, kSlider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  for (const char* text : {"a.mp3", "b.ogg", "c.wav"}) {
    item.pszText = const_cast<char*>(text);
    // An index beyond the end appends, so the rows keep the order of the array: a.mp3 is row 0 and
    // c.wav is row 2.
    item.iItem = 99;
    SendDlgItemMessageA(d, kList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// Logs control messages while the dialog is open and takes a snapshot of the control states when
// OK arrives. OK itself is not logged, so a run in which nothing happened leaves an empty list.
INT_PTR CALLBACK ControlsProc(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      FillControls(d);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // The states must be read before EndDialog, because the controls are gone once
        // DialogBoxParamA has returned.
        g_seen.check = IsDlgButtonChecked(d, kCheck);
        g_seen.selection = SendDlgItemMessageA(d, kCombo, CB_GETCURSEL, 0, 0);
        g_seen.position = SendDlgItemMessageA(d, kSlider, TBM_GETPOS, 0, 0);
        g_seen.selectedRows = SendDlgItemMessageA(d, kList, LVM_GETSELECTEDCOUNT, 0, 0);
        char text[64] = "";
        GetDlgItemTextA(d, kCombo, text, sizeof(text));
        g_seen.comboText = text;
        EndDialog(d, IDOK);
        return TRUE;
      }
      // The low word of wParam is the control id and the high word its notification code, so a
      // click on the tick box becomes "WM_COMMAND 20 0 from 20".
      g_seen.messages.push_back("WM_COMMAND " + std::to_string(LOWORD(wParam)) + " " +
                                std::to_string(HIWORD(wParam)) + FromControl(d, lParam));
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // For a thumb move the low word is the scroll code and the high word the position: a slide
      // to 100 is logged as "WM_HSCROLL 4 100 from 22".
      g_seen.messages.push_back(std::string(msg == WM_HSCROLL ? "WM_HSCROLL " : "WM_VSCROLL ") +
                                std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)) +
                                FromControl(d, lParam));
      return TRUE;
    case WM_NOTIFY: {
      // Every notification begins with an NMHDR, so hdr.code can be read for any sender. The list
      // view fields after it are valid only once the code has matched.
      const auto* info = reinterpret_cast<const NMLISTVIEW*>(lParam);
      if (info->hdr.code == LVN_ITEMCHANGED)
        g_seen.messages.push_back("LVN_ITEMCHANGED " + std::to_string(info->iItem) + " " +
                                  std::to_string(info->uOldState) + "->" + std::to_string(info->uNewState) +
                                  FromControl(d, reinterpret_cast<LPARAM>(info->hdr.hwndFrom)));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class DialogControls : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    g_seen = Seen();
  }
  void TearDown() override { platform_testing::ResetAll(); }
  // Runs the controls dialog: the action acts, then OK is pressed.
  INT_PTR Run(std::function<void(HWND)> action) {
    // The action must be queued before the dialog opens, since DialogBoxParamA blocks until
    // EndDialog. Pressing OK after the action is what ends that wait, and the IDOK given to
    // EndDialog becomes the return value of Run.
    platform_testing::OnNextDialog([action](HWND d) {
      action(d);
      platform_testing::PressDialogButton(d, IDOK);
    });
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(302), nullptr, &ControlsProc, 0);
  }
};

// The control's rectangle in the dialog's client coordinates.
RECT ClientRectOf(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  ScreenToClient(dialog, &corners[0]);
  ScreenToClient(dialog, &corners[1]);
  return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// Opens the dialog once and compares each control with a row of the table. Pixels come from dialog
// units: a horizontal unit is a quarter of the base width, a vertical one an eighth of the base
// height. A 40 by 10 unit control is therefore 40 * 6 / 4 = 60 pixels wide and 10 * 13 / 8 =
// 16.25, rounded to 16, pixels high, as the tick box is.
TEST_F(DialogControls, TemplateBuildsEachControlWithItsClassStyleTextAndPixels) {
  const struct {
    int id;
    const char* className;
    DWORD style;  // without WS_CHILD | WS_VISIBLE
    const char* text;
    RECT pixels;  // 8-point base units 6 x 13
  } cases[] = {
      {-1, "Button", BS_GROUPBOX, "Options", {6, 6, 294, 71}},
      {kCheck, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, "Tick", {12, 42, 72, 58}},
      {kCombo, "ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", {90, 22, 210, 119}},
      {kSlider, "msctls_trackbar32", 0x18 | WS_TABSTOP, "", {90, 48, 210, 67}},
      {kTicks, "msctls_trackbar32", 0x5, "", {90, 74, 210, 109}},
      {kList, "SysListView32", 0xC809 | WS_BORDER, "", {12, 113, 192, 178}},
      {kOffSlider, "msctls_trackbar32", 0x18 | WS_DISABLED, "", {210, 139, 270, 158}},
  };
  Run([&](HWND d) {
    for (const auto& c : cases) {
      HWND control = GetDlgItem(d, c.id);
      // A failed ASSERT leaves only this lambda. Run still presses OK afterwards, so the dialog
      // closes and the test does not hang.
      ASSERT_NE(control, nullptr) << c.id;
      EXPECT_EQ(GetDlgCtrlID(control), c.id);
      char cls[32] = "", text[32] = "";
      GetClassNameA(control, cls, sizeof(cls));
      GetWindowTextA(control, text, sizeof(text));
      EXPECT_STREQ(cls, c.className) << c.id;
      EXPECT_STREQ(text, c.text) << c.id;
      // Compares the complete style word, so an extra bit fails just as a missing one does.
      EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)), WS_CHILD | WS_VISIBLE | c.style) << c.id;
      RECT r = ClientRectOf(d, control);
      EXPECT_EQ(r.left, c.pixels.left) << c.id;
      EXPECT_EQ(r.top, c.pixels.top) << c.id;
      EXPECT_EQ(r.right, c.pixels.right) << c.id;
      EXPECT_EQ(r.bottom, c.pixels.bottom) << c.id;
    }
    // Both texts of id -1 exist; the label is the second.
    HWND label = GetWindow(GetDlgItem(d, -1), GW_HWNDNEXT);
    EXPECT_EQ(GetDlgCtrlID(label), -1);
    char text[16] = "";
    GetWindowTextA(label, text, sizeof(text));
    EXPECT_STREQ(text, "Label");
    EXPECT_EQ(GetDlgItem(d, 99), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  });
}

// Each case opens a new dialog, acts through the driver and compares both the messages the dialog
// heard and the states read at OK. A case that leaves a control alone expects its initial state:
// unchecked, CB_ERR for no selection, position 0 and no selected rows.
TEST_F(DialogControls, DriverActsLikeAUserAndTheDialogHearsItInOrder) {
  const struct {
    const char* what;
    std::function<bool(HWND)> act;
    std::vector<std::string> messages;
    UINT check;
    LRESULT selection, position, selectedRows;
    const char* comboText;
  } cases[] = {
      {"tick",
       [](HWND d) { return platform_testing::ClickDialogButton(d, kCheck); },
       {"WM_COMMAND 20 0 from 20"},
       BST_CHECKED, CB_ERR, 0, 0, ""},
      {"tick twice",
       [](HWND d) {
         // The second click runs only if the first succeeded. Two clicks toggle the box back to
         // unchecked but still send two messages.
         return platform_testing::ClickDialogButton(d, kCheck) && platform_testing::ClickDialogButton(d, kCheck);
       },
       {"WM_COMMAND 20 0 from 20", "WM_COMMAND 20 0 from 20"},
       BST_UNCHECKED, CB_ERR, 0, 0, ""},
      {"pick",
       [](HWND d) { return platform_testing::PickDialogListItem(d, kCombo, 2); },
       {"WM_COMMAND 21 1 from 21", "WM_COMMAND 21 9 from 21"},
       BST_UNCHECKED, 2, 0, 0, "1024 x 768"},
      {"slide past the end",
       [](HWND d) { return platform_testing::MoveDialogTrackbar(d, kSlider, 150); },
       {"WM_HSCROLL 4 100 from 22"},
       BST_UNCHECKED, CB_ERR, 100, 0, ""},
      {"select rows",
       [](HWND d) { return platform_testing::SelectDialogListRows(d, kList, {2, 0}); },
       {"LVN_ITEMCHANGED 2 0->2 from 24", "LVN_ITEMCHANGED 0 0->2 from 24"},
       BST_UNCHECKED, CB_ERR, 0, 2, ""},
      {"select again",
       [](HWND d) {
         // The second call leaves just row 1 selected. Row 1 already was, so it sends nothing, and
         // only row 0 reports a change, from 2 to 0.
         return platform_testing::SelectDialogListRows(d, kList, {0, 1}) &&
                platform_testing::SelectDialogListRows(d, kList, {1});
       },
       {"LVN_ITEMCHANGED 0 0->2 from 24", "LVN_ITEMCHANGED 1 0->2 from 24", "LVN_ITEMCHANGED 0 2->0 from 24"},
       BST_UNCHECKED, CB_ERR, 0, 1, ""},
      {"refused: disabled, missing, other class, outside the list",
       [](HWND d) {
         // Each refused call must return false, so the chain is true only if none of them acted.
         // The row list {0, 3} is refused as a whole: row 3 does not exist, and the empty message
         // list shows that row 0 was not selected first. The last call passes a control as the
         // dialog, which has no child 20.
         return !platform_testing::ClickDialogButton(d, kOff) && !platform_testing::MoveDialogTrackbar(d, kOffSlider, 3) &&
                !platform_testing::ClickDialogButton(d, 99) && !platform_testing::PickDialogListItem(d, kSlider, 0) &&
                !platform_testing::PickDialogListItem(d, kCombo, 3) &&
                !platform_testing::SelectDialogListRows(d, kList, {0, 3}) &&
                !platform_testing::ClickDialogButton(GetDlgItem(d, kCheck), kCheck);
       },
       {},
       BST_UNCHECKED, CB_ERR, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test, not once per case, so the log is cleared here too.
    g_seen = Seen();
    // Starts as false so that an action that never ran also fails the case. Capturing it by
    // reference works because Run returns only after the dialog has closed.
    bool acted = false;
    EXPECT_EQ(Run([&](HWND d) { acted = c.act(d); }), IDOK) << c.what;
    EXPECT_TRUE(acted) << c.what;
    EXPECT_EQ(g_seen.messages, c.messages) << c.what;
    EXPECT_EQ(g_seen.check, c.check) << c.what;
    EXPECT_EQ(g_seen.selection, c.selection) << c.what;
    EXPECT_EQ(g_seen.position, c.position) << c.what;
    EXPECT_EQ(g_seen.selectedRows, c.selectedRows) << c.what;
    EXPECT_EQ(g_seen.comboText, c.comboText) << c.what;
  }
}

// Gives each test an invisible parent window for single controls, so messages can be sent without
// a dialog procedure or template.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    parent_ = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Destroying the parent also destroys its child windows, which is why the tests never destroy
    // the controls they make.
    DestroyWindow(parent_);
    platform_testing::ResetAll();
  }
  // For a child window the menu argument carries the control id. Controls made without an id all
  // share 7, so tests address them by handle unless an id is given or only one has it.
  HWND Make(const char* className, DWORD style, intptr_t id = 7) {
    return CreateWindowExA(0, className, "", WS_CHILD | style, 0, 0, 100, 20, parent_,
                           reinterpret_cast<HMENU>(id), nullptr, nullptr);
  }
  HWND parent_ = nullptr;
};

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessageA(hwnd, msg, wParam, lParam);
}
LPARAM Text(const char* text) { return reinterpret_cast<LPARAM>(text); }

TEST_F(Controls, ComboAnswersOutOfRangeIndexesAndResetLikeThePlatform) {
  HWND combo = Make("ComboBox", CBS_DROPDOWNLIST);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(Send(combo, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, Text("Zeta")), 0);
  EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, Text("Alpha")), 1);  // unsorted: insertion order
  EXPECT_EQ(Send(combo, CB_SETITEMDATA, 1, 4242), CB_OKAY);
  EXPECT_EQ(Send(combo, CB_SETITEMDATA, 2, 1), CB_ERR);
  EXPECT_EQ(Send(combo, CB_GETITEMDATA, 1), 4242);
  EXPECT_EQ(Send(combo, CB_GETITEMDATA, 0), 0);
  // As an unsigned WPARAM, -1 becomes a huge index, which must be rejected like any other index
  // past the end.
  EXPECT_EQ(Send(combo, CB_GETITEMDATA, static_cast<WPARAM>(-1)), CB_ERR);
  EXPECT_EQ(Send(combo, CB_GETLBTEXTLEN, 0), 4);
  char text[16] = "";
  EXPECT_EQ(Send(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "Alpha");
  EXPECT_EQ(Send(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), CB_ERR);
  EXPECT_EQ(Send(combo, CB_SETCURSEL, 1), 1);
  EXPECT_EQ(Send(combo, CB_GETCURSEL), 1);
  GetWindowTextA(combo, text, sizeof(text));
  EXPECT_STREQ(text, "Alpha");
  // An index outside the list clears the selection.
  EXPECT_EQ(Send(combo, CB_SETCURSEL, 5), CB_ERR);
  EXPECT_EQ(Send(combo, CB_GETCURSEL), CB_ERR);
  // Selects an item first, so that the reset has a selection and a window text to clear.
  Send(combo, CB_SETCURSEL, 0);
  EXPECT_EQ(Send(combo, CB_RESETCONTENT), CB_OKAY);
  EXPECT_EQ(Send(combo, CB_GETCOUNT), 0);
  EXPECT_EQ(Send(combo, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(combo, CB_GETITEMDATA, 0), CB_ERR);
  EXPECT_EQ(GetWindowTextLengthA(combo), 0);
  // After a reset, a new first item starts with no data.
  EXPECT_EQ(Send(combo, CB_ADDSTRING, 0, Text("Beta")), 0);
  EXPECT_EQ(Send(combo, CB_GETITEMDATA, 0), 0);
  // A sorted list places by text, ignoring case, and the selection follows its item.
  HWND sorted = Make("ComboBox", CBS_DROPDOWNLIST | CBS_SORT);
  Send(sorted, CB_ADDSTRING, 0, Text("b"));
  Send(sorted, CB_SETCURSEL, 0);
  EXPECT_EQ(Send(sorted, CB_ADDSTRING, 0, Text("A")), 0);
  EXPECT_EQ(Send(sorted, CB_ADDSTRING, 0, Text("c")), 2);
  EXPECT_EQ(Send(sorted, CB_GETCURSEL), 1);
}

TEST_F(Controls, TrackbarClampsItsPositionToTheRange) {
  HWND slider = Make(TRACKBAR_CLASSA, TBS_AUTOTICKS | TBS_TOP);
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(Send(slider, TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Send(slider, TBM_GETRANGEMAX), 100);
  Send(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
  const struct {
    LPARAM set;
    // The cases share one slider, and the last one leaves it at 4. The narrowing below to 1..3
    // relies on that to show the position drop to 3.
    LRESULT got;
  } cases[] = {{2, 2}, {9, 4}, {-3, 0}, {4, 4}};
  for (const auto& c : cases) {
    Send(slider, TBM_SETPOS, TRUE, c.set);
    EXPECT_EQ(Send(slider, TBM_GETPOS), c.got) << c.set;
  }
  // Narrowing the range pulls the position in.
  Send(slider, TBM_SETRANGE, TRUE, MAKELPARAM(1, 3));
  EXPECT_EQ(Send(slider, TBM_GETPOS), 3);
  // The minimum is raised to 5 while the maximum is still 3, so the position is checked only after
  // the maximum has become 10. The old position 3 then has to end at the new minimum, 5.
  Send(slider, TBM_SETRANGEMIN, TRUE, 5);
  Send(slider, TBM_SETRANGEMAX, TRUE, 10);
  EXPECT_EQ(Send(slider, TBM_GETPOS), 5);
}

TEST_F(Controls, ListViewDeletesShiftLaterRowsAndTheSelectionFollows) {
  HWND list = Make(WC_LISTVIEWA, 0xC809);
  ASSERT_NE(list, nullptr);
  // 8 letters and 98 spaces make 106 characters. The expected width of 8 * 106 = 848 pixels means
  // a fixed 8 pixels per character, with spaces counted.
  const std::string header = "FileName" + std::string(98, ' ');
  EXPECT_EQ(Send(list, LVM_GETSTRINGWIDTHA, 0, Text(header.c_str())), 8 * 106);
  LVCOLUMNA column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = 8 * 106 + 15;
  column.pszText = const_cast<char*>(header.c_str());
  EXPECT_EQ(Send(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
  EXPECT_EQ(Send(list, LVM_GETCOLUMNWIDTH, 0), 8 * 106 + 15);
  EXPECT_EQ(Send(list, LVM_GETCOLUMNWIDTH, 1), 0);

  LVITEMA item{};
  item.mask = LVIF_TEXT;
  for (const char* text : {"a", "b", "c", "d", "e"}) {
    // Using the current row count as the index appends, so the rows stay in the order "a" to "e".
    item.iItem = static_cast<int>(Send(list, LVM_GETITEMCOUNT));
    item.pszText = const_cast<char*>(text);
    Send(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
  LVITEMA select{};
  // Only bits in stateMask are changed, so it stays set when the selection is cleared further down
  // with a state of 0.
  select.stateMask = LVIS_SELECTED;
  select.state = LVIS_SELECTED;
  for (WPARAM row : {1, 3}) Send(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&select));
  EXPECT_EQ(Send(list, LVM_GETSELECTEDCOUNT), 2);

  // Row 1 is "b", one of the two selected rows, so the count falls to 1. "d" moves from row 3 to
  // row 2 and must take its selection along.
  EXPECT_EQ(Send(list, LVM_DELETEITEM, 1), TRUE);
  EXPECT_EQ(Send(list, LVM_DELETEITEM, 9), FALSE);
  EXPECT_EQ(Send(list, LVM_GETITEMCOUNT), 4);
  EXPECT_EQ(Send(list, LVM_GETSELECTEDCOUNT), 1);
  const struct {
    const char* text;
    UINT state;
  } rows[] = {{"a", 0}, {"c", 0}, {"d", LVIS_SELECTED}, {"e", 0}};
  for (int i = 0; i < 4; ++i) {
    char text[8] = "";
    LVITEMA read{};
    read.pszText = text;
    read.cchTextMax = sizeof(text);
    EXPECT_EQ(Send(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&read)), 1);
    EXPECT_STREQ(text, rows[i].text);
    // The lParam is a mask, so the reply holds the selected bit alone and can be compared
    // directly.
    EXPECT_EQ(Send(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED),
              static_cast<LRESULT>(rows[i].state));
  }
  // -1 applies to every row.
  select.state = 0;
  Send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&select));
  EXPECT_EQ(Send(list, LVM_GETSELECTEDCOUNT), 0);
  // Four rows remain, 0 to 3, so index 4 is the first one outside.
  EXPECT_EQ(Send(list, LVM_SETITEMSTATE, 4, reinterpret_cast<LPARAM>(&select)), FALSE);
}

// Covers button check states, the calls that reach a control through its parent and id, and
// InitCommonControlsEx. The box has id 7 and the push button 9, which leaves 8 as the missing id.
TEST_F(Controls, CheckBoxesAndDialogItemCalls) {
  HWND box = Make("Button", BS_AUTOCHECKBOX);
  HWND push = Make("Button", BS_PUSHBUTTON, 9);
  EXPECT_TRUE(CheckDlgButton(parent_, 7, BST_CHECKED));
  EXPECT_EQ(Send(box, BM_GETCHECK), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 7), static_cast<UINT>(BST_CHECKED));
  Send(push, BM_SETCHECK, BST_CHECKED);
  EXPECT_EQ(Send(push, BM_GETCHECK), BST_UNCHECKED);  // a push button has no check state
  EnableWindow(box, FALSE);
  Send(box, BM_CLICK);  // a disabled button ignores the click
  // An accepted click would have toggled the box to unchecked, so a box that is still checked
  // proves the click was ignored.
  EXPECT_EQ(Send(box, BM_GETCHECK), BST_CHECKED);
  EXPECT_TRUE(SetDlgItemTextA(parent_, 7, "Renamed"));
  char text[4] = "xx";
  // The size includes the terminator: a 4-byte buffer takes 3 characters of "Renamed", and the
  // return value counts the copied ones.
  EXPECT_EQ(GetDlgItemTextA(parent_, 7, text, sizeof(text)), 3u);
  EXPECT_STREQ(text, "Ren");
  EXPECT_EQ(GetDlgItemTextA(parent_, 8, text, sizeof(text)), 0u);
  // The buffer still held "Ren", so a missing control must actively empty it and not just return
  // 0.
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(CheckDlgButton(parent_, 8, BST_CHECKED));

  INITCOMMONCONTROLSEX init{sizeof(init), ICC_BAR_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  // A size that does not match the structure is refused, and the refused call must not be
  // recorded: the list below holds only the first request.
  init.dwSize = 4;
  EXPECT_FALSE(InitCommonControlsEx(&init));
  EXPECT_EQ(platform_testing::CommonControlsRequested(), std::vector<DWORD>{ICC_BAR_CLASSES});
}

// The class word BUTTON becomes the class name "Button", named and numeric styles are combined,
// and WS_CHILD and WS_VISIBLE are added although the statement does not mention them.
TEST(DialogTemplateText, ControlStatementTakesAClassWordAndStylesBeforeThePlace) {
  dialogs::DialogTemplate t;
  std::string error;
  ASSERT_TRUE(dialogs::ParseDialogTemplate(
      "DIALOG 0 0 1 1\nCONTROL \"t\", -1, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | 0x100, 1, 2, 3, 4\n", &t, &error))
      << error;
  ASSERT_EQ(t.controls.size(), 1u);
  EXPECT_EQ(t.controls[0].className, "Button");
  EXPECT_EQ(t.controls[0].id, -1);
  EXPECT_EQ(t.controls[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP | 0x100));
  EXPECT_EQ(t.controls[0].cy, 4);
}

// The playlist editor's request: ten filter pairs, the first chosen, 64 KB of names.
struct OpenFileCall {
  // The explicit length 34 keeps the embedded nulls; without it the string would stop after "All".
  // The added null ends the list with an empty entry.
  std::string filter = std::string("All\0*.mp3;*.ogg\0MP3 (*.mp3)\0*.mp3\0", 34) + '\0';
  std::vector<char> buffer = std::vector<char>(65535, 'x');
  char title[261] = "";
  // Points into this object's own filter, buffer and title, so a copied OpenFileCall would still
  // refer to the original's storage.
  OPENFILENAMEA ofn{};
  OpenFileCall(HWND owner, DWORD flags, DWORD size = 65535) {
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = size;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof(title);
    ofn.lpstrDefExt = "*.*";
    ofn.Flags = flags;
  }
  BOOL Call() { return GetOpenFileNameA(&ofn); }
  // Copies a fixed 32 bytes so that embedded nulls survive. The buffer starts filled with 'x', so
  // an expected null at the end matches only if the call wrote it.
  std::string Result() const { return std::string(buffer.data(), 32); }
};

// Each case queues an answer, makes one call and checks the outcome and the recorded request. The
// case with no answer comes after answered ones, so it also shows that an earlier answer is not
// used again.
TEST_F(Controls, OpenFileDialogAnswersThroughTheSeam) {
  const DWORD multi = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  EXPECT_EQ(multi, 0x81A00u);
  const struct {
    const char* what;
    std::function<void()> answer;
    DWORD flags, size;
    BOOL ok;
    DWORD error;
    // For two names it is the folder, each name, and a closing extra null: 8 + 1 + 5 + 1 + 5 + 1 +
    // 1 = 22 bytes. A size of 21 is thus one byte short, and the buffer then starts with the
    // needed size, 22 or 0x16, low byte first.
    std::string result;  // the buffer's first bytes
    // Where the first file name starts. It is 9 in each successful case, because "C:\Music" has 8
    // characters followed by either a null or a backslash.
    WORD fileOffset;
  } cases[] = {
      {"two names of one folder", [] { platform_testing::AnswerOpenFiles("C:\\Music", {"a.mp3", "b.ogg"}); },
       multi, 65535, TRUE, 0, std::string("C:\\Music\0a.mp3\0b.ogg\0\0", 22), 9},
      {"one path", [] { platform_testing::AnswerOpenFile("C:\\Music\\list.m3u"); }, multi, 65535, TRUE, 0,
       std::string("C:\\Music\\list.m3u\0", 18), 9},
      {"several names without multi-select give the first", [] {
         // The folder's own trailing backslash must not be doubled, and the second name is
         // dropped.
         platform_testing::AnswerOpenFiles("C:\\Music\\", {"a.mp3", "b.ogg"});
       },
       OFN_FILEMUSTEXIST, 65535, TRUE, 0, std::string("C:\\Music\\a.mp3\0", 15), 9},
      {"cancel by default", [] {}, multi, 65535, FALSE, 0, "", 0},
      {"cancel", [] { platform_testing::CancelOpenFile(); }, multi, 65535, FALSE, 0, "", 0},
      {"buffer too small", [] { platform_testing::AnswerOpenFiles("C:\\Music", {"a.mp3", "b.ogg"}); }, multi, 21,
       FALSE, FNERR_BUFFERTOOSMALL, std::string("\x16\0", 2), 0},
  };
  size_t calls = 0;
  for (const auto& c : cases) {
    c.answer();
    OpenFileCall call(parent_, c.flags, c.size);
    EXPECT_EQ(call.Call(), c.ok) << c.what;
    // Separates a cancel from a failure: both return FALSE, but a cancel leaves the error at 0.
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.what;
    if (!c.result.empty()) {
      EXPECT_EQ(call.Result().substr(0, c.result.size()), c.result) << c.what;
    }
    if (c.ok) {
      EXPECT_EQ(call.ofn.nFileOffset, c.fileOffset) << c.what;
    }
    auto requests = platform_testing::OpenFileRequests();
    // The request list grows over the whole test. Each call must add exactly one entry, cancelled
    // and failed calls included, and only then is the last entry the one for this case.
    ASSERT_EQ(requests.size(), ++calls) << c.what;
    const auto& request = requests.back();
    EXPECT_EQ(request.owner, parent_);
    EXPECT_EQ(request.flags, c.flags);
    const std::vector<std::pair<std::string, std::string>> filters = {{"All", "*.mp3;*.ogg"},
                                                                       {"MP3 (*.mp3)", "*.mp3"}};
    EXPECT_EQ(request.filters, filters);
    EXPECT_EQ(request.filterIndex, 1u);
    EXPECT_EQ(request.maxFile, c.size);
    EXPECT_EQ(request.maxFileTitle, 261u);
    EXPECT_EQ(request.defaultExtension, "*.*");
  }
  OPENFILENAMEA wrong{};
  wrong.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&wrong));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

}  // namespace

namespace {

// Replays the kept inputs of the dialog template fuzz target.
TEST(DialogTemplateText, FuzzSeedsHold) {
  const std::string dir = std::string(RESOURCE_DATA_DIR) + "/../../fuzz/seeds/dialog_template";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps the bytes exact; text mode on Windows would translate line ends and change
    // the input.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    EXPECT_TRUE(DialogTemplateReadingHolds(all.str())) << entry.path();
    ++seeds;
  }
  // Without a minimum, an empty seed folder would let the test pass with nothing checked.
  EXPECT_GE(seeds, 4u);
}

}  // namespace
