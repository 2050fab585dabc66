// The notification-area icons and popup menus.
#include <platform_testing.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace {

struct Menu {
  std::vector<platform_testing::MenuItemRecord> items;
  std::vector<HMENU> submenus;  // per item, null when none
  UINT defaultItem = static_cast<UINT>(-1);
};

struct State {
  std::vector<NOTIFYICONDATAA> icons;
  std::vector<platform_testing::TrayBalloonRecord> balloons;
  std::map<uintptr_t, Menu> menus;
  uintptr_t nextMenu = 0x20000;
  std::deque<UINT> choices;
  std::vector<platform_testing::MenuShownRecord> shown;
};

std::mutex g_mutex;
State& St() {
  // Allocated once and never deleted, so calls made during static destruction still find it.
  static auto* state = new State;
  return *state;
}

void ResetTray() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Assigning a fresh State also puts nextMenu back to its start, so handle values given out
  // before a reset can come up again.
  St() = State{};
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetTray); }
} g_registrar;

// strnlen stops at the field's size, so a text that fills its array without a terminator is not
// read past its end.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The caller must hold g_mutex, and the pointer lasts only until icons grows or shrinks, since it
// points into the vector.
NOTIFYICONDATAA* FindIcon(HWND hwnd, UINT id) {
  for (auto& icon : St().icons)
    if (icon.hWnd == hwnd && icon.uID == id) return &icon;
  return nullptr;
}

Menu* FindMenu(HMENU menu) {
  auto it = St().menus.find(reinterpret_cast<uintptr_t>(menu));
  return it == St().menus.end() ? nullptr : &it->second;
}

// The item by command or by position, as the flags say.
platform_testing::MenuItemRecord* FindItem(Menu* m, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  // MF_BYCOMMAND is zero, so the absence of MF_BYPOSITION means a search by id. The first match
  // among this menu's own items wins, and separators are passed over because their id names no
  // command.
  for (auto& i : m->items)
    if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
  return nullptr;
}

UINT Track(HMENU menu, UINT flags, int x, int y, HWND owner) {
  UINT chosen = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Menu* m = FindMenu(menu);
    if (!m) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return 0;
    }
    // Each menu shown uses up one queued choice, even one refused below. An empty queue or a
    // queued 0 counts as dismissing the menu. An unknown menu has already returned, leaving the
    // queue as it was.
    if (!St().choices.empty()) {
      chosen = St().choices.front();
      St().choices.pop_front();
    }
    if (chosen) {
      auto* item = FindItem(m, chosen, MF_BYCOMMAND);
      // An item that is missing, grayed or disabled cannot be picked, so the choice becomes a
      // dismissal and is recorded as 0.
      if (!item || (item->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;
    }
    // The items are copied, so later changes to the menu do not alter the record.
    St().shown.push_back({m->items, flags, x, y, owner, chosen});
  }
  // Without TPM_RETURNCMD the result only says the menu was shown, and the command travels to the
  // owner as WM_COMMAND. With it the id itself is returned and nothing is posted.
  if (!(flags & TPM_RETURNCMD)) {
    if (chosen) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
  }
  return chosen;
}

}  // namespace

namespace platform_testing {

std::vector<TrayIconRecord> TrayIcons() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<TrayIconRecord> out;
  for (const auto& i : St().icons)
    out.push_back({i.hWnd, i.uID, i.uCallbackMessage, i.hIcon, Field(i.szTip, sizeof(i.szTip))});
  return out;
}

std::vector<TrayBalloonRecord> TrayBalloonsShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().balloons;
}

bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT callback;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* icon = FindIcon(hwnd, id);
    // An icon that never supplied a callback message has nothing to post, so the click fails.
    if (!icon || !(icon->uFlags & NIF_MESSAGE)) return false;
    callback = icon->uCallbackMessage;
  }
  return PostMessageA(hwnd, callback, id, mouseMessage) != FALSE;
}

void RestartTaskbar() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The icons go before the broadcast; otherwise a window answering it with NIM_ADD would be
    // refused because its old icon was still listed.
    St().icons.clear();
  }
  UINT created = RegisterWindowMessageA("TaskbarCreated");
  for (HWND h : winlayer::LocalTopLevelWindows()) PostMessageA(h, created, 0, 0);
}

void ChooseMenuItem(UINT id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  St().choices.push_back(id);
}

std::vector<MenuShownRecord> MenusShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().shown;
}

}  // namespace platform_testing

