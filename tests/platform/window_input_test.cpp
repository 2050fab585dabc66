/*
 * Feeds made-up keyboard and mouse input into the platform and checks the ways a program can see
 * it: window messages, key state calls, the cursor position and DirectInput devices. Injected
 * input changes the key and cursor state at once, but reaches the window procedure only when the
 * test pumps the queue. The procedure records what arrives in a global list, which the fixture
 * clears before each test. DirectInput reads its devices without that pump, and needs a data
 * format and then Acquire before a read succeeds.
 */
#include <dinput.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <vector>

namespace {

// Keyboard and mouse messages in the order they were dispatched. It is global because a window
// procedure carries no pointer to the test.
std::vector<MSG> g_inputReceived;
// Keeps only the two input ranges, so creation and activation messages do not disturb the indexes
// the tests use. The time and point of a stored MSG stay zero.
LRESULT CALLBACK InputRecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if ((m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST))
    g_inputReceived.push_back(MSG{h, m, w, l, 0, {}});
  return DefWindowProcA(h, m, w, l);
}

// Provides a frameless window at screen position (100, 100), so client positions are screen
// positions minus 100 on both axes.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    g_inputReceived.clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &InputRecordingProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);
    hwnd_ = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 100, 100, 800, 600,
                            nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { platform_testing::ResetAll(); }
  // TranslateMessage has to run before the dispatch: it queues the WM_CHAR for a key press, which
  // this same loop then picks up.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  HWND hwnd_ = nullptr;
};

TEST_F(Input, InjectedKeysArriveAsMessagesAndKeyState) {
  platform_testing::InjectKey(VK_RCONTROL, true);
  // The mask takes in the top bit, which means the key is down. The general Control code follows
  // the right key while the left one stays up, all before any message is pumped.
  EXPECT_TRUE(GetKeyState(VK_RCONTROL) & 0xF000);
  EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0xF000);
  EXPECT_FALSE(GetKeyState(VK_LCONTROL) & 0xF000);
  platform_testing::InjectKey(VK_RCONTROL, false);
  EXPECT_FALSE(GetKeyState(VK_CONTROL) & 0xF000);

  platform_testing::InjectKey('F', true);
  platform_testing::InjectKey('F', true);  // held: the repeat bit is set
  platform_testing::InjectKey('F', false);
  // The low bit reports a press since the previous call and is cleared by reading it, so the same
  // call gives 0 next time.
  EXPECT_EQ(GetAsyncKeyState('F'), 1);  // up now, pressed since the last look
  EXPECT_EQ(GetAsyncKeyState('F'), 0);
  Pump();
  std::vector<UINT> kinds;
  for (const auto& m : g_inputReceived) kinds.push_back(m.message);
  // The first two entries are Control, which produces no character. Each press of F gives a key
  // down and a character, while its single release gives one key up.
  EXPECT_EQ(kinds,
            (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  EXPECT_EQ(g_inputReceived[4].wParam, static_cast<WPARAM>('F'));
  EXPECT_EQ((g_inputReceived[4].lParam >> 16) & 0xFF, 0x21);  // scan code of F
  // Bit 30 tells whether the key was already down. Entry 4 is the second press, so it is set there
  // and clear in entry 2, the first.
  EXPECT_TRUE(g_inputReceived[4].lParam & (1 << 30));
  EXPECT_FALSE(g_inputReceived[2].lParam & (1 << 30));
  // Without Shift or Caps Lock the character is lower case, although the key code is the capital
  // letter.
  EXPECT_EQ(g_inputReceived[3].wParam, static_cast<WPARAM>('f'));

  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 0x0F, 0);
  platform_testing::InjectKey(VK_CAPITAL, true);
  platform_testing::InjectKey(VK_CAPITAL, false);
  // The low bit is the toggle state and outlasts the release, unlike the down bit.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 0x0F, 1);  // Caps Lock on
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_CAPITAL], 1);
}

TEST_F(Input, KeyNamesAndScanCodesFollowTheUnitedStatesLayout) {
  struct Case {
    UINT vk;
    UINT scan;
    const char* name;
  } cases[] = {{VK_F1, 0x3B, "F1"}, {'W', 0x11, "W"}, {VK_ESCAPE, 0x01, "Esc"}, {VK_SPACE, 0x39, "Space"}};
  for (const auto& c : cases) {
    // The mapping is checked in both directions, so a table entry that works one way only would be
    // caught.
    EXPECT_EQ(MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC), c.scan) << c.name;
    EXPECT_EQ(MapVirtualKeyA(c.scan, MAPVK_VSC_TO_VK), c.vk) << c.name;
    char name[32];
    // The scan code goes in bits 16 to 23, the place it has in a key message's lParam.
    EXPECT_GT(GetKeyNameTextA(static_cast<LONG>(c.scan << 16), name, sizeof(name)), 0);
    EXPECT_STREQ(name, c.name);
  }
  char name[32];
  // Bit 24 marks an extended key and separates the arrow from the keypad key with the same scan
  // code. The result is the length without the terminator.
  EXPECT_EQ(GetKeyNameTextA(0x01480000, name, sizeof(name)), 2);  // extended 0x48: the Up arrow
  EXPECT_STREQ(name, "Up");
  EXPECT_EQ(MapVirtualKeyA('A', MAPVK_VK_TO_CHAR), static_cast<UINT>('A'));
}

