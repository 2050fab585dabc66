/*
 * Checks how windows and their message queues behave: the messages sent on creation, showing and
 * destruction, the order of posted, sent, paint and timer messages, waiting, and the rules between
 * threads. Most tests use windows whose procedure logs each message before its default handling,
 * then compare the log with an expected list. Tests clear the log after setup steps so that only
 * the action under test shows. Those with a second thread wait on atomic flags until that thread's
 * window exists, and join it before their locals go away.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One message as the window procedure saw it. The lParam is left out because it may point to data
// that is gone once the call returns.
struct Logged {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
};
std::vector<Logged> g_log;

// Logs before calling DefWindowProcA, so a message sent from within the default handling appears
// after the one that caused it.
LRESULT CALLBACK LoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_log.push_back({hwnd, msg, wParam});
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Reduces the log to message numbers for comparing with a list; a null window means no filter.
std::vector<UINT> Messages(HWND only = nullptr) {
  std::vector<UINT> out;
  for (const auto& l : g_log)
    if (!only || l.hwnd == only) out.push_back(l.msg);
  return out;
}

// Starts from a fresh platform, an empty log and the logging class registered, but makes no
// window, because creation itself is under test.
class WindowMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    g_log.clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &LoggingProc;
    wc.lpszClassName = "Direct3D Window";
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }
  void TearDown() override { platform_testing::ResetAll(); }

  void Drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
};

TEST_F(WindowMessages, CreateShowAndDestroySendThePlatformsSequence) {
  HWND hwnd = CreateWindowExA(0, "Direct3D Window", "Garden", WS_OVERLAPPEDWINDOW, 10, 20, 640, 480, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // The messages are sent from inside CreateWindowExA, so the log is full without any pumping. The
  // style lacks WS_VISIBLE, so nothing about showing or activation appears yet.
  EXPECT_EQ(Messages(),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));

  g_log.clear();
  ShowWindow(hwnd, SW_SHOWNORMAL);
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP, WM_NCACTIVATE,
                                           WM_ACTIVATE, WM_SETFOCUS, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  // The child exists to show how destruction treats nested windows.
  HWND child = CreateWindowExA(0, "Direct3D Window", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  g_log.clear();
  ASSERT_TRUE(DestroyWindow(hwnd));
  std::vector<Logged> ends;
  // Only the two destruction messages are kept, since hiding and deactivation send others in
  // between.
  for (const auto& l : g_log)
    if (l.msg == WM_DESTROY || l.msg == WM_NCDESTROY) ends.push_back(l);
  ASSERT_EQ(ends.size(), 4u);
  // WM_DESTROY goes from parent to child, so the parent can still reach its child; WM_NCDESTROY
  // comes back the other way and is the last for each window.
  EXPECT_TRUE(ends[0].hwnd == hwnd && ends[0].msg == WM_DESTROY);
  EXPECT_TRUE(ends[1].hwnd == child && ends[1].msg == WM_DESTROY);
  EXPECT_TRUE(ends[2].hwnd == child && ends[2].msg == WM_NCDESTROY);
  EXPECT_TRUE(ends[3].hwnd == hwnd && ends[3].msg == WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowMessages, WindowCreatedVisibleIsShownAndSizedWithinCreate) {
  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", "Garden", WS_POPUP | WS_VISIBLE, 0, 0, 1920,
                              1080, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  auto m = Messages();
  ASSERT_GE(m.size(), 6u);
  // With WS_VISIBLE the window is shown within the create call: WM_SHOWWINDOW directly follows
  // WM_CREATE, and the size and move messages come at the end.
  EXPECT_EQ(m[3], static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(m[4], static_cast<UINT>(WM_SHOWWINDOW));
  EXPECT_EQ(m.back(), static_cast<UINT>(WM_MOVE));
  RECT client{};
  GetClientRect(hwnd, &client);
  // A popup without a border has a client area as large as the window.
  EXPECT_EQ(client.right, 1920);
  EXPECT_EQ(client.bottom, 1080);
  EXPECT_TRUE(GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowMessages, CreateRefusedByTheProcedureGivesNoWindow) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpszClassName = "Refuser";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Answering WM_CREATE with -1 makes the platform destroy the window and CreateWindowExA return
    // null.
    if (m == WM_CREATE) return -1;
    return DefWindowProcA(h, m, w, l);
  };
  ASSERT_NE(RegisterClassExA(&wc), 0);
  EXPECT_EQ(CreateWindowExA(0, "Refuser", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // The class itself outlives the refused window, so registering the name again fails.
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST_F(WindowMessages, PostedMessagesQueueInOrderWhileSentOnesArriveAtOnce) {
  HWND hwnd =
      CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Drops the creation messages, so the log shows only what arrives from here on.
  g_log.clear();
  PostMessageA(hwnd, WM_USER + 1, 1, 0);
  PostMessageA(hwnd, WM_USER + 2, 2, 0);
  // The quit request is a mark on the queue rather than an entry in it, so even the message posted
  // after it is delivered first.
  PostQuitMessage(7);
  PostMessageA(hwnd, WM_USER + 3, 3, 0);
  SendMessageA(hwnd, WM_USER + 9, 9, 0);
  // Only the sent message has reached the procedure, because it skips the queue; the three posted
  // ones wait for the loop below.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_USER + 9}));

  MSG msg;
  std::vector<UINT> got;
  BOOL r;
  // GetMessageA returns 0 for WM_QUIT and -1 on an error. Comparing with > 0 ends the loop in both
  // cases, and the check on r then tells them apart.
  while ((r = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    got.push_back(msg.message);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  // WM_QUIT was used up by the loop, so the queue is empty now.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowMessages, SendToAnotherThreadWaitsForItsAnswerOrTimesOut) {
  // These are atomic because both threads use them: the worker publishes its window and its pause,
  // the test switches pumping and stopping.
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> pump{true}, paused{false}, stop{false};
  std::atomic<DWORD> answeringThread{0};
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpszClassName = "Answerer";
  // Answers twice its wParam, so the reply shows that the value went to the procedure and back.
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) return static_cast<LRESULT>(w * 2);
    return DefWindowProcA(h, m, w, l);
  };
  ASSERT_NE(RegisterClassExA(&wc), 0);
  std::thread worker([&] {
    hwnd = CreateWindowExA(0, "Answerer", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    answeringThread = GetWindowThreadProcessId(hwnd, nullptr);
    MSG msg;
    while (!stop) {
      // Reports the pause from inside the loop. Once the test has seen it, the worker takes no
      // more messages until pump is set again, which makes the timeout below certain.
      paused = !pump;
      if (pump && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::yield();
    }
  });
  while (!hwnd) std::this_thread::yield();
  // The send blocks until the worker's loop serves it, and 21 * 2 = 42 comes back.
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 21, 0), 42);
  DWORD_PTR result = 0;
  pump = false;
  while (!paused) std::this_thread::yield();
  // The worker is alive but not looking at its queue, so the 30 ms run out and the call fails with
  // ERROR_TIMEOUT.
  EXPECT_FALSE(SendMessageTimeoutA(hwnd, WM_USER, 5, 0, SMTO_NORMAL, 30, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  pump = true;
  // The long limit leaves room for a slow machine; a pumping worker answers well before it, with 5
  // * 2 = 10.
  EXPECT_TRUE(SendMessageTimeoutA(hwnd, WM_USER, 5, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 10u);
  EXPECT_NE(answeringThread.load(),
            GetWindowThreadProcessId(FindWindowA("Direct3D Window", nullptr), nullptr));
  stop = true;
  worker.join();
  // The window went with its thread, so the send fails.
  EXPECT_FALSE(SendMessageTimeoutA(hwnd, WM_USER, 5, 0, SMTO_NORMAL, 30, &result));
}

TEST_F(WindowMessages, PaintComesWhenTheQueueIsEmptyUntilValidated) {
  HWND hwnd = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  // A newly shown window still needs painting; validating it gives the test an empty queue to
  // start from.
  ValidateRect(hwnd, nullptr);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // The window is invalidated before the message is posted, yet WM_USER comes out first: WM_PAINT
  // is made up only when nothing else waits.
  InvalidateRect(hwnd, nullptr, TRUE);
  PostMessageA(hwnd, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  g_log.clear();
  DispatchMessageA(&msg);  // DefWindowProcA paints: erases first, then validates
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  // Painting validated the window. Had it not, another WM_PAINT would turn up here.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

std::vector<UINT_PTR> g_threadTimerCalls;
// Accepts only calls without a window, the form used for a timer that belongs to the thread.
void CALLBACK ThreadTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  if (!hwnd && msg == WM_TIMER) g_threadTimerCalls.push_back(id);
}

TEST_F(WindowMessages, TimersFireInDueOrderOnlyOnceTheManualClockPassesThem) {
  // Time moves only through AdvanceClockMs, so the due times below are exact.
  platform_testing::UseManualClock();
  HWND hwnd =
      CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetTimer(hwnd, 1, 30, nullptr);
  SetTimer(hwnd, 2, 10, nullptr);
  // Without a window the id passed in is ignored and a new one returned; that value is needed to
  // recognise the timer and to kill it.
  UINT_PTR threadTimer = SetTimer(nullptr, 0, 20, &ThreadTimerProc);
  ASSERT_NE(threadTimer, 0u);
  g_threadTimerCalls.clear();

  // Empties the queue and returns the ids of the timers that fired. Dispatching matters here,
  // because it is what calls ThreadTimerProc.
  auto fired = [&] {
    std::vector<UINT_PTR> ids;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER) ids.push_back(msg.wParam);
      DispatchMessageA(&msg);
    }
    return ids;
  };
  EXPECT_TRUE(fired().empty());
  platform_testing::AdvanceClockMs(9);
  EXPECT_TRUE(fired().empty());
  platform_testing::AdvanceClockMs(26);  // 35 ms: all three are due, each once
  // The timers were due at 10, 20 and 30 ms, which gives the order. Timer 2 appears once although
  // three of its periods have passed: missed ticks are not made up.
  EXPECT_EQ(fired(), (std::vector<UINT_PTR>{2, threadTimer, 1}));
  EXPECT_EQ(g_threadTimerCalls, (std::vector<UINT_PTR>{threadTimer}));
  platform_testing::AdvanceClockMs(10);  // timer 2 rescheduled 10 ms after it fired
  // The clock is at 45 ms. Timer 2 was set again at 35 and is due, while the other two wait until
  // 55 and 65.
  EXPECT_EQ(fired(), (std::vector<UINT_PTR>{2}));
  EXPECT_TRUE(KillTimer(hwnd, 2));
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  platform_testing::AdvanceClockMs(100);
  // Only timer 1 is left. The clock went past several of its periods, but it again fires once.
  EXPECT_EQ(fired(), (std::vector<UINT_PTR>{1}));
}

TEST_F(WindowMessages, MsgWaitWakesForHandlesAndForMessagesNotYetLookedAt) {
  // The event resets itself and starts unsignalled, so the first wait with a zero limit has to
  // time out.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_FALSE(PostThreadMessageA(1, WM_USER, 0, 0));  // no such thread
  // The window is made only to learn this thread's id, which the other thread needs as the target
  // of its post.
  DWORD self = GetWindowThreadProcessId(
      CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  std::thread other([&] { PostThreadMessageA(self, WM_USER, 0, 0); });
  // A result one past the last handle means a message. With one handle that is WAIT_OBJECT_0 + 1,
  // while WAIT_OBJECT_0 would be the event. The wait leaves the message in the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  other.join();
  // Looked at but left in the queue: only MWMO_INPUTAVAILABLE wakes for it.
  MSG msg;
  // Looking without removing marks the message as seen, which sets up the difference between the
  // next two waits.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_POSTMESSAGE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0 + 1);
  std::thread setter([&] { SetEvent(event); });
  // The posted message is still queued, but QS_KEY does not cover it, so only the event can end
  // this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_KEY), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_KEY), WAIT_TIMEOUT);  // auto-reset: taken
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  // A handle that names nothing makes the wait fail at once instead of timing out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  CloseHandle(event);
}

TEST_F(WindowMessages, WindowsAreFoundByClassAndTitleAndListedInZOrder) {
  HWND a = CreateWindowExA(0, "Direct3D Window", "First", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  HWND b = CreateWindowExA(0, "Direct3D Window", "Second", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  // "Static" is a class the platform provides, so it needs no registration.
  HWND s = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // Class names match whatever their case, unlike titles.
  EXPECT_EQ(FindWindowA("direct3d window", "First"), a);
  EXPECT_EQ(FindWindowA(nullptr, "Second"), b);
  EXPECT_EQ(FindWindowA("Direct3D Window", "first"), nullptr);  // titles compare exactly
  // The search starts behind b in the window order. Newer windows are on top, so a comes after b
  // and is found.
  EXPECT_EQ(FindWindowExA(nullptr, b, "Direct3D Window", nullptr), a);
  EXPECT_EQ(GetTopWindow(nullptr), s);
  EXPECT_EQ(GetWindow(s, GW_HWNDNEXT), b);
  char text[32];
  EXPECT_EQ(GetClassNameA(s, text, sizeof(text)), 6);
  EXPECT_STREQ(text, "Static");
  SetWindowTextA(a, "Renamed");
  // The size counts the terminator, so a buffer of 4 takes three characters.
  EXPECT_EQ(GetWindowTextA(a, text, 4), 3);
  EXPECT_STREQ(text, "Ren");
  std::vector<HWND> listed;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        // The callback cannot capture, so the list travels through the LPARAM. Returning TRUE
        // keeps the listing going.
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&listed));
  // The three windows made here and the shell window, which stays at the bottom, make at least
  // four.
  ASSERT_GE(listed.size(), 4u);
  EXPECT_EQ(listed[0], s);
  EXPECT_EQ(listed[1], b);
  EXPECT_EQ(listed[2], a);
  EXPECT_EQ(listed.back(), GetShellWindow());
  // The flags keep position, size and activation as they are, so only the order changes and b
  // becomes the top window.
  SetWindowPos(s, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetTopWindow(nullptr), b);
}

TEST_F(WindowMessages, WindowLongsAndGeometryFollowTheStyle) {
  HWND hwnd = CreateWindowExA(0, "Direct3D Window", "", WS_OVERLAPPEDWINDOW, 100, 50, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  RECT want{0, 0, 800, 600};
  // Grows the wanted client area to the full window size for this style. The left and top edges
  // turn negative by the width of the frame.
  AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW, FALSE, 0);
  MoveWindow(hwnd, 100, 50, want.right - want.left, want.bottom - want.top, TRUE);
  RECT client{}, window{};
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &window);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  EXPECT_EQ(window.left, 100);
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  // The client area starts inside the frame: with a left edge of -8, for example, client column 0
  // would be at 100 + 8 = 108.
  EXPECT_EQ(p.x, 100 - want.left);
  EXPECT_EQ(p.y, 50 - want.top);
  ScreenToClient(hwnd, &p);
  EXPECT_EQ(p.x, 0);
  // The previous value is returned, so 0 here means nothing had been stored yet.
  EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 1234);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC)), &LoggingProc);
  ShowWindow(hwnd, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(WindowMessages, LosingTheForegroundToAnotherThreadSendsActivateAppFalse) {
  HWND mine = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_EQ(GetForegroundWindow(), mine);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Made hidden, so it does not take the foreground until the test shows it. Its class does not
    // use LoggingProc, so this thread leaves the unguarded log alone.
    theirs =
        CreateWindowExA(0, "Static", "Notepad", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    // The thread has to keep serving its queue, because showing its window from the other thread
    // sends messages here and waits for them.
    while (!done) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::yield();
    }
  });
  while (!theirs) std::this_thread::yield();
  g_log.clear();
  ShowWindow(theirs, SW_SHOW);
  bool lost = false;
  // Looks for WM_ACTIVATEAPP with wParam FALSE on the first window; the other messages around it
  // are not fixed by this test.
  for (const auto& l : g_log)
    if (l.hwnd == mine && l.msg == WM_ACTIVATEAPP && l.wParam == FALSE) lost = true;
  EXPECT_TRUE(lost);
  EXPECT_EQ(GetForegroundWindow(), theirs.load());
  char title[2048];
  EXPECT_GT(GetWindowTextA(GetForegroundWindow(), title, 2047), 0);
  done = true;
  other.join();
}

TEST_F(WindowMessages, WindowsGoWithTheThreadThatMadeThem) {
  HWND made = nullptr;
  std::thread([&] {
    made = CreateWindowExA(0, "Direct3D Window", "Tray", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr,
                           nullptr);
  }).join();
  // The handle is still non-null after the join, which proves that creation worked and that the
  // window went when its thread ended.
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(IsWindow(made));
  EXPECT_EQ(FindWindowA(nullptr, "Tray"), nullptr);
  // Posting to a window that is gone must fail instead of queueing the message somewhere.
  EXPECT_FALSE(PostMessageA(made, WM_USER, 0, 0));
}

TEST(MessageBoxes, AnswerTheDefaultButtonOrTheScriptedOne) {
  // This test has no fixture, so it clears earlier boxes and beeps itself; the counts below depend
  // on that.
  platform_testing::ResetAll();
  EXPECT_EQ(MessageBoxA(nullptr, "Not enough memory.", "Garden", MB_ICONERROR | MB_OK), IDOK);
  // The second of Yes, No and Cancel is the default here, so the unscripted answer is IDNO.
  EXPECT_EQ(MessageBoxA(nullptr, "Save?", "Garden", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
  // The default for OK and Cancel would be IDOK, so getting IDCANCEL shows that the scripted
  // answer was used.
  platform_testing::ScriptMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Again?", "Garden", MB_OKCANCEL), IDCANCEL);
  // Boxes are recorded in the order they appeared, with text, type and answer, whether or not the
  // answer was scripted.
  auto shown = platform_testing::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Not enough memory.");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
  EXPECT_EQ(shown[2].answer, IDCANCEL);
  MessageBeep(MB_ICONERROR);
  EXPECT_EQ(platform_testing::BeepsSounded(), (std::vector<UINT>{MB_ICONERROR}));
}

}  // namespace
