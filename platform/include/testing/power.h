// Power seams: the machine's power description, power events and what the system asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "win/power.h"

namespace platform_testing {

struct PowerDescription {
  bool onMains = true;           // ACLineStatus 1, else 0
  uint8_t batteryFlag = 128;     // no battery
  uint8_t batteryPercent = 255;  // unknown
  bool monitorOn = true;         // GetDevicePowerState of the monitor device
  bool policiesReadable = true;  // GetCurrentPowerPolicies fails with ERROR_ACCESS_DENIED when false
  uint32_t videoTimeoutAc = 600, videoTimeoutDc = 300;  // seconds; 0 never
  uint32_t idleTimeoutAc = 1800, idleTimeoutDc = 900;   // system sleep, seconds; 0 never
  POWER_ACTION_POLICY idleAc{PowerActionSleep, 0, 0};
  POWER_ACTION_POLICY idleDc{PowerActionSleep, 0, 0};
};
void SetPowerDescription(const PowerDescription& description);
PowerDescription GetPowerDescription();

// Sends WM_POWERBROADCAST PBT_POWERSETTINGCHANGE with the setting and its 32-bit value to every
// window registered for the setting (waiting up to a second for each). GUID_MONITOR_POWER_ON and
// GUID_CONSOLE_DISPLAY_STATE also turn the description's monitor on (non-zero) or off.
void SendPowerSettingChange(const GUID& setting, uint32_t value);
// Sends WM_POWERBROADCAST with the event (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, ...) to every
// top-level window of this process; returns their answers in z-order.
std::vector<LRESULT> SendPowerEvent(UINT event);

struct SuspendRequest {
  bool viaSystemPowerState;  // SetSystemPowerState rather than SetSuspendState
  bool hibernate;            // SetSystemPowerState: !fSuspend
  bool force;
  bool wakeupEventsDisabled;
};
std::vector<SuspendRequest> SuspendRequests();
// Every SetThreadExecutionState argument, in order.
std::vector<EXECUTION_STATE> ExecutionStatesSet();

}  // namespace platform_testing