TEST_F(Input, MouseInputArrivesAsMessagesWithClientPositions) {
  // With the clock standing still, the time of the last input can be compared exactly with the
  // tick count.
  platform_testing::UseManualClock();
  ASSERT_TRUE(SetCursorPos(150, 130));
  // From (150, 130) the cursor goes to (160, 125) on the screen, which is (60, 25) in the window.
  platform_testing::InjectMouseMove(10, -5);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 160);
  EXPECT_EQ(p.y, 125);
  platform_testing::InjectMouseButton(1, true);
  platform_testing::InjectMouseButton(1, false);
  platform_testing::InjectMouseWheel(-120);
  platform_testing::InjectMouseMove(-100000, 0);  // stops at the screen's edge
  Pump();
  // A move, a button down and up, a wheel turn and the last move make five; SetCursorPos adds none
  // of its own.
  ASSERT_EQ(g_inputReceived.size(), 5u);
  EXPECT_EQ(g_inputReceived[0].message, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_EQ(GET_X_LPARAM(g_inputReceived[0].lParam), 60);
  EXPECT_EQ(GET_Y_LPARAM(g_inputReceived[0].lParam), 25);
  EXPECT_EQ(g_inputReceived[1].message, static_cast<UINT>(WM_RBUTTONDOWN));
  EXPECT_TRUE(g_inputReceived[1].wParam & MK_RBUTTON);
  EXPECT_EQ(g_inputReceived[2].message, static_cast<UINT>(WM_RBUTTONUP));
  EXPECT_EQ(g_inputReceived[3].message, static_cast<UINT>(WM_MOUSEWHEEL));
  // The wheel distance is signed, so the high word needs the cast to SHORT; unsigned it would read
  // 65416.
  EXPECT_EQ(static_cast<SHORT>(HIWORD(g_inputReceived[3].wParam)), -120);
  // The cursor stops at screen column 0, and 0 - 100 = -100 in client terms.
  EXPECT_EQ(GET_X_LPARAM(g_inputReceived[4].lParam), -100);  // left of the window's client area
  LASTINPUTINFO info{sizeof(info), 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, GetTickCount());
  platform_testing::AdvanceClockMs(5000);
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(GetTickCount() - info.dwTime, 5000u);  // idle since the last input
}

TEST_F(Input, DirectInputMouseReportsMotionSinceTheLastRead) {
  IDirectInput8A* di = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
  IDirectInputDevice8A* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  DIMOUSESTATE state{};
  EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  // Exclusive and non-exclusive access contradict each other, so the pair is refused.
  EXPECT_EQ(mouse->SetCooperativeLevel(hwnd_, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(mouse->SetCooperativeLevel(hwnd_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  platform_testing::InjectMouseMove(50, 50);  // before Acquire: not reported
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  platform_testing::InjectMouseMove(3, -4);
  platform_testing::InjectMouseMove(2, 1);
  platform_testing::InjectMouseWheel(240);
  platform_testing::InjectMouseButton(0, true);
  // The size must match the data format. The refused read must not use up the motion, since the
  // next one still expects all of it.
  EXPECT_EQ(mouse->GetDeviceState(8, &state), DIERR_INVALIDPARAM);
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  // Motion adds up between reads: 3 + 2 = 5 across and -4 + 1 = -3 down.
  EXPECT_EQ(state.lX, 5);
  EXPECT_EQ(state.lY, -3);
  EXPECT_EQ(state.lZ, 240);
  EXPECT_EQ(state.rgbButtons[0], 0x80);
  EXPECT_EQ(state.rgbButtons[1], 0);
  // A read resets the movement to zero, but buttons report their present state and so stay set
  // while held.
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  EXPECT_EQ(state.lX, 0);
  EXPECT_EQ(state.lZ, 0);
  EXPECT_EQ(state.rgbButtons[0], 0x80);  // still held
  EXPECT_EQ(mouse->Unacquire(), DI_OK);
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  EXPECT_EQ(mouse->Release(), 0u);

  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  platform_testing::InjectKey(VK_LEFT, true);
  BYTE keys[256];
  ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
  // The array is indexed by DIK codes, not by the virtual key code that was injected.
  EXPECT_EQ(keys[DIK_LEFT], 0x80);
  EXPECT_EQ(keys[DIK_ESCAPE], 0);
  keyboard->Release();
  IDirectInputDevice8A* joystick = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_NULL, &joystick, nullptr), DIERR_DEVICENOTREG);
  // Zero is expected only because both devices were released beforehand.
  EXPECT_EQ(di->Release(), 0u);
}

TEST_F(Input, DirectInputCreationFailsForOtherVersionsAndInjectedFaults) {
  // Starts as a non-null value so that the check below proves the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr),
            DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  // Arms a single failure: the next creation returns E_FAIL and the one after it works again.
  platform_testing::FailNext("DirectInput8Create", 1, E_FAIL);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), E_FAIL);
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  static_cast<IDirectInput8A*>(out)->Release();
}

}  // namespace
