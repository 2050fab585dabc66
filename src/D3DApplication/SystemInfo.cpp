// The machine's description in the log: time, processor, Windows version, rights, screen saver,
// the first adapter and its device's capabilities, supported formats; video memory and a few small
// system queries.
#include <dwmapi.h>
#include <intrin.h>
#include <powerbase.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "HardwareQueries.h"
#include "Log.h"
#include "ModuleProc.h"
#include "RenderToTexture.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

// LogClockRates lets the system fill an array of these, so another size would shift the values of
// every processor after the first.
static_assert(sizeof(PROCESSOR_POWER_INFORMATION) == 24, "24 bytes per processor");

// Stores EAX, EBX, ECX and EDX as regs[0] to regs[3]. Unsigned values are needed because extended
// leaf numbers start at 0x80000000, which would be negative as an int.
void Cpuid(int leaf, unsigned regs[4]) {
  int info[4];
  __cpuid(info, leaf);
  for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(info[i]);
}

void LogProcessor() {
  unsigned regs[4];
  Cpuid(0, regs);
  // Leaf 0 returns the highest basic leaf in EAX; it is kept because regs is overwritten by each
  // later query.
  const unsigned highestBasic = regs[0];
  char vendor[13] = {};
  // The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel". The thirteenth
  // byte stays zero and ends the string.
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  const bool isAmd = std::strcmp(vendor, "AuthenticAMD") == 0;
  const bool isIntel = std::strcmp(vendor, "GenuineIntel") == 0;

  Cpuid(static_cast<int>(0x80000000), regs);
  const unsigned highestExtended = regs[0];
  // The brand text takes the three leaves 0x80000002 to 0x80000004, so all of them must exist;
  // otherwise only the vendor is logged.
  if (highestExtended >= 0x80000004) {
    // Three leaves of 16 bytes make 48, plus one byte for the terminating zero.
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      Cpuid(static_cast<int>(0x80000002 + i), regs);
      std::memcpy(brand + i * 16, regs, 16);
    }
    // Trailing blanks are cut from the end backwards; the test for length > 0 stops the loop on a
    // text of blanks only.
    size_t length = std::strlen(brand);
    while (length > 0 && brand[length - 1] == ' ') brand[--length] = '\0';
    LogPrintf(GetMainLog(), "CPU: %s (%s)\n", brand, vendor);
  } else {
    LogPrintf(GetMainLog(), "CPU: %s\n", vendor);
  }

  if (highestBasic < 1) return;
  Cpuid(1, regs);
  // Leaf 1 reports the features as single bits in ECX and EDX; each name below carries its own
  // trailing blank as separator.
  const unsigned ecx = regs[2], edx = regs[3];
  std::string features;
  if (edx & (1u << 0)) features += "FPU ";
  if (edx & (1u << 23)) features += "MMX ";
  if (edx & (1u << 25)) features += "SSE ";
  if (edx & (1u << 26)) features += "SSE2 ";
  if (ecx & (1u << 0)) features += "SSE3 ";
  if (isIntel) {
    if (ecx & (1u << 9)) features += "SSSE3 ";
    if (ecx & (1u << 7)) features += "EST ";
  }
  if (edx & (1u << 28)) features += "HTT ";
  // The AMD extensions sit in EDX of an extended leaf, which is queried only if the processor
  // reports that it reaches that far.
  if (isAmd && highestExtended >= 0x80000001) {
    Cpuid(static_cast<int>(0x80000001), regs);
    if (regs[3] & (1u << 31)) features += "3DNow! ";
    if (regs[3] & (1u << 30)) features += "Ex3DNow! ";
    if (regs[3] & (1u << 22)) features += "MmxExt ";
  }
  if (!features.empty()) LogPrintf(GetMainLog(), " features: %s\n", features.c_str());
}

