// Power notifications, execution state, suspension requests and power policies.
#include <platform_testing.h>

#include <cstring>
#include <map>
#include <mutex>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace {

struct Registration {
  HWND hwnd;
  GUID setting;
};

// All that ResetPower replaces in one assignment; g_mutex guards it.
struct State {
  platform_testing::PowerDescription description;
  std::map<uintptr_t, Registration> registrations;
  // Raised by 4 before use, so the first handle is 0x30004. A reset starts the numbering again,
  // and handle values then recur.
  uintptr_t next = 0x30000;
  std::vector<platform_testing::SuspendRequest> suspends;
  std::vector<EXECUTION_STATE> executionStates;
};

std::mutex g_mutex;
// Created on first use and never deleted, so it does not depend on the order in which static
// objects are built or destroyed.
State& St() {
  static auto* state = new State;
  return *state;
}
// Each thread has its own value, and its first call to SetThreadExecutionState returns
// ES_CONTINUOUS.
thread_local EXECUTION_STATE t_executionState = ES_CONTINUOUS;

void ResetPower() {
  std::lock_guard<std::mutex> lock(g_mutex);
  St() = State{};
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetPower); }
} g_registrar;

// When a fault is waiting under this name, its result becomes the last error and the caller fails
// at once. Callers ask before checking their arguments, so a fault wins over a bad argument, and
// before taking g_mutex.
bool Fault(const char* name) {
  int64_t result = 0;
  if (!layer::TakeFault(name, &result)) return false;
  SetLastError(static_cast<DWORD>(result));
  return true;
}

}  // namespace

namespace platform_testing {

void SetPowerDescription(const PowerDescription& description) {
  std::lock_guard<std::mutex> lock(g_mutex);
  St().description = description;
}

PowerDescription GetPowerDescription() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().description;
}

// Collects the windows under the lock but sends after releasing it, because a handler may register
// or unregister a notification, which takes the same lock.
void SendPowerSettingChange(const GUID& setting, uint32_t value) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Any value but zero counts as on, so a console display state of 2 (dimmed) does too.
    // GetDevicePowerState reports the result, even if no window is registered.
    if (setting == GUID_MONITOR_POWER_ON || setting == GUID_CONSOLE_DISPLAY_STATE)
      St().description.monitorOn = value != 0;
    // A window registered twice for a setting is listed twice and gets the message twice.
    for (const auto& [handle, r] : St().registrations)
      if (r.setting == setting) targets.push_back(r.hwnd);
  }
  // Data is declared as a single byte at the end of the structure, so the buffer adds a DWORD to
  // hold the value; alignas is needed because a plain byte array may be placed at any address.
  alignas(POWERBROADCAST_SETTING) unsigned char buffer[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
  auto* data = reinterpret_cast<POWERBROADCAST_SETTING*>(buffer);
  data->PowerSetting = setting;
  data->DataLength = sizeof(DWORD);
  std::memcpy(data->Data, &value, sizeof(value));
  for (HWND h : targets)
    SendMessageTimeoutA(h, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(data),
                        SMTO_NORMAL, 1000, nullptr);
}

// Returns one answer for each top-level window, in the order they are listed.
std::vector<LRESULT> SendPowerEvent(UINT event) {
  std::vector<LRESULT> answers;
  for (HWND h : winlayer::LocalTopLevelWindows()) {
    // Starts at zero so that the recorded answer is defined even when the window gives none within
    // the second allowed.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(h, WM_POWERBROADCAST, event, 0, SMTO_NORMAL, 1000, &answer);
    answers.push_back(static_cast<LRESULT>(answer));
  }
  return answers;
}

std::vector<SuspendRequest> SuspendRequests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().suspends;
}

std::vector<EXECUTION_STATE> ExecutionStatesSet() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().executionStates;
}

}  // namespace platform_testing

