// The registry. HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER persist as hive files in the root's
// "registry" folder (format: platform/src/registry/hive.h) and are shared by every process that
// uses the same root: a write replaces the hive file atomically under a lock, and each call sees
// the latest file. Calls return Win32 error codes.
//
// What the layer chooses where the platform leaves room, or differs on purpose:
// - Subkeys enumerate sorted without case, values in order of creation (a value set again keeps
//   its place); names compare without case for ASCII letters only and keep their first spelling.
// - HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE "Software\Classes" (no per-user merge); HKEY_USERS and
//   the other predefined keys are not offered.
// - The 32-bit view of HKEY_LOCAL_MACHINE "Software" is the key "Software\WOW6432Node", as on a
//   64-bit system; HKEY_CURRENT_USER has one view.
// - Volatile keys persist like any other; classes and security descriptors are not kept.
// - Rights: when the machine's user is no administrator (platform_testing::MachineDescription),
//   any write access to HKEY_LOCAL_MACHINE gives ERROR_ACCESS_DENIED.
// - HKEY_LOCAL_MACHINE "Software\Microsoft\Windows NT\CurrentVersion" (both views) always holds
//   the version of the machine description: CurrentMajorVersionNumber and
//   CurrentMinorVersionNumber (REG_DWORD, from version 10 on), CurrentVersion ("6.3" from version
//   10 on), CurrentBuildNumber and CSDVersion (REG_SZ).
// - A damaged hive file is set aside as "<hive>.damaged-<time>" with a debug trace; the call that
//   found it returns ERROR_REGISTRY_CORRUPT and the hive then starts empty.
// Fault injection (platform_testing::FailNext) takes part in every function below except
// RegCloseKey; the injected value is returned as the call's result.
#pragma once

#include "win/base.h"

typedef LONG LSTATUS;
typedef ACCESS_MASK REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

// Value types. Every type is kept byte for byte; the layer gives none a meaning.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

// Key rights and views.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ \
  ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                                                    \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
    KEY_NOTIFY | KEY_CREATE_LINK) &                                                                       \
   (~SYNCHRONIZE))

// RegCreateKeyExA options and dispositions.
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// RegNotifyChangeKeyValue filters.
#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L

extern "C" {

// ERROR_FILE_NOT_FOUND for a missing key; *phkResult is null on failure.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Creates every missing key on the way; *lpdwDisposition gets REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS WINAPI RegCloseKey(HKEY hKey);
// Writes are durable when they return; this also makes the hive folder's entry durable.
LSTATUS WINAPI RegFlushKey(HKEY hKey);

// With lpData null, reports type and size. A short buffer gives ERROR_MORE_DATA and the size
// needed. Sizes are those stored: a REG_SZ counts its terminating zero only when it was stored.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
// Stores cbData bytes exactly as given, whatever the type.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData);
LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Refuses a key that has subkeys (ERROR_ACCESS_DENIED), as the platform does.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// As RegDeleteKeyA, in the view that samDesired names.
LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);

// ERROR_NO_MORE_ITEMS past the last subkey; ERROR_MORE_DATA when the name does not fit.
LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// *lpcchName: buffer size in characters on entry, name length without the zero on return. The
// class is always empty.
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

// Sets hEvent once when the key's values (REG_NOTIFY_CHANGE_LAST_SET) or its list of subkeys
// (REG_NOTIFY_CHANGE_NAME) change, in this process or another one (seen within about 20 ms), or
// when the key is deleted or its handle closed; with bWatchSubtree, changes below the key count
// too. Attribute and security changes never fire. Without fAsynchronous the call blocks until the
// change instead.
LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                       BOOL fAsynchronous);

// The integer after "key=" in the section of "win.ini" in the Windows folder (names without
// case; leading digits only; a negative value gives 0); nDefault when the file, section or key is
// missing. Takes part in fault injection.
UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault);

}  // extern "C"
