// Window classes and window records: creation, destruction, showing, placing and texts.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include <unistd.h>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

// Keeps the process's window classes and window records in one State and builds the Win32 window
// calls on it. CreateWindowExA goes through CreateWindowCore, which files the record, sends the
// creation messages and shows the window; ShowWindow and SetWindowPos meet in ApplyWindowPos. The
// working pattern is to read or change records under Lock(), release it, send messages, then look
// the window up again, because a window procedure may have destroyed it. DefWindowProcA turns
// finished position changes into WM_SIZE and WM_MOVE. Creating, destroying, restacking or
// reparenting a top-level window ends in PublishTopLevelWindows, so that other processes see it.
struct ClassRecord {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr, iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

// One set of tables for the whole process, shared by its threads and guarded by Lock(). Active,
// focus and capture are single values here, not one per thread; GetActiveWindow narrows the active
// window to the calling thread when it is asked.
struct State {
  // Keyed by the full 64-bit handle value. The records are shared pointers, so code that still
  // holds one after the lock is released keeps valid memory even when the window has been erased
  // meanwhile.
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  // Top of the z-order first, with the topmost windows ahead of the others as InsertAtTop places
  // them. It holds the layer's own top-level windows too, which LocalTopLevelWindows filters out
  // by their thread 0.
  std::vector<HWND> topLevel;
  std::map<std::string, ClassRecord> classes;  // by lower-case name
  ATOM nextAtom = 0xC000;
  HWND active = nullptr, focus = nullptr, capture = nullptr;
};

State& S() {
  static State* state = new State;  // never freed: windows may be touched during exit
  return *state;
}

// Counts the layer's own windows and the program's together, so handles generated for both kinds
// draw their low halves from one sequence.
std::atomic<uint32_t> g_nextWindow{0};

// A null text becomes an empty string, which lets UnregisterClassA lower a name before it has
// checked it. The cast to unsigned char is needed because std::tolower is undefined for negative
// char values.
std::string Lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* const kBuiltInClasses[] = {
    "Static", "Button", "Edit", "ComboBox", "ListBox", "msctls_trackbar32", "SysListView32", "#32770"};

// Drops the records without sending messages. The handle counter and nextAtom are left running, so
// handles and atoms handed out after a reset carry on from the earlier ones instead of starting
// over.
void ResetWindows() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  S().windows.clear();
  S().topLevel.clear();
  S().classes.clear();
  S().active = S().focus = S().capture = nullptr;
}

// Its constructor runs during static initialisation and hooks ResetWindows into the layer's reset
// before any window call needs it.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetWindows); }
} g_registrar;

// Frame insets a style gives: what AdjustWindowRectEx adds around the client area.
RECT FrameInsets(DWORD style, DWORD exStyle) {
  RECT in{0, 0, 0, 0};
  int frame = 0;
  // The widest frame wins and the widths do not add up. WS_CAPTION includes the WS_DLGFRAME and
  // WS_BORDER bits, so a caption without WS_THICKFRAME gets 3, and with it 8.
  if (style & WS_THICKFRAME)
    frame = 8;
  else if (style & WS_DLGFRAME)
    frame = 3;
  else if (style & WS_BORDER)
    frame = 1;
  if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
  in.left = in.right = in.bottom = in.top = frame;
  // WS_CAPTION is two bits, so both are compared; a plain WS_BORDER window gets no title bar. With
  // WS_THICKFRAME and WS_CAPTION the insets are 8 left, right and bottom, and 8 + 23 = 31 at the
  // top.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += 23;
  return in;
}

// Size of the client area with its origin at 0,0. An 800x600 window with WS_THICKFRAME and
// WS_CAPTION gives 800 - 16 = 784 by 600 - 31 - 8 = 561. A window smaller than its frame gives 0,
// not a negative size.
RECT ClientOf(const Window& w) {
  RECT in = FrameInsets(w.style, w.exStyle);
  RECT c{0, 0, (w.rect.right - w.rect.left) - in.left - in.right,
         (w.rect.bottom - w.rect.top) - in.top - in.bottom};
  if (c.right < 0) c.right = 0;
  if (c.bottom < 0) c.bottom = 0;
  return c;
}

// Screen position of a window's client origin.
POINT ClientOrigin(HWND hwnd) {
  POINT p{0, 0};
  // Adds up the offsets while climbing the parents, since each rectangle is relative to the
  // parent's client area. The climb ends at a top-level window, whose null parent has no record;
  // an unknown handle gives 0,0. Call it under Lock().
  while (auto w = FindWindowRecord(hwnd)) {
    RECT in = FrameInsets(w->style, w->exStyle);
    p.x += w->rect.left + in.left;
    p.y += w->rect.top + in.top;
    hwnd = w->parent;
  }
  return p;
}

// The z-order list the window stands in: the process's top-level list or its parent's children. It
// is null when the parent has no record, and the pointer may be used only while Lock() is held.
std::vector<HWND>* SiblingsOf(const Window& w) {
  if (!w.parent) return &S().topLevel;
  auto parent = FindWindowRecord(w.parent);
  return parent ? &parent->children : nullptr;
}

bool Exists(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return FindWindowRecord(hwnd) != nullptr;
}

