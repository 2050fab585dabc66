/*
 * Feeds single lines to TuningControl::ParseLine and checks the leaf records, the log and the text
 * written back. A line can carry a value with its description, name a branch to expand, name the
 * selection or be a comment; value lines build the tree that GetText later walks. Parsing alone
 * leaves a leaf unused, and unused leaves are written with '#', so many expected texts begin with
 * that mark until code asks for the value. The parse mode passed with a line decides what a '#' in
 * the input does. Log texts are compared exactly, including the column where reading stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TuningControl.h"
#include "tuning_test_log.h"
#include "TuningParser.h"

namespace {

const char* const kTrailing = "Get : Error: Expected command or object tag [Line: 1; Column: %u]\n";
// Says that a parameter that is not an array holds more than one value. It is logged once for each
// extra value, so "1; 2; 3" gives it twice.
const char* const kNonArray = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

// Columns count from 0: in "Fog.Mode 1.0 garbage" the unread word starts at 13. A tab moves to the
// next multiple of 4: in the tabbed case the name ends at 8, the number runs from 12 to 15, and
// the second tab leads to 16.
std::string Trailing(unsigned column) {
  char buffer[128];
  snprintf(buffer, sizeof(buffer), kTrailing, column);
  return buffer;
}

// One line with what ParseLine must return, write back and log. A line can match and still log a
// message, as text after a complete value is reported but doesn't undo the value.
struct GrammarCase {
  const char* line;
  int mode;
  bool matched;
  std::string written;  // the whole text written afterwards, without any code asking for a value
  std::vector<std::string> messages;
};

// Tests that feed several lines into one tree share m_Tuning; the table tests make a new control
// for each line, so that no leaf is carried over.
class TuningParser : public ::testing::Test {
 protected:
  void SetUp() override { ResetMainLog(); }
  TuningControl m_Tuning;
};

TEST_F(TuningParser, LinesReadAndWrittenAsTheGrammarSays) {
  // Some results are not obvious from the input. Steps are kept as powers of ten: 0.05 comes back
  // as 0.1, while 0.5 and -3 leave no step in the text. An int leaf drops a step of 0.01 but keeps
  // its value of 2.5. Without "[]" a list of values ends with the last one, so "1; 2; 3" gives 3.
  // A range doesn't clamp the value: 1 stays 1 under <2, 3>. An empty line matches, but a line of
  // blanks does not.
  const GrammarCase cases[] = {
      {"Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)",
       2,
       true,
       "#Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n",
       {}},
      {"Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
       2,
       true,
       "#Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\r\n",
       {}},
      {"Tuning.EnableBackground 1.0000000000 (bool)",
       2,
       true,
       "#Tuning.EnableBackground 1.0000000000 (bool)\r\n",
       {}},
      {"ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = "
       "1.780000} "
       "{AR_16_10 = 1.600000}",
       2,
       true,
       "#ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = "
       "1.780000} "
       "{AR_16_10 = 1.600000}\r\n",
       {}},
      {"Fog.WaterDensity 0.0000100000 0.0000100000",
       2,
       true,
       "#Fog.WaterDensity 0.0000100000 0.0000100000\r\n",
       {}},
      {"MultipassDepthBias -0.0000100000", 2, true, "#MultipassDepthBias -0.0000100000\r\n", {}},
      {"Scene.VRaySun001.Range 400000008016350937088.0000000000",
       2,
       true,
       "#Scene.VRaySun001.Range 400000008016350937088.0000000000\r\n",
       {}},
      {"#Debug.DrawLabels 0.0000000000", 0, true, "", {}},
      {"Fog.Mode 1.0 garbage", 2, true, "#Fog.Mode 1.0000000000\r\n", {Trailing(13)}},
      {"Fog.Mode\t1.0\tjunk", 2, true, "#Fog.Mode 1.0000000000\r\n", {Trailing(16)}},
      {"  Fog.Mode 1.0 <0, 2> (int) ) trailing",
       2,
       true,
       "#Fog.Mode 1.0000000000 <0.0000000000, 2.0000000000> (int)\r\n",
       {Trailing(28)}},
      {"Fog.Count 1; 2; 3", 2, true, "#Fog.Count 3.0000000000\r\n", {kNonArray, kNonArray}},
      {"Fog.List[] 1;2 ; 3", 2, true, "#Fog.List[] 1.0000000000; 2.0000000000; 3.0000000000\r\n", {}},
      {"Fog . Mode 2", 2, true, "#Fog.Mode 2.0000000000\r\n", {}},
      {"Fog.Kind 1 (float)", 2, true, "#Fog.Kind 1.0000000000\r\n", {}},
      {"Fog.Kind 1 (zork)",
       2,
       true,
       "#Fog.Kind 1.0000000000\r\n",
       {"Ошибка файла настроек: неизвестный тип параметра: zork \n"}},
      {"Fog.Kind 1 (3)", 2, true, "#Fog.Kind 1.0000000000 (3)\r\n", {}},
      {"Fog.Step 1 0.5", 2, true, "#Fog.Step 1.0000000000\r\n", {}},
      {"Fog.Step 1 0.05", 2, true, "#Fog.Step 1.0000000000 0.1000000015\r\n", {}},
      {"Fog.Step 1 -3", 2, true, "#Fog.Step 1.0000000000\r\n", {}},
      {"Fog.Int 2.5 0.01 (int)", 2, true, "#Fog.Int 2.5000000000 (int)\r\n", {}},
      {"Fog.Range 1 <2, 3>", 2, true, "#Fog.Range 1.0000000000 <2.0000000000, 3.0000000000>\r\n", {}},
      {"Fog.Range 1 <,>", 2, true, "#Fog.Range 1.0000000000\r\n", {}},
      {"Fog.Inf inf", 2, true, "#Fog.Inf 0.0000000000\r\n", {}},
      {"Fog.Exp -1.5e2 1E1", 2, true, "#Fog.Exp -150.0000000000 10.0000000000\r\n", {}},
      {"Fog.Points 1 ; .5; 2.", 2, true, "#Fog.Points 2.0000000000\r\n", {kNonArray, kNonArray}},
      // White space may stand between a part and a dot, so a leading point continues the name.
      {"Fog.Points .5", 2, false, "", {}},
      {"A..B 1", 2, false, "", {}},
      {"2D_x 1", 2, true, "#2D_x 1.0000000000\r\n", {}},
      {"\\ a comment", 2, true, "", {}},
      {"// a comment", 2, true, "", {}},
      {"; a comment", 2, true, "", {}},
      {"%Fog.Nothing", 2, true, "", {}},
      {"(Fog.Nothing) and more", 2, true, "", {}},
      {"", 2, true, "", {}},
      {"\r\n", 2, true, "", {}},
      {"   ", 2, false, "", {}},
      {"   \r\n", 2, false, "", {}},
      {"# words but no number", 2, false, "", {}},
      {"#", 2, false, "", {}},
      {"Fog.Mode", 2, false, "", {}},
      {"Fog.Mode nan", 2, false, "", {}},
      {"Fog.Mode ;1", 2, false, "", {}},
      {"Fog.Mode 1;inf", 2, true, "#Fog.Mode 1.0000000000\r\n", {Trailing(11)}},
      {"Fog.Na\xC0\xC1me 1", 2, false, "", {}},
      {"\xFF\xFE 1", 2, false, "", {}},
      {"=1", 2, false, "", {}},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(c.line);
    TuningControl tuning;
    ResetMainLog();
    EXPECT_EQ(c.matched, tuning.ParseLine(c.line, c.mode));
    // A line that did not match must leave nothing behind, not even an empty branch or a leaf
    // without a value, so its expected text is empty.
    EXPECT_EQ(c.written, tuning.GetText());
    EXPECT_EQ(c.messages, LogMessages());
  }
}

TEST_F(TuningParser, HashMarkDependsOnParseMode) {
  struct {
    int mode;
    bool exists;
    bool disabled;
  } const cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TuningControl tuning;
    EXPECT_TRUE(tuning.ParseLine("#Debug.DrawLabels 2.0000000000", c.mode));
    ASSERT_EQ(c.exists, tuning.Exists("Debug.DrawLabels"));
    if (!c.exists) continue;
    TuningControl::CLeaf* pLeaf = tuning.GetLeaf("Debug.DrawLabels", false);
    EXPECT_EQ(c.disabled, pLeaf->IsDisabled());
    // Nobody asked for it, so it goes back with the mark.
    EXPECT_EQ("#Debug.DrawLabels 2.0000000000\r\n", tuning.GetText());
    // Asking for the value returns what the line held and also enables the leaf, so the read has
    // to come after the checks of the disabled state.
    EXPECT_EQ(2.0f, *tuning.GetValue("Debug.DrawLabels"));
    EXPECT_FALSE(pLeaf->IsDisabled());
  }
}

TEST_F(TuningParser, CanonicalLinesComeBackUnchangedOnceUsed) {
  const char* const lines[] = {
      "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)",
      "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
      "Tuning.EnableBackground 1.0000000000 (bool)",
      "ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}",
      "Fog.WaterDensity 0.0000100000 0.0000100000",
      "Leaves.Sizes[] 0.5000000000; -2.0000000000; 1000.0000000000 0.1000000015 <, 2000.0000000000> (-2)",
      "Scene.VRaySun001.Range 400000008016350937088.0000000000",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    TuningControl tuning;
    ASSERT_TRUE(tuning.ParseLine(line, 2));
    // The name ends at the first space or bracket: "Leaves.Sizes[] 0.5" gives "Leaves.Sizes", as
    // GetValues takes an array's name without "[]".
    std::string name = std::string(line).substr(0, std::string(line).find_first_of(" ["));
    // GetValues serves here for single values as well as arrays. The call marks the leaf as used,
    // which removes the '#' from the written line.
    tuning.GetValues(name);
    EXPECT_EQ(std::string(line) + "\r\n", tuning.GetText());
  }
  // The log is not cleared between lines, so one check after the loop covers them all.
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TuningParser, ValueLineFillsTheLeafRecord) {
  ASSERT_TRUE(m_Tuning.ParseLine(
      "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)", 2));
  TuningControl::CBranch& root = m_Tuning.GetRoot();
  ASSERT_EQ(1u, root.m_Branches.size());
  EXPECT_EQ("Tuning", root.m_Branches[0].first);
  TuningControl::CLeaf* pLeaf = m_Tuning.GetLeaf("Tuning.Colors.ActiveAdd.r", false);
  const TuningControl::CValueInfo& info = pLeaf->m_Info;
  // Step and precision are stored as exponents of ten: 0.0099999998 becomes -2, and "(-3)" is
  // taken as it stands.
  EXPECT_EQ(-2, info.m_nStepExp);
  EXPECT_EQ(-3, info.m_nPrecisionExp);
  EXPECT_TRUE(info.m_bHasMin && info.m_bHasMax);
  EXPECT_EQ(0.0f, info.m_fMin);
  EXPECT_EQ(1.0f, info.m_fMax);
  EXPECT_FALSE(info.m_bDisabled);
  ASSERT_EQ(1u, pLeaf->m_Values.size());
  EXPECT_EQ(0.79f, pLeaf->m_Values[0].m_fCurrent);
  // The saved copy starts equal to the current value, so a leaf just read does not count as
  // modified.
  EXPECT_EQ(0.79f, pLeaf->m_Values[0].m_fSaved);
  EXPECT_FALSE(pLeaf->m_Values[0].m_bUsed);

  ASSERT_TRUE(m_Tuning.ParseLine("Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)", 2));
  const TuningControl::CValueInfo& intInfo = m_Tuning.GetLeaf("Tuning.Pos.x", false)->m_Info;
  EXPECT_EQ(TuningControl::CValueInfo::KindInt, intInfo.m_nKind);
  EXPECT_EQ(1, intInfo.m_nStepExp);
  // "(int)" brings a precision of 0 with it, and the step of 10 is stored as exponent 1.
  EXPECT_EQ(0, intInfo.m_nPrecisionExp);
  // "<0, >" sets one bound only. The flags tell a missing bound from a bound of 0, so they have to
  // be checked before m_fMin or m_fMax is used.
  EXPECT_TRUE(intInfo.m_bHasMin);
  EXPECT_FALSE(intInfo.m_bHasMax);

  // For a bool the step in the line is ignored: 0.1 would be exponent -1, but both exponents end
  // up 0.
  ASSERT_TRUE(m_Tuning.ParseLine("Tuning.EnableBackground 1.0000000000 0.1 (bool)", 2));
  const TuningControl::CValueInfo& boolInfo = m_Tuning.GetLeaf("Tuning.EnableBackground", false)->m_Info;
  EXPECT_EQ(0, boolInfo.m_nStepExp);
  EXPECT_EQ(0, boolInfo.m_nPrecisionExp);
}

TEST_F(TuningParser, NamedConstantsKeepOrderAndStartNamedMode) {
  ASSERT_TRUE(
      m_Tuning.ParseLine("ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} "
                         "{AR_16_9 = 1.780000} {AR_16_10 = 1.600000}",
                         2));
  TuningControl::CLeaf* pLeaf = m_Tuning.GetLeaf("ControlledCamera.AspectRatio", false);
  const std::vector<TuningControl::CNamedValue>& named = pLeaf->m_Info.m_NamedValues;
  ASSERT_EQ(4u, named.size());
  EXPECT_EQ("AR_4_3", named[0].name);
  EXPECT_EQ("AR_16_10", named[3].name);
  EXPECT_EQ(1.6f, named[3].value);
  EXPECT_TRUE(pLeaf->m_Values[0].m_bNamedMode);
  // 1.7799999714 and 1.780000 read as the same float, so the value is found at index 2, after
  // AR_4_3 and AR_5_4.
  EXPECT_EQ(2, pLeaf->m_Values[0].FindNamedValue());

  // The counterpart: 1.7 equals none of the leaf's constants, and the line is read in mode 1, so
  // the value stays outside named mode.
  ASSERT_TRUE(m_Tuning.ParseLine("ControlledCamera.Other 1.7 {AR_16_9 = 1.780000}", 1));
  EXPECT_FALSE(m_Tuning.GetLeaf("ControlledCamera.Other", false)->m_Values[0].m_bNamedMode);
}

// The second line replaces the whole description and not just the value: the range <0, 5> is gone
// afterwards. Both lines count as parsed, so the repeated name shows up in the log alone.
TEST_F(TuningParser, DuplicateNameIsReportedAndTheLaterLineWins) {
  ASSERT_TRUE(m_Tuning.ParseLine("Fog.Mode 1 <0, 5>", 2));
  ASSERT_TRUE(m_Tuning.ParseLine("Fog.Mode 2", 2));
  EXPECT_EQ(std::vector<std::string>{"ошибка файла настроек: неуникальное имя параметра ...Fog.Mode\n"},
            LogMessages());
  EXPECT_EQ(2.0f, *m_Tuning.GetValue("Fog.Mode"));
  EXPECT_FALSE(m_Tuning.GetLeaf("Fog.Mode", false)->m_Info.m_bHasMin);
  EXPECT_EQ("Fog.Mode 2.0000000000\r\n", m_Tuning.GetText());
}

TEST_F(TuningParser, ExpandAndSelectionLines) {
  for (const char* line :
       {"Leaves.Tree.Size 1", "Leaves.Tree.Colors[] 1; 2", "Leaves.Grass 3", "%Leaves.Tree ",
        "%Leaves.Tree.Colors[] ", "%Leaves.Grass ", "%Missing.Branch ", "(Waterfall.TexturesPreview) "})
    ASSERT_TRUE(m_Tuning.ParseLine(line, 2)) << line;
  TuningControl::CBranch* pLeaves = m_Tuning.GetRoot().FindBranch("Leaves");
  // "%Leaves.Tree" opens the named branch and leaves its parent closed.
  EXPECT_FALSE(pLeaves->m_bExpanded);
  EXPECT_TRUE(pLeaves->FindBranch("Tree")->m_bExpanded);
  // The second argument picks the array form of the name, matching the "[]" in the line.
  EXPECT_TRUE(m_Tuning.GetLeaf("Leaves.Tree.Colors", true)->m_bExpanded);
  // "%Leaves.Grass" names a leaf, not a branch.
  EXPECT_FALSE(m_Tuning.GetLeaf("Leaves.Grass", false)->m_bExpanded);
  // ParseLine only stores the path of the selection, here for a leaf that is not in the tree. The
  // missing leaf and the unknown branch in "%Missing.Branch" cause no message.
  EXPECT_EQ((std::vector<std::string>{"Waterfall", "TexturesPreview"}), m_Tuning.GetLoader().m_SelectionPath);
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(TuningParser, WriterOrdersBranchesBeforeLeavesThenExpandLines) {
  // Branches keep the order in which they first appear, so B is written before A although A.X.Y
  // comes before B.C.Leaf. Within a branch its own branches come before its leaves, and the '%'
  // lines follow after all values.
  for (const char* line :
       {"Root1 1", "B.Leaf 2", "A.X.Y 3", "A.Leaf 4", "B.C.Leaf 5", "%A.X ", "%B ", "%A.Arr[] ", "A.Arr[] 6"})
    ASSERT_TRUE(m_Tuning.ParseLine(line, 1));
  // The line "%A.Arr[]" came before the array existed and had no effect, so the array is expanded
  // by hand. A file therefore needs its '%' lines after the values, which is where the writer puts
  // them.
  m_Tuning.GetLeaf("A.Arr", true)->SetExpanded(true);
  EXPECT_EQ(
      "#B.C.Leaf 5.0000000000\r\n"
      "#B.Leaf 2.0000000000\r\n"
      "#A.X.Y 3.0000000000\r\n"
      "#A.Leaf 4.0000000000\r\n"
      "#A.Arr[] 6.0000000000\r\n"
      "#Root1 1.0000000000\r\n"
      "%B \r\n"
      "%A.X \r\n"
      "%A.Arr[] \r\n",
      m_Tuning.GetText());
}

}  // namespace
