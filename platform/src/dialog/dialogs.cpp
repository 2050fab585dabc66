// Modal dialog boxes: a template of the layer's own text format becomes a "#32770" window with its
// controls, and a modal loop runs on the caller's thread until EndDialog.
#include <commctrl.h>
#include <platform_testing.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/layer.h"
#include "dialog/dialog_template.h"
#include "window/window_state.h"

namespace {

// Held through shared_ptr, so the modal loop and a caller of StateOf can go on using the state
// after the map's entry is gone.
struct DialogState {
  DLGPROC proc = nullptr;
  // The modal loop tests this between messages; EndDialog sets it after result, so a loop that
  // sees it true also sees the result.
  std::atomic<bool> ended{false};
  INT_PTR result = 0;
  size_t record = 0;  // index in g_shown
};

// Guards the maps, the queue, the records and the ticket counter below. It isn't recursive, so it
// must not be held while a window message is sent or a driver's action runs: both can come back
// into StateOf, which locks it.
std::mutex g_mutex;
std::map<HWND, std::shared_ptr<DialogState>> g_dialogs;
// Taken from the front, at most one for each dialog that opens.
std::deque<std::function<void(HWND)>> g_actions;
std::vector<platform_testing::DialogRecord> g_shown;
// What the driver posted into a modal loop: WM_NULL to the dialog with the ticket in lParam.
const WPARAM kDriverTicket = 0x44524956;  // "DRIV"
std::map<LPARAM, std::function<void()>> g_driverActions;
// ResetDialogs leaves this counter alone, so a ticket still in a message queue from before a reset
// can't match an action stored after it.
LPARAM g_nextTicket = 0;

void ResetDialogs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dialogs.clear();
  g_actions.clear();
  g_shown.clear();
  g_driverActions.clear();
}

// The constructor runs during static initialisation, which hooks ResetDialogs into the layer's
// reset without a call from elsewhere.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetDialogs); }
} g_registrar;

std::shared_ptr<DialogState> StateOf(HWND dialog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dialogs.find(dialog);
  return it == g_dialogs.end() ? nullptr : it->second;
}

// A resource named by integer has no string to read: the pointer itself is the number, so id 101
// becomes "#101".
std::string TemplateName(LPCSTR name) {
  if (!name) return "";
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  return name;
}

// The control with this id among the dialog's children, or null.
HWND ControlOf(HWND dialog, int id) {
  // Walks the direct children in Z order, which CreateDialogWindow makes the template's order.
  // Where ids repeat, the first control wins.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (static_cast<int>(GetWindowLongPtrA(child, GWLP_ID)) == id) return child;
  return nullptr;
}

bool IsOfClass(HWND control, const char* className) {
  char cls[32] = "";
  GetClassNameA(control, cls, sizeof(cls));
  return lstrcmpiA(cls, className) == 0;
}

bool IsButtonOfKind(HWND control, DWORD kind) {
  // The low four bits of a button's style are one value for its kind, not separate flags, so they
  // are compared as a whole.
  return IsOfClass(control, "Button") && (static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)) & 0xF) == kind;
}

// Runs a driver's action once the dialog's loop takes the posted ticket.
bool PostDriverAction(HWND dialog, std::function<void()> action) {
  LPARAM ticket;
  {
    // The action is stored before its ticket is posted, because a dialog on another thread may
    // take the message at once.
    std::lock_guard<std::mutex> lock(g_mutex);
    ticket = ++g_nextTicket;
    g_driverActions[ticket] = std::move(action);
  }
  if (PostMessageA(dialog, WM_NULL, kDriverTicket, ticket)) return true;
  // Nothing will ever bring this ticket back, so the stored action is dropped here.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_driverActions.erase(ticket);
  return false;
}

// Returns false for a foreign WM_NULL or an unknown ticket, and the message then takes the usual
// way through DialogWindowProc.
bool RunDriverAction(WPARAM wParam, LPARAM ticket) {
  if (wParam != kDriverTicket) return false;
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_driverActions.find(ticket);
    if (it == g_driverActions.end()) return false;
    // Moved out and erased before it runs, so an action runs at most once, and runs unlocked
    // because it may send messages that need g_mutex.
    action = std::move(it->second);
    g_driverActions.erase(it);
  }
  action();
  return true;
}

