/*
 * Exercises the Win32 file calls against a scratch root folder on a POSIX disk. Each test gets a
 * fresh root from the fixture, plants or reads files there with plain C++ and POSIX calls, and
 * goes through the Win32 functions with backslash paths made by Win. Comparing the two sides shows
 * whether case, separators, listings and contents agree with what is really on disk. Failures are
 * checked by return value and by GetLastError, which has to be read before another call can
 * replace it. Injected faults and machine settings last until TearDown resets them.
 */
#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  // Writes a fixture file straight to disk (relative to the root).
  void Put(const std::string& relative, const std::string& bytes) {
    // root_ has no trailing slash, so the slash added here sits at index root_.size().
    std::string path = root_ + "/" + relative;
    // Starts just past the joining slash, so the root itself is not made again. For
    // "Data/Textures/Grass.dds" it makes Data, then Data/Textures, and stops as no slash follows.
    // The result of mkdir is ignored because a folder left by an earlier Put is fine.
    for (size_t p = path.find('/', root_.size() + 1); p != std::string::npos; p = path.find('/', p + 1))
      mkdir(path.substr(0, p).c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // test's next call.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Gives an empty string for a missing file as well as for an empty one, so an expected "" does
  // not prove that the file exists; use OnDisk for that.
  std::string Get(const std::string& relative) {
    std::ifstream in(root_ + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Asks the disk directly, without the Win32 calls, so the name has to be spelled as it is
  // stored.
  bool OnDisk(const std::string& relative) { return access((root_ + "/" + relative).c_str(), F_OK) == 0; }
  // The platform-style spelling of a path inside the root.
  std::string Win(const std::string& relative) {
    std::string p = root_ + "\\" + relative;
    // Converts from the end of the root on, so the root keeps its forward slashes and the layer
    // gets a mixed path: "store/sub" becomes the root followed by "\store\sub".
    for (size_t i = root_.size(); i < p.size(); ++i)
      if (p[i] == '/') p[i] = '\\';
    return p;
  }

  // Set anew by SetUp for each test; an absolute path without a slash at its end, which the length
  // sums in the tests count on.
  std::string root_;
};

// Collects names in the order the search gives them, which lets callers check the sorting too. If
// the search cannot start, the list is empty and *error says why; on success *error is left as it
// was.
std::vector<std::string> List(const std::string& pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  // The loop ends on any failure of FindNextFileA, so the reason is checked to tell a finished
  // listing from a broken one. It must be read before FindClose.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return names;
}

}  // namespace

TEST_F(FilesTest, PlatformFoldersAreAnsweredInsideTheRoot) {
  // One entry carries CSIDL_FLAG_CREATE on top of its folder number, so the flag bits have to be
  // masked off before the folder is looked up.
  struct Case {
    int csidl;
    const char* relative;
  } cases[] = {
      {CSIDL_PROGRAM_FILES, "Program Files"},         {CSIDL_MYPICTURES, "users/user/Pictures"},
      {CSIDL_PERSONAL, "users/user/Documents"},       {CSIDL_APPDATA, "users/user/AppData/Roaming"},
      {CSIDL_WINDOWS | CSIDL_FLAG_CREATE, "windows"}, {CSIDL_SYSTEM, "windows/system32"},
  };
  char path[MAX_PATH];
  for (const auto& c : cases) {
    ASSERT_EQ(SHGetFolderPathA(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << c.relative;
    EXPECT_EQ(std::string(path), root_ + "/" + c.relative);
    // The returned path must name a folder that is there, not just be well formed.
    EXPECT_EQ(GetFileAttributesA(path), (DWORD)FILE_ATTRIBUTE_DIRECTORY) << c.relative;
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, c.csidl, FALSE));
    EXPECT_EQ(std::string(path), root_ + "/" + c.relative);
  }
  // A folder number that is not answered gives an error code and no made-up path.
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);

  std::string system = root_ + "/windows/system32";
  // On success the count leaves out the terminator; the short buffer below gets the size with the
  // terminator.
  EXPECT_EQ(GetSystemDirectoryA(path, MAX_PATH), system.size());
  EXPECT_EQ(std::string(path), system);
  EXPECT_EQ(GetSystemDirectoryA(path, 4), system.size() + 1);  // too small: the size needed
  // "/system32" has 9 characters, so taking them off the system folder's length leaves that of the
  // Windows folder.
  EXPECT_EQ(GetWindowsDirectoryA(path, MAX_PATH), system.size() - 9);
  // The 6 extra characters are "/temp/": unlike the other folders, this one ends in a slash. The
  // size also comes before the buffer here.
  EXPECT_EQ(GetTempPathA(MAX_PATH, path), root_.size() + 6);
  EXPECT_EQ(std::string(path), root_ + "/temp/");

  char fs[16], volume[32];
  DWORD serial = 0, maxName = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", volume, sizeof volume, &serial, &maxName, &flags, fs, sizeof fs));
  EXPECT_STREQ(fs, "NTFS");
  EXPECT_EQ(maxName, 255u);
  // Changes one field of the current description and hands the whole back, so the other settings
  // stay as they were.
  auto machine = platform_testing::GetMachineDescription();
  machine.fileSystem = "FAT32";
  platform_testing::SetMachineDescription(machine);
  // Outputs the caller has no use for may be null.
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STREQ(fs, "FAT32");
}

TEST_F(FilesTest, BackslashesAndOtherCaseFindTheFileOnDisk) {
  Put("Data/Textures/Grass.dds", "grass");
  // No part of this path is spelled as on disk, so folders and file name must each be matched
  // without regard to case.
  EXPECT_EQ(GetFileAttributesA(Win("data\\TEXTURES\\grass.DDS").c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(Win("Data\\Textures").c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

  HANDLE file = CreateFileA(Win("DATA\\textures\\GRASS.dds").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buf, sizeof buf, &read, nullptr));
  // The string is built with the count read, as the 16-byte buffer is larger than the 5 bytes of
  // the file.
  EXPECT_EQ(std::string(buf, read), "grass");
  CloseHandle(file);

  // Clears the old error so that the next check sees what the lookup itself set.
  SetLastError(0);
  // The two errors differ by what is missing: the last part of the path gives file not found, a
  // folder on the way gives path not found.
  EXPECT_EQ(GetFileAttributesA(Win("Data\\Textures\\missing.dds").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(Win("Nowhere\\missing.dds").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // A new file in a folder named in another case lands in that folder.
  ASSERT_TRUE(
      CopyFileA(Win("data\\textures\\grass.dds").c_str(), Win("DATA\\Textures\\Copy.dds").c_str(), TRUE));
  // Get uses the spelling on disk, so this fails if the copy had made a second folder called DATA.
  EXPECT_EQ(Get("Data/Textures/Copy.dds"), "grass");
}

TEST_F(FilesTest, ListingsMatchWildcardsInPlatformOrder) {
  Put("store/b.txt", "bb");
  Put("store/A.TXT", "a");
  Put("store/c.dat", "");
  Put("store/sub/x", "");
  // The two dot entries come first, then files and folders together by name.
  EXPECT_EQ(List(Win("store\\*")), (std::vector<std::string>{".", "..", "A.TXT", "b.txt", "c.dat", "sub"}));
  EXPECT_EQ(List(Win("STORE\\*.txt")), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(List(Win("store\\?.dat")), (std::vector<std::string>{"c.dat"}));
  // "*.*" also matches names without a dot, so "sub" is counted among the 6 entries.
  EXPECT_EQ(List(Win("store\\*.*")).size(), 6u);
  // A pattern without wildcards is still a search, and the name comes back as stored, not as asked
  // for.
  EXPECT_EQ(List(Win("store\\b.TXT")), (std::vector<std::string>{"b.txt"}));

  WIN32_FIND_DATAA data;
  // Only "sub" starts with s, so the first result is the folder.
  HANDLE find = FindFirstFileA(Win("store\\s*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
  find = FindFirstFileA(Win("store\\b*").c_str(), &data);
  // The 2 bytes of "bb".
  EXPECT_EQ(data.nFileSizeLow, 2u);
  EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
  FindClose(find);

  DWORD error = 0;
  // An existing folder with no match and a folder that does not exist give different errors.
  EXPECT_TRUE(List(Win("store\\*.ogg"), &error).empty());
  EXPECT_EQ(error, (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List(Win("nothing\\*"), &error).empty());
  EXPECT_EQ(error, (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, FolderAndFileChangesReportThePlatformsErrors) {
  std::string dir = Win("Tangents");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // Neither a nor a\b exists, and missing parents are not created along the way.
  EXPECT_FALSE(CreateDirectoryA(Win("a\\b\\c").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

  // Fills the folder so that removing it must be refused.
  Put("Tangents/mesh.tan", "t");
  EXPECT_FALSE(RemoveDirectoryA(dir.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
  // Deleting files does not work on a folder, and it is reported as a denied access rather than a
  // missing file.
  EXPECT_FALSE(DeleteFileA(dir.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

  std::string file = Win("Tangents\\mesh.tan");
  // While the file is read-only, both deleting it and opening it for writing are refused with the
  // same error.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), (DWORD)FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // The attribute has to be cleared first, or the delete below would be refused again.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileA(file.c_str()));
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // Works now because the file inside is gone.
  EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
  EXPECT_FALSE(OnDisk("Tangents"));
}

TEST_F(FilesTest, MovesAndCopiesReplaceOnlyWhenAsked) {
  Put("tuning.tmp", "new");
  Put("tuning.txt", "old");
  // Without the replace flag a move onto an existing file fails with ERROR_ALREADY_EXISTS; the
  // refused copy further down reports ERROR_FILE_EXISTS instead.
  EXPECT_FALSE(MoveFileExA(Win("tuning.tmp").c_str(), Win("tuning.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);

  // Makes the next MoveFileExA fail once. Both files must keep their contents, and the same call
  // made again afterwards succeeds because the fault is used up.
  platform_testing::FailNext("MoveFileExA", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileExA(Win("tuning.tmp").c_str(), Win("tuning.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get("tuning.txt"), "old");
  EXPECT_EQ(Get("tuning.tmp"), "new");

  ASSERT_TRUE(MoveFileExA(Win("tuning.tmp").c_str(), Win("tuning.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get("tuning.txt"), "new");
  EXPECT_FALSE(OnDisk("tuning.tmp"));
  ASSERT_TRUE(MoveFileA(Win("tuning.txt").c_str(), Win("tuning.bak1").c_str()));
  // The move before this one took the source away, so there is nothing left to move.
  EXPECT_FALSE(MoveFileA(Win("tuning.txt").c_str(), Win("tuning.bak2").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  Put("other.txt", "other");
  // The last argument TRUE means fail if the target exists; FALSE below overwrites it.
  EXPECT_FALSE(CopyFileA(Win("other.txt").c_str(), Win("tuning.bak1").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(Get("tuning.bak1"), "new");
  ASSERT_TRUE(CopyFileA(Win("other.txt").c_str(), Win("tuning.bak1").c_str(), FALSE));
  EXPECT_EQ(Get("tuning.bak1"), "other");
  EXPECT_EQ(Get("other.txt"), "other");
  // Shows that no temporary file or moved source is left, and that a fresh root holds nothing the
  // test did not make.
  EXPECT_EQ(List(Win("*")), (std::vector<std::string>{".", "..", "other.txt", "tuning.bak1"}));
}

TEST_F(FilesTest, FileHandlesReadWriteSeekAndReportExistingFiles) {
  std::string path = Win("dump.bin");
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS succeeds either way and tells through the last error whether a file was there
  // before: success for a new one, ERROR_ALREADY_EXISTS for a replaced one.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
  EXPECT_EQ(written, 10u);
  // 4 back from the end of 10 bytes is 6, so the "AB" written next replaces "67" and the file
  // reads 012345AB89.
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  ASSERT_TRUE(WriteFile(file, "AB", 2, &written, nullptr));
  // The failed write must report 0 bytes and leave the contents alone; the "zz" does not show up
  // in the file below.
  platform_testing::FailNext("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_FALSE(WriteFile(file, "zz", 2, &written, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(file));
  // Starts at a value other than 0 to prove that the call writes the high half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 10u);
  EXPECT_EQ(high, 0u);
  char buf[4];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(file, buf, 4, &read, nullptr));  // opened for writing only
  CloseHandle(file);
  EXPECT_EQ(Get("dump.bin"), "012345AB89");

  // OPEN_ALWAYS keeps the contents of an existing file; the last error says it was already there
  // although the open succeeds.
  file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
  ASSERT_TRUE(ReadFile(file, buf, 4, &read, nullptr));
  EXPECT_EQ(std::string(buf, read), "345A");
  // Reading 4 bytes from offset 3 left the position at 7, and the file is cut there: 012345AB89
  // becomes 012345A.
  ASSERT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(ReadFile(file, buf, 4, &read, nullptr));
  EXPECT_EQ(read, 0u);  // end of file is a successful read of nothing
  CloseHandle(file);
  EXPECT_EQ(Get("dump.bin"), "012345A");

  // Opening with CREATE_ALWAYS empties the file even though nothing is written.
  file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(file);
  EXPECT_EQ(Get("dump.bin"), "");

  // Opens that must fail, each with its own error. The CREATE_NEW row also proves that the emptied
  // dump.bin is still on disk, and 77 is not a valid disposition.
  struct Refusal {
    const char* name;
    DWORD disposition;
    DWORD error;
  } refusals[] = {{"dump.bin", CREATE_NEW, ERROR_FILE_EXISTS},
                  {"absent.bin", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                  {"absent\\x.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
                  {"absent.bin", 77, ERROR_INVALID_PARAMETER}};
  for (const auto& r : refusals) {
    EXPECT_EQ(CreateFileA(Win(r.name).c_str(), GENERIC_WRITE, 0, nullptr, r.disposition, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << r.name;
    EXPECT_EQ(GetLastError(), r.error) << r.name;
  }
  platform_testing::FailNext("CreateFileA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // None of the refused opens may leave a file behind.
  EXPECT_FALSE(OnDisk("absent.bin"));
}

// A FIFO without a peer: opening it for reading or writing returns at once instead of waiting for
// the other end (reads find nothing, a write open without a reader fails); its attributes tell it
// from a file.
TEST_F(FilesTest, FifosOpenWithoutWaitingAndAreToldFromFiles) {
  ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  const std::string path = Win("pipe");
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DEVICE);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[8];
  // Preset so that the 0 expected below must have been stored by the read.
  DWORD read = 5;
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(read, 0u);
  // The reader has to be gone before the next open, or the writer would find its peer.
  CloseHandle(reader);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, FullPathNamesAndTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is kept here and put back before the
  // test ends.
  char saved[4096];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  Put("work/x", "");
  ASSERT_TRUE(SetCurrentDirectoryA(Win("WORK").c_str()));
  char path[MAX_PATH];
  // 5 is the length of "/work"; the folder comes back in its stored spelling, although it was set
  // as WORK.
  ASSERT_EQ(GetCurrentDirectoryA(MAX_PATH, path), root_.size() + 5);
  EXPECT_EQ(std::string(path), root_ + "/work");

  char* part = nullptr;
  // Resolved from the current folder work: ".." goes up to the root, "work" comes back down, "."
  // drops out. It is text work only, as no maps folder exists.
  DWORD n = GetFullPathNameA("..\\work\\.\\maps\\garden.map", MAX_PATH, path, &part);
  EXPECT_EQ(std::string(path), root_ + "/work/maps/garden.map");
  EXPECT_EQ(n, std::string(path).size());
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "garden.map");
  // A path ending in a separator has no file part, so the pointer is set to null.
  GetFullPathNameA("maps\\", MAX_PATH, path, &part);
  EXPECT_EQ(part, nullptr);
  // "/work/a.txt" is 11 characters, plus 1 for the terminator: the size needed when 3 is too
  // small.
  EXPECT_EQ(GetFullPathNameA("a.txt", 3, path, nullptr), root_.size() + 12);

  // The path exists but is a file, which has an error of its own.
  EXPECT_FALSE(SetCurrentDirectoryA(Win("work\\x").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  ASSERT_TRUE(SetCurrentDirectoryA(saved));

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  char first[MAX_PATH], second[MAX_PATH];
  // With the number 0 the call picks one and creates the file, so a second call has to find
  // another name. The prefix is cut to three characters, "vellin" to "vel".
  UINT a = GetTempFileNameA(temp, "vellin", 0, first);
  UINT b = GetTempFileNameA(temp, "vellin", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(first).find(std::string(temp) + "vel"), 0u);
  EXPECT_EQ(GetFileAttributesA(second), (DWORD)FILE_ATTRIBUTE_NORMAL);
  // A number other than 0 is used as given, written in hex, and returned.
  EXPECT_EQ(GetTempFileNameA(temp, "ab", 0x1F, first), 0x1Fu);
  EXPECT_EQ(std::string(first), std::string(temp) + "ab1F.TMP");
}

TEST_F(FilesTest, SearchPathFindsOnlyWhatIsThere) {
  char found[MAX_PATH];
  char* part = nullptr;
  // With a null path the default places are searched; a return of 0 means not found.
  EXPECT_EQ(SearchPathA(nullptr, "MAPI32.DLL", nullptr, MAX_PATH, found, &part), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  Put("windows/system32/mapi32.dll", "");
  DWORD n = SearchPathA(nullptr, "MAPI32.DLL", nullptr, MAX_PATH, found, &part);
  // The result has the spelling on disk, not the one asked for.
  EXPECT_EQ(std::string(found), root_ + "/windows/system32/mapi32.dll");
  EXPECT_EQ(n, std::string(found).size());
  EXPECT_STREQ(part, "mapi32.dll");

  Put("plugins/extra.dll", "");
  // Folders in the list are separated by semicolons, and one that does not exist is passed over.
  // The extension is added because "extra" has none.
  EXPECT_GT(
      SearchPathA((Win("nothing") + ";" + Win("Plugins")).c_str(), "extra", ".dll", MAX_PATH, found, nullptr),
      0u);
  EXPECT_EQ(std::string(found), root_ + "/plugins/extra.dll");
}
