// The built-in controls' own window procedures: check boxes, drop-down lists, trackbars and list
// views in report view. Each keeps its state beside the window record and answers the platform's
// messages; notifications go to the parent the way the platform sends them.

#include <commctrl.h>
#include <platform_testing.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/layer.h"
#include "window/window_state.h"

namespace dialogs {
namespace {

struct ComboItem {
  std::string text;
  LRESULT data = 0;
};

// Holds the text of the first column only. value is the number the program attaches when it
// inserts the row; notifications about the row's state hand it back.
struct ListRow {
  std::string text;
  UINT state = 0;
  LPARAM value = 0;
};

struct ListColumn {
  std::string text;
  int width = 0;
  int format = LVCFMT_LEFT;
};

// One record serves every kind; each kind uses its own fields.
struct ControlState {
  UINT check = BST_UNCHECKED;
  std::vector<ComboItem> items;
  // CB_ERR is negative, so the comparisons with item positions further down never match while
  // nothing is selected.
  int selection = CB_ERR;
  LONG rangeMin = 0, rangeMax = 100, position = 0;
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
};

// Guards both containers below. It is not recursive, and a parent's handler may send messages back
// to the control in the same thread, so the procedures release it before they notify the parent or
// call DefWindowProcA.
std::mutex g_mutex;
// The first lookup through [] creates a record with the defaults above. WM_NCDESTROY erases it, so
// a later window that gets the same handle starts fresh.
std::map<HWND, ControlState> g_controls;
std::vector<DWORD> g_commonControls;

void ResetControls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_controls.clear();
  g_commonControls.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetControls); }
} g_registrar;

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)); }

int IdOf(HWND hwnd) { return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID)); }

