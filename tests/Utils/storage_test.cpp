/*
 * Opens, reads, searches and closes files by name through three kinds of storage: the main one
 * over the program's resources, a disk folder, and a pack file opened through a folder. Tests put
 * real files into the fixture's root, point a folder storage at it and read through the common
 * file interface. A file goes back to the storage that handed it out, or is closed when its mount
 * is removed. The main storage is shared, so a test that mounts a local folder removes it again
 * before the folder is destroyed. PackWriter supplies the pack bytes, both well-formed and with a
 * wrong entry count.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "utils_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <platform_testing.h>
#include <windows.h>

#include "Log.h"
#include "Storage.h"

namespace {

// Asks for the full size from the current position, so the file must be non-null and still at its
// start to give the whole text. An empty file gives "" without a Read, as there is no first byte
// to point at.
std::string ReadAll(Storage::IStorageFile* file) {
  std::string text(file->GetSize(), '\0');
  if (!text.empty()) file->Read(&text[0], (uint32_t)text.size());
  return text;
}

// Writes a pack file: u32 directory size, the directory, then each entry's u32 size and bytes.
struct PackWriter {
  // The type is the short code stored in the pack, not the word that ends up in the key.
  struct Item {
    std::string name, type, data;
  };
  // Written in this order with duplicates kept, which lets a test store two entries under one key.
  std::vector<Item> items;
  // 0xFFFF stands for "use the real number of items"; any other value is written as the count,
  // whether or not it fits the directory.
  uint16_t countOverride = 0xFFFF;

  // Fills the directory and the data block side by side in one loop, then joins them behind the
  // directory's size. The integers are written low byte first, whatever the machine's own order.
  std::string Build() const {
    auto u16 = [](std::string& s, uint16_t v) { s += (char)(v & 0xFF), s += (char)(v >> 8); };
    auto u32 = [](std::string& s, uint32_t v) {
      for (int i = 0; i < 4; ++i) s += (char)((v >> (8 * i)) & 0xFF);
    };
    auto u64 = [&](std::string& s, uint64_t v) {
      u32(s, (uint32_t)v);
      u32(s, (uint32_t)(v >> 32));
    };
    // The size has to be known before the loop below, because each entry stores a file offset that
    // lies beyond the whole directory. It is 2 bytes for the count, then two length fields, two
    // strings and an 8-byte offset per item. Items a/GO and b/TXT give 2 + 15 + 16 = 33.
    size_t directorySize = 2;
    for (const Item& item : items) directorySize += 2 + item.name.size() + 2 + item.type.size() + 8;
    std::string directory, data;
    u16(directory, countOverride != 0xFFFF ? countOverride : (uint16_t)items.size());
    for (const Item& item : items) {
      u16(directory, (uint16_t)item.name.size());
      directory += item.name;
      u16(directory, (uint16_t)item.type.size());
      directory += item.type;
      // The offset counts from the start of the file and points at the entry's size field, not its
      // bytes; the 4 is the leading directory size. It must be taken before data grows: with a
      // 33-byte directory and four bytes of contents each, the first entry is at 37 and the second
      // at 45.
      u64(directory, 4 + directorySize + data.size());
      u32(data, (uint32_t)item.data.size());
      data += item.data;
    }
    std::string pack;
    u32(pack, (uint32_t)directory.size());
    return pack + directory + data;
  }

  // The temporary stream closes at the end of the statement, so the pack is complete on disk when
  // the caller opens it.
  void WriteTo(const std::string& path) const { std::ofstream(path, std::ios::binary) << Build(); }
};

using StorageTest = UtilsFixture;

}  // namespace

TEST_F(StorageTest, MainStorageOpensRcDataByNameInPlace) {
  Storage::CMainStorage* storage = GetMainStorage();
  EXPECT_EQ(storage, GetMainStorage());
  Storage::IStorageFile* file = storage->OpenFile("effect.xml");  // names compare without case
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 9u);
  const char* data = (const char*)file->GetData(9);
  EXPECT_EQ(std::string(data, 9), "<Effect/>");
  file->Seek(2);
  EXPECT_EQ((const char*)file->GetData(1), data + 2);  // no copy: a pointer into the resource
  char part[3] = {};
  // GetData left the position at 2, so this read takes offsets 2 to 4 and the position becomes 5.
  EXPECT_EQ(file->Read(part, 3), 3u);
  EXPECT_EQ(std::string(part, 3), "ffe");
  EXPECT_EQ(file->Tell(), 5u);
  char tail[8] = {};
  EXPECT_EQ(file->Read(tail, 8), 4u);  // only "ct/>" is left
  EXPECT_EQ(std::string(tail, 4), "ct/>");
  // At the end a read gives zero bytes, not an error value.
  EXPECT_EQ(file->Read(tail, 1), 0u);
  storage->CloseFile(file);
  EXPECT_EQ(storage->OpenFile("OnlyIcon"), nullptr);  // not RCDATA
  EXPECT_EQ(storage->OpenFile("Missing.txt"), nullptr);
}

TEST_F(StorageTest, FindFilesMatchesWholeNamesWithoutCase) {
  std::vector<std::string> names;
  EXPECT_TRUE(GetMainStorage()->FindFiles(".*\\.xml", &names));
  // Sorted so that the check does not depend on the order in which the storage lists names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EFFECT.XML", "LOWER.XML"}));
  names.clear();
  EXPECT_TRUE(GetMainStorage()->FindFiles("onlyicon", &names));  // listed though not RCDATA
  EXPECT_EQ(names.size(), 1u);
  // A null list asks only whether some name matches.
  EXPECT_TRUE(GetMainStorage()->FindFiles("111", nullptr));
  EXPECT_FALSE(GetMainStorage()->FindFiles("nothing.*", nullptr));
  EXPECT_FALSE(GetMainStorage()->FindFiles("([unclosed", &names));  // a bad pattern matches nothing
}

TEST_F(StorageTest, MountedFolderInFrontWinsUntilRemoved) {
  Write("Shared.txt", "folder copy");
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());  // no final backslash
  EXPECT_EQ(folder.GetRoot(), root + "\\");
  Storage::CMainStorage* storage = GetMainStorage();
  // True puts the folder ahead of the resources, so its Shared.txt hides the resource of that
  // name.
  storage->AddStorage(&folder, true);

  // Counted after mounting but before opening: an equal count after the removal shows that the
  // file's handle was closed with its mount.
  size_t handles = platform_testing::OpenHandleCount();
  Storage::IStorageFile* fromFolder = storage->OpenFile("Shared.txt");
  ASSERT_NE(fromFolder, nullptr);
  EXPECT_EQ(ReadAll(fromFolder), "folder copy");
  EXPECT_GT(storage->GetFileTime("Shared.txt"), 0);

  storage->RemoveStorage(&folder);  // closes fromFolder
  EXPECT_EQ(platform_testing::OpenHandleCount(), handles);
  Storage::IStorageFile* fromResources = storage->OpenFile("Shared.txt");
  ASSERT_NE(fromResources, nullptr);
  EXPECT_EQ(ReadAll(fromResources), "resource copy");
  // A resource has no file time and reports 0, the same answer a folder gives for a missing file.
  EXPECT_EQ(storage->GetFileTime("Shared.txt"), 0);
  storage->CloseFile(fromResources);
}

// Names are UTF-8 on this platform, folders and files alike.
TEST_F(StorageTest, FolderAndFileNamedBeyondAsciiOpen) {
  // Byte escapes keep the names the same however this source file is saved.
  const std::string folder = root + "/M\xC3\xBAsica \xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/canci\xC3\xB3n.txt", std::ios::binary) << "letra";
  Storage::CDiskStorage disk;
  disk.SetRoot(folder.c_str());
  Storage::CMainStorage* storage = GetMainStorage();
  storage->AddStorage(&disk, true);
  Storage::IStorageFile* file = storage->OpenFile("canci\xC3\xB3n.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "letra");
  EXPECT_GT(storage->GetFileTime("canci\xC3\xB3n.txt"), 0);
  // The file is still open here and goes with its mount, as in the test above; the pointer must
  // not be used afterwards.
  storage->RemoveStorage(&disk);
}

TEST_F(StorageTest, MountedFolderBehindIsAskedLast) {
  Write("Shared.txt", "folder copy");
  Write("Only.txt", "only here");
  Storage::CDiskStorage folder;
  // The root already ends in a backslash here, while the test above leaves it off; both forms must
  // work.
  folder.SetRoot((root + "\\").c_str());
  GetMainStorage()->AddStorage(&folder, false);
  Storage::IStorageFile* shared = GetMainStorage()->OpenFile("Shared.txt");
  EXPECT_EQ(ReadAll(shared), "resource copy");
  // No resource has this name, so the search goes on to the folder behind.
  Storage::IStorageFile* only = GetMainStorage()->OpenFile("Only.txt");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(ReadAll(only), "only here");
  GetMainStorage()->CloseFile(shared);
  // Closed through the main storage, which handed it out, although it came from the folder.
  GetMainStorage()->CloseFile(only);
  // Every mount answers FindFiles, so a name in both is listed twice.
  std::vector<std::string> names;
  EXPECT_TRUE(GetMainStorage()->FindFiles("shared\\.txt", &names));
  EXPECT_EQ(names.size(), 2u);
  GetMainStorage()->RemoveStorage(&folder);
}

TEST_F(StorageTest, CloseFileIgnoresFilesItDidNotOpen) {
  Write("a.txt", "abc");
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());
  // Opened from the folder directly and never mounted, so the main storage has no record of this
  // file.
  Storage::IStorageFile* file = folder.OpenFile("a.txt");
  ASSERT_NE(file, nullptr);
  GetMainStorage()->CloseFile(file);
  GetMainStorage()->CloseFile(nullptr);
  EXPECT_EQ(ReadAll(file), "abc");  // still open
  folder.CloseFile(file);
}

TEST_F(StorageTest, DiskFileReadsSeeksAndCopiesData) {
  Write("data.bin", "0123456789");
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());
  Storage::IStorageFile* file = folder.OpenFile("data.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  file->Seek(3);
  EXPECT_EQ(std::string((const char*)file->GetData(4), 4), "3456");
  EXPECT_EQ(file->Tell(), 3u);
  char two[2];
  // The read starts at 3 again because GetData did not move the position.
  EXPECT_EQ(file->Read(two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "34");
  file->Seek(8);
  char rest[4] = {};
  EXPECT_EQ(file->Read(rest, 4), 2u);  // the end of the file
  EXPECT_EQ(std::string(rest, 2), "89");
  EXPECT_EQ(file->Read(rest, 4), 0u);
  file->ReleaseData();
  folder.CloseFile(file);

  std::vector<std::string> names;
  // The pattern matches without case, but the name is listed as it is spelled on disk.
  EXPECT_TRUE(folder.FindFiles("DATA\\.BIN", &names));
  EXPECT_EQ(names, std::vector<std::string>{"data.bin"});
  Storage::CDiskStorage missing;
  // A root that does not exist is accepted here; only the calls that use it fail, with false, null
  // and 0.
  missing.SetRoot((root + "/nowhere").c_str());
  EXPECT_FALSE(missing.FindFiles(".*", &names));
  EXPECT_EQ(missing.OpenFile("data.bin"), nullptr);
  EXPECT_EQ(missing.GetFileTime("data.bin"), 0);
}

TEST_F(StorageTest, EmptyRootOpensRelativeToTheCurrentFolder) {
  Write("here.txt", "here");
  // With an empty root the name is looked up in the process's current folder, so that folder must
  // be set before the open.
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  Storage::CDiskStorage folder;
  folder.SetRoot("");
  Storage::IStorageFile* file = folder.OpenFile("here.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "here");
  folder.CloseFile(file);
  std::vector<std::string> names;
  EXPECT_TRUE(folder.FindFiles("here\\.txt", &names));
  EXPECT_EQ(names.size(), 1u);
}

TEST_F(StorageTest, PackEntriesAreKeyedByNameAndTypeWord) {
  PackWriter pack;
  // Known types add a word to the key: GO gives "+object", C "+camera", L "+light", M "+material"
  // and Env "+environment". TXT and an empty type leave the bare name.
  pack.items = {{"Tree", "GO", "tree mesh"},   {"Main", "C", "camera"},     {"Sun", "L", "light"},
                {"Bark", "M", "material"},     {"Garden", "Env", "env"},    {"readme", "TXT", "plain"},
                {"Tree", "GO", "second tree"}, {"empty", "", ""}};
  pack.WriteTo(root + "/scene.sss");
  // Declared before the pack storage, so it is destroyed after the storage that was opened through
  // it.
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());
  Storage::CSSSFileStorage storage;
  ASSERT_TRUE(storage.Open(&folder, "scene.sss"));

  struct Case {
    const char* key;
    const char* contents;  // null: not found
  } cases[] = {{"Tree+object", "second tree"},  // the later entry replaces the earlier
               {"Tree", nullptr},
               {"Main+camera", "camera"},
               {"Sun+light", "light"},
               {"Bark+material", "material"},
               {"Garden+environment", "env"},
               {"readme", "plain"},
               {"readme+TXT", nullptr},
               {"empty", ""},
               {"tree+object", nullptr}};  // exact case
  // Null contents and "" differ: the first means the key is not found, the second an entry that
  // opens with size 0.
  for (const Case& c : cases) {
    Storage::IStorageFile* file = storage.OpenFile(c.key);
    if (!c.contents) {
      EXPECT_EQ(file, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(file, nullptr) << c.key;
    EXPECT_EQ(ReadAll(file), c.contents) << c.key;
    storage.CloseFile(file);
  }
  std::vector<std::string> names;
  // Searching ignores case although opening does not. The replaced Tree entry is listed once.
  EXPECT_TRUE(storage.FindFiles(".*\\+OBJECT|readme", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Tree+object", "readme"}));
}

TEST_F(StorageTest, EmptyPackOpensAndFindsNothing) {
  PackWriter pack;
  // With no items this is a six-byte file: a directory size of 2 and a count of 0.
  pack.WriteTo(root + "/empty.sss");
  Storage::CDiskStorage folder;
  folder.SetRoot(root.c_str());
  Storage::CSSSFileStorage storage;
  EXPECT_TRUE(storage.Open(&folder, "empty.sss"));
  EXPECT_FALSE(storage.FindFiles(".*", nullptr));
  EXPECT_EQ(storage.OpenFile("anything"), nullptr);
  Storage::CSSSFileStorage missing;
  // Open fails when the pack file itself is not there; an empty or damaged pack still opens.
  EXPECT_FALSE(missing.Open(&folder, "missing.sss"));
  EXPECT_EQ(missing.OpenFile("anything"), nullptr);
}

TEST_F(StorageTest, DamagedPacksAreLoggedAndNeverReadOutOfBounds) {
  PackWriter good;
  good.items = {{"a", "GO", "aaaa"}, {"b", "TXT", "bbbb"}};
  // The directory takes 33 bytes, so a's block starts at 37, b's at 45 and the pack ends at 53.
  // Cutting six bytes leaves 47: a is whole, but only two bytes of b's size field remain.
  std::string bytes = good.Build();

  // The damage goes field by field: two bytes where the directory size needs four, a directory
  // size of 65535 in a 53-byte file, a count that is too high, and missing data. The literals with
  // zero bytes carry an explicit length, since a plain conversion would stop at the first zero.
  struct Case {
    const char* what;
    std::string data;
    bool entryA, entryB;  // which entries still open
  } cases[] = {
      {"short header", std::string("\x01\x00", 2), false, false},
      {"directory larger than file", std::string("\xFF\xFF\x00\x00", 4) + bytes.substr(4), false, false},
      {"count beyond directory", [&] {
         // Changes a copy, so the other cases keep the good pack. The count claims nine entries
         // where the directory holds two, and both of those must still be found.
         PackWriter p = good;
         p.countOverride = 9;
         return p.Build();
       }(),
       true, true},
      {"data cut off", bytes.substr(0, bytes.size() - 6), true, false},
  };
  for (const Case& c : cases) {
    ResetMainLog();
    std::ofstream(root + "/bad.sss", std::ios::binary) << c.data;
    // Both storages live for one round only, so the last pack is let go before the next round
    // rewrites bad.sss.
    Storage::CDiskStorage folder;
    folder.SetRoot(root.c_str());
    Storage::CSSSFileStorage storage;
    EXPECT_TRUE(storage.Open(&folder, "bad.sss")) << c.what;
    Storage::IStorageFile* a = storage.OpenFile("a+object");
    EXPECT_EQ(a != nullptr, c.entryA) << c.what;
    if (a) {
      EXPECT_EQ(ReadAll(a), "aaaa");
    }
    // Null in the cases where a was not found, so closing has to accept that too.
    storage.CloseFile(a);
    Storage::IStorageFile* b = storage.OpenFile("b");
    EXPECT_EQ(b != nullptr, c.entryB) << c.what;
    storage.CloseFile(b);
    // Damage is logged even where both entries could still be opened.
    EXPECT_NE(GetMainLog()->GetText().find("Error: Damaged pack file"), std::string::npos) << c.what;
  }
}