// Entry check for the public calls that must set the last error. The lock is released on return,
// so the window can still vanish afterwards and the functions called next look it up again.
bool CheckWindow(HWND hwnd) {
  if (Exists(hwnd)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool IsTopLevel(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  return w && !w->parent;
}

// Gives 0 both for an unknown window and for one of the layer's own, which belong to no thread.
DWORD ThreadOf(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  return w ? w->thread : 0;
}

// Waits without limit for the answer, so it must be called without Lock(): the target may live on
// another thread that needs the lock before it can reply. The result starts at 0 for a message
// that produces none.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  SendLocal(hwnd, msg, wParam, lParam, INFINITE, &result);
  return result;
}

// Tells a window its size and client position when no position change has done so;
// CreateWindowCore uses it for windows created hidden. Everything is gathered under the lock first
// and sent after it is released.
void SendSizeAndMove(HWND hwnd) {
  RECT client{};
  POINT origin{};
  WPARAM kind = SIZE_RESTORED;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return;
    client = ClientOf(*w);
    RECT in = FrameInsets(w->style, w->exStyle);
    origin = {w->rect.left + in.left, w->rect.top + in.top};
    if (w->style & WS_MINIMIZE) kind = SIZE_MINIMIZED;
    // Checked after WS_MINIMIZE, so a window that has both bits reports SIZE_MAXIMIZED.
    if (w->style & WS_MAXIMIZE) kind = SIZE_MAXIMIZED;
  }
  Send(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Sends the losing half of an activation change; next is null when nothing takes over. The callers
// have already changed S().active, so a procedure that asks for the foreground window during these
// messages no longer sees the old one there.
void Deactivate(HWND old, HWND next) {
  if (!old || !Exists(old)) return;
  DWORD oldThread = ThreadOf(old), nextThread = next ? ThreadOf(next) : 0;
  Send(old, WM_NCACTIVATE, FALSE, 0);
  Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(next));
  // WM_ACTIVATEAPP goes out only when activation leaves the thread. Moving between two windows of
  // one thread sends just WM_NCACTIVATE and WM_ACTIVATE.
  if (!next || oldThread != nextThread) {
    std::vector<HWND> appWindows;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      for (HWND h : S().topLevel)
        if (auto w = FindWindowRecord(h); w && w->thread == oldThread) appWindows.push_back(h);
    }
    // The handles were copied first because these sends run window procedures, which may create or
    // destroy windows and so change the top-level list.
    for (HWND h : appWindows) Send(h, WM_ACTIVATEAPP, FALSE, nextThread);
  }
  bool hadFocus;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    hadFocus = S().focus == old;
    if (hadFocus) S().focus = nullptr;
  }
  if (hadFocus) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(next), 0);
}

// Makes a top-level window the active (foreground) one with the platform's messages.
void Activate(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    // Child windows, the layer's own windows and WS_EX_NOACTIVATE windows are passed over
    // silently, and a window that is already active gets no second round of messages. Callers get
    // no sign of either.
    if (!w || w->parent || w->thread == 0 || (w->exStyle & WS_EX_NOACTIVATE)) return;
    old = S().active;
    if (old == hwnd) return;
    // Set before any message is sent. A procedure that activates the same window again from inside
    // one of them then returns at the check above instead of recursing.
    S().active = hwnd;
  }
  Deactivate(old, hwnd);
  DWORD oldThread = old ? ThreadOf(old) : 0;
  if (!old || oldThread != ThreadOf(hwnd)) {
    std::vector<HWND> appWindows;
    DWORD thread = ThreadOf(hwnd);
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      for (HWND h : S().topLevel)
        if (auto w = FindWindowRecord(h); w && w->thread == thread) appWindows.push_back(h);
    }
    // Sent to all of the thread's top-level windows, with the thread that lost activation in
    // lParam (0 when no window was active), and before the new window's own WM_ACTIVATE.
    for (HWND h : appWindows) Send(h, WM_ACTIVATEAPP, TRUE, oldThread);
  }
  Send(hwnd, WM_NCACTIVATE, TRUE, 0);
  Send(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  HWND lostFocus;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    lostFocus = S().focus;
    // Activation also moves the focus to the window itself. Its procedure can hand the focus on to
    // a child by calling SetFocus while it handles WM_SETFOCUS.
    S().focus = hwnd;
  }
  Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(lostFocus), 0);
}

void RemoveFromZOrder(std::vector<HWND>& list, HWND hwnd) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

// Reads the record, so a window must already be in S().windows before its band can be told; a
// handle without a record counts as not topmost. Call it under Lock().
bool IsTopmost(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  return w && (w->exStyle & WS_EX_TOPMOST);
}

// New top-level windows go to the top of their band: above every other window, or above the
// non-topmost ones for a window without WS_EX_TOPMOST.
void InsertAtTop(std::vector<HWND>& list, HWND hwnd, bool topLevel) {
  // With the list T1, T2, A, B, where T1 and T2 are topmost, a new ordinary window lands at index
  // 2, before A, while a new topmost one lands at index 0. Child lists have no bands and take the
  // window at the front.
  auto pos = list.begin();
  if (topLevel && !IsTopmost(hwnd))
    while (pos != list.end() && IsTopmost(*pos)) ++pos;
  list.insert(pos, hwnd);
}