// Copies a text into a caller's buffer of `size` characters with its zero; the characters copied.
int CopyText(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // One place is kept for the zero: "report" into a buffer of 5 stores "repo" and returns 4.
  int n = std::min(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// The ordering that CBS_SORT lists use. The casts matter because std::tolower is undefined for
// negative values, which bytes above 127 become where char is signed.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Sends rather than posts, so the parent's handler has finished when this returns. Call it without
// g_mutex held, since the handler may query the control.
void Notify(HWND control, WORD code) {
  SendMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(IdOf(control), code),
               reinterpret_cast<LPARAM>(control));
}

bool IsCheckKind(DWORD style) {
  // The low four bits of the style hold the button kind. Push buttons and group boxes fall to the
  // default and have no check state.
  switch (style & 0xF) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case 0x4:  // radio button
    case 0x5:  // three-state
    case 0x6:  // automatic three-state
    case 0x9:  // automatic radio button
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case BM_GETCHECK: {
      if (!IsCheckKind(StyleOf(hwnd))) return BST_UNCHECKED;
      std::lock_guard<std::mutex> lock(g_mutex);
      return static_cast<LRESULT>(g_controls[hwnd].check);
    }
    case BM_SETCHECK:
      if (IsCheckKind(StyleOf(hwnd))) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_controls[hwnd].check = static_cast<UINT>(wParam) & 3;
      }
      return 0;
    case BM_CLICK: {
      // A disabled button neither changes its state nor notifies the parent.
      if (!IsWindowEnabled(hwnd)) return 0;
      DWORD kind = StyleOf(hwnd) & 0xF;
      if (kind == BS_AUTOCHECKBOX || kind == 0x6) {
        std::lock_guard<std::mutex> lock(g_mutex);
        UINT& check = g_controls[hwnd].check;
        // An automatic check box flips between two states; the three-state kind goes 0, 1, 2 and
        // back to 0.
        check = kind == BS_AUTOCHECKBOX ? (check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED) : (check + 1) % 3;
      }
      // The lock ended with the block above, and the new state is already stored, so a parent that
      // sends BM_GETCHECK from its handler reads the state after the click.
      Notify(hwnd, BN_CLICKED);
      return 0;
    }
    default:
      break;
  }
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_controls.erase(hwnd);
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Queries and failures return from inside the lock. Cases that may change the shown text set
// showChanged and break, so that the text is updated once the lock is released; messages without a
// case set passOn and reach DefWindowProcA the same way. No case notifies the parent.
LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The step through INT_PTR keeps a wParam of -1 as -1, which CB_INSERTSTRING takes as "at the
  // end" and CB_SETCURSEL as "none".
  const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  std::string shown;  // the text the closed list shows after a change of selection
  bool showChanged = false, passOn = false;
  LRESULT result = CB_ERR;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ControlState& c = g_controls[hwnd];
    const int count = static_cast<int>(c.items.size());
    const bool valid = index >= 0 && index < count;
    switch (msg) {
      case CB_ADDSTRING:
      case CB_INSERTSTRING: {
        if (!lParam) return CB_ERR;
        ComboItem item{reinterpret_cast<const char*>(lParam), 0};
        int at = count;
        if (msg == CB_INSERTSTRING) {
          // An index equal to count is allowed and appends, as -1 does. CBS_SORT plays no part for
          // this message.
          if (index > count || index < -1) return CB_ERR;
          if (index >= 0) at = index;
        } else if (StyleOf(hwnd) & CBS_SORT) {
          // The new item goes behind those that compare equal: adding "pear" to Apple, Pear, Plum
          // gives position 2.
          at = static_cast<int>(std::upper_bound(c.items.begin(), c.items.end(), item,
                                                 [](const ComboItem& a, const ComboItem& b) {
                                                   return LessIgnoringCase(a.text, b.text);
                                                 }) -
                                c.items.begin());
        }
        c.items.insert(c.items.begin() + at, item);
        // The selection follows its item, not its position: with item 2 selected, an insertion at
        // 1 or 2 makes it 3, and one at 3 leaves it alone.
        if (c.selection >= at) ++c.selection;
        return at;
      }
      case CB_DELETESTRING:
        if (!valid) return CB_ERR;
        c.items.erase(c.items.begin() + index);
        // Deleting the selected item clears the selection and the shown text; deleting one before
        // it only moves the index down by one.
        if (c.selection == index) {
          c.selection = CB_ERR;
          showChanged = true;
        } else if (c.selection > index) {
          --c.selection;
        }
        // count was taken before the erase, so this is the number of items left.
        result = count - 1;
        break;
      case CB_GETCOUNT:
        return count;
      case CB_GETCURSEL:
        return c.selection;
      case CB_SETCURSEL:
        // An index outside the list clears the selection and answers CB_ERR.
        c.selection = valid ? index : CB_ERR;
        if (valid) shown = c.items[static_cast<size_t>(index)].text;
        showChanged = true;
        result = c.selection;
        break;
      case CB_GETLBTEXT:
        if (!valid || !lParam) return CB_ERR;
        std::strcpy(reinterpret_cast<char*>(lParam), c.items[static_cast<size_t>(index)].text.c_str());
        return static_cast<LRESULT>(c.items[static_cast<size_t>(index)].text.size());
      case CB_GETLBTEXTLEN:
        return valid ? static_cast<LRESULT>(c.items[static_cast<size_t>(index)].text.size()) : CB_ERR;
      case CB_GETITEMDATA:
        return valid ? c.items[static_cast<size_t>(index)].data : CB_ERR;
      case CB_SETITEMDATA:
        if (!valid) return CB_ERR;
        c.items[static_cast<size_t>(index)].data = lParam;
        return CB_OKAY;
      case CB_RESETCONTENT:
        c.items.clear();
        c.selection = CB_ERR;
        showChanged = true;
        result = CB_OKAY;
        break;
      default:
        // c refers to the erased record from here on and must not be used again.
        if (msg == WM_NCDESTROY) g_controls.erase(hwnd);
        passOn = true;
        break;
    }
  }
  if (passOn) return DefWindowProcA(hwnd, msg, wParam, lParam);
  // shown is empty unless CB_SETCURSEL picked a valid item, so clearing the selection also blanks
  // the text. Calling DefWindowProcA directly avoids a second pass through this procedure.
  if (showChanged) DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  return result;
}

