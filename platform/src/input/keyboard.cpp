// Keyboard and mouse state kept from injected input, and the messages that input sends.
#include <platform_testing.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "base/layer.h"
#include "base/state.h"
#include "input/input_state.h"
#include "window/window_state.h"

namespace inputlayer {
namespace {

// Keeps one process-wide picture of keys, cursor and last input time, which the Inject functions
// change and the Win32 query functions read. An injection updates the state under g_mutex, then
// posts the matching window message after leaving the locked block. Mouse motion and wheel also go
// straight to the registered listeners, while DirectInput devices fetch keys and buttons through
// KeyStates. Scan codes, key names and characters come from a single table, so the posted messages
// and the mapping functions agree.
struct InputState {
  std::array<BYTE, 256> keys{};
  std::array<bool, 256> pressedSinceAsync{};
  POINT cursor{0, 0};
  bool cursorPlaced = false;
  int showCount = 0;
  HCURSOR cursorShape = nullptr;
  DWORD lastInput = 0;
  bool lastInputSet = false;
  std::set<MouseListener*> listeners;
};

// Guards everything St() returns. SetKey, NoteInput, PlaceCursorOnce and MouseKeyFlags do not lock
// for themselves; their callers must already hold it.
std::recursive_mutex g_mutex;
// Built on first use and never deleted, so it can be used during static construction and is still
// there while other statics are destroyed.
InputState& St() {
  static auto* state = new InputState;
  return *state;
}

void ResetInput() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Copied out first, because assigning a fresh InputState empties the set.
  auto listeners = St().listeners;
  St() = InputState{};
  St().listeners = listeners;  // devices that still live keep listening
}

// Its constructor runs during static initialization, which hooks ResetInput into the layer's reset
// without any explicit call.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetInput); }
} g_registrar;