// Applies a position change with WM_WINDOWPOSCHANGING/CHANGED; DefWindowProcA turns the latter
// into WM_SIZE and WM_MOVE.
bool ApplyWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  // One WINDOWPOS serves both messages. From WM_WINDOWPOSCHANGING on, the code reads wp and not
  // the arguments, so whatever the procedure changed in it, flags included, is what gets applied.
  WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return false;
    // Fills in the present position and size for the parts that stay, so the procedure sees real
    // coordinates and not the zeros that callers such as Show pass when hiding.
    if (flags & SWP_NOMOVE) wp.x = w->rect.left, wp.y = w->rect.top;
    if (flags & SWP_NOSIZE) wp.cx = w->rect.right - w->rect.left, wp.cy = w->rect.bottom - w->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  bool activate = false;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    // The window may have been destroyed while it handled WM_WINDOWPOSCHANGING, hence the second
    // lookup.
    if (!w) return false;
    if (!(wp.flags & SWP_NOMOVE) || !(wp.flags & SWP_NOSIZE)) {
      // Negative sizes are cut to 0, so right and bottom never fall before left and top.
      int width = (wp.flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : std::max(0, wp.cx);
      int height = (wp.flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : std::max(0, wp.cy);
      int left = (wp.flags & SWP_NOMOVE) ? w->rect.left : wp.x;
      int top = (wp.flags & SWP_NOMOVE) ? w->rect.top : wp.y;
      w->rect = {left, top, left + width, top + height};
    }
    if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (wp.flags & SWP_HIDEWINDOW) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    if (!(wp.flags & SWP_NOZORDER)) {
      // The topmost bit must change before the window is inserted again, because InsertAtTop reads
      // it to choose the band. HWND_NOTOPMOST on a topmost window thus lands just below the
      // remaining topmost ones.
      if (wp.hwndInsertAfter == HWND_TOPMOST && !w->parent) w->exStyle |= WS_EX_TOPMOST;
      if (wp.hwndInsertAfter == HWND_NOTOPMOST && !w->parent)
        w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      if (auto* list = SiblingsOf(*w)) {
        if (wp.hwndInsertAfter == HWND_BOTTOM) {
          RemoveFromZOrder(*list, hwnd);
          list->push_back(hwnd);
        } else if (wp.hwndInsertAfter == HWND_TOP || wp.hwndInsertAfter == HWND_TOPMOST ||
                   wp.hwndInsertAfter == HWND_NOTOPMOST) {
          RemoveFromZOrder(*list, hwnd);
          // HWND_TOP means the top of the window's own band: an ordinary top-level window still
          // goes below the topmost ones.
          InsertAtTop(*list, hwnd, !w->parent);
        } else if (std::find(list->begin(), list->end(), wp.hwndInsertAfter) != list->end() &&
                   wp.hwndInsertAfter != hwnd) {
          RemoveFromZOrder(*list, hwnd);
          // The position is searched for again because the removal shifted the list. Moving A
          // after C in A, B, C first leaves B, C and then gives B, C, A. A handle that is not a
          // sibling, or is the window itself, leaves the order as it was.
          list->insert(std::find(list->begin(), list->end(), wp.hwndInsertAfter) + 1, hwnd);
        }
      }
    }
    // A change of size or visibility makes the whole window due for erasing and painting, but only
    // while it is visible. A pure move leaves its pending state alone.
    if ((wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) || !(wp.flags & SWP_NOSIZE)) {
      if (w->style & WS_VISIBLE) w->updatePending = w->erasePending = true;
    }
    activate = !(wp.flags & SWP_NOACTIVATE) && !w->parent && (w->style & WS_VISIBLE);
  }
  // Runs after the lock is released, since it sends messages, and before WM_WINDOWPOSCHANGED, so a
  // window being shown is active by the time it hears of its new size.
  if (activate) Activate(hwnd);
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  if (!(wp.flags & SWP_NOZORDER) || (wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
    // Other processes see order and style but no rectangles (PeerWindow has none), so a plain move
    // or resize is not published. Children of the shell's windows are published like top-level
    // ones.
    if (IsTopLevel(hwnd) || IsLayerHandle(GetParent(hwnd))) PublishTopLevelWindows();
  }
  return true;
}

// Returns whether the window was visible before, as ShowWindow reports it, not whether the call
// worked. Hiding a hidden window returns at once without messages.
bool Show(HWND hwnd, int cmd) {
  DWORD style;
  bool first;
  bool child;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return false;
    style = w->style;
    first = !w->shownOnce;
    child = w->parent != nullptr;
  }
  bool wasVisible = (style & WS_VISIBLE) != 0;
  if (cmd == SW_HIDE) {
    if (!wasVisible) return false;
    Send(hwnd, WM_SHOWWINDOW, FALSE, 0);
    HWND active;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      active = S().active;
      // Cleared before the deactivation messages go out, so no window counts as active while they
      // are handled.
      if (active == hwnd) S().active = nullptr;
    }
    if (active == hwnd) Deactivate(hwnd, nullptr);
    ApplyWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  }
  DWORD newStyle = style;
  bool sizeChanged = false;
  switch (cmd) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      newStyle = (newStyle | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
      break;
    case SW_SHOWMAXIMIZED:
      newStyle = (newStyle | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      newStyle &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
      break;
    // The other commands, such as SW_SHOW and SW_SHOWNA, keep the minimised or maximised state the
    // window already has.
    default:
      break;
  }
  if (newStyle != style) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return false;
    w->style = newStyle;
    if ((newStyle & WS_MAXIMIZE) && !w->parent) {
      // Maximised on the monitor that holds the window's centre, else on the primary one.
      platform_testing::VirtualMonitor m = layer::Display().adapters.at(0).monitors.at(0);
      for (const auto& a : layer::Display().adapters)
        for (const auto& mon : a.monitors)
          if (mon.primary) m = mon;
      // Example: a window from x 1800 to 2600 has its centre at 2200, so with monitors spanning 0
      // to 1920 and 1920 to 3840 it takes the second. The right and bottom edges are exclusive, so
      // a centre on the shared edge belongs to the right-hand monitor.
      const LONG cx = (w->rect.left + w->rect.right) / 2, cy = (w->rect.top + w->rect.bottom) / 2;
      for (const auto& a : layer::Display().adapters)
        for (const auto& mon : a.monitors)
          if (cx >= mon.left && cx < mon.left + static_cast<LONG>(mon.current.width) && cy >= mon.top &&
              cy < mon.top + static_cast<LONG>(mon.current.height))
            m = mon;
      w->rect = {m.left, m.top, m.left + static_cast<LONG>(m.current.width),
                 m.top + static_cast<LONG>(m.current.height)};
    }
    sizeChanged = true;
  }
  // Children never take activation, and the minimising commands listed here leave it where it is.
  // SW_SHOWMINIMIZED is not among them and does activate.
  bool noActivate = child || cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE ||
                    cmd == SW_MINIMIZE || cmd == SW_FORCEMINIMIZE;
  // Sent only when the visibility really changes, and before WS_VISIBLE is set, which
  // ApplyWindowPos does through SWP_SHOWWINDOW.
  if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER;
  // The first showing leaves out the no-size and no-move flags even though the rectangle is
  // unchanged, so that DefWindowProcA sends the window its first WM_SIZE and WM_MOVE. Later
  // showings send them only when the minimised or maximised state changed.
  if (!first && !sizeChanged) flags |= SWP_NOSIZE | SWP_NOMOVE;
  if (noActivate) flags |= SWP_NOACTIVATE;
  RECT r;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return wasVisible;
    w->shownOnce = true;
    r = w->rect;
  }
  ApplyWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
  return wasVisible;
}

// WM_DESTROY goes down the tree, parent before children, and removes nothing. For a parent P with
// a child C, this pass and SendNcDestroyAndRemove give: WM_DESTROY to P, to C, then WM_NCDESTROY
// to C, to P.
void SendDestroy(HWND hwnd) {
  Send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (auto w = FindWindowRecord(hwnd)) children = w->children;
  }
  // The list was copied after the parent's WM_DESTROY, so children its procedure has already
  // destroyed are not in it.
  for (HWND c : children) SendDestroy(c);
}

void ForgetWindow(HWND hwnd);

// The second pass goes children first. Each record must outlive its own WM_NCDESTROY, or the
// procedure could not be found for that last message, so the window is forgotten only afterwards.
void SendNcDestroyAndRemove(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (auto w = FindWindowRecord(hwnd)) children = w->children;
  }
  for (HWND c : children) SendNcDestroyAndRemove(c);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  ForgetWindow(hwnd);
  DropWindowSurface(hwnd);  // outside the window lock: GDI takes its own lock first
}