// With low above high the result is low, which can happen while the limits are set one at a time.
// From a range of 0 to 100, a new minimum of 200 moves the position to 200, and a maximum of 300
// set after that leaves it there.
LONG Clamp(LONG value, LONG low, LONG high) { return std::max(low, std::min(value, high)); }

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages in this span without a case of their own answer 0 and do not reach DefWindowProcA.
  if (msg >= TBM_GETPOS && msg <= TBM_SETRANGEMAX) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ControlState& c = g_controls[hwnd];
    switch (msg) {
      case TBM_GETPOS:
        return c.position;
      case TBM_GETRANGEMIN:
        return c.rangeMin;
      case TBM_GETRANGEMAX:
        return c.rangeMax;
      case TBM_SETPOS:
        c.position = Clamp(static_cast<LONG>(lParam), c.rangeMin, c.rangeMax);
        return 0;
      case TBM_SETRANGE:
      case TBM_SETRANGEMIN:
      case TBM_SETRANGEMAX:
        // TBM_SETRANGE packs both limits into lParam, the minimum in the low word: 0x000A0002
        // means 2 to 10. The other two messages carry one limit in lParam and leave the other as
        // it was.
        if (msg != TBM_SETRANGEMAX) c.rangeMin = msg == TBM_SETRANGE ? LOWORD(lParam) : static_cast<LONG>(lParam);
        if (msg != TBM_SETRANGEMIN) c.rangeMax = msg == TBM_SETRANGE ? HIWORD(lParam) : static_cast<LONG>(lParam);
        // A narrower range pulls the position along: 15 becomes 10 when the range turns into 2 to
        // 10.
        c.position = Clamp(c.position, c.rangeMin, c.rangeMax);
        return 0;
      default:
        return 0;
    }
  }
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_controls.erase(hwnd);
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A change of one row, copied while the lock is held so that it can be announced after the lock is
// released.
struct StateChange {
  int row;
  UINT oldState, newState;
  LPARAM value;
};

