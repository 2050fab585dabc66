// System information, version and the administrators' check, answered from the machine
// description.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/state.h"

namespace {

// What GetVersionExA reports to a program without a compatibility manifest on 6.3 and later.
void ApplyVersionLie(DWORD* major, DWORD* minor, DWORD* build) {
  // Both 6.3 and 10.0 become 6.2 build 9200, while 6.1 is left as it is.
  if (*major > 6 || (*major == 6 && *minor >= 3)) {
    *major = 6;
    *minor = 2;
    *build = 9200;
  }
}

// Copies byte by byte, cutting the text to capacity - 1 characters and always terminating it. The
// capacity must be at least 1, since 0 would wrap around in the subtraction.
template <typename Char>
void CopyText(Char* out, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended when Char is
  // wider.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
  out[n] = 0;
}

// The fields shared by every version structure; Info is one of the four platform layouts.
template <typename Info>
void FillVersion(Info* info, bool lie) {
  platform_testing::MachineDescription machine = layer::Machine();
  info->dwMajorVersion = machine.osMajor;
  info->dwMinorVersion = machine.osMinor;
  info->dwBuildNumber = machine.osBuild;
  // Both the caller and the machine description must ask for the adjusted version; RtlGetVersion
  // passes false and so gets the described one.
  if (lie && machine.versionLie)
    ApplyVersionLie(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  CopyText(info->szCSDVersion, 128, machine.servicePack);
}

// Fills just the fields that the extended layouts add. The caller must have checked the
// structure's size first, as these lie beyond the end of the short form.
template <typename InfoEx>
void FillVersionEx(InfoEx* info) {
  platform_testing::MachineDescription machine = layer::Machine();
  info->wServicePackMajor = machine.servicePackMajor;
  info->wServicePackMinor = machine.servicePackMinor;
  info->wSuiteMask = machine.suiteMask;
  info->wProductType = machine.productType;
  info->wReserved = 0;
}

bool Compare(uint64_t actual, uint64_t wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return actual == wanted;
    case VER_GREATER:
      return actual > wanted;
    case VER_GREATER_EQUAL:
      return actual >= wanted;
    case VER_LESS:
      return actual < wanted;
    case VER_LESS_EQUAL:
      return actual <= wanted;
    // Covers condition 0, which ConditionOf returns for a type that was never given one, so such a
    // comparison fails.
    default:
      return false;
  }
}

// The mask holds three bits per type, placed by the index of the type's bit. VER_BUILDNUMBER is 4,
// index 2, so its condition sits in bits 6 to 8. An argument that is not exactly one of the eight
// low bits gives 0.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
  for (int index = 0; index < 8; ++index) {
    if (typeBit == (1u << index)) return static_cast<BYTE>((mask >> (3 * index)) & 7);
  }
  return 0;
}

void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
  platform_testing::MachineDescription machine = layer::Machine();
  std::memset(info, 0, sizeof *info);
  WORD architecture = machine.processorArchitecture;
  // A 32-bit program on a 64-bit system sees an Intel processor unless it asks for the native one.
  // The address limit and processor type below follow this choice.
  if (!native && machine.wow64) architecture = PROCESSOR_ARCHITECTURE_INTEL;
  // A described count of 0 means the real machine's count; hardware_concurrency may itself return
  // 0, hence the lower bound of 1.
  DWORD count =
      machine.processorCount ? machine.processorCount : std::max(1u, std::thread::hardware_concurrency());
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
      architecture == PROCESSOR_ARCHITECTURE_INTEL ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
  // Shifting by the full width of the type is undefined, so large counts get all bits set
  // directly. Four processors give 0xF.
  info->dwActiveProcessorMask = count >= 8 * sizeof(DWORD_PTR) ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
  info->dwNumberOfProcessors = count;
  info->dwProcessorType =
      architecture == PROCESSOR_ARCHITECTURE_INTEL ? PROCESSOR_INTEL_PENTIUM : PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