// The enabled control of a running dialog that the driver may act on, or null.
HWND DrivableControl(HWND dialog, int id, const char* className) {
  if (!StateOf(dialog)) return nullptr;
  HWND control = ControlOf(dialog, id);
  if (!control || !IsWindowEnabled(control) || !IsOfClass(control, className)) return nullptr;
  return control;
}

void SendCommand(HWND dialog, int id) {
  // Sent, not posted, so the dialog procedure has answered by the time this returns. A dialog
  // without a control of this id still gets the command, with a null lParam.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(ControlOf(dialog, id)));
}

// The dialog's answer to Escape and Enter; true when the key was the dialog's.
bool DialogKey(HWND dialog, const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.hwnd != dialog && !IsChild(dialog, msg.hwnd))) return false;
  if (msg.wParam == VK_ESCAPE) {
    SendCommand(dialog, IDCANCEL);
    return true;
  }
  if (msg.wParam == VK_RETURN) {
    // Enter presses the first default push button among the children, or sends IDOK when there is
    // none. With a default button of id 7, the dialog procedure gets WM_COMMAND with 7.
    int id = IDOK;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (IsButtonOfKind(child, BS_DEFPUSHBUTTON)) {
        id = static_cast<int>(GetWindowLongPtrA(child, GWLP_ID));
        break;
      }
    SendCommand(dialog, id);
    return true;
  }
  return false;
}

LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NULL && RunDriverAction(wParam, lParam)) return 0;
  // Null until DialogBoxParamA registers the dialog, so messages sent while the controls are being
  // created go to DefWindowProcA and not to the caller's procedure.
  auto state = StateOf(hwnd);
  if (state && state->proc) {
    INT_PTR handled = state->proc(hwnd, msg, wParam, lParam);
    // Passed back as it is, zero included, because DialogBoxParamA reads it as the answer on
    // focus. For other messages nonzero only means handled, and the window returns 0.
    if (msg == WM_INITDIALOG) return handled;
    if (handled) return 0;
  }
  if (msg == WM_CLOSE) {
    // An unhandled close becomes a cancel command, so DefWindowProcA doesn't destroy the window
    // under the running loop; the dialog procedure decides whether to end.
    SendCommand(hwnd, IDCANCEL);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Dialog units to pixels for the template's font.
struct BaseUnits {
  int x, y;
};
// Scales a base of 6 by 13 pixels at 8 points, rounded to nearest. 8 points give 52/8 = 6 and
// 108/8 = 13; 10 points give 64/8 = 8 and 134/8 = 16. The floor of 1 keeps tiny fonts from
// collapsing the layout to zero.
BaseUnits BaseUnitsOf(const dialogs::DialogTemplate& t) {
  int points = (t.style & DS_SETFONT) ? t.fontPoints : 8;
  return {std::max(1, (6 * points + 4) / 8), std::max(1, (13 * points + 4) / 8)};
}
// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. At 8 points, 50 by 14 units become 300/4 = 75 by 182/8 = 22 pixels, rounded down.
int ToPixelsX(int units, BaseUnits base) { return units * base.x / 4; }
int ToPixelsY(int units, BaseUnits base) { return units * base.y / 8; }

HWND CreateDialogWindow(const dialogs::DialogTemplate& t, HINSTANCE instance, HWND owner) {
  BaseUnits base = BaseUnitsOf(t);
  // Without WS_VISIBLE the window stays hidden until WM_INITDIALOG has been answered; without
  // WS_CHILD it is a top-level window, and the handle passed at creation is its owner, not its
  // parent.
  DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
  DWORD exStyle = (t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
  RECT rect{0, 0, ToPixelsX(t.cx, base), ToPixelsY(t.cy, base)};
  // The template gives the size of the client area, so the frame and caption are added around it.
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  int x, y;
  if (t.style & DS_CENTER) {
    // The full screen is the starting value, which stays in use if the work area can't be read.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (owner && GetMonitorInfoA(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &info))
      area = info.rcWork;
    else
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    // A 400 pixel wide dialog in a work area from 0 to 1920 starts at (1920 - 400) / 2 = 760.
    x = area.left + ((area.right - area.left) - width) / 2;
    y = area.top + ((area.bottom - area.top) - height) / 2;
  } else {
    POINT origin{0, 0};
    // An uncentred position counts from the owner's client corner, or from the screen's corner
    // without an owner.
    if (owner) ClientToScreen(owner, &origin);
    x = origin.x + ToPixelsX(t.x, base);
    y = origin.y + ToPixelsY(t.y, base);
  }
  HWND dialog = CreateWindowExA(exStyle, "#32770", t.caption.c_str(), style, x, y, width, height, owner,
                                nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogWindowProc));
  for (const auto& c : t.controls) {
    HWND control = CreateWindowExA(0, c.className.c_str(), c.text.c_str(), c.style, ToPixelsX(c.x, base),
                                   ToPixelsY(c.y, base), ToPixelsX(c.cx, base), ToPixelsY(c.cy, base), dialog,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
    if (!control) {
      // Takes the controls created so far with it, so a dialog is either complete or not there.
      DestroyWindow(dialog);
      return nullptr;
    }
    // Controls keep the template's order, which is also the tab order.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return dialog;
}

bool LoadTemplate(HINSTANCE instance, LPCSTR name, dialogs::DialogTemplate* out) {
  HRSRC info = FindResourceA(instance, name, RT_DIALOG);
  HGLOBAL data = info ? LoadResource(instance, info) : nullptr;
  const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
  if (!bytes) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  std::string error;
  // The length comes from the resource's size, since resource data need not end in a null
  // character.
  if (!dialogs::ParseDialogTemplate(std::string(bytes, SizeofResource(instance, info)), out, &error)) {
    OutputDebugStringA(("Dialog template " + TemplateName(name) + ": " + error + "\n").c_str());
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

extern "C" INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                                          LPARAM initParam) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  owner = winlayer::FullHandle(owner);
  dialogs::DialogTemplate t;
  if (!LoadTemplate(instance, templateName, &t)) return -1;
  HWND dialog = CreateDialogWindow(t, instance, owner);
  if (!dialog) return -1;
  auto state = std::make_shared<DialogState>();
  state->proc = proc;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dialogs[dialog] = state;
  }

  HWND first = nullptr;
  // The first child with WS_TABSTOP is offered in wParam. It gets the focus only if the dialog
  // procedure answers WM_INITDIALOG with nonzero.
  for (HWND child = GetWindow(dialog, GW_CHILD); child && !first; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongA(child, GWL_STYLE) & WS_TABSTOP) first = child;
  const bool focusFirst =
      SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) != 0;
  // Remembered so that an owner that was already disabled, for instance by an outer modal dialog,
  // is not enabled when this one closes.
  bool ownerEnabled = owner && IsWindowEnabled(owner);
  // EndDialog may already have been called during WM_INITDIALOG. The dialog is then never shown,
  // its loop doesn't run and no queued action is used up, but it is still recorded.
  if (!state->ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (t.style & DS_SETFOREGROUND) SetForegroundWindow(dialog);
    // Activation gave the dialog itself the focus; the control gets it back.
    if (focusFirst && first) SetFocus(first);
    if (ownerEnabled) EnableWindow(owner, FALSE);
  }

  std::function<void(HWND)> action;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    platform_testing::DialogRecord record;
    record.templateName = TemplateName(templateName);
    record.caption = t.caption;
    GetWindowRect(dialog, &record.rect);
    // An index stays valid when a nested dialog's record makes the vector grow; a pointer would
    // not.
    state->record = g_shown.size();
    g_shown.push_back(record);
    if (!state->ended && !g_actions.empty()) {
      action = std::move(g_actions.front());
      g_actions.pop_front();
    }
  }
  // Runs on the dialog's own thread before its loop starts, so whatever the action posts is
  // handled by the loop below.
  if (action) action(dialog);

  while (!state->ended) {
    MSG msg;
    // No window filter: the thread's other windows keep getting their messages while the dialog is
    // up.
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT ends the dialog and goes on to the caller's loop
      PostQuitMessage(static_cast<int>(msg.wParam));
      state->result = 0;
      break;
    }
    if (got < 0) break;
    // A key the dialog answered is not dispatched, so the focused control never sees that Enter or
    // Escape.
    if (DialogKey(dialog, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }

  // Enabled before the dialog is destroyed, since Windows can't hand activation back to a disabled
  // owner and would pick another window.
  if (ownerEnabled) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Erased only after DestroyWindow, so the dialog procedure still receives the messages of its
  // destruction.
  g_dialogs.erase(dialog);
  // The bound check covers a reset that emptied the records while the dialog was open.
  if (state->record < g_shown.size()) g_shown[state->record].result = state->result;
  return state->result;
}

extern "C" BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  auto state = StateOf(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only marks the dialog as ended. The window lives on until the current message returns and the
  // loop in DialogBoxParamA sees the flag; a second call before that replaces the result.
  state->result = result;
  state->ended = true;
  return TRUE;
}

extern "C" {

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND control = ControlOf(dialog, id);
  if (!control) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return control;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID));
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  // A missing control also gives 0, which looks like a control's own 0; the last error set by
  // GetDlgItem tells of the missing one.
  return control ? SendMessageA(control, msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    // Leaves the caller an empty string instead of an untouched buffer when the control is
    // missing.
    if (text && max > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, text, max));
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  SendMessageA(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

}  // extern "C"

