// Modal dialog boxes: a template of the layer's own text format becomes a "#32770" window with its
// controls, and a modal loop runs on the caller's thread until EndDialog.
#include <platform_testing.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/layer.h"
#include "dialog/dialog_template.h"

namespace {

struct DialogState {
  DLGPROC proc = nullptr;
  std::atomic<bool> ended{false};
  INT_PTR result = 0;
  size_t record = 0;  // index in g_shown
};

std::mutex g_mutex;
std::map<HWND, std::shared_ptr<DialogState>> g_dialogs;
std::deque<std::function<void(HWND)>> g_actions;
std::vector<platform_testing::DialogRecord> g_shown;

void ResetDialogs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dialogs.clear();
  g_actions.clear();
  g_shown.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetDialogs); }
} g_registrar;

std::shared_ptr<DialogState> StateOf(HWND dialog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dialogs.find(dialog);
  return it == g_dialogs.end() ? nullptr : it->second;
}

std::string TemplateName(LPCSTR name) {
  if (!name) return "";
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  return name;
}

// The control with this id among the dialog's children, or null.
HWND ControlOf(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (static_cast<int>(GetWindowLongPtrA(child, GWLP_ID)) == id) return child;
  return nullptr;
}

bool IsButtonOfKind(HWND control, DWORD kind) {
  char cls[16] = "";
  GetClassNameA(control, cls, sizeof(cls));
  return lstrcmpiA(cls, "Button") == 0 &&
         (static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)) & 0xF) == kind;
}

void SendCommand(HWND dialog, int id) {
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
  auto state = StateOf(hwnd);
  if (state && state->proc) {
    INT_PTR handled = state->proc(hwnd, msg, wParam, lParam);
    if (msg == WM_INITDIALOG) return handled;
    if (handled) return 0;
  }
  if (msg == WM_CLOSE) {
    SendCommand(hwnd, IDCANCEL);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Dialog units to pixels for the template's font.
struct BaseUnits {
  int x, y;
};
BaseUnits BaseUnitsOf(const dialogs::DialogTemplate& t) {
  int points = (t.style & DS_SETFONT) ? t.fontPoints : 8;
  return {std::max(1, (6 * points + 4) / 8), std::max(1, (13 * points + 4) / 8)};
}
int ToPixelsX(int units, BaseUnits base) { return units * base.x / 4; }
int ToPixelsY(int units, BaseUnits base) { return units * base.y / 8; }

HWND CreateDialogWindow(const dialogs::DialogTemplate& t, HINSTANCE instance, HWND owner) {
  BaseUnits base = BaseUnitsOf(t);
  DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
  DWORD exStyle = (t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
  RECT rect{0, 0, ToPixelsX(t.cx, base), ToPixelsY(t.cy, base)};
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  int x, y;
  if (t.style & DS_CENTER) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (owner && GetMonitorInfoA(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &info))
      area = info.rcWork;
    else
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    x = area.left + ((area.right - area.left) - width) / 2;
    y = area.top + ((area.bottom - area.top) - height) / 2;
  } else {
    POINT origin{0, 0};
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
  for (HWND child = GetWindow(dialog, GW_CHILD); child && !first; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongA(child, GWL_STYLE) & WS_TABSTOP) first = child;
  const bool focusFirst =
      SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) != 0;
  bool ownerEnabled = owner && IsWindowEnabled(owner);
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
    state->record = g_shown.size();
    g_shown.push_back(record);
    if (!state->ended && !g_actions.empty()) {
      action = std::move(g_actions.front());
      g_actions.pop_front();
    }
  }
  if (action) action(dialog);

  while (!state->ended) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT ends the dialog and goes on to the caller's loop
      PostQuitMessage(static_cast<int>(msg.wParam));
      state->result = 0;
      break;
    }
    if (got < 0) break;
    if (DialogKey(dialog, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }

  if (ownerEnabled) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dialogs.erase(dialog);
  if (state->record < g_shown.size()) g_shown[state->record].result = state->result;
  return state->result;
}

extern "C" BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  auto state = StateOf(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->result = result;
  state->ended = true;
  return TRUE;
}

namespace platform_testing {

void OnNextDialog(std::function<void(HWND dialog)> action) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_actions.push_back(std::move(action));
}

bool PressDialogButton(HWND dialog, int id) {
  if (!StateOf(dialog)) return false;
  HWND control = ControlOf(dialog, id);
  if (control && !IsWindowEnabled(control)) return false;
  return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) !=
         FALSE;
}

std::vector<DialogRecord> DialogsShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shown;
}

}  // namespace platform_testing