// Takes the window out of every place that could still lead to it: its siblings, its thread's
// timers and posted messages, and the active, focus and capture slots. The record is erased last
// because the sibling list and the thread are read from it.
void ForgetWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return;
  if (auto* list = SiblingsOf(*w)) RemoveFromZOrder(*list, hwnd);
  // Looked up without creating one: the layer's own windows, or a thread whose queue is gone, may
  // have none, and then there is nothing to clear.
  if (auto q = QueueOf(w->thread, false)) {
    q->timers.erase(
        std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        q->timers.end());
    q->posted.erase(
        std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
        q->posted.end());
  }
  if (S().active == hwnd) S().active = nullptr;
  if (S().focus == hwnd) S().focus = nullptr;
  if (S().capture == hwnd) S().capture = nullptr;
  S().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
}

// Takes a name already passed through Lower. The pointer leads into the class table, so use it
// under Lock() and not past an UnregisterClassA of that class.
const ClassRecord* FindClass(const std::string& lowerName) {
  auto it = S().classes.find(lowerName);
  return it == S().classes.end() ? nullptr : &it->second;
}

// Common path for the program's windows and the layer's own (system). It checks everything and
// files the record under one lock, then sends the creation messages with the lock released. On a
// failed check nothing has been filed; if the procedure refuses later, the window is taken down
// again.
HWND CreateWindowCore(DWORD exStyle, LPCSTR classArg, LPCSTR title, DWORD style, int x, int y, int width,
                      int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, bool system,
                      WNDPROC systemProc, HWND fixedHandle = nullptr) {
  // Must come before the parent checks, which may refer to a shell window. It is skipped for
  // system windows, which are what the shell itself is built from; building it again from here
  // would recurse.
  if (!system) EnsureDesktopShell();
  parent = FullHandle(parent);
  // The desktop as parent is the same as none, so such a window is kept in the top-level list.
  if (parent == DesktopWindowHandle()) parent = nullptr;
  auto w = std::make_shared<Window>();
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    std::string storage;
    LPCSTR className = ClassNameFromArg(classArg, &storage);
    if (!className) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A class the program registered comes before a built-in one of the same name. Its values are
    // copied into the window, so the window does not depend on the class record later.
    const ClassRecord* cls = FindClass(Lower(className));
    if (cls) {
      w->className = cls->name;
      w->proc = cls->proc;
      w->classStyle = cls->style;
      w->extra.assign(std::max(0, cls->wndExtra), 0);
      w->background = cls->background;
      w->classIcon = cls->icon;
    } else {
      bool builtIn = system;
      // The name is taken from the table, so a window created as "button" reports "Button". For
      // system windows any class name is accepted.
      for (const char* b : kBuiltInClasses)
        if (Lower(b) == Lower(className)) builtIn = true, w->className = b;
      if (!builtIn) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
      }
      if (w->className.empty()) w->className = className;
      w->proc = systemProc ? systemProc : system ? &DefWindowProcA : dialogs::BuiltInClassProc(w->className);
    }
    if (parent && !FindWindowRecord(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a child window needs a parent
      return nullptr;
    }
    if (!(style & WS_CHILD) && parent) {
      // A popup or overlapped window with a "parent" is owned by that window's top-level window.
      HWND top = parent;
      // Climbs to the root, so the owner is a top-level window even when the caller named a nested
      // child. After that the window counts as parentless and goes to the top-level list.
      while (auto p = FindWindowRecord(top)) {
        if (!p->parent) break;
        top = p->parent;
      }
      w->owner = top;
      parent = nullptr;
    }
    // CW_USEDEFAULT in x replaces y as well, and in width replaces height, whatever the caller
    // gave for those.
    if (x == CW_USEDEFAULT) x = 100, y = 100;
    if (width == CW_USEDEFAULT) width = 800, height = 600;
    // The upper half is the process id, or 0 for the layer's own windows, which is how
    // IsLayerHandle and IsRemoteHandle tell them apart. For process 0x1234 the first window is
    // 0x0000123400010002. The masked counter reaches at most 0x1000FFFE with the offset, so it
    // never spills into the process id. A fixed handle is honoured only for a system window and
    // only while no window has it.
    uintptr_t value = fixedHandle && system && !FindWindowRecord(fixedHandle)
                          ? reinterpret_cast<uintptr_t>(fixedHandle)
                          : (static_cast<uintptr_t>(system ? 0 : CurrentProcessId()) << 32) |
                                (0x10000u + 2u * (++g_nextWindow & 0x7FFFFFFu));
    w->hwnd = reinterpret_cast<HWND>(value);
    w->title = title ? title : "";
    // Filed as hidden even when WS_VISIBLE was asked for. Show sets the bit at the end, and it
    // must find it clear to send WM_SHOWWINDOW. The procedure still sees the requested style in
    // the CREATESTRUCT.
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    w->parent = parent;
    w->instance = instance;
    // The menu argument carries the control id for a child window; for other windows the id stays
    // 0.
    if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
    w->thread = system ? 0 : CurrentThreadId();
    // Must precede InsertAtTop, which finds the topmost bit through this table.
    S().windows[value] = w;
    if (parent)
      FindWindowRecord(parent)->children.insert(FindWindowRecord(parent)->children.begin(), w->hwnd);
    else
      InsertAtTop(S().topLevel, w->hwnd, true);
    // Creates the thread's queue now if it has none, since messages from other threads are
    // delivered through it.
    if (!system) QueueOf(w->thread, true);
  }
  HWND hwnd = w->hwnd;
  // The structure lists height before width and y before x. Coordinates are those after the
  // CW_USEDEFAULT replacement.
  CREATESTRUCTA cs{param, instance, menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   title, classArg, exStyle};
  if (!parent) {
    MINMAXINFO mmi{};
    RECT screen{0, 0, 1920, 1080};
    auto display = layer::Display();
    if (!display.adapters.empty() && !display.adapters[0].monitors.empty()) {
      const auto& m = display.adapters[0].monitors[0];
      screen = {0, 0, static_cast<LONG>(m.current.width), static_cast<LONG>(m.current.height)};
    }
    mmi.ptMaxSize = {screen.right, screen.bottom};
    mmi.ptMaxTrackSize = {screen.right + 16, screen.bottom + 16};
    mmi.ptMinTrackSize = {136, 39};
    Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  // A procedure that refuses WM_NCCREATE gets WM_NCDESTROY but no WM_DESTROY. If WM_CREATE answers
  // -1, the full DestroyWindow runs below, with both messages.
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    SendNcDestroyAndRemove(hwnd);
    return nullptr;
  }
  RECT calc{x, y, x + width, y + height};
  Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed its own window during WM_CREATE without returning -1.
  if (!Exists(hwnd)) return nullptr;
  if (parent && !(exStyle & WS_EX_NOPARENTNOTIFY))
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(reinterpret_cast<uintptr_t>(menu))),
         reinterpret_cast<LPARAM>(hwnd));
  if (style & WS_VISIBLE) {
    // WS_MAXIMIZE wins when both state bits are set. This path delivers WM_SIZE and WM_MOVE
    // through WM_WINDOWPOSCHANGED; a hidden window gets them directly from SendSizeAndMove
    // instead.
    Show(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
  } else {
    SendSizeAndMove(hwnd);
  }
  if (!parent || (!system && IsLayerHandle(parent))) PublishTopLevelWindows();
  return hwnd;
}

}  // namespace