// Logs the rates the power manager reports for each processor, or one measured rate when that call
// fails.
void LogClockRates() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // At least one entry, so that power is never empty.
  const DWORD count = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
  std::vector<PROCESSOR_POWER_INFORMATION> power;
  try {
    power.resize(count);
  } catch (const std::bad_alloc&) {
    // Without memory for the table the clock lines are left out, and LogSystemInfo carries on with
    // the next item.
    return;
  }
  // The size is given in bytes: 8 processors need 8 * 24 = 192.
  const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, power.data(),
                                                 static_cast<ULONG>(power.size() * sizeof(power[0])));
  if (status == STATUS_SUCCESS) {
    for (DWORD i = 0; i < count; ++i)
      LogPrintf(GetMainLog(), " core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                static_cast<unsigned>(power[i].CurrentMhz), static_cast<unsigned>(power[i].MaxMhz));
  } else {
    const int measured = MeasureCpuSpeed();
    LogPrintf(GetMainLog(), "CallNtPowerInformation call failed (error: %x).\n",
              static_cast<unsigned>(status));
    LogPrintf(GetMainLog(), "CPU ~ %i Mhz.\n", measured);
  }
}

// The native system information when the system offers it, else the plain one.
void ReadNativeSystemInfo(SYSTEM_INFO* info) {
  // Looked up at run time, so the program also loads where kernel32 lacks the function. A 32-bit
  // process on 64-bit Windows learns the real processor type only from this function; the plain
  // one describes the emulated 32-bit system.
  typedef void(WINAPI * GetNativeSystemInfoProc)(LPSYSTEM_INFO);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  GetNativeSystemInfoProc proc =
      kernel ? GetModuleProc<GetNativeSystemInfoProc>(kernel, "GetNativeSystemInfo") : nullptr;
  if (proc)
    proc(info);
  else
    GetSystemInfo(info);
}

// Turns the product type of GetProductInfo into the edition for version 10.0. An unknown type
// gives an empty text, so the name simply has no edition.
const char* EditionForVersion10(DWORD type) {
  switch (type) {
    case 4:
      return "Enterprise";
    case 27:
      return "Enterprise N";
    case 48:
      return "Pro";
    case 49:
      return "Pro N";
    case 70:
      return "Enterprise E";
    case 72:
      return "Enterprise Evaluation ";
    case 84:
      return "Enterprise N Evaluation ";
    case 98:
      return "Home N";
    case 99:
      return "Home China";
    case 100:
      return "Home Single Language";
    case 101:
      return "Home";
    case 121:
      return "Education";
    case 122:
      return "Education N";
    case 123:
      return "IoT Core";
    case 125:
      return "Enterprise 2015 LTSB ";
    case 126:
      return "Enterprise 2015 LTSB N";
    case 129:
      return "Enterprise 2015 LTSB Evaluation";
    case 130:
      return "nterprise 2015 LTSB N Evaluation";
    case 161:
      return "Pro for Workstations";
    case 162:
      return "Pro for Workstations N";
    default:
      return "";
  }
}

// The counterpart for versions 6.x. It is a separate table because the wording differs: type 48 is
// "Professional" here and "Pro" for version 10.
const char* EditionForVersion6(DWORD type) {
  switch (type) {
    case 1:
      return "Ultimate Edition";
    case 2:
      return "Home Basic Edition";
    case 3:
      return "Home Premium Edition";
    case 4:
    case 10:
      return "Enterprise Edition";
    case 6:
      return "Business Edition";
    case 7:
      return "Standard Edition";
    case 8:
      return "Datacenter Edition";
    case 9:
      return "Small Business Server";
    case 11:
      return "Starter Edition";
    case 12:
      return "Datacenter Edition (core installation)";
    case 13:
      return "Standard Edition (core installation)";
    case 14:
      return "Enterprise Edition (core installation)";
    case 15:
      return "Enterprise Edition for Itanium-based Systems";
    case 17:
      return "Web Server Edition";
    case 18:
      return "Cluster Server Edition";
    case 25:
      return "Small Business Server Premium Edition";
    case 48:
      return "Professional";
    default:
      return "";
  }
}

// LogSupportedTextureFormats tries these in turn, so this order is also the order in the log.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
    D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};

// The candidates of LogSupportedDepthFormats. A format added here also needs a name in
// GetFormatName or in the general table behind it.
const D3DFORMAT kDepthFormats[] = {D3DFMT_D16_LOCKABLE, D3DFMT_D32,           D3DFMT_D15S1,
                                   D3DFMT_D24S8,        D3DFMT_D16,           D3DFMT_D24X8,
                                   D3DFMT_D24X4S4,      D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8};

}  // namespace

