/*
 * Exercises the Windows registry calls against hives kept as text files under a root folder, from
 * value types and 32/64-bit views to damaged files, locking, faults and change watches. A typical
 * test writes through the API, then checks the result through the API again, in the hive file
 * itself, in the captured debug output or from a helper process. Resetting the platform state
 * stands for a process start: the next call has to read the hive from disk. Handles opened through
 * the fixture are gathered for closing at teardown, so a test that resets midway empties that
 * list, because its handles belong to the state before.
 */
#include <windows.h>
#include <winreg.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <dirent.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/seed_files.h"
#include "registry/hive.h"

// posix_spawn takes the environment as an argument. Passing this one on gives the helper the same
// VELLIN_ROOT, and so the same hive files as the test.
extern char** environ;

namespace {

// Takes the size explicitly because registry data holds zero bytes. Bytes("2\0", 2) keeps both
// bytes, where a plain conversion from char* would stop after the "2". For a literal the count may
// take in its own end: Bytes("mono", 5).
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Binary mode keeps the bytes as they are on disk, which the comparisons of hives before and after
// depend on. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names come in directory order, which is arbitrary, so a caller that compares the whole list has
// to sort it first. A folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      // Drops "." and "..", and with them any hidden file.
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// Starts the registry helper with the given arguments; its output goes to a pipe when asked.
pid_t StartChild(const std::vector<std::string>& args, int* outputFd = nullptr) {
  // argv holds bare pointers into program and copy, so both must live until posix_spawn returns.
  // The copy exists because argv needs writable char pointers, and it is complete before the first
  // pointer is taken, so no later growth can move the strings.
  std::vector<char*> argv;
  std::string program = REGCHILD_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  // The argument list has no count; the null pointer ends it.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (outputFd) {
    EXPECT_EQ(pipe(fds), 0);
    // In the child, standard output becomes the pipe's write end. The read end is closed there,
    // since it belongs to the parent alone.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  pid_t pid = -1;
  // posix_spawn returns the error number itself rather than setting errno, so zero is the success
  // to compare with.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (outputFd) {
    // The parent has to give up its own copy of the write end. While it stayed open, reading would
    // never reach the end of the file and RunChild would hang after the child had exited.
    close(fds[1]);
    *outputFd = fds[0];
  }
  return pid;
}

// An exit code lies between 0 and 255, so -1 for a child ended by a signal cannot be mistaken for
// one.
int WaitChild(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the helper to its end; returns its exit code and what it printed.
int RunChild(const std::vector<std::string>& args, std::string* output) {
  int fd = -1;
  pid_t pid = StartChild(args, &fd);
  // Cleared first so that a test can pass the same string to several runs and see just the last
  // one's output.
  output->clear();
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  close(fd);
  // The wait comes after the pipe has been read to its end. The other way round, a child that
  // filled the pipe would block on its write while the parent waited for it to exit.
  return WaitChild(pid);
}

// Gives each test an empty root and owns the handles made through Create and Open. Tests that call
// the registry functions directly keep those handles to themselves, or add them to open_ by hand.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override {
    // Keys are closed before the reset, while their handles still belong to the current state. The
    // result is ignored, since a test may have closed a key itself or pushed a null after a failed
    // Create.
    for (HKEY key : open_) RegCloseKey(key);
    platform_testing::ResetAll();
  }

  // Creates the key with any missing parents, or opens it if it exists. The check is an EXPECT
  // because ASSERT macros need a function returning void; after a failure the test goes on with a
  // null handle.
  HKEY Create(HKEY parent, const char* subkey, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr),
        ERROR_SUCCESS)
        << subkey;
    open_.push_back(key);
    return key;
  }
  // Returns the error instead of checking it, so tests can expect failures too. A handle is
  // recorded for closing just when the open succeeded.
  LONG Open(HKEY parent, const char* subkey, REGSAM sam, HKEY* key) {
    LONG r = RegOpenKeyExA(parent, subkey, 0, sam, key);
    if (r == ERROR_SUCCESS) open_.push_back(*key);
    return r;
  }
  void SetText(HKEY key, const char* name, const std::string& text) {
    // The size counts the terminating zero, as callers of the API are meant to do for REG_SZ:
    // "mono" is stored as 5 bytes. A failed ASSERT here leaves this helper but not the test that
    // called it.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  }
  // The value's bytes, or the error as text.
  std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    // Asks twice: the first call has no buffer and yields the size, the second fills a string of
    // that size. Errors come back as text such as "error 2", so a test can compare data and
    // failures with the same EXPECT_EQ.
    DWORD size = 0;
    LONG r = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return "error " + std::to_string(r);
    std::string data(size, '\0');
    r = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data.data()), &size);
    if (r != ERROR_SUCCESS) return "error " + std::to_string(r);
    // The second call sets size again, so the string is cut to what was really delivered.
    return data.substr(0, size);
  }
  std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    // Stops at the first result that is not success. That is normally the end of the list, but a
    // name too long for the buffer would end it as well.
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
  }
  std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    // chars goes in as the room in the buffer and comes out as the length of the name, so the loop
    // sets it back at each step. Without that, "Alpha" after "mu" would no longer fit and the list
    // would end early.
    DWORD chars = sizeof name;
    for (DWORD i = 0;
         RegEnumValueA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, chars = sizeof name)
      names.push_back(name);
    return names;
  }
  std::string HivePath(const char* hive) { return root_ + "/registry/" + hive; }

  // The root in use now. SetUp sets it once, so a test that takes further fresh roots has to
  // update it, or HivePath would point into the former one.
  std::string root_;
  std::vector<HKEY> open_;
};