namespace platform_testing {

bool ClickDialogButton(HWND dialog, int id) {
  HWND button = DrivableControl(dialog, id, "Button");
  // True means the click was posted, not that it has happened: the button is checked now and
  // clicked later, on the dialog's thread.
  return button && PostDriverAction(dialog, [button] { SendMessageA(button, BM_CLICK, 0, 0); });
}

bool PickDialogListItem(HWND dialog, int id, int index) {
  HWND combo = DrivableControl(dialog, id, "ComboBox");
  if (!combo || index < 0 || index >= static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0))) return false;
  return PostDriverAction(dialog, [dialog, combo, id, index] {
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL sends the parent no notification, so the ones a user's pick would cause are
    // sent by hand.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
  });
}

bool MoveDialogTrackbar(HWND dialog, int id, int position) {
  HWND trackbar = DrivableControl(dialog, id, TRACKBAR_CLASSA);
  return trackbar && PostDriverAction(dialog, [dialog, trackbar, position] {
           SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
           // Read back because the trackbar clamps to its range: asked for 150 in a range of 0 to
           // 100, it reports 100, and that is what the dialog is told.
           LRESULT now = SendMessageA(trackbar, TBM_GETPOS, 0, 0);
           UINT scroll = (GetWindowLongA(trackbar, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
           SendMessageA(dialog, scroll, MAKEWPARAM(TB_THUMBPOSITION, now), reinterpret_cast<LPARAM>(trackbar));
         });
}

bool SelectDialogListRows(HWND dialog, int id, std::vector<int> rows) {
  HWND list = DrivableControl(dialog, id, WC_LISTVIEWA);
  if (!list) return false;
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row : rows)
    if (row < 0 || row >= count) return false;
  return PostDriverAction(dialog, [list, rows] {
    // Counted again, as the list may have changed between the check and the moment the action
    // runs.
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    LVITEMA item{};
    item.stateMask = LVIS_SELECTED;
    // First clears the selected rows that aren't wanted, then selects the wanted ones. With 0 and
    // 2 selected and 2 and 3 asked for, row 0 is cleared and row 2 never loses its selection. An
    // empty list of rows clears the selection.
    for (int row = 0; row < count; ++row)
      if (std::find(rows.begin(), rows.end(), row) == rows.end() &&
          SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED))
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    item.state = LVIS_SELECTED;
    for (int row : rows) SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  });
}

void OnNextDialog(std::function<void(HWND dialog)> action) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_actions.push_back(std::move(action));
}

bool PressDialogButton(HWND dialog, int id) {
  if (!StateOf(dialog)) return false;
  // A missing control is accepted, so IDCANCEL can be pressed in a dialog without such a button;
  // only a disabled control refuses.
  HWND control = ControlOf(dialog, id);
  if (control && !IsWindowEnabled(control)) return false;
  return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) !=
         FALSE;
}

std::vector<DialogRecord> DialogsShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A copy taken under the lock; a record's result is filled in only when its dialog closes.
  return g_shown;
}

}  // namespace platform_testing