extern "C" {

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  // The size must reach dwState, so everything before it, including the whole szTip, is present.
  if (!data || data->cbSize < offsetof(NOTIFYICONDATAA, dwState)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t fault = 0;
  if (layer::TakeFault("Shell_NotifyIconA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return FALSE;
  }
  // An icon is found by its window and uID; only a deletion may name a window that is gone.
  if (message != NIM_DELETE && !IsWindow(data->hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the bytes the caller says it filled count.
  NOTIFYICONDATAA in{};
  // Fields beyond the caller's cbSize stay zero, and a cbSize larger than this structure is cut to
  // fit.
  std::memcpy(&in, data, std::min<size_t>(data->cbSize, sizeof(in)));
  std::lock_guard<std::mutex> lock(g_mutex);
  NOTIFYICONDATAA* icon = FindIcon(in.hWnd, in.uID);
  switch (message) {
    case NIM_ADD:
      if (icon) return FALSE;
      St().icons.push_back(NOTIFYICONDATAA{});
      // Taken again after push_back, which may have moved the vector's storage.
      icon = &St().icons.back();
      icon->cbSize = sizeof(NOTIFYICONDATAA);
      icon->hWnd = in.hWnd;
      icon->uID = in.uID;
      break;
    case NIM_MODIFY:
    case NIM_SETVERSION:
    case NIM_SETFOCUS:
      if (!icon) return FALSE;
      // These two only check that the icon exists; they change nothing in it.
      if (message != NIM_MODIFY) return TRUE;
      break;
    case NIM_DELETE:
      if (!icon) return FALSE;
      // Subtracting the vector's start turns the pointer from FindIcon into an index for erase.
      St().icons.erase(St().icons.begin() + (icon - St().icons.data()));
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // Flags add up over calls: an icon added with NIF_MESSAGE and then modified with NIF_TIP alone
  // has both, and keeps its callback message.
  icon->uFlags |= in.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (in.uFlags & NIF_MESSAGE) icon->uCallbackMessage = in.uCallbackMessage;
  if (in.uFlags & NIF_ICON) icon->hIcon = in.hIcon;
  if (in.uFlags & NIF_TIP) std::memcpy(icon->szTip, in.szTip, sizeof(in.szTip)), icon->szTip[127] = 0;
  // A balloon is logged, not stored in the icon, and only when the caller's structure extends past
  // the start of dwInfoFlags.
  if ((in.uFlags & NIF_INFO) && in.cbSize > offsetof(NOTIFYICONDATAA, dwInfoFlags)) {
    St().balloons.push_back({in.hWnd, in.uID, Field(in.szInfoTitle, sizeof(in.szInfoTitle)),
                             Field(in.szInfo, sizeof(in.szInfo)), in.dwInfoFlags, in.uTimeout});
  }
  return TRUE;
}

HMENU WINAPI CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Steps before use, so the first handle after a reset is 0x20004, the next 0x20008.
  uintptr_t value = (St().nextMenu += 4);
  St().menus[value] = Menu{};
  return reinterpret_cast<HMENU>(value);
}

HMENU WINAPI CreateMenu() { return CreatePopupMenu(); }

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  platform_testing::MenuItemRecord item{flags, id, ""};
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  m->items.push_back(item);
  // Pushed for every item, with null for plain ones, so submenus stays in step with items and
  // GetSubMenu can index it by position.
  m->submenus.push_back((flags & MF_POPUP) ? reinterpret_cast<HMENU>(id) : nullptr);
  return TRUE;
}

DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  auto* i = m ? FindItem(m, item, check) : nullptr;
  if (!i) return static_cast<DWORD>(-1);
  DWORD old = i->flags & MF_CHECKED;
  // Only the check mark bit is replaced; check also carries the by-position flag, which must not
  // leak into the item.
  i->flags = (i->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  auto* i = m ? FindItem(m, item, enable) : nullptr;
  if (!i) return -1;
  BOOL old = static_cast<BOOL>(i->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so passing neither enables the item again. The returned value
  // holds the earlier bits, with 0 meaning it was enabled.
  i->flags = (i->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL WINAPI SetMenuDefaultItem(HMENU menu, UINT item, UINT byPos) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  if (!m) return FALSE;
  // Cleared first so that at most one item is the default. An item that is not found therefore
  // leaves the menu with none, as -1 does on purpose.
  for (auto& i : m->items) i.flags &= ~static_cast<UINT>(MF_DEFAULT);
  if (item == static_cast<UINT>(-1)) return TRUE;
  auto* i = FindItem(m, item, byPos ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!i) return FALSE;
  i->flags |= MF_DEFAULT;
  return TRUE;
}

HMENU WINAPI GetSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->submenus.size()) return nullptr;
  return m->submenus[static_cast<size_t>(pos)];
}

int WINAPI GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

BOOL WINAPI DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Menu* m = FindMenu(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Copied because erasing the menu destroys the vector that m points into.
  std::vector<HMENU> subs = m->submenus;
  St().menus.erase(reinterpret_cast<uintptr_t>(menu));
  for (HMENU s : subs)
    if (s) St().menus.erase(reinterpret_cast<uintptr_t>(s));
  return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // With TPM_RETURNCMD this carries the chosen command id rather than a plain TRUE or FALSE.
  return static_cast<BOOL>(Track(menu, flags, x, y, owner));
}

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPVOID) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

}  // extern "C"