void CollectTree(HWND hwnd, std::vector<HWND>* out) {
  // The handle is added before it is looked up, so one without a record is still listed;
  // RedrawWindow skips such entries.
  out->push_back(hwnd);
  auto w = FindWindowRecord(hwnd);
  if (!w) return;
  for (HWND c : w->children) CollectTree(c, out);
}

LPCSTR ClassNameFromArg(LPCSTR name, std::string* storage) {
  // A value that fits in 16 bits is an atom and not a pointer, and must not be read as text. A
  // null name therefore counts as atom 0. For an atom the returned text lives in the caller's
  // storage and lasts as long as that does; otherwise storage is left alone.
  if (!IS_INTRESOURCE(name)) return name;
  ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  for (const auto& [key, cls] : S().classes)
    if (cls.atom == atom) {
      *storage = cls.name;
      return storage->c_str();
    }
  return nullptr;
}

std::recursive_mutex& Lock() {
  // Never freed, like the State, so that it can still be locked while the process exits.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

DWORD CurrentThreadId() { return static_cast<DWORD>(gettid()); }
DWORD CurrentProcessId() { return static_cast<DWORD>(getpid()); }
// 10000 units of 100 ns make a millisecond, so 12345678 units give 1234. The cast keeps 32 bits,
// which wrap after about 49.7 days, so compare ticks by subtracting them.
DWORD TickNow() { return static_cast<DWORD>(layer::NowMonotonic100ns() / 10000u); }

std::shared_ptr<Window> FindWindowRecord(HWND hwnd) {
  auto value = reinterpret_cast<uintptr_t>(hwnd);
  // The handle is tried as it stands first, so a layer window, whose upper half is 0 anyway, is
  // found before the short form is considered. For process 0x1234, 0x00010002 is then tried as
  // 0x0000123400010002. A null handle finds nothing.
  auto it = S().windows.find(value);
  // A handle cut to its low 32 bits (as a command line carries it) names this process's window.
  if (it == S().windows.end() && value != 0 && (value >> 32) == 0)
    it = S().windows.find((static_cast<uintptr_t>(CurrentProcessId()) << 32) | value);
  return it == S().windows.end() ? nullptr : it->second;
}

HWND FullHandle(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  return w ? w->hwnd : hwnd;
}

std::vector<HWND>& TopLevelOrder() { return S().topLevel; }

std::vector<HWND> LocalTopLevelWindows() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::vector<HWND> out;
  for (HWND h : S().topLevel)
    if (auto w = FindWindowRecord(h); w && w->thread) out.push_back(h);
  return out;
}

// A null handle and the layer's own windows carry process id 0 and are not remote. The check reads
// only the number; whether such a window exists is for PeerWindows to say.
bool IsRemoteHandle(HWND hwnd) {
  DWORD pid = ProcessOfHandle(hwnd);
  return pid != 0 && pid != CurrentProcessId();
}

HWND CreateSystemWindow(DWORD exStyle, const char* className, const char* title, DWORD style, RECT rect,
                        HWND parent, WNDPROC proc, HWND handle) {
  return CreateWindowCore(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, parent, nullptr, nullptr, nullptr, true, proc, handle);
}

std::vector<HWND> LocalShellChildren() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::vector<HWND> out;
  // The thread check leaves out the shell's own windows, some of which are children of other shell
  // windows.
  for (const auto& [value, w] : S().windows)
    if (w->thread && IsLayerHandle(w->parent)) out.push_back(w->hwnd);
  return out;
}

void ForgetThreadWindows(DWORD tid) {
  std::vector<HWND> gone;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    for (const auto& [value, w] : S().windows)
      if (w->thread == tid) gone.push_back(w->hwnd);
    bool topLevel = false;
    for (HWND h : gone) {
      auto w = FindWindowRecord(h);
      if (!w->parent) topLevel = true;
      if (auto* list = SiblingsOf(*w)) RemoveFromZOrder(*list, h);
    }
    for (HWND h : gone) {
      S().windows.erase(reinterpret_cast<uintptr_t>(h));
      if (S().active == h) S().active = nullptr;
      if (S().focus == h) S().focus = nullptr;
      if (S().capture == h) S().capture = nullptr;
    }
    if (!topLevel) gone.clear();
  }
  for (HWND h : gone) DropWindowSurface(h);
  if (!gone.empty()) PublishTopLevelWindows();
}

void PlaceAfter(HWND hwnd, HWND after) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return;
  auto* list = SiblingsOf(*w);
  if (!list) return;
  RemoveFromZOrder(*list, hwnd);
  // An after that is null, not a sibling or the window itself is not found, and the window goes to
  // the front. Unlike InsertAtTop this pays no heed to the topmost band; the caller decides.
  auto pos = std::find(list->begin(), list->end(), after);
  list->insert(pos == list->end() ? list->begin() : pos + 1, hwnd);
}

}  // namespace winlayer

using namespace winlayer;

