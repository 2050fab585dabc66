// Construction of the application object: testing-mode switch, the screensaver manager's events,
// default texts, the shared mouse.
#include "app_fixture.h"

namespace {

class ApplicationTest : public AppFixture {};

// The table covers both sides of each limit: 999 pictures are accepted and 1000 refused, and a
// first delay of 0 is allowed. A refused switch leaves all three numbers at 0.
TEST_F(ApplicationTest, TestingModeSwitchAnywhereInTheCommandLine) {
  const std::string kNumbers = "it takes three whole numbers: pictures, first delay and interval in seconds: ";
  struct Case {
    std::string cmdLine;
    bool on;
    INT shots, delay, interval;
    std::string why;  // the logged reason when the switch is ignored
  } cases[] = {
      {"/s /TESTINGMODE=3,2,1 /x", true, 3, 2, 1, ""},
      {"/TESTINGMODE=999,0,1", true, 999, 0, 1, ""},
      {"/testingmode=3,2,1", false, 0, 0, 0, "it is taken in capitals only: /testingmode=3,2,1"},
      {"/s /TestingMode=1,2,3 /x", false, 0, 0, 0, "it is taken in capitals only: /TestingMode=1,2,3"},
      {"/TESTINGMODE=99999999999,2,1", false, 0, 0, 0,
       "a number is out of range: /TESTINGMODE=99999999999,2,1"},
      {"/TESTINGMODE=1000,2,1", false, 0, 0, 0, "more than 999 pictures: /TESTINGMODE=1000,2,1"},
      {"/TESTINGMODE=2147483647,1,1", false, 0, 0, 0, "more than 999 pictures: /TESTINGMODE=2147483647,1,1"},
      {"/TESTINGMODE=3,2", false, 0, 0, 0, kNumbers + "/TESTINGMODE=3,2"},
      {"/s /TESTINGMODE= /x", false, 0, 0, 0, kNumbers + "/TESTINGMODE="},
      {"/TESTINGMODE=-1,2,3", false, 0, 0, 0, kNumbers + "/TESTINGMODE=-1,2,3"},
      {"/TESTINGMODE=a,b,c", false, 0, 0, 0, kNumbers + "/TESTINGMODE=a,b,c"},
  };
  for (const Case& c : cases) {
    // Clears the log and the global timers of the case before, so that IsDebugTimer below speaks
    // for this command line alone.
    Reset();
    TestApp app(c.cmdLine);
    EXPECT_EQ(app.m_bTestingMode, c.on) << c.cmdLine;
    EXPECT_EQ(app.m_dwTestShots, c.shots) << c.cmdLine;
    EXPECT_EQ(app.m_dwTestFirstDelay, c.delay) << c.cmdLine;
    EXPECT_EQ(app.m_dwTestInterval, c.interval) << c.cmdLine;
    // An accepted switch also puts the global timer into its debug mode; a refused one must leave
    // it alone.
    EXPECT_EQ(IsDebugTimer() != 0, c.on) << c.cmdLine;
    // The reason waits for the main log's file: Create says it.
    const std::string early = app.m_strEarlyLogLines;
    if (c.why.empty()) {
      // Here the whole text is compared, so a refusal must be the only early line. For an accepted
      // switch only the words "testing mode" must be missing.
      EXPECT_EQ(early.find("testing mode"), std::string::npos) << early;
    } else {
      EXPECT_EQ(early, "Error: testing mode switch ignored, " + c.why + "\n");
    }
  }
}

// Switches far longer than any typed command line: the same refusal, the switch shown cut.
TEST_F(ApplicationTest, LongTestingModeSwitchIsRefusedWithoutOverflow) {
  const std::string kNumbers =
      "it takes three whole numbers: pictures, first delay and interval in seconds: ";
  // 25,000 digits fit no integer type. With all three numbers present the range is what is
  // refused; with one number alone the missing ones are, whatever its size.
  const std::string digits(25000, '7');
  const struct {
    std::string cmdLine;
    std::string why;
  } cases[] = {
      {"/s /TESTINGMODE=" + digits + ",1,1", "a number is out of range: "},
      {"/TESTINGMODE=" + digits, kNumbers},
      {"/TESTINGMODE=" + std::string(120000, 'x') + " /s", kNumbers},
  };
  for (const auto& c : cases) {
    Reset();
    TestApp app(c.cmdLine);
    EXPECT_FALSE(app.m_bTestingMode);
    // The log shows the switch from its slash on, cut to 200 characters: 13 for "/TESTINGMODE="
    // and 187 of what follows. The "/s" before it is not shown.
    const std::string shown = c.cmdLine.substr(c.cmdLine.find("/TESTINGMODE"), 200);
    EXPECT_EQ(app.m_strEarlyLogLines, "Error: testing mode switch ignored, " + c.why + shown + "\n");
  }
}

TEST_F(ApplicationTest, ScreensaverManagerEventsAreOpenedWhenTheyExist) {
  {
    // The inner scope ends the application before the next check: its constructor sets g_pD3DApp
    // and its destructor clears it.
    TestApp app;
    EXPECT_EQ(app.m_hMonitorPowerTimerStopEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerOffEvent, nullptr);
    EXPECT_EQ(g_pD3DApp, &app);
  }
  EXPECT_EQ(g_pD3DApp, nullptr);
  // Counted before the two events are created, so the comparison at the end covers the test's own
  // handles and those the application opened.
  const size_t before = platform_testing::OpenHandleCount();
  // Only two of the four events exist, so the application must find each by its own name and leave
  // the other two handles null.
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, "Quorvantix screensaver manager event stop timer");
  HANDLE off = CreateEventA(nullptr, FALSE, FALSE, "Quorvantix screensaver manager event monitor power off");
  {
    TestApp app;
    EXPECT_NE(app.m_hMonitorPowerTimerStopEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerTimerStartEvent, nullptr);
    EXPECT_EQ(app.m_hMonitorPowerTimerRestartEvent, nullptr);
    EXPECT_NE(app.m_hMonitorPowerOffEvent, nullptr);
    // Succeeds only if the handle was opened with the right to change the event's state, not just
    // to wait on it.
    EXPECT_TRUE(SetEvent(app.m_hMonitorPowerTimerStopEvent));
  }
  CloseHandle(stop);
  CloseHandle(off);
  EXPECT_EQ(platform_testing::OpenHandleCount(), before);
}