// Tells the parent about each row whose state changed, in row order.
void NotifyStateChanges(HWND hwnd, const std::vector<StateChange>& changes) {
  for (const auto& change : changes) {
    NMLISTVIEW info{};
    info.hdr.hwndFrom = hwnd;
    info.hdr.idFrom = static_cast<UINT_PTR>(IdOf(hwnd));
    info.hdr.code = LVN_ITEMCHANGED;
    info.iItem = change.row;
    info.uNewState = change.newState;
    info.uOldState = change.oldState;
    info.uChanged = LVIF_STATE;
    info.lParam = change.value;
    // info lives in this loop's scope. That works because SendMessageA returns only after the
    // parent has handled the message; a posted pointer would outlive it.
    SendMessageA(GetParent(hwnd), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
  }
}

// Applies state bits to one row or, for -1, to all; a single-selection list drops the others'
// selection when a row becomes selected. False for a row outside the list.
bool SetRowState(ControlState& c, bool singleSelection, int row, UINT state, UINT mask,
                 std::vector<StateChange>* changes) {
  const int count = static_cast<int>(c.rows.size());
  if (row < -1 || row >= count) return false;
  std::vector<UINT> before;
  // The old states are kept so that the last loop reports the net effect: setting a bit that is
  // already set yields no change.
  for (const auto& r : c.rows) before.push_back(r.state);
  for (int i = 0; i < count; ++i) {
    if (row != -1 && i != row) continue;
    // Bits outside mask keep their value: a row in state 1, given state 2 with mask 2, ends in
    // state 3.
    c.rows[static_cast<size_t>(i)].state = (c.rows[static_cast<size_t>(i)].state & ~mask) | (state & mask);
  }
  // Runs only when this call sets LVIS_SELECTED. Moving the selection from row 0 to row 2 records
  // two changes, row 0 losing the bit and row 2 gaining it.
  if (singleSelection && row != -1 && (state & mask & LVIS_SELECTED))
    for (int i = 0; i < count; ++i)
      if (i != row) c.rows[static_cast<size_t>(i)].state &= ~static_cast<UINT>(LVIS_SELECTED);
  for (int i = 0; i < count; ++i) {
    const ListRow& r = c.rows[static_cast<size_t>(i)];
    if (r.state != before[static_cast<size_t>(i)])
      changes->push_back({i, before[static_cast<size_t>(i)], r.state, r.value});
  }
  return true;
}

// Most cases finish and return inside the lock. LVM_SETITEMSTATE breaks out instead, because its
// changes must be announced without the lock.
LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  const bool singleSelection = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
  std::vector<StateChange> changes;
  LRESULT result = 0;
  bool passOn = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ControlState& c = g_controls[hwnd];
    const int count = static_cast<int>(c.rows.size());
    const bool valid = index >= 0 && index < count;
    switch (msg) {
      case LVM_INSERTCOLUMNA: {
        const auto* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!column || index < 0) return -1;
        ListColumn added;
        // A field counts only if its mask bit is set; otherwise the column keeps its defaults of
        // no text, width 0 and left alignment.
        if ((column->mask & LVCF_TEXT) && column->pszText) added.text = column->pszText;
        if (column->mask & LVCF_WIDTH) added.width = std::max(0, column->cx);
        if (column->mask & LVCF_FMT) added.format = column->fmt;
        // An index past the end appends: with 2 columns, index 9 inserts at 2 and answers 2.
        int at = std::min(index, static_cast<int>(c.columns.size()));
        c.columns.insert(c.columns.begin() + at, added);
        return at;
      }
      case LVM_GETCOLUMNWIDTH:
        return index >= 0 && index < static_cast<int>(c.columns.size())
                   ? c.columns[static_cast<size_t>(index)].width
                   : 0;
      case LVM_SETCOLUMNWIDTH:
        if (index < 0 || index >= static_cast<int>(c.columns.size())) return FALSE;
        c.columns[static_cast<size_t>(index)].width = std::max(0, static_cast<int>(lParam));
        return TRUE;
      case LVM_GETSTRINGWIDTHA:
        // No font is measured. Each character counts as 8 units, so a five-letter word answers 40.
        return lParam ? 8 * static_cast<LRESULT>(std::strlen(reinterpret_cast<const char*>(lParam))) : 0;
      case LVM_INSERTITEMA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || item->iItem < 0 || item->iSubItem != 0) return -1;
        ListRow row;
        if ((item->mask & LVIF_TEXT) && item->pszText) row.text = item->pszText;
        if (item->mask & LVIF_PARAM) row.value = item->lParam;
        int at = std::min(item->iItem, count);
        c.rows.insert(c.rows.begin() + at, row);
        // Using SetRowState makes a row inserted as selected take the selection from the others in
        // a single-selection list.
        if (item->mask & LVIF_STATE)
          SetRowState(c, singleSelection, at, item->state, item->stateMask, &changes);
        changes.clear();  // a new row announces no change of state
        return at;
      }
      case LVM_DELETEITEM:
        if (!valid) return FALSE;
        c.rows.erase(c.rows.begin() + index);
        return TRUE;
      case LVM_DELETEALLITEMS:
        c.rows.clear();
        return TRUE;
      case LVM_GETITEMCOUNT:
        return count;
      case LVM_GETSELECTEDCOUNT:
        return std::count_if(c.rows.begin(), c.rows.end(),
                             [](const ListRow& r) { return (r.state & LVIS_SELECTED) != 0; });
      case LVM_GETITEMSTATE:
        return valid ? static_cast<LRESULT>(c.rows[static_cast<size_t>(index)].state & static_cast<UINT>(lParam))
                     : 0;
      case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        // An index of -1 changes all rows; other indexes outside the list fail and change nothing.
        if (!item || !SetRowState(c, singleSelection, index, item->state, item->stateMask, &changes))
          return FALSE;
        result = TRUE;
        break;
      }
      case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || !valid) return 0;
        // Rows keep no sub-items: other columns read empty.
        return CopyText(item->iSubItem == 0 ? c.rows[static_cast<size_t>(index)].text : std::string(),
                        item->pszText, item->cchTextMax);
      }
      default:
        if (msg == WM_NCDESTROY) g_controls.erase(hwnd);
        passOn = true;
        break;
    }
  }
  if (passOn) return DefWindowProcA(hwnd, msg, wParam, lParam);
  // The new states are stored and the lock is free, so the parent's handler can query the list and
  // sees the result.
  NotifyStateChanges(hwnd, changes);
  return result;
}

}  // namespace

WNDPROC BuiltInClassProc(const std::string& className) {
  const struct {
    const char* name;
    WNDPROC proc;
  } kProcs[] = {{"Button", &ButtonProc},
                {"ComboBox", &ComboBoxProc},
                {"msctls_trackbar32", &TrackbarProc},
                {"SysListView32", &ListViewProc}};
  // The comparison is exact, case included: "button" gets DefWindowProcA.
  for (const auto& p : kProcs)
    if (className == p.name) return p.proc;
  return &DefWindowProcA;
}

}  // namespace dialogs

extern "C" BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  std::lock_guard<std::mutex> lock(dialogs::g_mutex);
  // Only the requested class bits are noted, one entry for each accepted call, repeated values
  // included. A wrong size records nothing.
  dialogs::g_commonControls.push_back(init->dwICC);
  return TRUE;
}

namespace platform_testing {

std::vector<DWORD> CommonControlsRequested() {
  std::lock_guard<std::mutex> lock(dialogs::g_mutex);
  return dialogs::g_commonControls;
}

}  // namespace platform_testing