// One row per virtual key. Several keys may share a scan code, as VK_LCONTROL and VK_CONTROL do,
// and lookups take the first row that fits, so row order matters. A name of one character also
// serves as the key's character in MapVirtualKeyA.
struct ScanEntry {
  UINT vk, scan;
  const char* name;
};
// Extended keys carry 0x100 in scan.
const ScanEntry kScanTable[] = {
    {VK_ESCAPE, 0x01, "Esc"},
    {'1', 0x02, "1"},
    {'2', 0x03, "2"},
    {'3', 0x04, "3"},
    {'4', 0x05, "4"},
    {'5', 0x06, "5"},
    {'6', 0x07, "6"},
    {'7', 0x08, "7"},
    {'8', 0x09, "8"},
    {'9', 0x0A, "9"},
    {'0', 0x0B, "0"},
    {VK_OEM_MINUS, 0x0C, "-"},
    {VK_OEM_PLUS, 0x0D, "="},
    {VK_BACK, 0x0E, "Backspace"},
    {VK_TAB, 0x0F, "Tab"},
    {'Q', 0x10, "Q"},
    {'W', 0x11, "W"},
    {'E', 0x12, "E"},
    {'R', 0x13, "R"},
    {'T', 0x14, "T"},
    {'Y', 0x15, "Y"},
    {'U', 0x16, "U"},
    {'I', 0x17, "I"},
    {'O', 0x18, "O"},
    {'P', 0x19, "P"},
    {VK_OEM_4, 0x1A, "["},
    {VK_OEM_6, 0x1B, "]"},
    {VK_RETURN, 0x1C, "Enter"},
    {VK_LCONTROL, 0x1D, "Ctrl"},
    {VK_CONTROL, 0x1D, "Ctrl"},
    {'A', 0x1E, "A"},
    {'S', 0x1F, "S"},
    {'D', 0x20, "D"},
    {'F', 0x21, "F"},
    {'G', 0x22, "G"},
    {'H', 0x23, "H"},
    {'J', 0x24, "J"},
    {'K', 0x25, "K"},
    {'L', 0x26, "L"},
    {VK_OEM_1, 0x27, ";"},
    {VK_OEM_7, 0x28, "'"},
    {VK_OEM_3, 0x29, "`"},
    {VK_LSHIFT, 0x2A, "Shift"},
    {VK_SHIFT, 0x2A, "Shift"},
    {VK_OEM_5, 0x2B, "\\"},
    {'Z', 0x2C, "Z"},
    {'X', 0x2D, "X"},
    {'C', 0x2E, "C"},
    {'V', 0x2F, "V"},
    {'B', 0x30, "B"},
    {'N', 0x31, "N"},
    {'M', 0x32, "M"},
    {VK_OEM_COMMA, 0x33, ","},
    {VK_OEM_PERIOD, 0x34, "."},
    {VK_OEM_2, 0x35, "/"},
    {VK_RSHIFT, 0x36, "Right Shift"},
    {VK_MULTIPLY, 0x37, "Num *"},
    {VK_LMENU, 0x38, "Alt"},
    {VK_MENU, 0x38, "Alt"},
    {VK_SPACE, 0x39, "Space"},
    {VK_CAPITAL, 0x3A, "Caps Lock"},
    {VK_F1, 0x3B, "F1"},
    {VK_F2, 0x3C, "F2"},
    {VK_F3, 0x3D, "F3"},
    {VK_F4, 0x3E, "F4"},
    {VK_F5, 0x3F, "F5"},
    {VK_F6, 0x40, "F6"},
    {VK_F7, 0x41, "F7"},
    {VK_F8, 0x42, "F8"},
    {VK_F9, 0x43, "F9"},
    {VK_F10, 0x44, "F10"},
    {VK_NUMLOCK, 0x145, "Num Lock"},
    {VK_SCROLL, 0x46, "Scroll Lock"},
    {VK_NUMPAD7, 0x47, "Num 7"},
    {VK_NUMPAD8, 0x48, "Num 8"},
    {VK_NUMPAD9, 0x49, "Num 9"},
    {VK_SUBTRACT, 0x4A, "Num -"},
    {VK_NUMPAD4, 0x4B, "Num 4"},
    {VK_NUMPAD5, 0x4C, "Num 5"},
    {VK_NUMPAD6, 0x4D, "Num 6"},
    {VK_ADD, 0x4E, "Num +"},
    {VK_NUMPAD1, 0x4F, "Num 1"},
    {VK_NUMPAD2, 0x50, "Num 2"},
    {VK_NUMPAD3, 0x51, "Num 3"},
    {VK_NUMPAD0, 0x52, "Num 0"},
    {VK_DECIMAL, 0x53, "Num Del"},
    {VK_F11, 0x57, "F11"},
    {VK_F12, 0x58, "F12"},
    {VK_RCONTROL, 0x11D, "Right Ctrl"},
    {VK_DIVIDE, 0x135, "Num /"},
    {VK_SNAPSHOT, 0x137, "Prnt Scrn"},
    {VK_RMENU, 0x138, "Right Alt"},
    {VK_HOME, 0x147, "Home"},
    {VK_UP, 0x148, "Up"},
    {VK_PRIOR, 0x149, "Page Up"},
    {VK_LEFT, 0x14B, "Left"},
    {VK_RIGHT, 0x14D, "Right"},
    {VK_END, 0x14F, "End"},
    {VK_DOWN, 0x150, "Down"},
    {VK_NEXT, 0x151, "Page Down"},
    {VK_INSERT, 0x152, "Insert"},
    {VK_DELETE, 0x153, "Delete"},
    {VK_LWIN, 0x15B, "Left Windows"},
    {VK_RWIN, 0x15C, "Right Windows"},
    {VK_APPS, 0x15D, "Application"},
};

// Centres the cursor the first time a position is needed, for example at (960, 540) on a screen
// from (0, 0) to (1920, 1080). SetCursorPos sets the same flag, so a position chosen earlier is
// not overwritten.
void PlaceCursorOnce() {
  if (St().cursorPlaced) return;
  RECT screen = winlayer::VirtualScreenRect();
  St().cursor = {(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2};
  St().cursorPlaced = true;
}

void NoteInput() {
  St().lastInput = winlayer::TickNow();
  St().lastInputSet = true;
}

// Bit 0x80 means held and bit 0x01 is the toggle. Starting from 0x00, press, release, press,
// release gives 0x81, 0x01, 0x80, 0x00. A repeated press of a held key changes neither the toggle
// nor the pressed flag.
void SetKey(UINT vk, bool down) {
  BYTE& k = St().keys[vk & 0xFF];
  if (down && !(k & 0x80)) {
    k ^= 0x01;  // toggled on each press
    St().pressedSinceAsync[vk & 0xFF] = true;
  }
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

// Where input goes: the capture window, else (keys) the focus window, else the active window.
HWND InputTarget(bool keyboard) {
  HWND h = GetCapture();
  if (!h && keyboard) h = GetFocus();
  if (!h) h = GetForegroundWindow();
  return h;
}

// Reads the state after the injection has changed it, so a button-down message includes its own
// button and a button-up message does not.
WPARAM MouseKeyFlags() {
  WPARAM f = 0;
  if (St().keys[VK_LBUTTON] & 0x80) f |= MK_LBUTTON;
  if (St().keys[VK_RBUTTON] & 0x80) f |= MK_RBUTTON;
  if (St().keys[VK_MBUTTON] & 0x80) f |= MK_MBUTTON;
  if (St().keys[VK_SHIFT] & 0x80) f |= MK_SHIFT;
  if (St().keys[VK_CONTROL] & 0x80) f |= MK_CONTROL;
  return f;
}

// Takes position and flags together under the lock, then releases it before calling window
// functions. With no target window the message is dropped, though the state change stays.
void PostMouse(UINT msg, WPARAM extra) {
  HWND target;
  POINT p;
  WPARAM flags;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    PlaceCursorOnce();
    p = St().cursor;
    flags = MouseKeyFlags() | extra;
  }
  target = InputTarget(false);
  if (!target) return;
  if (msg != WM_MOUSEWHEEL) ScreenToClient(target, &p);  // the wheel carries screen coordinates
  // MAKELPARAM keeps the low 16 bits of each coordinate, so a client x of -5 travels as 0xFFFB and
  // the receiver must read it as signed.
  PostMessageA(target, msg, flags, MAKELPARAM(p.x, p.y));
}

}  // namespace