TEST_F(Registry, ValuesOfEveryTypeRoundTripByteForByte) {
  const DWORD dword = 0xDEADBEEF;
  const uint64_t qword = 0x0123456789ABCDEFull;
  // Nine bytes picked to trouble a line-based text format: a zero, bytes above 0x7f, a blank, a
  // percent sign, a backslash and a line end. The explicit length is needed because the first byte
  // is the zero.
  const std::string binary("\0\xff\x01\x80 %@\\\n", 9);
  // The data is compared with its exact length, so a string stored without its zero must come back
  // without it, and an empty one with size 0. The 70000-byte value is longer than a 16-bit length
  // could express.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Language", REG_SZ, Bytes("English\0", 8)},
      {"AppPath", REG_SZ, "C:\\Program Files\\Garden"},  // stored without its zero
      {"Empty", REG_SZ, ""},
      {"", REG_SZ, Bytes("default\0", 8)},  // the key's default value
      {"SessionCount", REG_DWORD, Bytes(&dword, 4)},
      {"ClientGuid", REG_BINARY, binary},
      {"Big", REG_BINARY, std::string(70000, '\x5a')},
      {"Expand", REG_EXPAND_SZ, Bytes("%TEMP%\\x\0", 9)},
      {"Multi", REG_MULTI_SZ, Bytes("a\0bc\0\0", 6)},
      {"Quad", REG_QWORD, Bytes(&qword, 8)},
      {"Name with blanks % and \\", REG_DWORD, Bytes(&dword, 4)},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Quorvantix\\Garden");
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  // The first pass reads through the handle that wrote the values. The second reads through one
  // opened after the reset, so it sees what the hive file kept.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      // size starts at a number that fits none of the cases, so the check below proves that a call
      // without a buffer still sets it.
      DWORD type = 0, size = 12345;
      ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
      EXPECT_EQ(type, c.type) << c.name;
      EXPECT_EQ(size, c.data.size()) << c.name;
      EXPECT_EQ(Query(key, c.name), c.data) << c.name;
    }
    platform_testing::ResetAll();  // the second pass reads the hive file afresh
    open_.clear();
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Quorvantix\\Garden", KEY_READ, &key), ERROR_SUCCESS);
  }
}

// Covers each way a buffer can be too small: value data, value name, data during enumeration, and
// subkey name. For data the size comes back as the full length needed, so a caller can allocate
// and ask again.
TEST_F(Registry, ShortBuffersReportMoreDataAndTheSizeNeeded) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  SetText(key, "PlayList", "garden.lst");  // 11 bytes with the zero
  char buffer[4] = {'x', 'x', 'x', 'x'};
  DWORD type = 0, size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "PlayList", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  // Four characters cannot hold "PlayList", so the enumeration fails on the name before any data
  // is asked for.
  char name[4];
  DWORD nameChars = sizeof name, dataSize = 0;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  char longName[16];
  nameChars = sizeof longName;
  // Now the name fits in 16 characters but the 11 bytes of data do not fit in 2, so the same error
  // must come with the data's size.
  dataSize = 2;
  EXPECT_EQ(RegEnumValueA(key, 0, longName, &nameChars, nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                          &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 11u);

  Create(key, "LongSubkeyName");
  EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_MORE_DATA);
  DWORD chars = sizeof longName;
  EXPECT_EQ(RegEnumKeyExA(key, 0, longName, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The count leaves out the terminating zero: "LongSubkeyName" is 14 characters and takes 15 of
  // the 16 in the buffer.
  EXPECT_EQ(chars, 14u);
  EXPECT_STREQ(longName, "LongSubkeyName");
}

TEST_F(Registry, MissingKeysValuesAndHandlesReportTheirErrors) {
  // Starts as a non-null value so that the check after the failed open proves the call sets the
  // handle to null, rather than leaving it as it was.
  HKEY key = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // A path is relative to its parent key, so a leading backslash is a malformed path and not a
  // missing key; the two have different errors.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);

  HKEY test = Create(HKEY_CURRENT_USER, "Software\\Test");
  EXPECT_EQ(Query(test, "Missing"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteValueA(test, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Nowhere"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegQueryValueExA(reinterpret_cast<HKEY>(0x4321), "x", nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  HKEY closed = nullptr;
  // Opened without the fixture's Open, because the test closes this handle itself and must not
  // leave it in the list for TearDown.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // A closed handle must be recognised as such by closing and enumerating alike, with the same
  // error as a number that never was a handle.
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegEnumKeyA(closed, 0, nullptr, 0), ERROR_INVALID_HANDLE);

  // A key deleted under an open handle.
  HKEY doomed = Create(HKEY_CURRENT_USER, "Software\\Test\\Doomed");
  ASSERT_EQ(RegDeleteKeyA(test, "Doomed"), ERROR_SUCCESS);
  // The handle itself is still valid, so the error is ERROR_KEY_DELETED and not
  // ERROR_INVALID_HANDLE. The write must not bring the key back either, which the query after it
  // confirms.
  EXPECT_EQ(RegSetValueExA(doomed, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_KEY_DELETED);
  EXPECT_EQ(Query(doomed, "x"), "error " + std::to_string(ERROR_KEY_DELETED));
}

// Lookups ignore case for both keys and values, while enumeration returns the spelling used at
// creation. Setting "SHOWfps" therefore changes the data of "ShowFPS" and adds no second value.
TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  HKEY garden = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvantix\\Garden", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &garden, &disposition),
            ERROR_SUCCESS);
  open_.push_back(garden);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  SetText(garden, "ShowFPS", "1");
  SetText(garden, "SHOWfps", "2");
  EXPECT_EQ(ValueNames(garden), std::vector<std::string>{"ShowFPS"});
  EXPECT_EQ(Query(garden, "showfps"), Bytes("2\0", 2));

  HKEY again = nullptr;
  disposition = 0;
  // Creating a key that differs just in case opens the existing one. The disposition tells the two
  // outcomes apart, and the value written through the first handle is visible through this one.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\quorvantix\\GARDEN", 0, nullptr, 0, KEY_READ,
                            nullptr, &again, &disposition),
            ERROR_SUCCESS);
  open_.push_back(again);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Query(again, "ShowFps"), Bytes("2\0", 2));
  HKEY vendor = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "software\\QUORVANTIX", KEY_READ, &vendor), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(vendor), std::vector<std::string>{"Garden"});
}