void CD3DApplication::LogSystemInfo() {
  SYSTEMTIME now;
  ClockGetLocalTime(&now);
  // The number between date and time is the weekday, counted from Sunday = 0, so a Wednesday shows
  // as 03.
  LogPrintf(GetMainLog(), "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth,
            now.wYear, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);
  LogProcessor();
  LogClockRates();
  LogPrintf(GetMainLog(), "%s\n", GetWindowsVersionName().c_str());
  LogPrintf(GetMainLog(), "User has administrative rights: %s\n", IsUserAdmin() ? "yes" : "no");
  BOOL active = FALSE;
  // Each of the two screen saver lines is left out when its query fails, so a default value never
  // appears as an answer.
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
    LogPrintf(GetMainLog(), "Screensaver active: %s\n", active ? "yes" : "no");
  INT timeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
    LogPrintf(GetMainLog(), "Screensaver timeout: %i\n", timeout);
}

// Builds the name from left to right: product, edition, service pack, build, bits. For example,
// version 6.1 on a workstation with product type 1 gives "Microsoft Windows 7 Ultimate Edition
// Service Pack 1 (build 7601), 64-bit".
std::string CD3DApplication::GetWindowsVersionName() {
  OSVERSIONINFOEXA version;
  std::memset(&version, 0, sizeof(version));
  // The size tells GetVersionExA that it gets the extended structure; product type and suite mask
  // exist only there.
  version.dwOSVersionInfoSize = sizeof(version);
  // From Windows 8.1 on the reported version depends on what the program's manifest declares, so a
  // change to the manifest can change this name.
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return "Unsupported Windows version";
  SYSTEM_INFO system;
  std::memset(&system, 0, sizeof(system));
  // The native data is needed so that a 32-bit build also reports the bits of Windows, not its
  // own.
  ReadNativeSystemInfo(&system);
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5)
    return "Unsupported Windows version";

  const bool workstation = version.wProductType == VER_NT_WORKSTATION;
  const WORD arch = system.wProcessorArchitecture;
  std::string name = "Microsoft ";
  // Windows 11 still calls itself 10.0, so only the build separates the two: 19045 is Windows 10,
  // 22631 is Windows 11.
  if (version.dwMajorVersion == 10) {
    if (version.dwMinorVersion == 0) {
      if (workstation)
        name += version.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ";
      else
        name += "Windows Server 2016 ";
    }
    // Type 0 stands in neither edition table, so without an answer no edition is added.
    DWORD type = 0;
    GetProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &type);
    name += EditionForVersion10(type);
  } else if (version.dwMajorVersion == 6) {
    switch (version.dwMinorVersion) {
      case 0:
        name += workstation ? "Windows Vista " : "Windows Server 2008 ";
        break;
      case 1:
        name += workstation ? "Windows 7 " : "Windows Server 2008 R2 ";
        break;
      case 2:
        name += workstation ? "Windows 8 " : "Windows Server 2008 R2 ";
        break;
      case 3:
        name += workstation ? "Windows 8.1 " : "Windows Server 2012 R2 ";
        break;
      default:
        break;
    }
    DWORD type = 0;
    GetProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &type);
    name += EditionForVersion6(type);
  } else if (version.dwMajorVersion == 5) {
    // GetProductInfo came with version 6, so the edition of version 5 has to be worked out from
    // the suite bits, the product type and the processor.
    const WORD suite = version.wSuiteMask;
    if (version.dwMinorVersion == 2) {
      // The first match wins, so the special products are tested before the general "Windows
      // Server 2003, ". The 64-bit XP belongs here because it shares version 5.2 with the server.
      if (GetSystemMetrics(SM_SERVERR2))
        name += "Windows Server 2003 R2, ";
      else if (suite & VER_SUITE_STORAGE_SERVER)
        name += "Windows Storage Server 2003";
      else if (suite & VER_SUITE_WH_SERVER)
        name += "Windows Home Server";
      else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64)
        name += "Windows XP Professional x64 Edition";
      else
        name += "Windows Server 2003, ";
      if (!workstation) {
        if (arch == PROCESSOR_ARCHITECTURE_IA64) {
          // A system with both bits set counts as Datacenter, because that bit is tested first;
          // the branches below keep the same order.
          name += (suite & VER_SUITE_DATACENTER)   ? "Datacenter Edition for Itanium-based Systems"
                  : (suite & VER_SUITE_ENTERPRISE) ? "Enterprise Edition for Itanium-based Systems"
                                                   : "";
        } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
          name += (suite & VER_SUITE_DATACENTER)   ? "Datacenter x64 Edition"
                  : (suite & VER_SUITE_ENTERPRISE) ? "Enterprise x64 Edition"
                                                   : "Standard x64 Edition";
        } else {
          // Only this last branch, for processors other than IA64 and AMD64, knows the Compute
          // Cluster and Web editions.
          name += (suite & VER_SUITE_COMPUTE_SERVER) ? "Compute Cluster Edition"
                  : (suite & VER_SUITE_DATACENTER)   ? "Datacenter Edition"
                  : (suite & VER_SUITE_ENTERPRISE)   ? "Enterprise Edition"
                  : (suite & VER_SUITE_BLADE)        ? "Web Edition"
                                                     : "Standard Edition";
        }
      }
    } else if (version.dwMinorVersion == 1) {
      name += "Windows XP ";
      name += (suite & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
    } else if (version.dwMinorVersion == 0) {
      name += "Windows 2000 ";
      if (workstation)
        name += "Professional";
      else
        name += (suite & VER_SUITE_DATACENTER)   ? "Datacenter Server"
                : (suite & VER_SUITE_ENTERPRISE) ? "Advanced Server"
                                                 : "Server";
    }
  }
  // Holds the service pack, such as "Service Pack 1", and is empty without one; the test avoids a
  // stray blank.
  if (version.szCSDVersion[0]) {
    name += " ";
    name += version.szCSDVersion;
  }
  char build[32];
  std::snprintf(build, sizeof(build), " (build %d)", static_cast<int>(version.dwBuildNumber));
  name += build;
  // Versions 5.x get no suffix; other processors than these two get none either.
  if (version.dwMajorVersion > 5) {
    if (arch == PROCESSOR_ARCHITECTURE_AMD64)
      name += ", 64-bit";
    else if (arch == PROCESSOR_ARCHITECTURE_INTEL)
      name += ", 32-bit";
  }
  // Callers get at most 255 characters; substr leaves a shorter name as it is.
  return name.substr(0, 255);
}

