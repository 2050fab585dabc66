/*
 * Checks the power functions against simulated events and settings, with no real change to the
 * machine's power state. The fixture makes one window whose procedure adds each power broadcast to
 * g_power; tests raise events through platform_testing and then read that list. No message loop
 * runs, so the tests rely on broadcasts arriving before the sending call returns. Failures are
 * injected by function name, and the requests made are read back from the layer's records.
 */
#include <powrprof.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <vector>

namespace {

// One broadcast as the window saw it. For events other than a setting change, setting stays
// GUID_NULL and data stays 0.
struct PowerMessage {
  WPARAM event;
  GUID setting;
  DWORD data;
};
std::vector<PowerMessage> g_power;

LRESULT CALLBACK PowerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_POWERBROADCAST) {
    PowerMessage pm{w, GUID_NULL, 0};
    // For this event lParam points to a POWERBROADCAST_SETTING, so it is read as one in this
    // branch alone. Data is declared as a byte array; the copy reads four bytes of it without
    // assuming alignment, which requires a setting whose value is a DWORD.
    if (w == PBT_POWERSETTINGCHANGE) {
      const auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(l);
      pm.setting = s->PowerSetting;
      std::memcpy(&pm.data, s->Data, sizeof(DWORD));
    }
    g_power.push_back(pm);
    // This is also the window's answer to PBT_APMQUERYSUSPEND, which the suspend test gets back
    // from SendPowerEvent.
    return TRUE;
  }
  return DefWindowProcA(h, m, w, l);
}

class Power : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    // The list is global and outlives each fixture, so entries from an earlier test would spoil
    // the counts.
    g_power.clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &PowerProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);
    hwnd_ =
        CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { platform_testing::ResetAll(); }
  HWND hwnd_ = nullptr;
};

TEST_F(Power, MonitorNotificationsReachRegisteredWindowsAsPowerBroadcasts) {
  HPOWERNOTIFY notify =
      RegisterPowerSettingNotification(hwnd_, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(g_power.empty());  // nothing at registration
  platform_testing::SendPowerSettingChange(GUID_MONITOR_POWER_ON, 0);
  platform_testing::SendPowerSettingChange(GUID_ACDC_POWER_SOURCE, 1);  // not registered for it
  ASSERT_EQ(g_power.size(), 1u);
  EXPECT_EQ(g_power[0].event, static_cast<WPARAM>(PBT_POWERSETTINGCHANGE));
  EXPECT_EQ(g_power[0].setting, GUID_MONITOR_POWER_ON);
  EXPECT_EQ(g_power[0].data, 0u);
  BOOL on = TRUE;
  HANDLE monitor = reinterpret_cast<HANDLE>(0x44);  // any open device handle
  // The simulated monitor change sets what this reports as well: after the value 0 the device
  // counts as off.
  ASSERT_TRUE(GetDevicePowerState(monitor, &on));
  EXPECT_FALSE(on);
  platform_testing::SendPowerSettingChange(GUID_MONITOR_POWER_ON, 1);
  EXPECT_EQ(g_power.back().data, 1u);
  EXPECT_TRUE(UnregisterPowerSettingNotification(notify));
  // The handle was used up by the first call, so a second one fails.
  EXPECT_FALSE(UnregisterPowerSettingNotification(notify));
  platform_testing::SendPowerSettingChange(GUID_MONITOR_POWER_ON, 0);
  // Two entries for the two monitor changes made while registered; the power source change and the
  // one after unregistering add none.
  EXPECT_EQ(g_power.size(), 2u);

  // Makes the next one call of the named function fail with this error.
  platform_testing::FailNext("RegisterPowerSettingNotification", 1, ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(RegisterPowerSettingNotification(hwnd_, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_FALSE(GetDevicePowerState(INVALID_HANDLE_VALUE, &on));
}

TEST_F(Power, SuspendAndResumeEventsArriveAndAnswersComeBack) {
  // One window gives one answer. No registration is made here: suspend and resume events reach the
  // window without it, unlike setting changes.
  auto answers = platform_testing::SendPowerEvent(PBT_APMQUERYSUSPEND);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], TRUE);
  platform_testing::SendPowerEvent(PBT_APMSUSPEND);
  platform_testing::SendPowerEvent(PBT_APMRESUMEAUTOMATIC);
  ASSERT_EQ(g_power.size(), 3u);
  EXPECT_EQ(g_power[1].event, static_cast<WPARAM>(PBT_APMSUSPEND));
  EXPECT_EQ(g_power[2].event, static_cast<WPARAM>(PBT_APMRESUMEAUTOMATIC));
}

TEST_F(Power, SuspensionIsRecordedAndNeverHappens) {
  EXPECT_TRUE(SetSuspendState(FALSE, FALSE, FALSE));
  platform_testing::FailNext("SetSuspendState", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetSystemPowerState(FALSE, FALSE));
  // Three requests were made but two are recorded, since the one made to fail leaves no entry.
  auto requests = platform_testing::SuspendRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].viaSystemPowerState);
  EXPECT_FALSE(requests[0].hibernate);
  EXPECT_TRUE(requests[1].viaSystemPowerState);
  EXPECT_TRUE(requests[1].hibernate);  // fSuspend FALSE asks for hibernation

  // The return value is the state before the call, so the second call gives back what the first
  // one set, and a return of 0 would mean failure.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  EXPECT_EQ(platform_testing::ExecutionStatesSet().size(), 2u);
}

TEST_F(Power, PoliciesAndPowerStatusComeFromTheDescription) {
  platform_testing::PowerDescription d;
  d.onMains = false;
  d.videoTimeoutDc = 120;
  d.idleTimeoutDc = 0;
  // The values are the action, its flags and the event code; the first and last are checked below.
  d.idleDc = {PowerActionHibernate, 1, 7};
  platform_testing::SetPowerDescription(d);
  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(policy.user.VideoTimeoutDc, 120u);
  // Not set in this test, so 600 is the description's own default and shows that battery and mains
  // values are kept apart.
  EXPECT_EQ(policy.user.VideoTimeoutAc, 600u);
  EXPECT_EQ(policy.user.IdleTimeoutDc, 0u);
  EXPECT_EQ(policy.user.IdleDc.Action, PowerActionHibernate);
  EXPECT_EQ(policy.user.IdleDc.EventCode, 7u);
  SYSTEM_POWER_STATUS status;
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 0);
  platform_testing::FailNext("GetSystemPowerStatus", 1, ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(GetSystemPowerStatus(&status));
  d.policiesReadable = false;
  // The changed description has to be handed over again for the new value to count.
  platform_testing::SetPowerDescription(d);
  EXPECT_FALSE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