extern "C" {

// Registers a class for the whole process; the instance is stored but takes no part in lookups.
// Names are compared without case, so "MyClass" and "MYCLASS" collide, while the spelling given
// here is what GetClassNameA returns. A name given as an atom is refused.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string key = Lower(wc->lpszClassName);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRecord rec;
  rec.name = wc->lpszClassName;
  rec.style = wc->style;
  rec.proc = wc->lpfnWndProc;
  rec.wndExtra = wc->cbWndExtra;
  rec.instance = wc->hInstance;
  rec.icon = wc->hIcon;
  rec.iconSm = wc->hIconSm;
  rec.cursor = wc->hCursor;
  rec.background = wc->hbrBackground;
  rec.atom = S().nextAtom++;
  S().classes[key] = rec;
  return rec.atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The fields follow WNDCLASSEXA's order; the final null is the small icon, which the older
  // structure lacks.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string storage;
  name = ClassNameFromArg(name, &storage);
  std::string key = Lower(name);
  if (!name || !S().classes.count(key)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays registered while any window carries its name. The windows store the name and not
  // a link to the class, so the names are compared in lower case.
  for (const auto& [value, w] : S().windows)
    if (Lower(w->className.c_str()) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  S().classes.erase(key);
  return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string storage;
  name = ClassNameFromArg(name, &storage);
  const ClassRecord* cls = name ? FindClass(Lower(name)) : nullptr;
  if (!cls || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = WNDCLASSEXA{sizeof(WNDCLASSEXA), cls->style,    cls->proc,         0,
                     cls->wndExtra,       cls->instance, cls->icon,         cls->cursor,
                     cls->background,     nullptr,       cls->name.c_str(), cls->iconSm};
  return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID param) {
  int64_t fault = 0;
  // Fault injection: when a fault is set for this call, its value becomes the last error and no
  // window is made.
  if (layer::TakeFault("CreateWindowExA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return nullptr;
  }
  HWND window = CreateWindowCore(exStyle, className, title, style, x, y, width, height, parent, menu, instance,
                                 param, false, nullptr);
  // A window of the desktop's own (top-level, or in the shell's windows) hears the session end.
  if (window && (!parent || IsLayerHandle(parent))) WatchSessionEnd();
  return window;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    // The destroying flag makes a nested call fail, for example when a procedure calls
    // DestroyWindow on its own window from WM_DESTROY. Without it the teardown would start a
    // second time.
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that created a window may destroy it.
    if (w->thread == 0 || w->thread != CurrentThreadId()) {  // the shell's windows are not ours
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    w->destroying = true;
    for (HWND h : S().topLevel)
      if (auto o = FindWindowRecord(h); o && o->owner == hwnd) owned.push_back(h);
  }
  // Owned windows go before their owner, each through its whole teardown, which in turn takes the
  // windows they own. The list was copied because every call changes the top-level order.
  for (HWND h : owned) DestroyWindow(h);
  HWND parent = GetParent(hwnd);
  // A child of a shell window is published as well.
  bool topLevel = IsTopLevel(hwnd) || IsLayerHandle(parent);
  DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
  if (parent && !(exStyle & WS_EX_NOPARENTNOTIFY))
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, LOWORD(GetWindowLongPtrA(hwnd, GWLP_ID))),
         reinterpret_cast<LPARAM>(hwnd));
  if (IsWindowVisible(hwnd)) {
    HWND active;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      active = S().active;
      // Cleared before hiding; the deactivation messages follow once the window is hidden but
      // still has its record and can receive them.
      if (active == hwnd) S().active = nullptr;
    }
    ApplyWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (active == hwnd) Deactivate(hwnd, nullptr);
  }
  SendDestroy(hwnd);
  SendNcDestroyAndRemove(hwnd);
  if (topLevel) PublishTopLevelWindows();
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      if (lParam) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (cs->lpszName) {
          std::lock_guard<std::recursive_mutex> lock(Lock());
          if (auto w = FindWindowRecord(hwnd)) w->title = cs->lpszName;
        }
      }
      // Creation depends on this: a window whose procedure gives 0 here is removed by
      // CreateWindowCore.
      return TRUE;
    case WM_NCCALCSIZE:
      if (lParam) {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        if (auto w = FindWindowRecord(hwnd)) {
          RECT* r = reinterpret_cast<RECT*>(lParam);
          RECT in = FrameInsets(w->style, w->exStyle);
          // Turns the proposed window rectangle into the client rectangle in place, with the same
          // insets ClientOf uses.
          r->left += in.left, r->top += in.top, r->right -= in.right, r->bottom -= in.bottom;
        }
      }
      return 0;
    case WM_WINDOWPOSCHANGED:
      if (lParam) {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        RECT client{};
        POINT origin{};
        WPARAM kind = SIZE_RESTORED;
        {
          std::lock_guard<std::recursive_mutex> lock(Lock());
          auto w = FindWindowRecord(hwnd);
          if (!w) return 0;
          client = ClientOf(*w);
          RECT in = FrameInsets(w->style, w->exStyle);
          origin = {w->rect.left + in.left, w->rect.top + in.top};
          if (w->style & WS_MINIMIZE) kind = SIZE_MINIMIZED;
          if (w->style & WS_MAXIMIZE) kind = SIZE_MAXIMIZED;
        }
        // This is where WM_SIZE and WM_MOVE come from after a position change. A procedure that
        // handles WM_WINDOWPOSCHANGED without passing it on here gets neither.
        if (!(wp->flags & SWP_NOSIZE)) Send(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
        if (!(wp->flags & SWP_NOMOVE)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint clears the pending flags, so even a procedure that draws nothing validates its
      // window by this pair.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        auto w = FindWindowRecord(hwnd);
        brush = w ? w->background : nullptr;
      }
      // Returning 0 says that nothing was erased, which BeginPaint passes on as a true fErase.
      if (!brush) return 0;
      EraseWindowBackground(hwnd, brush);
      return 1;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_SETTEXT:
      if (lParam) {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        if (auto w = FindWindowRecord(hwnd)) w->title = reinterpret_cast<const char*>(lParam);
        return TRUE;
      }
      return FALSE;
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) return 0;
      std::lock_guard<std::recursive_mutex> lock(Lock());
      auto w = FindWindowRecord(hwnd);
      if (!w) return 0;
      // wParam counts the terminating null. For the title "Hello" and wParam 4, "Hel" and a null
      // are written and 3 is returned.
      size_t n = std::min(w->title.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), w->title.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      auto w = FindWindowRecord(hwnd);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_SETICON: {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      auto w = FindWindowRecord(hwnd);
      if (!w) return 0;
      HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      auto w = FindWindowRecord(hwnd);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are reserved for the system's own use and must be masked
      // off before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Posted and not sent, so the window closes from its message loop after this command has
          // been handled.
          PostMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_SHOWMAXIMIZED);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return 0;
  }
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Swaps one value of the record and returns the previous one. Replacing GWLP_WNDPROC is how a
// window is subclassed: the new procedure keeps the returned one and passes messages on to it with
// CallWindowProcA.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  DWORD oldStyle = 0, newStyle = 0;
  bool styleChange = false;
  LONG_PTR old = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        break;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(value);
        break;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        break;
      case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        oldStyle = w->style;
        newStyle = static_cast<DWORD>(value);
        styleChange = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
      default:
        // The whole value must fit in the extra bytes. With 16 bytes and an 8-byte LONG_PTR, index
        // 8 is accepted and 9 is refused. memcpy is used because the index need not be aligned.
        if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
          SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_INVALID_INDEX on the platform
          return 0;
        }
        std::memcpy(&old, w->extra.data() + index, sizeof(LONG_PTR));
        std::memcpy(w->extra.data() + index, &value, sizeof(LONG_PTR));
        return old;
    }
  }
  if (styleChange) {
    // The visible bit is kept by ShowWindow; the rest changes at once.
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (auto w = FindWindowRecord(hwnd))
      w->style = (newStyle & ~static_cast<DWORD>(WS_VISIBLE)) | (oldStyle & WS_VISIBLE);
  }
  // Clears the error so that a caller can tell a previous value of 0 from a failure.
  SetLastError(ERROR_SUCCESS);
  return old;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    // For another process's window only the two style values are known, from what it published.
    // IsIconic and IsZoomed rely on this to work across processes.
    if (IsRemoteHandle(hwnd) && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
      for (const auto& peer : PeerWindows())
        if (peer.hwnd == hwnd) return static_cast<LONG>(index == GWL_STYLE ? peer.style : peer.exStyle);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default: {
      if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      LONG_PTR v;
      std::memcpy(&v, w->extra.data() + index, sizeof(v));
      return v;
    }
  }
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}
LONG WINAPI GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrA(hwnd, index)); }

BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (!CheckWindow(hwnd)) return FALSE;
  return ApplyWindowPos(hwnd, after, x, y, cx, cy, flags) ? TRUE : FALSE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // The null passed for the z-order is ignored because of SWP_NOZORDER, and the window is not
  // activated.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  if (!CheckWindow(hwnd)) return FALSE;
  return Show(hwnd, cmd) ? TRUE : FALSE;
}

// Sends WM_PAINT straight to the window, ahead of its posted messages, but only if a paint is
// pending and its own visible bit is set. Otherwise it succeeds without sending.
BOOL WINAPI UpdateWindow(HWND hwnd) {
  bool paint;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    paint = w->updatePending && (w->style & WS_VISIBLE);
  }
  if (paint) Send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT*, HRGN, UINT flags) {
  if (!hwnd) hwnd = DesktopWindowHandle();
  std::vector<HWND> targets;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!FindWindowRecord(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (flags & RDW_ALLCHILDREN)
      CollectTree(hwnd, &targets);
    else
      targets.push_back(hwnd);
    // The validating flags are applied after the invalidating ones, so they win when both are
    // given. A window is pending as a whole; the rectangle and region do not narrow it.
    for (HWND h : targets) {
      auto w = FindWindowRecord(h);
      if (!w) continue;
      if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) w->updatePending = true;
      if (flags & RDW_ERASE) w->erasePending = true;
      if (flags & RDW_VALIDATE) w->updatePending = false;
      if (flags & RDW_NOERASE) w->erasePending = false;
    }
  }
  // Done after the lock is released, because UpdateWindow sends WM_PAINT.
  if (flags & RDW_UPDATENOW)
    for (HWND h : targets) UpdateWindow(h);
  return TRUE;
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (flags & LWA_ALPHA) w->alpha = alpha;
  w->layeredFlags = flags;
  return TRUE;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      w->style |= WS_DISABLED;
  }
  // True only on a real change: a disabled window being enabled, or an enabled one being disabled.
  // Enabling an enabled window compares false with true and sends nothing.
  if (wasDisabled == !!enable) Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = ClientOf(*w);
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A child's rectangle is relative to its parent's client area. With a parent at 100,100 that has
  // WS_THICKFRAME and WS_CAPTION, the client origin is 108,131, so a child at 10,10 starts at
  // 118,141 on the screen.
  POINT origin = w->parent ? ClientOrigin(w->parent) : POINT{0, 0};
  *rect = {w->rect.left + origin.x, w->rect.top + origin.y, w->rect.right + origin.x,
           w->rect.bottom + origin.y};
  return TRUE;
}

// The reverse of ClientOf: a client area of 784x561 with WS_THICKFRAME and WS_CAPTION becomes
// -8,-31,792,569, which is 800x600. A menu adds 20 at the top.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  RECT in = FrameInsets(style, exStyle);
  rect->left -= in.left;
  rect->top -= in.top + (menu ? 20 : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!FindWindowRecord(hwnd) || !point) return FALSE;
  POINT o = ClientOrigin(hwnd);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!FindWindowRecord(hwnd) || !point) return FALSE;
  POINT o = ClientOrigin(hwnd);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

HWND WINAPI SetParent(HWND child, HWND newParent) {
  if (newParent == DesktopWindowHandle()) newParent = nullptr;
  HWND old;
  bool wasTop, isTop;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(child);
    if (!w || (newParent && !FindWindowRecord(newParent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Climbs from the new parent to its root. Meeting the child on the way, or at the first step
    // when both are the same, means the child would become its own ancestor, and the upward loops
    // here would never end.
    for (HWND p = newParent; p;) {
      if (p == child) {
        SetLastError(ERROR_INVALID_PARAMETER);  // would make a cycle
        return nullptr;
      }
      auto pw = FindWindowRecord(p);
      p = pw ? pw->parent : nullptr;
    }
    old = w->parent;
    wasTop = !old;
    if (auto* list = SiblingsOf(*w)) RemoveFromZOrder(*list, child);
    w->parent = newParent;
    // The window goes to the front of its new siblings. Its rectangle and style bits stay as they
    // are, so the same numbers now count from the new parent's client origin.
    if (newParent)
      FindWindowRecord(newParent)->children.insert(FindWindowRecord(newParent)->children.begin(), child);
    else
      InsertAtTop(S().topLevel, child, true);
    isTop = !newParent;
    if (S().active == child && !isTop) S().active = nullptr;
  }
  // Needed for either side of the move: peers must drop a window that left the top level or a
  // shell window as well as learn of one that arrived there.
  if (wasTop || isTop || IsLayerHandle(old) || IsLayerHandle(newParent)) PublishTopLevelWindows();
  if (isTop || IsLayerHandle(newParent)) WatchSessionEnd();
  return old ? old : DesktopWindowHandle();
}

HWND WINAPI GetParent(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  // The style decides which link is returned, so a window without WS_CHILD gives its owner even
  // when it has a parent.
  if (w->style & WS_CHILD) return w->parent;
  return w->owner;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  auto* list = SiblingsOf(*w);
  if (!list || list->empty()) return nullptr;
  // The search can fail, for instance for a handle in its short 32-bit form, so the neighbour
  // cases check for the end before they step.
  auto pos = std::find(list->begin(), list->end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      return (pos == list->end() || pos + 1 == list->end()) ? nullptr : *(pos + 1);
    case GW_HWNDPREV:
      return (pos == list->end() || pos == list->begin()) ? nullptr : *(pos - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND hwnd) {
  EnsureDesktopShell();
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!hwnd || hwnd == DesktopWindowHandle()) return S().topLevel.empty() ? nullptr : S().topLevel.front();
  auto w = FindWindowRecord(hwnd);
  return (w && !w->children.empty()) ? w->children.front() : nullptr;
}

HWND WINAPI GetDesktopWindow() {
  EnsureDesktopShell();
  return DesktopWindowHandle();
}

HWND WINAPI GetShellWindow() {
  EnsureDesktopShell();
  return ProgmanHandle();
}

HWND WINAPI GetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return S().active;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    while (w->parent) w = FindWindowRecord(w->parent);
    hwnd = w->hwnd;
  }
  Activate(hwnd);
  return TRUE;
}

HWND WINAPI GetActiveWindow() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(S().active);
  // The active window counts for its own thread only; other threads get null here, while
  // GetForegroundWindow gives it to all of them.
  return (w && w->thread == CurrentThreadId()) ? S().active : nullptr;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  if (!CheckWindow(hwnd)) return nullptr;
  Activate(hwnd);
  return old;
}

