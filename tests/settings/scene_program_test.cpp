// The Run mode: where the scene program is looked for, the folder it starts in, and the boxes when
// it cannot be found or started. A copy of the module double stands for the scene program.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <shlobj.h>
#include <windows.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Localization.h"
#include "SceneProgram.h"
#include "SystemUtils.h"

namespace {

const char kProductKey[] = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kProductEntry[] = "Vellin Garden 3D Screensaver_is1";
const char kCombinedEntry[] = "Vellin Garden 3D Screensaver and Animated Wallpaper_is1";

// Backslashes as slashes and no slash at the end, for comparing folders.
std::string Plain(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SceneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder);
    programFiles_ = std::string(folder) + "/" + kProductTitle;
    SetLocalizationResourceId(11);
    ResetLocalization();
  }
  void TearDown() override {
    ResetLocalization();
    platform_testing::ResetAll();
  }

  // A folder of the root; with `program`, the module double lies in it as the scene program.
  std::string Folder(const std::string& name, bool program) {
    const std::string folder = name.empty() ? programFiles_ : root_ + "/" + name;
    std::filesystem::create_directories(folder);
    if (program)
      std::filesystem::copy_file(MODULE_DOUBLE_PATH, folder + "/" + kSceneProgramFile,
                                 std::filesystem::copy_options::skip_existing);
    return folder;
  }
  static void Write(const std::string& key, const char* name, const std::string& value, bool use64BitView) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), name, value, use64BitView), S_OK);
  }

  std::string root_, programFiles_;
};

TEST_F(SceneProgram, CandidatesInOrderAndTheWorkingFolder) {
  const struct {
    const char* what;
    const char* appPath;        // folder name, "" for no value
    bool appPathHolds;
    const char* productEntry;   // install location of the product's entry
    const char* combinedEntry;  // install location of the combined edition's entry
    bool programFilesHolds;
    const char* foundIn;        // "" for Program Files
    const char* workingFolder;  // "" for the found program's folder
  } cases[] = {
      {"AppPath first", "app", true, "product", "", true, "app", "app"},
      {"AppPath without the program falls through yet stays the working folder", "app", false, "product", "",
       true, "product", "app"},
      {"product's entry", "", false, "product", "combined", true, "product", "product"},
      {"combined edition's entry", "", false, "", "combined", true, "combined", ""},
      {"Program Files", "", false, "", "", true, "", ""},
  };
  for (const auto& c : cases) {
    root_ = platform_testing::UseFreshRoot();
    char folder[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder);
    programFiles_ = std::string(folder) + "/" + kProductTitle;
    const std::string found = Folder(c.foundIn, true);
    if (*c.appPath) Write(kProductKey, "AppPath", Folder(c.appPath, c.appPathHolds), true);
    if (*c.productEntry) Write(std::string(kUninstall) + kProductEntry, "InstallLocation", Folder(c.productEntry, true), false);
    if (*c.combinedEntry)
      Write(std::string(kUninstall) + kCombinedEntry, "InstallLocation", Folder(c.combinedEntry, true), false);
    if (c.programFilesHolds) Folder("", true);

    const std::string path = FindSceneProgramPath(kSceneProgramFile);
    EXPECT_EQ(Plain(path), Plain(found + "/" + kSceneProgramFile)) << c.what;
    RunSceneProgram();  // returns once the double has ended
    const std::string program = Plain(path);
    EXPECT_EQ(Lines(program + ".runs"), (std::vector<std::string>{"command: \"" + path + "\"", "end"})) << c.what;
    const std::string expectedFolder = *c.workingFolder ? root_ + "/" + c.workingFolder : found;
    const std::vector<std::string> folders = Lines(program + ".folders");
    ASSERT_EQ(folders.size(), 1u) << c.what;
    EXPECT_EQ(Plain(folders[0]), Plain(expectedFolder)) << c.what;
    EXPECT_TRUE(platform_testing::MessageBoxesShown().empty()) << c.what;
  }
}

TEST_F(SceneProgram, MissingOrUnstartableProgramIsReportedWithoutWaiting) {
  // The current directory is not a candidate: a program planted there never runs.
  const std::string planted = Folder("current", true);
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof(before), before);
  ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
  EXPECT_EQ(FindSceneProgramPath(kSceneProgramFile), "");
  RunSceneProgram();
  SetCurrentDirectoryA(before);
  EXPECT_FALSE(std::filesystem::exists(planted + "/" + kSceneProgramFile + ".runs"));

  // A file of that name that is no program.
  const std::string app = Folder("app", false);
  std::ofstream(app + "/" + kSceneProgramFile) << "not a program";
  Write(kProductKey, "AppPath", app, true);
  RunSceneProgram();

  const auto boxes = platform_testing::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].caption, "Error!");
  EXPECT_EQ(boxes[0].text, "Can't find the main file! Please reinstall screensaver.");
  EXPECT_EQ(boxes[0].type & 0xF0u, static_cast<UINT>(MB_ICONERROR));  // the icon bits
  EXPECT_EQ(boxes[1].caption, "Error!");
  // The file may not be run: access denied (5).
  EXPECT_EQ(boxes[1].text, "Can't start the screensaver! Error code: 5. Please try to restart your computer.");

  // One that may be run but holds no program: bad executable format (193).
  std::filesystem::permissions(app + "/" + kSceneProgramFile, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  RunSceneProgram();
  ASSERT_EQ(platform_testing::MessageBoxesShown().size(), 3u);
  EXPECT_EQ(platform_testing::MessageBoxesShown()[2].text,
            "Can't start the screensaver! Error code: 193. Please try to restart your computer.");
}