// A SID as the layer keeps it: the identifier authority and up to eight sub-authorities.
struct Sid {
  BYTE authority[6];
  BYTE count;
  // Only the first count entries carry meaning.
  DWORD sub[8];
};

// The authority is a six-byte big-endian number, so a small value sits in the last byte. The
// counts are compared first, which keeps std::equal within the entries in use.
bool IsSid(const Sid* sid, BYTE authority, std::initializer_list<DWORD> subs) {
  const BYTE want[6] = {0, 0, 0, 0, 0, authority};
  if (std::memcmp(sid->authority, want, 6) != 0 || sid->count != subs.size()) return false;
  return std::equal(subs.begin(), subs.end(), sid->sub);
}

// Shared by the name functions, which differ in the error for a small buffer and in whether the
// returned size counts the terminator. For a five-letter name GetUserNameA reports 6 and
// GetComputerNameA 5.
BOOL CopyName(const std::string& name, LPSTR buffer, LPDWORD size, DWORD tooSmallError, bool countZero) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A null buffer acts as a size query. The size reported on failure includes the terminator for
  // both callers.
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(tooSmallError);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = countZero ? needed : needed - 1;
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // The caller's size field tells which layout it passed, so any other value is refused before a
  // write.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  FillVersion(lpVersionInformation, true);
  // The extended structure begins with the same fields as the short one, so the cast only adds the
  // tail.
  if (size == sizeof(OSVERSIONINFOEXA))
    FillVersionEx(reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation));
  return TRUE;
}

// Reports the described version without the compatibility adjustment, and returns a status instead
// of setting the last error.
extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  const NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
  if (!lpVersionInformation) return kInvalidParameter;
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW)) return kInvalidParameter;
  FillVersion(lpVersionInformation, false);
  if (size == sizeof(RTL_OSVERSIONINFOEXW))
    FillVersionEx(reinterpret_cast<PRTL_OSVERSIONINFOEXW>(lpVersionInformation));
  return STATUS_SUCCESS;
}

// The version arguments are ignored; the answer comes from the machine description alone.
extern "C" BOOL WINAPI GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
  if (!pdwReturnedProductType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pdwReturnedProductType = layer::Machine().productInfo;
  return TRUE;
}

extern "C" ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  for (int index = 0; index < 8; ++index) {
    if (TypeMask & (1u << index)) {
      // The old bits are cleared first, so setting a type again replaces its condition.
      // VER_MAJORVERSION, index 1, with VER_GREATER_EQUAL, which is 3, gives 3 << 3 = 0x18.
      ConditionMask &= ~(ULONGLONG(7) << (3 * index));
      ConditionMask |= ULONGLONG(Condition & 7) << (3 * index);
    }
  }
  return ConditionMask;
}