extern "C" {

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  if (Fault("RegisterPowerSettingNotification")) return nullptr;
  HWND hwnd = static_cast<HWND>(recipient);
  // Only window recipients are accepted, so the handle can be treated as an HWND.
  if (!setting || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  uintptr_t handle = (St().next += 4);
  // The setting is copied, so the caller's GUID need not outlive the call.
  St().registrations[handle] = {hwnd, *setting};
  return reinterpret_cast<HPOWERNOTIFY>(handle);
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // erase returns the number removed, so an unknown handle, or one already released, gives 0 and
  // fails.
  if (!St().registrations.erase(reinterpret_cast<uintptr_t>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags) {
  EXECUTION_STATE previous = t_executionState;
  // Only a call with ES_CONTINUOUS changes what the next call returns. After ES_CONTINUOUS |
  // ES_SYSTEM_REQUIRED, a call with ES_DISPLAY_REQUIRED alone is recorded below but leaves the
  // thread's value as it was.
  if (flags & ES_CONTINUOUS) t_executionState = flags;
  std::lock_guard<std::mutex> lock(g_mutex);
  St().executionStates.push_back(flags);
  return previous;
}

BOOLEAN WINAPI SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled) {
  if (Fault("SetSuspendState")) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Nothing is suspended; the request is only recorded. The leading false tells it from those of
  // SetSystemPowerState, which put true there.
  St().suspends.push_back({false, hibernate != 0, force != 0, wakeupEventsDisabled != 0});
  return TRUE;
}

BOOL WINAPI SetSystemPowerState(BOOL suspend, BOOL force) {
  if (Fault("SetSystemPowerState")) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  // A FALSE suspend asks for hibernation, hence the inverted test. This call has no wake-up
  // argument, so that member is false.
  St().suspends.push_back({true, suspend == FALSE, force != FALSE, false});
  return TRUE;
}

BOOL WINAPI GetDevicePowerState(HANDLE device, BOOL* on) {
  if (Fault("GetDevicePowerState")) return FALSE;
  if (!device || device == INVALID_HANDLE_VALUE || !on) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is not looked up: any that passes the check above gets the monitor's state.
  std::lock_guard<std::mutex> lock(g_mutex);
  *on = St().description.monitorOn ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (Fault("GetSystemPowerStatus")) return FALSE;
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Both battery lifetimes are given as 0xFFFFFFFF, the platform's value for unknown.
  const auto& d = St().description;
  *status = SYSTEM_POWER_STATUS{
      static_cast<BYTE>(d.onMains ? 1 : 0), d.batteryFlag, d.batteryPercent, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  return TRUE;
}

BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
  if (Fault("GetCurrentPowerPolicies")) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto& d = St().description;
  // Checked before either structure is written, so a refused call leaves both untouched. Either
  // pointer may be null, and that part is then skipped.
  if (!d.policiesReadable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (global) {
    std::memset(global, 0, sizeof(*global));
    global->user.Revision = 1;
    global->user.PowerButtonAc = global->user.PowerButtonDc = {PowerActionShutdownOff, 0, 0};
    global->user.SleepButtonAc = global->user.SleepButtonDc = {PowerActionSleep, 0, 0};
    global->mach.Revision = 1;
  }
  if (policy) {
    std::memset(policy, 0, sizeof(*policy));
    policy->user.Revision = 1;
    policy->user.IdleAc = d.idleAc;
    policy->user.IdleDc = d.idleDc;
    policy->user.IdleTimeoutAc = d.idleTimeoutAc;
    policy->user.IdleTimeoutDc = d.idleTimeoutDc;
    policy->user.VideoTimeoutAc = d.videoTimeoutAc;
    policy->user.VideoTimeoutDc = d.videoTimeoutDc;
    policy->user.MaxSleepAc = policy->user.MaxSleepDc = PowerSystemHibernate;
    policy->mach.Revision = 1;
    policy->mach.MinSleepAc = policy->mach.MinSleepDc = PowerSystemSleeping3;
  }
  return TRUE;
}

}  // extern "C"