// An "AppPath" written with a backslash at its end: the program is found with the separator doubled
// and starts in that folder.
TEST_F(SceneProgram, AnAppPathEndingInABackslashFindsTheProgramAndIsTheWorkingFolder) {
  const std::string app = Folder("app", true);
  Write(kProductKey, "AppPath", app + "\\", true);
  const std::string path = FindSceneProgramPath(kSceneProgramFile);
  EXPECT_EQ(path, app + "\\\\" + kSceneProgramFile);
  RunSceneProgram();
  EXPECT_EQ(Lines(app + "/" + kSceneProgramFile + ".runs"),
            (std::vector<std::string>{"command: \"" + path + "\"", "end"}));
  const std::vector<std::string> folders = Lines(app + "/" + kSceneProgramFile + ".folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(Plain(folders[0]), Plain(app));
  EXPECT_TRUE(platform_testing::MessageBoxesShown().empty());
}

// On a 64-bit system seen from a 32-bit process, the search reads the install locations in the
// process's own (32-bit) view and the working folder in the 64-bit view.
TEST_F(SceneProgram, SearchAndWorkingFolderReadTheirOwnRegistryViews) {
  platform_testing::MachineDescription machine;
  machine.wow64 = true;
  platform_testing::SetMachineDescription(machine);
  const std::string key = std::string(kUninstall) + kProductEntry;
  Write(key, "InstallLocation", Folder("in32", true), false);
  Write(key, "InstallLocation", Folder("in64", true), true);
  const std::string path = FindSceneProgramPath(kSceneProgramFile);
  EXPECT_EQ(Plain(path), Plain(root_ + "/in32/" + kSceneProgramFile));
  RunSceneProgram();
  const std::vector<std::string> folders = Lines(Plain(path) + ".folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(Plain(folders[0]), Plain(root_ + "/in64"));
}

// The built module, copied into a folder of the root with a scene program beside it, prefers that
// one to the product's "AppPath".
TEST_F(SceneProgram, ProgramBesideTheModuleComesFirst) {
  const std::string folder = Folder("module", true);
  const std::string module = folder + "/Vellin Garden 3D Settings.scr";
  std::filesystem::copy_file(SETTINGS_PROGRAM, module);
  Write(kProductKey, "AppPath", Folder("app", true), true);
  std::string line = "\"" + module + "\" /s";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  const std::vector<std::string> runs = Lines(folder + "/" + kSceneProgramFile + ".runs");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Plain(runs[0]), Plain("command: \"" + folder + "/" + kSceneProgramFile + "\""));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/app/" + kSceneProgramFile + ".runs"));
  // Started in the product's folder, as "AppPath" names it.
  const std::vector<std::string> folders = Lines(folder + "/" + kSceneProgramFile + ".folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(Plain(folders[0]), Plain(root_ + "/app"));
}

// A FIFO in the machine hive's place would hold the module's blocking read of "AppPath" for ever:
// it is set aside as a damaged hive is (the FIFO kept under the new name), and the program beside
// the module starts.
TEST_F(SceneProgram, AMachineHiveThatIsAFifoDoesNotHoldTheRunMode) {
  const std::string folder = Folder("module", true);
  const std::string module = folder + "/Vellin Garden 3D Settings.scr";
  std::filesystem::copy_file(SETTINGS_PROGRAM, module);
  const std::string registry = root_ + "/registry";
  std::filesystem::create_directories(registry);
  ASSERT_EQ(mkfifo((registry + "/HKLM.hive").c_str(), 0644), 0);
  std::string line = "\"" + module + "\" /s";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Lines(folder + "/" + kSceneProgramFile + ".runs").size(), 2u);
  bool keptFifo = false;
  for (const auto& entry : std::filesystem::directory_iterator(registry))
    if (entry.path().filename().string().rfind("HKLM.hive.damaged-", 0) == 0)
      keptFifo = entry.status().type() == std::filesystem::file_type::fifo;
  EXPECT_TRUE(keptFifo);
}

TEST(SceneProgramPaths, DirectoryPartKeepsTheLastBackslash) {
  EXPECT_EQ(GetDirectoryPart("C:\\Program Files\\Vellin\\a.exe"), "C:\\Program Files\\Vellin\\");
  EXPECT_EQ(GetDirectoryPart("a.exe"), "");
  EXPECT_EQ(GetDirectoryPart("/root/drive_c/module.scr"), "/root/drive_c/");
  EXPECT_EQ(GetDirectoryPart("C:\\"), "C:\\");
}

}  // namespace