TEST_F(Registry, SubkeysEnumerateSortedWithoutCaseAndValuesInOrderOfCreation) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Order");
  for (const char* name : {"beta", "Gamma", "alpha", "_under", "Delta"}) Create(key, name);
  for (const char* name : {"zeta", "Alpha", "mu", "beta"}) SetText(key, name, name);
  SetText(key, "alpha", "replaced");  // keeps its place
  ASSERT_EQ(RegDeleteValueA(key, "MU"), ERROR_SUCCESS);

  // The place of "_under" shows how case is folded. The underscore (0x5F) comes after "Z" (0x5A)
  // but before "a" (0x61), so it sorts last when names are compared in upper case and would come
  // first in lower case.
  const std::vector<std::string> keys = {"alpha", "beta", "Delta", "Gamma", "_under"};
  // Values keep their order of creation: zeta, Alpha, mu, beta. Rewriting "alpha" leaves it
  // second, and deleting "MU" closes the gap without moving the others.
  const std::vector<std::string> values = {"zeta", "Alpha", "beta"};
  EXPECT_EQ(SubkeyNames(key), keys);
  EXPECT_EQ(ValueNames(key), values);
  char name[64];
  // Five subkeys have the indexes 0 to 4, so 5 is the first one past the end; likewise 3 for the
  // three values left.
  EXPECT_EQ(RegEnumKeyA(key, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);
  DWORD chars = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  platform_testing::ResetAll();  // the same order after reading the file again
  open_.clear();
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Order", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key), keys);
  EXPECT_EQ(ValueNames(key), values);
}

TEST_F(Registry, QueryInfoKeyCountsSubkeysAndValues) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Info");
  Create(key, "ab");
  Create(key, "abcdef");
  SetText(key, "Language", "English");
  SetText(key, "X", "0123456789");
  // Name lengths are counted without the terminating zero, data lengths with it. The longest name
  // and the longest data come from different values: "Language" gives 8, and the ten digits of "X"
  // plus their zero give 11.
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  EXPECT_EQ(maxSubkey, 6u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 8u);
  EXPECT_EQ(maxData, 11u);
}

TEST_F(Registry, DeletingAKeyWithSubkeysIsRefused) {
  // Creating the child also makes the missing Parent above it. The handle stays open throughout,
  // so the deletions below also show that an open handle does not hold a key in place.
  HKEY parent = Create(HKEY_CURRENT_USER, "Software\\Parent\\Child");
  (void)parent;
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Parent"), ERROR_ACCESS_DENIED);
  // The order matters: Parent can go once its last subkey is gone.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Parent"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Parent", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

// Machine software has two separate trees. An explicit view flag picks one whatever the process
// is; without a flag, a 32-bit process on a 64-bit system gets the 32-bit tree and a 64-bit
// process the other.
TEST_F(Registry, ThirtyTwoAndSixtyFourBitViewsOfMachineSoftwareAreSeparate) {
  auto machine = platform_testing::GetMachineDescription();
  machine.wow64 = true;  // a 32-bit process on a 64-bit system
  platform_testing::SetMachineDescription(machine);

  const char* sub = "Software\\Quorvantix";
  // The same path is written once in each view with different data, so the value read later tells
  // which tree was reached.
  SetText(Create(HKEY_LOCAL_MACHINE, sub, KEY_SET_VALUE | KEY_WOW64_64KEY), "InstallLocation", "64");
  SetText(Create(HKEY_LOCAL_MACHINE, sub, KEY_SET_VALUE | KEY_WOW64_32KEY), "InstallLocation", "32");
  // A key outside Software is shared: written through the 32-bit view, it must read the same
  // through each combination below.
  SetText(Create(HKEY_LOCAL_MACHINE, "System\\Shared", KEY_SET_VALUE | KEY_WOW64_32KEY), "V", "shared");

  // Each view flag is tried under both kinds of process. With view 0 the process decides: "32"
  // when wow64 is set, "64" when it is not.
  struct Case {
    bool wow64;
    REGSAM view;
    const char* expected;
  } cases[] = {
      {true, KEY_WOW64_64KEY, "64"},  {true, KEY_WOW64_32KEY, "32"},  {true, 0, "32"},
      {false, KEY_WOW64_64KEY, "64"}, {false, KEY_WOW64_32KEY, "32"}, {false, 0, "64"},
  };
  for (const auto& c : cases) {
    machine.wow64 = c.wow64;
    platform_testing::SetMachineDescription(machine);
    HKEY key = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, sub, KEY_READ | c.view, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "InstallLocation"), Bytes(c.expected, 3)) << c.wow64 << " " << c.view;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "System\\Shared", KEY_READ | c.view, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "V"), Bytes("shared", 7));
  }
  // A key opened in one view keeps its subkeys in that view, whatever the process's own.
  machine.wow64 = true;
  platform_testing::SetMachineDescription(machine);
  HKEY vendor64 = Create(HKEY_LOCAL_MACHINE, sub, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  // No view flag is given here, and the process's own view is the 32-bit one. The subkey must
  // still land in the 64-bit tree, because its parent was opened there.
  SetText(Create(vendor64, "Garden", KEY_SET_VALUE), "Language", "English");
  HKEY garden = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Garden", KEY_READ | KEY_WOW64_64KEY, &garden),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(garden, "Language"), Bytes("English", 8));
  // Without a flag this process looks in the 32-bit tree, where the subkey was never made. A
  // failure here would mean the write above had leaked into the wrong view.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Garden", 0, KEY_READ, &garden),
            ERROR_FILE_NOT_FOUND);

  // The user's hive has one view.
  SetText(Create(HKEY_CURRENT_USER, sub, KEY_SET_VALUE | KEY_WOW64_32KEY), "Run", "x");
  HKEY user = nullptr;
  // Written with the 32-bit flag and read with the 64-bit one: the flags are accepted for the
  // user's hive but change nothing.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, sub, KEY_READ | KEY_WOW64_64KEY, &user), ERROR_SUCCESS);
  EXPECT_EQ(Query(user, "Run"), Bytes("x", 2));
}