// The set does not own the listener, which has to remove itself before it is destroyed. Adding it
// twice still gives one call per event.
void AddMouseListener(MouseListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  St().listeners.insert(listener);
}

// Removing a listener that was never added does nothing; keyboard devices depend on that when they
// are unacquired or destroyed.
void RemoveMouseListener(MouseListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  St().listeners.erase(listener);
}

// Returns a copy, so the caller sees all keys as of one moment and needs no lock to read them.
std::array<BYTE, 256> KeyStates() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return St().keys;
}

UINT ScanCodeOf(UINT vk) {
  for (const auto& e : kScanTable)
    if (e.vk == vk) return e.scan;
  return 0;
}

}  // namespace inputlayer

using namespace inputlayer;

namespace platform_testing {

void InjectKey(uint8_t vk, bool down) {
  bool wasDown;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Has to be read before SetKey, since it supplies the previous-state bit of the message.
    wasDown = (St().keys[vk] & 0x80) != 0;
    SetKey(vk, down);
    // Keeps the generic modifier in step with its sides. If both Shift keys are held and the left
    // one is released, VK_SHIFT stays down because the right one still is. Injecting the generic
    // key also moves the left one.
    auto both = [&](UINT generic, UINT left, UINT right) {
      if (vk == generic) SetKey(left, down);
      if (vk == left || vk == right || vk == generic)
        SetKey(generic, (St().keys[left] & 0x80) || (St().keys[right] & 0x80) || (vk == generic && down));
    };
    both(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    both(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    both(VK_MENU, VK_LMENU, VK_RMENU);
    NoteInput();
  }
  HWND target = InputTarget(true);
  if (!target) return;
  UINT scan = ScanCodeOf(vk);
  // Packs a repeat count of 1, the scan code in bits 16 to 23 and the extended flag in bit 24. A
  // first press of right Ctrl, 0x11D, gives 0x011D0001.
  LPARAM lParam = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16) | ((scan & 0x100) ? (1 << 24) : 0);
  if (wasDown) lParam |= 1 << 30;
  // A release carries both the previous-state and the transition bit, so right Ctrl up has
  // 0xC11D0001 in its low 32 bits.
  if (!down) lParam |= (1 << 30) | (static_cast<LPARAM>(1) << 31);
  PostMessageA(target, down ? WM_KEYDOWN : WM_KEYUP, vk, lParam);
}

void InjectMouseMove(int dx, int dy) {
  std::set<MouseListener*> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    PlaceCursorOnce();
    RECT screen = winlayer::VirtualScreenRect();
    // The right and bottom edges are exclusive, hence the -1. Only the cursor is clamped: at x =
    // 1919 on a 1920 wide screen a move of 10 leaves it there, yet listeners still receive 10.
    St().cursor.x = std::clamp<LONG>(St().cursor.x + dx, screen.left, screen.right - 1);
    St().cursor.y = std::clamp<LONG>(St().cursor.y + dy, screen.top, screen.bottom - 1);
    NoteInput();
    listeners = St().listeners;
    for (auto* l : listeners) l->OnMouseMotion(dx, dy, 0);
  }
  PostMouse(WM_MOUSEMOVE, 0);
}

void InjectMouseButton(int button, bool down) {
  static const UINT kVk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  // The three tables share this index, so anything outside 0 to 2 is dropped before it changes
  // state. Listeners are not called for buttons.
  if (button < 0 || button > 2) return;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    SetKey(kVk[button], down);
    NoteInput();
  }
  PostMouse(down ? kDown[button] : kUp[button], 0);
}

