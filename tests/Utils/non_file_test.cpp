// Names that turn out to be a folder or a FIFO: every reader and writer of named files refuses them
// at once with a logged error, where opening a FIFO would wait for a writer for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "FileUtils.h"
#include "NameList.h"
#include "TuningControl.h"
#include "tuning_test_log.h"
#include "utils_fixture.h"

namespace {

using NonFileTest = UtilsFixture;

// Compares whole messages, final newline included, so a refusal with other wording or another
// spelling of the path does not count.
bool LoggedLine(const std::string& line) {
  const std::vector<std::string> messages = LogMessages();
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

}  // namespace

TEST_F(NonFileTest, FoldersAndFifosAreRefusedByEveryNamedFileCallWithALoggedError) {
  ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
  const struct {
    const char* name;
    const char* kind;
  } targets[] = {{"folder", "folder"}, {"fifo", "FIFO or device"}};
  for (const auto& target : targets) {
    // The targets were made with a slash, but the calls get this backslash form and the log line
    // has to quote it unchanged.
    const std::string path = root + "\\" + target.name;
    const std::string refusal = "ERROR: '" + path + "' is a " + target.kind + ", not a file; not used\n";
    const struct {
      const char* what;
      // True means that the call took the name or, for the read, changed its output. One
      // EXPECT_FALSE can then judge all five calls.
      std::function<bool()> call;
    } calls[] = {
        {"read", [&] {
           std::string text = "kept";
           // A refused read must also leave the caller's string alone, so a failed call that
           // cleared "kept" still counts as wrong.
           return ReadFileToString(path, text, 1 << 20) || text != "kept";
         }},
        {"write", [&] { return WriteStringToFile(path, "text"); }},
        {"write bytes", [&] { return WriteBytesToFile(path, "ab", 2); }},
        {"playlist entry", [&] {
           Playlist playlist;
           return playlist.AddEntries(path + "\n", "");
         }},
        {"tuning load", [&] {
           TuningControl tuning;
           return tuning.LoadFromFile(path, 2);
         }},
    };
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(target.name) + ": " + c.what);
      // All calls on one target log the same text. Without this reset, the line from an earlier
      // call would satisfy the check for a later one that logged nothing.
      ResetMainLog();
      EXPECT_FALSE(c.call());
      EXPECT_TRUE(LoggedLine(refusal));
    }
  }
  // The refused names are as they were: the FIFO still a FIFO, the folder still a folder.
  struct stat st {};
  ASSERT_EQ(stat((root + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat((root + "/folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(NonFileTest, TuningSaveBesideAFifoWritesNothingAndKeepsTheBackups) {
  const std::string path = Write("values.txt", "A 1\r\n");
  // The FIFO takes the target's name plus ".tmp", while values.txt itself stays a plain file. Save
  // must give up before it touches either the old values or the backups.
  ASSERT_EQ(mkfifo((root + "/values.txt.tmp").c_str(), 0644), 0);
  TuningControl tuning;
  tuning.ParseLine("B 2", 2);
  EXPECT_FALSE(tuning.Save(path));
  EXPECT_EQ(ReadFile(root + "/values.txt"), "A 1\r\n");
  // F_OK asks only whether the name exists, so a nonzero result means no first backup was made.
  EXPECT_NE(access((root + "/values.txt.bak1").c_str(), F_OK), 0);
}

TEST_F(NonFileTest, PlainFilesStillReadAndWrite) {
  const std::string path = Write("plain.txt", "words");
  EXPECT_TRUE(IsPlainFile(path));
  // A name that does not exist is not a plain file either.
  EXPECT_FALSE(IsPlainFile(root + "\\missing.txt"));
  std::string text;
  ASSERT_TRUE(ReadFileToString(path, text, 1 << 20));
  EXPECT_EQ(text, "words");
  EXPECT_TRUE(WriteStringToFile(path, "other"));
  EXPECT_EQ(ReadFile(root + "/plain.txt"), "other");
  EXPECT_EQ(GetMainLog()->GetText().find("not a file"), std::string::npos);
}
