#pragma once

#include <cstdint>
#include <string>

namespace platform_testing {

// What the system asks of the machine it runs on: version, processor, rights, locale.
struct MachineDescription {
  uint32_t osMajor = 10, osMinor = 0, osBuild = 19045;
  std::string servicePack;        // CSD version text
  uint8_t productType = 1;        // VER_NT_WORKSTATION
  uint16_t suiteMask = 0x0100;    // VER_SUITE_SINGLEUSERTS
  uint32_t productInfo = 0x30;    // PRODUCT_PROFESSIONAL
  bool wow64 = false;             // the process runs in the 32-bit view of a 64-bit system
  uint16_t processorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
  uint32_t processorCount = 0;    // 0: what this machine has
  bool administrator = true;      // member of the administrators' group
  uint16_t userLanguage = 0x0409;      // LANGID of the user (en-US)
  uint16_t uiLanguage = 0x0409;        // user interface language
  int32_t geoId = 244;            // GEOID of the user's nation (United States)
  std::string computerName = "VELLIN-PC";
  std::string userName = "user";
  // GetVersionExA answers 6.2.9200 on later versions, as the platform does for a program without
  // a compatibility manifest; RtlGetVersion and VerifyVersionInfoW always see the truth.
  bool versionLie = false;
  uint16_t servicePackMajor = 0, servicePackMinor = 0;
  std::string fileSystem = "NTFS";  // what GetVolumeInformationA names for every volume
};

// Default: a 64-bit Windows 10 workstation, English (United States), the user an administrator.
void SetMachineDescription(const MachineDescription& machine);
MachineDescription GetMachineDescription();

}  // namespace platform_testing
