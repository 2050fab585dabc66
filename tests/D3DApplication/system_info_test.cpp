// The machine's description in the log, the format listings and the small system queries.
#include <dwmapi.h>

#include "app_fixture.h"
#include "support/ddraw_double.h"

namespace {

// Each test gets a fresh TestApp, built before its body runs, so settings made in a body count
// only if the application reads them when called.
class SystemInfoTest : public AppFixture {
 protected:
  TestApp app;
};

TEST_F(SystemInfoTest, WindowsVersionLineNamesVersionEditionBuildAndWidth) {
  // The fields before expected are copied into the machine description, and expected is the whole
  // resulting line. The first two rows differ in the build alone, so 19045 against 22631 decides
  // between Windows 10 and Windows 11.
  struct Case {
    uint32_t major, minor, build;
    uint8_t productType;
    uint32_t productInfo;
    uint16_t suite, architecture;
    std::string servicePack;
    std::string expected;
  } cases[] = {
      {10, 0, 19045, 1, 48, 0x100, 9, "", "Microsoft Windows 10 Pro (build 19045), 64-bit"},
      {10, 0, 22631, 1, 48, 0x100, 9, "", "Microsoft Windows 11 Pro (build 22631), 64-bit"},
      {10, 0, 14393, 3, 4, 0x110, 9, "", "Microsoft Windows Server 2016 Enterprise (build 14393), 64-bit"},
      {6, 2, 9200, 3, 7, 0x110, 9, "",
       "Microsoft Windows Server 2008 R2 Standard Edition (build 9200), 64-bit"},
      {6, 1, 7601, 1, 1, 0x100, 0, "Service Pack 1",
       "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 32-bit"},
      {5, 1, 2600, 1, 0, 0x200, 0, "Service Pack 3",
       "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
      {5, 0, 2195, 3, 0, 0x2, 0, "", "Microsoft Windows 2000 Advanced Server (build 2195)"},
      {4, 0, 1381, 1, 0, 0, 0, "", "Unsupported Windows version"},
  };
  for (const Case& c : cases) {
    platform_testing::MachineDescription machine;
    machine.osMajor = c.major;
    machine.osMinor = c.minor;
    machine.osBuild = c.build;
    machine.productType = c.productType;
    machine.productInfo = c.productInfo;
    machine.suiteMask = c.suite;
    machine.processorArchitecture = c.architecture;
    machine.servicePack = c.servicePack;
    platform_testing::SetMachineDescription(machine);
    // Architecture 9 ends the line in 64-bit and 0 in 32-bit for version 6.1, while the two 5.x
    // rows expect no width at all. The 4.0 row expects a fixed text without its build.
    EXPECT_EQ(app.GetWindowsVersionName(), c.expected);
  }
}

TEST_F(SystemInfoTest, SystemLinesOfAKnownMachine) {
  EnableDebugTimer();  // the fixed moment 2022-08-01 01:35:25, a Monday
  platform_testing::MachineDescription machine;
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);
  platform_testing::DesktopSettings desktop;
  desktop.screenSaveActive = true;
  desktop.screenSaveTimeout = 600;
  platform_testing::SetDesktopSettings(desktop);
  app.LogSystemInfo();
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Local date/time: 01.08.2022 01 01:35:25");
  EXPECT_EQ(lines[1].compare(0, 5, "CPU: "), 0) << lines[1];
  EXPECT_TRUE(HasLine("Microsoft Windows 10 Pro (build 19045), 64-bit"));
  EXPECT_TRUE(HasLine("User has administrative rights: no"));
  EXPECT_TRUE(HasLine("Screensaver active: yes"));
  EXPECT_TRUE(HasLine("Screensaver timeout: 600"));
  int coreLines = 0;
  for (const std::string& line : lines) coreLines += line.compare(0, 6, " core ") == 0;
  EXPECT_GE(coreLines, 1);
}

TEST_F(SystemInfoTest, FailedPowerInformationFallsBackToAMeasuredClockRate) {
  // Makes the power query fail with this status. The literal is unsigned, so widening keeps it
  // positive, and the log shows its low 32 bits as c0000001.
  platform_testing::FailNext("CallNtPowerInformation", 1, static_cast<int64_t>(0xC0000001));
  app.LogSystemInfo();
  EXPECT_TRUE(HasLine("CallNtPowerInformation call failed (error: c0000001)."));
  bool measured = false;
  for (const std::string& line : LogLines()) measured |= line.compare(0, 6, "CPU ~ ") == 0;
  EXPECT_TRUE(measured);
}

TEST_F(SystemInfoTest, AdapterLinesOfAKnownIdentifier) {
  D3DADAPTER_IDENTIFIER9 id = {};
  std::snprintf(id.Description, sizeof(id.Description), "Garden Card");
  std::snprintf(id.Driver, sizeof(id.Driver), "garden.dll");
  id.VendorId = 0x10DE;
  id.DeviceId = 0x1C82;
  id.SubSysId = 0x12345678;
  id.Revision = 0xA1;
  id.WHQLLevel = 1;
  // Packs four 16-bit parts into 64 bits, highest first: 9 becomes the product ID, 18 and 13 the
  // version 18.13, and 2000 the build. The ll suffixes matter, as shifting a 32-bit int by 32 or
  // 48 is undefined.
  id.DriverVersion.QuadPart = (9ll << 48) | (18ll << 32) | (13ll << 16) | 2000;
  // 268435456 / 1048576 = 256, the megabytes expected in the second line.
  app.m_dwVideoMemory = 268435456;
  app.LogAdapterInfo(id);
  const std::vector<std::string> expected = {"Adapter description: Garden Card",
                                             "Free video memory: 256MB",
                                             "Chipset VendorId: 4318(10de)",
                                             "Chipset DeviceId: 7298(1c82)",
                                             "Chipset SubSysId: 305419896(12345678)",
                                             "Chipset Revision: 161(a1)",
                                             "Driver description: garden.dll",
                                             "Driver WHQLLevel: 1",
                                             "Product ID: 9",
                                             "Version: 18.13",
                                             "Build: 2000"};
  // Compares the whole log, so a missing, added or reordered line fails. The IDs appear in decimal
  // with hexadecimal in brackets, as 0x10DE gives 4318(10de).
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(SystemInfoTest, CapabilityLinesShowEachMemberWithTheFormatOfItsType) {
  app.m_d3dCaps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  app.LogDeviceCaps();
  const std::vector<std::string> lines = LogLines();
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[1], "Caps = " + std::to_string(app.m_d3dCaps.Caps));
  EXPECT_EQ(lines[2], "Caps2 = " + std::to_string(app.m_d3dCaps.Caps2));
  // Index 4 follows from the order of D3DCAPS9: Caps, Caps2 and Caps3 take 1 to 3, and
  // PresentationIntervals, which would come next, is left out of the listing.
  EXPECT_EQ(lines[4], "CursorCaps = " + std::to_string(app.m_d3dCaps.CursorCaps));
  EXPECT_EQ(lines[lines.size() - 2], "MaxPixelShader30InstructionSlots = 512");
  EXPECT_TRUE(HasLine("MaxPointSize = 8192.000000"));
  EXPECT_TRUE(
      HasLine("GuardBand Left,Top,Right,Botton = -100000000.000000,-100000000.000000,100000000.000000,"
              "100000000.000000"));
  // The version members hold major and minor in their two low bytes, so 0x0300 there is shown as
  // 3.0 and not as one number.
  EXPECT_TRUE(HasLine("VertexShaderVersion = 3.0"));
  EXPECT_TRUE(HasLine("PixelShaderVersion = 3.0"));
  EXPECT_TRUE(HasLine("PS20Caps.NumInstructionSlots = 512"));
  for (const std::string& line : lines) {
    // The space after AdapterOrdinal keeps the check from also rejecting a line for
    // AdapterOrdinalInGroup, which begins with the same letters.
    for (const char* left :
         {"DeviceType", "AdapterOrdinal ", "PresentationIntervals", "MaxNpatch", "Reserved5"})
      EXPECT_NE(line.compare(0, std::strlen(left), left), 0) << line;
  }
}

TEST_F(SystemInfoTest, SupportedFormatListsCountWhatTheDeviceSupports) {
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  // The result is the number of formats logged, one line each. D3DFMT_D32 is not among them and is
  // refused by the single query below as well.
  EXPECT_EQ(app.LogSupportedDepthFormats(D3DFMT_X8R8G8B8), 4);
  const std::vector<std::string> expected = {"D3DFMT_D16_LOCKABLE", "D3DFMT_D24S8", "D3DFMT_D16",
                                             "D3DFMT_D24X8"};
  EXPECT_EQ(LogLines(), expected);
  EXPECT_FALSE(app.IsDepthFormatSupported(D3DFMT_X8R8G8B8, D3DFMT_D32));
  EXPECT_TRUE(app.IsTextureFormatSupported(D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8));
  EXPECT_FALSE(app.IsTextureFormatSupported(D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DFMT_DXT1));
}

TEST_F(SystemInfoTest, FormatNames) {
  EXPECT_STREQ(CD3DApplication::GetFormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
  EXPECT_STREQ(CD3DApplication::GetFormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
  EXPECT_STREQ(CD3DApplication::GetFormatName(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
  EXPECT_STREQ(CD3DApplication::GetFormatName(D3DFMT_S8_LOCKABLE), "D3DFMT_S8_LOCKABLE");
  EXPECT_STREQ(CD3DApplication::GetFormatName(D3DFMT_D24FS8), "D3DFMT_D24FS8");
  // A number outside the known formats gets a fallback text, which differs from the name of the
  // real enumerator D3DFMT_UNKNOWN.
  EXPECT_STREQ(CD3DApplication::GetFormatName(static_cast<D3DFORMAT>(12345)), "UNKNOWN FORMAT");
}

TEST_F(SystemInfoTest, VideoMemoryComesFromTheCacheElseFromDirectDraw) {
  EXPECT_EQ(app.GetVideoMemorySize(), 2048u << 20);  // the system's DirectDraw: the adapter's memory
  // Replaces the DirectDraw answer after a first query. The changed result shows that the query
  // did not store its value in m_dwVideoMemory, which would have been preferred.
  ddraw_double::Install(512u << 20);
  EXPECT_EQ(app.GetVideoMemorySize(), 512u << 20);
  app.m_dwVideoMemory = 268435456;
  EXPECT_EQ(app.GetVideoMemorySize(), 268435456u);
}

TEST_F(SystemInfoTest, VersionQueries) {
  platform_testing::MachineDescription machine;
  machine.osMajor = 6;
  machine.osMinor = 3;
  machine.osBuild = 9600;
  machine.servicePack = "Update";
  // Windows 8.1 can report itself as 6.2 to a program that does not declare support for it. This
  // switch asks for such an answer, so reading 6.3 shows that the query is not subject to it.
  machine.versionLie = true;
  platform_testing::SetMachineDescription(machine);
  OSVERSIONINFOEXA version = {};
  ASSERT_TRUE(CD3DApplication::ReadVersionByRtl(&version));
  EXPECT_EQ(version.dwMajorVersion, 6u);
  EXPECT_EQ(version.dwMinorVersion, 3u);  // the truth, not the compatibility answer
  EXPECT_STREQ(version.szCSDVersion, "Update");
  EXPECT_TRUE(CD3DApplication::IsWindows7OrLater());
  EXPECT_TRUE(CD3DApplication::Is64BitWindows());
  // 6.0 lies just below Windows 7, which is 6.1, so the answer turns to false.
  machine.osMinor = 0;
  platform_testing::SetMachineDescription(machine);
  EXPECT_FALSE(CD3DApplication::IsWindows7OrLater());
}

// Registered below as ordinal 102 of dwmapi.dll. It passes the action on, so that a switch made
// through the loaded library shows in IsCompositionEnabled.
HRESULT WINAPI SetComposition(UINT action) { return DwmEnableComposition(action); }

TEST_F(SystemInfoTest, CompositionIsSwitchedOnlyWhenItDiffers) {
  ASSERT_TRUE(CD3DApplication::IsCompositionEnabled());
  EXPECT_FALSE(CD3DApplication::SetCompositionEnabled(false));  // no desktop window manager library
  EXPECT_TRUE(CD3DApplication::IsCompositionEnabled());
  platform_testing::RegisterLibraryDouble("dwmapi.dll", {{"#102", &SetComposition}});
  // Composition is already on, so nothing is switched. The result tells whether a switch was made,
  // not whether the wanted state holds.
  EXPECT_FALSE(CD3DApplication::SetCompositionEnabled(true));
  EXPECT_TRUE(CD3DApplication::SetCompositionEnabled(false));
  EXPECT_FALSE(CD3DApplication::IsCompositionEnabled());
  EXPECT_TRUE(CD3DApplication::SetCompositionEnabled(true));
  EXPECT_TRUE(CD3DApplication::IsCompositionEnabled());
}

}  // namespace
