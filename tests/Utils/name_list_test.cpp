#include <gtest/gtest.h>

#include "utils_fixture.h"

#include <fstream>

#include <platform_testing.h>
#include <windows.h>

#include "Log.h"
#include "NameList.h"
#include "Storage.h"

namespace {

// A playlist file, what it adds (each entry the list's folder's "song.ogg") and the line it logs.
struct ListCase {
  const char* name;
  std::string text;
  int entries;
  const char* logged;  // null: no playlist error at all
};

class NameListTest : public UtilsFixture {
 protected:
  void ExpectLoaded(const ListCase& c) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    Playlist playlist;
    EXPECT_EQ(playlist.LoadFile(Write(c.name, c.text)), c.entries > 0);
    EXPECT_EQ(playlist.GetEntryCount(), c.entries);
    for (const std::string& entry : playlist.m_Entries) EXPECT_EQ(entry, root + "\\song.ogg");
    const std::string log = GetMainLog()->GetText();
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("Error: playlist"), std::string::npos) << log;
  }
};

}  // namespace

TEST_F(NameListTest, StringsFileSplitsAtEveryCarriageReturnAndLineFeed) {
  std::vector<std::string> lines{"old"};
  LoadStringsFile("Names.txt", lines);  // "a\r\nb\r\nc\r\n" among the resources
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "", "c", ""}));
  EXPECT_EQ(LoadStringsFile("Names.txt"), lines);
  EXPECT_TRUE(LoadStringsFile("Missing.txt").empty());
}

TEST_F(NameListTest, StringsFileFromAMountedFolder) {
  Write("leaves.txt", "Leaf01\n\nLeaf02");
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());
  GetMainStorage()->AddStorage(&folder, true);
  std::vector<std::string> lines;
  LoadStringsFile("leaves.txt", lines);
  GetMainStorage()->RemoveStorage(&folder);
  EXPECT_EQ(lines, (std::vector<std::string>{"Leaf01", "", "Leaf02"}));
}