void CD3DApplication::LogAdapterInfo(D3DADAPTER_IDENTIFIER9 identifier) {
  CLog* log = GetMainLog();
  LogPrintf(log, "Adapter description: %s\n", identifier.Description);
  // Shifting by 20 bits turns bytes into megabytes: 536870912 gives 512.
  LogPrintf(log, "Free video memory: %uMB\n", static_cast<unsigned>(GetVideoMemorySize() >> 20));
  // The chip numbers appear in decimal and then in hexadecimal: 4660 shows as 4660(1234).
  LogPrintf(log, "Chipset VendorId: %u(%x)\n", static_cast<unsigned>(identifier.VendorId),
            static_cast<unsigned>(identifier.VendorId));
  LogPrintf(log, "Chipset DeviceId: %u(%x)\n", static_cast<unsigned>(identifier.DeviceId),
            static_cast<unsigned>(identifier.DeviceId));
  LogPrintf(log, "Chipset SubSysId: %u(%x)\n", static_cast<unsigned>(identifier.SubSysId),
            static_cast<unsigned>(identifier.SubSysId));
  LogPrintf(log, "Chipset Revision: %u(%x)\n", static_cast<unsigned>(identifier.Revision),
            static_cast<unsigned>(identifier.Revision));
  LogPrintf(log, "Driver description: %s\n", identifier.Driver);
  LogPrintf(log, "Driver WHQLLevel: %u\n", static_cast<unsigned>(identifier.WHQLLevel));
  // The driver version packs four 16-bit parts into 64 bits. 31.0.15.3623 has the high half
  // 0x001F0000 and the low half 0x000F0E27, and is logged as Product ID 31, Version 0.15, Build
  // 3623.
  const DWORD high = static_cast<DWORD>(identifier.DriverVersion.QuadPart >> 32);
  const DWORD low = static_cast<DWORD>(identifier.DriverVersion.QuadPart & 0xFFFFFFFFu);
  LogPrintf(log, "Product ID: %u\n", static_cast<unsigned>(HIWORD(high)));
  LogPrintf(log, "Version: %u.%u\n", static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)));
  LogPrintf(log, "Build: %u\n", static_cast<unsigned>(LOWORD(low)));
}