HWND WINAPI SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    old = S().focus;
    if (hwnd && !FindWindowRecord(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (old == hwnd) return old;
    // Stored before the messages go out, so GetFocus already gives the new window while the old
    // one handles WM_KILLFOCUS. A null hwnd takes the focus away and only the old window is told.
    S().focus = hwnd;
  }
  if (old && Exists(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return S().focus;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  if (Exists(hwnd)) return TRUE;
  if (!IsRemoteHandle(hwnd)) return FALSE;
  for (const auto& peer : PeerWindows())
    if (peer.hwnd == hwnd) return TRUE;
  return FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // Visible means that the window and all its ancestors have WS_VISIBLE. A handle without a record
  // here falls through to the peers, where only the window's own published bit is checked.
  for (auto w = FindWindowRecord(hwnd); w; w = FindWindowRecord(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
  }
  if (IsRemoteHandle(hwnd))
    for (const auto& peer : PeerWindows())
      if (peer.hwnd == hwnd) return (peer.style & WS_VISIBLE) ? TRUE : FALSE;
  return FALSE;
}

BOOL WINAPI IsIconic(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL WINAPI IsZoomed(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  for (auto w = FindWindowRecord(hwnd); w && w->parent; w = FindWindowRecord(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR text, int max) {
  if (!text || max <= 0) return 0;
  // Leaves an empty string in the buffer if the window turns out to be unknown.
  text[0] = 0;
  std::string title;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    // Reads the stored title without sending WM_GETTEXT, so it does not wait on the window's
    // thread. For another process's window the published title is used.
    if (auto w = FindWindowRecord(hwnd)) {
      title = w->title;
    } else {
      bool found = false;
      if (IsRemoteHandle(hwnd))
        for (const auto& peer : PeerWindows())
          if (peer.hwnd == hwnd) title = peer.title, found = true;
      if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
  }
  // max includes the terminating null: with max 4, "Hello" is cut to "Hel" and 3 is returned.
  size_t n = std::min(title.size(), static_cast<size_t>(max) - 1);
  std::memcpy(text, title.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  return w ? static_cast<int>(w->title.size()) : 0;
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!CheckWindow(hwnd)) return FALSE;
  // Goes through the window procedure so that it can react to the new text; the title is stored
  // when the message reaches DefWindowProcA. A null text is sent as an empty one, since
  // DefWindowProcA refuses a null pointer.
  Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
  if (IsTopLevel(hwnd)) PublishTopLevelWindows();
  return TRUE;
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR name, int max) {
  if (!name || max <= 0) return 0;
  std::string cls;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (auto w = FindWindowRecord(hwnd)) {
      cls = w->className;
    } else {
      bool found = false;
      if (IsRemoteHandle(hwnd))
        for (const auto& peer : PeerWindows())
          if (peer.hwnd == hwnd) cls = peer.className, found = true;
      if (!found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
  }
  size_t n = std::min(cls.size(), static_cast<size_t>(max) - 1);
  std::memcpy(name, cls.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}

HWND WINAPI SetCapture(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    old = S().capture;
    // An unknown handle clears the capture. The old holder is told after the lock is released,
    // with the new window in lParam, unless it keeps the capture.
    S().capture = FindWindowRecord(hwnd) ? hwnd : nullptr;
  }
  if (old && old != hwnd) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL WINAPI ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    old = S().capture;
    S().capture = nullptr;
  }
  if (old) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND WINAPI GetCapture() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return S().capture;
}

// There is no update region: any rectangle marks the whole window. The flags are only set here;
// the painting happens later, through WM_PAINT.
BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!hwnd) {
    // The whole screen: every top-level window of this process and the desktop.
    for (auto& [value, w] : S().windows) {
      w->updatePending = true;
      if (erase) w->erasePending = true;
    }
    return TRUE;
  }
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->updatePending = true;
  if (erase) w->erasePending = true;
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  if (!rect)
    w->updatePending = w->erasePending = false;
  else {
    RECT c = ClientOf(*w);
    // With no region to subtract from, a rectangle validates the window only if it covers the
    // whole client area. For a 784x561 client, 0,0,784,561 clears the flags and 0,0,784,560 leaves
    // them set.
    if (rect->left <= 0 && rect->top <= 0 && rect->right >= c.right && rect->bottom >= c.bottom)
      w->updatePending = w->erasePending = false;
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->updatePending ? ClientOf(*w) : RECT{0, 0, 0, 0};
  return w->updatePending ? TRUE : FALSE;
}

// Starts a paint: reports the area, takes the pending flags, then gets a device context and has
// the background erased if that was due. rcPaint is the full client area, or empty when nothing
// was pending.
HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof(*ps));
  bool erase;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    ps->rcPaint = w->updatePending ? ClientOf(*w) : RECT{0, 0, 0, 0};
    erase = w->erasePending;
    // Cleared before the erase message and the drawing, so an invalidation made while painting
    // stays pending for the next WM_PAINT instead of being lost.
    w->updatePending = w->erasePending = false;
  }
  ps->hdc = GetDC(hwnd);
  // fErase is true only when an erase was due and the procedure answered 0 to WM_ERASEBKGND, which
  // leaves the erasing to the painter.
  ps->fErase = erase ? !Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) : FALSE;
  return ps->hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

}  // extern "C"
