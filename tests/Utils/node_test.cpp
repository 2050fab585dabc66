/*
 * Tests the settings tree: values of one kind each, reached by slash-separated paths, and their
 * way to and from the registry and a text file. In the registry a value is a text of kind and
 * content, "1: " for floats, "2: " for integers and "3: " for strings, and the load tests write
 * such texts raw to see which are taken, skipped or logged. A load goes into a tree that may
 * already hold defaults, so many tests set those first and then check what replaced them. The
 * registry, the main log and the machine description live outside the tree, which is why the
 * fixture starts each test with a fresh root and an empty log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <platform_testing.h>
#include <windows.h>

#include "../fuzz/seed_files.h"
#include "FileUtils.h"
#include "Log.h"
#include "Node.h"

namespace {

const char kKey[] = "Software\\Quorvantix\\Vellin Garden 3D";

class NodeTest : public ::testing::Test {
 protected:
  // The emulated registry keeps its hives below this root, so a fresh one also drops the values an
  // earlier test stored.
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    ResetMainLog();
  }
  void TearDown() override { ResetMainLog(); }

  // Writes a raw value below the settings key (a subkey path may follow after "\").
  static void PutValue(const std::string& subkey, const std::string& name, DWORD type, const std::string& data) {
    HKEY key;
    // RegCreateKeyExA creates missing keys along the path too, so a test can name a deep subkey at
    // once. A failed ASSERT here leaves just this helper; the calling test runs on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kKey) + subkey).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is that of the string, without a terminating zero. Tests that want zero bytes in
    // the data put them in the string themselves.
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, (const BYTE*)data.data(), (DWORD)data.size()),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The stored bytes of a value, or "<missing>".
  static std::string GetValue(const std::string& subkey, const std::string& name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kKey) + subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return "<missing>";
    char data[4096];
    DWORD type = 0, size = sizeof(data);
    // The kind of the value is fetched but not compared. Data longer than the 4096 bytes makes the
    // query fail and so reads as "<missing>" too.
    LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, (LPBYTE)data, &size);
    RegCloseKey(key);
    // Building the string from the size keeps a stored terminating zero visible, so comparing with
    // "2: 1024" also proves that none was written.
    return status == ERROR_SUCCESS ? std::string(data, size) : "<missing>";
  }

  std::string root;
};

}  // namespace

TEST_F(NodeTest, LookupCreatesMissingPathsAsEmptyValues) {
  Node tree;
  // The reference points into the tree: the assignment through it below is what the next GetNode
  // of the same path reads.
  NodeValue& value = tree.GetNode("Video/Adapter0/Width");
  EXPECT_EQ(value.GetType(), NodeValue::Empty);
  EXPECT_TRUE(tree.HasNode("Video", NodeValue::Subtree));
  EXPECT_TRUE(tree.HasNode("Video/Adapter0", NodeValue::Subtree));
  EXPECT_TRUE(tree.HasNode("Video/Adapter0/Width", NodeValue::Empty));
  value = NodeValue(1024);
  EXPECT_EQ(tree.GetNode("Video/Adapter0/Width").GetInt(), 1024);
  // HasNode compares the kind as well as the path, so the integer is not found when a float is
  // asked for.
  EXPECT_FALSE(tree.HasNode("Video/Adapter0/Width", NodeValue::Float));
  EXPECT_FALSE(tree.HasNode("Audio", NodeValue::Subtree));
  EXPECT_FALSE(tree.HasNode("Audio", NodeValue::Empty));  // HasNode creates nothing
}

TEST_F(NodeTest, GettersNeverConvertBetweenKinds) {
  NodeValue f(1.5f), i(7), s(std::string("text")), e;
  EXPECT_EQ(f.GetFloat(), 1.5f);
  // A getter of the wrong kind gives 0, an empty string or null instead of converting: 1.5 read as
  // an integer is 0, not 1. GetBool follows the integer, and a string is false even when it has
  // text.
  EXPECT_EQ(f.GetInt(), 0);
  EXPECT_EQ(i.GetFloat(), 0.0f);
  EXPECT_TRUE(i.GetBool());
  EXPECT_FALSE(NodeValue(0).GetBool());
  EXPECT_FALSE(s.GetBool());
  EXPECT_EQ(s.GetString(), "text");
  EXPECT_EQ(i.GetString(), "");
  EXPECT_EQ(e.GetSubtree(), nullptr);
  EXPECT_EQ(NodeValue("").GetType(), NodeValue::String);
}

TEST_F(NodeTest, PathThroughAValueThrowsKeyNotFound) {
  Node tree;
  tree.GetNode("Quality") = NodeValue(2);
  // GetNode has to create what is missing, which it cannot do below an integer, so it throws.
  // HasNode answers false for the same path, and the integer stays as it was.
  EXPECT_THROW(tree.GetNode("Quality/Textures"), Node::KeyNotFound);
  EXPECT_FALSE(tree.HasNode("Quality/Textures", NodeValue::Empty));
  EXPECT_EQ(tree.GetNode("Quality").GetInt(), 2);
}

TEST_F(NodeTest, FallbackIsUsedOnlyWhileThePathIsEmpty) {
  Node tree;
  tree.GetNode("Default/Width") = NodeValue(800);
  // Asking for the missing path creates it as an empty value, as GetNode does, and the 800 comes
  // from the second path. The fallback is not copied: Adapter1/Width is still Empty afterwards,
  // and 1280 wins once it is set.
  EXPECT_EQ(tree.GetNodeWithFallback("Adapter1/Width", "Default/Width").GetInt(), 800);
  EXPECT_TRUE(tree.HasNode("Adapter1/Width", NodeValue::Empty));
  tree.GetNode("Adapter1/Width") = NodeValue(1280);
  EXPECT_EQ(tree.GetNodeWithFallback("Adapter1/Width", "Default/Width").GetInt(), 1280);
}

TEST_F(NodeTest, ReplacingASubtreeFreesIt) {
  Node tree;
  tree.GetNode("a/b/c") = NodeValue(1);
  tree.GetNode("a") = NodeValue(5);  // the subtree a/... goes; the sanitizer build checks the leak
  EXPECT_EQ(tree.GetNode("a").GetInt(), 5);
}

TEST_F(NodeTest, SavesKindTextsAndLoadsThemBack) {
  Node tree;
  tree.GetNode("Video/Width") = NodeValue(1024);
  tree.GetNode("Gamma") = NodeValue(1.5f);
  tree.GetNode("Language") = NodeValue(std::string("de"));
  tree.GetNode("PlayList") = NodeValue(std::string(""));
  // Creates an Empty value, to show that the save writes nothing for it.
  tree.GetNode("Unset");
  ASSERT_TRUE(tree.SaveSettingsToRegistry(HKEY_LOCAL_MACHINE, kKey));

  EXPECT_EQ(GetValue("\\Video", "Width"), "2: 1024");  // no terminating zero
  EXPECT_EQ(GetValue("", "Gamma"), "1: 1.500000");
  EXPECT_EQ(GetValue("", "Language"), "3: de");
  // Empty strings are not written either, so an emptied setting is simply absent from the
  // registry. That is why the load further down leaves "default list" in place rather than
  // clearing it.
  EXPECT_EQ(GetValue("", "PlayList"), "<missing>");
  EXPECT_EQ(GetValue("", "Unset"), "<missing>");

  Node loaded;
  loaded.GetNode("PlayList") = NodeValue(std::string("default list"));
  // The values come back with the kinds they were saved with, because the number before the colon
  // names the kind.
  ASSERT_TRUE(loaded.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(loaded.GetNode("Video/Width").GetType(), NodeValue::Int);
  EXPECT_EQ(loaded.GetNode("Video/Width").GetInt(), 1024);
  EXPECT_EQ(loaded.GetNode("Gamma").GetType(), NodeValue::Float);
  EXPECT_EQ(loaded.GetNode("Gamma").GetFloat(), 1.5f);
  EXPECT_EQ(loaded.GetNode("Language").GetString(), "de");
  EXPECT_EQ(loaded.GetNode("PlayList").GetString(), "default list");  // the default stays
}

TEST_F(NodeTest, LoadReadsTheKindTextsAsScanfDoes) {
  // An expectedType of Empty marks a row that must add nothing to the tree. Numbers follow the C
  // prefixes, so "2: 0x10" is 16 and "2: 010" is 8, while a string ends at a tab or a zero byte:
  // "left\tright" loads as "left".
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    int expectedType;
    std::string expected;  // the value as text
  } cases[] = {
      {"Hex", REG_SZ, "2: 0x10", NodeValue::Int, "16"},
      {"Octal", REG_SZ, "2: 010", NodeValue::Int, "8"},
      {"Tab", REG_SZ, "3: left\tright", NodeValue::String, "left"},
      {"NoText", REG_SZ, "3: ", NodeValue::String, ""},
      {"WithZero", REG_SZ, std::string("3: abc\0", 7), NodeValue::String, "abc"},
      {"AnyType", REG_BINARY, "2: 42", NodeValue::Int, "42"},
      {"IntMax", REG_SZ, "2: 2147483647", NodeValue::Int, "2147483647"},
      {"IntMin", REG_SZ, "2: -2147483648", NodeValue::Int, "-2147483648"},
      // Numbers an int cannot hold are skipped (and logged), not wrapped.
      {"TooBig", REG_SZ, "2: 99999999999", NodeValue::Empty, ""},
      {"TooSmall", REG_SZ, "2: -2147483649", NodeValue::Empty, ""},
      {"FloatText", REG_SZ, "1: 0.25", NodeValue::Float, "0.25"},
      {"BadFloat", REG_SZ, "1: abc", NodeValue::Empty, ""},  // no number: skipped, logged
      {"OtherKind", REG_SZ, "4: 5", NodeValue::Empty, ""},
      {"NoKind", REG_SZ, "hello", NodeValue::Empty, ""},
      {"NoBlank", REG_SZ, "2:5", NodeValue::Empty, ""},
      {"Dword", REG_DWORD, std::string("\x05\0\0\0", 4), NodeValue::Empty, ""},
      {"TooLong", REG_SZ, "3: " + std::string(2100, 'x'), NodeValue::Empty, ""},
  };
  // All rows go into the same key under their own names, so one load has to get past the bad
  // values to reach the good ones.
  for (const Case& c : cases) PutValue("", c.name, c.type, c.data);
  PutValue("", std::string(2100, 'n'), REG_SZ, "2: 1");  // a name that does not fit

  Node tree;
  ASSERT_TRUE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  size_t loadedCount = 0;
  for (const Case& c : cases) {
    if (c.expectedType == NodeValue::Empty) {
      // Looks in the entries rather than calling GetNode, which would create the missing name and
      // upset the count of entries below.
      EXPECT_EQ(tree.GetEntries().count(c.name), 0u) << c.name << " should be ignored";
      continue;
    }
    ++loadedCount;
    ASSERT_TRUE(tree.HasNode(c.name, c.expectedType)) << c.name;
    const NodeValue& value = tree.GetNode(c.name);
    // 0.25 is exact in binary, so the float can be compared with ==; another float would show up
    // as "0" and fail the comparison.
    std::string text = value.GetType() == NodeValue::Int     ? std::to_string(value.GetInt())
                       : value.GetType() == NodeValue::Float ? (value.GetFloat() == 0.25f ? "0.25" : "0")
                                                             : value.GetString();
    EXPECT_EQ(text, c.expected) << c.name;
  }
  // Nine of the 17 rows load. An equal count shows that the value with the 2100-character name
  // left no entry under a shortened name.
  EXPECT_EQ(tree.GetEntries().size(), loadedCount);
  EXPECT_NE(GetMainLog()->GetText().find("Error: Settings value \"TooBig\" skipped: 99999999999 does not fit an "
                                         "integer.\n"),
            std::string::npos);
  EXPECT_NE(GetMainLog()->GetText().find("Error: Settings value \"BadFloat\" skipped: \"1: abc\" is not a number.\n"),
            std::string::npos);
}

// A value stored as another kind than the tree's default there, or as no number, would read as 0:
// the default stays, and the stored text is logged once, though the settings are read twice.
TEST_F(NodeTest, ValueStoredAsAnotherKindKeepsTheDefaultAndIsLogged) {
  // Each row is one default, one stored value and the outcome. An Empty default means that the
  // tree holds nothing by that name, and a null logged means that no skip may be reported.
  const struct {
    NodeValue byDefault;
    std::string stored;
    const char* loaded;  // the value as text
    const char* logged;  // after "Error: Settings value \"Value\" skipped: "
    // Rows leave this out except the one storing a REG_DWORD, whose bytes "2\0\0\0" are the
    // little-endian number 50, since the character '2' is 0x32.
    DWORD type = REG_SZ;
  } cases[] = {
      {NodeValue(100), "2: 50", "50", nullptr},
      {NodeValue(100), "2: 0", "0", nullptr},
      {NodeValue(100), "1: 50.000000", "100",
       "\"1: 50.000000\" is stored where an integer is expected; 100 is used.\n"},
      {NodeValue(100), "3: 50", "100", "\"3: 50\" is stored where an integer is expected; 100 is used.\n"},
      {NodeValue(100), "2: loud", "100", "\"2: loud\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: ", "100", "\"2: \" is not a number; 100 is used.\n"},
      // Read whole or not at all: strtol-like reads stop at "8", "9" and "a".
      {NodeValue(100), "2: 08", "100", "\"2: 08\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: 09", "100", "\"2: 09\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: 50abc", "100", "\"2: 50abc\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: 0x", "100", "\"2: 0x\" is not a number; 100 is used.\n"},
      // A tab ends a text, not a number: what follows it counts, blanks of any kind aside.
      {NodeValue(100), "2: 150\tabc", "100", "\"2: 150\tabc\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: 5 0", "100", "\"2: 5 0\" is not a number; 100 is used.\n"},
      {NodeValue(100), "2: 150\t", "150", nullptr},
      {NodeValue(100), "2: 150 \r\n", "150", nullptr},
      {NodeValue(100), "2: \t150\v\f", "150", nullptr},
      {NodeValue(100), "2: 010", "8", nullptr},
      {NodeValue(100), "2: -0x10", "-16", nullptr},
      {NodeValue(1.5f), "2: 3", "1.500000",
       "\"2: 3\" is stored where a float is expected; 1.500000 is used.\n"},
      {NodeValue(1.5f), "1: 0.25", "0.250000", nullptr},
      {NodeValue("de"), "2: 7", "de", "\"2: 7\" is stored where a text is expected; \"de\" is used.\n"},
      {NodeValue(), "1: 2.5", "2.500000", nullptr},  // no default: the stored kind is taken
      // A value without a kind: another program's, unless the tree holds one by its name.
      {NodeValue(100), std::string("2\0\0\0", 4), "100",
       "the REG_DWORD 50 is stored where an integer is expected; 100 is used.\n", REG_DWORD},
      {NodeValue(100), "50", "100", "\"50\" is stored where an integer is expected; 100 is used.\n"},
      {NodeValue(), "50", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ResetMainLog();
    // Every row overwrites the same registry value, so nothing is left of the row before; the log
    // is emptied for the same reason.
    PutValue("", "Value", c.type, c.stored);
    Node tree;
    // Without a default the name is not created at all, so the load meets a tree that knows
    // nothing of it.
    if (c.byDefault.GetType() != NodeValue::Empty) tree.GetNode("Value") = c.byDefault;
    ASSERT_TRUE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
    ASSERT_TRUE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
    const NodeValue& value = tree.GetNode("Value");
    // Stays empty for an Empty value, which is what the row with the stored "50" and no default
    // expects.
    char text[64] = "";
    if (value.GetType() == NodeValue::Int) snprintf(text, sizeof(text), "%i", value.GetInt());
    // Prints six decimals, so the table has to spell 0.25 as "0.250000".
    if (value.GetType() == NodeValue::Float) snprintf(text, sizeof(text), "%f", value.GetFloat());
    EXPECT_EQ(value.GetType() == NodeValue::String ? value.GetString() : std::string(text), c.loaded);
    const std::string log = GetMainLog()->GetText();
    // With no message expected this is just the common beginning, so the search below rules out a
    // skip for whatever reason.
    const std::string line = std::string("Error: Settings value \"Value\" skipped: ") + (c.logged ? c.logged : "");
    const size_t first = log.find(line);
    if (c.logged) {
      EXPECT_NE(first, std::string::npos) << log;
      // Searching on from just behind the first hit finds a repeat, which the second load would
      // cause if it logged the same value again.
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    } else {
      EXPECT_EQ(first, std::string::npos) << log;
    }
  }
}

TEST_F(NodeTest, SlashNamesLoadAsPathsAndAValueInTheWayIsSkippedAndLogged) {
  PutValue("", "Width", REG_SZ, "2: 5");
  PutValue("", "Width/Sub", REG_SZ, "2: 7");
  PutValue("", "Audio/Volume", REG_SZ, "1: 0.5");
  PutValue("", "Zoom", REG_SZ, "2: 3");
  // The key "Width" now exists beside a value "Width", and both want the same place in the tree.
  PutValue("\\Width", "Inner", REG_SZ, "2: 9");  // a subkey named like a value

  // Counted before the load, so that a key left open on the way past the skipped value would show.
  size_t handlesBefore = platform_testing::OpenHandleCount();
  Node tree;
  tree.GetNode("Zoom/Level") = NodeValue(1);  // a subtree in the registry value's way
  bool loaded = false;
  // GetNode throws for a path that runs through a value, as "Width/Sub" does here; the load must
  // deal with that itself and still report success.
  EXPECT_NO_THROW(loaded = tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(platform_testing::OpenHandleCount(), handlesBefore);

  EXPECT_EQ(tree.GetNode("Audio/Volume").GetFloat(), 0.5f);
  // Subkeys load before values: the value "Width" replaces the subtree of the subkey "Width",
  // and "Width/Sub" then runs through it.
  EXPECT_EQ(tree.GetNode("Width").GetInt(), 5);
  // The tree's own subtree "Zoom" gives way to the stored integer, and its default "Zoom/Level"
  // goes with it.
  EXPECT_EQ(tree.GetNode("Zoom").GetInt(), 3);
  std::string log = GetMainLog()->GetText();
  // First and last hit being the same rules out a second error, but this would also hold with no
  // error at all; the next check proves that there is one.
  EXPECT_EQ(log.find("Error: "), log.rfind("Error: ")) << log;
  EXPECT_NE(log.find("\"Width/Sub\""), std::string::npos) << log;
}

TEST_F(NodeTest, HiveWithAKeyNamedByAZeroByteIsSetAsideAndTheLoadEnds) {
  // Such a key used to enumerate as "" and open as its own parent: the load recursed for ever.
  for (const char* seed : {"zero_key_name", "raw_zero_key_name"}) {
    SCOPED_TRACE(seed);
    // Each seed needs its own root, or the hive of the seed before and what became of it would
    // still be there.
    root = platform_testing::UseFreshRoot();
    std::filesystem::create_directories(root + "/registry");
    // The unnamed stream is closed at the end of this statement, so the whole hive is on disk
    // before the load opens it.
    std::ofstream(root + "/registry/HKCU.hive", std::ios::binary)
        << fuzz_inputs::SeedBytes(fuzz_inputs::SeedDir("hive") + "/" + seed);
    Node tree;
    tree.GetNode("Zoom") = NodeValue(1);
    // The damaged hive gives no settings, so the load fails like that of a missing key and the
    // default of 1 stays.
    EXPECT_FALSE(tree.LoadSettingsFromRegistry(HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(tree.GetNode("Zoom").GetInt(), 1);
    std::vector<std::string> report = platform_testing::TakeDebugOutput();
    // An ASSERT, because the lines below read report[0], which must not happen with an empty list.
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("HKCU.hive is damaged ("), std::string::npos) << report[0];
    // The reason is in the program's log as well, where a user finds it.
    EXPECT_NE(GetMainLog()->GetText().find(report[0]), std::string::npos) << GetMainLog()->GetText();
  }
}

TEST_F(NodeTest, KeysDeeperThanThirtyTwoLevelsAreSkippedAndLogged) {
  std::string path;
  // Builds \L1\L2 and so on to \L40, each key inside the one before, with a single value at the
  // very bottom.
  for (int level = 1; level <= 40; ++level) path += "\\L" + std::to_string(level);
  PutValue(path, "Leaf", REG_SZ, "2: 40");
  // A value near the top shows that cutting off the deep branch does not cost the shallow
  // settings.
  PutValue("\\L1", "Top", REG_SZ, "2: 1");
  Node tree;
  EXPECT_TRUE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(tree.GetNode("L1/Top").GetInt(), 1);
  std::string deepest = "L1";
  for (int level = 2; level <= 32; ++level) deepest += "/L" + std::to_string(level);
  // Level 32 is still loaded, as a subtree with nothing in it, since its one subkey L33 is the
  // first to be skipped. The log names that key alone, not the levels below it.
  EXPECT_TRUE(tree.HasNode(deepest, NodeValue::Subtree));
  EXPECT_FALSE(tree.HasNode(deepest + "/L33", NodeValue::Subtree));
  EXPECT_NE(GetMainLog()->GetText().find("Error: Settings key \"L33\" skipped: deeper than 32 levels.\n"),
            std::string::npos)
      << GetMainLog()->GetText();
}

TEST_F(NodeTest, LoadOfAMissingKeyFailsAndLeavesTheDefaults) {
  Node tree;
  tree.GetNode("Gamma") = NodeValue(1.0f);
  // Callers can set defaults first and load over them: a missing key returns false and changes
  // nothing here.
  EXPECT_FALSE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Nowhere"));
  EXPECT_EQ(tree.GetNode("Gamma").GetFloat(), 1.0f);
}

TEST_F(NodeTest, FailedWritesReportFalseAndCloseTheirKeys) {
  Node tree;
  tree.GetNode("a") = NodeValue(1);
  // A value in a subkey makes the save open more than one key, so the handle count covers the
  // nested one too.
  tree.GetNode("b/c") = NodeValue(2);
  size_t handlesBefore = platform_testing::OpenHandleCount();
  // Makes one value write fail with access denied. The save must report it and still close what it
  // opened, which the unchanged handle count shows.
  platform_testing::FailNext("RegSetValueExA", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(tree.SaveSettingsToRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(platform_testing::OpenHandleCount(), handlesBefore);
  // Here the key opens but cannot be queried, so the load fails after it already holds a handle.
  platform_testing::FailNext("RegQueryInfoKeyA", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(tree.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(platform_testing::OpenHandleCount(), handlesBefore);

  platform_testing::MachineDescription machine;
  // Without administrator rights, writing below HKEY_LOCAL_MACHINE is refused, and the save has to
  // return false for that as well.
  machine.administrator = false;
  platform_testing::SetMachineDescription(machine);
  EXPECT_FALSE(tree.SaveSettingsToRegistry(HKEY_LOCAL_MACHINE, kKey));
}

TEST_F(NodeTest, SixtyFourBitViewIsUsedUnderWow64) {
  platform_testing::MachineDescription machine;
  machine.wow64 = true;
  platform_testing::SetMachineDescription(machine);
  Node tree;
  tree.GetNode("Width") = NodeValue(640);
  // Save and load must choose the same registry view. If just one of them asked for the 64-bit
  // view, the settings would seem lost at the next load.
  ASSERT_TRUE(tree.SaveSettingsToRegistry(HKEY_LOCAL_MACHINE, kKey));
  // Not in the 32-bit view that a plain open reaches under WOW64.
  HKEY key;
  // Opens without a flag for the view, so it looks where a 32-bit program looks by default and
  // must not find the key.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  Node loaded;
  ASSERT_TRUE(loaded.LoadSettingsFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(loaded.GetNode("Width").GetInt(), 640);
}

TEST_F(NodeTest, TextFileFormRoundTrips) {
  Node tree;
  tree.GetNode("Video/Width") = NodeValue(1024);
  tree.GetNode("Gamma") = NodeValue(1.25f);
  tree.GetNode("Name") = NodeValue(std::string("two words"));
  // Unlike the registry form, the text file keeps Empty values, so this name must exist again
  // after loading.
  tree.GetNode("Unset");
  std::string path = root + "/settings.txt";
  ASSERT_TRUE(tree.SaveToFile(path));
  Node loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.GetNode("Video/Width").GetInt(), 1024);
  // 1.25 is exact in binary and short in decimal, so it survives the way through text unchanged.
  EXPECT_EQ(loaded.GetNode("Gamma").GetFloat(), 1.25f);
  EXPECT_EQ(loaded.GetNode("Name").GetString(), "two words");
  EXPECT_TRUE(loaded.HasNode("Unset", NodeValue::Empty));
  EXPECT_FALSE(loaded.LoadFromFile(root + "/missing.txt"));
}

// Paths with empty names come back as they were written, however often the text goes round.
TEST_F(NodeTest, TextWithEmptyNamesSurvivesSaveLoadSave) {
  // A record is a line with the path, a line with the kind and a line with the value; those of
  // kind 4 have no value line. The path "a/" is an entry with an empty name below "a", next to
  // "a/b", and the last text has a wholly empty path. Floats are written short here, "0.5" and not
  // "0.500000".
  for (const std::string text : {"//\n4\n", "/\n2\n7\n", "a/\n3\nx\na/b\n2\n1\n", "\n1\n0.5\n"}) {
    SCOPED_TRACE(text);
    const std::string path = root + "/settings.txt";
    ASSERT_TRUE(WriteStringToFile(path, text));
    std::string saved = text;
    // The first round loads the text written above, the second loads what the first one saved, so
    // a change that appears just in saved files is caught too.
    for (int round = 0; round < 2; ++round) {
      Node tree;
      ASSERT_TRUE(tree.LoadFromFile(path));
      ASSERT_TRUE(tree.SaveToFile(path));
      std::string contents;
      ASSERT_TRUE(ReadFileToString(path, contents, 1 << 20));
      // Line ends are compared as plain line feeds, whether or not the file has carriage returns.
      // This changes the copy in memory; the next round still loads the file as it was saved.
      contents.erase(std::remove(contents.begin(), contents.end(), '\r'), contents.end());
      EXPECT_EQ(contents, saved) << "round " << round;
      saved = contents;
    }
  }
}
