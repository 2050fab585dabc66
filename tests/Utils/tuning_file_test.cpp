/*
 * Tests how TuningControl moves a tree of named values between memory and text, through a file, a
 * storage or a built-in resource. Loading splits the text into lines, parses them into the tree
 * and logs the ones it can't take; saving writes the tree to a temporary file, shifts the backups
 * and renames the new file into place. The run-time calls behind saving sit in a shared table,
 * which tests replace to make one step fail. The fixture supplies a fresh directory, an empty log
 * and a copy of that table to put back. Log texts are compared exactly, so the wording of a
 * message is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/seed_files.h"
#include "Storage.h"
#include "TuningControl.h"
#include "TuningFile.h"
#include "tuning_test_log.h"
#include "platform_testing.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR characters, which the comparisons with saved text depend on. A file
// that can't be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes line ends just as the test spells them, so a test can choose between LF and
// CRLF. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every form the text can hold: steps, ranges, kinds, precisions, constants, arrays, disabled
// and unused leaves, root leaves, expanded branches and arrays, the selection.
const char* const kRichText =
    "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
    "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\r\n"
    "Tuning.EnableBackground 1.0000000000 (bool)\r\n"
    "ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\r\n"
    "#Debug.DrawLabels 0.0000000000\r\n"
    "Leaves.Tree.Sizes[] 0.5000000000; 2.0000000000 0.1000000015 <, 3.0000000000> (-2)\r\n"
    "Leaves.Tree.Count 12.0000000000 (int)\r\n"
    "Waterfall.TexturesPreview 1.0000000000 (bool)\r\n"
    "MultipassDepthBias -0.0000100000\r\n"
    "%Leaves.Tree \r\n"
    "%Leaves.Tree.Sizes[] \r\n"
    "(Waterfall.TexturesPreview) \r\n";

// The values that code asks for in the round trip. Debug.DrawLabels is left out on purpose, as
// asking for it would enable it, and the array Leaves.Tree.Sizes is fetched through GetValues
// instead.
const char* const kUsedNames[] = {"Tuning.Colors.ActiveAdd.r", "Tuning.Pos.x",
                                  "Tuning.EnableBackground",   "ControlledCamera.AspectRatio",
                                  "Leaves.Tree.Count",         "Waterfall.TexturesPreview",
                                  "MultipassDepthBias"};

// Keeps the call table found at the start and puts it back at the end, so an injected failure
// can't reach a later test. The values file is named here but not created: a test's first Save
// creates it.
class TuningFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Root = platform_testing::UseFreshRoot();
    ResetMainLog();
    m_Saved = GetTuningFileCalls();
    m_strValues = (m_Root / "values.txt").string();
  }
  void TearDown() override { GetTuningFileCalls() = m_Saved; }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_Root))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets listings be compared as whole vectors.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_Root;
  std::string m_strValues;
  TuningFileCalls m_Saved;
};

TEST_F(TuningFile, SaveAndLoadKeepEveryValueAndDescription) {
  WriteFile(m_Root / "in.txt", kRichText);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadFromFile((m_Root / "in.txt").string(), 2));
  // Asking for a value marks its leaf as used. An unused leaf is written with a leading '#', so
  // without these calls the saved text would differ from the expected one on nearly every line.
  for (const char* name : kUsedNames) tuning.GetValue(name);
  tuning.GetValues("Leaves.Tree.Sizes");
  EXPECT_EQ("Waterfall.TexturesPreview", tuning.GetSelectedName());
  ASSERT_TRUE(tuning.Save(m_strValues));

  // Line order: branches before leaves; the disabled leaf keeps its mark.
  const std::string expected =
      "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
      "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\r\n"
      "Tuning.EnableBackground 1.0000000000 (bool)\r\n"
      "ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\r\n"
      "#Debug.DrawLabels 0.0000000000\r\n"
      "Leaves.Tree.Sizes[] 0.5000000000; 2.0000000000 0.1000000015 <, 3.0000000000> (-2)\r\n"
      "Leaves.Tree.Count 12.0000000000 (int)\r\n"
      "Waterfall.TexturesPreview 1.0000000000 (bool)\r\n"
      "MultipassDepthBias -0.0000100000\r\n"
      "%Leaves.Tree \r\n"
      "%Leaves.Tree.Sizes[] \r\n"
      "%Waterfall \r\n"
      "(Waterfall.TexturesPreview) \r\n";
  // The text gained one line the input lacks, "%Waterfall": restoring the selection expanded the
  // branch that holds it, and the writer records expanded branches.
  EXPECT_EQ(expected, ReadFile(m_strValues));

  // The saved text has to be a fixed point: loaded again, with the same values asked for, it must
  // produce itself.
  TuningControl reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(m_strValues, 2));
  for (const char* name : kUsedNames) reloaded.GetValue(name);
  reloaded.GetValues("Leaves.Tree.Sizes");
  EXPECT_EQ(expected, reloaded.GetText());
  EXPECT_TRUE(reloaded.GetLeaf("Debug.DrawLabels", false)->IsDisabled());
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TuningFile, LoadRestoresSelectionAndExpandsItsBranches) {
  WriteFile(m_Root / "in.txt", kRichText);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadFromFile((m_Root / "in.txt").string(), 2));
  EXPECT_TRUE(tuning.GetRoot().m_bExpanded);
  // No '%' line in the input names this branch; it is open because the selected leaf lies inside
  // it.
  EXPECT_TRUE(tuning.GetRoot().FindBranch("Waterfall")->m_bExpanded);
  ASSERT_NE(nullptr, tuning.GetSelectedNode());
  EXPECT_EQ(tuning.GetLeaf("Waterfall.TexturesPreview", false), tuning.GetSelectedNode());
  EXPECT_TRUE(tuning.GetSelectedNode()->m_bActive);
}

TEST_F(TuningFile, EachBadLineIsReportedAndCostsOnlyItself) {
  const std::string text = "A.One 1\nA.Two 2\n   \nA.Four 4\n";
  WriteFile(m_Root / "bad.txt", text);
  const std::vector<std::string> report = {"ошибка описания параметра в строке 3 '   '\n"};

  TuningControl fileOrResource;
  // The result is false because of one bad line, although the values before and after it were
  // loaded. A caller must not read false as "nothing was loaded".
  EXPECT_FALSE(fileOrResource.LoadFromFileOrResource((m_Root / "bad.txt").string(), 108, 2));
  EXPECT_TRUE(fileOrResource.Exists("A.Two"));
  EXPECT_TRUE(fileOrResource.Exists("A.Four"));
  EXPECT_EQ(report, LogMessages());

  ResetMainLog();
  TuningControl file;
  EXPECT_FALSE(file.LoadFromFile((m_Root / "bad.txt").string(), 2));
  EXPECT_TRUE(file.Exists("A.Two"));
  EXPECT_TRUE(file.Exists("A.Four"));
  EXPECT_EQ(report, LogMessages());

  ResetMainLog();
  // A missing file gives the same false as a bad line, so the log tells the two apart. The root is
  // expanded even so, which leaves an empty tree ready to show.
  TuningControl missing;
  EXPECT_FALSE(missing.LoadFromFile((m_Root / "none.txt").string(), 2));
  EXPECT_EQ(std::vector<std::string>{"ERROR: File '" + (m_Root / "none.txt").string() + "' not found\n"},
            LogMessages());
  EXPECT_TRUE(missing.GetRoot().m_bExpanded);
}

// The bad line is third in the text but reported as 5: the two CRLF pairs before it count as four
// line ends.
TEST_F(TuningFile, StorageLoadSkipsABadLineAndReadsTheRest) {
  WriteFile(m_Root / "tuning.txt", "A.One 1\r\nA.Two 2\r\n   \r\nA.Four 4\r\n(A.Two)\r\n");
  Storage::CDiskStorage disk;
  disk.SetRoot(m_Root.string().c_str());
  GetMainStorage()->AddStorage(&disk, true);
  TuningControl tuning;
  EXPECT_FALSE(tuning.LoadFromStorage("tuning.txt", 2));
  // The main storage is shared and holds a pointer to a local object, so the disk is taken out
  // before the checks and before it goes out of scope.
  GetMainStorage()->RemoveStorage(&disk);
  EXPECT_TRUE(tuning.Exists("A.Two"));
  EXPECT_TRUE(tuning.Exists("A.Four"));
  EXPECT_EQ("A.Two", tuning.GetSelectedName());
  // The strings file counts CR and LF each as a line end.
  EXPECT_EQ(std::vector<std::string>{"ошибка описания параметра в строке 5 '   '\n"}, LogMessages());
}

TEST_F(TuningFile, NumbersThatAreNotFiniteAreRefusedAndTheLeafKeepsItsValue) {
  // The fuzzer's input: "0e999" reads as NaN, "1e999" and "1e39" overflow a float.
  TuningControl tuning;
  *tuning.GetValue("Fog.Value") = 7;
  // The load succeeds here: a line refused for a number that is not finite is logged and skipped,
  // but, unlike a malformed line, does not turn the result to false.
  EXPECT_TRUE(tuning.LoadFromFile(fuzz_inputs::SeedDir("tuning") + "/not_finite", 1));
  EXPECT_EQ(7.0f, *tuning.GetValue("Fog.Value"));
  // The line is dropped as a whole. Fog.Step and Fog.Range have a usable value of 1, yet no leaf
  // is made, since another number in the line is refused.
  for (const char* name : {"Fog.Step", "Fog.Range", "Fog.Named", "Fog.Large"})
    EXPECT_FALSE(tuning.Exists(name)) << name;
  EXPECT_EQ(3.0f, *tuning.GetValue("Fog.After"));
  const std::vector<std::string> expected = {
      "Error: tuning line skipped, a number in it is not finite: 'Fog.Value 0e999'\n",
      "Error: tuning line skipped, a number in it is not finite: 'Fog.Step 1 0e999'\n",
      "Error: tuning line skipped, a number in it is not finite: 'Fog.Range 1 <-1e999, 0e999>'\n",
      "Error: tuning line skipped, a number in it is not finite: 'Fog.Named 1 {big = 1e999}'\n",
      "Error: tuning line skipped, a number in it is not finite: 'Fog.Large 1e39'\n"};
  EXPECT_EQ(expected, LogMessages());
}

TEST_F(TuningFile, NumbersThatAreNotFiniteAreNeverWritten) {
  // A file saved with "-nan" by an older program loses that line only.
  TuningControl older;
  // The result is false, unlike in the test above: "-nan" is not a number to the grammar, so the
  // line is malformed and not merely refused.
  EXPECT_FALSE(older.LoadFromFile(fuzz_inputs::SeedDir("tuning") + "/saved_nan", 1));
  EXPECT_TRUE(older.Exists("Fog.After"));
  EXPECT_TRUE(older.Exists("Fog.Array"));
  EXPECT_EQ("Fog.After", older.GetSelectedName());

  TuningControl tuning;
  *tuning.GetValue("A.Nan") = std::nanf("");
  *tuning.GetValue("A.Inf") = -HUGE_VALF;
  // The load above has logged its bad line; clearing the log here makes the final check cover just
  // the save and the reload.
  ResetMainLog();
  ASSERT_TRUE(tuning.Save(m_strValues));
  const std::string text = ReadFile(m_strValues);
  // NaN is written as 0, and an infinity as the largest finite float of its sign, so the written
  // text can be loaded again.
  EXPECT_EQ("A.Nan 0.0000000000\r\nA.Inf -340282346638528859811704183484516925440.0000000000\r\n", text);
  TuningControl reloaded;
  EXPECT_TRUE(reloaded.LoadFromFile(m_strValues, 1));
  // The decimal digits are enough to return exactly -FLT_MAX, which is finite and therefore passes
  // the check that refuses 1e39.
  EXPECT_EQ(-FLT_MAX, *reloaded.GetValue("A.Inf"));
  EXPECT_TRUE(LogMessages().empty());
}

// A line longer than the line buffer comes in pieces of at most 1,023 characters, each parsed as a
// line of its own: a line of x's logs every piece of it, and the bad line after it is numbered after
// the last piece (a line feed left alone is a piece, an empty line).
TEST_F(TuningFile, LongLinesAreReadInPieces) {
  const struct {
    size_t length;
    std::vector<size_t> pieces;  // lengths of the pieces of x's
    int count;                   // pieces in all
  } cases[] = {
      {1022, {1022}, 1},       {1023, {1023}, 2},       {1024, {1023, 1}, 2},
      {2045, {1023, 1022}, 2}, {2046, {1023, 1023}, 3}, {2047, {1023, 1023, 1}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ResetMainLog();
    WriteFile(m_Root / "long.txt", std::string(c.length, 'x') + "\n!\nA.After 1\n");
    TuningControl tuning;
    EXPECT_FALSE(tuning.LoadFromFile((m_Root / "long.txt").string(), 2));
    EXPECT_TRUE(tuning.Exists("A.After"));
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.pieces.size(); ++i)
      expected.push_back("ошибка описания параметра в строке " + std::to_string(i + 1) + " '" +
                         std::string(c.pieces[i], 'x') + "'\n");
    expected.push_back("ошибка описания параметра в строке " + std::to_string(c.count + 1) + " '!'\n");
    EXPECT_EQ(expected, LogMessages());
  }
}

TEST_F(TuningFile, DamagedInputLeavesTheTreeUsable) {
  std::string garbage;
  unsigned seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    // A fixed seed and wrapping unsigned arithmetic produce the same bytes on each run, so a
    // failure can be repeated.
    seed = seed * 214013u + 2531011u;
    garbage += static_cast<char>((seed >> 16) & 0xFF);
  }
  garbage += "\nA.B 1 <2,\n%A.B[] [] (\nA.C 1;;2 {x=}\n";
  WriteFile(m_Root / "damaged.txt", garbage);
  TuningControl tuning;
  // The result is not checked, since the point is what follows: the tree still takes new values,
  // and whatever it picked up from the damage is written in a form that loads without error.
  tuning.LoadFromFile((m_Root / "damaged.txt").string(), 1);
  EXPECT_FALSE(LogMessages().empty());
  *tuning.GetValue("Still.Works") = 5;
  EXPECT_TRUE(tuning.Save(m_strValues));
  TuningControl reloaded;
  EXPECT_TRUE(reloaded.LoadFromFile(m_strValues, 1));
  EXPECT_EQ(5.0f, *reloaded.GetValue("Still.Works"));
}

TEST_F(TuningFile, SavingRotatesFiveBackups) {
  TuningControl tuning;
  // GetValue returns a pointer to the live value. Writing through it is all that is needed for the
  // next Save to pick up the change.
  float* pVersion = tuning.GetValue("Version");
  std::vector<std::string> versions;
  for (int i = 1; i <= 6; ++i) {
    *pVersion = static_cast<float>(i);
    ASSERT_TRUE(tuning.Save(m_strValues));
    versions.push_back(ReadFile(m_strValues));
    // The first save has no earlier file to keep, so it makes no backup.
    if (i == 1) {
      EXPECT_EQ((std::vector<std::string>{"values.txt"}), Listing());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"values.txt", "values.txt.bak1", "values.txt.bak2", "values.txt.bak3",
                                      "values.txt.bak4", "values.txt.bak5"}),
            Listing());
  EXPECT_EQ(versions[5], ReadFile(m_strValues));
  // Higher numbers are older: after six saves bak1 holds version 5 and bak5 holds version 1.
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(versions[5 - n], ReadFile(m_strValues + ".bak" + std::to_string(n))) << n;
  EXPECT_EQ("Version 6.0000000000\r\n", versions[5]);
  EXPECT_TRUE(tuning.IsModified());  // saving keeps the loaded values as they were
}

// The failing run-time calls that Save can meet, each with the state before it left alone.
size_t FailingWrite(const void*, size_t, size_t, FILE*) {
  errno = ENOSPC;
  return 0;
}
// The real close runs first, so the handle is released and the file can be removed or renamed
// afterwards. errno is set last, as fclose may change it.
int FailingClose(FILE* pFile) {
  fclose(pFile);
  errno = EIO;
  return EOF;
}
// A rename of a file whose name ends in the given suffix fails.
template <const char* kSuffix>
int FailingRenameOf(const char* szFrom, const char* szTo) {
  // The source name decides, not the target, so one step of the save can be singled out: ".tmp"
  // stops the move of the new file into place, ".bak5" the move of the oldest backup. Other
  // renames go through to the real call.
  const std::string from = szFrom, suffix = kSuffix;
  if (from.size() > suffix.size() && from.compare(from.size() - suffix.size(), suffix.size(), suffix) == 0) {
    errno = EACCES;
    return -1;
  }
  return rename(szFrom, szTo);
}
// Named arrays at namespace scope, because a string literal can't be a template argument. The
// suffix has to be a template argument since the table holds plain function pointers, which carry
// no state.
constexpr char kTemporary[] = ".tmp";
constexpr char kOldestBackup[] = ".bak5";

TEST_F(TuningFile, FailedSaveLeavesFileAndBackupsAsTheyWere) {
  // The lambdas capture nothing, so they convert to the plain function pointer in the table of
  // cases.
  struct {
    const char* what;
    void (*inject)(TuningFileCalls&);
  } const cases[] = {
      {"write", [](TuningFileCalls& c) { c.pfnWrite = FailingWrite; }},
      {"close", [](TuningFileCalls& c) { c.pfnClose = FailingClose; }},
      {"final rename", [](TuningFileCalls& c) { c.pfnRename = FailingRenameOf<kTemporary>; }},
      {"oldest backup", [](TuningFileCalls& c) { c.pfnRename = FailingRenameOf<kOldestBackup>; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole test, so the cases make their own fresh directory; otherwise
    // one would start with the backups of another.
    m_Root = platform_testing::UseFreshRoot();
    m_strValues = (m_Root / "values.txt").string();
    TuningControl tuning;
    float* pVersion = tuning.GetValue("Version");
    // The file and all five backups, so that none of them has room to spare.
    for (int i = 1; i <= 6; ++i) {
      *pVersion = static_cast<float>(i);
      ASSERT_TRUE(tuning.Save(m_strValues));
    }
    const std::vector<std::string> before = Listing();
    ASSERT_EQ(6u, before.size());
    std::vector<std::string> contents;
    for (const std::string& name : before) contents.push_back(ReadFile(m_Root / name));

    *pVersion = 7;
    // Injected after the six saves that prepare the directory, and undone before the comparison,
    // so exactly one Save meets the failure.
    c.inject(GetTuningFileCalls());
    ResetMainLog();
    EXPECT_FALSE(tuning.Save(m_strValues));
    GetTuningFileCalls() = m_Saved;

    // Equal listings also prove that no temporary file stays behind. With the final rename
    // failing, the backups have to return to their old names and contents.
    EXPECT_EQ(before, Listing());
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(contents[i], ReadFile(m_Root / before[i])) << before[i];
    EXPECT_EQ(1u, LogMessages().size());
  }
}

TEST_F(TuningFile, SaveRefusedWhenTheTemporaryFileCannotBeCreated) {
  TuningControl tuning;
  tuning.GetValue("Version");
  ASSERT_TRUE(tuning.Save(m_strValues));
  const std::string before = ReadFile(m_strValues);
  // A directory under the temporary name keeps a file from being created there. No backup appears
  // in the listing afterwards, so the old file is not touched until the new text has been written.
  fs::create_directory(m_strValues + ".tmp");
  *tuning.GetValue("Version") = 2;
  EXPECT_FALSE(tuning.Save(m_strValues));
  EXPECT_EQ(before, ReadFile(m_strValues));
  EXPECT_EQ((std::vector<std::string>{"values.txt", "values.txt.tmp"}), Listing());
}

}  // namespace

namespace {

TEST_F(TuningFile, BuiltInTextLoadsWithoutAnyReaderMessage) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadFromResource());
  EXPECT_EQ(std::vector<std::string>{}, LogMessages());
  // The editor's style as the application reads it.
  EXPECT_EQ(0.79f, *tuning.GetValue("Tuning.Colors.ActiveAdd.r"));
  EXPECT_EQ(240.0f, *tuning.GetValue("Tuning.Pos.y"));
  EXPECT_EQ(7.0f, *tuning.GetValue("Tuning.ShowedParametersDispl"));
  // The leaf exists, so the default of 3 is ignored and the loaded 1 is returned; the next line
  // shows the same with a default of -1.
  EXPECT_EQ(1.0f, *tuning.GetValueWithDefault("Tuning.FontScale", 3));
  EXPECT_EQ(-0.00001f, *tuning.GetValueWithDefault("MultipassDepthBias", -1));
  EXPECT_EQ(250.0f, *tuning.GetValue("LogoColorR"));
  EXPECT_FALSE(tuning.IsModified());
  EXPECT_TRUE(tuning.GetRoot().m_bExpanded);
  EXPECT_EQ("Tuning.EnableDraw", tuning.GetSelectedName());

  HRSRC hInfo = FindResourceA(NULL, MAKEINTRESOURCE(108), "CONTROLFILE");
  ASSERT_NE(nullptr, hInfo);
  // Resource data has no terminating zero, so the length has to come from SizeofResource.
  std::string text(static_cast<const char*>(LockResource(LoadResource(NULL, hInfo))),
                   SizeofResource(NULL, hInfo));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ("\r\n", text.substr(text.size() - 2));
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    ASSERT_EQ('\r', text[i - 1]) << i;
}

TEST_F(TuningFile, MissingResourceLeavesAnEmptyTree) {
  TuningControl tuning;
  // With neither a file nor a resource the result is still true and the tree stays empty;
  // LoadFromFile alone answers false for a missing file. The same object can then be loaded from a
  // resource that exists.
  EXPECT_TRUE(tuning.LoadFromFileOrResource((m_Root / "none.txt").string(), 999, 2));
  EXPECT_TRUE(tuning.GetRoot().m_Leaves.empty());
  EXPECT_TRUE(tuning.LoadFromFileOrResource((m_Root / "none.txt").string(), 108, 1));
  EXPECT_TRUE(tuning.Exists("Tuning.EnableDraw"));
}

}  // namespace
