/*
 * Wraps Win32 calls and turns their outcomes into HRESULT, bool or plain values. Functions that
 * take a key path open the key, use it and close it within the call, while the DXUtil functions
 * work on a key the caller opened and leave it open. ViewFlag joins the registry code to IsWow64.
 * StartProcess and GetLanguageFromRegistry are built on ReadRegistryString, and MeasureCpuSpeed on
 * the difference of two timed runs.
 */
#include "SystemUtils.h"

#include <cstdio>
#include <cstring>

#include <intrin.h>

#include "LayerNotices.h"

namespace {

// Only a 32-bit process on 64-bit Windows needs the flag, because its default view is the 32-bit
// one; in other cases the result is 0 and the default view is used.
REGSAM ViewFlag(bool use64BitView) { return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0; }

typedef BOOL(WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);
typedef void(WINAPI* GetNativeSystemInfoFn)(LPSYSTEM_INFO);
typedef int (*eCreateProcessFn)(const char* program, const char* parameters, int useShell);

// An export looked up by name, as the function type it has.
template <class TFunction>
TFunction ProcAs(FARPROC proc) {
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(proc));
}

// One timed run of a wait; the result is the processor cycles it took.
template <class TWait>
LONGLONG TimedRun(TWait wait) {
  // A wait that throws gives -1 instead of a cycle count.
  try {
    unsigned long long start = __rdtsc();
    wait();
    return (LONGLONG)(__rdtsc() - start);
  } catch (...) {
    return -1;
  }
}

void MeasuringWait() {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  // 50 ms in counter ticks: a frequency of 10,000,000 gives 10,000 ticks per millisecond and a
  // target of 500,000.
  LONGLONG target = frequency.QuadPart / 1000 * 50;
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < target);
}

void CalibrationWait() {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  // Repeats the calls and arithmetic of MeasuringWait without its loop, so these cycles are the
  // overhead to subtract. Volatile keeps the compiler from dropping the unused target.
  volatile LONGLONG target = frequency.QuadPart / 1000 * 50;
  (void)target;
  QueryPerformanceCounter(&start);
  QueryPerformanceCounter(&now);
}

}  // namespace

bool IsWow64() {
  HMODULE kernel = GetModuleHandleA("kernel32");
  // Both exports are looked up at run time, and the answer is false when either is absent.
  auto getNativeSystemInfo = ProcAs<GetNativeSystemInfoFn>(GetProcAddress(kernel, "GetNativeSystemInfo"));
  if (!getNativeSystemInfo) return false;
  SYSTEM_INFO info;
  getNativeSystemInfo(&info);
  auto isWow64Process = ProcAs<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
  BOOL wow64 = FALSE;
  if (isWow64Process && isWow64Process(GetCurrentProcess(), &wow64)) return wow64 != FALSE;
  return false;
}

HRESULT ReadRegistryDword(const char* subkey, const char* name, DWORD& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | ViewFlag(true), &key) != ERROR_SUCCESS)
    return E_FAIL;
  // The first query has no buffer and fetches only type and size, so a value of another kind is
  // refused before anything is copied into the four-byte variable.
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_DWORD &&
            size == sizeof(DWORD);
  DWORD value = 0;
  if (ok) ok = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)&value, &size) == ERROR_SUCCESS;
  // A failed close counts as a failure too, so out changes only after each step has succeeded.
  if (RegCloseKey(key) != ERROR_SUCCESS) ok = false;
  if (!ok) return E_FAIL;
  out = value;
  return S_OK;
}

HRESULT ReadRegistryString(HKEY root, const char* subkey, const char* name, std::string& out, bool use64BitView) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    RegCloseKey(key);
    return E_FAIL;
  }
  // The extra byte keeps the buffer non-empty for a value of size 0 and ends the text when the
  // stored value has no zero.
  std::vector<char> data(size + 1, 0);
  bool ok = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)data.data(), &size) == ERROR_SUCCESS;
  if (RegCloseKey(key) != ERROR_SUCCESS || !ok) return E_FAIL;
  // An empty value, with or without its terminating zero, leaves the output alone.
  const size_t length = strnlen(data.data(), size);
  if (length > 0) out.assign(data.data(), length);
  return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const char* subkey, const char* name, const std::string& text,
                            bool use64BitView) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, subkey, 0, (LPSTR) "", REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | ViewFlag(use64BitView),
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  LSTATUS status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size());
  RegFlushKey(key);
  RegCloseKey(key);
  LogLayerNotices();
  // Only the write decides the result; a failed flush or close is not reported.
  return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT DeleteRegistryValue(const char* subkey, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return E_FAIL;
  bool ok = RegDeleteValueA(key, name) == ERROR_SUCCESS;
  if (RegCloseKey(key) != ERROR_SUCCESS) ok = false;
  return ok ? S_OK : E_FAIL;
}

std::string GetLanguageFromRegistry(const std::string& settingsKey) {
  std::string value;
  // An empty stored value leaves the string empty, matches no tag below and ends at "en" as well.
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, settingsKey.c_str(), "Language", value, true))) return "en";
  for (const char* tag : {"de", "fr", "ru"})
    if (value == std::string("3: ") + tag) return tag;
  return "en";
}

namespace DXUtil {

HRESULT ReadStringValue(HKEY key, const char* name, char* buffer, DWORD bufferSize, const char* defaultText) {
  // size goes in as the capacity and comes back as the bytes stored. A value too long for the
  // buffer makes the query fail, so the default replaces it instead of a cut-off text.
  DWORD type = 0, size = bufferSize;
  if (bufferSize == 0) return S_OK;
  if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)buffer, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // A value stored without its zero still ends within the buffer.
    buffer[size < bufferSize ? size : bufferSize - 1] = '\0';
    return S_OK;
  }
  snprintf(buffer, bufferSize, "%s", defaultText ? defaultText : "");
  return S_OK;
}