// Prints m_d3dCaps as it stands and asks the device nothing, so the member must have been filled
// before.
void CD3DApplication::LogCapsLines() {
  CLog* log = GetMainLog();
  const D3DCAPS9& c = m_d3dCaps;
// The member's name serves both as the printed label and as the field that is read, so the two
// cannot drift apart: MaxStreams with the value 16 prints "MaxStreams = 16". The casts make the
// argument match %u or %f, which a variadic call does not check.
#define LOG_CAPS_U(member) LogPrintf(log, #member " = %u\n", static_cast<unsigned>(c.member))
#define LOG_CAPS_F(member) LogPrintf(log, #member " = %f\n", static_cast<double>(c.member))
  LOG_CAPS_U(Caps);
  LOG_CAPS_U(Caps2);
  LOG_CAPS_U(Caps3);
  LOG_CAPS_U(CursorCaps);
  LOG_CAPS_U(DevCaps);
  LOG_CAPS_U(PrimitiveMiscCaps);
  LOG_CAPS_U(RasterCaps);
  LOG_CAPS_U(ZCmpCaps);
  LOG_CAPS_U(SrcBlendCaps);
  LOG_CAPS_U(DestBlendCaps);
  LOG_CAPS_U(AlphaCmpCaps);
  LOG_CAPS_U(ShadeCaps);
  LOG_CAPS_U(TextureCaps);
  LOG_CAPS_U(TextureFilterCaps);
  LOG_CAPS_U(CubeTextureFilterCaps);
  LOG_CAPS_U(VolumeTextureFilterCaps);
  LOG_CAPS_U(TextureAddressCaps);
  LOG_CAPS_U(VolumeTextureAddressCaps);
  LOG_CAPS_U(LineCaps);
  LOG_CAPS_U(MaxTextureWidth);
  LOG_CAPS_U(MaxTextureHeight);
  LOG_CAPS_U(MaxVolumeExtent);
  LOG_CAPS_U(MaxTextureRepeat);
  LOG_CAPS_U(MaxTextureAspectRatio);
  LOG_CAPS_U(MaxAnisotropy);
  LOG_CAPS_F(MaxVertexW);
  LogPrintf(log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", static_cast<double>(c.GuardBandLeft),
            static_cast<double>(c.GuardBandTop), static_cast<double>(c.GuardBandRight),
            static_cast<double>(c.GuardBandBottom));
  LOG_CAPS_F(ExtentsAdjust);
  LOG_CAPS_U(StencilCaps);
  LOG_CAPS_U(FVFCaps);
  LOG_CAPS_U(TextureOpCaps);
  LOG_CAPS_U(MaxTextureBlendStages);
  LOG_CAPS_U(MaxSimultaneousTextures);
  LOG_CAPS_U(VertexProcessingCaps);
  LOG_CAPS_U(MaxActiveLights);
  LOG_CAPS_U(MaxUserClipPlanes);
  LOG_CAPS_U(MaxVertexBlendMatrices);
  LOG_CAPS_U(MaxVertexBlendMatrixIndex);
  // A float: shown with a float format.
  LOG_CAPS_F(MaxPointSize);
  LOG_CAPS_U(MaxPrimitiveCount);
  LOG_CAPS_U(MaxVertexIndex);
  LOG_CAPS_U(MaxStreams);
  LOG_CAPS_U(MaxStreamStride);
  // The version word holds the major number in its second byte and the minor number in its lowest:
  // 0xFFFE0300 prints 3.0.
  LogPrintf(log, "VertexShaderVersion = %u.%u\n",
            static_cast<unsigned>(D3DSHADER_VERSION_MAJOR(c.VertexShaderVersion)),
            static_cast<unsigned>(D3DSHADER_VERSION_MINOR(c.VertexShaderVersion)));
  LOG_CAPS_U(MaxVertexShaderConst);
  LogPrintf(log, "PixelShaderVersion = %u.%u\n",
            static_cast<unsigned>(D3DSHADER_VERSION_MAJOR(c.PixelShaderVersion)),
            static_cast<unsigned>(D3DSHADER_VERSION_MINOR(c.PixelShaderVersion)));
  LOG_CAPS_F(PixelShader1xMaxValue);
  LOG_CAPS_U(DevCaps2);
  LOG_CAPS_U(MasterAdapterOrdinal);
  LOG_CAPS_U(AdapterOrdinalInGroup);
  LOG_CAPS_U(NumberOfAdaptersInGroup);
  LOG_CAPS_U(DeclTypes);
  LOG_CAPS_U(NumSimultaneousRTs);
  LOG_CAPS_U(StretchRectFilterCaps);
  LogPrintf(log, "VS20Caps.Caps = %u\n", static_cast<unsigned>(c.VS20Caps.Caps));
  // The depths and counts in these nested structures are signed, hence %i without the cast to
  // unsigned.
  LogPrintf(log, "VS20Caps.DynamicFlowControlDepth = %i\n", c.VS20Caps.DynamicFlowControlDepth);
  LogPrintf(log, "VS20Caps.NumTemps = %i\n", c.VS20Caps.NumTemps);
  LogPrintf(log, "VS20Caps.StaticFlowControlDepth = %i\n", c.VS20Caps.StaticFlowControlDepth);
  LogPrintf(log, "PS20Caps.Caps = %u\n", static_cast<unsigned>(c.PS20Caps.Caps));
  LogPrintf(log, "PS20Caps.DynamicFlowControlDepth = %i\n", c.PS20Caps.DynamicFlowControlDepth);
  LogPrintf(log, "PS20Caps.NumTemps = %i\n", c.PS20Caps.NumTemps);
  LogPrintf(log, "PS20Caps.StaticFlowControlDepth = %i\n", c.PS20Caps.StaticFlowControlDepth);
  LogPrintf(log, "PS20Caps.NumInstructionSlots = %i\n", c.PS20Caps.NumInstructionSlots);
  LOG_CAPS_U(VertexTextureFilterCaps);
  LOG_CAPS_U(MaxVShaderInstructionsExecuted);
  LOG_CAPS_U(MaxPShaderInstructionsExecuted);
  LOG_CAPS_U(MaxVertexShader30InstructionSlots);
  LOG_CAPS_U(MaxPixelShader30InstructionSlots);
#undef LOG_CAPS_U
#undef LOG_CAPS_F
}