TEST_F(NameListTest, MissingOrEmptyStringsFileIsLoggedAndLeavesTheList) {
  for (const char* name : {"Missing.txt", "Empty.txt"}) {
    std::vector<std::string> lines{"kept"};
    LoadStringsFile(name, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    EXPECT_NE(GetMainLog()->GetText().find(std::string("Error: Failed to open strings file name \"") + name +
                                           "\".\n"),
              std::string::npos);
  }
}

TEST_F(NameListTest, PlaylistFileKeepsExistingEntriesRelativeToItsFolder) {
  Write("song.ogg", "x");
  Write("list.m3u",
        "#EXTM3U\r\n"
        "#EXTINF:123,A song\r\n"
        "song.ogg\r\n"
        "C:\\Music\\missing.ogg\r\n"
        "File1=song.ogg\r\n");
  // The list named with either separator: its folder ends at the last one.
  for (const char* separator : {"\\", "/"}) {
    Playlist playlist;
    EXPECT_TRUE(playlist.LoadFile(root + separator + "list.m3u")) << separator;
    ASSERT_EQ(playlist.GetEntryCount(), 1) << separator;
    EXPECT_EQ(playlist.GetEntry(0), root + separator + "song.ogg");
    EXPECT_EQ(playlist.GetEntry(5), "");
  }
}

// Any line end (LF, CR, CR LF) ends a line, a comment may be of any length and a UTF-8 mark
// before the first line is no part of it; an entry line too long to read ends the reading, logged.
TEST_F(NameListTest, PlaylistLinesEndAtAnyLineEndAndCommentsMayBeLong) {
  Write("song.ogg", "x");
  const std::string longComment = "#EXTM3U " + std::string(5000, 'x');
  const ListCase cases[] = {
      {"lf.m3u", "#EXTM3U\nsong.ogg\nsong.ogg", 2, nullptr},
      {"crlf.m3u", "#EXTM3U\r\nsong.ogg\r\nsong.ogg\r\n", 2, nullptr},
      {"cr.m3u", "#EXTM3U\rsong.ogg\rsong.ogg\r", 2, nullptr},
      {"mixed.m3u", "song.ogg\r\r\nsong.ogg\n\rsong.ogg", 3, nullptr},
      {"mark.m3u", "\xEF\xBB\xBFsong.ogg\r\n", 1, nullptr},
      {"comment.m3u", longComment + "\r\nsong.ogg\r\n" + longComment + "\rsong.ogg\r", 2, nullptr},
      {"entry.m3u", std::string(3000, 'x') + "\r\nsong.ogg\r\n", 0,
       "\\entry.m3u\" line 1 is longer than 2022 characters; the rest is not read.\n"},
      {"longest.m3u", "song.ogg\r" + std::string(2022, 'x') + "\rsong.ogg\r" + std::string(2023, 'x') + "\r", 2,
       "\\longest.m3u\" line 4 is longer than 2022 characters; the rest is not read.\n"},
  };
  for (const ListCase& c : cases) ExpectLoaded(c);
}

// One list adds a bounded number of entries, and one larger than its bound is not read: a list of
// blank lines costs no more than its bound. Each bound is logged with the list's name.
TEST_F(NameListTest, PlaylistFileAddsAndReadsNoMoreThanItsBounds) {
  Write("song.ogg", "x");
  // Lines of missing files count too: each costs a look-up.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += (i % 2 ? "song.ogg\n" : "gone.ogg\n");
  many += "song.ogg\n";
  const ListCase cases[] = {
      {"many.m3u", many, 5000, "\\many.m3u\" names more than 10000 entries; the rest is not used.\n"},
      {"blank.m3u", std::string(17u << 20, '\n') + "song.ogg\n", 0,
       "\\blank.m3u' is 17825801 bytes, more than the 16777216 it may have; not used\n"},
  };
  for (const ListCase& c : cases) ExpectLoaded(c);
}

TEST_F(NameListTest, PlaylistTextRoundTripsThroughToText) {
  std::string a = Write("a.ogg", "a"), b = Write("b.ogg", "b");
  Playlist playlist;
  EXPECT_TRUE(playlist.AddEntries(a + "\n\n" + b + "\n", ""));
  EXPECT_EQ(playlist.GetEntryCount(), 2);
  EXPECT_EQ(playlist.ToText(), a + "\n" + b + "\n");
  std::string appended = "x";
  playlist.ToText(appended);
  EXPECT_EQ(appended, "x" + a + "\n" + b + "\n");

  std::string saved = root + "\\saved.m3u";
  playlist.SaveFile(saved);
  Playlist reloaded;
  EXPECT_TRUE(reloaded.LoadFile(saved));
  EXPECT_EQ(reloaded.m_Entries, playlist.m_Entries);
}

TEST_F(NameListTest, PlaylistOfMissingFilesOrUnreadableLinesStaysEmpty) {
  Playlist playlist;
  EXPECT_FALSE(playlist.AddEntries("C:\\nothing.mp3\nalso missing.ogg\n", ""));
  EXPECT_EQ(playlist.GetEntryCount(), 0);
  EXPECT_FALSE(playlist.LoadFile(root + "\\no such list.m3u"));

  // A line of 2,023 characters or more ends the reading; what came before it counts.
  Write("first.ogg", "1");
  std::string list = Write("long.m3u", "first.ogg\n" + std::string(3000, 'x') + "\nfirst.ogg\n");
  EXPECT_TRUE(playlist.LoadFile(list));
  EXPECT_EQ(playlist.GetEntryCount(), 1);
  // Binary garbage names no file.
  std::string garbage = Write("garbage.m3u", std::string("\x01\x02\xff\0zz\n\n\r\r", 10));
  Playlist other;
  EXPECT_FALSE(other.LoadFile(garbage));
}