void InjectMouseWheel(int delta) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    NoteInput();
    for (auto* l : St().listeners) l->OnMouseMotion(0, 0, delta);
  }
  // The delta goes in the high word, above the key flags: -120 becomes 0xFF88 and then 0xFF880000.
  // The cast through WORD stops the sign from spreading into the upper half of a 64-bit WPARAM.
  PostMouse(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<WORD>(static_cast<SHORT>(delta))) << 16);
}

}  // namespace platform_testing

extern "C" {

SHORT WINAPI GetKeyState(int vk) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  BYTE k = St().keys[vk & 0xFF];
  // A held key gives a negative value: 0xFF80, or 0xFF81 when it is also toggled.
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int vk) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  BYTE k = St().keys[vk & 0xFF];
  bool pressed = St().pressedSinceAsync[vk & 0xFF];
  // Reading clears the flag. After a quick press and release the first call returns 1 and the
  // second 0, so one poller can use up a press another was waiting for.
  St().pressedSinceAsync[vk & 0xFF] = false;
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (pressed ? 1 : 0));
}

BOOL WINAPI GetKeyboardState(PBYTE out) {
  if (!out) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  std::memcpy(out, St().keys.data(), 256);
  return TRUE;
}

UINT WINAPI MapVirtualKeyA(UINT code, UINT type) {
  switch (type) {
    case MAPVK_VK_TO_VSC:
      return ScanCodeOf(code) & 0xFF;
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX:
      for (const auto& e : kScanTable) {
        // Extended rows are passed over, so 0x4D yields VK_NUMPAD6 and not VK_RIGHT, although
        // VK_RIGHT maps to 0x4D in the other direction.
        if ((e.scan & 0xFF) != code || (e.scan & 0x100)) continue;
        // The plain mapping answers with the generic modifier and the EX mapping with the left
        // one: 0x2A gives VK_SHIFT or VK_LSHIFT.
        if (type == MAPVK_VSC_TO_VK && (e.vk == VK_LSHIFT || e.vk == VK_LCONTROL || e.vk == VK_LMENU))
          continue;
        if (type == MAPVK_VSC_TO_VK_EX && (e.vk == VK_SHIFT || e.vk == VK_CONTROL || e.vk == VK_MENU))
          continue;
        return e.vk;
      }
      return 0;
    case MAPVK_VK_TO_CHAR:
      if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
      for (const auto& e : kScanTable)
        if (e.vk == code && e.name[0] && !e.name[1])
          return static_cast<UINT>(static_cast<unsigned char>(e.name[0]));
      // The table names this key "Space", which the one-character test above rejects.
      if (code == VK_SPACE) return ' ';
      return 0;
    default:
      return 0;
  }
}

// Expects the layout InjectKey builds: 0x011D0001 yields scan 0x11D and "Right Ctrl". With a size
// of 6 the name is cut to "Right" plus the terminator, and 5 is returned.
int WINAPI GetKeyNameTextA(LONG lParam, LPSTR out, int size) {
  if (!out || size <= 0) return 0;
  UINT scan = ((static_cast<DWORD>(lParam) >> 16) & 0xFF) | ((lParam & (1 << 24)) ? 0x100 : 0);
  for (const auto& e : kScanTable) {
    if (e.scan != scan) continue;
    size_t n = std::min(std::strlen(e.name), static_cast<size_t>(size) - 1);
    std::memcpy(out, e.name, n);
    out[n] = 0;
    return static_cast<int>(n);
  }
  out[0] = 0;
  return 0;
}

BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  PlaceCursorOnce();
  *p = St().cursor;
  return TRUE;
}

// Clamps an outside position silently and still returns TRUE. No message is posted and no listener
// is told.
BOOL WINAPI SetCursorPos(int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  RECT screen = winlayer::VirtualScreenRect();
  St().cursor = {std::clamp<LONG>(x, screen.left, screen.right - 1),
                 std::clamp<LONG>(y, screen.top, screen.bottom - 1)};
  St().cursorPlaced = true;
  return TRUE;
}

// Returns the new count, which starts at 0, so a first hide gives -1.
int WINAPI ShowCursor(BOOL show) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return show ? ++St().showCount : --St().showCount;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  HCURSOR old = St().cursorShape;
  St().cursorShape = cursor;
  return old;
}

HCURSOR WINAPI GetCursor() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return St().cursorShape;
}

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Before any injection the first query fixes the current tick as the last input time, and later
  // queries repeat it until input arrives.
  if (!St().lastInputSet) NoteInput();
  info->dwTime = St().lastInput;
  return TRUE;
}

}  // extern "C"