// The empty lines set the long block of values apart in the log.
void CD3DApplication::LogDeviceCaps() {
  LogPrintf(GetMainLog(), "\n");
  LogCapsLines();
  LogPrintf(GetMainLog(), "\n");
}

DWORD CD3DApplication::GetVideoMemorySize() {
  // Both -1 and 0 mean that no usable size is stored; DirectDraw is then asked on each call, since
  // the answer is not kept here.
  if (m_dwVideoMemory != -1 && m_dwVideoMemory != 0) return static_cast<DWORD>(m_dwVideoMemory);
  return GetVideoMemoryViaDirectDraw();
}

const char* CD3DApplication::GetFormatName(D3DFORMAT format) {
  // Two depth formats of the depth listing that the general table does not name.
  if (format == D3DFMT_D32F_LOCKABLE) return "D3DFMT_D32F_LOCKABLE";
  // Together with the test above this covers kDepthFormats; every other format goes to the general
  // table.
  if (format == D3DFMT_D24FS8) return "D3DFMT_D24FS8";
  return DescribeD3DFormat(format);
}

bool CD3DApplication::IsTextureFormatSupported(DWORD dwUsage, D3DFORMAT AdapterFormat, D3DFORMAT Format) {
  // Asks about the first adapter's hardware device, for a display running in AdapterFormat.
  // dwUsage narrows the question, for instance to render targets. Without a Direct3D object the
  // answer is no.
  return m_pD3D && SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, AdapterFormat, dwUsage,
                                                       D3DRTYPE_TEXTURE, Format));
}

bool CD3DApplication::IsDepthFormatSupported(D3DFORMAT AdapterFormat, D3DFORMAT Format) {
  // Depth buffers are checked as surfaces, with the usage fixed. The answer does not cover whether
  // the format goes together with a particular render target format.
  return m_pD3D && SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, AdapterFormat,
                                                       D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, Format));
}

// Returns how many formats were logged, so a caller can tell an empty list; 0 also comes back when
// there is no Direct3D object.
int CD3DApplication::LogSupportedTextureFormats(DWORD dwUsage, D3DFORMAT AdapterFormat) {
  int count = 0;
  for (D3DFORMAT format : kTextureFormats) {
    if (!IsTextureFormatSupported(dwUsage, AdapterFormat, format)) continue;
    LogPrintf(GetMainLog(), "%s\n", GetFormatName(format));
    ++count;
  }
  return count;
}