// What the base class answers when an application overrides none of these.
TEST_F(ApplicationTest, DefaultTexts) {
  TestApp app;
  EXPECT_EQ(app.GetApplicationName(), "Undefined");
  EXPECT_EQ(app.GetApplicationId(), "Undefined");
  EXPECT_EQ(app.GetVersionString(), "0.0.0");
  EXPECT_EQ(app.GetLanguage(), "en");
  EXPECT_EQ(app.GetBuildHash(), "");
}

TEST_F(ApplicationTest, SharedMouseIsCreatedOnce) {
  DirectInputMouse* first = CreateDirectInput();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->pDevice, nullptr);
  EXPECT_EQ(CreateDirectInput(), first);
  EXPECT_EQ(first->lSumX, 0);
  // Release gives up the device but not the shared object, which is why `first` can still be read
  // and called afterwards.
  first->Release();
  EXPECT_EQ(first->pDevice, nullptr);
  first->Acquire();  // nothing without a device
}

TEST_F(ApplicationTest, FailedDirectInputIsLoggedOnceAndGivesANullDevice) {
  // Makes creating DirectInput fail. The caller still gets a mouse object, so it must test pDevice
  // and not the returned pointer.
  platform_testing::FailNext("DirectInput8Create", 1, E_FAIL);
  DirectInputMouse* mouse = CreateDirectInput();
  EXPECT_EQ(mouse->pDevice, nullptr);
  EXPECT_EQ(GetDirectInput()->pDirectInput, nullptr);
  CreateDirectInput();
  size_t count = 0;
  // The comparison adds 1 for each matching line; two calls to CreateDirectInput may leave only
  // one.
  for (const std::string& line : LogLines()) count += line == "Failed to create DirectInput8";
  EXPECT_EQ(count, 1u);
}

}  // namespace