TEST_F(Registry, MachineWritesNeedAdministratorRights) {
  // Made while the process still counts as administrator, so that the refusals below concern a key
  // that exists and cannot be mistaken for a missing one.
  SetText(Create(HKEY_LOCAL_MACHINE, "Software\\Quorvantix"), "DisableLogging", "0");
  // The description is read, changed in one field and set again, which leaves its other fields as
  // they were.
  auto machine = platform_testing::GetMachineDescription();
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);

  HKEY key = nullptr;
  // The refusal comes at the open already, judged by the access asked for, and not at the first
  // write through the handle.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, KEY_SET_VALUE, &key),
            ERROR_ACCESS_DENIED);
  // KEY_READ does not help here: the key does not exist, and making it is a write to the machine's
  // hive.
  EXPECT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
      ERROR_ACCESS_DENIED);
  // A predefined key needs no open call that could refuse the access, so setting and deleting have
  // to check the rights themselves.
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix"), ERROR_ACCESS_DENIED);

  // Reading stays allowed, but the handle carries read access alone, so the write through it is
  // refused too.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "DisableLogging"), Bytes("0", 2));
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_ACCESS_DENIED);
  // The user's own hive stays writable.
  SetText(Create(HKEY_CURRENT_USER, "Control Panel\\Desktop"), "WallpaperStyle", "2");
}