int CD3DApplication::LogSupportedDepthFormats(D3DFORMAT AdapterFormat) {
  int count = 0;
  for (D3DFORMAT format : kDepthFormats) {
    // Unsupported formats are skipped silently and do not count towards the result.
    if (!IsDepthFormatSupported(AdapterFormat, format)) continue;
    LogPrintf(GetMainLog(), "%s\n", GetFormatName(format));
    ++count;
  }
  return count;
}

// Reads the version from ntdll, whose answer does not depend on the program's manifest. On failure
// *pVersion is left untouched.
bool CD3DApplication::ReadVersionByRtl(OSVERSIONINFOEXA* pVersion) {
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  if (!ntdll) return false;
  typedef NTSTATUS(WINAPI * RtlGetVersionProc)(PRTL_OSVERSIONINFOW);
  RtlGetVersionProc proc = GetModuleProc<RtlGetVersionProc>(ntdll, "RtlGetVersion");
  if (!proc) {
    // Every way out after the load gives the module reference back; proc must not be called once
    // that is done.
    FreeLibrary(ntdll);
    return false;
  }
  // RtlGetVersion knows only the wide structure, so the fields are carried over to the ANSI one by
  // hand.
  RTL_OSVERSIONINFOEXW wide;
  std::memset(&wide, 0, sizeof(wide));
  wide.dwOSVersionInfoSize = sizeof(wide);
  proc(reinterpret_cast<PRTL_OSVERSIONINFOW>(&wide));
  // Product type, suite mask and service pack numbers are not copied and stay zero, so a caller
  // must not rely on them.
  std::memset(pVersion, 0, sizeof(*pVersion));
  pVersion->dwOSVersionInfoSize = sizeof(*pVersion);
  pVersion->dwMajorVersion = wide.dwMajorVersion;
  pVersion->dwMinorVersion = wide.dwMinorVersion;
  pVersion->dwBuildNumber = wide.dwBuildNumber;
  pVersion->dwPlatformId = wide.dwPlatformId;
  // Stops one short of the field's end, so the zero from the memset always terminates the text.
  // Only the low byte of each character is kept, which is enough for plain text such as "Service
  // Pack 1".
  for (size_t i = 0; i + 1 < sizeof(pVersion->szCSDVersion) && wide.szCSDVersion[i]; ++i)
    pVersion->szCSDVersion[i] = static_cast<CHAR>(wide.szCSDVersion[i] & 0xFF);
  FreeLibrary(ntdll);
  return true;
}

bool CD3DApplication::IsWindows7OrLater() {
  OSVERSIONINFOEXA version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return false;
  // Major and minor form one number: Vista is 6 * 100 + 0 = 600 and fails, Windows 7 gives 601 and
  // passes, 10.0 gives 1000.
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         version.dwMajorVersion * 100 + version.dwMinorVersion > 600;
}

bool CD3DApplication::IsCompositionEnabled() {
  BOOL enabled = FALSE;
  // A failed query counts as composition off.
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

bool CD3DApplication::Is64BitWindows() {
  SYSTEM_INFO system;
  std::memset(&system, 0, sizeof(system));
  // With the native data a 32-bit build also answers yes on 64-bit Windows; the plain call would
  // report the 32-bit processor type there.
  ReadNativeSystemInfo(&system);
  return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool CD3DApplication::SetCompositionEnabled(bool bEnable) {
  // Already in the wanted state: nothing is called, and false tells the caller that this call
  // switched nothing.
  if (IsCompositionEnabled() == bEnable) return false;
  HMODULE dwm = LoadLibraryA("dwmapi.dll");
  if (!dwm) return false;
  typedef HRESULT(WINAPI * EnableCompositionProc)(UINT);
  // The function is looked up by its number: an integer cast to a string pointer is how
  // GetProcAddress takes an ordinal, here 102.
  EnableCompositionProc proc =
      GetModuleProc<EnableCompositionProc>(dwm, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(102)));
  // Without the switch nothing changed, and the caller is told so.
  if (!proc) return false;
  proc(bEnable ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
  return true;
}
