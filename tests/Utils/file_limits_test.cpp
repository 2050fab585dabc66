// Files read whole by name are measured on their open handle first: one over its kind's limit is
// not read, its size is logged, and the reader goes on as for a file it cannot read. One of just
// the limit's size is still read. The files are sparse: padding past their text costs no disk.
#include <gtest/gtest.h>

#include "utils_fixture.h"


#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "Localization.h"
#include "Log.h"
#include "NameList.h"
#include "Storage.h"
#include "TuningControl.h"
#include "sparse_file.h"

namespace {

using FileLimitsTest = UtilsFixture;

std::string RefusalLine(const std::string& path, uint64_t size, uint64_t limit) {
  return "ERROR: '" + path + "' is " + std::to_string(size) + " bytes, more than the " +
         std::to_string(limit) + " it may have; not used\n";
}

}  // namespace

TEST_F(FileLimitsTest, EachKindIsReadUpToItsLimitAndRefusedPastItWithItsFallBack) {
  struct Case {
    const char* kind;
    const char* name;
    bool inFolder;  // read through a mounted folder, which names it with a "\"
    uint64_t limit;
    std::string text;  // what the file begins with
    // Reads the file by the path given; true when the reader used the file, false when it went on
    // with its fall-back (which it checks).
    std::function<bool(const std::string& path)> read;
  };
  const std::vector<Case> cases = {
      {"tuning text", "tuning.txt", false, 4u << 20, "A.One 1\n",
       [](const std::string& path) {
         TuningControl tuning;
         tuning.LoadFromFileOrResource(path, 108, 2);
         // The built-in text's values stand in for the file's.
         EXPECT_NE(tuning.Exists("A.One"), tuning.Exists("Tuning.EnableDraw"));
         return tuning.Exists("A.One");
       }},
      {"playlist", "list.m3u", false, 16u << 20, "song.ogg\n",
       [](const std::string& path) {
         Playlist playlist;
         playlist.LoadFile(path);
         return playlist.GetEntryCount() == 1;
       }},
      {"language file", "languages.xml", false, 4u << 20,
       "<Root><Languages><Language Tag='xx' Codepage='1252' Name='Test'/></Languages></Root>",
       [](const std::string& path) {
         Localization table;
         table.Load(path);
         // The built-in document stands in for the file's.
         EXPECT_NE(table.GetLanguageTag(), "");
         return table.GetLanguageTag() == "xx";
       }},
      // Opened, not read whole: a file at this bound is a scene archive's size, streamed.
      {"file of a mounted folder", "garden.sss", true, Storage::kMaxDiskFileBytes, "Leaf01\n",
       [this](const std::string&) {
         Storage::CDiskStorage folder;
         folder.SetRoot(root.c_str());
         GetMainStorage()->AddStorage(&folder, true);
         Storage::IStorageFile* file = GetMainStorage()->OpenFile("garden.sss");
         char first[6] = {};
         const bool read = file && file->Read(first, 6) == 6 && std::string(first, 6) == "Leaf01";
         if (file) GetMainStorage()->CloseFile(file);
         GetMainStorage()->RemoveStorage(&folder);
         return read;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Write("song.ogg", "x");
    const std::string path = root + "/" + c.name;
    const std::string logged = c.inFolder ? root + "\\" + c.name : path;
    for (const uint64_t size : {c.limit, c.limit + 1, uint64_t{5} << 30}) {
      SCOPED_TRACE(size);
      ResetMainLog();
      ASSERT_TRUE(MakeSparseFile(path, size, c.text));
      const bool over = size > c.limit;
      EXPECT_EQ(c.read(path), !over);
      const std::string log = GetMainLog()->GetText();
      EXPECT_EQ(log.find(RefusalLine(logged, size, c.limit)) != std::string::npos, over) << log;
    }
  }
}

TEST_F(FileLimitsTest, TheSharedReadMeasuresTheOpenFileAndLeavesTheStringAlone) {
  const std::string path = root + "/data.bin";
  ASSERT_TRUE(MakeSparseFile(path, 3, "abc"));
  std::string out = "kept";
  EXPECT_TRUE(ReadFileToString(path, out, 3));
  EXPECT_EQ(out, "abc");
  // Past the limit by one byte, and by a count that a 32-bit size would wrap to 3.
  for (const uint64_t size : {uint64_t{4}, (uint64_t{1} << 32) + 3}) {
    ASSERT_TRUE(MakeSparseFile(path, size, "abc"));
    out = "kept";
    EXPECT_FALSE(ReadFileToString(path, out, 3));
    EXPECT_EQ(out, "kept");
    EXPECT_NE(GetMainLog()->GetText().find(RefusalLine(path, size, 3)), std::string::npos);
  }
}

// A /proc file is sized 0 yet yields its text: it grows past the size measured before the read.
TEST_F(FileLimitsTest, TheSharedReadHoldsAFileThatGrowsWhileReadToTheBound) {
  const std::string path = "/proc/self/status";
  std::string out = "kept";
  ASSERT_TRUE(ReadFileToString(path, out, 1u << 20));
  ASSERT_GT(out.size(), 64u);
  out = "kept";
  EXPECT_FALSE(ReadFileToString(path, out, 16));
  EXPECT_EQ(out, "kept");
  EXPECT_NE(
      GetMainLog()->GetText().find("ERROR: '" + path + "' grew past 16 bytes while it was read; not used\n"),
      std::string::npos);
}

// The bound of a mounted folder's files, in plain figures: a scene archive of about 200 MB opens,
// one past 1 GiB does not.
TEST_F(FileLimitsTest, AMountedFolderOpensALargeArchiveAndRefusesOnePastItsBound) {
  const struct {
    uint64_t size;
    bool opens;
  } cases[] = {{200000000, true}, {1073741824, true}, {1073741825, false}};
  const std::string path = root + "/garden.sss";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ResetMainLog();
    ASSERT_TRUE(MakeSparseFile(path, c.size, "Leaf01\n"));
    Storage::CDiskStorage folder;
    folder.SetRoot(root.c_str());
    GetMainStorage()->AddStorage(&folder, true);
    Storage::IStorageFile* file = GetMainStorage()->OpenFile("garden.sss");
    char first[6] = {};
    EXPECT_EQ(
        file && file->GetSize() == c.size && file->Read(first, 6) == 6 && std::string(first, 6) == "Leaf01",
        c.opens);
    if (file) GetMainStorage()->CloseFile(file);
    GetMainStorage()->RemoveStorage(&folder);
    EXPECT_EQ(GetMainLog()->GetText().find("ERROR: '" + root + "\\garden.sss' is " + std::to_string(c.size) +
                                           " bytes, more than the 1073741824 it may have; not used\n") !=
                  std::string::npos,
              !c.opens);
  }
}