// Each case saves a good hive, damages the file and lets a fresh state meet it. The first open
// reports the damage and moves the file aside; the next call finds an empty hive that can be
// written again.
TEST_F(Registry, DamagedHiveIsReportedAndSetAsideAndTheNextWriteStartsAfresh) {
  struct Case {
    const char* what;
    std::string (*damage)(const std::string& good);
  } cases[] = {
      {"garbage", [](const std::string&) { return std::string("\x01\x02not a hive at all\n"); }},
      {"cut short", [](const std::string& good) { return good.substr(0, good.size() - 12); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"bad data",
       [](const std::string& good) {
         std::string text = good;
         // The value "mono" is stored as hex digits, 6d6f6e6f. Replacing the first byte's digits
         // with "zz" leaves a line of the right form and length whose data cannot be decoded.
         text.replace(text.find(" 6d6f6e6f"), 3, " zz");
         return text;
       }},
      // A key name of a zero byte would enumerate as "" and open as its own parent.
      {"zero byte key name",
       [](const std::string& good) {
         std::string text = good;
         // The search string is 14 characters long with its line end, so the new key line goes in
         // directly after the line of Software\Test.
         text.insert(text.find("Software\\Test\n") + 14, "K 0 0 0 Software\\Test\\%00\n");
         // The END line carries the number of keys. It is raised by one to match the added line,
         // so the file is refused for the key's name and not for a wrong count. What follows the
         // number on that line stays as it was.
         size_t end = text.rfind("END ");
         size_t keys = std::stoul(text.substr(end + 4));
         return text.replace(end, text.find(' ', end + 4) - end, "END " + std::to_string(keys + 1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_testing::UseFreshRoot();
    // UseFreshRoot has moved the root, so the fixture's copy has to follow before HivePath is
    // used.
    root_ = std::getenv("VELLIN_ROOT");
    open_.clear();
    SetText(Create(HKEY_CURRENT_USER, "Software\\Test"), "Font", "mono");
    const std::string hive = HivePath("HKCU.hive");
    const std::string damaged = c.damage(ReadFile(hive));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reset lets the file be read again.
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << damaged;
    platform_testing::ResetAll();  // as a process starting now finds it
    open_.clear();

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    auto report = platform_testing::TakeDebugOutput();
    // Exactly one message: the damage is said once, by the call that found it.
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("HKCU.hive is damaged"), std::string::npos) << report[0];

    std::string setAside;
    for (const auto& name : FilesIn(root_ + "/registry")) {
      // rfind with position 0 is a test for a prefix. The rest of the name after the dash varies
      // and is not checked.
      if (name.rfind("HKCU.hive.damaged-", 0) == 0) setAside = name;
    }
    ASSERT_FALSE(setAside.empty());
    EXPECT_EQ(ReadFile(root_ + "/registry/" + setAside), damaged);  // kept as it was

    // The same open now gives "not found" instead of "corrupt": the damaged file is out of the way
    // and the hive counts as empty.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    SetText(Create(HKEY_CURRENT_USER, "Software\\Fresh"), "A", "b");
    // Reading back after another reset proves that the new write left a hive file that is valid on
    // disk, not just in memory.
    platform_testing::ResetAll();
    open_.clear();
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Fresh", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "A"), Bytes("b", 2));
  }
}

// A hive file over its limit is not read: it is set aside as a damaged one is, with its size
// named, and the hive starts empty. One of just the limit's size is read (and then judged).
TEST_F(Registry, HiveOverItsSizeIsSetAsideAsDamagedAndTheHiveStartsEmpty) {
  const uint64_t kLimit = 64u << 20;
  // The limit itself, one byte more, and 5 GiB. The last does not fit in 32 bits, so a size cut to
  // that width would show up as a wrong number in the message.
  for (const uint64_t size : {kLimit, kLimit + 1, uint64_t{5} << 30}) {
    SCOPED_TRACE(size);
    platform_testing::UseFreshRoot();
    root_ = std::getenv("VELLIN_ROOT");
    open_.clear();
    SetText(Create(HKEY_CURRENT_USER, "Software\\Test"), "Font", "mono");
    const std::string hive = HivePath("HKCU.hive");
    // Growing a file this way fills it with zero bytes without writing them out. The file of
    // exactly the limit's size is therefore read, and then found damaged by its content.
    ASSERT_EQ(truncate(hive.c_str(), static_cast<off_t>(size)), 0);
    platform_testing::ResetAll();
    open_.clear();
    // Throws away earlier messages so that the report taken below belongs to the one open call.
    platform_testing::TakeDebugOutput();

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    const auto report = platform_testing::TakeDebugOutput();
    ASSERT_EQ(report.size(), 1u);
    const std::string tooLarge = "HKCU.hive is damaged (too large: '" + hive + "' is " + std::to_string(size) +
                                 " bytes, more than the 67108864 it may have); set aside as " + hive + ".damaged-";
    // Compares two truths: the "too large" text must be there for the sizes above the limit and
    // must be absent at the limit, where the damage has another reason.
    EXPECT_EQ(report[0].find(tooLarge) != std::string::npos, size > kLimit) << report[0];
    bool setAside = false;
    for (const auto& name : FilesIn(root_ + "/registry")) {
      struct stat st {};
      // The size shows that the file was moved aside whole, without being cut or rewritten.
      if (name.rfind("HKCU.hive.damaged-", 0) == 0 && stat((root_ + "/registry/" + name).c_str(), &st) == 0)
        setAside = static_cast<uint64_t>(st.st_size) == size;
    }
    EXPECT_TRUE(setAside);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    SetText(Create(HKEY_CURRENT_USER, "Software\\Fresh"), "A", "b");
  }
}

// A hive that is there but cannot be opened is no damaged hive: it is said once, left as it is and
// never written over; once it opens again it is read as it was.
TEST_F(Registry, HiveThatCannotBeOpenedIsReportedOnceAndLeftAlone) {
  // Each case brings a way to make the hive impossible to open and a way to undo it. The reason is
  // the system's own error text, which the message must quote.
  struct Case {
    const char* what;
    const char* reason;
    bool notAsRoot;  // root opens a file whatever its mode
    void (*block)(const std::string& hive, const std::string& kept);
    void (*unblock)(const std::string& hive, const std::string& kept);
  } cases[] = {
      {"symbolic-link loop", "Too many levels of symbolic links", false,
       [](const std::string& hive, const std::string& kept) {
         ASSERT_EQ(rename(hive.c_str(), kept.c_str()), 0);
         // The link points to itself, so opening it fails however often it is followed. The real
         // hive waits under another name meanwhile.
         ASSERT_EQ(symlink(hive.c_str(), hive.c_str()), 0);
       },
       [](const std::string& hive, const std::string& kept) {
         ASSERT_EQ(unlink(hive.c_str()), 0);
         ASSERT_EQ(rename(kept.c_str(), hive.c_str()), 0);
       }},
      {"no permission", "Permission denied", true,
       [](const std::string& hive, const std::string&) { ASSERT_EQ(chmod(hive.c_str(), 0), 0); },
       [](const std::string& hive, const std::string&) { ASSERT_EQ(chmod(hive.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For root the file would open in spite of its mode, and the case would test nothing.
    if (c.notAsRoot && geteuid() == 0) continue;
    platform_testing::UseFreshRoot();
    root_ = std::getenv("VELLIN_ROOT");
    open_.clear();
    SetText(Create(HKEY_CURRENT_USER, "Software\\Test"), "Font", "mono");
    // The name "kept" does not begin with "HKCU.hive.", so the later search for leftovers does not
    // take it for one.
    const std::string hive = HivePath("HKCU.hive"), kept = HivePath("kept");
    const std::string saved = ReadFile(hive);
    c.block(hive, kept);
    platform_testing::ResetAll();  // as a process starting now finds it
    open_.clear();
    platform_testing::TakeDebugOutput();
    struct stat before {};
    // lstat looks at the link itself; stat would try to follow the loop and fail.
    ASSERT_EQ(lstat(hive.c_str(), &before), 0);

    HKEY key = nullptr;
    // Six calls fail in these three rounds, and still one message is expected. Creating is tried
    // as well as opening, because a write is what could replace the hive.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), ERROR_CANTOPEN);
      EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fresh", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_CANTOPEN);
    }
    const auto report = platform_testing::TakeDebugOutput();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "Registry: the hive " + hive + " cannot be opened (" + c.reason +
                             "); it is left as it is and no change is saved to it\n");
    // The same file in the hive's place, nothing set aside and no temporary file left.
    struct stat after {};
    ASSERT_EQ(lstat(hive.c_str(), &after), 0);
    // A hive that had been written anew by replacing the file would have another inode number,
    // even with equal content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The prefix ends in a dot, so the hive itself does not match, while set-aside copies and
    // temporary files beginning with the hive's name do.
    for (const auto& name : FilesIn(root_ + "/registry")) EXPECT_NE(name.rfind("HKCU.hive.", 0), 0u) << name;

    c.unblock(hive, kept);
    EXPECT_EQ(ReadFile(hive), saved);
    // There is no reset before this open: the failure must not be remembered, and the hive is
    // tried again as soon as a call needs it.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Test", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Font"), Bytes("mono", 5));
    EXPECT_TRUE(platform_testing::TakeDebugOutput().empty());
  }
}

// Without its lock file no change is written: said once, and the hive is still read as it is.
TEST_F(Registry, HiveWhoseLockCannotBeOpenedIsReadButNotChanged) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  SetText(key, "Font", "mono");
  const std::string hive = HivePath("HKCU.hive"), lock = HivePath("HKCU.lock");
  const std::string saved = ReadFile(hive);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  // A link to itself takes the lock file's place, so the lock can be neither opened nor created.
  ASSERT_EQ(symlink(lock.c_str(), lock.c_str()), 0);
  platform_testing::TakeDebugOutput();

  // Reading needs no lock and goes on working, while each write is refused. Three refusals in a
  // row must give a single message.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Query(key, "Font"), Bytes("mono", 5));
    EXPECT_EQ(RegSetValueExA(key, "Font", 0, REG_SZ, reinterpret_cast<const BYTE*>("sans"), 5), ERROR_CANTWRITE);
  }
  EXPECT_EQ(platform_testing::TakeDebugOutput(),
            std::vector<std::string>{"Registry: the lock file " + lock +
                                     " cannot be opened (Too many levels of symbolic links); the hive " + hive +
                                     " is not changed\n"});
  EXPECT_EQ(ReadFile(hive), saved);

  ASSERT_EQ(unlink(lock.c_str()), 0);
  // Nothing puts a lock file back by hand; removing the link is enough for the handle opened at
  // the start to write again.
  SetText(key, "Font", "sans");
  EXPECT_EQ(Query(key, "Font"), Bytes("sans", 5));
  EXPECT_TRUE(platform_testing::TakeDebugOutput().empty());
}

// Uses no fixture, because the parser is given the text directly and no root folder is involved.
TEST(HiveFile, KeyNamesThatCannotBeOpenedByNameMakeTheFileDamaged) {
  const std::string zeroSeed = fuzz_inputs::SeedBytes(fuzz_inputs::SeedDir("hive") + "/zero_key_name");
  const std::string rawSeed = fuzz_inputs::SeedBytes(fuzz_inputs::SeedDir("hive") + "/raw_zero_key_name");
  const std::string plain = fuzz_inputs::SeedBytes(fuzz_inputs::SeedDir("hive") + "/plain");
  // Made from the seed with the zero byte by swapping its last "%00" for "a%5cb". Decoded, the
  // name holds a backslash, which separates keys in a path, so opening it by name would look for b
  // inside a.
  std::string backslash = zeroSeed;
  backslash.replace(backslash.rfind("%00"), 3, "a%5cb");
  struct Case {
    const char* what;
    // A reference, so the strings above have to outlive the table.
    const std::string& text;
    bool reads;
  } cases[] = {
      {"%00", zeroSeed, false}, {"raw zero byte", rawSeed, false}, {"%5c", backslash, false}, {"plain", plain, true}};
  for (const Case& c : cases) {
    layer::registry::Hive hive;
    std::string error;
    EXPECT_EQ(layer::registry::ReadHive(c.text, &hive, &error), c.reads) << c.what;
    if (!c.reads) {
      // The message names the line, which checks that the parser stopped at the bad key and not
      // somewhere else.
      EXPECT_EQ(error, "line 7: bad key path") << c.what;
    }
  }
}

// An injected fault must take effect before anything is stored, and must be used up by the call it
// hits.
TEST_F(Registry, InjectedFaultIsReturnedAndNothingIsWritten) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  platform_testing::FailNext("RegSetValueExA", 1, ERROR_CANTWRITE);
  EXPECT_EQ(RegSetValueExA(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_CANTWRITE);
  // "Not found" proves that the failed call left no value behind.
  EXPECT_EQ(Query(key, "A"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  platform_testing::FailNext("RegOpenKeyExA", 1, ERROR_ACCESS_DENIED);
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &other), ERROR_ACCESS_DENIED);
  // The same function works again here, so the fault did not outlast its one call.
  SetText(key, "A", "a");
  EXPECT_EQ(Query(key, "A"), Bytes("a", 2));
}

// Several writes followed by a flush must leave just the hive and its lock file. The text is
// checked too, because the file format has to stay readable from one process to the next.
TEST_F(Registry, HiveFileIsReplacedWholeLeavingNoTemporaryFile) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  for (int i = 0; i < 5; ++i) SetText(key, ("V" + std::to_string(i)).c_str(), "x");
  ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  auto files = FilesIn(root_ + "/registry");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKCU.hive", "HKCU.lock"}));
  const std::string text = ReadFile(HivePath("HKCU.hive"));
  EXPECT_EQ(text.rfind("VELLIN-REGISTRY 1 ", 0), 0u) << text;
  EXPECT_NE(text.find("\nK 0 0 0 \\\n"), std::string::npos) << text;  // the hive's root key
  // A value line holds type, name and data in hex: type 1 is REG_SZ, and 7800 is "x" with its
  // terminating zero.
  EXPECT_NE(text.find("\nV 1 V3 7800\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nEND "), std::string::npos);
}

TEST_F(Registry, ValueWrittenByOneProcessIsReadByAnother) {
  HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
  SetText(key, "ScreenSaverIsSecure", "1");
  std::string output;
  EXPECT_EQ(RunChild({"get", "HKCU", "Control Panel\\Desktop", "ScreenSaverIsSecure"}, &output), 0) << output;
  EXPECT_EQ(output, "1");

  EXPECT_EQ(RunChild({"set", "HKCU", "Control Panel\\Desktop", "WallPaper", "garden.bmp"}, &output), 0)
      << output;
  // This handle was opened before the helper wrote, so a query has to notice changes made by other
  // processes and may not rely on what it read earlier.
  EXPECT_EQ(Query(key, "WallPaper"), Bytes("garden.bmp", 11));  // through the handle opened before
  SetText(key, "WallPaper", "again.bmp");
  EXPECT_EQ(RunChild({"get", "HKCU", "Control Panel\\Desktop", "WallPaper"}, &output), 0) << output;
  EXPECT_EQ(output, "again.bmp");
  // The helper exits with 1 on an error and prints its number; 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RunChild({"get", "HKCU", "Control Panel\\Desktop", "Missing"}, &output), 1);
  EXPECT_EQ(output, "error 2\n");
}

// Each write replaces the whole hive file, so two processes that read, change and write it without
// a common lock would drop each other's values. Three writers with names of their own make any
// such loss visible.
TEST_F(Registry, ProcessesWritingAtOnceLoseNoValue) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Race");
  constexpr int kWrites = 50;
  // Both children are started before the loop, so they write while this process does. Their output
  // is not piped, so nothing has to be read to keep them going.
  pid_t first = StartChild({"fill", "HKCU", "Software\\Race", "a", std::to_string(kWrites)});
  pid_t second = StartChild({"fill", "HKCU", "Software\\Race", "b", std::to_string(kWrites)});
  for (DWORD i = 0; i < kWrites; ++i) {
    const std::string name = "c" + std::to_string(i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4),
              ERROR_SUCCESS);
  }
  // The children must have ended before the count, or values still to come would look like lost
  // ones.
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Three writers with 50 values each make 150. The loop after it checks the data too, since a
  // right count could hide a wrong value.
  EXPECT_EQ(values, 3u * kWrites);
  for (const char* prefix : {"a", "b", "c"}) {
    for (DWORD i = 0; i < kWrites; ++i) {
      const std::string name = prefix + std::to_string(i);
      EXPECT_EQ(Query(key, name.c_str()), Bytes(&i, 4)) << name;
    }
  }
}

}  // namespace