HRESULT WriteStringValue(HKEY key, const char* name, const char* text) {
  DWORD size = (DWORD)strlen(text) + 1;
  return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, size) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT ReadIntValue(HKEY key, const char* name, DWORD* out, DWORD defaultValue) {
  DWORD type = 0, value = 0, size = sizeof(DWORD);
  // A value longer than four bytes fails the query and a shorter one fails the size test; both
  // give the default.
  if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)&value, &size) == ERROR_SUCCESS && size == sizeof(DWORD))
    *out = value;
  else
    *out = defaultValue;
  return S_OK;
}

HRESULT WriteIntValue(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof(DWORD)) == ERROR_SUCCESS ? S_OK
                                                                                                    : E_FAIL;
}

HRESULT ReadBoolValue(HKEY key, const char* name, BOOL* out, BOOL defaultValue) {
  DWORD value = 0;
  // BOOL and DWORD are both 32 bits wide, so a stored number other than 0 or 1 is passed on
  // unchanged.
  ReadIntValue(key, name, &value, (DWORD)defaultValue);
  *out = (BOOL)value;
  return S_OK;
}

HRESULT WriteBoolValue(HKEY key, const char* name, BOOL value) { return WriteIntValue(key, name, (DWORD)value); }

HRESULT ReadGuidValue(HKEY key, const char* name, GUID* out, const GUID& defaultValue) {
  DWORD type = 0, size = sizeof(GUID);
  // Reading into a local keeps a failed or short read out of the caller's GUID.
  GUID value;
  if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)&value, &size) == ERROR_SUCCESS && size == sizeof(GUID))
    *out = value;
  else
    *out = defaultValue;
  return S_OK;
}

HRESULT WriteGuidValue(HKEY key, const char* name, const GUID& value) {
  return RegSetValueExA(key, name, 0, REG_BINARY, (const BYTE*)&value, sizeof(GUID)) == ERROR_SUCCESS ? S_OK
                                                                                                    : E_FAIL;
}

}  // namespace DXUtil

int MeasureCpuSpeed() {
  LONGLONG measured = TimedRun(MeasuringWait);
  LONGLONG calibration = TimedRun(CalibrationWait);
  // 50 ms are 50,000 microseconds, and cycles per microsecond are MHz: a difference of 150,000,000
  // cycles gives 3000.
  return (int)((measured - calibration) / 50000);
}

bool StartProcess(const char* program, const char* parameters, bool useShell) {
  std::string secure;
  ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", secure, true);

  int result = 0;
  if (secure == "1") {
    char systemDir[MAX_PATH] = "";
    GetSystemDirectoryA(systemDir, MAX_PATH);
    // The extra 32 bytes hold the 14 characters of the backslash and file name after a directory
    // of up to 259 characters.
    char libraryPath[MAX_PATH + 32];
    snprintf(libraryPath, sizeof(libraryPath), "%s\\Launchlet.dll", systemDir);
    HMODULE library = LoadLibraryA(libraryPath);
    if (library) {
      auto createProcess = ProcAs<eCreateProcessFn>(GetProcAddress(library, "eCreateProcess"));
      // A missing library, a missing export or a result of 0 falls through to the ordinary start
      // below.
      if (createProcess) result = createProcess(program, parameters, useShell ? 1 : 0);
      FreeLibrary(library);
    }
  }
  if (result != 0) return true;

  bool hasProgram = program && *program;
  bool hasParameters = parameters && *parameters;
  if (useShell) {
    HINSTANCE started = ShellExecuteA(nullptr, nullptr, program, hasParameters ? parameters : nullptr, nullptr,
                                      SW_SHOWNORMAL);
    // ShellExecuteA reports success by a number above 32.
    return (INT_PTR)started > 32;
  }

  std::vector<char> commandLine;
  // CreateProcessA takes the command line as a writable buffer, so the parameters are copied
  // together with their zero.
  if (hasParameters) commandLine.assign(parameters, parameters + strlen(parameters) + 1);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof(process));
  if (!CreateProcessA(hasProgram ? program : nullptr, hasParameters ? commandLine.data() : nullptr, nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  // Closing the handles does not end the new process; keeping them would leak two handles for each
  // start.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

DWORD GetFileSizeByName(const char* path, bool* exists) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (exists) *exists = false;
    return 0;
  }
  DWORD size = GetFileSize(file, nullptr);
  CloseHandle(file);
  if (exists) *exists = true;
  // A failed size query becomes 0 while *exists stays true, because the open itself worked.
  return size == INVALID_FILE_SIZE ? 0 : size;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, &administrators))
    return false;
  BOOL member = FALSE;
  // A null token stands for the caller's own. The group must be enabled in it, so an administrator
  // running without elevation gets false, as does a failed check.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

bool Uses24HourClock() {
  // Room for one digit and its zero: "1" means a 24-hour clock, "0" a 12-hour one.
  char answer[2] = "";
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, answer, 2)) return false;
  return strcmp(answer, "1") == 0;
}

bool CheckGeoLocation() {
  DWORD geoId = 0;
  // LOCALE_RETURN_NUMBER writes a binary number instead of text, so the DWORD itself is the
  // buffer, with its size given as 4 characters. A failed query answers true.
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, (LPSTR)&geoId,
                      sizeof(geoId) / sizeof(CHAR)))
    return true;
  return geoId != 24 && geoId != 244;
}
