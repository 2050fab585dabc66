/*
 * Checks the log's two destinations, the text kept in memory and the optional file, and how
 * OpenMainLog picks the file from the registry. LogPrintf adds to memory whether or not a file is
 * open, while the file gets only what is logged between Open and Close. The clock stands at a
 * fixed moment, so each line carries the stamp 00:00:00:0042 and contents can be compared whole.
 * Registry values and the current folder must be set before OpenMainLog, which acts on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <platform_testing.h>
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"
#include "utils_fixture.h"


using LogFileTest = LogFixture;

TEST_F(LogFileTest, FileGetsEveryMessageAtOnceWithCrLfLineEnds) {
  CLogFile log;
  // Logged before Open, this line stays in memory and is not copied into the file later.
  LogPrintf(&log, "before the file\n");
  std::string path = root + "/test.log";
  ASSERT_TRUE(log.Open(path.c_str()));
  EXPECT_TRUE(log.m_bFileOpen);
  // One call with two lines gives two stamped lines. The file ends them with CR LF, memory with a
  // bare LF.
  LogPrintf(&log, "one\ntwo\n");
  // Flushed at once: readable before the log is closed.
  EXPECT_EQ(ReadFile(path), "00:00:00:0042 - one\r\n00:00:00:0042 - two\r\n");
  EXPECT_EQ(log.GetText(), "00:00:00:0042 - before the file\n00:00:00:0042 - one\n00:00:00:0042 - two\n");
  EXPECT_TRUE(log.Close());
  EXPECT_FALSE(log.m_bFileOpen);
  LogPrintf(&log, "memory only\n");
  EXPECT_EQ(ReadFile(path), "00:00:00:0042 - one\r\n00:00:00:0042 - two\r\n");
}

TEST_F(LogFileTest, MemoryKeepsTheNewestMegabyteWhileTheFileGetsEveryLine) {
  CLogFile log;
  std::string path = root + "/long.log";
  ASSERT_TRUE(log.Open(path.c_str()));
  // With -1 the number of lines does not cut the text short, so the bound in bytes is what this
  // test meets.
  log.SetLineLimit(-1);
  const std::string filler(80, 'x');
  // Each line is 104 bytes in memory: 16 of stamp, 7 of number and space, 80 of filler and the
  // line end. 40000 of them make 4160000 bytes, well past the bound, so old lines must be dropped.
  const int kMessages = 40000;  // about 4 MB with the stamps
  for (int i = 0; i < kMessages; ++i) LogPrintf(&log, "%06d %s\n", i, filler.c_str());

  const std::string text = log.GetText();
  EXPECT_GE(text.size(), CLogFile::kKeptTextBytes);
  // The text may run up to a quarter past the bound, so it need not be trimmed at every message.
  EXPECT_LE(text.size(), CLogFile::kKeptTextBytes + CLogFile::kKeptTextBytes / 4);
  EXPECT_EQ(text.compare(0, 16, "00:00:00:0042 - "), 0);  // whole lines only
  const std::string last = "00:00:00:0042 - 039999 " + filler + "\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);

  const std::string file = ReadFile(path);
  EXPECT_EQ(static_cast<int>(std::count(file.begin(), file.end(), '\n')), kMessages);
  // The first 23 characters are the 16 of the stamp and "000000 ", so the oldest message is still
  // in the file although memory has dropped it.
  EXPECT_EQ(file.compare(0, 23, "00:00:00:0042 - 000000 "), 0);
}

TEST_F(LogFileTest, OpenEmptiesAnExistingFileAndFailureLeavesNoFile) {
  std::string path = root + "/old.log";
  std::ofstream(path) << "old contents";
  CLogFile log;
  ASSERT_TRUE(log.Open(path.c_str()));
  EXPECT_EQ(ReadFile(path), "");
  CLogFile other;
  EXPECT_FALSE(other.Open((root + "/missing/folder/x.log").c_str()));
  EXPECT_FALSE(other.m_bFileOpen);
  // Closing a log that has no file counts as success.
  EXPECT_TRUE(other.Close());
  EXPECT_EQ(other.GetFileName(), "");
}

TEST_F(LogFileTest, MainLogFileFollowsTheRegistrySettings) {
  struct Case {
    const char* disable;  // null: value missing
    // Only the exact text "1" turns the file off; "1 " with a trailing space and "true" leave it
    // on.
    bool fileExpected;
  } cases[] = {{nullptr, true}, {"1", false}, {"1 ", true}, {"true", true}, {"0", true}};
  for (const Case& c : cases) {
    // Each case starts from a new root and an empty main log. The clock is set again after the
    // root so that the stamps stay as expected.
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(kMoment);
    ResetMainLog();
    if (c.disable) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
                ERROR_SUCCESS);
      RegSetValueExA(key, "DisableLogging", 0, REG_SZ, (const BYTE*)c.disable, (DWORD)strlen(c.disable));
      RegCloseKey(key);
    }
    LogPrintf(GetMainLog(), "early\n");
    OpenMainLog("Vellin Garden 3D Screensaver");
    LogPrintf(GetMainLog(), "late\n");
    EXPECT_EQ(GetMainLog()->m_bFileOpen, c.fileExpected) << (c.disable ? c.disable : "(missing)");
    // DisableLogging affects the file alone: memory holds both lines in every case, and opening
    // the file neither clears nor adds any.
    EXPECT_EQ(GetMainLog()->GetText(), "00:00:00:0042 - early\n00:00:00:0042 - late\n");
    if (c.fileExpected) {
      char systemDir[2048];
      GetSystemDirectoryA(systemDir, sizeof(systemDir));
      std::string name = GetMainLog()->GetFileName();
      EXPECT_NE(name.find("Vellin Garden 3D Screensaver.log"), std::string::npos) << name;
      GetMainLog()->Close();
      std::ifstream file(name);
      EXPECT_TRUE(file.good()) << name;
    }
  }
}

TEST_F(LogFileTest, LogsRootDirMayBeRelativeAndTheFileNameIsFull) {
  std::string folder = root + "/logs";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  // The relative "logs" is resolved against the current folder, so this has to come before
  // OpenMainLog.
  SetCurrentDirectoryA(root.c_str());
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "LogsRootDir", 0, REG_SZ, (const BYTE*)"logs", 4);
  RegCloseKey(key);
  OpenMainLog("app");
  ASSERT_TRUE(GetMainLog()->m_bFileOpen);
  LogPrintf(GetMainLog(), "x\n");
  EXPECT_EQ(ReadFile(folder + "/app.log"), "00:00:00:0042 - x\r\n");
  std::string name = GetMainLog()->GetFileName();
  // The name must not be the setting and file name merely joined: a full path still names the same
  // file after the current folder changes.
  EXPECT_NE(name, "logs\\app.log");
  EXPECT_NE(name.find("app.log"), std::string::npos);
}

// A LogsRootDir that names no folder, or a log file that is no file (a FIFO nobody reads, a device
// that takes every line and keeps none), still gives a log, in the system folder, and the log says
// why.
TEST_F(LogFileTest, LogsRootDirThatIsNoFolderLogsToTheSystemFolderAndSaysWhy) {
  // Opening a FIFO for writing normally waits until somebody reads it, so a log that did so would
  // hang here instead of failing. /dev/full opens like a file but refuses each write for lack of
  // space, so in the "full" case a successful open does not yet show that the log can be kept.
  const struct {
    const char* dir;
    // Made in the fresh root, the current folder.
    void (*prepare)(const std::string& root);
  } cases[] = {
      {"notes.txt", [](const std::string& root) { std::ofstream(root + "/notes.txt") << "a file"; }},
      {"missing", [](const std::string&) {}},
      {"pipe", [](const std::string& root) { ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0); }},
      {"/dev/full", [](const std::string&) {}},
      {"logs",
       [](const std::string& root) {
         ASSERT_EQ(mkdir((root + "/logs").c_str(), 0755), 0);
         ASSERT_EQ(mkfifo((root + "/logs/app.log").c_str(), 0644), 0);
       }},
      {"full",
       [](const std::string& root) {
         ASSERT_EQ(mkdir((root + "/full").c_str(), 0755), 0);
         ASSERT_EQ(symlink("/dev/full", (root + "/full/app.log").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string fresh = platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(kMoment);
    ResetMainLog();
    // The new root is passed in because the fixture's own root is no longer the current one. A
    // failed ASSERT inside prepare leaves only that function; the rest of the case still runs.
    c.prepare(fresh);
    SetCurrentDirectoryA(fresh.c_str());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "LogsRootDir", 0, REG_SZ, (const BYTE*)c.dir, (DWORD)strlen(c.dir));
    RegCloseKey(key);
    OpenMainLog("app");
    ASSERT_TRUE(GetMainLog()->m_bFileOpen);
    const std::string name = GetMainLog()->GetFileName();
    EXPECT_NE(name.find("system32"), std::string::npos) << name;
    EXPECT_NE(name.find("app.log"), std::string::npos) << name;
    const std::string text = GetMainLog()->GetText();
    // The message quotes the setting as it was written, for example "missing", not the path it led
    // to.
    EXPECT_NE(text.find(std::string("Error: cannot write the log in LogsRootDir \"") + c.dir + "\""),
              std::string::npos)
        << text;
    GetMainLog()->Close();
    std::ifstream file(name);
    std::stringstream contents;
    contents << file.rdbuf();
    // The file must give the reason too. Since lines logged before Open do not reach a file, the
    // message has to be logged once the file in the system folder is open.
    EXPECT_NE(contents.str().find("LogsRootDir"), std::string::npos) << name;
  }
}

// A settings value naming a folder beyond ASCII (UTF-8, as file names are) holds the log.
TEST_F(LogFileTest, LogsRootDirNamedBeyondAsciiHoldsTheLog) {
  // C3 BA is the UTF-8 form of one accented letter, and the size stored below counts bytes, not
  // letters.
  const std::string folder = root + "/Registros M\xC3\xBAsica";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "LogsRootDir", 0, REG_SZ, (const BYTE*)folder.c_str(), (DWORD)folder.size());
  RegCloseKey(key);
  OpenMainLog("app");
  ASSERT_TRUE(GetMainLog()->m_bFileOpen);
  LogPrintf(GetMainLog(), "x\n");
  EXPECT_EQ(ReadFile(folder + "/app.log"), "00:00:00:0042 - x\r\n");
  // The fallback to the system folder logs a line with "Error", so its absence shows that the
  // named folder was taken at once.
  EXPECT_EQ(GetMainLog()->GetText().find("Error"), std::string::npos);
}