namespace {

TEST_F(Registry, WindowsVersionValuesFollowTheMachineDescription) {
  // The table holds the special case of Windows 10: its version string stays at "6.3", and the
  // true numbers are in two DWORD values of their own. The older systems have the string alone.
  struct Case {
    uint32_t major, minor, build;
    const char* currentVersion;
    bool numbers;  // CurrentMajorVersionNumber and CurrentMinorVersionNumber present
  } cases[] = {{10, 0, 19045, "6.3", true}, {6, 1, 7601, "6.1", false}, {6, 3, 9600, "6.3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    auto machine = platform_testing::GetMachineDescription();
    machine.osMajor = c.major;
    machine.osMinor = c.minor;
    machine.osBuild = c.build;
    platform_testing::SetMachineDescription(machine);
    // No reset happens between the cases, so the values must follow the present description, and
    // do so in both views.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY key = nullptr;
      ASSERT_EQ(
          Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ | view, &key),
          ERROR_SUCCESS);
      EXPECT_EQ(Query(key, "CurrentVersion"), Bytes(c.currentVersion, 4));
      // The added zero character is part of the stored string: build 7601 is five bytes.
      EXPECT_EQ(Query(key, "CurrentBuildNumber"), std::to_string(c.build) + '\0');
      DWORD type = 0;
      if (c.numbers) {
        EXPECT_EQ(Query(key, "CurrentMajorVersionNumber", &type), Bytes(&c.major, 4));
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(Query(key, "CurrentMinorVersionNumber"), Bytes(&c.minor, 4));
      } else {
        EXPECT_EQ(Query(key, "CurrentMajorVersionNumber"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
      }
    }
  }
}

TEST_F(Registry, ProfileIntegersComeFromWinIni) {
  std::filesystem::create_directories(root_ + "/windows");
  // MAPI also stands in [fonts] with 7, so a lookup that ignored sections would give the wrong
  // number. The blanks around "mapi = 1" and the different case of the names must not matter.
  std::ofstream(root_ + "/windows/win.ini", std::ios::binary)
      << "; for 16-bit app support\r\n[fonts]\r\nMAPI=7\r\n[Mail]\r\n  mapi = 1 "
         "\r\nSize=102abc\r\nLess=-5\r\n"
      << "Text=abc\r\n";
  // The default passed below is 42, which occurs nowhere in the file. A number is read up to its
  // first other character (102abc gives 102), and text or a negative number gives 0; the default
  // is for a missing key or section.
  struct Case {
    const char* section;
    const char* key;
    UINT expected;
  } cases[] = {{"MAIL", "MAPI", 1}, {"Mail", "Size", 102},  {"Mail", "Less", 0},
               {"Mail", "Text", 0}, {"Mail", "Absent", 42}, {"Nowhere", "MAPI", 42}};
  for (const auto& c : cases) EXPECT_EQ(GetProfileIntA(c.section, c.key, 42), c.expected) << c.key;
  std::remove((root_ + "/windows/win.ini").c_str());
  // With the file gone the default 0 comes back, not the 1 read before, so its old content is not
  // held on to.
  EXPECT_EQ(GetProfileIntA("MAIL", "MAPI", 0), 0u);
}

}  // namespace

namespace {

// A synchronous watch blocks its caller, so it runs on a thread of its own while this one lets the
// helper write.
TEST_F(Registry, SynchronousWatchReturnsWhenAnotherProcessWrites) {
  HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_READ | KEY_NOTIFY);
  std::atomic<bool> returned{false};
  LONG result = -1;
  std::thread watcher([&] {
    // result is a plain variable set before the atomic flag, and it is read after the join, so the
    // two threads never use it at the same time.
    result = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
    returned = true;
  });
  // The watch may start after a write: write until it returns (bounded).
  std::string output;
  for (int i = 0; i < 200 && !returned; ++i) {
    ASSERT_EQ(RunChild({"set", "HKCU", "Control Panel\\Desktop", "WallPaper", std::to_string(i)}, &output),
              0);
    // Waits up to about 50 ms for the watch to return before writing again. Over 200 rounds that
    // gives it some ten seconds, plus the helper's own running time.
    for (int wait = 0; wait < 50 && !returned; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Taken before the reset, which makes the waiting thread return and set the flag; reading the
  // flag later would hide the failure.
  const bool stuck = !returned;
  if (stuck) platform_testing::ResetAll();  // releases the waiting thread
  // The thread uses local variables of this function, so it has to end before they do.
  watcher.join();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(result, ERROR_SUCCESS);
}

}  // namespace

namespace {

TEST_F(Registry, WatchedKeySignalsItsEventWhenAnotherProcessWrites) {
  HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_READ | KEY_NOTIFY);
  // A manual-reset event that starts unsignalled: once set it stays set, so the wait below cannot
  // miss it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  // Arming the watch must not signal the event by itself, or the later wait would prove nothing.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::string output;
  ASSERT_EQ(RunChild({"set", "HKCU", "Control Panel\\Desktop", "WallPaper", "new.bmp"}, &output), 0)
      << output;
  // The change comes from another process and has to be noticed first, hence the generous limit;
  // the wait ends as soon as the event is set.
  EXPECT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

// The one change a case makes after its watch is armed. The changes "below" act on a child that
// exists beforehand.
enum class Act { SetValue, SetSameValue, DeleteValue, MakeSubkey, SetValueBelow, DeleteKey, CloseKey };

TEST_F(Registry, WatchFiresForTheChangesItsFilterNames) {
  // Most changes come in pairs that differ in the filter or the subtree flag, so each setting is
  // seen both to let a change through and to hold it back. Writing the same data again counts as a
  // change.
  struct Case {
    const char* what;
    DWORD filter;
    BOOL subtree;
    Act act;
    bool fires;
  } cases[] = {
      {"value set", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::SetValue, true},
      {"same value set again", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::SetSameValue, true},
      {"value deleted", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::DeleteValue, true},
      {"subkey made, values watched", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::MakeSubkey, false},
      {"subkey made, names watched", REG_NOTIFY_CHANGE_NAME, FALSE, Act::MakeSubkey, true},
      {"value set, names watched", REG_NOTIFY_CHANGE_NAME, FALSE, Act::SetValue, false},
      {"value set below, key alone", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::SetValueBelow, false},
      {"value set below, subtree", REG_NOTIFY_CHANGE_LAST_SET, TRUE, Act::SetValueBelow, true},
      {"key deleted", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::DeleteKey, true},
      {"handle closed", REG_NOTIFY_CHANGE_LAST_SET, FALSE, Act::CloseKey, true},
  };
  HKEY sentinel = Create(HKEY_CURRENT_USER, "Software\\Sentinel", KEY_ALL_ACCESS);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new key for each case, so that a watch left over from an earlier one cannot be set off by
    // this one's changes.
    const std::string path = "Software\\Watched" + std::to_string(n++);
    HKEY key = Create(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS);
    // The child and the value "Old" are made before the watch is armed; made later, they would
    // themselves be changes.
    HKEY child = Create(key, "Child", KEY_ALL_ACCESS);
    SetText(key, "Old", "x");
    HANDLE watched = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, c.subtree, c.filter, watched, TRUE), ERROR_SUCCESS);
    // The sentinel is armed anew in each round, with that round's event, and before the change
    // under test is made.
    ASSERT_EQ(RegNotifyChangeKeyValue(sentinel, FALSE, REG_NOTIFY_CHANGE_LAST_SET, done, TRUE),
              ERROR_SUCCESS);
    switch (c.act) {
      case Act::SetValue:
        SetText(key, "New", "y");
        break;
      case Act::SetSameValue:
        SetText(key, "Old", "x");
        break;
      case Act::DeleteValue:
        EXPECT_EQ(RegDeleteValueA(key, "Old"), ERROR_SUCCESS);
        break;
      case Act::MakeSubkey:
        Create(key, "Made");
        break;
      case Act::SetValueBelow:
        SetText(child, "Below", "z");
        break;
      case Act::DeleteKey:
        // The child has to go first, as a key with subkeys cannot be deleted. The watched handle
        // stays open, so the event comes from the deletion and not from a close.
        EXPECT_EQ(RegDeleteKeyA(key, "Child"), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
        break;
      case Act::CloseKey:
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        break;
    }
    // The watcher checks every watch in one pass: once the later write to the sentinel is seen,
    // the watched key's verdict is in.
    SetText(sentinel, "Tick", std::to_string(n));
    ASSERT_EQ(WaitForSingleObject(done, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // No waiting time is needed, since the sentinel has shown that the pass is over. That lets the
    // cases expecting silence be decided without a guessed delay.
    EXPECT_EQ(WaitForSingleObject(watched, 0) == WAIT_OBJECT_0, c.fires);
    CloseHandle(watched);
    CloseHandle(done);
  }
}

}  // namespace