extern "C" BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                                          ULONGLONG dwlConditionMask) {
  if (!lpVersionInformation || dwTypeMask == 0 || dwlConditionMask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform_testing::MachineDescription machine = layer::Machine();
  const OSVERSIONINFOEXW& want = *lpVersionInformation;
  bool ok = true;
  // Major, minor, service pack major and minor compare as one number, most significant first, with
  // the condition of the most significant part asked for.
  const DWORD parts[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const uint64_t have[] = {machine.osMajor, machine.osMinor, machine.servicePackMajor,
                           machine.servicePackMinor};
  const uint64_t asked[] = {want.dwMajorVersion, want.dwMinorVersion, want.wServicePackMajor,
                            want.wServicePackMinor};
  uint64_t actual = 0, wanted = 0;
  BYTE condition = 0;
  for (int i = 0; i < 4; ++i) {
    // A part not asked for is left out of both numbers, so they stay aligned.
    if (!(dwTypeMask & parts[i])) continue;
    if (!condition) condition = ConditionOf(dwlConditionMask, parts[i]);
    // Sixteen bits per part let the major version decide first: 10.0 packs to 0xA0000 and 6.1 to
    // 0x60001, so 10.0 is greater despite its lower minor number.
    actual = (actual << 16) | (have[i] & 0xFFFF);
    wanted = (wanted << 16) | (asked[i] & 0xFFFF);
  }
  if (condition) ok = Compare(actual, wanted, condition);
  if (ok && (dwTypeMask & VER_BUILDNUMBER))
    ok = Compare(machine.osBuild, want.dwBuildNumber, ConditionOf(dwlConditionMask, VER_BUILDNUMBER));
  if (ok && (dwTypeMask & VER_PLATFORMID))
    ok = Compare(VER_PLATFORM_WIN32_NT, want.dwPlatformId, ConditionOf(dwlConditionMask, VER_PLATFORMID));
  if (ok && (dwTypeMask & VER_PRODUCT_TYPE))
    ok = Compare(machine.productType, want.wProductType, ConditionOf(dwlConditionMask, VER_PRODUCT_TYPE));
  if (ok && (dwTypeMask & VER_SUITENAME)) {
    BYTE how = ConditionOf(dwlConditionMask, VER_SUITENAME);
    WORD common = machine.suiteMask & want.wSuiteMask;
    // VER_OR needs one wanted suite to be present, any other condition needs all of them. Wanting
    // 0x110 on a machine with 0x100 passes the first and fails the second.
    ok = how == VER_OR ? common != 0 : common == want.wSuiteMask;
  }
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

extern "C" void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) FillSystemInfo(lpSystemInfo, false);
}

extern "C" void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  if (lpSystemInfo) FillSystemInfo(lpSystemInfo, true);
}

extern "C" BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  // The handle is only checked for null; every process gets the machine's answer.
  if (!hProcess || !Wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = layer::Machine().wow64 ? TRUE : FALSE;
  return TRUE;
}

extern "C" BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                                BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                                DWORD nSubAuthority1, DWORD nSubAuthority2,
                                                DWORD nSubAuthority3, DWORD nSubAuthority4,
                                                DWORD nSubAuthority5, DWORD nSubAuthority6,
                                                DWORD nSubAuthority7, PSID* pSid) {
  // More than eight sub-authorities would overrun the fixed array in Sid.
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller owns the result and releases it with FreeSid. Value initialization leaves the
  // unused sub-authorities zero.
  Sid* sid = new Sid{};
  std::memcpy(sid->authority, pIdentifierAuthority->Value, 6);
  sid->count = nSubAuthorityCount;
  const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                         nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
  std::copy(subs, subs + nSubAuthorityCount, sid->sub);
  *pSid = sid;
  return TRUE;
}

extern "C" BOOL WINAPI CheckTokenMembership(HANDLE, PSID SidToCheck, PBOOL IsMember) {
  if (!SidToCheck || !IsMember) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pointer is read in this file's own layout, so it must come from AllocateAndInitializeSid.
  const Sid* sid = static_cast<const Sid*>(SidToCheck);
  bool member = false;
  // Three groups are recognized: administrators, by the machine description, and everyone and
  // users, to which the caller always belongs. Any other SID yields FALSE in IsMember, while the
  // call itself succeeds.
  if (IsSid(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}))
    member = layer::Machine().administrator;
  else if (IsSid(sid, 1, {SECURITY_WORLD_RID}) ||
           IsSid(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}))
    member = true;
  *IsMember = member ? TRUE : FALSE;
  return TRUE;
}

// Must be given a SID from AllocateAndInitializeSid or null; the null result signals success.
extern "C" PVOID WINAPI FreeSid(PSID pSid) {
  delete static_cast<Sid*>(pSid);
  return nullptr;
}

extern "C" BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  return CopyName(layer::Machine().computerName, lpBuffer, nSize, ERROR_BUFFER_OVERFLOW, false);
}

extern "C" BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  return CopyName(layer::Machine().userName, lpBuffer, pcbBuffer, ERROR_INSUFFICIENT_BUFFER, true);
}
