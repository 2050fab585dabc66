// Power: notifications, execution state, suspension, the display's power state and the power
// policies. Headless: suspension is recorded and never happens; states and policies come from a
// test-settable description and power events from test seams (testing/power.h).
#pragma once
#include "win/base.h"
#include "win/com.h"

DEFINE_GUID(GUID_MONITOR_POWER_ON, 0x02731015, 0x4510, 0x4526, 0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A,
            0xEA);
DEFINE_GUID(GUID_CONSOLE_DISPLAY_STATE, 0x6FE69556, 0x704A, 0x47A0, 0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA,
            0x47);
DEFINE_GUID(GUID_ACDC_POWER_SOURCE, 0x5D3E9A59, 0xE9D5, 0x4B00, 0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65,
            0x48);

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

// WM_POWERBROADCAST events.
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMQUERYSUSPENDFAILED 0x0002
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMECRITICAL 0x0006
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMBATTERYLOW 0x0009
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013
#define BROADCAST_QUERY_DENY 0x424D5144

typedef struct {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;

typedef DWORD EXECUTION_STATE;
#define ES_SYSTEM_REQUIRED ((DWORD)0x00000001)
#define ES_DISPLAY_REQUIRED ((DWORD)0x00000002)
#define ES_USER_PRESENT ((DWORD)0x00000004)
#define ES_AWAYMODE_REQUIRED ((DWORD)0x00000040)
#define ES_CONTINUOUS ((DWORD)0x80000000)

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 battery, 1 mains, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject,
  PowerActionDisplayOff
} POWER_ACTION;

typedef enum {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;

typedef struct {
  POWER_ACTION Action;
  DWORD Flags;
  DWORD EventCode;
} POWER_ACTION_POLICY;

typedef struct {
  BOOLEAN Enable;
  UCHAR Spare[3];
  ULONG BatteryLevel;
  POWER_ACTION_POLICY PowerPolicy;
  SYSTEM_POWER_STATE MinSystemState;
} SYSTEM_POWER_LEVEL;

typedef struct _GLOBAL_USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY PowerButtonAc;
  POWER_ACTION_POLICY PowerButtonDc;
  POWER_ACTION_POLICY SleepButtonAc;
  POWER_ACTION_POLICY SleepButtonDc;
  POWER_ACTION_POLICY LidCloseAc;
  POWER_ACTION_POLICY LidCloseDc;
  SYSTEM_POWER_LEVEL DischargePolicy[4];
  ULONG GlobalFlags;
} GLOBAL_USER_POWER_POLICY;

typedef struct _GLOBAL_MACHINE_POWER_POLICY {
  ULONG Revision;
  SYSTEM_POWER_STATE LidOpenWakeAc;
  SYSTEM_POWER_STATE LidOpenWakeDc;
  ULONG BroadcastCapacityResolution;
} GLOBAL_MACHINE_POWER_POLICY;

typedef struct _GLOBAL_POWER_POLICY {
  GLOBAL_USER_POWER_POLICY user;
  GLOBAL_MACHINE_POWER_POLICY mach;
} GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;

typedef struct _USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  ULONG IdleTimeoutAc;  // seconds; 0 never
  ULONG IdleTimeoutDc;
  UCHAR IdleSensitivityAc;
  UCHAR IdleSensitivityDc;
  UCHAR ThrottlePolicyAc;
  UCHAR ThrottlePolicyDc;
  SYSTEM_POWER_STATE MaxSleepAc;
  SYSTEM_POWER_STATE MaxSleepDc;
  ULONG Reserved[2];
  ULONG VideoTimeoutAc;
  ULONG VideoTimeoutDc;
  ULONG SpindownTimeoutAc;
  ULONG SpindownTimeoutDc;
  BOOLEAN OptimizeForPowerAc;
  BOOLEAN OptimizeForPowerDc;
  UCHAR FanThrottleToleranceAc;
  UCHAR FanThrottleToleranceDc;
  UCHAR ForcedThrottleAc;
  UCHAR ForcedThrottleDc;
} USER_POWER_POLICY;

typedef struct _MACHINE_POWER_POLICY {
  ULONG Revision;
  SYSTEM_POWER_STATE MinSleepAc;
  SYSTEM_POWER_STATE MinSleepDc;
  SYSTEM_POWER_STATE ReducedLatencySleepAc;
  SYSTEM_POWER_STATE ReducedLatencySleepDc;
  ULONG DozeTimeoutAc;
  ULONG DozeTimeoutDc;
  ULONG DozeS4TimeoutAc;
  ULONG DozeS4TimeoutDc;
  UCHAR MinThrottleAc;
  UCHAR MinThrottleDc;
  UCHAR pad1[2];
  POWER_ACTION_POLICY OverThrottledAc;
  POWER_ACTION_POLICY OverThrottledDc;
} MACHINE_POWER_POLICY;

typedef struct _POWER_POLICY {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;

extern "C" {
// Notifications reach the window as WM_POWERBROADCAST with PBT_POWERSETTINGCHANGE when a test sends
// them; no notification comes at registration. Fault name "RegisterPowerSettingNotification".
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, const GUID* PowerSettingGuid,
                                                     DWORD Flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);
// Recorded (testing/power.h); returns the thread's previous state.
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags);
// Recorded; never suspends this machine. Fault names "SetSuspendState", "SetSystemPowerState".
BOOLEAN WINAPI SetSuspendState(BOOLEAN bHibernate, BOOLEAN bForce, BOOLEAN bWakeupEventsDisabled);
BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL fForce);
// The display's power state for any open device handle (the monitor device "\\.\LCD").
BOOL WINAPI GetDevicePowerState(HANDLE hDevice, BOOL* pfOn);
// Fault name "GetSystemPowerStatus".
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);
// The active scheme's global and user policies; fault name "GetCurrentPowerPolicies".
BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy);
}
